#pragma once

#include "Communication/Flash/LiveFrameCutter.h"
#include "ParseDataStream.h"

// Listens to a device's live stream: cuts the live frames (AA 55, length, sample packets,
// BB 66) out of the raw chunks and parses their packets into the device's tracks of the live
// measurement. After every chunk it emits PacketComplete(), also when no frame was complete.
// It stays registered until its controller removes it. Frames that arrive before the
// recording header has named the tracks find no track and store nothing.
class ParseLiveStream : public ParseDataStream
{
    Q_OBJECT
public:
    ParseLiveStream(quint64 DeviceSerial, quint64 MeasurementId);
    void BeforeComposeHook() override;

    // Cuts and parses every complete frame in the buffer.
    void FindAndParsePackets();
    // When a chunk last brought stored samples (ms since the epoch; the creation time before).
    quint64 getLastPacketTime() const { return lastPacketTime; }

public slots:
    // Runs on the controller's parse thread for every raw chunk from the device. Always false:
    // the listener is never done by itself.
    bool tryToParseStream(const QByteArray& data) override;

signals:
    void PacketComplete();

private:
    void scan(const QByteArray& chunk);

    quint64 lastPacketTime = 0;
    LiveFrameCutter cutter;
};
