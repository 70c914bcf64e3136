#pragma once

#include "ParseHeader.h"

// Listens to a device's live stream until the recording header shows up in it (the sensor
// repeats it), reports it once and is done. Never sends anything. A header announcing a track
// whose samples cannot be read is refused with a warning, once: the listener is done without a
// report, so the device's live frames find no tracks and store nothing rather than values read
// from the wrong places.
class LiveStreamParseHeader : public ParseHeader
{
    Q_OBJECT
public:
    explicit LiveStreamParseHeader(quint64 DeviceSerial);
    void BeforeComposeHook() override;

public slots:
    // Runs on the controller's parse thread for every raw chunk from the device.
    bool tryToParseStream(const QByteArray& data) override;

protected:
    bool acceptTracks(quint64 serial, const QVector<parsedTrack>& tracks) override;

private:
    // A header of the stream was refused (under bufferMutex while listening).
    bool refused = false;
};
