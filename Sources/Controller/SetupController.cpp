/*
 * Builds sensor configurations out of queued messages and follows them to completion or failure,
 * and also sends single commands, stops and periodic state queries. A set-up step marks itself
 * pending and queues its messages; when the queues go idle the constructor's connection reports
 * setupDone. A failed or dropped message instead clears the pending flag, cancels waiting starts
 * and reports setupFailed. Queries take a milder path while no step is pending, so a missed
 * refresh does not count as a failed set-up. The refresh timer serves both the regular period and
 * a single delayed request.
 */
#include "SetupController.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/StoreSettings.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "DeviceManager.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

// Reads the text as hexadecimal and does not ask whether parsing succeeded, so a caller that cares
// has to test the serial itself, as setDeviceColor does.
quint64 serialOf(const QString& text)
{
    return Helper::quint64FromHexString(text, nullptr);
}

// The cast keeps the low eight bits, so the bounds of a setting read here must lie within 0 to
// 255; 256 would become 0.
quint8 byteSetting(const char* key)
{
    return quint8(Helper::getInstance()->getBoundedIntSetting(QString::fromLatin1(key)));
}

} // namespace

SetupController::SetupController(
    QObject* parent, DeviceManager* devManager, MeasurementController* measurementController)
    : AppController(parent, devManager, measurementController)
{
    // Under the name the signal calibrationStep declares, for queued receivers and spies.
    qRegisterMetaType<MagnetoCalibration>("MagnetoCalibration");
    stateRefreshTimer = new QTimer(this);
    // Linked before requestAllDeviceState, and Qt calls slots in the order of connection: a tick
    // first restores the regular period and then sends the queries.
    connect(stateRefreshTimer, &QTimer::timeout, this, &SetupController::checkRefreshInterval);
    // A cancelled calibration's stop that its device did not answer before its link went.
    if (devManager) {
        connect(devManager, &DeviceManager::deviceConnected, this,
            &SetupController::sendOwedMagCalibrationStop);
    }
    // A set-up step (its preparation, or its end with finishSetup) is done when every message
    // queued for it has been answered; a failure ends it with setupFailed instead.
    connect(this, &AppController::queuesIdle, this, [this] {
        // The queues also go idle after plain commands and refreshes, which must not be reported
        // as a finished set-up.
        if (!setupStepPending)
            return;
        // Cleared before the signal, so a receiver that starts the next step directly from
        // setupDone keeps its own pending flag.
        setupStepPending = false;
        emit setupDone();
    });
    Helper* helper = Helper::getInstance();
    stateRefreshInterval
        = helper->getBoundedIntSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval"));
    btleWaitInBurst = byteSetting("MEREL/BtleWaitInBurst");
    btleBurstTries = byteSetting("MEREL/BtleBurstTries");
    btleWaitBetweenBursts = byteSetting("MEREL/BtleWaitBetweenBursts");
    btleTimeoutAfter = byteSetting("MEREL/BtleTimeoutAfter");
    // A period of zero or less leaves the periodic refresh off.
    if (stateRefreshInterval > 0) {
        setStateRefreshEnabled(true);
        stateRefreshTimer->start(stateRefreshInterval);
    }
}

// Keeps bits 1 and 19 and clears the rest: 0x8000F gives 0x80002, and 0xD gives 0.
quint64 SetupController::ExtractImmutableFeatureFlags(quint64 features)
{
    return features & 0x80002ULL;
}

// --- Generic set-up ----------------------------------------------------------------------------

void SetupController::prepareForSetup()
{
    // From here on a failed message ends the set-up through failSetup instead of just being
    // logged.
    abortOnMessageFailed = true;
    setupStepPending = true;
    enableBluetooth(true);
    forEachConnectedDevice([this](quint64 serial) {
        const std::initializer_list<std::pair<FeatureFlagIndex, bool>> features = {
            {INDEX_FEATURE_LED_RECORDING, true}, {INDEX_FEATURE_LED_SAMPLING, true},
            {INDEX_FEATURE_LED_ALIVE_BLINK, true}, {INDEX_FEATURE_RECORD, false},
            {INDEX_FEATURE_SAMPLE, false}, {INDEX_FEATURE_LIVE_BT, false},
            {INDEX_FEATURE_LIVE_USB, false}};
        // Recording, sampling and live transfer are switched off ahead of the track reset, so keep
        // the list before ResetTracks.
        for (const auto& feature : features)
            queue(new SetFeature(serial, feature.first, feature.second, 0));
        queue(new ResetTracks(serial));
        for (FeatureFlagIndex off : {INDEX_FEATURE_SENSOR_TEST, INDEX_FEATURE_POWER_MANAGER,
                 INDEX_FEATURE_LOW_POWER_MODE})
            queue(new SetFeature(serial, off, false, 0));
        // Queued last for the device, so that the answer describes it after the changes above.
        requestDeviceState(serial);
    });
}

