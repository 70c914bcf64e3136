/*
 * Runs an ellipsoid fit twice over magnetometer samples, using the centre from the first pass to
 * discard outliers before the second. The work happens in place on three parallel vectors, which
 * are filtered together so that one index keeps naming one sample. The array-record functions copy
 * records into vectors, call that code or a single fit, and write the results back, with NaN
 * standing for a failed fit.
 */
#include "DSP/Kernels/MagnetometerCalibration/MagnetometerCalibration.h"

#include "DSP/Kernels/NumericArray/ArrayVector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Dsp {

namespace {

    // Samples further than this from the mean distance to the first centre are outliers.
    constexpr double kOutlierDistance = 4.0;

    template <typename Keep>
    void keepSamples(QVector<double>& x, QVector<double>& y, QVector<double>& z, Keep keep)
    {
        // The three vectors must have equal length here. Since kept never exceeds i, a write lands
        // only on a sample that has already been read, and the survivors keep their order.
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
    // The parameters are by-value copies, so trimming them in place leaves the caller's vectors as
    // they were.
    return magnetometerCalibrationInPlace(x, y, z);
}

EllipsoidFit magnetometerCalibrationInPlace(
    QVector<double>& x, QVector<double>& y, QVector<double>& z)
{
    const int n = std::min({x.size(), y.size(), z.size()});
    x.resize(n);
    y.resize(n);
    z.resize(n);
    keepSamples(x, y, z, [](double a, double b, double c) {
        return std::sqrt(a * a + b * b + c * c) != 0.0;
    });
    // If this fit fails, the vectors are already cut to equal length and stripped of zero samples,
    // and they stay that way.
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
    // A successful first fit implies at least nine points, so the divisor is not zero. Outliers
    // still count in this mean, which stays fixed while samples are removed: with a mean of 50, a
    // distance of 53.9 is kept and 54 is dropped.
    const double mean = sum / x.size();
    keepSamples(x, y, z, [&](double a, double b, double d) {
        return std::abs(mean - distance(a, b, d)) < kOutlierDistance;
    });
    return ellipsoidFit(x, y, z);
}

} // namespace Dsp

namespace {

// The record holds the values afterwards, as a row when it was one, else as a column.
void shortenTo(emxArray_real_T* array, const QVector<double>& values)
{
    // The shape must be read before assignArray rewrites the record. A 1 x 50 record cut to 40
    // samples becomes 1 x 40, and a 50 x 1 record becomes 40 x 1.
    const bool row = array && array->numDimensions >= 2 && array->size && array->size[0] == 1;
    Dsp::assignArray(array, values, row ? 1 : values.size(), row ? values.size() : 1);
}

} // namespace

void magnetometerCalibration(c_Array_real_TmagnetometerCalib* x, c_Array_real_TmagnetometerCalib* y,
    c_Array_real_TmagnetometerCalib* z, double e_center[3], double e_radii[3],
    double e_eigenvecs[9], double e_algebraic[9])
{
    QVector<double> vx = Dsp::vectorOf(x);
    QVector<double> vy = Dsp::vectorOf(y);
    QVector<double> vz = Dsp::vectorOf(z);
    const Dsp::EllipsoidFit fit = Dsp::magnetometerCalibrationInPlace(vx, vy, vz);
    shortenTo(x, vx);
    shortenTo(y, vy);
    shortenTo(z, vz);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < 3; ++k) {
        e_center[k] = fit.ok ? fit.center[size_t(k)] : nan;
        e_radii[k] = fit.ok ? fit.radii[size_t(k)] : nan;
    }
    for (int k = 0; k < 9; ++k) {
        e_eigenvecs[k] = fit.ok ? fit.eigenvectors[size_t(k)] : nan;
        e_algebraic[k] = fit.ok ? fit.algebraic[size_t(k)] : nan;
    }
}

void ellipsoid_fit(const c_Array_real_TmagnetometerCalib* X, double center[3], creal_T radii[3],
    creal_T evecs[9], double v[9])
{
    Dsp::EllipsoidFit fit;
    // A rejected X leaves fit at its defaults, where ok is false, so the loops below write NaN.
    if (X && X->numDimensions == 2 && X->size && X->size[1] == 3 && X->size[0] >= 0) {
        const QVector<double> all = Dsp::vectorOf(X);
        const int rows = X->size[0];
        // Columns lie one after another: with 4 rows, x starts at 0, y at 4 and z at 8.
        fit = Dsp::ellipsoidFit(all.mid(0, rows), all.mid(rows, rows), all.mid(2 * rows, rows));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < 3; ++k) {
        center[k] = fit.ok ? fit.center[size_t(k)] : nan;
        const double lambda = fit.eigenvalues[size_t(k)];
        // An eigenvalue of -0.04 has a real radius of 0 and an imaginary part of sqrt(25) = 5.
        radii[k] = fit.ok
            ? creal_T {fit.radii[size_t(k)], lambda < 0.0 ? std::sqrt(-1.0 / lambda) : 0.0}
            : creal_T {nan, nan};
    }
    for (int k = 0; k < 9; ++k) {
        evecs[k] = fit.ok ? creal_T {fit.eigenvectors[size_t(k)], 0.0} : creal_T {nan, nan};
        v[k] = fit.ok ? fit.algebraic[size_t(k)] : nan;
    }
}

void DestroyArray_real_TmagnetometerCalibration(c_Array_real_TmagnetometerCalib* emxArray)
{
    emxDestroyArray_real_T(emxArray);
}
