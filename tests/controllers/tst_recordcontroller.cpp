/*
 * Checks how plain recordings are started and stopped, by reading the requests the controller
 * queues for simulated devices and the signals it sends. A start creates a measurement on the
 * host, announces it, and then queues its ID and the switching on of feature 6 for the devices;
 * one recording device is enough to refuse it. A stop replaces what was queued and asks for the
 * state later. Unanswered requests end in a failure signal. Each test has its own rig, and the
 * session is cleared after each.
 */
#include "ControllerRig.h"

#include "Controller/RecordController.h"
#include "NotificationHub.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using QueueProbe::feature;
using QueueProbe::requests;
using QueueProbe::scheduled;

namespace {
const quint64 kFirst = 0x4EC000000001ULL;
const quint64 kSecond = 0x4EC000000002ULL;
} // namespace

class TestRecordController : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void startOnTwoIdleDevices();
    void startIsRefusedWhileADeviceRecords();
    void stopDropsWhatWasQueuedAndAsksForTheStateLater();
    void failedMessagesAreReported();
};

void TestRecordController::initTestCase()
{
    startControllerSession();
}

void TestRecordController::cleanup()
{
    clearControllerSession();
}

void TestRecordController::startOnTwoIdleDevices()
{
    ControllerRig rig({kFirst, kSecond});
    RecordController record(nullptr, rig.manager.get(), rig.measurements.get());
    QStringList events;
    // The hub is shared and outlives the test, so its connection is tied to this object. Being
    // declared after the list, it is destroyed first, and no signal can reach a list that is gone.
    QObject listening; // the connections end with the test
    connect(&record, &RecordController::generatedNewMeasurement, &listening,
        [&events](quint64) { events << "measurement"; });
    connect(NotificationHub::instance(), &NotificationHub::progressRecord, &listening,
        [&events](const QString& text, double) { events << text; });

    record.startRecording();
    const quint64 id = record.getLastMeasurementId();
    QVERIFY(id != 0);
    // Both signals write to one list, which shows their order: the measurement is announced before
    // the first progress text. value(0) gives an empty string if nothing came, so the check fails
    // instead of crashing.
    QCOMPARE(events.value(0), QStringLiteral("measurement"));
    QCOMPARE(events.count(QStringLiteral("Start recording ")), 2);

    // The ID is written in hex, padded with zeros to 16 digits: 0x1a would be 000000000000001a. It
    // is queued before feature 6 is switched on.
    const QString setId = QStringLiteral("<SetMeasID> %1").arg(id, 16, 16, QLatin1Char('0'));
    for (quint64 serial : {kFirst, kSecond})
        QCOMPARE(requests(serial), QStringList({setId, feature(6, true)}) + QueueProbe::stateQueries());

    Measurement* measurement = rig.measurements->getMeasurementOnHostById(id);
    QVERIFY(measurement);
    QCOMPARE(measurement->getDeviceSerialsInMeasurement(), (QList<quint64> {kFirst, kSecond}));
    QVERIFY(QFileInfo::exists(recordFile(id)));
}

void TestRecordController::startIsRefusedWhileADeviceRecords()
{
    ControllerRig rig({kFirst, kSecond});
    // Only the second device records, yet the idle first one must not get a request either.
    rig.manager->updateDeviceState(kSecond, OrvaniteDevice::STATE_RUNNING);
    RecordController record(nullptr, rig.manager.get(), rig.measurements.get());
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressRecord);
    QSignalSpy generated(&record, &RecordController::generatedNewMeasurement);
    record.startRecording();
    QCOMPARE(generated.count(), 0);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(0).toString(),
        QStringLiteral("A connected sensor is already recording, please stop it first."));
    // A refusal is reported as a progress of -1, which no running action could reach.
    QCOMPARE(progress.first().at(1).toDouble(), -1.0);
    QVERIFY(scheduled(kFirst).isEmpty());
    QVERIFY(rig.measurements->getMeasurementsOnHost().isEmpty());
}

void TestRecordController::stopDropsWhatWasQueuedAndAsksForTheStateLater()
{
    ControllerRig rig({kFirst});
    RecordController record(nullptr, rig.manager.get(), rig.measurements.get());
    record.setLedOnRecord(true); // still queued when the stop comes
    record.stopRecording();
    // No event loop has run since the stop, so queries that are sent with a delay cannot be here
    // yet. The light's request is gone as well.
    QCOMPARE(requests(kFirst), QStringList {feature(6, false)});
    QTRY_COMPARE_WITH_TIMEOUT(scheduled(kFirst).size(), 5, 10000); // the state queries, a second later
}

void TestRecordController::failedMessagesAreReported()
{
    ControllerRig rig({kFirst});
    RecordController record(nullptr, rig.manager.get(), rig.measurements.get());
    QSignalSpy failed(&record, &RecordController::recordingActionFailed);
    AppController::setRetryLimits(20, 1); // nothing answers
    record.startRecording();
    // Waiting this way keeps the event loop running, which timeouts need. More than one failure
    // may arrive, so only the first is looked at.
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 10000);
    QCOMPARE(failed.first().at(0).toULongLong(), kFirst);
}

ORVANI_TEST_MAIN(TestRecordController)
#include "tst_recordcontroller.moc"