// Queues one message per device and track, so two devices and three ids give six. No track is
// entered into a host measurement here; addDeviceTrack does that. The lambda holds references to
// the parameters, so it has to run before this method returns.
void SetupController::addTracks(ushort dsf, std::initializer_list<Track::TrackIDs> ids, quint8 configIndex)
{
    abortOnMessageFailed = true;
    forEachConnectedDevice([&](quint64 serial) {
        for (Track::TrackIDs id : ids)
            queue(new AddTrack(serial, id, dsf, 1, configIndex));
    });
}

void SetupController::addRawAccelTracks(ushort dsf)
{
    addTracks(dsf, {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW}, 4);
}

void SetupController::addRawGyroTracks(ushort dsf)
{
    addTracks(dsf, {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW}, 4);
}

void SetupController::addRawGyroTrack(ushort dsf, uint axis)
{
    static const Track::TrackIDs axes[]
        = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
    // Axes 0, 1 and 2 select X, Y and Z. A larger number would read past the table, so it queues
    // nothing.
    if (axis > 2)
        return;
    addTracks(dsf, {axes[axis]}, 4);
}

void SetupController::addRawMagnetoTracks(ushort dsf)
{
    addTracks(dsf, {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW}, 4);
}

void SetupController::addPressureTracks(ushort dsf)
{
    addTracks(dsf, {Track::MS5637_PRESS, Track::MS5637_TEMP, Track::MS5637_ASL}, 0);
}

void SetupController::addFrequencyTracks(ushort dsf)
{
    abortOnMessageFailed = true;
    forEachConnectedDevice([&](quint64 serial) {
        // The measuring feature is switched on before the tracks that depend on it are added.
        queue(new SetFeature(serial, INDEX_FEATURE_FREQ_MEAS, true, 0));
        for (Track::TrackIDs id : {Track::GPIO_FRQ_CH0, Track::GPIO_FRQ_CH1, Track::GPIO_FRQ_CH2})
            queue(new AddTrack(serial, id, dsf, 1, 0));
    });
}

void SetupController::setBaseFrequency(ushort bf)
{
    abortOnMessageFailed = true;
    forEachConnectedDevice([&](quint64 serial) { queue(new SetBaseFreq(serial, bf)); });
}

// Call this after the tracks and the base frequency have been queued: the settings are stored by
// the last message of each connected device, and the step then waits for everything still in the
// queues.
void SetupController::finishSetup()
{
    abortOnMessageFailed = true;
    qCDebug(ovSetup) << "Finishing Setup";
    forEachConnectedDevice([this](quint64 serial) { queue(new StoreSettings(serial)); });
    setupStepPending = true;
    // Counted after the store messages were added, so the earlier messages still waiting and the
    // stores together make up the full length of the progress bar.
    peakSetupTasks = quint32(numberOfScheduledMessages());
    reportSetupProgress(0);
}

void SetupController::addDeviceTrack(Measurement* measurement, AddTrack* addTrack)
{
    // A track the sensor records but does not transmit has no samples on the host.
    if (addTrack->getIsVisible() && measurement) {
        measurement->AddTrackFromID(
            addTrack->getDeviceSerial(), addTrack->getTrackID(), addTrack->getConfigIndex());
    }
    // The message is queued whether or not the host got a track for it, since the sensor must
    // record invisible tracks too.
    queue(addTrack);
}

// --- Progress, completion, failure -------------------------------------------------------------

void SetupController::reportSetupProgress(double progress)
{
    // The context is given explicitly, so the text is looked up under QObject and not under this
    // class.
    NotificationHub::instance()->sendProgressConfig(
        QCoreApplication::translate("QObject", "Setup in progress"), progress);
}

