// The self-test frame without sensors: the controller's schedule, results and summary, the
// end of a run started for testing, the log file of a run, the settings file of a test, the
// sample check of the recording test and the loading-times test on a real session folder.
#include "../devices/DeviceTestSupport.h"

#include "Controller/TestController.h"
#include "Datalayer/Track.h"
#include "FileSizeCap.h"
#include "Test/TestLoadingTimes.h"
#include "Test/TestManySmallMessages.h"
#include "Test/TestSetupRecordUpload.h"
#include "Test/TestinvalidAddressRange.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

using DeviceTest::Session;

namespace {

QString readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The newest log file of a test class, read whole.
QString newestLog(const QString& name)
{
    const QDir folder(TestCase::getLogDirectory());
    const QStringList files
        = folder.entryList({name + QStringLiteral("_*log.log")}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : readAll(folder.filePath(files.first()));
}

void writeSettings(const QString& name, const QByteArray& content)
{
    QDir().mkpath(TestCase::getSettingsDirectory());
    QFile file(
        TestCase::getSettingsDirectory() + QLatin1Char('/') + name + QStringLiteral(".json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A test whose part 1 waits for a signal that never comes.
class WaitingTest : public TestCase
{
    Q_OBJECT
public:
    using TestCase::TestCase;
    void run() override
    {
        TestCase::run();
        overallResult = RESULT_RUNNING;
        currentTestStep = 1;
        testStart();
        logPartStarted();
    }
};

} // namespace

class TestSelfTestFrame : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void scheduleRunsInOrderAndCountsEveryNonPassAsFailed();
    void runForTestingEnds_data();
    void runForTestingEnds();
    void logFileOfARunWhosePreconditionsFail();
    void aTestThatWaitsForEverEndsAtItsTimeLimit();
    void timeLimitsFollowTheTestsWork();
    void statisticsAverages();
    void recordingTestSettings_data();
    void recordingTestSettings();
    void malformedSettingsFailTheTest_data();
    void malformedSettingsFailTheTest();
    void recordingTestSampleCheck_data();
    void recordingTestSampleCheck();
    void loadingTimesRoundTrip();
    void loadingTimesFailWhenTheFileCannotBeWritten();
    void reportGoesOnOnceTheDiskHasRoomAgain_data();
    void reportGoesOnOnceTheDiskHasRoomAgain();

private:
    std::unique_ptr<TestController> newController();

    std::unique_ptr<Session> session;
};

void TestSelfTestFrame::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestSelfTestFrame::init()
{
    session->clear();
}

void TestSelfTestFrame::cleanup()
{
    OrvaniTest::verifyExpectations();
}

std::unique_ptr<TestController> TestSelfTestFrame::newController()
{
    return std::make_unique<TestController>(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Without sensors test 3 fails and test 6 stays indeterminate (its preconditions are not met);
// an unknown id is refused and counted as failed. Each test runs once, in order, and a second
// start while one runs starts nothing.
void TestSelfTestFrame::scheduleRunsInOrderAndCountsEveryNonPassAsFailed()
{
    auto controller = newController();
    QSignalSpy reports(controller.get(), &TestController::testCaseSignal);
    QSignalSpy finished(controller.get(), &TestController::testRunFinished);
    controller->scheduleNewTestCase(TestCase::TcManySmallMessages);
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("No such TestCaseID: 8."));
    controller->scheduleNewTestCase(TestCase::TcManyInvalidMessages);
    controller->scheduleNewTestCase(TestCase::TcInvalidAddressRange);
    QCOMPARE(controller->scheduledCount(), 2);
    controller->startTesting();
    controller->startTesting();
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0),
        (QVariantList {int(TestCase::TcManySmallMessages), int(TestCase::RESULT_FAIL)}));
    QCOMPARE(reports.at(1),
        (QVariantList {int(TestCase::TcInvalidAddressRange), int(TestCase::RESULT_INDETERMINATE)}));
    QCOMPARE(controller->getTestsFailed(),
        (QStringList {
            "unknown test id 8; ", "TestManySmallMessages_3; ", "TestinvalidAddressRange_6; "}));
    QVERIFY(controller->getTestsSucceeded().isEmpty());
    QCOMPARE(controller->getOverallTestResult(), TestCase::RESULT_FAIL);
    QCOMPARE(controller->scheduledCount(), 0);
    QVERIFY(!controller->getCurrentTest());
    QVERIFY(finished.isEmpty()); // not started for testing: the program goes on
    QVERIFY(!controller->runFailed());
}

// Started for testing, the controller ends the program through its event loop once the
// schedule is empty, with the failure when a requested test did not pass or does not exist.
void TestSelfTestFrame::runForTestingEnds_data()
{
    QTest::addColumn<QList<qulonglong>>("ids");
    QTest::addColumn<bool>("passed");
    QTest::newRow("failing test") << QList<qulonglong> {TestCase::TcManySmallMessages} << false;
    QTest::newRow("unknown id only") << QList<qulonglong> {42} << false;
    QTest::newRow("empty item") << QList<qulonglong> {0} << false;
    QTest::newRow("indeterminate test")
        << QList<qulonglong> {TestCase::TcInvalidAddressRange} << false;
}

void TestSelfTestFrame::runForTestingEnds()
{
    QFETCH(QList<qulonglong>, ids);
    QFETCH(bool, passed);
    auto controller = newController();
    controller->setExitAfterTest(true);
    QSignalSpy finished(controller.get(), &TestController::testRunFinished);
    for (qulonglong id : ids) {
        if (!TestController::isKnownTestCase(qint64(id)))
            OrvaniTest::expectMessage(
                QtWarningMsg, QStringLiteral("No such TestCaseID: %1.").arg(id));
        controller->scheduleNewTestCase(id);
    }
    controller->startTesting();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), passed);
    QCOMPARE(controller->runFailed(), !passed);
}

