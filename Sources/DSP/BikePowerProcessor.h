#pragma once

#include "DSP/MatlabProcessor.h"

// The processor of the bike-power logger (id 1024): reads the measurement's four calibration
// values, gives every device the eleven result tracks of the bike-power chain (new and empty)
// and runs the chain's nine steps, which do nothing in this program. The numeric bike-power
// routines (kernels BikePower/) are not called from here.
class BikePowerProcessor : public MatlabProcessor
{
    Q_OBJECT
public:
    BikePowerProcessor();

    // The result tracks of a device, in the order they are added to its track list.
    static const QList<Track::TrackIDs>& resultTracks();

    // The steps of one device, in the chain's order.
    void FilterBikePower(quint64 DeviceSerial);
    void filterTorque(quint64 DeviceSerial);
    void gyroToCadenceAndSpeed(quint64 DeviceSerial);
    void freqToNewtonMeter(quint64 DeviceSerial);
    void power(quint64 DeviceSerial);
    void averagePowerPerRotation(quint64 DeviceSerial);
    void extractBmxStart(quint64 DeviceSerial);
    void cadenceCorrection(quint64 DeviceSerial);

    // The calibration of the last run (measurement attributes, with their defaults).
    double Offset = 0.0;
    double Slope = 1.0;
    double GearRatio = 1.0;
    double WheelCircumference = 1.0;

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;
    void powerInterpol(quint64 DeviceSerial);
    void speedInterpol(quint64 DeviceSerial);
};
