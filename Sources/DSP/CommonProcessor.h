#pragma once

#include "DSP/MatlabProcessor.h"

#include <QList>
#include <QQuaternion>

// The general processor: one class for the ten general processor ids (2305 .. 2314), the
// attribute "ProcessorId" choosing at the start of a run what runs for each device to process:
// the magnetometer pipeline (calibration, compensation, the ideal reference sphere, magnitudes,
// earth-referenced vectors and heading), the user-tag counts, the radio speed and sprints, or the
// goniometry of a leg with sensors on foot, shin and upper leg.
//
// A run holds processingMutex from start to end, goes to its end once started (the steps may
// stop between chunks when the processor is aborted) and always ends with AllProcessingsDone,
// also in live mode. A failing step does not stop the next one.
class CommonProcessor : public MatlabProcessor
{
    Q_OBJECT
public:
    CommonProcessor();
    ~CommonProcessor() override;

    // MAG_X/Y/Z_IDEAL: 400 points of a sphere of radius 20, every 18 degrees of pitch and roll,
    // sample numbers 1 .. 400.
    void generateIdealMagnetoSphere(quint64 DeviceSerial);
    // DSP_GONIO_X and DSP_GONIO_Y (degrees) from DSP_QUAT_MADGWICK of every device.
    bool calcAbsoluteAngles(QList<quint64> devicesToProcess);
    // Foot and knee angles and the 17-column DSP_GONIO_VEC on the shin device, from the devices
    // labelled "Foot", "Shin" and (optionally) "Upperleg".
    bool calcGoniometry(QList<quint64> devicesToProcess);
    // DSP_GONIO_PITCH, _YAW and _ROLL (degrees) from DSP_QUAT_MADGWICK of every device.
    void eulerAnglesFromQuat(QList<quint64> devicesToProcess);

    // Segment angles of one orientation in radians, [0, 2 pi]; NaN where a vector has no
    // horizontal part.
    static double absoluteYAngleFromquat(QQuaternion quat);
    static double absoluteXAngleFromquat(QQuaternion quat);

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

private:
    void runDeviceSteps(quint64 processorId, quint64 device);
};