void SetupController::updateNumberOfTasks()
{
    AppController::updateNumberOfTasks();
    // Zero means no progress is being tracked, before finishSetup or after a failure, and it would
    // also be the divisor below.
    if (peakSetupTasks == 0)
        return;
    // Deferred tasks count as still queued, so the bar does not fill early. With a peak of 10, 4
    // messages waiting and 1 deferred, the progress is (10 - 5) / 10 = 0.5.
    const double queued = double(numberOfScheduledMessages()) + deferredSetupTasks;
    reportSetupProgress((double(peakSetupTasks) - queued) / double(peakSetupTasks));
}

void SetupController::idleHook()
{
    qCDebug(ovSetup) << "SetupController is idle";
}

// The slot name must come from the SLOT macro, as the connection is made by text. The link is not
// a single-shot one: it stays until cancelPendingStart removes it, otherwise the next idle moment
// would call the slot again.
void SetupController::startOnIdle(Measurement* measurement, const char* startSlot)
{
    // Every controller's messages answered, not only this one's: the last answer may well be
    // another controller's (a state query of the record controller, say).
    pendingStartLinks.append(connect(this, SIGNAL(queuesIdle()), this, startSlot));
    currentMeasurement = measurement;
}

// Also forgets the measurement and the deferred tasks, so neither carries over into the next
// start. Calling it with nothing pending is harmless.
void SetupController::cancelPendingStart()
{
    // Only the starts: the set-up steps hear of idle queues through a connection of their own,
    // which every later step still needs.
    for (const QMetaObject::Connection& link : qAsConst(pendingStartLinks))
        disconnect(link);
    pendingStartLinks.clear();
    currentMeasurement = nullptr;
    deferredSetupTasks = 0;
}

void SetupController::messageFailed(quint64 DeviceSerial)
{
    AppController::messageFailed(DeviceSerial);
    qCDebug(ovSetup) << "SetupController, message of device" << QString::number(DeviceSerial, 16)
                     << "failed";
    if (abortOnMessageFailed)
        failSetup(DeviceSerial);
}

void SetupController::failSetup(quint64 DeviceSerial)
{
    // With the peak at zero, updateNumberOfTasks stays quiet while the flush below shrinks the
    // queue.
    peakSetupTasks = 0;
    cancelPendingStart();
    // Before the flush, which tells the waiters when the queues are idle: a failed step does
    // not end as done.
    setupStepPending = false;
    // Only the failed device's queue: another sensor's upload or set-up is none of its business.
    // The messages dropped here (the failed one among them) report themselves aborted; that is
    // this failure, not another one.
    endingFailedSetup = true;
    // The flag around this call covers just the aborts reported before it returns; without it
    // messageAborted would report the same failure a second time.
    flushDeviceMessages(DeviceSerial);
    endingFailedSetup = false;
    // Sent last, when the state is already reset, so a receiver can begin a new set-up at once.
    emit setupFailed();
}

void SetupController::messageAborted(quint64 DeviceSerial)
{
    AppController::messageAborted(DeviceSerial);
    qCDebug(ovSetup) << "SetupController, message of device" << QString::number(DeviceSerial, 16)
                     << "aborted";
    // Aborts caused by failSetup are already accounted for, and before any set-up began an abort
    // is no failure.
    if (endingFailedSetup || !abortOnMessageFailed)
        return;
    cancelPendingStart();
    setupStepPending = false;
    // A stop or a disconnection drops a set-up's messages together, sent or not: one failure.
    if (dropReported)
        return;
    dropReported = true;
    // The zero timer fires once control is back in the event loop. Five messages dropped in one go
    // thus give one setupFailed, while a later drop is reported anew.
    QTimer::singleShot(0, this, [this] { dropReported = false; });
    emit setupFailed();
}

void SetupController::queryFailed(quint64 DeviceSerial)
{
    // While a set-up step waits for its answers, a device that misses any query fails the step.
    if (setupStepPending) {
        messageFailed(DeviceSerial);
        return;
    }
    // Calls the base directly: this class's own messageFailed would end in failSetup whenever an
    // earlier set-up left abortOnMessageFailed on.
    AppController::messageFailed(DeviceSerial);
    qCInfo(ovSetup).noquote() << "Device " + QString::number(DeviceSerial, 16)
            + " did not answer a query asked outside any set-up";
    emit deviceQueryFailed(DeviceSerial);
}

