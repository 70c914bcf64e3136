#include "../export/GatedExporter.h"
#include "Communication/InterfaceManagerPC.h"
#include "Communication/Network/BeaconReceiver.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "DSP/Processor.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "Helper.h"
#include "NotificationHub.h"
#include "Orvani.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "Startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>

#include <thread>

struct ProgramRun;

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void metaTypesAtStart(); // first: nothing in this process has registered them yet
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void testListParsing_data();
    void testListParsing();
    void threadsFollowSettings_data();
    void threadsFollowSettings();
    void shutdownWaitsForBusyThreads();
    void poolLimit();
    void sessionTreeAtStart();
    void measurementLookupsAtStart();
    void measurementKitsGoAtExit();
    void exitCancelsRunningExports();
    void mainWindowAtStart();
    void programStart_data();
    void programStart();
    void selfTestRun();
    void startupLogLines();
    void interruptedSavesGoAtStart();

private:
    ProgramRun* scriptedTestRun();

    Helper* helper = nullptr;
    std::unique_ptr<ProgramRun> testRun;
};

// One run of a program in a home of its own (settings, documents and session folders), as a
// user with a fresh account starts it.
struct ProgramRun
{
    QTemporaryDir home {QDir::tempPath() + QStringLiteral("/orvani-run-XXXXXX")};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;

    ProgramRun()
    {
        for (const char* folder : {".config", ".local/share", ".cache", "Documents"})
            QDir().mkpath(home.filePath(QLatin1String(folder)));
        QDir().mkpath(home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        environment.remove(QStringLiteral("QT_IM_MODULE"));
    }

    QString settingsFile() const { return home.filePath(QStringLiteral(".config/Orvani/Orvani.ini")); }

    // Settings a user set in an earlier run.
    void presetSettings(const QVariantMap& values)
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }

    bool run(const QString& program, const QStringList& args)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, args);
        if (!process.waitForFinished(90000)) {
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
        exitStatus = process.exitStatus();
        exitCode = process.exitCode();
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        err = QString::fromLocal8Bit(process.readAllStandardError());
        return true;
    }

    // The probe's report of one item ("probe: <item> <value>").
    QString probe(const QString& item) const
    {
        const QString prefix = QStringLiteral("probe: ") + item + QLatin1Char(' ');
        for (const QString& line : err.split(QLatin1Char('\n'))) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
            if (line == prefix.trimmed())
                return QString();
        }
        return QStringLiteral("<not reported>");
    }
};

// The types that travel through queued connections are known by name once the start-up has
// registered them; measurements and kits travel as pointers.
void TestStartup::metaTypesAtStart()
{
    Startup::earlyRegisterMetaTypes();
    for (const char* name : {"TrackChunk*", "QHostAddress", "Measurement*", "Kit*",
                             "QMap<QString,QString>", "Track*", "QVector<double>"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
}

void TestStartup::initTestCase()
{
    OrvaniTest::useProgramSettings();
    helper = Helper::getInstance();
    // As the program does before it builds the application object: the session lies in the
    // temporary home.
    forceDefaultAppSettings();
    setupDefaultSettings();
    // Some editions switch the Wi-Fi services on; no test listens or broadcasts beyond loopback.
    helper->setSetting(QStringLiteral("Network/WifiReceiverActive"), false);
    helper->setSetting(QStringLiteral("Network/HostAnnouncerActive"), false);
    // With the updater on, its one check goes to a closed loopback port, never to the maker.
    helper->setSetting(QStringLiteral("Updater/HostSoftwareUrl"), QStringLiteral("http://127.0.0.1:1/"));
    // That check fails, and a failed check is told as a warning when it comes before the end.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral(
        "^HostSoftwareUpdater: the list of published builds could not be fetched: server 127\\.0\\.0\\.1: ConnectionRefusedError, Connection refused$")));
    // The interface manager asks the platform's Bluetooth stack, which this machine may lack.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^Cannot find a running Bluez")));
}