// The log of a test whose preconditions fail: header, the preconditions block with the reason
// and the end block with "Indeterminate", -3 and no time run; "\r\n" ends every line.
void TestSelfTestFrame::logFileOfARunWhosePreconditionsFail()
{
    auto controller = newController();
    auto* test = new TestinvalidAddressRange(controller.get(), controller.get());
    QSignalSpy ended(test, &TestCase::testEnded);
    test->start();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(test->getResult(), TestCase::RESULT_INDETERMINATE);
    const QString file = QFileInfo(test->logFilePath()).fileName();
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^TestinvalidAddressRange_\\d{4}_\\d\\d_\\d\\d_\\d{6}log\\.log$"))
                 .match(file)
                 .hasMatch(),
        qPrintable(file));
    const QString log = readAll(test->logFilePath());
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.at(0), QStringLiteral("===================="));
    QCOMPARE(lines.at(1), QStringLiteral("Test case:\t\tTestinvalidAddressRange 6 inititialized."));
    QVERIFY(lines.contains(QStringLiteral("====Environment===========")));
    QVERIFY(lines.contains(QStringLiteral("====Software version:===========")));
    const int precon = lines.indexOf(QStringLiteral("=====Check preconditions======="));
    QVERIFY(precon > 0);
    QCOMPARE(lines.at(precon - 1), QString());
    QCOMPARE(lines.at(precon + 1),
        QStringLiteral("Fail: Precondition(s) not met:  needs at least one connected device"));
    QCOMPARE(lines.at(precon + 2), QStringLiteral("=====end preconditions======="));
    QCOMPARE(lines.mid(precon + 3),
        (QStringList {"", "====Test ended :===========",
            "Overall result: Indeterminate result code: -3", "Test duration: 0 ms ", ""}));
    QVERIFY(!log.contains(QRegularExpression(QStringLiteral("[^\\r]\\n"))));
    delete test;
}

