#pragma once

#include "SetupController.h"

class RilkoKit;

// The setup controller of the running edition: an athlete wears a sensor on each foot, the
// pair is one kit and every run is a measurement. It connects and disconnects a kit's sensors,
// switches their identify lights, configures both for a 1000 Hz run and, once every set-up
// message is answered, tells both to record in one pass (outside the queues), so the left and
// right recordings start close together. A set-up that fails starts nothing.
class SetupControllerRilko : public SetupController
{
    Q_OBJECT
public:
    SetupControllerRilko(
        QObject* parent, DeviceManager* devManager, MeasurementController* measurementController);

    static constexpr quint32 kLeftColor = 0x00FF22;
    static constexpr quint32 kRightColor = 0xFF00FF;
    // Idle shutdown, the alive, recording and sampling lights, blinking, Bluetooth and the
    // charge animation.
    static constexpr quint64 kFeatureWord = 0x40083C02ULL;

public slots:
    void setupRilko(
        Measurement* measurement, QString runNumber, QString runDescription, bool rawData);
    void connectRilkoKit(RilkoKit* kit);
    void disconnectRilkoKit(RilkoKit* kit);
    void identifyRilkoKit(RilkoKit* kit, bool enabled);

private slots:
    void startRilko();

private:
    void SetupRilkoDevice(
        Measurement* measurement, RilkoKit* kit, quint64 deviceSerial, bool recordRawData);
    // The running kits of the measurement with their sensors, in kit order.
    static QList<quint64> kitSerials(Measurement* measurement);
    // Sent at once, outside the queue; nothing for an offline sensor.
    void sendNow(Message* message);
};