void TestStartup::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("inStdout");
    QTest::addColumn<QString>("inStderr");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--test <testlist>" << "";
    QTest::newRow("help texts") << QStringList{"-h"} << 0 << "Application stops after tests are run." << "";
    QTest::newRow("help test text") << QStringList{"--help"} << 0 << "List of testcases to execute" << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "Orvani" << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "" << "Unknown option 'bogus'.";
    QTest::newRow("missing value") << QStringList{"--test"} << 1 << "" << "Missing value after '--test'.";
}

// The real program, run as a process: help, version and errors end it before anything is built.
void TestStartup::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, inStdout);
    QFETCH(QString, inStderr);

    QProcess program;
    program.start(QStringLiteral(ORVANI_PROGRAM), args);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(out.contains(inStdout), qPrintable(out));
    QVERIFY2(err.contains(inStderr), qPrintable(err));
    if (exitCode != 0)
        QVERIFY(!err.contains(QLatin1String("In Orvani destructor"))); // ended before the object existed
}

void TestStartup::testListParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<quint64>>("numbers");
    QTest::newRow("empty") << "" << QList<quint64>{};
    QTest::newRow("two") << "3,5" << QList<quint64>{3, 5};
    QTest::newRow("empty item kept") << "2,,5" << QList<quint64>{2, 0, 5};
    QTest::newRow("not a number") << "abc" << QList<quint64>{0};
    QTest::newRow("negative is sign-extended") << "-1" << QList<quint64>{0xffffffffffffffffULL};
}

void TestStartup::testListParsing()
{
    QFETCH(QString, text);
    QFETCH(QList<quint64>, numbers);
    QCOMPARE(Orvani::parseTestList(text), numbers);
}

void TestStartup::threadsFollowSettings_data()
{
    QTest::addColumn<bool>("updaterActive");
    QTest::addColumn<bool>("beaconEnabled");
    QTest::newRow("updater off, beacons on") << false << true;
    QTest::newRow("updater on, beacons off") << true << false;
}

void TestStartup::threadsFollowSettings()
{
    QFETCH(bool, updaterActive);
    QFETCH(bool, beaconEnabled);
    helper->setSetting(QStringLiteral("Updater/UpdaterActive"), updaterActive);
    helper->setSetting(QStringLiteral("Proximity/BeaconReceiverEnabled"), beaconEnabled);

    QList<QPointer<QThread>> threads;
    QPointer<QThread> processor;
    QPointer<WiFiRssiReporter> rssiReporter;
    {
        Orvani orvani;
        for (QThread* t : orvani.workerThreads())
            threads.append(t);
        processor = orvani.processorWorkerThread();
        QStringList names;
        for (const QPointer<QThread>& t : qAsConst(threads))
            names << t->objectName();
        const QStringList expected{"TrackThread", "UpdaterThread", "plotterBackendThread",
                                   "beaconReceiverWorkerThread", "wifiRssiThread",
                                   "cloudSyncThread ", "TrackChunkRegistry"};
        QCOMPARE(names, expected);
        QCOMPARE(processor->objectName(), QStringLiteral("processorThread"));
        // The beacon receiver lives on its thread; without beacon reception it opens no socket.
        QCOMPARE(orvani.getBeaconReceiver()->thread()->objectName(),
            QStringLiteral("beaconReceiverWorkerThread"));
        if (!beaconEnabled)
            QVERIFY(!orvani.getBeaconReceiver()->findChild<QUdpSocket*>());
        QTRY_VERIFY_WITH_TIMEOUT(processor->isRunning(), 5000);
        // The processor controller and its job queue live there.
        QVERIFY(orvani.getProcessorController());
        QCOMPARE(orvani.getProcessorController()->thread(), processor);
        for (const QPointer<QThread>& t : qAsConst(threads)) {
            bool shouldRun = true;
            if (t->objectName() == QLatin1String("UpdaterThread"))
                shouldRun = updaterActive;
            if (t->objectName() == QLatin1String("beaconReceiverWorkerThread"))
                shouldRun = beaconEnabled;
            QTRY_COMPARE_WITH_TIMEOUT(t->isRunning(), shouldRun, 5000);
        }
        rssiReporter = orvani.getWiFiRssiReporter();
        QVERIFY(rssiReporter);
        // An empty test list schedules nothing.
        orvani.scheduleTests(QString(), true);
        QVERIFY(orvani.scheduledTests().isEmpty());
    }
    // The destructor stopped every thread, the processor thread included, and released the
    // thread objects instead of leaving them behind at exit.
    QVERIFY(!processor);
    for (const QPointer<QThread>& t : qAsConst(threads))
        QVERIFY2(!t, t ? qPrintable(t->objectName()) : "");
    QVERIFY(!rssiReporter);
}

