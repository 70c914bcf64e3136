#pragma once

#include "DSP/Kernels/KernelSeries.h"

namespace Dsp {

// Steps per 2 s of one buffer of acceleration magnitudes (g) at fs Hz: the magnitude goes
// through the counts' FIR high-pass (from rest), peaks above 0.25 g at least fs / 4 samples
// apart are steps, and the steps are counted in the counts' 2 s windows (a step on a window
// border counts in both).
ScalarSeries stepsPerTwoSeconds(const ScalarSeries& magnitude, int fs);

} // namespace Dsp
