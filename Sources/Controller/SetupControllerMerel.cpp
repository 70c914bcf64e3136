/*
 * Configures the hip and backpack sensors of a measurement's kits in one pass and arms their timed
 * recordings in a second, which begins once the message queue has gone idle. setupMEREL() fills
 * kitsInSetup and leaves a start waiting, startMerel() queues the start messages for those kits,
 * and merelStartAnswered() closes the set-up. If a message fails, revertFailedSetup() uses the
 * same list and the startQueued flag to decide what has to be undone. The stop and delete
 * functions are separate from this sequence and use neither the list nor the flag.
 */
#include "SetupControllerMerel.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBtleAddress.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetFeatures.h"
#include "Communication/Messages/SetHrTimes.h"
#include "Communication/Messages/SetInactVal.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/SetMotionIRQ.h"
#include "Communication/Messages/SetPowerMan.h"
#include "Communication/Messages/SetRecStart.h"
#include "Communication/Messages/SetRecStop.h"
#include "Communication/Messages/SetTime.h"
#include "Communication/Messages/StoreSettings.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKitModel.h"
#include "DeviceManager.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>

namespace {

// The belt timing of a short recording: a few quick attempts, then bursts every 30 s.
constexpr quint8 kShortRunWaitInBurst = 10;
constexpr quint8 kShortRunBurstTries = 5;
constexpr quint8 kShortRunWaitBetweenBursts = 3;
constexpr quint8 kShortRunTimeoutAfter = 20;
constexpr quint16 kPressureDownSampling = 128;

// The state is read from the kit's attributes; a missing or non-numeric value comes out as 0.
int kitState(const Kit* kit)
{
    return kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt();
}

} // namespace

SetupControllerMerel::SetupControllerMerel(
    QObject* parent, DeviceManager* devManager, MeasurementController* measurementController)
    : SetupController(parent, devManager, measurementController)
{
    // Failures are reported by signal because they can arrive long after setupMEREL() has
    // returned.
    connect(this, &SetupController::setupFailed, this, &SetupControllerMerel::revertFailedSetup);
}

// Kits in any state but STATE_CONFIGURED are passed over, so calling this again does not configure
// a kit a second time once it is initialized. Kits that were offline stay configured and can be
// picked up by a later call.
void SetupControllerMerel::setupMEREL(Measurement* measurement, bool wipeDevices, bool btleLongRun,
    bool useStatusLEDs, bool recordRawData, bool recordPressure)
{
    if (!measurement)
        return;
    qCDebug(ovSetup) << " Run setup for MEREL Measurement " << measurement;
    const QList<quint64> kitIds = measurement->getKitIDsInMeasurement();
    // Still on when the function returns, since the queued messages are answered later and the
    // start depends on all of them succeeding.
    setAbortOnMessageFailed(true);
    // Switched on again near the end. An early return added in between would leave the refresh
    // off.
    setStateRefreshEnabled(false);
    DeviceManager* manager = deviceManager();
    int devicesSetUp = 0;
    for (quint64 kitId : kitIds) {
        auto* kit = qobject_cast<MerelKit*>(measurement->getKit(kitId));
        if (!kit || kitState(kit) != MerelKit::STATE_CONFIGURED)
            continue;
        // Without a device manager no kit counts as online. One offline sensor is enough to leave
        // out the whole kit, so a kit is never set up with only one of its sensors.
        bool online = manager != nullptr;
        for (quint64 serial : kit->getKitDeviceSerials())
            online = online && manager->getDeviceOnline(serial);
        if (!online) {
            qCDebug(ovSetup).noquote() << " Kit Offline, could not initialize! "
                    + kit->getKitAttribute(MerelKit::ATTR_KIT_NAME).toString();
            continue;
        }
        for (MerelKit::KitRole role : {MerelKit::ROLE_BACKPACK, MerelKit::ROLE_HIP})
            SetupMerelDevice(measurement, kit, role, wipeDevices, btleLongRun, useStatusLEDs,
                recordRawData, recordPressure);
        devicesSetUp += kit->getKitDeviceSerials().size();
        // The kit is marked before any sensor has answered. The entry in kitsInSetup is what lets
        // revertFailedSetup() take the mark back.
        kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_INITIALIZED);
        kitsInSetup.append(kit);
    }
    // One timed start for the whole set-up, queued when every configuration is answered; a
    // set-up of another measurement replaces a start still waiting.
    if (devicesSetUp > 0) {
        if (currentMeasurement != measurement)
            cancelPendingStart();
        // Relies on cancelPendingStart() having reset currentMeasurement for another measurement.
        // A repeated set-up of the same measurement finds it still set, and its new kits join the
        // start already waiting.
        if (!currentMeasurement) {
            startOnIdle(measurement, SLOT(startMerel()));
            startQueued = false;
        }
    }
    if (!currentMeasurement)
        kitsInSetup.clear(); // nothing to arm: the set-up is over
    requestAllDeviceState(3000);
    setStateRefreshEnabled(true);
    // The start messages are not in the queue yet, so they are counted ahead to keep the progress
    // from reaching its end after the configuration alone. Three kits of two sensors add 6 * 4 =
    // 24 tasks; with 100 messages scheduled the peak is 124. The sum is added to the old value
    // because an earlier set-up's starts may still be waiting.
    deferredSetupTasks += quint32(devicesSetUp * kStartMessagesPerDevice);
    peakSetupTasks = quint32(numberOfScheduledMessages()) + deferredSetupTasks;
    reportSetupProgress(0);
    measurement->saveToDisk();
}