// A job still running on a worker thread delays the exit until it has ended.
void TestStartup::shutdownWaitsForBusyThreads()
{
    std::atomic<bool> jobDone{false};
    QList<QPointer<QThread>> threads;
    {
        Orvani orvani;
        for (QThread* thread : orvani.workerThreads())
            threads.append(thread);
        QThread* busy = orvani.workerThreads().first();
        QTRY_VERIFY_WITH_TIMEOUT(busy->isRunning(), 5000);
        QObject* target = new QObject;
        target->moveToThread(busy);
        QMetaObject::invokeMethod(target, [&jobDone] {
            QThread::msleep(300);
            jobDone = true;
        }, Qt::QueuedConnection);
        QTest::qWait(50);
        QMetaObject::invokeMethod(target, "deleteLater", Qt::QueuedConnection);
    }
    // The shutdown waited for the job instead of giving up on its thread: the job ran to its
    // end, and every thread stopped and went with the program objects (one that did not stop
    // within its time limit is left alive on purpose). How long the whole shutdown took depends
    // on the machine's load, not on the program.
    QVERIFY(jobDone);
    for (const QPointer<QThread>& thread : qAsConst(threads))
        QVERIFY2(!thread, qPrintable(thread ? thread->objectName() : QString()));
}

void TestStartup::poolLimit()
{
    Orvani orvani;
    const int ideal = QThread::idealThreadCount();
    QCOMPARE(QThreadPool::globalInstance()->maxThreadCount(), ideal >= 2 ? ideal - 1 : ideal);
}

// The application object makes the folders of the selected session, even of one that does not
// exist yet.
void TestStartup::sessionTreeAtStart()
{
    const QStringList sessions = helper->getSessionSetting();
    const QString fresh = OrvaniTest::homePath() + QStringLiteral("/Fresh/Session");
    QVERIFY(!QFileInfo::exists(fresh));
    OrvaniHelper::getInstance()->setSessionSetting({QUrl::fromLocalFile(fresh).toString()});
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    {
        Orvani orvani;
        for (const char* folder : {"Data", "Devices", "Users", "TestLog", "Firmware", "HostSoftware",
                                   "JsObject", "CloudSync/Outgoing", "CloudSync/Incoming",
                                   "JsonStorage", "ApplicationLog"})
            QVERIFY2(QFileInfo(fresh + QLatin1Char('/') + QLatin1String(folder)).isDir(), folder);
    }
    OrvaniHelper::getInstance()->setSessionSetting(sessions);
}

// The edition helper's lookups of measurements reach the measurement controller while the
// application object lives (the parsers of recorded radio payloads depend on it), and nothing
// after.
void TestStartup::measurementLookupsAtStart()
{
    quint64 id = 0;
    QPointer<Measurement> measurement;
    QPointer<TrackList> list;
    {
        Orvani orvani;
        id = 0x5eed;
        orvani.getMeasurementController()->addMeasurementOnHost(id);
        measurement = orvani.getMeasurementController()->getMeasurementOnHostById(id);
        QVERIFY(measurement);
        list = OrvaniHelper::getInstance()->getLoadedTrackList(id, 0x2a);
        QVERIFY(list);
        QCOMPARE(list.data(), measurement->getTrackListConst(0x2a));
    }
    QCOMPARE(OrvaniHelper::getInstance()->getLoadedTrackList(id, 0x2a), nullptr);
    // Released at exit, the list on its track thread before that thread ended.
    QVERIFY(!measurement);
    QVERIFY(!list);
}

