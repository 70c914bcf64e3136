#include "WorkflowRig.h"

#include "Datalayer/FlashAddress.h"
#include "Datalayer/Store.h"
#include "NotificationHub.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using namespace Workflow;

namespace {
// Bound of the wait for plugged-in sensors to go online: a few seconds on an idle machine, far
// more beside other builds and tests.
constexpr int kOnlineWaitMs = 90000;
} // namespace

// A general-recording session with two stand-in sensors: set up, record a minute of synthetic
// motion (the sensors' clocks stepped, not waited for), stop, upload into the measurement on
// disk, reload it and compare every sample with what the sensors generated.
class TestRecordingWorkflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void setUpRecordAndStop();
    void recordingStartsWhenAnotherControllerAnsweredLast();
    void recordControllerReportsStartAndStop();
    void uploadEqualsTheTruthAndReloads_data();
    void uploadEqualsTheTruthAndReloads();
    void linkDroppedDuringUploadIsIncompleteAndASecondUploadCompletes();
    void unreadableHeaderAsksForNoPages();
    void refusedSetupRecordsNothing();
    void beltsFoundByAScan();

private:
    // Both sensors online, set up for accelerometer, gyroscope, magnetometer, pressure and
    // temperature at 100 Hz, a minute recorded and stopped.
    Measurement* recordAMinute(Host& host, const QList<PtySensor*>& sensors);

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
    trackThread->drain();
    // The log files go with the session; pseudo-terminal names come back in the next test.
    Store::drop();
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
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, kOnlineWaitMs);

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

void TestRecordingWorkflow::recordingStartsWhenAnotherControllerAnsweredLast()
{
    // The set-up's last message is answered, then a state query of the record controller:
    // that controller sees the queues run empty, not the set-up. With the periodic refresh off
    // nothing else would ever come.
    PtySensor pty(0xE2E0000000000004ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    Host host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    host.setup->setStateRefreshEnabled(false);

    Measurement* measurement = host.newMeasurement();
    QSignalSpy recordIdle(host.record.get(), &AppController::isIdle);
    host.setup->setupVantu(measurement, true, false, false, false, false, false, false, false,
        false, false, false, 100);
    host.record->requestDeviceState(pty.sensor.serial());
    QTRY_VERIFY_WITH_TIMEOUT(pty.sensor.isRecording(), 20000);
    QVERIFY(!recordIdle.isEmpty());
}

// The record controller's start and stop are reported per sensor from the answers of its own
// state queries: started after the start, stopped after the stop, and stopped again after a
// second stop of a sensor that was already idle (its state did not change, the answer came).
void TestRecordingWorkflow::recordControllerReportsStartAndStop()
{
    PtySensor first(0xE2E0000000000005ULL);
    PtySensor second(0xE2E0000000000006ULL);
    environment->ports = {LinkTest::sensorPort(first.path), LinkTest::sensorPort(second.path)};
    Host host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, kOnlineWaitMs);
    host.setup->setStateRefreshEnabled(false);
    QSignalSpy started(host.record.get(), &RecordController::recordingStarted);
    QSignalSpy stopped(host.record.get(), &RecordController::recordingStopped);
    const auto serials = [](const QSignalSpy& spy) {
        QSet<quint64> seen;
        for (const QList<QVariant>& report : spy)
            seen << report.at(0).toULongLong();
        return seen;
    };
    const QSet<quint64> both {first.sensor.serial(), second.sensor.serial()};

    host.record->startRecording();
    QTRY_COMPARE_WITH_TIMEOUT(serials(started), both, 20000);
    QVERIFY(first.sensor.isRecording() && second.sensor.isRecording());
    QVERIFY(stopped.isEmpty());

    host.record->stopRecording();
    QTRY_COMPARE_WITH_TIMEOUT(serials(stopped), both, 20000);
    QVERIFY(!first.sensor.isRecording() && !second.sensor.isRecording());

    stopped.clear();
    host.record->stopRecording();
    QTRY_COMPARE_WITH_TIMEOUT(serials(stopped), both, 20000);
    QCOMPARE(started.size(), 2);
}

