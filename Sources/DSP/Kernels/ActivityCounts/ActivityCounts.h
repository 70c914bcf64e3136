#pragma once

#include "DSP/Kernels/KernelSeries.h"

#include <QPair>

namespace Dsp {

// Activity counts of one buffer of acceleration samples (g) at fs Hz: the values go through the
// FIR high-pass and the IIR band-pass (both from rest at the buffer's first sample), and the
// absolute output is summed over windows of 2 * fs + 1 samples. Window j starts at the j-th
// multiple of 2 * fs (0-based index) and ends on the next start, so the sample on a border
// counts in both windows; a window needs its end sample, so the samples after the last full
// window are left over. Each count is stored at the sample number of its window's first sample.
// The windows run over positions, not sample numbers: a gap in the numbers is not bridged.
ScalarSeries activityCounts(const ScalarSeries& acceleration, int fs);
// The counts of two buffers, the same as two activityCounts calls, computed side by side.
QPair<ScalarSeries, ScalarSeries> activityCountsOfTwo(
    const ScalarSeries& first, const ScalarSeries& second, int fs);

// The same windowing over any per-sample series: the sum of values[p..p + 2 * fs] at
// numbers[p] for every full window. Shared by the counts and the steps.
ScalarSeries sumOverTwoSecondWindows(
    const QVector<quint32>& numbers, const QVector<double>& values, int fs);

} // namespace Dsp