// A test whose awaited signal never comes ends as failed at its time limit, with the part it
// waited in named in its log; the schedule goes on with the next test and a run started for
// testing ends with the failure.
void TestSelfTestFrame::aTestThatWaitsForEverEndsAtItsTimeLimit()
{
    auto controller = newController();
    controller->setExitAfterTest(true);
    QSignalSpy reports(controller.get(), &TestController::testCaseSignal);
    QSignalSpy finished(controller.get(), &TestController::testRunFinished);
    auto* waiting = new WaitingTest(controller.get(), controller.get());
    waiting->setTimeLimitMs(200);
    QPointer<TestCase> guard(waiting);
    controller->scheduleNewTestCase(TestCase::TcManySmallMessages);
    controller->executeTestCase(waiting);
    const QString logPath = waiting->logFilePath();
    QCOMPARE(reports.size(), 1); // started, nothing more yet
    QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 2, 20000);
    const QString log = readAll(logPath);
    QVERIFY2(QRegularExpression(QStringLiteral("\\r\\nFail! Part 1 did not end within the time "
                                               "limit of 0.2 s at \\d+ ms \\r\\n\\r\\n"
                                               "====Test ended :==========="))
                 .match(log)
                 .hasMatch(),
        qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("Overall result: Failed  result code: -1\r\n")));
    // The schedule went on: test 3 ran (and failed without sensors) and the run ended.
    QCOMPARE(reports.size(), 3);
    QCOMPARE(reports.at(1).at(1).toInt(), int(TestCase::RESULT_FAIL));
    QCOMPARE(reports.at(2).at(0).toInt(), int(TestCase::TcManySmallMessages));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QTRY_VERIFY(!guard); // handed to deleteLater like every ended test
}

// The limits follow each test's work: the recording test's grows with its recording time, the
// message tests' with their batches; the loading-times test has none (it waits for nothing),
// and a limit given in place of the test's own replaces it.
void TestSelfTestFrame::timeLimitsFollowTheTestsWork()
{
    auto controller = newController();
    writeSettings(QStringLiteral("TestSetupRecordUpload"), R"({"RecordTime": 600})");
    TestSetupRecordUpload longRecording(nullptr, controller.get());
    QFile::remove(longRecording.settingsFilePath());
    TestSetupRecordUpload defaults(nullptr, controller.get());
    QVERIFY(longRecording.timeLimitMs() > 600 * 1000 + defaults.timeLimitMs());

    TestManySmallMessages messages(nullptr, controller.get());
    const qint64 full = messages.timeLimitMs();
    messages.setRequestsPerSensor(10);
    QVERIFY(messages.timeLimitMs() < full);
    QVERIFY(messages.timeLimitMs() > 0);

    TestLoadingTimes loading(nullptr, controller.get());
    QCOMPARE(loading.effectiveTimeLimitMs(), qint64(0));
    loading.setTimeLimitMs(1234);
    QCOMPARE(loading.effectiveTimeLimitMs(), qint64(1234));
}

void TestSelfTestFrame::statisticsAverages()
{
    auto controller = newController();
    QCOMPARE(controller->getTAverage(), quint64(0));
    QCOMPARE(controller->getKbpsAverage(), quint64(0));
    controller->messageDone(0x1);
    controller->messageDone(0x1);
    controller->messageFailed(0x1);
    QCOMPARE(controller->getSuccess(), quint64(2));
    QCOMPARE(controller->getFail(), quint64(1));
    QCOMPARE(controller->getTAverage(), quint64(0)); // not from messages: no answer times
    controller->resetStatistics();
    QCOMPARE(controller->getSuccess(), quint64(0));
    QCOMPARE(controller->getFail(), quint64(0));
}

// No file: the defaults. A file: every key from it, a missing key 0, only the low 16 bits.
void TestSelfTestFrame::recordingTestSettings_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: none
    QTest::addColumn<QList<int>>(
        "settings"); // record time, tolerance, frequency, magnetometer, pressure
    QTest::newRow("no file") << QByteArray() << QList<int> {120, 6, 1000, 5, 100};
    QTest::newRow("all keys") << QByteArray(
        R"({"RecordTime": 2, "SecondsTolerance": 30, "SamplingFrequency": 100,
        "DownSampleMagneto": 1, "DownSamplePressure": 10})")
                              << QList<int> {2, 30, 100, 1, 10};
    QTest::newRow("missing keys are 0, wide values cut")
        << QByteArray(R"({"RecordTime": 65537})") << QList<int> {1, 0, 0, 0, 0};
}

void TestSelfTestFrame::recordingTestSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, settings);
    if (!file.isEmpty())
        writeSettings(QStringLiteral("TestSetupRecordUpload"), file);
    TestSetupRecordUpload test;
    QCOMPARE((QList<int> {test.recordTime(), test.secondsTolerance(), test.samplingFrequency(),
                 test.downSampleMagneto(), test.downSamplePressure()}),
        settings);
}

