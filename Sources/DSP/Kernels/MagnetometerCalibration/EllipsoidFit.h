#pragma once

#include <QVector>

#include <array>

namespace Dsp {

// An ellipsoid p1 x^2 + p2 y^2 + p3 z^2 + 2 p4 xy + 2 p5 xz + 2 p6 yz + 2 p7 x + 2 p8 y + 2 p9 z = 1
// fitted by least squares, with its centre, semi-axes and their directions.
struct EllipsoidFit
{
    // False when there was nothing to fit or the points determine no ellipsoid: fewer than nine
    // points, points in one plane or on another degenerate surface (singular normal equations),
    // or a centre, radius or direction that is not a finite number.
    bool ok = false;
    std::array<double, 3> center {};
    // Radius k belongs to column k of eigenvectors. A radius of 0 marks a negative eigenvalue:
    // the points describe no ellipsoid along that direction.
    std::array<double, 3> radii {};
    // 3 x 3, column-major; column k is the unit direction of semi-axis k. The columns come in
    // ascending order of their eigenvalues (descending radii), each signed so that its largest
    // component is positive.
    std::array<double, 9> eigenvectors {};
    std::array<double, 9> algebraic {};
    // The eigenvalue of each direction (radius k is the square root of 1 / eigenvalue k).
    std::array<double, 3> eigenvalues {};
};

// Fits the points (x[i], y[i], z[i]); uses the shortest of the three lengths.
EllipsoidFit ellipsoidFit(const QVector<double>& x, const QVector<double>& y, const QVector<double>& z);

} // namespace Dsp
