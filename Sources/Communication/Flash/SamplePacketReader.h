#pragma once

#include "RecordBytes.h"
#include "SamplePacketSink.h"

#include <QByteArray>
#include <QString>
#include <QtAlgorithms>
#include <QtEndian>

// Cuts sample packets out of a flash page or a live frame and hands their values to a sink.
// Packet, all big-endian, CRC-16/ARC high byte first:
//   u16 track flags (bit i: a value of local track i follows; 0 is no packet),
//   CRC over the two flag bytes, u32 sample number, the values of the flagged tracks in
//   increasing i, and - from firmware revisions later than 170704000000 on - a CRC over the
//   sample number and the values.
// Packets follow one another without gaps; the first one that does not hold ends the call
// (erased flash reads 0xFF, whose flags CRC fails). With the sample CRC a damaged packet is
// dropped and counted, and the next one is read behind it.
//
// The reader keeps its counters across calls, so the order check spans pages and live frames.
class SamplePacketReader
{
public:
    static constexpr quint64 kSampleCrcSinceRevision = 170704000000ULL;
    static constexpr int kMaxTracks = 16;
    // Bytes of a packet before its values: flags, their CRC and the sample number.
    static constexpr int kPacketHeaderBytes = 8;

    // The first twelve characters of a firmware text (its date and time, yyMMddhhmmss) as a
    // decimal number; 0 when they are not a number.
    static quint64 firmwareRevision(const QString& firmwareText);
    static bool hasSampleCrc(quint64 firmwareRevision)
    {
        return firmwareRevision > kSampleCrcSinceRevision;
    }

    // Parses the packets in [offset, offset + length) of data. True when at least one value
    // went to the sink.
    bool parse(const QByteArray& data, quint64 offset, int length, bool withSampleCrc,
        SamplePacketSink& sink);
    // The same for a sink of a final type: its calls are bound when this is compiled, so a value
    // costs no call of its own into the sink.
    template <typename Sink>
    Q_ALWAYS_INLINE bool parseInto(
        const QByteArray& data, quint64 offset, int length, bool withSampleCrc, Sink& sink);

    quint32 getMaxSampleNumber() const { return maxSampleNumber; }
    quint32 getSamplesOutOfOrderCount() const { return samplesOutOfOrderCount; }
    quint32 getPacketsDroppedByCrc() const { return packetsDroppedByCrc; }
    quint64 getPacketsStored() const { return packetsStored; }

private:
    static constexpr int kFlagsSize = 2;
    static constexpr int kCrcSize = 2;
    static constexpr int kSampleNumberSize = 4;
    static_assert(
        kFlagsSize + kCrcSize + kSampleNumberSize == kPacketHeaderBytes, "a packet's header");

    // The lines of a call's exceptions, each told as it happens: a sample dropped by its CRC, a
    // sample out of order. They are marked cold, so that the compiler keeps the
    // packet loop's common path together and moves their calls out of it.
    static void logStart();
    Q_DECL_COLD_FUNCTION static void logInvalidFlags();
    Q_DECL_COLD_FUNCTION static void logUnknownTrack(int index);
    Q_DECL_COLD_FUNCTION static void logCrcMismatch(quint32 sampleNumber);
    Q_DECL_COLD_FUNCTION void logOutOfOrder(quint32 sampleNumber) const;

    quint32 maxSampleNumber = 0;
    quint32 samplesOutOfOrderCount = 0;
    quint32 packetsDroppedByCrc = 0;
    quint64 packetsStored = 0;
};

template <typename Sink>
inline bool SamplePacketReader::parseInto(
    const QByteArray& data, quint64 offset, int length, bool withSampleCrc, Sink& sink)
{
    logStart();
    const quint64 end = qMin<quint64>(offset + quint64(qMax(length, 0)), quint64(data.size()));
    const char* bytes = data.constData();
    // Whole fields in one load each rather than byte by byte.
    const auto be16 = [](const char* p) { return qFromBigEndian<quint16>(p); };

    int widths[kMaxTracks];
    for (int i = 0; i < kMaxTracks; ++i)
        widths[i] = sink.valueWidth(i);

    bool stored = false;
    quint64 position = offset;
    while (position < end) {
        if (position + kFlagsSize + kCrcSize > end || be16(bytes + position) == 0
            || !RecordBytes::crcHolds(bytes + position, kFlagsSize)) {
            logInvalidFlags();
            break;
        }
        const quint16 flags = be16(bytes + position);
        position += kFlagsSize + kCrcSize;
        if (position + kSampleNumberSize > end)
            break;
        const quint64 packetStart = position;
        const quint32 sampleNumber = qFromBigEndian<quint32>(bytes + position);
        position += kSampleNumberSize;

        // Every flagged track must be known: without its width nothing behind it in this
        // packet, nor any later packet, can be located. The flagged tracks are visited bit by
        // set bit (a packet flags a few of the sixteen), once for the size and once for the
        // values.
        int valueBytes = 0;
        bool unknownTrack = false;
        for (quint32 bits = flags; bits; bits &= bits - 1) {
            const int i = qCountTrailingZeroBits(bits);
            if (widths[i] < 0) {
                logUnknownTrack(i);
                unknownTrack = true;
                break;
            }
            valueBytes += widths[i];
        }
        if (unknownTrack)
            break;

        const quint64 packetEnd
            = position + quint64(valueBytes) + (withSampleCrc ? quint64(kCrcSize) : 0);
        if (withSampleCrc) {
            if (packetEnd > end)
                break; // cut off by the end of the page or frame
            if (!RecordBytes::crcHolds(bytes + packetStart, kSampleNumberSize + valueBytes)) {
                ++packetsDroppedByCrc;
                logCrcMismatch(sampleNumber);
                position = packetEnd;
                continue;
            }
        } else {
            if (sampleNumber < maxSampleNumber) {
                ++samplesOutOfOrderCount;
                logOutOfOrder(sampleNumber);
            }
            maxSampleNumber = sampleNumber;
        }

        bool cutOff = false;
        for (quint32 bits = flags; bits; bits &= bits - 1) {
            const int i = qCountTrailingZeroBits(bits);
            if (position + quint64(widths[i]) > end) {
                cutOff = true; // what was read of this packet stays
                break;
            }
            // The track decides how many bytes its value takes (a radio payload track, for
            // one, always reads its fixed payload size).
            sink.storeValue(i, sampleNumber, data, position);
            stored = true;
        }
        if (cutOff)
            break;
        ++packetsStored;
        if (withSampleCrc)
            position = packetEnd;
    }
    return stored;
}
