#pragma once

#include "DSP/Kernels/KernelSeries.h"

namespace Dsp {

// Median over a window measured in sample numbers, not in samples: every sample s of the series
// whose number lies in [outFirst, outLast] gets the middle value (index count / 2 of the sorted
// window) of the values whose numbers lie in [s - halfWidth, s + halfWidth]. The window is cut
// at 0 and at the largest sample number; gaps in the series shrink it.
//
// The series must hold every sample within halfWidth of the output range, so a caller that
// reads a track chunk by chunk hands in the chunk's samples widened by halfWidth on each side;
// the result for a chunk is then the same as for the whole track. Numbers must be ascending.
ScalarSeries windowMedian(
    const ScalarSeries& series, quint32 halfWidth, quint32 outFirst, quint32 outLast);

} // namespace Dsp