// A settings file that is there but is no JSON object fails the test before it touches a
// sensor or the data; it does not run on all-zero settings. Every test that reads a settings
// file: the recording test, the endurance test and the synthetic week.
void TestSelfTestFrame::malformedSettingsFailTheTest_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    const QList<QPair<int, QString>> tests {
        {TestCase::TcSetupRecordUpload, QStringLiteral("TestSetupRecordUpload")},
        {TestCase::TcMEREL, QStringLiteral("TestMEREL")},
        {TestCase::TcBigDataMEREL, QStringLiteral("TestBigDataProcessing")},
    };
    for (const auto& test : tests) {
        QTest::addRow("%s, truncated", qPrintable(test.second))
            << test.first << test.second << QByteArray("{\"RecordTime\": 2,");
        QTest::addRow("%s, an array", qPrintable(test.second))
            << test.first << test.second << QByteArray("[1, 2]");
    }
}

void TestSelfTestFrame::malformedSettingsFailTheTest()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    writeSettings(name, content);
    auto controller = newController();
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Settings file of the test is no JSON object: .*")
            + name + QStringLiteral("\\.json")));
    QSignalSpy reports(controller.get(), &TestController::testCaseSignal);
    controller->scheduleNewTestCase(qulonglong(id));
    controller->startTesting();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().at(1).toInt(), int(TestCase::RESULT_FAIL));
    QVERIFY(newestLog(name).contains(QStringLiteral("is no JSON object")));
}

// A track is complete from the expected count up to (not including) expected + tolerance; the
// magnetometer and pressure tracks count their own down-sampling, a factor 0 counts as 1.
void TestSelfTestFrame::recordingTestSampleCheck_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("trackId");
    QTest::addColumn<quint64>("samples");
    QTest::addColumn<bool>("complete");
    const QByteArray defaults;
    QTest::newRow("acceleration, lower bound")
        << defaults << int(Track::MPU9250_ACC_X_RAW) << quint64(120000) << true;
    QTest::newRow("acceleration, one fewer")
        << defaults << int(Track::MPU9250_ACC_X_RAW) << quint64(119999) << false;
    QTest::newRow("gyroscope, last inside")
        << defaults << int(Track::MPU9250_GYR_Z_RAW) << quint64(125999) << true;
    QTest::newRow("gyroscope, upper bound")
        << defaults << int(Track::MPU9250_GYR_Z_RAW) << quint64(126000) << false;
    QTest::newRow("magnetometer / 5")
        << defaults << int(Track::MPU9250_MAG_Y_RAW) << quint64(24000) << true;
    QTest::newRow("magnetometer / 5, upper bound")
        << defaults << int(Track::MPU9250_MAG_Y_RAW) << quint64(25200) << false;
    QTest::newRow("pressure / 100")
        << defaults << int(Track::MS5637_PRESS) << quint64(1200) << true;
    QTest::newRow("altitude / 100, too few")
        << defaults << int(Track::MS5637_ASL) << quint64(1199) << false;
    QTest::newRow("magnetometer factor 0 counts as 1") << QByteArray(
        R"({"RecordTime": 120, "SecondsTolerance": 6, "SamplingFrequency": 1000, "DownSampleMagneto": 0,
            "DownSamplePressure": 100})") << int(Track::MPU9250_MAG_X_RAW)
                                                       << quint64(120000) << true;
    QTest::newRow("no frequency: nothing is complete")
        << QByteArray(R"({"RecordTime": 120, "SecondsTolerance": 6})")
        << int(Track::MPU9250_ACC_X_RAW) << quint64(0) << false;
}

void TestSelfTestFrame::recordingTestSampleCheck()
{
    QFETCH(QByteArray, file);
    QFETCH(int, trackId);
    QFETCH(quint64, samples);
    QFETCH(bool, complete);
    if (!file.isEmpty())
        writeSettings(QStringLiteral("TestSetupRecordUpload"), file);
    TestSetupRecordUpload test;
    QCOMPARE(test.isComplete(quint16(trackId), samples), complete);
}

