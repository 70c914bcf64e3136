#include "Startup.h"

#include "DefaultSettings.h"
#include "Helper.h"
#include "Log/LoggingHelper.h"
#include "MetaTypes.h"
#include "Orvani.h"
#include "OrvaniHelper.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QIcon>
#include <QLocale>
#include <QMap>
#include <QTranslator>
#include <QVector>

#include <memory>

#ifndef ORVANI_ORGANISATION_DOMAIN
#define ORVANI_ORGANISATION_DOMAIN "orvani.example"
#endif

namespace {
const char* const kIconPath = ":/qml/Orvani.ico";
} // namespace

namespace Startup {

void earlyRegisterMetaTypes()
{
    qRegisterMetaType<QHostAddress>();
    qRegisterMetaType<QMap<QString, QString>>();
    qRegisterMetaType<QVector<double>>();
}

void addCommandLineOptions(QCommandLineParser& parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("test"),
                                        QStringLiteral("List of testcases to execute"),
                                        QStringLiteral("testlist")));
    parser.addOption(QCommandLineOption(QStringLiteral("exit-after-test"),
                                        QStringLiteral("Application stops after tests are run.")));
}

int run(int argc, char* argv[])
{
    qDebug() << "Orvani Application started.";

    OrvaniHelper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));

    QCoreApplication::setOrganizationName(QStringLiteral("Orvani"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(ORVANI_ORGANISATION_DOMAIN));

    if (Helper::getInstance()->getSetting(QStringLiteral("Gui/GuiVirtualKeyboard")).toBool())
        qputenv("QT_IM_MODULE", QByteArrayLiteral("qtvirtualkeyboard"));

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    QApplication app(argc, argv);

    earlyRegisterMetaTypes();

    forceDefaultAppSettings();
    setupDefaultSettings();

    logHelper.prepareStreams();
    logHelper.installMessageHandler();

    QCoreApplication::setApplicationName(OrvaniHelper::nameHostSoftware());
    QCoreApplication::setApplicationVersion(OrvaniHelper::buildDateHostSoftware());

    QFile icon(QString::fromLatin1(kIconPath));
    qDebug() << QStringLiteral("Set App icon:") + QString::fromLatin1(kIconPath);
    qDebug() << "Icon bytes readable: " << icon.size();
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));

    OrvaniHelper::getInstance()->setLoggingFilter();
    qSetMessagePattern(QStringLiteral("%{category} %{message}"));

    QCommandLineParser parser;
    addCommandLineOptions(parser);
    parser.process(app);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    auto translator = std::make_unique<QTranslator>();
    const QString language = Helper::getInstance()->getSetting(QStringLiteral("Gui/GuiLanguage")).toString();
    if (language != QLatin1String("en")) {
        translator->load(QStringLiteral("://Translations/orvani_") + language + QStringLiteral(".qm"));
        QCoreApplication::installTranslator(translator.get());
    }

    auto* orvani = new Orvani();

    const QString tests = parser.value(QStringLiteral("test"));
    const bool exitAfterTest = parser.isSet(QStringLiteral("exit-after-test"));
    qDebug() << " tests to execute: " << tests;
    qDebug() << " exit after tests: " << (exitAfterTest ? "true" : "false");
    orvani->scheduleTests(tests, exitAfterTest);

    const int loopResult = QApplication::exec();
    delete orvani;
    QCoreApplication::removeTranslator(translator.get());
    // Self-test failures report through the loop's result; every other end is a normal one.
    return loopResult == 1 ? 1 : 0;
}

} // namespace Startup
