#include "Communication/InterfaceManagerPC.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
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

#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QThread>
#include <QThreadPool>

#include <thread>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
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
    void mainWindowAtStart();

private:
    Helper* helper = nullptr;
};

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
    QThread* processor = nullptr;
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
        // An empty test list schedules nothing.
        orvani.scheduleTests(QString(), true);
        QVERIFY(orvani.scheduledTests().isEmpty());
    }
    // The destructor stopped every thread, the processor thread included.
    QVERIFY(!processor->isRunning());
    for (const QPointer<QThread>& t : qAsConst(threads)) {
        if (t) // the beacon thread is the application object's child and went with it
            QVERIFY2(!t->isRunning(), qPrintable(t->objectName()));
    }
}

// A job still running on a worker thread delays the exit but never hangs it.
void TestStartup::shutdownWaitsForBusyThreads()
{
    std::atomic<bool> jobDone{false};
    QElapsedTimer watchdog;
    {
        Orvani orvani;
        QThread* busy = orvani.workerThreads().first();
        QTRY_VERIFY_WITH_TIMEOUT(busy->isRunning(), 5000);
        QObject* target = new QObject;
        target->moveToThread(busy);
        QMetaObject::invokeMethod(target, [&jobDone] {
            QThread::msleep(300);
            jobDone = true;
        }, Qt::QueuedConnection);
        QTest::qWait(50);
        watchdog.start();
        QMetaObject::invokeMethod(target, "deleteLater", Qt::QueuedConnection);
    }
    QVERIFY(jobDone);
    QVERIFY(watchdog.elapsed() < Orvani::ThreadStopTimeoutMs);
}

void TestStartup::poolLimit()
{
    Orvani orvani;
    const int ideal = QThread::idealThreadCount();
    QCOMPARE(QThreadPool::globalInstance()->maxThreadCount(), ideal >= 2 ? ideal - 1 : ideal);
}

void TestStartup::sessionTreeAtStart()
{
    const QString base = Helper::getBasePath();
    QVERIFY(base.startsWith(OrvaniTest::homePath()));
    Orvani orvani;
    for (const QString& folder : {OrvaniHelper::getDataPath(), OrvaniHelper::getJsonStoragePath(),
                                  OrvaniHelper::getCloudSyncInDir(), Helper::getAppLogPath()})
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
    QVERIFY(NotificationHub::instance());
}

// The edition helper's lookups of measurements reach the measurement controller while the
// application object lives (the parsers of recorded radio payloads depend on it), and nothing
// after.
void TestStartup::measurementLookupsAtStart()
{
    quint64 id = 0;
    {
        Orvani orvani;
        id = 0x5eed;
        orvani.getMeasurementController()->addMeasurementOnHost(id);
        Measurement* measurement = orvani.getMeasurementController()->getMeasurementOnHostById(id);
        QVERIFY(measurement);
        TrackList* list = OrvaniHelper::getInstance()->getLoadedTrackList(id, 0x2a);
        QVERIFY(list);
        QCOMPARE(list, measurement->getTrackListConst(0x2a));
    }
    QCOMPARE(OrvaniHelper::getInstance()->getLoadedTrackList(id, 0x2a), nullptr);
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
    QVERIFY(orvani.getFirmwareUpdater());
    QCOMPARE(engine->rootContext()->contextProperty(QStringLiteral("fwUpdater")).value<QObject*>(),
             static_cast<QObject*>(orvani.getFirmwareUpdater()));
}

ORVANI_WIDGETS_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
