#pragma once

#include <QtGlobal>

#include <vector>

// Samples of one track gathered to be added in one go (TrackChunk::addBlock): the numbers in
// the order they came and, per sample, `columns` values (1 for a scalar track). Emptied by the
// add; the arrays keep their room, so a block used page after page allocates nothing.
struct TrackSampleBlock
{
    std::vector<quint32> numbers;
    std::vector<double> values;
    int columns = 0;

    int size() const { return int(numbers.size()); }
    bool isEmpty() const { return numbers.empty(); }
    void clear()
    {
        numbers.clear();
        values.clear();
    }
};
