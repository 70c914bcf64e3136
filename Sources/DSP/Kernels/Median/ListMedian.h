#pragma once

#include "DSP/Kernels/KernelSeries.h"

namespace Dsp {

// Median over a sliding window of windowSize values of a list. The window starting at position
// left (left = 0 .. N - windowSize - 1, so N - windowSize windows; the window that starts at
// N - windowSize is not evaluated) gives the middle value of its sorted copy (the upper one for
// an even size), at the sample number of position left + windowSize / 2.
//
// N is the shorter of the two lists. A window that does not fit (windowSize < 1, windowSize >= N)
// gives empty lists.
ScalarSeries listMedian(const QVector<double>& values, const QVector<quint32>& sampleNumbers,
    int windowSize);

} // namespace Dsp
