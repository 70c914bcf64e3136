/*
 * Turns tag positions into speed and heading by smoothing, differencing and smoothing the speed
 * again. Each smoothing runs the same recursive filter forward and then backward, so that the
 * delays of the two passes cancel. The functions on array records at the end wrap this calculation
 * and the record's memory handling.
 */
#include "RadioSpeed.h"

#include "DSP/Kernels/NumericArray/ArrayVector.h"

#include <algorithm>
#include <cmath>

namespace Dsp {

const double SpeedLowPass::b[6] = {2.3409914930890008e-06, 1.1704957465445004e-05,
    2.3409914930890008e-05, 2.3409914930890008e-05, 1.1704957465445004e-05,
    2.3409914930890008e-06};
const double SpeedLowPass::a[6] = {1.0, -4.491830965077048, 8.09405541782665,
    -7.312081280150386, 3.3110475619884006, -0.6011158228598389};
const double SpeedLowPass::zi[5] = {0.9999976589984179, -3.491845010990777, 4.602186996839283,
    -2.709917693152263, 0.6011181638452673};

namespace {

// Reflection reads as far as index 15 from either end, which is why 16 values are the minimum.
constexpr int kReflected = kZeroPhaseMinLength - 1;
constexpr double kRadToDeg = 57.29577951308232;

} // namespace

QVector<double> filter(const QVector<double>& x, const double z[5])
{
    const double* b = SpeedLowPass::b;
    const double* a = SpeedLowPass::a;
    double s[5] = {z[0], z[1], z[2], z[3], z[4]};
    QVector<double> y(x.size());
    for (int k = 0; k < x.size(); ++k) {
        const double in = x.at(k);
        const double out = b[0] * in + s[0];
        // The states must be updated in this order, since each one reads the next before that is
        // overwritten.
        s[0] = b[1] * in + s[1] - a[1] * out;
        s[1] = b[2] * in + s[2] - a[2] * out;
        s[2] = b[3] * in + s[3] - a[3] * out;
        s[3] = b[4] * in + s[4] - a[4] * out;
        s[4] = b[5] * in - a[5] * out;
        y[k] = out;
    }
    return y;
}

QVector<double> filtfilt(const QVector<double>& x)
{
    const int n = x.size();
    if (n < kZeroPhaseMinLength)
        return {};
    QVector<double> e;
    e.reserve(n + 2 * kReflected);
    const double first = x.first();
    const double last = x.last();
    // Reflecting through the end point keeps both level and slope: a series starting 10, 12, 13 is
    // preceded by 7, 8.
    for (int i = kReflected; i >= 1; --i)
        e.append(2.0 * first - x.at(i));
    e += x;
    for (int i = 1; i <= kReflected; ++i)
        e.append(2.0 * last - x.at(n - 1 - i));

    double z[5];
    // Starts the filter as if the first value had lasted forever, which avoids a start-up swing.
    for (int i = 0; i < 5; ++i)
        z[i] = SpeedLowPass::zi[i] * e.first();
    QVector<double> y = filter(e, z);
    std::reverse(y.begin(), y.end());
    for (int i = 0; i < 5; ++i)
        z[i] = SpeedLowPass::zi[i] * y.first();
    y = filter(y, z);
    std::reverse(y.begin(), y.end());
    // Cuts off the extension, which has absorbed the effects at the ends.
    return y.mid(kReflected, n);
}

RadioSpeed calculateSpeed(const QVector<double>& x, const QVector<double>& y, double fs)
{
    RadioSpeed out;
    const int n = qMin(x.size(), y.size());
    // Written as a negation so that a NaN rate is refused too.
    if (n < kRadioSpeedMinLength || !(fs > 0.0) || !std::isfinite(fs))
        return out;
    const double dt = 1.0 / fs;
    const QVector<double> xf = filtfilt(x.mid(0, n));
    const QVector<double> yf = filtfilt(y.mid(0, n));
    QVector<double> v(n - 1);
    out.heading.resize(n - 1);
    for (int i = 0; i + 1 < n; ++i) {
        const double dx = xf.at(i + 1) - xf.at(i);
        const double dy = yf.at(i + 1) - yf.at(i);
        const double vx = dx / dt;
        const double vy = dy / dt;
        v[i] = std::sqrt(vx * vx + vy * vy);
        // atan of dy / dx, then turned into the quadrant of (dx, dy).
        double h = std::atan(dy / dx) * kRadToDeg;
        // At most one of the next three corrections applies. Moves of (-1, -1), (1, -1) and (-1,
        // 1) give 45, -45 and -45 degrees and become 225, 315 and 135. Without movement, 0 / 0 is
        // NaN, which fails every comparison and stays.
        if (h >= 0.0 && dy < 0.0)
            h += 180.0;
        if (h < 0.0 && dy <= 0.0)
            h = (h + 90.0) + 270.0;
        if (h < 0.0 && dy > 0.0)
            h += 180.0;
        // Exactly along -x the quotient is -0 and no correction above applies; the direction of
        // travel is 180.
        if (dy == 0.0 && dx < 0.0)
            h = 180.0;
        out.heading[i] = h;
    }
    // The speed series has n - 1 values, so 17 positions are needed to leave the 16 that the
    // filter requires.
    out.speed = filtfilt(v);
    for (double& value : out.speed)
        value *= 3.6;
    return out;
}

} // namespace Dsp

void calculateSpeed(const Array_real_TcalculateSpeedcalcu* X, const Array_real_TcalculateSpeedcalcu* Y,
    double fs, Array_real_TcalculateSpeedcalcu* V, Array_real_TcalculateSpeedcalcu* A)
{
    // The inputs are copied and the result is complete before V or A is written.
    const Dsp::RadioSpeed result = Dsp::calculateSpeed(Dsp::vectorOf(X), Dsp::vectorOf(Y), fs);
    Dsp::assignVector(V, result.speed);
    Dsp::assignVector(A, result.heading);
}

// The record belongs to the caller, who releases it with the matching destroy function.
void InitArray_real_TcalculateSpeed(Array_real_TcalculateSpeedcalcu** pEmxArray, int numDimensions)
{
    emxInit_real_T(pEmxArray, numDimensions);
}

void DestroyArray_real_TcalculateSpeed(Array_real_TcalculateSpeedcalcu* emxArray)
{
    emxDestroyArray_real_T(emxArray);
}