// The measurements' kits go with the application object, although the deletion a measurement
// asks for is a deferred one and no event loop runs after the main one has returned.
void TestStartup::measurementKitsGoAtExit()
{
    QPointer<Measurement> measurement;
    QPointer<Kit> kit;
    {
        Orvani orvani;
        orvani.getMeasurementController()->addMeasurementOnHost(0x5eee);
        measurement = orvani.getMeasurementController()->getMeasurementOnHostById(0x5eee);
        QVERIFY(measurement);
        kit = new Kit(0x77);
        measurement->addKit(kit);
    }
    QVERIFY(!measurement);
    QVERIFY(!kit);
}

// The program ends while an export of a measurement is reading its tracks: the exit cancels the
// export and waits for it before the measurement and its tracks go, instead of hanging or
// leaving the export on freed tracks. The export is held at a known line until it is cancelled
// (or, bounded, until the gate gives up: then the exit did not cancel it).
void TestStartup::exitCancelsRunningExports()
{
    auto gate = std::make_shared<ExportTest::Gate>();
    QPointer<Measurement> measurement;
    QPointer<TrackList> list;
    const QString exports = OrvaniHelper::getExportPath();
    const QStringList filesBefore = QDir(exports).entryList(QDir::Files);
    QElapsedTimer exit;
    {
        Orvani orvani;
        // After the program registered its own exporters.
        Exporter::setMaker(ExportTest::GatedExporter::maker(gate));
        MeasurementController* controller = orvani.getMeasurementController();
        controller->addMeasurementOnHost(0x5eef);
        measurement = controller->getMeasurementOnHostById(0x5eef);
        QVERIFY(measurement);
        measurement->setMeasurementType(0); // the general export, whatever the edition
        Track* track = measurement->AddTrackFromID(0xc0ffee, Track::MS5637_PRESS, 0);
        for (quint32 n = 0; n < 200; ++n)
            track->addScalarSample(n, double(n));
        list = measurement->getTrackListConst(0xc0ffee);
        controller->exportMeasurement(measurement);
        QVERIFY(gate->reached.tryAcquire(1, 30000));
        exit.start();
    }
    const qint64 exitMs = exit.elapsed();
    Exporter::setMaker({});
    QVERIFY(gate->ended);
    QVERIFY(gate->sawCancel);
    QVERIFY2(exitMs < ExportTest::Gate::kMaxWaitMs, qPrintable(QString::number(exitMs)));
    QCOMPARE(gate->lines.load(), gate->holdAtLine);
    QVERIFY(!measurement);
    QVERIFY(!list);
    QCOMPARE(QDir(exports).entryList(QDir::Files), filesBefore);
}

