#pragma once

#include "DSP/Kernels/NumericArray/NumericArray.h"

#include <QVector>

// Speed and heading of a radio tag from its horizontal positions (20 per second in the football
// edition): both coordinates pass a zero-phase 5th-order Butterworth low-pass (cut-off 0.05 of the
// Nyquist frequency), are differentiated, and the speed is smoothed once more and given in the
// position unit per second times 3.6 (km/h for metres).
namespace Dsp {

// The low-pass, direct form II transposed, a0 = 1.
struct SpeedLowPass
{
    static const double b[6];
    static const double a[6];
    // The filter's state after a constant input of 1 (scaled by a signal's first value so that a
    // filter run starts without a step).
    static const double zi[5];
};

// Zero-phase filtering needs this many values; shorter series give nothing.
constexpr int kZeroPhaseMinLength = 16;
// Speeds need one value more (the speed series is one shorter than the positions).
constexpr int kRadioSpeedMinLength = kZeroPhaseMinLength + 1;

// The low-pass over x from the 5-value state z; as many values as x.
QVector<double> filter(const QVector<double>& x, const double z[5]);
// Forward and backward through the low-pass over x extended at both ends by 15 values reflected
// about the end values; as many values as x, nothing when x has fewer than 16.
QVector<double> filtfilt(const QVector<double>& x);

struct RadioSpeed
{
    // n - 1 values for n positions.
    QVector<double> speed;
    // Direction of motion in degrees, counter-clockwise from +x, in [0, 360); NaN where the
    // smoothed position does not move.
    QVector<double> heading;
};
// Speed and heading of the positions (x, y) sampled fs times a second. The shorter of x and y
// counts; fewer than 17 positions, or fs not above 0, give nothing.
RadioSpeed calculateSpeed(const QVector<double>& x, const QVector<double>& y, double fs);

} // namespace Dsp

// The kernel on the numeric array record, as the processors call it: X and Y vectors of n
// values, V and A made n - 1 long (0 long for too few positions). V and A are reused across calls.
using Array_real_TcalculateSpeedcalcu = emxArray_real_T;
void calculateSpeed(const Array_real_TcalculateSpeedcalcu* X, const Array_real_TcalculateSpeedcalcu* Y,
    double fs, Array_real_TcalculateSpeedcalcu* V, Array_real_TcalculateSpeedcalcu* A);
void InitArray_real_TcalculateSpeed(Array_real_TcalculateSpeedcalcu** pEmxArray, int numDimensions);
void DestroyArray_real_TcalculateSpeed(Array_real_TcalculateSpeedcalcu* emxArray);
