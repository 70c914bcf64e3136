/*
 * Packs one track's settings into the payload of an "<AddTrack>" command.
 */
#include "AddTrack.h"

#include "Log/LoggingCategories.h"

AddTrack::AddTrack(
    quint64 DeviceSerial, Track::TrackIDs TrackID, quint16 DSF, quint8 visible, quint8 configID)
    : Message(DeviceSerial)
    , TrackID(TrackID)
    , DSF(DSF)
    , visible(visible)
    , configID(configID)
{
    qCDebug(ovDevice) << "TrackID:" << TrackID << " DSF: " << DSF << " visible: " << visible << " configID "
             << configID;
}

void AddTrack::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<AddTrack>");
    // 8 bytes of serial, 2 of track id, 2 of DSF, 1 of visible and 1 of configID make 14; the
    // order of the calls below is the byte layout.
    payLoad.resize(14);
    int index = 0;
    // The sensor checks that the track is meant for it.
    composeUInt64(DeviceSerial, index);
    composeUInt16(quint16(TrackID), index);
    composeUInt16(DSF, index);
    composeUInt8(visible, index);
    composeUInt8(configID, index);
}
