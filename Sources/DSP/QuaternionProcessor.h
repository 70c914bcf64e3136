#pragma once

#include "DSP/Kernels/Orientation/OrientationFilters.h"
#include "DSP/Processor.h"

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

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

private:
    // Mahony's integral terms live on across devices (they stay 0 while twoKi is 0).
    Dsp::OrientationState state;
};
