/*
 * Turns the user's recording choices into queued messages for each connected device and starts the
 * recording in a second step. setupVantu() works out one plan, queues every device's features,
 * tracks, measurement id and time, and leaves a kit in the measurement. Once the queues are idle,
 * startVantu() runs and finds its devices through the measurement's kits rather than through a
 * list handed over. The measurement waits in currentMeasurement, which startVantu() takes and
 * clears, so one set-up leads to one start.
 */
#include "SetupControllerVantu.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetFeatures.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/SetRecStart.h"
#include "Communication/Messages/SetRecStop.h"
#include "Communication/Messages/SetTime.h"
#include "Communication/Messages/StoreSettings.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VantuKit.h"
#include "DeviceManager.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QDebug>

namespace {

// Unix seconds in 32 bits; an invalid time reads as 0xFFFFFFFF.
quint32 unixSeconds(const QDateTime& time)
{
    // An invalid time therefore compares as the largest value. In startVantu() an invalid start is
    // never below the stop, so recording starts at once, while a valid start with an invalid stop
    // arms a timed run whose stop is 0xFFFFFFFF.
    return time.isValid() ? quint32(time.toSecsSinceEpoch()) : 0xFFFFFFFFu;
}

} // namespace

SetupControllerVantu::SetupControllerVantu(
    QObject* parent, DeviceManager* devManager, MeasurementController* measurementController)
    : SetupController(parent, devManager, measurementController)
{
}

// Without quaternions the frequency must not be 0, because the branch below 20 Hz divides by it;
// setupVantu() refuses 0 before it calls this.
SetupControllerVantu::SamplingPlan SetupControllerVantu::planFor(
    quint16 frequency, bool quaternions, bool use9xQuats, bool highSensitivity)
{
    SamplingPlan plan;
    // Quaternions ignore the requested frequency: the base is 200 and no down-sampling is set. If
    // both kinds are chosen, the 9x configuration wins.
    if (quaternions) {
        plan.baseFrequency = 200;
        plan.configIndex = use9xQuats ? 5 : 3;
        return plan;
    }
    plan.baseFrequency = frequency;
    if (frequency > 200) {
        // Rounds up, so that the divided rate stays at or below 100 Hz: 1000 gives 10, and 250
        // gives (250 + 99) / 100 = 3, about 83 Hz.
        plan.magnetometerDownSampling = quint16((frequency + 99) / 100);
        plan.configIndex = highSensitivity ? 1 : 4;
        return plan;
    }
    plan.configIndex = highSensitivity ? 0 : 2;
    // From 101 to 200 Hz the factor comes to 2; from 20 to 100 Hz both down-samplings stay 0.
    if (frequency > 100) {
        plan.magnetometerDownSampling = quint16((frequency + 99) / 100);
    } else if (frequency < 20) {
        plan.baseFrequency = 20;
        // Whole-number division: 10 Hz gives 2 and 5 Hz gives 4, while 7 Hz also gives 2 and so
        // lands on 10 Hz.
        plan.motionDownSampling = quint16(20 / frequency);
    }
    return plan;
}

quint64 SetupControllerVantu::featureWord(quint64 currentFeatures, bool ledsDisabled, bool doSync)
{
    // Of the device's current word only the immutable flags are kept. The rest is rebuilt from the
    // two options, so another feature switched on earlier does not carry over.
    return ExtractImmutableFeatureFlags(currentFeatures) | (ledsDisabled ? 0x40000000ULL : 0x40007800ULL)
        | (doSync ? 0x20000000ULL : 0);
}

