#pragma once

#include "DSP/Kernels/Orientation/OrientationFilters.h"
#include "DSP/Processor.h"

#include <QLoggingCategory>

// The orientation of every sensor of a measurement as a quaternion per sample, from its raw
// accelerometer, gyroscope and (when recorded) magnetometer, with Madgwick's or Mahony's filter
// (attribute "quatAlgo", QuaternionAlgo). The output is a four-column track of the device,
// (q0, q1, -q2, -q3) at each accelerometer sample number: the form the Euler, goniometry and 3-D
// views read.
class QuaternionProcessor : public Processor
{
    Q_OBJECT
public:
    QuaternionProcessor();

    // Computes one device of the input measurement.
    void calcDeviceQuaternions(quint64 device);

    // Gyroscope measurement error and the Madgwick gain derived from it.
    const double GyroMeasError = 1.0471975511965976; // pi / 3
    const double beta = 0.9068996821171088; // sqrt(3/4) * GyroMeasError
    double sampleFreq = 0.0;
    const double twoKp = 1.0;
    const double twoKi = 0.0;

    // One step of a filter on the processor's state, at sampleFreq with the gains above: the
    // gyroscope rates gx, gy, gz (rad/s), then the accelerometer and the magnetometer (each
    // normalised; see OrientationFilters.h). Madgwick's step with an all-zero magnetometer is its
    // gravity-only form. Every Madgwick step logs its rates at debug level of the default
    // category ("MAD Gyr: gx / gy / gz"); the line costs one check while debug output is off.
    void MadgwickAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az,
        double mx, double my, double mz);
    void MadgwickAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az);
    void MahonyAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az,
        double mx, double my, double mz);
    // 1/sqrt(x), computed exactly.
    static double invSqrt(double x);
    // The filter state: q0 .. q3 (w, x, y, z; set to the identity at the start of each device)
    // and Mahony's integral terms.
    const Dsp::OrientationState& filterState() const { return state; }

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

private:
    Dsp::OrientationGains gains() const { return {sampleFreq, beta, twoKp, twoKi}; }

    // Mahony's integral terms live on across devices (they stay 0 while twoKi is 0).
    Dsp::OrientationState state;
    // The default category of the Madgwick step's debug line, looked up once.
    const QLoggingCategory* defaultLog;
};