// The application object ends its construction with the edition's main window, which reaches
// the objects it built.
void TestStartup::mainWindowAtStart()
{
    Orvani orvani;
    QQmlApplicationEngine* engine = orvani.guiManager()->qmlEngine();
    QVERIFY(engine);
    QCOMPARE(engine->rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
    QVERIFY(window && window->isVisible());
    QCOMPARE(engine->rootContext()->contextProperty(QStringLiteral("devManager")).value<QObject*>(),
             static_cast<QObject*>(orvani.getDeviceManager()));
    QCOMPARE(engine->rootContext()->contextProperty(QStringLiteral("interfaceManager")).value<QObject*>(),
             static_cast<QObject*>(orvani.getInterfaceManager()));
    QCOMPARE(engine->rootContext()->contextProperty(QStringLiteral("processorController")).value<QObject*>(),
             static_cast<QObject*>(orvani.getProcessorController()));
    // The kits compare their processing history with the processors' versions.
    QCOMPARE(Kit::currentProcessorVersion(ProcessorController::KMerelProcessor), 1.01);
    // The processor classes are registered under the ids they serve.
    const QList<QPair<int, QByteArray>> classes {{ProcessorController::KRilkoProcessor, "RilkoProcessor"},
        {ProcessorController::KRuvoVaderUzerirProcessor, "BikePowerProcessor"},
        {ProcessorController::KQuaternionProcessor, "QuaternionProcessor"},
        {ProcessorController::KMagnetoCalibrationProcessor, "CommonProcessor"},
        {ProcessorController::KDecaSpeed, "CommonProcessor"},
        {ProcessorController::KGonioMetry, "CommonProcessor"}};
    for (const auto& c : classes) {
        Processor* processor = orvani.getProcessorController()->createProcessor(
            ProcessorController::AvailabeProcessors(c.first));
        QVERIFY(processor);
        QCOMPARE(QByteArray(processor->metaObject()->className()), c.second);
        processor->deleteWhenIdle();
    }
    QVERIFY(orvani.getFirmwareUpdater());
    QCOMPARE(engine->rootContext()->contextProperty(QStringLiteral("fwUpdater")).value<QObject*>(),
             static_cast<QObject*>(orvani.getFirmwareUpdater()));
}

// The keys the program's defaults and the edition's forced values write into an empty settings
// file, written here into a settings folder of their own.
static QStringList defaultKeys()
{
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());
    forceDefaultAppSettings();
    setupDefaultSettings();
    QStringList keys = QSettings(Helper::getInstance()->settingsFileName(), QSettings::IniFormat).allKeys();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
    keys.sort();
    return keys;
}

void TestStartup::programStart_data()
{
    QTest::addColumn<QVariantMap>("presets");     // settings of an earlier run
    QTest::addColumn<QString>("imModule");        // QT_IM_MODULE given to the program; "-": none
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("imAtApplication"); // QT_IM_MODULE when the application object is made
    QTest::addColumn<QString>("measurement");     // "Measurement" in the installed translation
    QTest::newRow("first start") << QVariantMap() << "-" << QStringList() << "" << "Measurement";
    QTest::newRow("keyboard on, German")
        << QVariantMap{{"Gui/GuiVirtualKeyboard", true}, {"Gui/GuiLanguage", "ge"}} << "-"
        << QStringList() << "qtvirtualkeyboard" << "Messung";
    QTest::newRow("keyboard off keeps the variable, French")
        << QVariantMap{{"Gui/GuiVirtualKeyboard", false}, {"Gui/GuiLanguage", "fr"}} << "compose"
        << QStringList() << "compose" << "Measurement";
    QTest::newRow("English written in capitals")
        << QVariantMap{{"Gui/GuiLanguage", "EN"}} << "-" << QStringList() << "" << "Measurement";
    QTest::newRow("tests listed, no exit")
        << QVariantMap() << "-" << QStringList{"--test", "3,5"} << "" << "Measurement";
}