QString SetupControllerVantu::setupVantu(Measurement* measurement, bool useAccel, bool useGyr,
    bool useMag, bool use6xQuats, bool use9xQuats, bool usePress, bool useTemp,
    bool highSensitivity, bool wipeDevice, bool doSync, bool ledsDisabled, ushort frequency)
{
    DeviceManager* manager = deviceManager();
    if (!measurement || !manager)
        return QString();
    // Checked before the measurement is changed or a message queued, so a refusal leaves no trace
    // in either.
    if (frequency == 0) {
        qCWarning(ovSetup) << "General recording set-up refused: a sampling frequency of 0 Hz";
        return QString();
    }
    qCDebug(ovSetup) << "Starting general recording set-up of measurement" << measurement->getMeasurementIDString();
    measurement->setMeasurementType(0);
    measurement->setSamplingRate(frequency);

    // Serves as a template: it is copied into the measurement further down and then deleted.
    auto* kit = new VantuKit(Helper::generateId64Bit());
    const bool quaternions = use6xQuats || use9xQuats;
    const SamplingPlan plan = planFor(frequency, quaternions, use9xQuats, highSensitivity);
    const QList<OrvaniteDevice*> devices = manager->getConnectedOrvanitesForApp();
    for (OrvaniteDevice* device : devices) {
        const quint64 serial = device->getSerial();
        kit->addDevice(device, OrvaniteDevice::HUMAN_POS_LEFT_HAND);

        queue(new SetFeatures(serial, featureWord(device->getDeviceFeatures(), ledsDisabled, doSync), 0));
        // Queued ahead of the AddTrack messages; behind them it would hit the tracks just set up.
        queue(new ResetTracks(serial));
        if (wipeDevice)
            queue(new DeleteMeasurements(serial));
        queue(new SetBaseFreq(serial, plan.baseFrequency));

        auto track = [&](Track::TrackIDs id, quint16 downSampling, bool visible, quint8 configIndex) {
            addDeviceTrack(measurement, new AddTrack(serial, id, downSampling, visible ? 1 : 0, configIndex));
        };
        // With quaternions the accelerometer and gyroscope tracks are added even if the user did
        // not choose them, but then with visible 0.
        if (quaternions || useAccel) {
            for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
                track(id, plan.motionDownSampling, useAccel, plan.configIndex);
        }
        if (quaternions || useGyr) {
            for (Track::TrackIDs id : {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW})
                track(id, plan.motionDownSampling, useGyr, plan.configIndex);
        }
        // 6x quaternions alone add no magnetometer tracks; 9x ones do.
        if (use9xQuats || useMag) {
            for (Track::TrackIDs id : {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW})
                track(id, plan.magnetometerDownSampling, useMag, plan.configIndex);
        }
        if (usePress) {
            // One pressure value a second.
            track(Track::MS5637_PRESS, plan.baseFrequency, true, 0);
            track(Track::MS5637_ASL, plan.baseFrequency, true, 0);
        }
        if (useTemp)
            track(Track::MS5637_TEMP, plan.baseFrequency, true, 0);
        if (use6xQuats)
            track(Track::MPU9250_FUS_Q_DMP, 0, true, plan.configIndex);
        if (use9xQuats)
            track(Track::MPU9250_FUS_Q_FUS, 0, true, plan.configIndex);

        queue(new SetMeasurementId(serial, measurement->getMeasurementID()));
        measurement->addDeviceToMeasurement(serial);
        queue(new SetTime(serial, quint32(QDateTime::currentSecsSinceEpoch())));
    }

    startOnIdle(measurement, SLOT(startVantu()));

    // startVantu() reads the serials from the measurement's kits, so the copy has to be in place
    // before that slot runs.
    Kit* copy = measurement->copyKitToMeasurement(kit);
    const quint64 kitId = copy ? copy->getID() : kit->getID();
    kit->deleteLater();
    return QString::number(kitId, 16);
}

void SetupControllerVantu::startVantu()
{
    // Disconnected first: the messages queued below let the queues run idle again, and that signal
    // must not start the recording a second time.
    disconnect(this, SIGNAL(queuesIdle()), this, SLOT(startVantu()));
    Measurement* measurement = currentMeasurement;
    currentMeasurement = nullptr;
    if (!measurement)
        return;

    QList<quint64> serials;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<VantuKit*>(measurement->getKit(kitId));
        if (!kit)
            continue;
        for (OrvaniteDevice* device : kit->getDevices())
            serials.append(device->getSerial());
    }

    const quint32 start = unixSeconds(measurement->getStartTime());
    const quint32 stop = unixSeconds(measurement->getStopTime());
    for (quint64 serial : qAsConst(serials)) {
        // A stop later than the start arms the sensors' clocks, as with start 1000 and stop 1600.
        // An equal or earlier stop means recording at once.
        if (stop > start) {
            queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, true, 0));
            queue(new SetRecStop(serial, stop));
            queue(new SetRecStart(serial, start));
        } else {
            // Sent at once, outside the queue, so every sensor starts at nearly the same moment.
            DeviceManager* manager = deviceManager();
            if (!manager || !manager->getDeviceOnline(serial)) {
                qCDebug(ovSetup) << "Record command not sent to offline device" << QString::number(serial, 16);
                continue;
            }
            sendMessageAndListenForAnswer(new SetFeature(serial, INDEX_FEATURE_RECORD, true, 0), false);
        }
    }
    // A pass of its own, so that nothing is put between the direct record commands above. It also
    // covers sensors skipped there as offline.
    for (quint64 serial : qAsConst(serials)) {
        queue(new StoreSettings(serial));
        requestDeviceState(serial);
    }
    measurement->saveToDisk();
}
