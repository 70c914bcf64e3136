#pragma once

#include "DSP/Kernels/MagnetometerCompensation/MagnetometerCompensation.h"

namespace Dsp {

// Compensation without a stored calibration, for one run of samples (a track chunk). The field
// strength, with readings more than 100 from its mean replaced by the mean, is smoothed over 100
// samples (zero initial state); where it changes by more than 15 over 25 samples a new segment
// begins (a boundary sample belongs to both neighbours, the later one wins). In each segment a
// sphere centre is fitted by least squares to the samples within 100 of the segment's mean on
// every axis, and every sample of the segment has that centre removed. A segment whose fit
// fails (no such samples, too few distinct ones, NaN readings) gives NaN, and every NaN output
// becomes 0; infinite values stay. A NaN reading counts in the smoothing only while it is inside
// its 100 samples, so it zeroes the segment that holds it and no other. Uses the shortest of the
// three lengths.
CompensatedField dynamicMagCompensation(
    const QVector<double>& x, const QVector<double>& y, const QVector<double>& z);

} // namespace Dsp

// The kernel on the numeric array record: x, y and z vectors; xOut, yOut and zOut made vectors of
// one value per sample (made empty by InitArray_real_TdynamicMagCompensation with one
// dimension, reused across calls).
using c_Array_real_TdynamicMagCompens = emxArray_real_T;
void dynamicMagCompensation(const c_Array_real_TdynamicMagCompens* x,
    const c_Array_real_TdynamicMagCompens* y, const c_Array_real_TdynamicMagCompens* z,
    c_Array_real_TdynamicMagCompens* xOut, c_Array_real_TdynamicMagCompens* yOut,
    c_Array_real_TdynamicMagCompens* zOut);
void InitArray_real_TdynamicMagCompensation(
    c_Array_real_TdynamicMagCompens** pEmxArray, int numDimensions);
void DestroyArray_real_TdynamicMagCompensation(c_Array_real_TdynamicMagCompens* emxArray);
