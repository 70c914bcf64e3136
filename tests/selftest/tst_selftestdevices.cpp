// The device self-tests against stand-in sensors behind pseudo-terminals, driven through the
// test controller with the real setup, record and upload controllers: each passes against a
// sensor that behaves and fails against one told to misbehave.
#include "../workflow/WorkflowRig.h"

#include "Communication/Messages/Message.h"
#include "Controller/MessageLists.h"
#include "Controller/SetupControllerMerel.h"
#include "Controller/TestController.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "Datalayer/Store.h"
#include "Test/TestGetCurrentValues.h"
#include "Test/TestMEREL.h"
#include "Test/TestManySmallMessages.h"
#include "Test/TestMultipleRecords.h"
#include "Test/TestSetupRecordUpload.h"
#include "Test/TestUploadFlashPages.h"
#include "Test/TestinvalidAddressRange.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace MeasurementTest;
using namespace Workflow;

namespace {
// Bound of the wait for plugged-in sensors to go online: a few seconds on an idle machine, far
// more beside other builds and tests.
constexpr int kOnlineWaitMs = 90000;
} // namespace

namespace {

QString readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void writeTestFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The sensor answers every request with this token with a refusal from now on.
void refuseEvery(PtySensor& pty, const QString& token)
{
    Standin::StandinFaults faults;
    QString error;
    QVERIFY2(faults.addRefusal(token + QStringLiteral("=-20"), &error), qPrintable(error));
    pty.sensor.setFaults(faults);
}

// The sensor leaves the requests with this token unanswered, as often as `silence` says
// ("TOKEN/COUNT").
void dropRepliesTo(PtySensor& pty, const QString& silence)
{
    Standin::StandinFaults faults;
    QString error;
    QVERIFY2(faults.addSilence(silence, &error), qPrintable(error));
    pty.sensor.setFaults(faults);
}

// The host's controllers with a test controller, as the application object wires them.
struct SelfTestHost : Host
{
    SelfTestHost()
        : tests(nullptr, manager.get(), measurements.get(), setup.get(), record.get(), upload.get(),
            nullptr, nullptr)
    {
    }
    TestController tests;
};

// The activity-monitoring host: its setup controller and the session's kit model beside the
// controllers of Host, with a test controller that drives them.
struct MerelSelfTestHost : Host
{
    MerelSelfTestHost()
        : merel(nullptr, manager.get(), measurements.get())
        , kits(devices.get(), measurements.get(), false)
        , tests(nullptr, manager.get(), measurements.get(), &merel, record.get(), upload.get(),
            nullptr, &kits)
    {
        merel.setUploadController(upload.get());
    }
    SetupControllerMerel merel;
    MerelKitModel kits;
    TestController tests;
};

// Runs one test to its end; its log text, or empty when it did not end within the bound.
struct Run
{
    Run(TestController& controller, TestCase* test, int timeoutMs = 60000)
        : reports(&controller, &TestController::testCaseSignal)
    {
        QSignalSpy ended(test, &TestCase::testEnded);
        QPointer<TestCase> guard(test);
        controller.executeTestCase(test);
        if (ended.isEmpty())
            ended.wait(timeoutMs);
        endedOnce = ended.size() >= 1;
        if (guard) {
            result = guard->getResult();
            log = readAll(guard->logFilePath());
        }
    }
    QSignalSpy reports;
    bool endedOnce = false;
    TestCase::ResultCode result = TestCase::RESULT_INDETERMINATE;
    QString log;
};

// The set-up controller's periodic state query is on its way when a recording stops: the stop
// drops it with the device's queue, which is no failed set-up. The sensor leaves that query
// unanswered, so it is still out when the stop comes.
void dropSetupStateQuery(PtySensor& pty, SetupController& setup, RecordController& record)
{
    Standin::StandinFaults silent;
    QString error;
    QVERIFY2(silent.addSilence(QStringLiteral("GetLastAddr/1"), &error), qPrintable(error));
    pty.sensor.setFaults(silent);
    QSignalSpy failed(&setup, &SetupController::setupFailed);
    QSignalSpy stopped(&record, &RecordController::recordingStopped);
    const quint64 serial = pty.sensor.serial();
    // The queries that follow the sensor's coming online are answered first: only the refresh is
    // out when the stop comes.
    const auto queueEmpty = [serial](MessageLists::MessageMap* lists) {
        const QList<Message*>* list = lists->value(serial);
        return !list || list->isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(queueEmpty(MessageLists::instance()->getActiveMessageList())
            && queueEmpty(MessageLists::instance()->getScheduledMessageList()),
        kOnlineWaitMs);
    setup.requestAllDeviceState();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QList<Message*>* active
                = MessageLists::instance()->getActiveMessageList()->value(serial);
            return active && !active->isEmpty() && active->first()->getController() == &setup;
        }(),
        10000);
    record.stopRecording();
    QCOMPARE(failed.count(), 0);
    pty.sensor.setFaults(Standin::StandinFaults());
    // The stop's own state query follows a second later: answered before the test starts.
    QVERIFY(stopped.wait(20000));
}

} // namespace

