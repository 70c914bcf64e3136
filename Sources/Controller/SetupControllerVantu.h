#pragma once

#include "SetupController.h"

// The setup controller of the general-recording edition: turns the user's choice of sensors,
// sampling frequency, sensitivity and options into one message list per connected device of
// the edition, stores the set-up devices as a kit of the measurement, and, once the engine is
// idle, starts the recording at once or arms it on the sensors' clocks.
class SetupControllerVantu : public SetupController
{
    Q_OBJECT
public:
    SetupControllerVantu(
        QObject* parent, DeviceManager* devManager, MeasurementController* measurementController);

    // How a frequency is recorded: the base frequency the sensors run at, the down-sampling of
    // accelerometer and gyroscope and of the magnetometer, and the sampling configuration.
    struct SamplingPlan
    {
        quint16 baseFrequency = 0;
        quint16 motionDownSampling = 0;
        quint16 magnetometerDownSampling = 0;
        quint8 configIndex = 0;
    };
    static SamplingPlan planFor(quint16 frequency, bool quaternions, bool use9xQuats, bool highSensitivity);
    // The whole feature word a set-up writes, from the device's current one.
    static quint64 featureWord(quint64 currentFeatures, bool ledsDisabled, bool doSync);

public slots:
    // Returns the id of the kit stored in the measurement (lower-case hexadecimal); empty when
    // the frequency is 0, which has no plan (nothing is sent then).
    QString setupVantu(Measurement* measurement, bool useAccel, bool useGyr, bool useMag,
        bool use6xQuats, bool use9xQuats, bool usePress, bool useTemp, bool highSensitivity,
        bool wipeDevice, bool doSync, bool ledsDisabled, ushort frequency);

private slots:
    void startVantu();
};
