#pragma once

#include "AppController.h"
#include "Datalayer/OrvaniteDevice.h"

// Starts a recording on every connected sensor at once and stops it again: a start makes a new
// measurement on the host, gives every connected device its id, enters the devices into it and
// switches recording on; a stop switches recording off (dropping whatever the devices still had
// queued) and asks for their state a second later.
//
// The application object builds it as the first device controller, so every frame of every
// sensor passes through it to the controller that owns the answering message.
class RecordController : public AppController
{
    Q_OBJECT
public:
    RecordController(
        QObject* parent, DeviceManager* devManager, MeasurementController* measurementController);

    quint64 getLastMeasurementId() const { return lastMeasurementId; }

public slots:
    void startRecording();
    // Hides the device-wide stop of the base.
    void stopRecording();
    void startAndDisconnect();
    void disconnectAfterStart(quint64 dev);
    void updateDevicesState();
    void gotDeviceState(quint64 devserial, OrvaniteDevice::DeviceState state);
    void messageFailed(quint64 DeviceSerial) override;
    void messageAborted(quint64 DeviceSerial) override;

signals:
    void generatedNewMeasurement(quint64 MeasurementId);
    void recordingStarted(quint64 devserial);
    void recordingStopped(quint64 devserial);
    void recordingActionFailed(quint64 devserial);

protected:
    // The answers of this controller's own state queries (after a start, a second after a stop)
    // go to gotDeviceState, so recordingStarted and recordingStopped come for every answer,
    // also when the state did not change (a stop of a sensor that was already idle).
    void watchStateQuery(GetState* query) override;

private:
    static constexpr int kStateQueryDelayMs = 1000;

    quint64 lastMeasurementId = 0;
};
