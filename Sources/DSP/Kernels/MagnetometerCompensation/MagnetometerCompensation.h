#pragma once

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
