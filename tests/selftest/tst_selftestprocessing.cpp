// The self-tests that need no sensor but a session with activity-monitoring data: test 11 builds
// a measurement for the first kit, test 9 processes every host measurement round after round,
// and the memory runs export and load the last one; all on real files, the real processor on the
// thread pool and the real kit model.
#include "../measurement/MeasurementTestSupport.h"

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/TestController.h"
#include "DSP/MerelProcessor.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "Log/MemoryUsage.h"
#include "Test/TestBigDataProcessing.h"
#include "Test/TestProcess.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThreadPool>

#include <cmath>
#include <memory>

using namespace MeasurementTest;

namespace {

constexpr quint64 kKit = 0x7e57;
constexpr quint64 kHip = 0x5e1f7e5700000011ULL;
constexpr quint64 kBackpack = 0x5e1f7e5700000012ULL;
// Ten minutes at 64 Hz: enough for every stage of the processing, quick to write.
constexpr quint32 kSamples = 10 * 60 * 64;

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The controllers the processing tests use, as the application object wires them: the
// measurement controller, the session's kit model and the processor controller (its runs on the
// global pool, as from the screens).
struct ProcessingHost
{
    ProcessingHost()
        : kits(&devices, &measurements, false)
        , processors(&measurements)
        , tests(nullptr, nullptr, &measurements, nullptr, nullptr, nullptr, &processors, &kits)
    {
        devices.setMesurementController(&measurements);
    }
    ~ProcessingHost()
    {
        QThreadPool::globalInstance()->waitForDone(120000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (Measurement* m : measurements.getMeasurementsOnHost())
            delete m;
    }
    void addKit(quint64 hip, quint64 backpack)
    {
        auto kit = std::make_unique<MerelKit>(kKit);
        kit->setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Runner"));
        kit->setKitAttribute(MerelKit::ATTR_HIP_SERIAL, hex(hip));
        if (backpack)
            kit->setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, hex(backpack));
        kits.addKit(kit.get());
        ownedKits.push_back(std::move(kit));
    }

    MeasurementController measurements;
    DevicesModel devices;
    MerelKitModel kits;
    ProcessorController processors;
    TestController tests;
    std::vector<std::unique_ptr<MerelKit>> ownedKits;
};

// Runs one test to its end: its result and log as it ended (the controller deletes it right
// after), or RESULT_RUNNING when it did not end within the bound.
struct Run
{
    Run(TestController& controller, TestCase* test, int timeoutMs = 120000,
        const std::function<void()>& afterStart = {})
    {
        QObject::connect(test, &TestCase::testEnded, &ended, [this, test] {
            if (ends++ == 0) {
                result = test->getResult();
                logPath = test->logFilePath();
            }
        });
        controller.executeTestCase(test);
        if (afterStart)
            afterStart();
        if (ends == 0)
            (void)QTest::qWaitFor([this] { return ends > 0; }, timeoutMs);
        log = readAll(logPath);
    }
    QObject ended;
    int ends = 0;
    TestCase::ResultCode result = TestCase::RESULT_RUNNING;
    QString logPath;
    QString log;
};

// Test 11 with a short week, through the controller; the measurement it built.
Measurement* buildFixture(ProcessingHost& host)
{
    auto* test = new TestBigDataProcessing(&host.tests, &host.tests);
    test->setSampleCount(kSamples);
    Run run(host.tests, test);
    if (run.result != TestCase::RESULT_PASS) {
        qWarning("%s", qPrintable(run.log));
        return nullptr;
    }
    const QList<Measurement*> all = host.measurements.getMeasurementsOnHost();
    return all.isEmpty() ? nullptr : all.last();
}

} // namespace

class TestSelfTestProcessing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bigDataMeasurement_data();
    void bigDataMeasurement();
    void bigDataNeedsAnActivityKitWithAHip();
    void manyProcessingsPassWhenEveryKitIsProcessed();
    void manyProcessingsFail_data();
    void manyProcessingsFail();
    void memoryRuns_data();
    void memoryRuns();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestSelfTestProcessing::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    ProcessorController::setProcessorMaker(
        ProcessorController::KMerelProcessor, [] { return new MerelProcessor; });
    // Stages whose inputs a synthetic kit lacks (no belt, no pressure) say so.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("not found")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("could not be created")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("are empty")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("Returning Null, Kit with id")));
}

void TestSelfTestProcessing::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::MEREL);
    Helper::getInstance()->setSetting(QStringLiteral("MEREL/PreferTargetValues"), false);
}

void TestSelfTestProcessing::cleanup()
{
    QThreadPool::globalInstance()->waitForDone(120000);
    trackThread->drain();
    OrvaniTest::verifyExpectations();
}

