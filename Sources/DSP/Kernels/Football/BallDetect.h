#pragma once

#include "DSP/Kernels/NumericArray/NumericArray.h"

#include <QVector>

// Ball contacts from the magnetometer of a shin-worn tag: a kick swings the leg fast, so the
// magnitude of the compensated magnetic field changes quickly for a few samples. The contact
// index of a sample is the sum of the absolute changes of the magnitude over a trailing window
// of sumWidth + 1 samples (the change of the first sample counts as 0).
namespace Dsp {

// One index per magnitude; nothing for no magnitudes. A negative sumWidth counts as 0.
QVector<double> ballContactIndex(const QVector<double>& magnitudes, int sumWidth);

} // namespace Dsp

// The kernels on the numeric array record, as the processor calls them: samplesOut is the input
// sample numbers, ballpossession the index of each; both as long as the shorter of the sample
// numbers and the magnitudes (0 long for none). The other series and numbers are not used.
using Array_real_TballDetectballDetec = emxArray_real_T;
using Array_real_TballDetectOnlyMagba = emxArray_real_T;
void ballDetect(const Array_real_TballDetectballDetec* samples,
    const Array_real_TballDetectballDetec* angle, const Array_real_TballDetectballDetec* magnitudes,
    const Array_real_TballDetectballDetec* speed, double threshold, double sumWidth,
    Array_real_TballDetectballDetec* samplesOut, Array_real_TballDetectballDetec* ballpossession);
void ballDetectOnlyMag(const Array_real_TballDetectOnlyMagba* samples,
    const Array_real_TballDetectOnlyMagba* magnitudes, double threshold, double sumWidth,
    Array_real_TballDetectOnlyMagba* samplesOut, Array_real_TballDetectOnlyMagba* ballpossession);
