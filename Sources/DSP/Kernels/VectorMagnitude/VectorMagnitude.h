#pragma once

#include "DSP/Kernels/KernelSeries.h"

namespace Dsp {

// The length sqrt(x^2 + y^2 + z^2) at every sample number of x for which y and z hold a sample
// at exactly that number; numbers where an axis has no sample give no output. The three series
// must be ascending.
ScalarSeries vectorMagnitude(const ScalarSeries& x, const ScalarSeries& y, const ScalarSeries& z);

} // namespace Dsp