// Queues the configuration of one sensor but neither a start nor a StoreSettings; both follow in
// queueTimedStart(). The raw acceleration tracks are added whether or not recordRawData is set, as
// it only changes one of their arguments.
void SetupControllerMerel::SetupMerelDevice(Measurement* measurement, MerelKit* kit,
    MerelKit::KitRole role, bool wipeDevice, bool btleLongRun, bool useStatusLEDs,
    bool recordRawData, bool recordPressure)
{
    const bool hip = role == MerelKit::ROLE_HIP;
    const quint64 serial = hip ? kit->getHipSerial() : kit->getBpSerial();
    // A serial of 0 means that the kit has no sensor for this role.
    if (serial == 0)
        return;
    queue(new SetDeviceColor(serial, hip ? kHipColor : kBackpackColor));
    measurement->addDeviceToMeasurement(serial);
    queue(new SetFeatures(serial, useStatusLEDs ? kFeaturesWithLeds : kFeaturesWithoutLeds, 0));
    if (wipeDevice)
        queue(new DeleteMeasurements(serial));
    queue(new ResetTracks(serial));
    queue(new SetMeasurementId(serial, measurement->getMeasurementID()));
    queue(new SetPowerMan(serial, SetPowerMan::DEFAULT_POWER_MANAGER));
    // The raw axes stay on the sensor unless asked for; the counts and steps always come home.
    for (Track::TrackIDs id :
        {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
        addDeviceTrack(measurement, new AddTrack(serial, id, 1, recordRawData ? 1 : 0, 2));
    for (Track::TrackIDs id : {Track::DSP_MEREL_COUNTS_X_TARGET, Track::DSP_MEREL_STEPS_TARGET})
        addDeviceTrack(measurement, new AddTrack(serial, id, 1, 1, 0));

    const QString beltAddress = kit->getKitAttribute(MerelKit::ATTR_HR_ADDRESS).toString();
    // The belt is handled by the hip sensor alone. Without an address, neither the belt timing nor
    // a heart-rate track is queued.
    if (hip && !beltAddress.isEmpty()) {
        // The sensor takes the belt's address in the upper 48 bits and the belt type in the
        // lowest digit. A belt of unknown type is sent as type 0 rather than shifting the
        // address by a digit.
        const QString type = kit->getKitAttribute(MerelKit::ATTR_HR_TYPE).toString();
        // Only the last character of the type counts, so "01" gives '1'. Twelve hex digits of
        // address, "000" and this digit make 16 digits, exactly the 64 bits of the number sent.
        const QChar typeDigit = type.isEmpty() ? QChar(QLatin1Char('0')) : type.back();
        queue(new SetBtleAddress(
            serial, Helper::quint64FromHexString(beltAddress + QStringLiteral("000") + typeDigit)));
        if (btleLongRun)
            queue(new SetHrTimes(
                serial, btleWaitInBurst, btleBurstTries, btleWaitBetweenBursts, btleTimeoutAfter));
        else
            queue(new SetHrTimes(serial, kShortRunWaitInBurst, kShortRunBurstTries,
                kShortRunWaitBetweenBursts, kShortRunTimeoutAfter));
        addDeviceTrack(measurement, new AddTrack(serial, Track::BLE_HEARTRATE, 0, 1, 0));
        // Older or unreadable firmware gets the heart-rate track without the RR intervals.
        if (hasRrIntervalFirmware(serial))
            addDeviceTrack(measurement, new AddTrack(serial, Track::BLE_RR_INTERVAL, 0, 1, 0));
    }
    // Independent of the belt: pressure and temperature are recorded on the hip sensor even if no
    // belt is assigned.
    if (hip && recordPressure) {
        for (Track::TrackIDs id : {Track::MS5637_PRESS, Track::MS5637_TEMP})
            addDeviceTrack(measurement, new AddTrack(serial, id, kPressureDownSampling, 1, 0));
    }
    queue(new SetInactVal(serial, kInactivityValue));
    queue(new SetMotionIRQ(serial, kMotionInterrupt));
    // The recording's start and stop are sent as seconds since the epoch as well, so the sensor's
    // clock must be on the same scale for them to fall at the right moment.
    queue(new SetTime(serial, quint32(QDateTime::currentSecsSinceEpoch())));
}

// Reads the first 12 characters of the firmware string as a number. Since the year comes first and
// the seconds last, comparing numbers compares dates: 180927101500 passes, 180925235959 does not.
// An unknown device or a prefix that is not a number gives false.
bool SetupControllerMerel::hasRrIntervalFirmware(quint64 serial) const
{
    DeviceManager* manager = deviceManager();
    if (!manager || !manager->hasDevice(serial))
        return false;
    bool ok = false;
    const quint64 built
        = manager->getDeviceBySerial(serial)->getFirmware().left(12).toULongLong(&ok);
    return ok && built > kRrIntervalFirmware;
}

// Queues exactly four messages, the number kStartMessagesPerDevice stands for; change both
// together or the progress will be off. StoreSettings comes last, so that it covers the start and
// stop times and the earlier configuration.
void SetupControllerMerel::queueTimedStart(Measurement* measurement, quint64 serial)
{
    queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, true, 0));
    queue(new SetRecStop(serial, quint32(measurement->getStopTime().toSecsSinceEpoch())));
    queue(new SetRecStart(serial, quint32(measurement->getStartTime().toSecsSinceEpoch())));
    queue(new StoreSettings(serial));
}

