#pragma once

#include "Datalayer/Track.h"
#include "Message.h"

// Adds one track to the sensor's track list: the track id, its down-sampling factor, its
// visibility and its sampling mode (Track::SamplingMode).
class AddTrack : public Message
{
    Q_OBJECT
public:
    AddTrack(quint64 DeviceSerial, Track::TrackIDs TrackID, quint16 DSF, quint8 visible,
        quint8 configID);
    void BeforeComposeHook() override;

    Track::TrackIDs getTrackID() const { return TrackID; }
    quint16 getDownsampling() const { return DSF; }
    bool getIsVisible() const { return visible != 0; }
    quint8 getConfigIndex() const { return configID; }

private:
    Track::TrackIDs TrackID;
    quint16 DSF;
    quint8 visible;
    quint8 configID;
};
