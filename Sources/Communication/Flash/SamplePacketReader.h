#pragma once

#include <QByteArray>
#include <QString>

class SamplePacketSink;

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

    quint32 getMaxSampleNumber() const { return maxSampleNumber; }
    quint32 getSamplesOutOfOrderCount() const { return samplesOutOfOrderCount; }
    quint32 getPacketsDroppedByCrc() const { return packetsDroppedByCrc; }
    quint64 getPacketsStored() const { return packetsStored; }

private:
    quint32 maxSampleNumber = 0;
    quint32 samplesOutOfOrderCount = 0;
    quint32 packetsDroppedByCrc = 0;
    quint64 packetsStored = 0;
};
