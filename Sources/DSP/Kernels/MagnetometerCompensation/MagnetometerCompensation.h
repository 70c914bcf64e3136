#pragma once

#include "DSP/Kernels/NumericArray/NumericArray.h"

#include <QVector>

#include <array>

namespace Dsp {

// Compensated magnetometer axes, one value per input sample.
struct CompensatedField
{
    QVector<double> x;
    QVector<double> y;
    QVector<double> z;
};

// Undoes a stored calibration: each reading minus the ellipsoid's centre, turned into the
// ellipsoid's axes, every axis shrunk to the smallest radius and turned back, so that the
// readings lie on a sphere about zero. eigenvectors is 3 x 3, column-major, column k the
// direction of radius k. NaN radii are passed over when the smallest is chosen; a radius of 0
// or NaN gives infinite or NaN values, as computed. Uses the shortest of the three lengths.
CompensatedField compensateMagnetoMeter(const QVector<double>& x, const QVector<double>& y,
    const QVector<double>& z, const std::array<double, 3>& center,
    const std::array<double, 3>& radii, const std::array<double, 9>& eigenvectors);

} // namespace Dsp

// The kernel on the numeric array record: x, y and z vectors, the calibration's centre (3), radii
// (3) and directions (9, column-major); xC, yC and zC made row vectors of one value per sample
// (made empty by InitArray_real_TcompensateMagnetoMeter with two dimensions, reused across
// calls). The set-up and tear-down have nothing to do: the limits the kernel compares with are
// constants.
using c_Array_real_TcompensateMagneto = emxArray_real_T;
void compensateMagnetoMeter(const c_Array_real_TcompensateMagneto* x,
    const c_Array_real_TcompensateMagneto* y, const c_Array_real_TcompensateMagneto* z,
    const double center[3], const double radii[3], const double eigenvecs[9],
    c_Array_real_TcompensateMagneto* xC, c_Array_real_TcompensateMagneto* yC,
    c_Array_real_TcompensateMagneto* zC);
inline void compensateMagnetoMeter_initialize() { }
inline void compensateMagnetoMeter_terminate() { }
void InitArray_real_TcompensateMagnetoMeter(
    c_Array_real_TcompensateMagneto** pEmxArray, int numDimensions);
void DestroyArray_real_TcompensateMagnetoMeter(c_Array_real_TcompensateMagneto* emxArray);
