// The device self-tests against stand-in sensors behind pseudo-terminals, driven through the
// test controller with the real setup, record and upload controllers: each passes against a
// sensor that behaves and fails against one told to misbehave.
#include "../workflow/WorkflowRig.h"

#include "Controller/TestController.h"
#include "Datalayer/Store.h"
#include "Test/TestManySmallMessages.h"
#include "Test/TestMultipleRecords.h"
#include "Test/TestUploadFlashPages.h"
#include "Test/TestinvalidAddressRange.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using namespace Workflow;

namespace {

QString readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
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
    void flashPagesUpload();
    void secondStartWithTwoSensorsIsNotRun();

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
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, 20000);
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
    QTest::newRow("answered") << false;
    QTest::newRow("refused") << true;
}

void TestSelfTestDevices::manySmallMessages()
{
    QFETCH(bool, refuse);
    PtySensor pty(0xE2E0000000000301ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, 20000);
    if (refuse) {
        Standin::StandinFaults faults;
        QString error;
        QVERIFY(faults.addRefusal(QStringLiteral("GetFirmware=-20"), &error));
        pty.sensor.setFaults(faults);
    }
    auto* test = new TestManySmallMessages(&host.tests, &host.tests);
    test->setRequestsPerSensor(50);
    Run run(host.tests, test);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    QCOMPARE(run.result, refuse ? TestCase::RESULT_FAIL : TestCase::RESULT_PASS);
    if (refuse)
        QVERIFY2(
            run.log.contains(QStringLiteral("Fail!Part 1: Send many simple messages failed at ")),
            qPrintable(run.log));
    else
        QVERIFY2(run.log.contains(QStringLiteral("success  = 50\r\nfail     = 0\r\n")),
            qPrintable(run.log));
    QCOMPARE(run.reports.first(),
        (QVariantList {int(TestCase::TcManySmallMessages), int(TestCase::RESULT_RUNNING)}));
}

// Communication test mode on and off, then windows of flash pages: all answered.
void TestSelfTestDevices::flashPagesUpload()
{
    PtySensor pty(0xE2E0000000000201ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, 20000);
    auto* test = new TestUploadFlashPages(&host.tests, &host.tests);
    test->setCycles(5);
    Run run(host.tests, test);
    QVERIFY2(run.endedOnce, qPrintable(run.log));
    QVERIFY2(run.result == TestCase::RESULT_PASS, qPrintable(run.log));
    QVERIFY(run.log.contains(QStringLiteral(
        "results part 2: ==============================\r\nsuccess  = 7\r\nfail     = 0\r\n")));
}

void TestSelfTestDevices::secondStartWithTwoSensorsIsNotRun()
{
    PtySensor first(0xE2E0000000000102ULL);
    PtySensor second(0xE2E0000000000103ULL);
    environment->ports = {LinkTest::sensorPort(first.path), LinkTest::sensorPort(second.path)};
    SelfTestHost host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, 20000);
    Run run(host.tests, new TestMultipleRecords(&host.tests, &host.tests));
    QCOMPARE(run.result, TestCase::RESULT_INDETERMINATE);
    QVERIFY(run.log.contains(
        QStringLiteral("Fail: Precondition(s) not met:  needs exactly one connected device")));
    QVERIFY(!first.sensor.isRecording() && !second.sensor.isRecording());
}

ORVANI_TEST_MAIN(TestSelfTestDevices)
#include "tst_selftestdevices.moc"