// A week's layout, shortened: three acceleration tracks per sensor of the first kit with the
// 5 Hz sine, a heart rate every 128th sample on the hip, the kit copy marked uploaded, all on
// disk. A kit without a backpack sensor gets the hip's tracks only.
void TestSelfTestProcessing::bigDataMeasurement_data()
{
    QTest::addColumn<quint64>("backpack");
    QTest::newRow("hip and backpack") << quint64(kBackpack);
    QTest::newRow("hip only") << quint64(0);
}

void TestSelfTestProcessing::bigDataMeasurement()
{
    QFETCH(quint64, backpack);
    ProcessingHost host;
    host.addKit(kHip, backpack);
    Measurement* m = buildFixture(host);
    QVERIFY(m);
    QCOMPARE(m->getLabel(), QStringLiteral("MEREL Testcase BigData"));
    QCOMPARE(m->getMeasurementType(), 1);
    QCOMPARE(m->getStartTime().secsTo(m->getStopTime()), qint64(kSamples / 64));
    auto* kit = qobject_cast<MerelKit*>(m->getKit(kKit));
    QVERIFY(kit);
    QCOMPARE(kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), int(MerelKit::STATE_UPLOADED));
    QCOMPARE(kit->getHipSerial(), kHip);

    // Read back from the files, as a processing run reads them.
    Measurement stored(nullptr, m->getMeasurementID());
    QVERIFY(stored.loadSelfFromDisk());
    stored.loadMeasurementDataFromDisk();
    for (quint64 serial : {kHip, backpack}) {
        if (!serial)
            continue;
        for (Track::TrackIDs axis :
            {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW}) {
            Track* track = stored.getDeviceTrack(serial, axis);
            QVERIFY(track);
            const ScalarSamplePairs samples = track->getScalarSamplePairs();
            QCOMPARE(samples.first.size(), int(kSamples));
            QCOMPARE(samples.second.at(0), 0.0);
            QVERIFY(qAbs(samples.second.at(1) - 16 * std::sin(2 * M_PI * 5 / 64)) < 1e-6);
            QVERIFY(qAbs(samples.second.at(65) - samples.second.at(1)) < 1e-6);
        }
    }
    Track* heartRate = stored.getDeviceTrack(kHip, Track::BLE_HEARTRATE);
    QVERIFY(heartRate);
    const ScalarSamplePairs beats = heartRate->getScalarSamplePairs();
    QCOMPARE(beats.first.size(), int(kSamples / 128));
    QCOMPARE(beats.first.at(1), 128u);
    QCOMPARE(beats.first.last(), kSamples - 128);
    QVERIFY(qAbs(beats.second.at(1) - 80.0) < 1e-6);
    if (!backpack)
        QVERIFY(!stored.getTrackListConst(kBackpack));
}

// No kit, or a kit without a hip sensor: the precondition line, no measurement, no pass.
void TestSelfTestProcessing::bigDataNeedsAnActivityKitWithAHip()
{
    ProcessingHost host;
    Run run(host.tests, new TestBigDataProcessing(&host.tests, &host.tests));
    QCOMPARE(run.result, TestCase::RESULT_INDETERMINATE);
    QVERIFY2(run.log.contains(QStringLiteral(
                 "Test needs at least one MEREL Kitm, and hip sensor must be assigned.\r\n")),
        qPrintable(run.log));
    QVERIFY(host.measurements.getMeasurementsOnHost().isEmpty());
}

// Two rounds over two host measurements (the built one and a copy of its layout): four
// processings started one round after another, four completions with the kits processed, and
// the count line of every completion in the log.
void TestSelfTestProcessing::manyProcessingsPassWhenEveryKitIsProcessed()
{
    ProcessingHost host;
    host.addKit(kHip, kBackpack);
    QVERIFY(buildFixture(host));
    QVERIFY(buildFixture(host));
    auto* test = new TestProcess(&host.tests, &host.tests);
    test->setRounds(2);
    Run run(host.tests, test, 300000);
    QVERIFY2(run.result == TestCase::RESULT_PASS, qPrintable(run.log));
    QCOMPARE(run.log.count(QStringLiteral("Signal Processings Started: ")), 4);
    QVERIFY2(run.log.contains(QStringLiteral(
                 "==============================Signal Processings Started: 4Signal Processings "
                 "Suceeded: 4Signal Processings Failed: 0")),
        qPrintable(run.log));
    for (Measurement* m : host.measurements.getMeasurementsOnHost()) {
        auto* kit = qobject_cast<MerelKit*>(m->getKit(kKit));
        QCOMPARE(
            kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), int(MerelKit::STATE_PROCESSED));
        QVERIFY(m->getDeviceTrack(kHip, Track::DSP_MEREL_TOTAL_EE));
    }
}

