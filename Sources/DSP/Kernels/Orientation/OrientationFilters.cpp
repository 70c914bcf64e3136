/*
 * Tracks orientation as a unit quaternion, advanced by one inertial sample at a time. Each step
 * takes the gyroscope rates, corrects them with the measured directions of gravity and, when
 * present, the magnetic field, then integrates over one sample period and rescales the state to
 * length 1. The Madgwick functions correct the quaternion's rate of change by a gradient, while
 * the Mahony functions correct the angular rates by an error vector. Every step builds on the
 * state left by the one before, so samples must arrive in time order and sampleFreq must not be 0.
 */
#include "DSP/Kernels/Orientation/OrientationFilters.h"

#include <cmath>

namespace Dsp {

namespace {

    // Exact comparison, so only a vector with all three components zero counts as absent; a tiny
    // reading is still normalised and used at full weight.
    bool isZero(double x, double y, double z) { return x == 0.0 && y == 0.0 && z == 0.0; }

    // The vector must not be zero: the factor would be infinite and 0 times infinity is NaN.
    // Callers test with isZero first.
    void normalise(double& x, double& y, double& z)
    {
        const double r = invSqrt(x * x + y * y + z * z);
        x *= r;
        y *= r;
        z *= r;
    }

    // Subtracts beta times the unit gradient from the rate of change; a zero gradient leaves the
    // rate alone.
    void applyGradient(double qDot[4], double s0, double s1, double s2, double s3, double beta)
    {
        const double normSquared = s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3;
        if (normSquared == 0.0)
            return;
        // Scaling by r makes the correction beta long whatever the size of the gradient. With the
        // default gains, 0.9069 over 1/100 s moves the state by about 0.009 per sample.
        const double r = invSqrt(normSquared);
        qDot[0] -= beta * s0 * r;
        qDot[1] -= beta * s1 * r;
        qDot[2] -= beta * s2 * r;
        qDot[3] -= beta * s3 * r;
    }

    // A first-order step: the rate is taken as constant over dt. The sum drifts off length 1, and
    // the rescaling restores it because the direction formulas of the next step assume a unit
    // quaternion.
    void integrateAndNormalise(OrientationState& q, const double qDot[4], double dt)
    {
        q.q0 += qDot[0] * dt;
        q.q1 += qDot[1] * dt;
        q.q2 += qDot[2] * dt;
        q.q3 += qDot[3] * dt;
        const double r = invSqrt(q.q0 * q.q0 + q.q1 * q.q1 + q.q2 * q.q2 + q.q3 * q.q3);
        q.q0 *= r;
        q.q1 *= r;
        q.q2 *= r;
        q.q3 *= r;
    }

    // Rate of change of the state from the gyroscope alone.
    void gyroRate(const OrientationState& q, const ImuSample& s, double qDot[4])
    {
        // Half the quaternion product of q and (0, gx, gy, gz), with the rates in the sensor
        // frame. From (1, 0, 0, 0) and gx = 1 the result is (0, 0.5, 0, 0).
        qDot[0] = 0.5 * (-q.q1 * s.gx - q.q2 * s.gy - q.q3 * s.gz);
        qDot[1] = 0.5 * (q.q0 * s.gx + q.q2 * s.gz - q.q3 * s.gy);
        qDot[2] = 0.5 * (q.q0 * s.gy - q.q1 * s.gz + q.q3 * s.gx);
        qDot[3] = 0.5 * (q.q0 * s.gz + q.q1 * s.gy - q.q2 * s.gx);
    }

