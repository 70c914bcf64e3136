/*
 * Sets up the sensors of a measurement's running kits, starts them together and lets a kit be
 * connected, disconnected or identified. setupRilko() stores the run's details and queues a
 * configuration for each sensor, while one start waits for the queue to become idle. startRilko()
 * then sends the record commands directly and queues the storing of the settings behind them.
 * currentMeasurement links the two stages: it is set while a start is waiting and tells
 * startRilko() which measurement to start.
 */
#include "SetupControllerRilko.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetFeatures.h"
#include "Communication/Messages/SetIdleOffTime.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/StoreSettings.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/RilkoKit.h"
#include "DeviceManager.h"
#include "Log/LoggingCategories.h"

namespace {

// Used both for the measurement's sampling rate and for the sensors' base frequency, which keeps
// the two equal.
constexpr quint16 kRunFrequency = 1000;
constexpr quint8 kIdleOffTime = 60;
constexpr int kRunningMeasurementType = 3;

} // namespace

SetupControllerRilko::SetupControllerRilko(
    QObject* parent, DeviceManager* devManager, MeasurementController* measurementController)
    : SetupController(parent, devManager, measurementController)
{
}

// Changes the measurement in memory only; it is written to disk in startRilko(), so a set-up that
// never reaches its start does not save these values here.
void SetupControllerRilko::setupRilko(
    Measurement* measurement, QString runNumber, QString runDescription, bool rawData)
{
    if (!measurement)
        return;
    qCDebug(ovSetup) << "Starting running set-up of measurement"
                     << measurement->getMeasurementIDString();
    measurement->setMeasurementType(kRunningMeasurementType);
    measurement->setSamplingRate(kRunFrequency);
    // Attributes are keyed by the enum value written as decimal text, so readers must build the
    // key the same way.
    measurement->setAttribute(QString::number(Measurement::ATTR_RILKO_RUN_NUMBER), runNumber);
    measurement->setAttribute(
        QString::number(Measurement::ATTR_RILKO_RUN_DESCRIPTION), runDescription);
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<RilkoKit*>(measurement->getKit(kitId));
        if (!kit)
            continue;
        for (quint64 serial : kit->getKitDeviceSerials())
            SetupRilkoDevice(measurement, kit, serial, rawData);
    }
}

void SetupControllerRilko::SetupRilkoDevice(
    Measurement* measurement, RilkoKit* kit, quint64 deviceSerial, bool recordRawData)
{
    // A sensor that is neither the left nor the right one gets no colour message but is configured
    // like the others.
    if (deviceSerial == kit->getLeftSerial())
        queue(new SetDeviceColor(deviceSerial, kLeftColor));
    else if (deviceSerial == kit->getRightSerial())
        queue(new SetDeviceColor(deviceSerial, kRightColor));
    qCDebug(ovSetup).noquote() << "Setting up running device " + QString::number(deviceSerial, 16);
    queue(new SetFeatures(deviceSerial, kFeatureWord, 0));
    // Queued before the tracks are added below, so that the new tracks are not removed again.
    queue(new ResetTracks(deviceSerial));
    queue(new SetMeasurementId(deviceSerial, measurement->getMeasurementID()));
    queue(new SetBaseFreq(deviceSerial, kRunFrequency));
    queue(new SetIdleOffTime(deviceSerial, kIdleOffTime));
    // The run's sensors belong to the run, so that its stop and upload reach them.
    measurement->addDeviceToMeasurement(deviceSerial);
    for (Track::TrackIDs id :
        {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
            Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW})
        addDeviceTrack(measurement, new AddTrack(deviceSerial, id, 1, recordRawData ? 1 : 0, 4));
    for (Track::TrackIDs id : {Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
             Track::DSP_GROUND_CONTACT_STATE})
        addDeviceTrack(measurement, new AddTrack(deviceSerial, id, 1, 1, 0));
    // One pending start for the whole set-up however many devices it has; a failed message
    // withdraws it (the base drops the connection), so no sensor records half-configured.
    if (currentMeasurement != measurement)
        cancelPendingStart();
    if (!currentMeasurement)
        startOnIdle(measurement, SLOT(startRilko()));
}

// Collects the serials kit by kit, skipping kits of other types. The measurement must not be null;
// startRilko() checks it before the call.
QList<quint64> SetupControllerRilko::kitSerials(Measurement* measurement)
{
    QList<quint64> serials;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        if (auto* kit = qobject_cast<RilkoKit*>(measurement->getKit(kitId)))
            serials += kit->getKitDeviceSerials();
    }
    return serials;
}

// Sends without going through queue() and takes ownership of the message: it is deleted here if
// its device is offline or there is no manager, and handed on otherwise. Callers must not use the
// pointer afterwards.
void SetupControllerRilko::sendNow(Message* message)
{
    DeviceManager* manager = deviceManager();
    if (!manager || !manager->getDeviceOnline(message->getDeviceSerial())) {
        qCDebug(ovSetup).noquote()
            << "Not sent to the offline device " + QString::number(message->getDeviceSerial(), 16);
        delete message;
        return;
    }
    sendMessageAndListenForAnswer(message, false);
}

void SetupControllerRilko::startRilko()
{
    // Read before cancelPendingStart(), which clears the member.
    Measurement* measurement = currentMeasurement;
    cancelPendingStart();
    if (!measurement)
        return;
    const QList<quint64> serials = kitSerials(measurement);
    // All record commands go out in a loop of their own, so nothing else is sent between one
    // sensor's start and the next. Storing and state requests would widen the gap between the
    // sensors, so they follow in a second loop.
    for (quint64 serial : serials)
        sendNow(new SetFeature(serial, INDEX_FEATURE_RECORD, true, 0));
    for (quint64 serial : serials) {
        queue(new StoreSettings(serial));
        requestDeviceState(serial);
    }
    // Also writes the run number, description and devices that the set-up added.
    measurement->saveToDisk();
}

// A serial of 0 marks a side without a sensor and is skipped, so a kit with a single sensor can be
// connected too.
void SetupControllerRilko::connectRilkoKit(RilkoKit* kit)
{
    DeviceManager* manager = deviceManager();
    if (!kit || !manager)
        return;
    for (quint64 serial : {kit->getLeftSerial(), kit->getRightSerial()}) {
        if (serial != 0)
            manager->tryConnectToDevice(serial);
    }
}

void SetupControllerRilko::disconnectRilkoKit(RilkoKit* kit)
{
    DeviceManager* manager = deviceManager();
    if (!kit || !manager)
        return;
    for (quint64 serial : {kit->getLeftSerial(), kit->getRightSerial()}) {
        if (serial != 0)
            manager->disconnectDevice(serial);
    }
}

// Uses sendNow() so that the light reacts at once; for an offline sensor the command is dropped
// and not kept for later. Call it again with enabled false to switch the light off.
void SetupControllerRilko::identifyRilkoKit(RilkoKit* kit, bool enabled)
{
    if (!kit)
        return;
    for (quint64 serial : {kit->getLeftSerial(), kit->getRightSerial()}) {
        if (serial != 0)
            sendNow(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, enabled, 0));
    }
}
