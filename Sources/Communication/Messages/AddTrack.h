#pragma once

#include "Message.h"

// Adds one track to the sensor's track list: the track id (a Track::TrackIDs value), its
// down-sampling factor, its visibility and its sampling mode (Track::SamplingMode).
class AddTrack : public Message
{
    Q_OBJECT
public:
    AddTrack(quint64 DeviceSerial, quint16 TrackID, quint16 DSF, quint8 visible, quint8 configID);
    void BeforeComposeHook() override;

    quint16 getTrackID() const { return TrackID; }
    quint16 getDownsampling() const { return DSF; }
    bool getIsVisible() const { return visible != 0; }
    quint8 getConfigIndex() const { return configID; }

private:
    quint16 TrackID;
    quint16 DSF;
    quint8 visible;
    quint8 configID;
};
