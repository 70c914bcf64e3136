#pragma once

#include <QByteArray>
#include <QVector>

// Byte layouts the sensor writes into its flash and onto its links. All fields big-endian; every
// CRC is CRC-16/ARC stored high byte first directly after the bytes it covers.
namespace Standin {

void appendU8(QByteArray& out, quint8 v);
void appendU16(QByteArray& out, quint16 v);
void appendU32(QByteArray& out, quint32 v);
void appendU64(QByteArray& out, quint64 v);
// Appends the CRC of out[from, end).
void appendCrc(QByteArray& out, int from);
// Appends the low `width` bytes of v, most significant first (width 1..8).
void appendSized(QByteArray& out, quint64 v, int width);
quint16 readU16(const QByteArray& in, int at);
quint32 readU32(const QByteArray& in, int at);
quint64 readU64(const QByteArray& in, int at);
// Damages the two CRC bytes at `at` so that they no longer match.
void spoilCrc(QByteArray& bytes, int at);

struct HeaderTrack
{
    quint16 trackId = 0;
    quint8 dataWidth = 0; // 0: the track is not transmitted
    quint16 downSampling = 0;
    quint8 configIndex = 0;
};

struct RecordingHeader
{
    quint16 baseFrequency = 0;
    quint64 measurementId = 0;
    quint32 timeStamp = 0;
    quint64 serial = 0;
    QVector<HeaderTrack> tracks;
};

// Static header (20 bytes: DD 88, device count, base frequency, measurement id, time stamp,
// CRC), one dynamic header (serial, track count, 6 bytes per track), CRC over the dynamic header.
QByteArray encodeHeader(const RecordingHeader& header);
constexpr int kStaticCrcOffset = 18;
inline int dynamicCrcOffset(int trackCount)
{
    return 20 + 10 + 6 * trackCount;
}

// Sample packet: u16 flags, CRC of the flags, u32 sample number, the value bytes, and (newer
// firmware) a CRC over sample number and values.
QByteArray encodeSamplePacket(
    quint16 flags, quint32 sampleNumber, const QByteArray& values, bool withSampleCrc);
constexpr int kPacketFlagsCrcOffset = 2;

// Measurement table entry: start part (id, start address, CRC; 14 bytes) written when a
// recording starts, stop part (stop address, CRC; 6 bytes) written when it ends.
QByteArray encodeMatStart(quint64 measurementId, quint32 startAddress);
QByteArray encodeMatStop(quint32 stopAddress);

// Event-log entry: u32 clock time, u16 event id, u16 argument, CRC (10 bytes).
QByteArray encodeEvent(quint32 time, quint16 eventId, quint16 argument);

// Live frame: AA 55, length byte, payload (whole sample packets), BB 66.
QByteArray encodeLiveFrame(const QByteArray& payload);
constexpr int kMaxLiveFramePayload = 255;

// Reply frames.
QByteArray encodeFrame(
    quint8 number, const QByteArray& token, const QByteArray& data = QByteArray());
QByteArray encodeRefusal(quint8 number, qint8 errorCode);
// The pushed result of a Bluetooth LE scan: "<PushBtleScan>", u16 text length, the text.
QByteArray encodeBtleScanPush(quint8 number, const QByteArray& text);

} // namespace Standin
