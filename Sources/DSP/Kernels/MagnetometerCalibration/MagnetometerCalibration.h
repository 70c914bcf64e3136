#pragma once

#include "DSP/Kernels/MagnetometerCalibration/EllipsoidFit.h"

namespace Dsp {

// The magnetometer's distortion from readings taken in all orientations: samples of exactly
// (0, 0, 0) are dropped, a first ellipsoid fit gives a centre, samples whose distance from that
// centre differs from the mean distance by 4.0 or more are left out, and a second fit over the
// rest is the result. Fails (ok false) when no sample is left for either fit or either fit
// fails; the shortest of the three lengths is used.
EllipsoidFit magnetometerCalibration(QVector<double> x, QVector<double> y, QVector<double> z);

} // namespace Dsp