class TestSelfTestDevices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void invalidAddressesAreRefused();
    void manySmallMessages_data();
    void manySmallMessages();
    void flashPagesUpload_data();
    void flashPagesUpload();
    void secondStartWithTwoSensorsIsNotRun();
    void secondStartIsRefused_data();
    void secondStartIsRefused();
    void currentValues_data();
    void currentValues();
    void setupRecordUpload_data();
    void setupRecordUpload();
    void recordTimeIsWholeHoweverTheTimerFires_data();
    void recordTimeIsWholeHoweverTheTimerFires();
    void activityMonitoringEndurance_data();
    void activityMonitoringEndurance();
    void messageLoadRuns_data();
    void messageLoadRuns();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
};

void TestSelfTestDevices::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
    // Refused and unanswered requests fail within a fraction of a second.
    AppController::setRetryLimits(300, 2);
    // The tests make the sensors refuse requests on purpose.
    OrvaniTest::allowMessage(QRegularExpression(
        QStringLiteral("Message <[A-Za-z]+> on device [0-9a-f]+ .* NOK with error code")));
}

void TestSelfTestDevices::cleanup()
{
    environment->ports.clear();
    trackThread->drain();
    Store::drop();
    session->clear();
    OrvaniTest::verifyExpectations();
}

// Every malformed flash request is refused: accepted 0, refused all; the log holds the counts.
void TestSelfTestDevices::invalidAddressesAreRefused()
{
    PtySensor pty(0xE2E0000000000601ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    auto* test = new TestinvalidAddressRange(&host.tests, &host.tests);
    test->setCycles(4);
    QPointer<TestinvalidAddressRange> guard(test);
    Run run(host.tests, test);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    QCOMPARE(run.result, TestCase::RESULT_PASS);
    QVERIFY2(run.log.contains(
                 QStringLiteral("Accepted invalid adresses: 0Rejeced invalid adresses: 20\r\n")),
        qPrintable(run.log));
    for (int part = 1; part <= 4; ++part)
        QVERIFY(run.log.contains(QStringLiteral("Success! Part %1: ").arg(part)));
}

// The firmware requests all answered: a pass; refused by the sensor: a failure that ends the
// test at the first refusal, with the refresh of the device states back on.
void TestSelfTestDevices::manySmallMessages_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("queryDroppedBefore");
    QTest::addColumn<bool>("dropReplies"); // the first request's two tries go unanswered
    QTest::addColumn<QString>("losses");
    QTest::newRow("answered") << false << false << false << "";
    QTest::newRow("refused")
        << true << false << false
        << "Messages queued: 50, answered: 0, lost: 50\r\n 1 refused by the sensor or answered "
           "unreadably\r\n 49 still waiting for their answer when the test ended\r\n";
    // The set-up controller still ends its later set-ups.
    QTest::newRow("answered after a dropped state query") << false << true << false << "";
    QTest::newRow("replies dropped")
        << false << false << true
        << "Messages queued: 50, answered: 0, lost: 50\r\n 1 unanswered after every try\r\n 49 "
           "still waiting for their answer when the test ended\r\n";
}

