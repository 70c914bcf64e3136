#pragma once

#include <QByteArray>

// Where SamplePacketReader hands the values of a packet: the tracks of one device, by local
// track index (bit i of a packet's flags stands for local track i).
class SamplePacketSink
{
public:
    virtual ~SamplePacketSink() = default;
    // Bytes one value of local track `index` takes in a packet, or -1 when the index has no
    // track.
    virtual int valueWidth(int index) const = 0;
    // Reads one value of local track `index` at offset, stores it under sampleNumber and moves
    // offset past it; a value it cannot decode is passed over whole all the same. The reader
    // calls it only when the value's bytes are all there.
    virtual void storeValue(
        int index, quint32 sampleNumber, const QByteArray& data, quint64& offset)
        = 0;
};