// A small run of the loading-times test: every form written and read back whole, the file
// left with the records' bytes, the figures logged in their order, and a pass.
void TestSelfTestFrame::loadingTimesRoundTrip()
{
    QVERIFY(
        QDir().mkpath(QFileInfo(TestLoadingTimes::testFilePath()).absolutePath())); // as at start
    auto controller = newController();
    auto* test = new TestLoadingTimes(controller.get(), controller.get());
    test->setSampleCount(1000);
    QSignalSpy ended(test, &TestCase::testEnded);
    test->start();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(test->getResult(), TestCase::RESULT_PASS);
    QCOMPARE(QFileInfo(TestLoadingTimes::testFilePath()).size(), qint64(12000));
    const QString log = readAll(test->logFilePath());
    QVERIFY2(log.contains(QRegularExpression(
                 QStringLiteral("stream status: 0Streaming samples from lists took: \\d+\r\n"))),
        qPrintable(log));
    QVERIFY(log.contains(QRegularExpression(
        QStringLiteral("Read back samples to byteArray took: \\d+ lines read: 1000\r\n"))));
    QVERIFY(log.contains(QRegularExpression(QStringLiteral(
        " write: \\d+,\t\\d+,\t\\d+\r\n read: \\d+,\t\\d+,\t\\d+\r\n=================\r\n"))));
    QVERIFY(log.contains(QStringLiteral("Overall result: Succeeded  result code: 1")));
    delete test;
}

// The scratch file cannot be opened: nothing was measured, so the test fails.
void TestSelfTestFrame::loadingTimesFailWhenTheFileCannotBeWritten()
{
    QVERIFY(QDir().mkpath(TestLoadingTimes::testFilePath())); // a folder where the file belongs
    auto controller = newController();
    auto* test = new TestLoadingTimes(controller.get(), controller.get());
    test->setSampleCount(1000);
    test->start();
    QCOMPARE(test->getResult(), TestCase::RESULT_FAIL);
    const QString log = readAll(test->logFilePath());
    QVERIFY(log.contains(
        QStringLiteral(" could not open io test file ") + TestLoadingTimes::testFilePath()));
    QVERIFY(log.contains(QStringLiteral(" write: 0,\t0,\t0\r\n read: 0,\t0,\t0\r\n")));
    delete test;
    QDir(TestLoadingTimes::testFilePath()).removeRecursively();
}

void TestSelfTestFrame::reportGoesOnOnceTheDiskHasRoomAgain_data()
{
    QTest::addColumn<int>("lostLength"); // of the line written while the disk is full
    QTest::newRow("short line") << 40;
    // Longer than the text stream's buffer, which then writes out in the middle of the line.
    QTest::newRow("line longer than the stream's buffer") << 20000;
}

// A disk that is full in the middle of a test's report (a file-size limit stands in for it):
// what is written meanwhile is lost, and every line after room came back is in the report.
void TestSelfTestFrame::reportGoesOnOnceTheDiskHasRoomAgain()
{
    QFETCH(int, lostLength);
    auto controller = newController();
    TestinvalidAddressRange test(nullptr, controller.get());
    test.InitLog();
    const QString path = test.logFilePath();
    QVERIFY(!path.isEmpty());
    {
        FileSizeCap cap {rlim_t(QFileInfo(path).size() + 10)};
        QVERIFY(cap.active());
        test.startLogPreconditions();
        test.logPreconFailed(QString(lostLength, QLatin1Char('x')));
    }
    test.endLogPreconditions();
    test.logTestEnd();
    test.closeTextStream();
    const QStringList lines = readAll(path).split(QStringLiteral("\r\n"));
    const int end = lines.indexOf(QStringLiteral("=====end preconditions======="));
    QVERIFY2(end > 0, qPrintable(lines.mid(lines.size() - 3).join(QLatin1Char('|'))));
    QCOMPARE(lines.mid(end + 1),
        (QStringList {"", "====Test ended :===========",
            "Overall result: Indeterminate result code: -3", "Test duration: 0 ms ", ""}));
    QVERIFY(!lines.contains(
        QStringLiteral("Fail: Precondition(s) not met: ") + QString(lostLength, QLatin1Char('x'))));
}

ORVANI_TEST_MAIN(TestSelfTestFrame)
#include "tst_selftestframe.moc"
