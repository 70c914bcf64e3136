#pragma once

#include <QVector>

#include <array>
#include <cmath>

// Synthetic magnetometer readings for the calibration and compensation tests: points spread
// evenly over spheres and turned ellipsoids, the same in every run.
namespace MagnetometerPoints {

using Values = QVector<double>;

struct Points
{
    Values x, y, z;
    void append(double a, double b, double c)
    {
        x.append(a);
        y.append(b);
        z.append(c);
    }
    void append(const Points& other)
    {
        x += other.x;
        y += other.y;
        z += other.z;
    }
    int size() const { return x.size(); }
};

// Points spread evenly over the unit sphere (a Fibonacci lattice).
inline QVector<std::array<double, 3>> unitSphere(int count)
{
    QVector<std::array<double, 3>> out;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        out.append({r * std::cos(golden * i), r * std::sin(golden * i), z});
    }
    return out;
}

// The ellipsoid with the given centre and radii, its axes turned by `angle` radians about z.
inline Points ellipsoid(int count, std::array<double, 3> center, std::array<double, 3> radii, double angle)
{
    Points out;
    const double c = std::cos(angle), s = std::sin(angle);
    for (const auto& u : unitSphere(count)) {
        const double a = u[0] * radii[0], b = u[1] * radii[1], d = u[2] * radii[2];
        out.append(center[0] + c * a - s * b, center[1] + s * a + c * b, center[2] + d);
    }
    return out;
}

} // namespace MagnetometerPoints