Measurement* TestRecordingWorkflow::recordAMinute(Host& host, const QList<PtySensor*>& sensors)
{
    return recordFor(host, *environment, sensors);
}

void TestRecordingWorkflow::uploadEqualsTheTruthAndReloads_data()
{
    QTest::addColumn<int>("endTokenPage");
    QTest::newRow("plain pages") << -1;
    QTest::newRow("a page holding the end tag") << 3;
}

void TestRecordingWorkflow::uploadEqualsTheTruthAndReloads()
{
    QFETCH(int, endTokenPage);
    PtySensor first(0xE2E0000000000011ULL);
    PtySensor second(0xE2E0000000000012ULL);
    Standin::StandinFaults faults;
    faults.endTokenPage = endTokenPage;
    first.sensor.setFaults(faults);
    Host host;
    Measurement* measurement = recordAMinute(host, {&first, &second});
    QVERIFY(measurement);

    UploadReports reports;
    QSignalSpy sizes(NotificationHub::instance(), &NotificationHub::uploadSize);
    // The size that came just before the report that all is done (-1: none came), which a
    // round shorter than one progress report shows as its only size.
    double lastSize = -1;
    double sizeAtEnd = -1;
    QObject sizeWatch;
    connect(NotificationHub::instance(), &NotificationHub::uploadSize, &sizeWatch,
        [&lastSize](double kiloBytes) { lastSize = kiloBytes; });
    connect(NotificationHub::instance(), &NotificationHub::progressUpload, &sizeWatch,
        [&](const QString&, double progress, double) {
            if (progress == 1.0)
                sizeAtEnd = lastSize;
            lastSize = -1;
        });
    QSignalSpy done(host.upload.get(), &UploadController::uploadDone);
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    QCOMPARE(done.count(), 2);
    // The progress came with the size of both recordings, 2 kB a flash page.
    double kiloBytes = 0;
    for (PtySensor* pty : {&first, &second}) {
        const quint64 serial = pty->sensor.serial();
        kiloBytes += 2.0 * FlashAddress(measurement->getStartAddress(serial))
                               .pagesTo(FlashAddress(measurement->getStopAddress(serial)));
    }
    QVERIFY(kiloBytes > 0);
    QVERIFY(!sizes.isEmpty());
    QCOMPARE(sizes.last().at(0).toDouble(), kiloBytes);
    QCOMPARE(sizeAtEnd, kiloBytes);

    for (PtySensor* pty : {&first, &second}) {
        QVERIFY(measurement->isDeviceUploaded(pty->sensor.serial()));
        QCOMPARE(differenceFromTruth(measurement, pty->sensor.recordings().last()), QString());
    }
    QCOMPARE(measurement->getSamplingRate(), quint16(100));

    // From disk: the record, the track lists, the chunks.
    Measurement reloaded(nullptr, measurement->getMeasurementID());
    QVERIFY(reloaded.loadSelfFromDisk());
    reloaded.loadMeasurementDataFromDisk();
    for (PtySensor* pty : {&first, &second}) {
        QVERIFY(reloaded.isDeviceUploaded(pty->sensor.serial()));
        QCOMPARE(differenceFromTruth(&reloaded, pty->sensor.recordings().last()), QString());
    }
}

