#pragma once

#include "DSP/Kernels/KernelSeries.h"

namespace Dsp {

// The belt's heart rate on a 2 s grid, fed a chunk at a time: at i = 0, 128, 256, ... below the
// belt track's largest sample number, the mean of the belt values in 30..250 bpm whose sample
// numbers lie within 128 of i (both ends included); a grid point without such a value gets no
// sample. Only the samples the next grid points still need are kept between chunks.
class TwoSecondHeartRate
{
public:
    static constexpr quint32 kStep = 128;
    static constexpr double kLowest = 30.0;
    static constexpr double kHighest = 250.0;

    // lastSampleNumber: the belt track's largest sample number (the grid stops below it).
    explicit TwoSecondHeartRate(quint32 lastSampleNumber);

    // The grid values the chunk completes; with last, every value left.
    ScalarSeries feed(const ScalarSeries& chunk, bool last);

private:
    quint32 end;
    quint32 next = 0;
    ScalarSeries pending;
};

} // namespace Dsp
