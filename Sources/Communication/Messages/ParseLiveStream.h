#pragma once

#include "Communication/Flash/LiveFrameCutter.h"
#include "ParseDataStream.h"

// Listens to a device's live stream: cuts the live frames (AA 55, length, sample packets,
// BB 66) out of the raw chunks and parses their packets into the device's tracks of the live
// measurement. After every chunk it emits PacketComplete(), also when no frame was complete.
// It stays registered until its controller removes it. Bytes that arrive before the recording
// header's tracks are all entered (the sensor's first frame travels with its header, and the
// tracks are entered one announcement at a time) are held and cut once the device's list is
// complete, so the stream's first samples are kept: a frame parsed while one of its tracks was
// still missing would be lost whole.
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

    // Parses recorded bytes of a device's live stream into the list's tracks at once, in the
    // calling thread (the measurement's replay of a communication log; it is set as
    // Measurement::setLiveStreamReplay). A firmware revision of 0 is looked up.
    static void replay(quint64 serial, quint64 measurementId, quint64 firmwareRevision,
        TrackList* list, const QByteArray& bytes);

public slots:
    // Runs on the controller's parse thread for every raw chunk from the device. Always false:
    // the listener is never done by itself.
    bool tryToParseStream(const QByteArray& data) override;

signals:
    void PacketComplete();

protected:
    void tracksCompleted() override;

private:
    // At most this much of a stream waits for its tracks; the oldest bytes go first.
    static constexpr int kMaxHeldBytes = 64 * 1024;

    void scan(const QByteArray& chunk);
    bool tracksKnown() const;

    quint64 lastPacketTime = 0;
    LiveFrameCutter cutter;
    QByteArray held;
};
