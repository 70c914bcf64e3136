// Shows the main window of an edition as the program would and saves what it draws as a PNG,
// for looking at the screens without building every edition. Settings and session live in a
// temporary home folder, so the user's own are never touched.

#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "Helper.h"
#include "OrvaniHelper.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

int editionIndex(const QString& code)
{
    for (quint8 app = 0; app <= OrvaniHelper::SANVI; ++app) {
        if (OrvaniHelper::appCodeName(app).compare(code, Qt::CaseInsensitive) == 0)
            return app;
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvani-screenshot-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "Cannot create a temporary home folder\n");
        return 1;
    }
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    QDir(home.path()).mkpath(QStringLiteral("Documents"));

    OrvaniHelper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Saves the main window of an edition as a PNG file."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("edition"), QStringLiteral("VANTU, MEREL, GORAL, RILKO or Nyvok"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("PNG file to write"));
    const QCommandLineOption expert(QStringLiteral("expert"), QStringLiteral("Expert mode (more tabs)."));
    const QCommandLineOption width(QStringLiteral("width"), QStringLiteral("Window width in pixels."),
                                   QStringLiteral("pixels"));
    const QCommandLineOption tab(QStringLiteral("tab"), QStringLiteral("Index of the tab to show."),
                                 QStringLiteral("index"));
    const QCommandLineOption evaluate(QStringLiteral("eval"),
        QStringLiteral("QML expression run in the main window before the picture, e.g. to open a dialog."),
        QStringLiteral("expression"));
    parser.addOption(expert);
    parser.addOption(width);
    parser.addOption(tab);
    parser.addOption(evaluate);
    const QCommandLineOption dialog(QStringLiteral("dialog"),
        QStringLiteral("Opens a dialog first: one of the window's (by object name, e.g. dialogSettings) "
                       "or one a screen opens (file name in qml/Dialogs without .qml, e.g. DialogExport)."),
        QStringLiteral("name"));
    parser.addOption(dialog);
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    const int edition = args.size() == 2 ? editionIndex(args.at(0)) : -1;
    if (edition < 0) {
        parser.showHelp(1);
    }

    forceDefaultAppSettings();
    setupDefaultSettings();
    Helper* settings = Helper::getInstance();
    settings->setSetting(QStringLiteral("selectedApp"), edition);
    settings->setSetting(QStringLiteral("ExpertMode"), parser.isSet(expert));
    settings->setSetting(QStringLiteral("Gui/GuiShowSplashScreen"), false);
    settings->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), false);
    // No firmware server: the update dialog asks none.
    settings->setSetting(QStringLiteral("Updater/FirmwareUrl"), QString());
    // As at a real start, so the window sees a writable session.
    OrvaniHelper::assureAllDirectoriesExist();

    GuiManager gui;
    gui.InitGui();
    const QList<QObject*> roots = gui.qmlEngine()->rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!window) {
        std::fprintf(stderr, "The main window of %s did not load\n", qPrintable(args.at(0)));
        return 1;
    }
    if (parser.isSet(width)) {
        window->setMinimumWidth(0);
        window->resize(parser.value(width).toInt(), window->height());
    }

    if (parser.isSet(tab)) {
        if (QObject* page = window->findChild<QObject*>(QStringLiteral("editionPage")))
            page->setProperty("selectedTabIndex", parser.value(tab).toInt());
    }
    if (parser.isSet(evaluate)) {
        // Once the tab's screen has loaded.
        QTimer::singleShot(700, window, [&] {
            QQmlExpression expression(qmlContext(window), window, parser.value(evaluate));
            expression.evaluate();
            if (expression.hasError())
                std::fprintf(stderr, "%s\n", qPrintable(expression.error().toString()));
        });
    }
    std::unique_ptr<QObject> screenDialog;
    if (parser.isSet(dialog)) {
        const QString name = parser.value(dialog);
        QObject* shown = window->findChild<QObject*>(name);
        if (!shown) {
            // A dialog of a screen: made where the screens live, among the window's objects.
            QObject* snackbar = window->findChild<QObject*>(QStringLiteral("snackbar"));
            QQmlComponent component(gui.qmlEngine(), QUrl(QStringLiteral("qrc:/qml/Dialogs/") + name + QStringLiteral(".qml")));
            // Made inside the window, as a screen of a tab makes it.
            screenDialog.reset(snackbar ? component.beginCreate(qmlContext(snackbar)) : nullptr);
            if (screenDialog) {
                screenDialog->setParent(window->contentItem());
                component.completeCreate();
            }
            shown = screenDialog.get();
            if (shown) {
                shown->setProperty("deviceName", QStringLiteral("Sensor 1a2b3c4d"));
                shown->setProperty("tracksSelectable", true);
                shown->setProperty("devicesSelectable", true);
            }
        }
        if (!shown) {
            std::fprintf(stderr, "No dialog %s\n", qPrintable(name));
            return 1;
        }
        // Opened once the window shows, so that its opening transition has ended at the grab.
        QTimer::singleShot(500, shown, [shown] { QMetaObject::invokeMethod(shown, "show"); });
    }

    // Give the window time to show and settle (tab bar animations), then grab what it draws.
    int result = 1;
    QTimer::singleShot(parser.isSet(dialog) ? 3000 : 1500, &app, [&] {
        const QImage image = window->grabWindow();
        if (!image.isNull() && image.save(args.at(1)))
            result = 0;
        else
            std::fprintf(stderr, "Could not save %s\n", qPrintable(args.at(1)));
        app.quit();
    });
    app.exec();
    return result;
}