void SetupController::queryAborted(quint64 DeviceSerial)
{
    // A query that belongs to a pending step is treated like any other lost message, because the
    // step cannot complete without it.
    if (setupStepPending) {
        messageAborted(DeviceSerial);
        return;
    }
    // Dropped, mostly by a stop of the recording that empties its device's queue: no failure of
    // anything, and a start waiting for idle queues still starts once they are.
    AppController::messageAborted(DeviceSerial);
}

// --- Single-device commands --------------------------------------------------------------------

void SetupController::queryInitialState(quint64 serial)
{
    abortOnMessageFailed = true;
    // The lambda refers to the local serial, so the queries must be queued before this method
    // returns.
    queueStandaloneQueries([&] {
        requestDeviceState(serial);
        requestDeviceFirmware(serial);
    });
}

void SetupController::setTimedIdentifyDevice(QString serial)
{
    qCDebug(ovSetup) << "starting timed identify of device " << serial;
    queue(new SetFeature(serialOf(serial), INDEX_FEATURE_TIMED_IDENTIFY, true, 0));
}

void SetupController::setIdentifyDevice(QString serial, bool enabled)
{
    qCDebug(ovSetup) << "set identify of device " << serial << " to " << enabled;
    queue(new SetFeature(serialOf(serial), INDEX_FEATURE_LED_IDENTIFY, enabled, 0));
}

void SetupController::setDeviceColor(QString serial, uint color)
{
    const quint64 device = serialOf(serial);
    if (device == 0) {
        qCDebug(ovSetup) << "setDeviceColor called with invalid device serial";
        return;
    }
    DeviceManager* manager = deviceManager();
    // An unknown serial is dropped with a log line, as zero is above. Whether the device is online
    // is not checked here.
    if (!manager || !manager->hasDevice(device)) {
        qCDebug(ovSetup) << "setDeviceColor called with invalid device";
        return;
    }
    queue(new SetDeviceColor(device, color));
}

void SetupController::setBluetoothEnabled(QString serial, bool enabled)
{
    qCDebug(ovSetup) << "setting bluetooth enable for device " << serial << " to: " << enabled;
    const quint64 device = serialOf(serial);
    queue(new SetFeature(device, INDEX_FEATURE_BT_ENABLED, enabled, 0));
    // The store follows the switch, so that the stored settings include the new value, and the
    // state query comes after both.
    queue(new StoreSettings(device));
    requestDeviceState(device);
}

void SetupController::identifyAllUnassignedDevices(KitModel* kitModel)
{
    forEachConnectedDevice([this, kitModel](quint64 serial) {
        const QString text = QString::number(serial, 16);
        // The kit model is asked with the lower-case hexadecimal text without leading zeros, for
        // example 1a2b. Without a model every connected device counts as unassigned.
        if (kitModel && kitModel->contains(text))
            return;
        setDeviceColor(text, 0xFFFFFFFF);
        setTimedIdentifyDevice(text);
    });
}

void SetupController::deleteMeasurementsOnDevice(QString serial)
{
    const quint64 device = serialOf(serial);
    DeviceManager* manager = deviceManager();
    // An offline or unknown device is skipped silently, and no state is asked for either.
    if (!manager || !manager->getDeviceOnline(device))
        return;
    queue(new DeleteMeasurements(device));
    requestDeviceState(device);
}

void SetupController::deleteAllMeasurements()
{
    abortOnMessageFailed = true;
    // The serial makes a round trip through hexadecimal text, because the single-device method
    // expects the form the screens use.
    forEachConnectedDevice(
        [this](quint64 serial) { deleteMeasurementsOnDevice(QString::number(serial, 16)); });
}

// --- Stops -------------------------------------------------------------------------------------

void SetupController::stopRecording(Measurement* measurement)
{
    DeviceManager* manager = deviceManager();
    if (!measurement || !manager)
        return;
    const QList<quint64> serials = measurement->getDeviceSerialsInMeasurement();
    for (quint64 serial : serials) {
        // A measurement can name sensors that are no longer present. Those are logged and skipped,
        // and the remaining ones are still stopped.
        if (manager->hasDevice(serial) && manager->getDeviceOnline(serial)) {
            queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false, 0));
            queue(new SetFeature(serial, INDEX_FEATURE_LIVE_USB, false, 0));
        } else {
            qCInfo(ovData).noquote() << "Device " + QString::number(serial, 16)
                    + "is not online, can not stop recording of it";
        }
    }
}

