// SetupController: the football edition's radio set-up and stop.

#include "SetupController.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetDecaEUI.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/StoreSettings.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"

namespace {

// Measurement type that setupTesso() writes to the measurement before it looks at any kit or
// device.
constexpr int kFootballMeasurementType = 2;
constexpr quint32 kAnchorColor = 0x0000FF;
constexpr quint32 kTimeMasterColor = 0xFFFFFF;

// What a tag records for a payload mode: its base frequency (0: none set), sensor tracks and
// their configuration index.
struct Payload
{
    quint16 baseFrequency = 0;
    QList<Track::TrackIDs> tracks;
    quint8 configIndex = 0;
};

// Types without a case of their own, such as 1, yield the empty Payload. A tag then gets no
// SetBaseFreq and no sensor track, only the DW1000_TOA track that every device receives.
Payload payloadFor(int payloadType)
{
    switch (payloadType) {
    case 0:
        return {100,
            {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW},
            2};
    // The same three sensors and configuration index as type 0, but with one combined XYZ track
    // per sensor instead of one per axis, and at base frequency 50 instead of 100.
    case 2:
        return {50,
            {Track::MPU9250_ACC_XYZ_RAW, Track::MPU9250_GYR_XYZ_RAW, Track::MPU9250_MAG_XYZ_RAW},
            2};
    case 3:
        return {20,
            {Track::MPU9250_ACC_XYZ_RAW, Track::MPU9250_GYR_XYZ_RAW, Track::MPU9250_MAG_XYZ_RAW,
                Track::MPU9250_FUS_Q_DMP},
            3};
    case 4:
        return {100, {Track::MPU9250_MAG_XYZ_RAW}, 2};
    default:
        return {};
    }
}

} // namespace

// Derives the radio address of an anchor or time master from its position. The range check relies
// on the anchor positions being consecutive values from TOP_LEFT to BOTTOM_RIGHT. A position that
// matches neither test gives 0.
ushort SetupController::decaAnchorPositionToEUI(int position)
{
    // The position goes into the high byte and the low byte stays zero: a position of value 3
    // would give 0x0300.
    if (position >= OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT
        && position <= OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_RIGHT)
        return ushort(position << 8);
    // The low byte is set here, so this address cannot equal a shifted anchor position. It is also
    // odd, while the tags are numbered with even values.
    if (position == OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER)
        return 0x00FF;
    return 0;
}

// Packs both indices into one byte: the round time in the top two bits, the configuration in the
// lower six. For configIndex 5 and roundTimeIndex 2 the result is 128 | 5 = 133 (0x85). Only round
// times 0 to 3 and configurations 0 to 63 fit; higher bits are cut off, so a round time of 4 would
// come out as 0.
quint8 SetupController::decaConfigurationByte(int configIndex, int roundTimeIndex)
{
    return quint8(((roundTimeIndex << 6) | (configIndex & 0x3F)) & 0xFF);
}