    // Mahony's feedback: integral (when its gain is positive) and proportional terms added to
    // the rates, then the quaternion integrated with half the rates.
    void mahonyFeedbackAndIntegrate(OrientationState& q, const OrientationGains& gains,
        double gx, double gy, double gz, bool corrected, double halfex, double halfey,
        double halfez)
    {
        const double dt = 1.0 / gains.sampleFreq;
        // Without a correction the integral is neither changed nor applied, so the step runs on
        // the raw rates.
        if (corrected) {
            if (gains.twoKi > 0.0) {
                // Twice the gain times half the error is the gain times the whole error. Summed
                // over time, this builds up an offset that counters a steady gyroscope bias.
                q.integralFBx += gains.twoKi * halfex * dt;
                q.integralFBy += gains.twoKi * halfey * dt;
                q.integralFBz += gains.twoKi * halfez * dt;
                gx += q.integralFBx;
                gy += q.integralFBy;
                gz += q.integralFBz;
            } else {
                // Clearing the sum while the gain is off keeps an old offset from returning if the
                // gain is raised later.
                q.integralFBx = 0.0;
                q.integralFBy = 0.0;
                q.integralFBz = 0.0;
            }
            gx += gains.twoKp * halfex;
            gy += gains.twoKp * halfey;
            gz += gains.twoKp * halfez;
        }
        // Folds the time step and the factor 0.5 of the quaternion derivative into the rates, so
        // the sums below are already increments.
        gx *= 0.5 * dt;
        gy *= 0.5 * dt;
        gz *= 0.5 * dt;
        // The updates below need the components from before the step, so the three that are
        // overwritten first are copied. q3 changes last and needs no copy.
        const double qa = q.q0;
        const double qb = q.q1;
        const double qc = q.q2;
        q.q0 += -qb * gx - qc * gy - q.q3 * gz;
        q.q1 += qa * gx + qc * gz - q.q3 * gy;
        q.q2 += qa * gy - qb * gz + q.q3 * gx;
        q.q3 += qa * gz + qb * gy - qc * gx;
        const double r = invSqrt(q.q0 * q.q0 + q.q1 * q.q1 + q.q2 * q.q2 + q.q3 * q.q3);
        q.q0 *= r;
        q.q1 *= r;
        q.q2 *= r;
        q.q3 *= r;
    }

} // namespace

// Zero gives infinity, which is why the callers that scale measured vectors or gradients rule out
// zero beforehand.
double invSqrt(double x)
{
    return 1.0 / std::sqrt(x);
}

void madgwickUpdate(OrientationState& q, const OrientationGains& gains, const ImuSample& in)
{
    // With no field to compare against, only gravity can correct the state, and rotation about the
    // vertical then rests on the gyroscope.
    if (isZero(in.mx, in.my, in.mz)) {
        madgwickUpdateImu(q, gains, in);
        return;
    }
    double qDot[4];
    gyroRate(q, in, qDot);

    // A sample without acceleration skips the field correction too, even if the magnetometer has a
    // reading.
    if (!isZero(in.ax, in.ay, in.az)) {
        double ax = in.ax, ay = in.ay, az = in.az;
        double mx = in.mx, my = in.my, mz = in.mz;
        normalise(ax, ay, az);
        normalise(mx, my, mz);

        // The old components are held fixed here, so all the terms below are evaluated at the same
        // state.
        const double q0 = q.q0, q1 = q.q1, q2 = q.q2, q3 = q.q3;
        const double _2q0mx = 2.0 * q0 * mx;
        const double _2q0my = 2.0 * q0 * my;
        const double _2q0mz = 2.0 * q0 * mz;
        const double _2q1mx = 2.0 * q1 * mx;
        const double _2q0 = 2.0 * q0;
        const double _2q1 = 2.0 * q1;
        const double _2q2 = 2.0 * q2;
        const double _2q3 = 2.0 * q3;
        const double _2q0q2 = 2.0 * q0 * q2;
        const double _2q2q3 = 2.0 * q2 * q3;
        const double q0q0 = q0 * q0;
        const double q0q1 = q0 * q1;
        const double q0q2 = q0 * q2;
        const double q0q3 = q0 * q3;
        const double q1q1 = q1 * q1;
        const double q1q2 = q1 * q2;
        const double q1q3 = q1 * q3;
        const double q2q2 = q2 * q2;
        const double q2q3 = q2 * q3;
        const double q3q3 = q3 * q3;

        // The earth's field as the state sees it: its horizontal part along x.
        const double hx = mx * q0q0 - _2q0my * q3 + _2q0mz * q2 + mx * q1q1 + _2q1 * my * q2
            + _2q1 * mz * q3 - mx * q2q2 - mx * q3q3;
        const double hy = _2q0mx * q3 + my * q0q0 - _2q0mz * q1 + _2q1mx * q2 - my * q1q1
            + my * q2q2 + _2q2 * mz * q3 - my * q3q3;
        // Merging hx and hy leaves a reference field with no y part, so its tilt comes from the
        // measurement and no local field data is needed. For the state (1, 0, 0, 0) and the unit
        // field (0.48, 0.36, 0.8), hx is 0.48, hy is 0.36, this value is 0.6 and the vertical one
        // 0.8.
        const double _2bx = std::sqrt(hx * hx + hy * hy);
        const double _2bz = -_2q0mx * q2 + _2q0my * q1 + mz * q0q0 + _2q1mx * q3 - mz * q1q1
            + _2q2 * my * q3 - mz * q2q2 + mz * q3q3;
        const double _4bx = 2.0 * _2bx;
        const double _4bz = 2.0 * _2bz;

        // Objective terms: gravity (g*) and field (m*) as estimated minus as measured.
        const double gX = 2.0 * q1q3 - _2q0q2 - ax;
        const double gY = 2.0 * q0q1 + _2q2q3 - ay;
        // This form of the vertical component holds only for a unit quaternion. For the state (1,
        // 0, 0, 0) and a measured (0, 0, 1), all three gravity terms are 0.
        const double gZ = 1.0 - 2.0 * q1q1 - 2.0 * q2q2 - az;
        const double mX = _2bx * (0.5 - q2q2 - q3q3) + _2bz * (q1q3 - q0q2) - mx;
        const double mY = _2bx * (q1q2 - q0q3) + _2bz * (q0q1 + q2q3) - my;
        const double mZ = _2bx * (q0q2 + q1q3) + _2bz * (0.5 - q1q1 - q2q2) - mz;

        // Each of the four sums multiplies the objective terms by their derivatives with respect
        // to one state component, treating the reference field as constant. gZ does not depend on
        // q0 or q3, so it is missing from s0 and s3. A changed objective term needs its factors
        // changed in all four sums.
        const double s0 = -_2q2 * gX + _2q1 * gY - _2bz * q2 * mX + (-_2bx * q3 + _2bz * q1) * mY
            + _2bx * q2 * mZ;
        const double s1 = _2q3 * gX + _2q0 * gY - 4.0 * q1 * gZ + _2bz * q3 * mX
            + (_2bx * q2 + _2bz * q0) * mY + (_2bx * q3 - _4bz * q1) * mZ;
        const double s2 = -_2q0 * gX + _2q3 * gY - 4.0 * q2 * gZ + (-_4bx * q2 - _2bz * q0) * mX
            + (_2bx * q1 + _2bz * q3) * mY + (_2bx * q0 - _4bz * q2) * mZ;
        const double s3 = _2q1 * gX + _2q2 * gY + (-_4bx * q3 + _2bz * q1) * mX
            + (-_2bx * q0 + _2bz * q2) * mY + _2bx * q1 * mZ;
        applyGradient(qDot, s0, s1, s2, s3, gains.beta);
    }
    // Runs for uncorrected samples as well, so the gyroscope still carries the state through them.
    integrateAndNormalise(q, qDot, 1.0 / gains.sampleFreq);
}

void madgwickUpdateImu(OrientationState& q, const OrientationGains& gains, const ImuSample& in)
{
    double qDot[4];
    gyroRate(q, in, qDot);

    if (!isZero(in.ax, in.ay, in.az)) {
        double ax = in.ax, ay = in.ay, az = in.az;
        normalise(ax, ay, az);

        const double q0 = q.q0, q1 = q.q1, q2 = q.q2, q3 = q.q3;
        const double _2q0 = 2.0 * q0;
        const double _2q1 = 2.0 * q1;
        const double _2q2 = 2.0 * q2;
        const double _2q3 = 2.0 * q3;
        const double _4q0 = 4.0 * q0;
        const double _4q1 = 4.0 * q1;
        const double _4q2 = 4.0 * q2;
        const double _8q1 = 8.0 * q1;
        const double _8q2 = 8.0 * q2;
        const double q0q0 = q0 * q0;
        const double q1q1 = q1 * q1;
        const double q2q2 = q2 * q2;
        const double q3q3 = q3 * q3;

        // The gravity part of the gradient in madgwickUpdate, multiplied out. For the state (1, 0,
        // 0, 0) and a measured (0, 1, 0), s1 is -2 and the others are 0, so q1 grows, which turns
        // the state about x toward the measurement.
        const double s0 = _4q0 * q2q2 + _2q2 * ax + _4q0 * q1q1 - _2q1 * ay;
        const double s1 = _4q1 * q3q3 - _2q3 * ax + 4.0 * q0q0 * q1 - _2q0 * ay - _4q1
            + _8q1 * q1q1 + _8q1 * q2q2 + _4q1 * az;
        const double s2 = 4.0 * q0q0 * q2 + _2q0 * ax + _4q2 * q3q3 - _2q3 * ay - _4q2
            + _8q2 * q1q1 + _8q2 * q2q2 + _4q2 * az;
        const double s3 = 4.0 * q1q1 * q3 - _2q1 * ax + 4.0 * q2q2 * q3 - _2q2 * ay;
        applyGradient(qDot, s0, s1, s2, s3, gains.beta);
    }
    integrateAndNormalise(q, qDot, 1.0 / gains.sampleFreq);
}

void mahonyUpdate(OrientationState& q, const OrientationGains& gains, const ImuSample& in)
{
    if (isZero(in.mx, in.my, in.mz)) {
        mahonyUpdateImu(q, gains, in);
        return;
    }
    double halfex = 0.0, halfey = 0.0, halfez = 0.0;
    // Also passed on to the feedback step, because zero errors alone would not tell it to leave
    // the integral untouched.
    const bool corrected = !isZero(in.ax, in.ay, in.az);
    if (corrected) {
        double ax = in.ax, ay = in.ay, az = in.az;
        double mx = in.mx, my = in.my, mz = in.mz;
        normalise(ax, ay, az);
        normalise(mx, my, mz);

        const double q0q0 = q.q0 * q.q0;
        const double q0q1 = q.q0 * q.q1;
        const double q0q2 = q.q0 * q.q2;
        const double q0q3 = q.q0 * q.q3;
        const double q1q1 = q.q1 * q.q1;
        const double q1q2 = q.q1 * q.q2;
        const double q1q3 = q.q1 * q.q3;
        const double q2q2 = q.q2 * q.q2;
        const double q2q3 = q.q2 * q.q3;
        const double q3q3 = q.q3 * q.q3;

        // Rotates the measured field into the earth frame using the current state. The factor 2
        // makes up for the halved matrix entries.
        const double hx = 2.0 * (mx * (0.5 - q2q2 - q3q3) + my * (q1q2 - q0q3) + mz * (q1q3 + q0q2));
        const double hy = 2.0 * (mx * (q1q2 + q0q3) + my * (0.5 - q1q1 - q3q3) + mz * (q2q3 - q0q1));
        const double bx = std::sqrt(hx * hx + hy * hy);
        const double bz = 2.0 * (mx * (q1q3 - q0q2) + my * (q2q3 + q0q1) + mz * (0.5 - q1q1 - q2q2));

        // Half the estimated directions of gravity and of the field.
        const double halfvx = q1q3 - q0q2;
        const double halfvy = q0q1 + q2q3;
        // Half of the vertical component, written for a unit quaternion; it is 0.5 for the state
        // (1, 0, 0, 0).
        const double halfvz = q0q0 - 0.5 + q3q3;
        const double halfwx = bx * (0.5 - q2q2 - q3q3) + bz * (q1q3 - q0q2);
        const double halfwy = bx * (q1q2 - q0q3) + bz * (q0q1 + q2q3);
        const double halfwz = bx * (q0q2 + q1q3) + bz * (0.5 - q1q1 - q2q2);

        // Sums the cross products of measured and estimated directions for gravity and field. Each
        // is an axis to turn about, with a length of half the sine of the angle between the two,
        // and vanishes when they agree.
        halfex = (ay * halfvz - az * halfvy) + (my * halfwz - mz * halfwy);
        halfey = (az * halfvx - ax * halfvz) + (mz * halfwx - mx * halfwz);
        halfez = (ax * halfvy - ay * halfvx) + (mx * halfwy - my * halfwx);
    }
    mahonyFeedbackAndIntegrate(q, gains, in.gx, in.gy, in.gz, corrected, halfex, halfey, halfez);
}

void mahonyUpdateImu(OrientationState& q, const OrientationGains& gains, const ImuSample& in)
{
    double halfex = 0.0, halfey = 0.0, halfez = 0.0;
    const bool corrected = !isZero(in.ax, in.ay, in.az);
    if (corrected) {
        double ax = in.ax, ay = in.ay, az = in.az;
        normalise(ax, ay, az);
        const double halfvx = q.q1 * q.q3 - q.q0 * q.q2;
        const double halfvy = q.q0 * q.q1 + q.q2 * q.q3;
        const double halfvz = q.q0 * q.q0 - 0.5 + q.q3 * q.q3;
        // For the state (1, 0, 0, 0) and a measured (0, 1, 0), halfex is 0.5, which the default
        // twoKp of 1 adds to gx as 0.5 rad/s. A measured direction exactly opposite to the
        // estimate also gives a zero product and thus no correction.
        halfex = ay * halfvz - az * halfvy;
        halfey = az * halfvx - ax * halfvz;
        halfez = ax * halfvy - ay * halfvx;
    }
    mahonyFeedbackAndIntegrate(q, gains, in.gx, in.gy, in.gz, corrected, halfex, halfey, halfez);
}

// The state is the caller's and is changed in place, so passing it again with the next samples
// continues the same run, including Mahony's integral.
QVector<OrientationState> orientationSeries(OrientationAlgorithm algorithm,
    const OrientationGains& gains, const QVector<ImuSample>& samples, OrientationState& state)
{
    QVector<OrientationState> out;
    out.reserve(samples.size());
    for (const ImuSample& s : samples) {
        if (algorithm == OrientationAlgorithm::Mahony)
            mahonyUpdate(state, gains, s);
        else
            madgwickUpdate(state, gains, s);
        out.append(state);
    }
    return out;
}

} // namespace Dsp
