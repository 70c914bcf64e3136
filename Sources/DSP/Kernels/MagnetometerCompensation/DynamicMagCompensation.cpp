#include "DSP/Kernels/MagnetometerCompensation/DynamicMagCompensation.h"

#include "DSP/Kernels/NumericArray/ArrayVector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Dsp {

namespace {

    constexpr double kOutlierDistance = 100.0;
    constexpr int kSmoothingTaps = 100;
    constexpr int kJumpLag = 25;
    constexpr double kJumpThreshold = 15.0;
    constexpr double kFitDistance = 100.0;

    double mean(const double* v, int count)
    {
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += v[i];
        return sum / double(count);
    }

    // Solves a * c = h by Gaussian elimination with partial pivoting (the earlier row wins a
    // tie). A singular system gives infinite or NaN components, which the caller turns into 0.
    std::array<double, 3> solve3(double (&a)[3][3], double (&h)[3])
    {
        int pivot = 0;
        for (int r = 1; r < 3; ++r) {
            if (std::abs(a[r][0]) > std::abs(a[pivot][0]))
                pivot = r;
        }
        if (pivot != 0) {
            std::swap(a[0], a[pivot]);
            std::swap(h[0], h[pivot]);
        }
        for (int r = 1; r < 3; ++r) {
            const double f = a[r][0] / a[0][0];
            a[r][1] -= f * a[0][1];
            a[r][2] -= f * a[0][2];
            h[r] -= f * h[0];
        }
        if (std::abs(a[2][1]) > std::abs(a[1][1])) {
            std::swap(a[1], a[2]);
            std::swap(h[1], h[2]);
        }
        const double f = a[2][1] / a[1][1];
        a[2][2] -= f * a[1][2];
        h[2] -= f * h[1];
        std::array<double, 3> c;
        c[2] = h[2] / a[2][2];
        c[1] = (h[1] - a[1][2] * c[2]) / a[1][1];
        c[0] = (h[0] - a[0][1] * c[1] - a[0][2] * c[2]) / a[0][0];
        return c;
    }

    // The least-squares centre of a sphere through the segment's samples that lie within
    // kFitDistance of the segment's means on every axis.
    std::array<double, 3> sphereCentre(const double* x, const double* y, const double* z, int count)
    {
        const double mx = mean(x, count);
        const double my = mean(y, count);
        const double mz = mean(z, count);
        QVector<double> u, v, w;
        for (int i = 0; i < count; ++i) {
            if (std::abs(x[i] - mx) < kFitDistance && std::abs(y[i] - my) < kFitDistance
                && std::abs(z[i] - mz) < kFitDistance) {
                u.append(x[i]);
                v.append(y[i]);
                w.append(z[i]);
            }
        }
        const int m = u.size();
        const double ub = mean(u.constData(), m);
        const double vb = mean(v.constData(), m);
        const double wb = mean(w.constData(), m);
        double s[9] = {}; // sums of u(u-ub), v(v-vb), w(w-wb), u(v-vb), u(w-wb), v(w-wb), then h
        double h[3] = {};
        for (int i = 0; i < m; ++i) {
            const double du = u.at(i) - ub;
            const double dv = v.at(i) - vb;
            const double dw = w.at(i) - wb;
            const double sq = u.at(i) * u.at(i) + v.at(i) * v.at(i) + w.at(i) * w.at(i);
            s[0] += u.at(i) * du;
            s[1] += v.at(i) * dv;
            s[2] += w.at(i) * dw;
            s[3] += u.at(i) * dv;
            s[4] += u.at(i) * dw;
            s[5] += v.at(i) * dw;
            h[0] += sq * du;
            h[1] += sq * dv;
            h[2] += sq * dw;
        }
        const double n = double(m);
        double a[3][3] = {{2 * s[0] / n, 2 * s[3] / n, 2 * s[4] / n},
            {2 * s[3] / n, 2 * s[1] / n, 2 * s[5] / n}, {2 * s[4] / n, 2 * s[5] / n, 2 * s[2] / n}};
        for (double& value : h)
            value /= n;
        return solve3(a, h);
    }

} // namespace