// Works in two stages: first it labels the tags and the place's anchors and gathers them in one
// list, then it queues the same opening messages for each device in that list, followed by those
// of its role. The messages are only queued here, so the devices are not yet configured when the
// function returns.
void SetupController::setupTesso(Measurement* measurement, bool useDecaStats, int configIndex,
    int roundTimeIndex, int payloadType)
{
    if (!measurement)
        return;
    qCDebug(ovSetup) << " Run setup for tesso Measurement ";
    measurement->setMeasurementType(kFootballMeasurementType);
    // Null when the model is of another type; the set-up then has no place and goes on with the
    // tags alone.
    auto* players = qobject_cast<DecaKitModel*>(measurement->getKitInMeasurementModel());

    // Tags: numbered 2, 4, 6, ... across all players, in kit and tag order.
    QList<OrvaniteDevice*> devices;
    // Numbering starts afresh on every set-up and runs on from kit to kit: with three tags in the
    // first kit (2, 4, 6), the second kit begins at 8. Adding or removing a tag therefore shifts
    // the numbers of those after it.
    quint64 tagAddress = 2;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* player = qobject_cast<DecaKit*>(measurement->getKit(kitId));
        if (!player)
            continue;
        for (OrvaniteDevice* tag : player->getTags()) {
            tag->setDeviceLabel(DecaKit::tagFileName(player, tag));
            // Kept on the device, because the message loop below reads it back with getDecaEUI()
            // to send it.
            tag->setDecaEUI(tagAddress);
            measurement->addDeviceToMeasurement(tag->getSerial());
            devices.append(tag);
            tagAddress += 2;
        }
        // Saved after the tag loop, when the labels and numbers of all the kit's tags are in
        // place.
        player->saveToDisk();
    }

    // Anchors and the time master of the selected place; without one, only the tags.
    DecaPlace* place = players ? players->getPlacesModel()->getSelectedPlace() : nullptr;
    if (place) {
        // Any device of the place whose role is not ROLE_ANCHOR is labelled as the time master.
        for (OrvaniteDevice* anchor : place->getAnchors()) {
            if (anchor->getDeviceRole() == OrvaniteDevice::ROLE_ANCHOR)
                anchor->setDeviceLabel(
                    QStringLiteral("Anchor_") + QString::number(anchor->getDevicePosition()));
            else
                anchor->setDeviceLabel(QStringLiteral("TimeMaster"));
            measurement->addDeviceToMeasurement(anchor->getSerial());
            devices.append(anchor);
        }
        // The labels name the anchors' files of the match's export, also after a restart.
        place->saveToDisk();
    }

    // One byte for the whole set-up, so that tags, anchors and time master all get the same radio
    // configuration.
    const quint8 configurationByte = decaConfigurationByte(configIndex, roundTimeIndex);
    const Payload payload = payloadFor(payloadType);
    for (OrvaniteDevice* device : qAsConst(devices)) {
        const quint64 s = device->getSerial();
        const quint8 role = device->getDeviceRole();
        queue(new SetFeature(s, INDEX_FEATURE_LOW_POWER_MODE, false, 0));
        for (FeatureFlagIndex on : {INDEX_FEATURE_CHARGE_ANIMATION, INDEX_FEATURE_LED_RECORDING,
                 INDEX_FEATURE_LED_SAMPLING, INDEX_FEATURE_LED_ALIVE_BLINK,
                 INDEX_FEATURE_LED_BT_ACTIVITY, INDEX_FEATURE_IDLE_SHUTDOWN})
            queue(new SetFeature(s, on, true, 0));
        queue(new SetFeature(s, INDEX_FEATURE_SYNC_ON_START, false, 0));
        queue(new SetFeature(s, INDEX_FEATURE_STREAM_TIMEOUT, false, 0));
        // Has to stay ahead of the addDeviceTrack() calls for this device, since the reset applies
        // to the track list they fill.
        queue(new ResetTracks(s));
        queue(new SetMeasurementId(s, measurement->getMeasurementID()));
        qCDebug(ovSetup).noquote() << "Device " + device->getDeviceLabel()
                + " is anchor: " + (role == OrvaniteDevice::ROLE_ANCHOR ? "true" : "false");
        addDeviceTrack(measurement, new AddTrack(s, Track::DW1000_TOA, 0, 1, configurationByte));

        // The role adds its own messages to the common ones above. A device with none of these
        // three roles keeps just the common part and the final StoreSettings.
        if (role == OrvaniteDevice::ROLE_ANCHOR) {
            qCDebug(ovSetup).noquote() << "setup device " + device->getDeviceLabel() + " as Anchor";
            // Fixed for anchors; the payload type changes the base frequency of tags only.
            queue(new SetBaseFreq(s, 100));
            if (useDecaStats)
                addDeviceTrack(measurement, new AddTrack(s, Track::DW1000_DECA_STATS, 1, 1, 1));
            queue(new SetDeviceColor(s, kAnchorColor));
            queue(new SetDecaEUI(s, decaAnchorPositionToEUI(device->getDevicePosition()), 0));
            queue(new SetFeature(s, INDEX_FEATURE_DECA_TIMEMASTER, false, 0));
            // True for anchors and the time master, false for tags. The DECA_TIMEMASTER flag tells
            // the first two apart.
            queue(new SetFeature(s, INDEX_FEATURE_DECA_ROLE, true, 0));
            queue(new SetFeature(s, INDEX_FEATURE_RECORD, true, 0));
        } else if (role == OrvaniteDevice::ROLE_TAG) {
            qCDebug(ovSetup).noquote() << "setup device " + device->getDeviceLabel() + " as Tag";
            queue(new SetFeature(s, INDEX_FEATURE_DECA_TIMEMASTER, false, 0));
            queue(new SetDecaEUI(s, device->getDecaEUI(), 0));
            if (payload.baseFrequency != 0)
                queue(new SetBaseFreq(s, payload.baseFrequency));
            for (Track::TrackIDs id : payload.tracks)
                addDeviceTrack(measurement, new AddTrack(s, id, 0, 1, payload.configIndex));
            queue(new SetFeature(s, INDEX_FEATURE_DECA_ROLE, false, 0));
            queue(new SetFeature(s, INDEX_FEATURE_RECORD, true, 0));
        } else if (role == OrvaniteDevice::ROLE_TIMEMASTER) {
            qCDebug(ovSetup).noquote()
                << "setup device " + device->getDeviceLabel() + " as TimeMaster";
            queue(new SetDeviceColor(s, kTimeMasterColor));
            queue(new SetFeature(s, INDEX_FEATURE_DECA_TIMEMASTER, true, 0));
            queue(new SetFeature(s, INDEX_FEATURE_DECA_ROLE, true, 0));
            // The time master is switched to SAMPLE, whereas anchors and tags are switched to
            // RECORD. stopDecaRecording() clears both flags, so it suits every role.
            queue(new SetFeature(s, INDEX_FEATURE_SAMPLE, true, 0));
            queue(new SetDecaEUI(s, decaAnchorPositionToEUI(device->getDevicePosition()), 0));
        }
        // Queued last for each device, so that the settings stored include everything queued
        // before it.
        queue(new StoreSettings(s));
    }
    requestAllDeviceState(0);
}

// Goes by the serials registered with the measurement, not by kits. It therefore reaches the
// anchors and the time master too, which setupTesso() adds with addDeviceToMeasurement().
void SetupController::stopDecaRecording(Measurement* measurement)
{
    if (!measurement)
        return;
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        // The engine refuses the messages of a device that is offline.
        for (FeatureFlagIndex off :
            {INDEX_FEATURE_SAMPLE, INDEX_FEATURE_RECORD, INDEX_FEATURE_LIVE_USB})
            queue(new SetFeature(serial, off, false, 0));
    }
}
