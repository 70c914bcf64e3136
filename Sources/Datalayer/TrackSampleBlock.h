#pragma once

#include "Codec/DeviceValues.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// Samples of one track gathered to be added in one go (TrackChunk::addBlock): the numbers in
// the order they came and, per sample, `columns` values (1 for a scalar track). Emptied by the
// add; the arrays keep their room, so a block used page after page allocates nothing.
//
// A block prepared for its track (TrackChunk::prepareBlock) also knows how the track's values
// are laid out in device bytes when they need nothing on their way in but their scale: read()
// then takes a sample straight from the bytes, without a call into the track per value. The
// layout is the track's at the moment of preparing; a stream parser prepares its blocks for
// every packet or page it parses.
struct TrackSampleBlock
{
    struct Column
    {
        quint8 width = 0;
        bool isSigned = false;
        double scale = 0.0;
    };

    std::vector<quint32> numbers;
    std::vector<double> values;
    int columns = 0;
    // The prepared layout, one entry per column; empty when the samples go through
    // TrackChunk::parseIntoBlock.
    std::vector<Column> layout;
    int layoutBytes = 0;

    int size() const { return int(numbers.size()); }
    bool isEmpty() const { return numbers.empty(); }
    void clear()
    {
        numbers.clear();
        values.clear();
    }

    // Reads one sample of the prepared layout at offset into the block, as parseIntoBlock would
    // store it, and moves offset past it. False, with nothing read, when there is no layout or
    // the bytes end before the sample does: the caller then goes through parseIntoBlock.
    Q_ALWAYS_INLINE bool read(quint32 number, const QByteArray& data, quint64& offset)
    {
        if (layout.empty() || quint64(data.size()) < offset + quint64(layoutBytes))
            return false;
        const uchar* at = reinterpret_cast<const uchar*>(data.constData()) + offset;
        if (layout.size() == 1) {
            const Column& column = layout.front();
            values.push_back(
                DeviceValues::decodeScalar(at, column.width, column.isSigned) * column.scale);
        } else {
            for (const Column& column : layout) {
                values.push_back(
                    DeviceValues::decodeScalar(at, column.width, column.isSigned) * column.scale);
                at += column.width;
            }
        }
        numbers.push_back(number);
        offset += quint64(layoutBytes);
        return true;
    }
};
