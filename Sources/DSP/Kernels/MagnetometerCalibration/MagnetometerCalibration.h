#pragma once

#include "DSP/Kernels/MagnetometerCalibration/EllipsoidFit.h"
#include "DSP/Kernels/NumericArray/NumericArray.h"

namespace Dsp {

// The magnetometer's distortion from readings taken in all orientations: samples of exactly
// (0, 0, 0) are dropped, a first ellipsoid fit gives a centre, samples whose distance from that
// centre differs from the mean distance by 4.0 or more are left out, and a second fit over the
// rest is the result. Fails (ok false) when no sample is left for either fit or either fit
// fails; the shortest of the three lengths is used.
EllipsoidFit magnetometerCalibration(QVector<double> x, QVector<double> y, QVector<double> z);
// The same on the caller's samples, which hold the samples of the last fit afterwards.
EllipsoidFit magnetometerCalibrationInPlace(
    QVector<double>& x, QVector<double>& y, QVector<double>& z);

} // namespace Dsp

// The kernel on the numeric array record: x, y and z vectors of equal length, shortened to the
// samples of the second fit (the caller only destroys them); the fit's centre (3), radii (3),
// directions (9, column-major) and algebraic parameters (9) written to the four outputs, every
// value NaN when the samples determine no ellipsoid. The set-up and tear-down have nothing to
// do: the limits the kernel compares with are constants.
using c_Array_real_TmagnetometerCalib = emxArray_real_T;
void magnetometerCalibration(c_Array_real_TmagnetometerCalib* x, c_Array_real_TmagnetometerCalib* y,
    c_Array_real_TmagnetometerCalib* z, double e_center[3], double e_radii[3],
    double e_eigenvecs[9], double e_algebraic[9]);

// A complex number as the kernels hand it over: real part first.
struct creal_T
{
    double re;
    double im;
};

// One fit on the numeric array record: X is n x 3 (columns x, y, z). Gives what
// Dsp::ellipsoidFit gives on the same points, with the radii as complex numbers (the principal
// square root of 1 / eigenvalue: purely imaginary for a negative eigenvalue, where the real
// radius is 0) and the directions as complex numbers with imaginary part 0. Every value is NaN
// when the points determine no ellipsoid or X is not n x 3.
void ellipsoid_fit(const c_Array_real_TmagnetometerCalib* X, double center[3], creal_T radii[3],
    creal_T evecs[9], double v[9]);
inline void magnetometerCalibration_initialize() { }
inline void magnetometerCalibration_terminate() { }
void DestroyArray_real_TmagnetometerCalibration(c_Array_real_TmagnetometerCalib* emxArray);
