#include "DSP/Kernels/MagnetometerCalibration/MagnetometerCalibration.h"

#include <algorithm>
#include <cmath>

namespace Dsp {

namespace {

    // Samples further than this from the mean distance to the first centre are outliers.
    constexpr double kOutlierDistance = 4.0;

    template <typename Keep>
    void keepSamples(QVector<double>& x, QVector<double>& y, QVector<double>& z, Keep keep)
    {
        int kept = 0;
        for (int i = 0; i < x.size(); ++i) {
            if (!keep(x.at(i), y.at(i), z.at(i)))
                continue;
            x[kept] = x.at(i);
            y[kept] = y.at(i);
            z[kept] = z.at(i);
            ++kept;
        }
        x.resize(kept);
        y.resize(kept);
        z.resize(kept);
    }

} // namespace

EllipsoidFit magnetometerCalibration(QVector<double> x, QVector<double> y, QVector<double> z)
{
    const int n = std::min({x.size(), y.size(), z.size()});
    x.resize(n);
    y.resize(n);
    z.resize(n);
    keepSamples(x, y, z, [](double a, double b, double c) {
        return std::sqrt(a * a + b * b + c * c) != 0.0;
    });
    const EllipsoidFit first = ellipsoidFit(x, y, z);
    if (!first.ok)
        return first;

    const auto& c = first.center;
    auto distance = [&c](double a, double b, double d) {
        return std::sqrt((a - c[0]) * (a - c[0]) + (b - c[1]) * (b - c[1]) + (d - c[2]) * (d - c[2]));
    };
    double sum = 0.0;
    for (int i = 0; i < x.size(); ++i)
        sum += distance(x.at(i), y.at(i), z.at(i));
    const double mean = sum / x.size();
    keepSamples(x, y, z, [&](double a, double b, double d) {
        return std::abs(mean - distance(a, b, d)) < kOutlierDistance;
    });
    return ellipsoidFit(x, y, z);
}

} // namespace Dsp