// A processing test that processed nothing, or whose processing was refused or aborted, fails
// (and ends: nothing is left waiting for a completion that never comes).
void TestSelfTestProcessing::manyProcessingsFail_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::newRow("nothing on the host") << "empty"
                                         << "No measurement on the host to process.";
    QTest::newRow("start refused") << "refused"
                                   << " could not be started.";
    QTest::newRow("processing aborted") << "aborted"
                                        << " left a kit unprocessed.";
    QTest::newRow("no kit to process") << "no kit"
                                       << "No activity-monitoring kit was processed.";
}

void TestSelfTestProcessing::manyProcessingsFail()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    ProcessingHost host;
    host.addKit(kHip, 0);
    if (fault == QLatin1String("refused") || fault == QLatin1String("aborted"))
        QVERIFY(buildFixture(host));
    if (fault == QLatin1String("no kit")) {
        Measurement* plain = host.measurements.generateMeasurementOnHost();
        plain->setMeasurementType(1);
        plain->saveToDisk();
        host.measurements.addMeasurementOnHostToList(plain);
    }
    if (fault == QLatin1String("refused")) {
        ProcessorController::setProcessorMaker(ProcessorController::KMerelProcessor, nullptr);
        OrvaniTest::expectMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("requested Processor not found")));
    }
    // Every pool thread held until the abort is in: the processing cannot end before it.
    std::unique_ptr<OrvaniTest::PoolBlocker> blocker;
    if (fault == QLatin1String("aborted"))
        blocker = std::make_unique<OrvaniTest::PoolBlocker>();
    auto* test = new TestProcess(&host.tests, &host.tests);
    test->setRounds(2);
    int startedWhenEnded = -1;
    QObject watch;
    connect(test, &TestCase::testEnded, &watch, [&] { startedWhenEnded = test->started(); });
    Run run(host.tests, test, 120000, [&] {
        if (fault == QLatin1String("aborted")) {
            host.processors.abortProcessing();
            blocker->open();
        }
    });
    ProcessorController::setProcessorMaker(
        ProcessorController::KMerelProcessor, [] { return new MerelProcessor; });
    QVERIFY2(run.result == TestCase::RESULT_FAIL, qPrintable(run.log));
    QVERIFY2(run.log.contains(line), qPrintable(run.log));
    // A refused or failed round starts no other.
    if (fault == QLatin1String("refused") || fault == QLatin1String("aborted"))
        QVERIFY(startedWhenEnded <= 1);
}

// The last host measurement exported 50 or loaded 100 times, each to its end before the next:
// the figures block with the count, the memory readings and the object counters; nothing on
// the host: no run, no block.
void TestSelfTestProcessing::memoryRuns_data()
{
    QTest::addColumn<bool>("exports");
    QTest::addColumn<bool>("withMeasurement");
    QTest::addColumn<QString>("doneLine");
    QTest::newRow("exports") << true << true << "Exports done:    \t50";
    QTest::newRow("loads") << false << true << "Loads done:    \t100";
    QTest::newRow("nothing on the host") << false << false << "";
}

void TestSelfTestProcessing::memoryRuns()
{
    QFETCH(bool, exports);
    QFETCH(bool, withMeasurement);
    QFETCH(QString, doneLine);
    ProcessingHost host;
    host.addKit(kHip, 0);
    if (withMeasurement)
        QVERIFY(buildFixture(host));
    const quint64 measurementsBefore = MemoryUsage::value(MemoryUsage::MeasurementsCreated);
    if (exports)
        host.tests.testManyExports();
    else
        host.tests.testManyMeasurementLoads();
    const QStringList report = host.tests.memoryReport();
    if (!withMeasurement) {
        QVERIFY(report.isEmpty());
        return;
    }
    QCOMPARE(report.size(), 9);
    QCOMPARE(report.at(1), doneLine);
    QVERIFY(report.at(2).startsWith(QStringLiteral("Memory before: \t")));
    QVERIFY(report.at(2).mid(16).toInt() > 0);
    QVERIFY(report.at(4).startsWith(QStringLiteral("Memory after: \t")));
    // The data classes count into the counters the report shows.
    QVERIFY(measurementsBefore > 0);
    QCOMPARE(report.at(7),
        QStringLiteral("Measurements \t%1\t/\t%2")
            .arg(MemoryUsage::value(MemoryUsage::MeasurementsCreated))
            .arg(MemoryUsage::value(MemoryUsage::MeasurementsDestroyed)));
    QVERIFY(report.at(5).startsWith(QStringLiteral("Tracks \t")));
    QVERIFY(MemoryUsage::value(MemoryUsage::TracksCreated) > 0);
}

ORVANI_TEST_MAIN(TestSelfTestProcessing)
#include "tst_selftestprocessing.moc"