void SetupController::stopAllRecordingDevices()
{
    DeviceManager* manager = deviceManager();
    forEachConnectedDevice([this, manager](quint64 serial) {
        const OrvaniteDevice* device = manager->getDeviceBySerial(serial);
        // Devices that are idle or low on battery get no stop messages, which keeps the queues
        // short.
        if (!device || device->getState() == OrvaniteDevice::STATE_IDLE
            || device->getState() == OrvaniteDevice::STATE_LOW_BATTERY)
            return;
        // The timed recording is switched off before the recording itself; stopMERELDevice keeps
        // the same order.
        queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, false, 0));
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false, 0));
        queue(new SetFeature(serial, INDEX_FEATURE_LIVE_USB, false, 0));
    });
}

// True means that the stop was queued, not that the device has stopped; the state query behind it
// brings that answer. False covers an unknown, offline or already idle device.
bool SetupController::stopMERELDevice(quint64 serial)
{
    DeviceManager* manager = deviceManager();
    if (serial == 0 || !manager || !manager->hasDevice(serial))
        return false;
    const OrvaniteDevice* device = manager->getDeviceBySerial(serial);
    // The pointer is used without a null test, relying on the hasDevice check above.
    if (!device->getOnline() || device->getState() == OrvaniteDevice::STATE_IDLE)
        return false;
    queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, false, 0));
    queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false, 0));
    requestDeviceState(serial);
    return true;
}

// --- State refresh -----------------------------------------------------------------------------

void SetupController::requestDevicesState(Measurement* measurement)
{
    if (!measurement)
        return;
    const QList<quint64> serials = measurement->getDeviceSerialsInMeasurement();
    // Queued as standalone queries, for devices of the measurement whether or not they are online.
    queueStandaloneQueries([&] {
        for (quint64 serial : serials)
            requestDeviceState(serial);
    });
}

void SetupController::requestAllDeviceState(int delayedValue)
{
    // A positive delay queues nothing now but restarts the shared timer. With a regular period of
    // 5000 and a delay of 500, the next tick comes after 500, and checkRefreshInterval then puts
    // the 5000 back.
    if (delayedValue > 0) {
        stateRefreshTimer->setInterval(delayedValue);
        stateRefreshTimer->start();
        return;
    }
    DeviceManager* manager = deviceManager();
    if (!manager)
        return;
    const QList<OrvaniteDevice*> devices = manager->getConnectedOrvanitesForApp();
    // The edition does not change while the program runs: asked once, not per device.
    const bool radioConfiguration = Edition::selected() == Edition::GORAL;
    queueStandaloneQueries([&] {
        for (OrvaniteDevice* device : devices) {
            const quint64 serial = device->getSerial();
            requestDeviceState(serial);
            if (radioConfiguration)
                requestDecaConfig(serial);
        }
    });
}

// Changes just the link to the queries; the timer itself keeps its state, and checkRefreshInterval
// stays connected.
void SetupController::setStateRefreshEnabled(bool enable)
{
    if (enable) {
        // The slot is called with its default delay, which must not be positive, or a tick would
        // re-arm the timer instead of asking. The unique connection keeps a repeated enable from
        // sending the queries twice per tick.
        connect(stateRefreshTimer, SIGNAL(timeout()), this, SLOT(requestAllDeviceState()),
            Qt::UniqueConnection);
    } else {
        disconnect(stateRefreshTimer, SIGNAL(timeout()), this, SLOT(requestAllDeviceState()));
    }
}

void SetupController::checkRefreshInterval()
{
    // An ordinary tick ends here; what follows applies after a delayed request changed the
    // interval.
    if (stateRefreshTimer->interval() == stateRefreshInterval)
        return;
    // Without a configured period a delayed request stays a single one: a zero interval would
    // tick without pause.
    if (stateRefreshInterval > 0)
        stateRefreshTimer->setInterval(stateRefreshInterval);
    else
        stateRefreshTimer->stop();
}