// The program started as a user starts it and quit by closing its window: exit code 0, the
// settings it writes, the input method variable set before the application object, the
// translation chosen, the idle helper thread running.
void TestStartup::programStart()
{
    QFETCH(QVariantMap, presets);
    QFETCH(QString, imModule);
    QFETCH(QStringList, args);
    QFETCH(QString, imAtApplication);
    QFETCH(QString, measurement);

    ProgramRun program;
    QVERIFY(program.home.isValid());
    if (!presets.isEmpty())
        program.presetSettings(presets);
    if (imModule != QLatin1String("-"))
        program.environment.insert(QStringLiteral("QT_IM_MODULE"), imModule);
    QVERIFY(program.run(QStringLiteral(ORVANI_STARTUP_PROBE), args));
    QVERIFY2(program.exitStatus == QProcess::NormalExit, qPrintable(program.err));
    // What the program said on its way out (a sanitizer's report, say) is the reason of a code.
    QVERIFY2(program.exitCode == 0,
        qPrintable(
            QStringLiteral("exit code %1: %2").arg(program.exitCode).arg(program.err.right(4000))));

    QCOMPARE(program.probe(QStringLiteral("QT_IM_MODULE")), imAtApplication);
    QCOMPARE(program.probe(QStringLiteral("translation")), measurement);
    QCOMPARE(program.probe(QStringLiteral("tag stream")), QStringLiteral("released"));
    QVERIFY2(program.probe(QStringLiteral("threads")).split(QLatin1Char(',')).contains(
                 QStringLiteral("InterfacesThrea")),
             qPrintable(program.probe(QStringLiteral("threads"))));
    QVERIFY2(!program.err.contains(QLatin1String("Cannot be used without QApplication")),
             qPrintable(program.err));
    // Listed tests are known ones: nothing is refused (they would start after the window closed).
    QVERIFY2(!program.err.contains(QLatin1String("No such TestCaseID")), qPrintable(program.err));

    // The settings: the owner's alone, every default written, the user's own values kept.
    const QFileInfo file(program.settingsFile());
    QVERIFY(file.exists());
    const QFile::Permissions user = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    QCOMPARE(int(file.permissions() & ~user), int(QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(int(QFileInfo(file.absolutePath()).permissions() & ~user),
             int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QSettings written(program.settingsFile(), QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("selectedApp")).toInt(), ORVANI_BUILD_EDITION);
    QCOMPARE(written.value(QStringLiteral("Updater/RemoteBranch")).toString(),
             QStringLiteral("release_") + OrvaniHelper::appCodeName(ORVANI_BUILD_EDITION));
    if (presets.isEmpty()) {
        QStringList keys = written.allKeys();
        keys.sort();
        QCOMPARE(keys, defaultKeys()); // every default and the edition's values, nothing else
        QCOMPARE(written.value(QStringLiteral("Gui/GuiLanguage")).toString(), QStringLiteral("en"));
    }
    for (auto it = presets.cbegin(); it != presets.cend(); ++it)
        QCOMPARE(written.value(it.key()).toString(), it.value().toString());
    // The session of a first start lies in the documents folder, with its folders made.
    QVERIFY(QFileInfo(program.home.filePath(QStringLiteral("Documents/Orvani")
                                            + OrvaniHelper::appCodeName(ORVANI_BUILD_EDITION)
                                            + QStringLiteral("/Storage/Data")))
                .isDir());
}

// The program as a script runs its self-tests, with every log line on standard output; run once
// for the two tests that read it.
ProgramRun* TestStartup::scriptedTestRun()
{
    if (!testRun) {
        testRun = std::make_unique<ProgramRun>();
        testRun->presetSettings({{"Logging/WriteLogToStdOut", true},
                                 {"Logging/LoggingFilter", "*.debug=true\nqt.*.debug=false"}});
        if (!testRun->run(QStringLiteral(ORVANI_PROGRAM), {"--test", "3,,5", "--exit-after-test"}))
            testRun->exitStatus = QProcess::CrashExit;
    }
    return testRun.get();
}

// A scripted self-test run without sensors: the empty item is no test and is named on the
// console, the two tests cannot pass, and the run ends with exit code 1 once the program has shut
// down (the destructor's lines are in the log, see startupLogLines).
void TestStartup::selfTestRun()
{
    ProgramRun* program = scriptedTestRun();
    QVERIFY2(program->exitStatus == QProcess::NormalExit, qPrintable(program->err));
    QCOMPARE(program->exitCode, 1);
    QVERIFY2(program->err.contains(QStringLiteral("No such TestCaseID: 0.\n")),
        qPrintable(program->err));
    QVERIFY2(program->err.contains(QStringLiteral(
                 "Self-tests failed. Passed:  Failed: unknown test id 0; TestManySmallMessages_3; "
                 "TestSetupRecordUpload_5; \n")),
        qPrintable(program->err));
    QVERIFY(!program->err.contains(QLatin1String("not run: it has no test yet")));
}

// The start-up's log lines read as they are meant to: no quotes, no doubled blanks.
void TestStartup::startupLogLines()
{
    ProgramRun* program = scriptedTestRun();
    QVERIFY2(program->exitStatus == QProcess::NormalExit, qPrintable(program->err));
    const QStringList lines = program->out.split(QStringLiteral("\r\n"));
    const QStringList exact{"Set App icon::/qml/Orvani.ico", " tests to execute: 3,,5",
                            " exit after tests: true", "In Orvani destructor.",
                            "Orvani destructor done."};
    for (const QString& line : exact)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + program->out));
    const QStringList patterns{
        "^Icon bytes readable: [1-9][0-9]*$",
        "^ ideal thread count for system: [1-9][0-9]*$",
        "^ TCR WORKER IS: QThread\\(0x[0-9a-f]+, name = TrackChunkRegistry\\) GUI THREAD IS: "
        "QThread\\(0x[0-9a-f]+(, name = [^)]*)?\\)$",
        "^main Thread is: QThread\\(0x[0-9a-f]+(, name = [^)]*)?\\)$",
        "^ Created directory: /.*/ApplicationLog/$",
        "^ Time to init Gui:[0-9]+$",
        "^ Time after init Gui:[0-9]+$",
        "^ OrvaniFactory::getKitModel QThread\\(0x[0-9a-f]+(, name = [^)]*)?\\) result thread: "
        "QThread\\(0x[0-9a-f]+(, name = [^)]*)?\\) gui thread is: QThread\\(0x[0-9a-f]+(, name = [^)]*)?\\)$",
    };
    for (const QString& pattern : patterns) {
        const QRegularExpression re(pattern);
        bool found = false;
        for (const QString& line : lines)
            found = found || re.match(line).hasMatch();
        QVERIFY2(found, qPrintable(pattern + QStringLiteral(" not in:\n") + program->out));
    }
}

