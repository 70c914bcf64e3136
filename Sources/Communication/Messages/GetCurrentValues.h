#pragma once

#include "Message.h"

// Query: the current value of each of the sensor's first `NumberOfTracks` tracks, all taken at
// one sample number. Reply data: u32 sample number, then per track a u16 track id
// (Track::TrackIDs) and a 4-byte raw value, which the track catalogue turns into the track's
// unit (sign and scale).
class GetCurrentValues : public Message
{
    Q_OBJECT
public:
    GetCurrentValues(quint64 DeviceSerial, quint16 NumberOfTracks);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    // Once per track, in reply order.
    void gotCurrentValue(
        quint64 DeviceSerial, quint16 trackId, quint32 currentSampleNumber, double value);

private:
    quint16 numberOfTracks;
};