CompensatedField dynamicMagCompensation(
    const QVector<double>& x, const QVector<double>& y, const QVector<double>& z)
{
    const int n = std::min({x.size(), y.size(), z.size()});
    CompensatedField out;
    out.x = QVector<double>(n, 0.0);
    out.y = QVector<double>(n, 0.0);
    out.z = QVector<double>(n, 0.0);
    if (n == 0)
        return out;

    QVector<double> strength(n);
    for (int i = 0; i < n; ++i)
        strength[i] = std::sqrt(x.at(i) * x.at(i) + y.at(i) * y.at(i) + z.at(i) * z.at(i));
    const double mu = mean(strength.constData(), n);
    for (double& r : strength) {
        if (std::abs(r - mu) > kOutlierDistance)
            r = mu;
    }
    // Causal moving average with zero initial state: the first values are partial sums. A NaN
    // or infinite strength counts only while it is inside the window: the running sum holds the
    // finite strengths alone, beside a count of each kind of the others, since a NaN added to
    // the sum would stay in it for the rest of the chunk (and inf - inf is NaN as well).
    QVector<double> smooth(n);
    double window = 0.0;
    int nans = 0;
    int infinities = 0;
    auto count = [&](double r, int step) {
        if (std::isnan(r))
            nans += step;
        else if (std::isinf(r))
            infinities += step;
        else
            window += step * r;
    };
    for (int i = 0; i < n; ++i) {
        count(strength.at(i), 1);
        if (i >= kSmoothingTaps)
            count(strength.at(i - kSmoothingTaps), -1);
        smooth[i] = nans > 0 ? std::numeric_limits<double>::quiet_NaN()
            : infinities > 0 ? std::numeric_limits<double>::infinity()
                             : window / double(kSmoothingTaps);
    }
    // The smoothed strength against itself kJumpLag samples earlier, both padded with 1
    // (j counts from 0 here; the padded sequences have n + kJumpLag values).
    const int padded = n + kJumpLag;
    auto smoothOr1 = [&](int i) { return i >= 0 && i < n ? smooth.at(i) : 1.0; };
    QVector<bool> jump(padded);
    for (int j = 0; j < padded; ++j)
        jump[j] = std::abs(smoothOr1(j - kJumpLag) - smoothOr1(j)) > kJumpThreshold;
    // Segment boundaries, 0-based: the start, every rising edge (the sample before the jump
    // signal turns true), the end of the padded run.
    QVector<int> bounds {0};
    for (int j = 0; j + 1 < padded; ++j) {
        if (!jump.at(j) && jump.at(j + 1))
            bounds.append(j);
    }
    bounds.append(padded - 1);

    for (int k = 0; k + 1 < bounds.size(); ++k) {
        const int start = bounds.at(k);
        const int stop = std::min(bounds.at(k + 1), n - 1);
        if (stop < start)
            continue;
        const int count = stop - start + 1;
        const std::array<double, 3> c
            = sphereCentre(x.constData() + start, y.constData() + start, z.constData() + start, count);
        for (int i = start; i <= stop; ++i) {
            out.x[i] = x.at(i) - c[0];
            out.y[i] = y.at(i) - c[1];
            out.z[i] = z.at(i) - c[2];
        }
    }
    for (QVector<double>* axis : {&out.x, &out.y, &out.z}) {
        for (double& value : *axis) {
            if (std::isnan(value))
                value = 0.0;
        }
    }
    return out;
}

} // namespace Dsp

void dynamicMagCompensation(const c_Array_real_TdynamicMagCompens* x,
    const c_Array_real_TdynamicMagCompens* y, const c_Array_real_TdynamicMagCompens* z,
    c_Array_real_TdynamicMagCompens* xOut, c_Array_real_TdynamicMagCompens* yOut,
    c_Array_real_TdynamicMagCompens* zOut)
{
    const Dsp::CompensatedField out
        = Dsp::dynamicMagCompensation(Dsp::vectorOf(x), Dsp::vectorOf(y), Dsp::vectorOf(z));
    Dsp::assignVector(xOut, out.x);
    Dsp::assignVector(yOut, out.y);
    Dsp::assignVector(zOut, out.z);
}

void InitArray_real_TdynamicMagCompensation(
    c_Array_real_TdynamicMagCompens** pEmxArray, int numDimensions)
{
    emxInit_real_T(pEmxArray, numDimensions);
}

void DestroyArray_real_TdynamicMagCompensation(c_Array_real_TdynamicMagCompens* emxArray)
{
    emxDestroyArray_real_T(emxArray);
}