void SetupControllerMerel::startMerel()
{
    // Copied first, because cancelPendingStart() clears the member.
    Measurement* measurement = currentMeasurement;
    cancelPendingStart();
    if (!measurement) {
        kitsInSetup.clear();
        return;
    }
    qCDebug(ovSetup) << "Every kit is configured: arming the timed recordings";
    // Set before the first start is queued, so that a failure from here on makes
    // revertFailedSetup() disarm the sensors too.
    startQueued = true;
    for (const QPointer<MerelKit>& kit : qAsConst(kitsInSetup)) {
        // The kit may have been deleted while the configuration was being answered; the QPointer
        // is then null.
        if (!kit)
            continue;
        for (MerelKit::KitRole role : {MerelKit::ROLE_BACKPACK, MerelKit::ROLE_HIP}) {
            const quint64 serial
                = role == MerelKit::ROLE_HIP ? kit->getHipSerial() : kit->getBpSerial();
            if (serial != 0)
                queueTimedStart(measurement, serial);
        }
    }
    // The set-up ends when the starts are answered (startOnIdle also keeps the measurement).
    startOnIdle(measurement, SLOT(merelStartAnswered()));
}

// The kits stay in STATE_INITIALIZED. With the list emptied, a later failure no longer reverts
// them.
void SetupControllerMerel::merelStartAnswered()
{
    cancelPendingStart();
    kitsInSetup.clear();
    startQueued = false;
}

