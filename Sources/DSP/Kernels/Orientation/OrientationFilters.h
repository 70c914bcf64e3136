#pragma once

#include <QVector>

namespace Dsp {

// The two orientation filters of the quaternion processor, in double precision: Madgwick's
// gradient-descent filter and Mahony's complementary filter, each in the form of its authors'
// reference code (so that results agree with other implementations of the published filters).
// The state quaternion (q0, q1, q2, q3) = (w, x, y, z) turns earth-frame vectors into the sensor
// frame as conj(q) * v * q; the earth frame has z up and the magnetic field's horizontal part
// along x.

struct OrientationState
{
    double q0 = 1.0;
    double q1 = 0.0;
    double q2 = 0.0;
    double q3 = 0.0;
    // Mahony's integral feedback; it stays 0 while its gain is 0.
    double integralFBx = 0.0;
    double integralFBy = 0.0;
    double integralFBz = 0.0;
};

// One sample as the filters take it: angular rates (rad/s), accelerometer and magnetometer in any
// units of their own (each vector is normalised). A magnetometer of (0, 0, 0) selects the
// gravity-only form; an accelerometer of (0, 0, 0) skips the correction of that sample.
struct ImuSample
{
    double gx = 0.0, gy = 0.0, gz = 0.0;
    double ax = 0.0, ay = 0.0, az = 0.0;
    double mx = 0.0, my = 0.0, mz = 0.0;
};

struct OrientationGains
{
    double sampleFreq = 100.0; // samples per second
    double beta = 0.9068996821171088; // Madgwick: sqrt(3/4) * (pi/3), the gyroscope error
    double twoKp = 1.0; // Mahony: twice the proportional gain
    double twoKi = 0.0; // Mahony: twice the integral gain
};

enum class OrientationAlgorithm { Madgwick = 0, Mahony = 1 };

// 1/sqrt(x), computed exactly.
double invSqrt(double x);

// One filter step on the state. When the correction's gradient is exactly zero (the measured
// directions already match the state), the correction is skipped: normalising a zero gradient
// would turn the state into NaN for the rest of the recording.
void madgwickUpdate(OrientationState& state, const OrientationGains& gains, const ImuSample& s);
void madgwickUpdateImu(OrientationState& state, const OrientationGains& gains, const ImuSample& s);
void mahonyUpdate(OrientationState& state, const OrientationGains& gains, const ImuSample& s);
void mahonyUpdateImu(OrientationState& state, const OrientationGains& gains, const ImuSample& s);

// The state after each sample, the filter fed from the given state (which is left at the last).
QVector<OrientationState> orientationSeries(OrientationAlgorithm algorithm,
    const OrientationGains& gains, const QVector<ImuSample>& samples, OrientationState& state);

} // namespace Dsp