void TestRecordingWorkflow::linkDroppedDuringUploadIsIncompleteAndASecondUploadCompletes()
{
    PtySensor first(0xE2E0000000000021ULL);
    PtySensor second(0xE2E0000000000022ULL);
    Host host;
    Measurement* measurement = recordAMinute(host, {&first, &second});
    QVERIFY(measurement);
    const quint64 dropped = first.sensor.serial();
    Standin::StandinFaults faults;
    faults.dropLinkAfterPages = 30; // inside the first request of 40 pages
    first.sensor.setFaults(faults);

    UploadReports reports;
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("Upload incomplete"));
    QCOMPARE(reports.lastProgress(), -1.0);
    QVERIFY(!measurement->isDeviceUploaded(dropped));
    QVERIFY(measurement->isDeviceUploaded(second.sensor.serial()));
    // What arrived is kept.
    Track* accel = measurement->getDeviceTrack(dropped, Track::MPU9250_ACC_X_RAW);
    QVERIFY(accel);
    const int arrived = accel->getScalarSamplePairs().first.size();
    QVERIFY(arrived > 0);
    QVERIFY(arrived < first.sensor.recordings().last().tracks.first().sampleCount());

    // Plugged in again, uploaded again: complete.
    first.replug();
    environment->ports = {LinkTest::sensorPort(first.path), LinkTest::sensorPort(second.path)};
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(dropped), kOnlineWaitMs);
    reports.spy.clear();
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    QVERIFY(measurement->isDeviceUploaded(dropped));
    QCOMPARE(differenceFromTruth(measurement, first.sensor.recordings().last()), QString());
}

void TestRecordingWorkflow::unreadableHeaderAsksForNoPages()
{
    PtySensor sensor(0xE2E0000000000041ULL);
    Standin::StandinFaults faults;
    faults.crcTarget = Standin::StandinFaults::CrcTarget::HeaderStatic;
    sensor.sensor.setFaults(faults);
    Host host;
    Measurement* measurement = recordAMinute(host, {&sensor});
    QVERIFY(measurement);

    UploadReports reports;
    QSignalSpy aborted(host.upload.get(), &UploadController::uploadAborted);
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("Upload incomplete"));
    QCOMPARE(aborted.count(), 1);
    QVERIFY(!measurement->isDeviceUploaded(sensor.sensor.serial()));
    QVERIFY(LinkTest::writesTo(sensor.path, "<GetFlashPage>") >= 2); // the table, the header
    QCOMPARE(LinkTest::writesTo(sensor.path, "<GetFlashPages>"), 0);
}

void TestRecordingWorkflow::refusedSetupRecordsNothing()
{
    PtySensor sensor(0xE2E0000000000003ULL);
    Standin::StandinFaults faults;
    faults.refuse.insert(QByteArrayLiteral("<SetBaseFreq>"), {Standin::ErrorBaseFreqInvalid, -1});
    sensor.sensor.setFaults(faults);
    environment->ports = {LinkTest::sensorPort(sensor.path)};
    Host host;
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);

    Measurement* measurement = host.newMeasurement();
    QSignalSpy failed(host.setup.get(), &SetupController::setupFailed);
    // The refusal line names the device's firmware.
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("<SetBaseFreq> on device e2e0000000000003 with FW "
                                          "190513120000V4KQ NOK with error code -3: ")));
    host.setup->setupVantu(measurement, true, false, false, false, false, false, false, false,
        false, false, false, 100);
    QVERIFY(failed.wait(20000));
    // Whatever comes later, the failed set-up does not start the recording; one failure is
    // reported once.
    host.setup->requestDeviceState(sensor.sensor.serial());
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getDeviceBySerial(sensor.sensor.serial())->getState(),
        OrvaniteDevice::STATE_IDLE, 20000);
    QVERIFY(!sensor.sensor.isRecording());
    QCOMPARE(failed.count(), 1);
}

void TestRecordingWorkflow::beltsFoundByAScan()
{
    PtySensor sensor(0xE2E0000000000031ULL);
    environment->ports = {LinkTest::sensorPort(sensor.path)};
    Host host;
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(sensor.sensor.serial()), kOnlineWaitMs);
    QSignalSpy belts(host.setup.get(), &AppController::HeartBeltFound);
    host.setup->startBtleScanning();
    QTRY_COMPARE_WITH_TIMEOUT(belts.count(), 2, 20000);
    QCOMPARE(belts.at(0).at(0).toString(), QStringLiteral("C4A8B1E2F301"));
    QCOMPARE(belts.at(1).at(3).toString(), QStringLiteral("Belt B 0202"));
}

ORVANI_TEST_MAIN(TestRecordingWorkflow)
#include "tst_recordingworkflow.moc"