void TestSelfTestDevices::manySmallMessages()
{
    QFETCH(bool, refuse);
    QFETCH(bool, dropReplies);
    QFETCH(QString, losses);
    PtySensor pty(0xE2E0000000000301ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    if (refuse)
        refuseEvery(pty, QStringLiteral("GetFirmware"));
    if (dropReplies)
        dropRepliesTo(pty, QStringLiteral("GetFirmware/2"));
    auto* test = new TestManySmallMessages(&host.tests, &host.tests);
    test->setRequestsPerSensor(50);
    Run run(host.tests, test);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    const bool fails = refuse || dropReplies;
    QCOMPARE(run.result, fails ? TestCase::RESULT_FAIL : TestCase::RESULT_PASS);
    if (fails)
        QVERIFY2(
            run.log.contains(QStringLiteral("Fail!Part 1: Send many simple messages failed at ")),
            qPrintable(run.log));
    else
        QVERIFY2(run.log.contains(QStringLiteral("success  = 50\r\nfail     = 0\r\n")),
            qPrintable(run.log));
    if (losses.isEmpty())
        QVERIFY2(!run.log.contains(QStringLiteral("Messages queued: ")), qPrintable(run.log));
    else
        QVERIFY2(run.log.contains(losses), qPrintable(run.log));
    QCOMPARE(run.reports.first(),
        (QVariantList {int(TestCase::TcManySmallMessages), int(TestCase::RESULT_RUNNING)}));
}

// Communication test mode on and off, then windows of flash pages: all answered. A sensor that
// leaves the first window's two tries unanswered fails the test at its end, and the log says what
// was lost and why.
void TestSelfTestDevices::flashPagesUpload_data()
{
    QTest::addColumn<bool>("dropReplies");
    QTest::newRow("answered") << false;
    QTest::newRow("replies dropped") << true;
}

void TestSelfTestDevices::flashPagesUpload()
{
    QFETCH(bool, dropReplies);
    PtySensor pty(0xE2E0000000000201ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    if (dropReplies)
        dropRepliesTo(pty, QStringLiteral("GetFlashPages/2"));
    auto* test = new TestUploadFlashPages(&host.tests, &host.tests);
    test->setCycles(5);
    Run run(host.tests, test);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    if (dropReplies) {
        QVERIFY2(run.result == TestCase::RESULT_FAIL, qPrintable(run.log));
        QVERIFY2(run.log.contains(QStringLiteral("success  = 6\r\nfail     = 1\r\n")),
            qPrintable(run.log));
        QVERIFY2(run.log.contains(QStringLiteral("Messages queued: 7, answered: 6, lost: 1\r\n 1 "
                                                 "unanswered after every try\r\n\r\n====Test")),
            qPrintable(run.log));
        return;
    }
    QVERIFY2(run.result == TestCase::RESULT_PASS, qPrintable(run.log));
    QVERIFY(run.log.contains(QStringLiteral(
        "results part 2: ==============================\r\nsuccess  = 7\r\nfail     = 0\r\n")));
    QVERIFY(!run.log.contains(QStringLiteral("Messages queued: ")));
}

void TestSelfTestDevices::secondStartWithTwoSensorsIsNotRun()
{
    PtySensor first(0xE2E0000000000102ULL);
    PtySensor second(0xE2E0000000000103ULL);
    environment->ports = {LinkTest::sensorPort(first.path), LinkTest::sensorPort(second.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, kOnlineWaitMs);
    Run run(host.tests, new TestMultipleRecords(&host.tests, &host.tests));
    QCOMPARE(run.result, TestCase::RESULT_INDETERMINATE);
    QVERIFY(run.log.contains(
        QStringLiteral("Fail: Precondition(s) not met:  needs exactly one connected device")));
    QVERIFY(!first.sensor.isRecording() && !second.sensor.isRecording());
}

// One sensor set up, recording, asked for its state, asked to start again (which it refuses)
// and for its firmware: a pass, with the sensor still recording. A sensor that then refuses the
// firmware request fails the test in the last part.
void TestSelfTestDevices::secondStartIsRefused_data()
{
    QTest::addColumn<bool>("refuseFirmware");
    QTest::addColumn<bool>("queryDroppedBefore");
    QTest::newRow("sensor behaves") << false << false;
    QTest::newRow("firmware refused") << true << false;
    // Its state part counts only its own failures, not one of the set-up controller before.
    QTest::newRow("after a dropped state query") << false << true;
}

void TestSelfTestDevices::secondStartIsRefused()
{
    QFETCH(bool, refuseFirmware);
    QFETCH(bool, queryDroppedBefore);
    PtySensor pty(0xE2E0000000000101ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    if (queryDroppedBefore)
        dropSetupStateQuery(pty, *host.setup, *host.record);
    if (QTest::currentTestFailed())
        return;
    // The set-up may ask for the firmware: refused only once the sensor records.
    QObject refusing;
    if (refuseFirmware) {
        connect(
            &pty.sensor, &Standin::StandinSensor::stateChanged, &refusing,
            [&pty] {
                if (pty.sensor.isRecording())
                    refuseEvery(pty, QStringLiteral("GetFirmware"));
            },
            Qt::QueuedConnection);
    }
    Run run(host.tests, new TestMultipleRecords(&host.tests, &host.tests));
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    QVERIFY2(run.result == (refuseFirmware ? TestCase::RESULT_FAIL : TestCase::RESULT_PASS),
        qPrintable(run.log));
    for (int part = 1; part <= 4; ++part)
        QVERIFY2(
            run.log.contains(QStringLiteral("Success! Part %1: ").arg(part)), qPrintable(run.log));
    if (refuseFirmware)
        QVERIFY2(run.log.contains(QStringLiteral("Fail!Part 6: Get Device State failed at ")),
            qPrintable(run.log));
    QVERIFY(pty.sensor.isRecording());
    QCOMPARE(pty.sensor.baseFrequency(), quint16(100));
}

// Set up for sampling, sampling on, current values of two tracks, sampling off: all answered, a
// pass reported only at the end; a sensor that refuses the current values fails the test at once.
void TestSelfTestDevices::currentValues_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("queryDroppedBefore");
    QTest::addColumn<bool>("dropReplies"); // the first request's two tries go unanswered
    QTest::newRow("answered") << false << false << false;
    QTest::newRow("refused") << true << false << false;
    // The set-up controller still ends its later set-ups.
    QTest::newRow("answered after a dropped state query") << false << true << false;
    QTest::newRow("replies dropped") << false << false << true;
}

void TestSelfTestDevices::currentValues()
{
    QFETCH(bool, refuse);
    QFETCH(bool, queryDroppedBefore);
    QFETCH(bool, dropReplies);
    PtySensor pty(0xE2E0000000000401ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    if (queryDroppedBefore)
        dropSetupStateQuery(pty, *host.setup, *host.record);
    if (QTest::currentTestFailed())
        return;
    if (refuse)
        refuseEvery(pty, QStringLiteral("GetCurVal"));
    if (dropReplies)
        dropRepliesTo(pty, QStringLiteral("GetCurVal/2"));
    auto* test = new TestGetCurrentValues(&host.tests, &host.tests);
    test->setCycles(20);
    Run run(host.tests, test);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    const bool fails = refuse || dropReplies;
    QVERIFY2(
        run.result == (fails ? TestCase::RESULT_FAIL : TestCase::RESULT_PASS), qPrintable(run.log));
    // Announced at its end only.
    QCOMPARE(run.reports.size(), 1);
    if (fails) {
        QVERIFY2(run.log.contains(QStringLiteral("Sender of failure:  GetCurrentValues\r\n")),
            qPrintable(run.log));
        // Sampling switched on, then the first request of the 20 lost.
        QVERIFY2(
            run.log.contains(QStringLiteral("Messages queued: 22, answered: 1, lost: 21\r\n 1 ")
                + (refuse ? QStringLiteral("refused by the sensor or answered unreadably")
                          : QStringLiteral("unanswered after every try"))
                + QStringLiteral("\r\n 20 still waiting for their answer when the test ended\r\n")),
            qPrintable(run.log));
        return;
    }
    QVERIFY(!run.log.contains(QStringLiteral("Messages queued: ")));
    // Sampling on, 20 requests, sampling off: 22 answered.
    QVERIFY2(run.log.contains(
                 QStringLiteral("\r\n==============================success  = 22fail     = 0")),
        qPrintable(run.log));
    QCOMPARE(pty.sensor.baseFrequency(), quint16(1000));
}

// Set up for 2 s at 100 Hz, record (the sensor's clock stepped by 2.5 s as soon as it records:
// 251 samples), stop, upload and check every track: a pass, and the test's recording erased. A
// sensor whose link drops during the upload fails the test; so does an upload that completes with
// no track in it (nothing was checked).
void TestSelfTestDevices::setupRecordUpload_data()
{
    QTest::addColumn<int>("dropLinkAfterPages");
    QTest::addColumn<bool>("emptyRecordings");
    // The sensor leaves the recording's start unanswered once: it starts on the host's second
    // try, 3 s later (the sensor's retries are not shortened), after the 2 s of recording time
    // would have passed.
    QTest::addColumn<bool>("lateStart");
    QTest::addColumn<QString>("failure");
    QTest::newRow("sensor behaves") << -1 << false << false << "";
    QTest::newRow("recording starts on the second try") << -1 << false << true << "";
    QTest::newRow("link dropped during the upload")
        << 2 << false << false << "Fail!Part 4: Upload failed at ";
    QTest::newRow("upload without tracks")
        << -1 << true << false
        << "Tracks: 0\r\n\r\n==============================\r\nDevice: << "
           "e2e0000000000501\r\n==============================\r\ncomplete "
           "tracks  = 0incomplete tracks = 0\r\n";
}

void TestSelfTestDevices::setupRecordUpload()
{
    QFETCH(int, dropLinkAfterPages);
    QFETCH(bool, emptyRecordings);
    QFETCH(bool, lateStart);
    QFETCH(QString, failure);
    PtySensor pty(0xE2E0000000000501ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    Standin::StandinFaults faults;
    faults.dropLinkAfterPages = dropLinkAfterPages;
    faults.emptyRecordings = emptyRecordings;
    pty.sensor.setFaults(faults);
    QObject stepping;
    connect(
        &pty.sensor, &Standin::StandinSensor::stateChanged, &stepping,
        [&pty] {
            if (pty.sensor.isRecording())
                pty.sensor.advanceTime(2500);
        },
        Qt::QueuedConnection);
    QJsonObject settings {{"RecordTime", 2}, {"SecondsTolerance", 2}, {"SamplingFrequency", 100},
        {"DownSampleMagneto", 5}, {"DownSamplePressure", 10}};
    writeTestFile(TestCase::getSettingsDirectory() + QStringLiteral("/TestSetupRecordUpload.json"),
        QJsonDocument(settings).toJson());
    auto* test = new TestSetupRecordUpload(&host.tests, &host.tests);
    QCOMPARE(test->recordTime(), quint16(2));
    const auto retries
        = qScopeGuard([&pty] { AppController::setRetryLimits(pty.sensor.serial(), 0, 0); });
    if (lateStart) {
        AppController::setRetryLimits(pty.sensor.serial(), 3000, 2);
        // Once the set-up is done, the next feature switched is the recording's start.
        const auto silence = [&pty, faults]() mutable {
            QString error;
            QVERIFY2(faults.addSilence(QStringLiteral("SetFeature/1"), &error), qPrintable(error));
            pty.sensor.setFaults(faults);
        };
        connect(host.setup.get(), &SetupController::setupDone, &stepping, silence);
    }
    QSignalSpy generated(host.record.get(), &RecordController::generatedNewMeasurement);
    Run run(host.tests, test, 120000);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    QCOMPARE(generated.size(), 1);
    const quint64 id = generated.first().at(0).toULongLong();
    if (!failure.isEmpty()) {
        QVERIFY2(run.result == TestCase::RESULT_FAIL, qPrintable(run.log));
        QVERIFY2(run.log.contains(failure), qPrintable(run.log));
        return;
    }
    QVERIFY2(run.result == TestCase::RESULT_PASS, qPrintable(run.log));
    for (int part = 1; part <= 4; ++part)
        QVERIFY2(
            run.log.contains(QStringLiteral("Success! Part %1: ").arg(part)), qPrintable(run.log));
    // The sample check, where a message shows it (the log's head is long).
    const QString check = run.log.mid(run.log.indexOf(QStringLiteral("=====Part 5")));
    QVERIFY2(run.log.contains(QStringLiteral("Measurement uploaded: %1\r\n").arg(id)),
        qPrintable(check));
    QVERIFY2(run.log.contains(QStringLiteral("incomplete tracks = 0\r\n")), qPrintable(check));
    QVERIFY2(run.log.contains(QStringLiteral(" correct. Actual number of samples:  251 expected: "
                                             "200Tolerance: 200\r\n")),
        qPrintable(check));
    QVERIFY(!run.log.contains(QStringLiteral(" incorrect. ")));
    QVERIFY(!pty.sensor.isRecording());
    // The test's recording is erased once checked.
    QVERIFY(!QFileInfo::exists(recordFile(id)));
}

// A sensor that records right is never failed for a short recording: the stop comes only once
// the whole recording time has passed since every sensor reported recording, however early a
// timer wakes the test. On the test's clock the first wake finds 95 % of the 2 s gone (a coarse
// timer's early fire; the sensor's clock moves with the test's), the next the rest: the
// recording holds at least the 200 samples of 2 s at 100 Hz. At the sensor's own speed a 4 s
// recording at 100 Hz holds at least 400 (a slow host only adds samples, which the tolerance
// takes).
void TestSelfTestDevices::recordTimeIsWholeHoweverTheTimerFires_data()
{
    QTest::addColumn<bool>("realTime");
    QTest::addColumn<int>("recordTime");
    QTest::newRow("early wake on the test's clock") << false << 2;
    QTest::newRow("sensor at its own speed") << true << 4;
}

void TestSelfTestDevices::recordTimeIsWholeHoweverTheTimerFires()
{
    QFETCH(bool, realTime);
    QFETCH(int, recordTime);
    PtySensor pty(0xE2E0000000000502ULL);
    if (realTime)
        pty.sensor.setTimeFactor(1);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    QJsonObject settings {{"RecordTime", recordTime}, {"SecondsTolerance", 60},
        {"SamplingFrequency", 100}, {"DownSampleMagneto", 5}, {"DownSamplePressure", 10}};
    writeTestFile(TestCase::getSettingsDirectory() + QStringLiteral("/TestSetupRecordUpload.json"),
        QJsonDocument(settings).toJson());
    auto* test = new TestSetupRecordUpload(&host.tests, &host.tests);
    QCOMPARE(test->recordTime(), quint16(recordTime));
    QList<qint64> readings;
    if (!realTime) {
        // Read when every sensor records (0), then at each wake: 1900 ms, then 200 ms more.
        test->setClock([&pty, &readings] {
            const qint64 step = readings.isEmpty() ? 0 : (readings.size() == 1 ? 1900 : 200);
            pty.sensor.advanceTime(step);
            readings.append((readings.isEmpty() ? 0 : readings.last()) + step);
            return readings.last();
        });
    }
    Run run(host.tests, test, 120000);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    const QString check = run.log.mid(run.log.indexOf(QStringLiteral("=====Part 5")));
    QVERIFY2(run.result == TestCase::RESULT_PASS, qPrintable(check));
    QVERIFY2(!run.log.contains(QStringLiteral(" incorrect. ")), qPrintable(check));
    if (!realTime) {
        QCOMPARE(readings, (QList<qint64> {0, 1900, 2100}));
        QVERIFY2(
            run.log.contains(QStringLiteral(" correct. Actual number of samples:  211 expected: "
                                            "200Tolerance: 6000\r\n")),
            qPrintable(check));
    }
}

// Test 10 with a hip-only kit, 2 s recordings and short waits around them; the sensor's clock
// jumps over each recording window as soon as the sensor is armed. Every recording's upload is
// checked, the last one's too: a sensor that behaves passes with all of them checked; one whose
// link drops during the last upload fails (the test does not pass before that upload came); one
// that never reaches its recording window is not idle at the check and fails.
void TestSelfTestDevices::activityMonitoringEndurance_data()
{
    QTest::addColumn<int>("iterations");
    QTest::addColumn<bool>("clockRuns");
    QTest::addColumn<int>("dropLinkAfterPages");
    QTest::addColumn<QString>("line");
    QTest::newRow("sensor behaves") << 1 << true << -1 << "";
    // The upload was started, and still the test did not pass: it waited for the upload.
    // The link drops on the first data page, after the recording's table was read.
    QTest::newRow("last upload dropped") << 0 << true << 2 << "updload started. \r\n";
    QTest::newRow("sensor never records")
        << 0 << false << -1 << "Devices not idle after recording period: 1\r\n";
}

void TestSelfTestDevices::activityMonitoringEndurance()
{
    QFETCH(int, iterations);
    QFETCH(bool, clockRuns);
    QFETCH(int, dropLinkAfterPages);
    QFETCH(QString, line);
    Session::setEdition(OrvaniHelper::MEREL);
    constexpr quint16 kDelay = 4;
    constexpr quint16 kRecordTime = 2;
    PtySensor hip(0xE2E0000000000A01ULL);
    // An activity-monitoring sensor: the state refresh asks only the running edition's sensors,
    // so a sensor of another edition would keep the state it had before the recording.
    hip.sensor.setFirmware(QByteArrayLiteral("190513120000M4KQ"));
    MerelKit kit(0xA1);
    kit.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Endurance"));
    kit.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(hip.sensor.serial(), 16));
    environment->ports = {LinkTest::sensorPort(hip.path)};
    MerelSelfTestHost host;
    host.kits.addKit(&kit);
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(hip.sensor.serial()), kOnlineWaitMs);
    Standin::StandinFaults faults;
    faults.dropLinkAfterPages = dropLinkAfterPages;
    hip.sensor.setFaults(faults);
    QObject stepping;
    if (clockRuns) {
        connect(
            &hip.sensor, &Standin::StandinSensor::stateChanged, &stepping,
            [&hip] {
                if (hip.sensor.state() == Standin::StateWaitRecord)
                    hip.sensor.advanceTime((kDelay + kRecordTime + 1) * 1000);
            },
            Qt::QueuedConnection);
    }
    writeTestFile(TestCase::getSettingsDirectory() + QStringLiteral("/TestMEREL.json"),
        QJsonDocument(QJsonObject {{"RecordTime", kRecordTime}, {"Iterations", iterations}})
            .toJson());
    auto* test = new TestMEREL(&host.tests, &host.tests);
    QCOMPARE(test->iterations(), iterations);
    test->setDelays(kDelay, kDelay, kDelay);
    QPointer<TestMEREL> guard(test);
    int checked = -1;
    connect(test, &TestCase::testEnded, &stepping, [&] { checked = test->recordingsChecked(); });
    Run run(host.tests, test, 240000);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    if (!line.isEmpty()) {
        QVERIFY2(run.result == TestCase::RESULT_FAIL, qPrintable(run.log));
        QVERIFY2(run.log.contains(line), qPrintable(run.log));
        QCOMPARE(checked, 0);
        return;
    }
    QVERIFY2(run.result == TestCase::RESULT_PASS, qPrintable(run.log));
    QCOMPARE(checked, iterations + 1);
    QVERIFY(run.log.contains(QStringLiteral("Iteration: 1\r\n")));
    QVERIFY(run.log.contains(QStringLiteral("Iteration: 0\r\n")));
    QCOMPARE(run.log.count(QStringLiteral("track present and complete:")), 3 * (iterations + 1));
    QVERIFY(!run.log.contains(QStringLiteral("track has too little samples")));
    QCOMPARE(hip.sensor.recordings().size(), iterations + 1);
}

// The controller's load runs without a test object, on two sensors: every message to every
// connected sensor goes through the controller and only its outcome counts, in the statistics
// the run starts afresh. The flash pages come in the communication test pattern once the run has
// switched that mode on; the unknown command is refused by both sensors.
void TestSelfTestDevices::messageLoadRuns_data()
{
    QTest::addColumn<QByteArray>("run");
    QTest::addColumn<int>("done"); // per sensor
    QTest::addColumn<int>("failed"); // per sensor
    QTest::newRow("many small messages") << QByteArray("testManySmallMessages") << 1000 << 0;
    QTest::newRow("many big messages") << QByteArray("testManyBigMessages") << 1001 << 0;
    QTest::newRow("invalid messages") << QByteArray("testInvalidMessages") << 0 << 5;
}

void TestSelfTestDevices::messageLoadRuns()
{
    QFETCH(QByteArray, run);
    QFETCH(int, done);
    QFETCH(int, failed);
    PtySensor first(0xE2E0000000000B01ULL);
    PtySensor second(0xE2E0000000000B02ULL);
    environment->ports = {LinkTest::sensorPort(first.path), LinkTest::sensorPort(second.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, kOnlineWaitMs);
    // Left over from an earlier run: the run starts its statistics afresh.
    host.tests.messageFailed(first.sensor.serial());
    QVERIFY(QMetaObject::invokeMethod(&host.tests, run.constData()));
    const quint64 expected = quint64(2 * (done + failed));
    QTRY_COMPARE_WITH_TIMEOUT(host.tests.getSuccess() + host.tests.getFail(), expected, 180000);
    QCOMPARE(host.tests.getSuccess(), quint64(2 * done));
    QCOMPARE(host.tests.getFail(), quint64(2 * failed));
    if (done > 0)
        QVERIFY(host.tests.getTAverage() >= 1);
}

ORVANI_TEST_MAIN(TestSelfTestDevices)
#include "tst_selftestdevices.moc"
