#pragma once

#include "DSP/Kernels/KernelSeries.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"

// Whole-track reads and writes of the activity-monitoring stages, for the tracks that are small
// enough to hold at once (2 s and minute tracks); the raw tracks go chunk by chunk instead.
namespace MerelSeriesIO {

// Every sample of a scalar track (or column of a vector track), ascending; nothing for null.
inline Dsp::ScalarSeries readAll(Track* track, quint32 first = 0, quint32 last = 0xFFFFFFFFu)
{
    Dsp::ScalarSeries out;
    if (!track)
        return out;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
        if (range.second < first || range.first > last)
            continue;
        out.append(TrackRangeReader::readScalar(
            track, qMax(range.first, first), qMin(range.second, last)));
    }
    return out;
}

// The samples in one run: stored as single adds would store them, under one lock a chunk.
inline void appendAll(Track* track, const Dsp::ScalarSeries& samples)
{
    if (!track)
        return;
    TrackChunk::addScalarRun(
        track, samples.numbers.constData(), samples.values.constData(), samples.size());
}

// Each sample of a scalar source, a chunk at a time, into dest at the same sample number with
// the value map(value).
template <typename Map> void mapEach(Track* source, Track* dest, Map map)
{
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(source)) {
        Dsp::ScalarSeries chunk = TrackRangeReader::readScalar(source, range.first, range.second);
        const int count = chunk.size();
        chunk.values.resize(count);
        double* values = chunk.values.data();
        for (int i = 0; i < count; ++i)
            values[i] = map(values[i]);
        appendAll(dest, chunk);
    }
}

// The value at sampleNumber or at the nearest earlier sample at most maxDistance before it, else
// 0; a cursor for ascending look-ups over a series.
class Cursor
{
public:
    explicit Cursor(const Dsp::ScalarSeries& series, quint32 maxDistance = 128)
        : s(series)
        , maxDistance(maxDistance)
    {
    }
    double at(quint32 sampleNumber)
    {
        const int n = s.size();
        if (position > 0 && position <= n && s.numbers.at(position - 1) > sampleNumber)
            position = 0;
        while (position < n && s.numbers.at(position) <= sampleNumber)
            ++position;
        if (position == 0)
            return 0.0;
        const quint32 found = s.numbers.at(position - 1);
        return sampleNumber - found <= maxDistance ? s.values.at(position - 1) : 0.0;
    }
    // Exactly at sampleNumber, else nothing.
    bool exactly(quint32 sampleNumber, double* value)
    {
        at(sampleNumber);
        if (position == 0 || s.numbers.at(position - 1) != sampleNumber)
            return false;
        *value = s.values.at(position - 1);
        return true;
    }

private:
    const Dsp::ScalarSeries& s;
    quint32 maxDistance;
    int position = 0;
};

} // namespace MerelSeriesIO
