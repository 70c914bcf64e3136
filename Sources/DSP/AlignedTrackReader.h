#pragma once

#include "DSP/Kernels/KernelSeries.h"

class Track;

// Reads a track alongside the chunk ranges of another (the first input of a step), for kernels
// that look a sample up at or before a number: each call hands out the samples up to the end of
// the next range, starting with the last sample before it, so that a lookup near a chunk border
// finds what it would find in the whole track. Ranges must be asked for in ascending order.
// Reading goes through TrackRangeReader (chunk by chunk, under the track's lock).
class AlignedTrackReader
{
public:
    explicit AlignedTrackReader(Track* track);

    // The samples after the previous range's end up to last, preceded by the last sample read
    // before them when there is one.
    Dsp::ScalarSeries scalarUpTo(quint32 last);
    // The same for a vector track; when no sample lies at or before last, the track's first
    // sample (after last) is handed out, so a lookup finds the first later sample.
    Dsp::VectorSeries vectorUpTo(quint32 last);

private:
    // The part [next, last] of the track still to read; false when it is empty.
    bool nextRange(quint32 last, quint32* first);

    Track* track;
    qint64 nextFirst = 0;
    Dsp::ScalarSeries carriedScalar;
    Dsp::VectorSeries carriedVector;
};
