#pragma once

#include "DSP/Kernels/KernelSeries.h"

namespace Dsp {

// Trailing moving average over windowSize values. Output i is the mean of the values at
// positions max(0, i - windowSize + 1) .. i (the window grows until it is full), at the sample
// number of position i - c / 2 with c the window's length at i. While the window grows, two
// consecutive outputs can carry the same sample number; the last windowSize / 2 sample numbers
// receive no output.
//
// N is the shorter of the two lists; windowSize < 1, windowSize > N or N = 0 give empty lists.
ScalarSeries movingAverage(const QVector<double>& values, const QVector<quint32>& sampleNumbers,
    int windowSize);

} // namespace Dsp