// What saves killed half-way left, beside the settings file and among the records of the cloud's
// agreed versions, goes at start once it is old enough for no running save to own it; the
// records and whatever is recent stay.
void TestStartup::interruptedSavesGoAtStart()
{
    ProgramRun program;
    QVERIFY(program.home.isValid());
    const QString session = program.home.filePath(QStringLiteral("Documents/season"));
    program.presetSettings(
        {{"sessions", QUrl::fromLocalFile(session).toString()}, {"selectedSession", 0}});
    const QString settings = QFileInfo(program.settingsFile()).absolutePath() + QLatin1Char('/');
    const QString synced = session + QStringLiteral("/CloudSync/Synced/");
    QVERIFY(QDir().mkpath(synced));
    const QDateTime old = QDateTime::currentDateTime().addSecs(-2 * 60);
    // Path and whether it is old.
    const QList<QPair<QString, bool>> left {
        {settings + QStringLiteral("Orvani.ini.change-Ab12Cd"), true},
        {settings + QStringLiteral("Orvani.ini.change-Ab12Cd.x9Y8z7"), true},
        {settings + QStringLiteral("Orvani.ini.change-Zz9Yy8"), false},
        {settings + QStringLiteral("Orvani.ini.backup"), true}, // the user's own
        {synced + QStringLiteral("1a2b3c.json.Qw3Er4"), true},
        {synced + QStringLiteral("1a2b3c.json.Rt5Yu6"), false},
        {synced + QStringLiteral("1a2b3c.json"), true},
    };
    for (const auto& entry : left) {
        QFile file(entry.first);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"State\": \"4\", \"LocalChangeTi"); // cut short, as a kill leaves it
        QVERIFY(file.flush());
        if (entry.second)
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    QVERIFY(program.run(QStringLiteral(ORVANI_STARTUP_PROBE), {}));
    QVERIFY2(program.exitStatus == QProcess::NormalExit && program.exitCode == 0,
        qPrintable(program.err.right(4000)));
    QCOMPARE(QDir(settings).entryList(QDir::Files, QDir::Name),
        (QStringList {QStringLiteral("Orvani.ini"), QStringLiteral("Orvani.ini.backup"),
            QStringLiteral("Orvani.ini.change-Zz9Yy8")}));
    QCOMPARE(QDir(synced).entryList(QDir::Files, QDir::Name),
        (QStringList {QStringLiteral("1a2b3c.json"), QStringLiteral("1a2b3c.json.Rt5Yu6")}));
}

ORVANI_WIDGETS_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