void SetupControllerMerel::revertFailedSetup()
{
    // List and flag are copied and cleared before anything else happens, so a further failure
    // signal during this work finds nothing left to revert.
    const QList<QPointer<MerelKit>> kits = kitsInSetup;
    const bool armed = startQueued;
    kitsInSetup.clear();
    startQueued = false;
    DeviceManager* manager = deviceManager();
    for (const QPointer<MerelKit>& kit : kits) {
        if (!kit)
            continue;
        // A kit that has meanwhile moved on to another state keeps it.
        if (kitState(kit) == MerelKit::STATE_INITIALIZED) {
            qCDebug(ovSetup).noquote() << "Set-up failed, kit back to configured: "
                    + kit->getKitAttribute(MerelKit::ATTR_KIT_NAME).toString();
            kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_CONFIGURED);
        }
        // Before startMerel() has run, no sensor has been sent a timed start, so resetting the
        // state is enough.
        if (!armed || !manager)
            continue;
        // Some of the kit's sensors may have taken their timed start before the failure. The
        // starts dropped here are this failure's, not a new one.
        for (quint64 serial : kit->getKitDeviceSerials()) {
            setAbortOnMessageFailed(false);
            // The flush has to precede the disarming message: a start left in the queue could arm
            // the sensor again, and a later flush would drop the disarming message as well.
            flushDeviceMessages(serial);
            setAbortOnMessageFailed(true);
            queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, false, 0));
        }
    }
}

// Stops only kits in STATE_RUNNING and logs the others, including those that never started, as
// already stopped.
void SetupControllerMerel::stopMERELRecording(Measurement* measurement)
{
    if (!measurement)
        return;
    const QList<Storable*> kits = *measurement->getKitList();
    for (Storable* item : kits) {
        auto* kit = qobject_cast<MerelKit*>(item);
        if (!kit)
            continue;
        if (kitState(kit) == MerelKit::STATE_RUNNING)
            stopMERELKit(kit);
        else
            qCDebug(ovSetup).noquote() << "Kit " + kit->getName() + " already stopped.";
    }
}

// Does not look at the kit's state; stopMERELRecording() checks it before calling.
void SetupControllerMerel::stopMERELKit(Kit* kit)
{
    if (!kit)
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        stopMERELDevice(serial);
}

// The kit IDs come from the measurement, but the state tested is that of the kit with the same ID
// in the given model. Sensors are stopped where that state is STATE_CONFIGURED; IDs the model does
// not know are skipped.
void SetupControllerMerel::stopRunningMerelKitsOtherMeasurement(
    Measurement* measurement, MerelKitModel* kitInMeasurementModel)
{
    if (!measurement || !kitInMeasurementModel)
        return;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        Kit* kit = kitInMeasurementModel->getKitByID(kitId);
        if (!kit || kitState(kit) != MerelKit::STATE_CONFIGURED)
            continue;
        for (quint64 serial : kit->getKitDeviceSerials())
            stopMERELDevice(serial);
    }
}

// Acts on both sensors of each selected kit, whatever the kit's state.
void SetupControllerMerel::deleteSelectedMerelKitsMemory(KitModel* model)
{
    if (!model)
        return;
    const int rows = model->rowCount(QModelIndex());
    for (int row = 0; row < rows; ++row) {
        auto* kit = qobject_cast<MerelKit*>(model->getKitByIndex(row));
        if (!kit || !kit->isSelected())
            continue;
        // The serial is passed as hexadecimal text without prefix or padding, so 255 becomes "ff".
        for (quint64 serial : kit->getKitDeviceSerials())
            deleteMeasurementsOnDevice(QString::number(serial, 16));
    }
}
