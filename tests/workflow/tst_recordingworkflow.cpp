#include "WorkflowRig.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using namespace Workflow;

// A general-recording session with two stand-in sensors: set up, record a minute of synthetic
// motion (the sensors' clocks stepped, not waited for), stop.
class TestRecordingWorkflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void setUpRecordAndStop();
    void refusedSetupRecordsNothing();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
};

void TestRecordingWorkflow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
}

void TestRecordingWorkflow::cleanup()
{
    environment->ports.clear();
    session->clear();
    OrvaniTest::verifyExpectations();
}

void TestRecordingWorkflow::setUpRecordAndStop()
{
    PtySensor first(0xE2E0000000000001ULL);
    PtySensor second(0xE2E0000000000002ULL);
    environment->ports = {LinkTest::sensorPort(first.path), LinkTest::sensorPort(second.path)};
    Host host;
    // Online, and their firmware known: the edition's sensors.
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, 20000);

    Measurement* measurement = host.newMeasurement();
    QSignalSpy failed(host.setup.get(), &SetupController::setupFailed);
    host.setup->setupVantu(measurement, true, true, true, false, false, true, true, false, true,
        false, false, 100);
    QTRY_VERIFY_WITH_TIMEOUT(first.sensor.isRecording() && second.sensor.isRecording(), 20000);
    QVERIFY(failed.isEmpty());
    for (PtySensor* pty : {&first, &second}) {
        QCOMPARE(pty->sensor.measurementId(), measurement->getMeasurementID());
        QCOMPARE(pty->sensor.baseFrequency(), quint16(100));
        QList<quint16> ids;
        for (const Standin::TrackConfig& track : pty->sensor.tracks())
            ids << track.trackId;
        QCOMPARE(ids, (QList<quint16> {272, 273, 274, 288, 289, 290, 304, 305, 306, 528, 530, 529}));
    }

    for (PtySensor* pty : {&first, &second})
        pty->sensor.advanceTime(60000);
    host.setup->stopRecording(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(!first.sensor.isRecording() && !second.sensor.isRecording(), 20000);
    QCOMPARE(first.sensor.recordings().size(), 1);
    QVERIFY(first.sensor.recordings().first().totalSamples() > 6000 * 9);
}

void TestRecordingWorkflow::refusedSetupRecordsNothing()
{
    PtySensor sensor(0xE2E0000000000003ULL);
    Standin::StandinFaults faults;
    faults.refuse.insert(QByteArrayLiteral("<SetBaseFreq>"), {Standin::ErrorBaseFreqInvalid, -1});
    sensor.sensor.setFaults(faults);
    environment->ports = {LinkTest::sensorPort(sensor.path)};
    Host host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, 20000);

    Measurement* measurement = host.newMeasurement();
    QSignalSpy failed(host.setup.get(), &SetupController::setupFailed);
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("NOK with error code")));
    host.setup->setupVantu(measurement, true, false, false, false, false, false, false, false,
        false, false, false, 100);
    QVERIFY(failed.wait(20000));
    // Whatever comes later, the failed set-up does not start the recording.
    host.setup->requestDeviceState(sensor.sensor.serial());
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getDeviceBySerial(sensor.sensor.serial())->getState(),
        OrvaniteDevice::STATE_IDLE, 20000);
    QVERIFY(!sensor.sensor.isRecording());
}

ORVANI_TEST_MAIN(TestRecordingWorkflow)
#include "tst_recordingworkflow.moc"
