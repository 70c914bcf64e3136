/*
 * Takes the program from its first settings access to its exit code. run() depends on its order:
 * the settings objects get their company and product before a setting is read, the defaults are
 * set up before the session is used, and the translator is installed before the main object is
 * built. After the event loop, the teardown goes the other way: main object, translator, then the
 * application object as run() returns.
 */
#include "Startup.h"

#include "Communication/Network/CloudSyncObject.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "DefaultSettings.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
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

// Qt can store an argument for a queued signal only when its type is known to the meta-type
// system, so this has to run before such signals carry these types between threads.
void earlyRegisterMetaTypes()
{
    // Measurements and kits are objects: they travel by pointer, so their pointer types stand
    // for them.
    qRegisterMetaType<TrackChunk*>();
    qRegisterMetaType<QHostAddress>();
    qRegisterMetaType<Measurement*>();
    qRegisterMetaType<Kit*>();
    qRegisterMetaType<QMap<QString, QString>>();
    qRegisterMetaType<Track*>();
    qRegisterMetaType<QVector<double>>();
}

void addCommandLineOptions(QCommandLineParser& parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    // The third argument names a value, so "--test" must be followed by one; "--exit-after-test"
    // has none and is a plain switch.
    parser.addOption(QCommandLineOption(QStringLiteral("test"),
                                        QStringLiteral("List of testcases to execute"),
                                        QStringLiteral("testlist")));
    parser.addOption(QCommandLineOption(QStringLiteral("exit-after-test"),
                                        QStringLiteral("Application stops after tests are run.")));
}

int run(int argc, char* argv[], int edition)
{
    qCDebug(ovApp) << "Orvani Application started.";

    OrvaniHelper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    // Before the first change of the settings: what a killed change left takes room that a
    // nearly full disk may need.
    Helper::getInstance()->removeStaleTemporaries();

    QCoreApplication::setOrganizationName(QStringLiteral("Orvani"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(ORVANI_ORGANISATION_DOMAIN));

    // Qt chooses its input method while the application object is built, so the variable must be
    // set before that. When the setting is off, a value already in the environment stays as it is.
    // The scaling attribute below is bound to the same moment.
    if (Helper::getInstance()->getSetting(QStringLiteral("Gui/GuiVirtualKeyboard")).toBool())
        qputenv("QT_IM_MODULE", QByteArrayLiteral("qtvirtualkeyboard"));

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    QApplication app(argc, argv);

    earlyRegisterMetaTypes();

    forceDefaultAppSettings(edition);
    setupDefaultSettings();
    // The session is known from here on.
    CloudSyncObject::removeStaleSyncedTemporaries();

    logHelper.prepareStreams();
    logHelper.installMessageHandler();

    QCoreApplication::setApplicationName(OrvaniHelper::nameHostSoftware());
    QCoreApplication::setApplicationVersion(OrvaniHelper::buildDateHostSoftware());

    QFile icon(QString::fromLatin1(kIconPath));
    qCDebug(ovApp).noquote() << QStringLiteral("Set App icon:") + QString::fromLatin1(kIconPath);
    // size() needs no open file and gives 0 for a missing resource, so this log line shows whether
    // the icon was built in.
    qCDebug(ovApp).noquote() << QStringLiteral("Icon bytes readable: ") + QString::number(icon.size());
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));

    OrvaniHelper::getInstance()->setLoggingFilter();
    qSetMessagePattern(QStringLiteral("%{category} %{message}"));

    QCommandLineParser parser;
    addCommandLineOptions(parser);
    // For "--help", "--version" or an unknown option this call ends the process itself, and
    // nothing below runs.
    parser.process(app);

    // Code that uses the default locale then formats numbers alike on every system, with 1.5 as
    // "1.5" and not "1,5".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // Qt keeps only a pointer to an installed translator, so this owner has to live until the
    // translator is removed at the end.
    auto translator = std::make_unique<QTranslator>();
    const QString language = Helper::getInstance()->getSetting(QStringLiteral("Gui/GuiLanguage")).toString();
    // "en" uses the texts as they stand in the source; "de", for example, loads
    // "://Translations/orvani_de.qm".
    if (language != QLatin1String("en")) {
        translator->load(QStringLiteral("://Translations/orvani_") + language + QStringLiteral(".qm"));
        QCoreApplication::installTranslator(translator.get());
    }

    auto* orvani = new Orvani();

    const QString tests = parser.value(QStringLiteral("test"));
    const bool exitAfterTest = parser.isSet(QStringLiteral("exit-after-test"));
    qCDebug(ovApp).noquote() << QStringLiteral(" tests to execute: ") + tests;
    qCDebug(ovApp).noquote() << QStringLiteral(" exit after tests: ")
            + QLatin1String(exitAfterTest ? "true" : "false");
    orvani->scheduleTests(tests, exitAfterTest);

    QApplication::exec();
    // A normal end is 0, whatever ended the loop; a self-test run that was to end the program
    // ends it with 1 unless every test it asked for ran and passed.
    const int exitCode = orvani->selfTestRunFailed() ? 1 : 0;
    // Deleted by hand, after the exit code was read from it and while the translator and the
    // application object still exist for its destructor.
    delete orvani;
    QCoreApplication::removeTranslator(translator.get());
    return exitCode;
}

} // namespace Startup
