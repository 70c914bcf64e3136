#pragma once

#include "AppController.h"
#include "Datalayer/Track.h"

#include <QPointer>

#include <functional>
#include <initializer_list>

class AddTrack;
class KitModel;
class Measurement;
class ProcessorController;
class QTimer;
class UploadController;

// Prepares sensors for a recording. Every command is a message queued per device, so a device's
// commands leave in the order written here. Adds to the engine: the generic set-up sequence,
// the track adder of the edition sequences (sensor and host measurement), abort on failure with
// progress and `setupFailed`, single-device commands for the screens, the periodic state
// refresh, the stops, and the first queries of a newly connected device.
//
// A set-up is complete when every controller's messages are answered (`queuesIdle`); the
// editions start their recordings on it. A failed message of this controller cancels the
// set-up: the queues of its device are flushed (other devices' uploads go on), a pending start
// is dropped and `setupFailed` is emitted once.
class SetupController : public AppController
{
    Q_OBJECT
public:
    enum MagnetoCalibration {
        MagCalIdle = 0,
        MagCalWaitUnplug = 1,
        MagCalSample = 2,
        MagCalStop = 3,
        MagCalUpload = 4,
        MagCalProcess = 5,
        MagCalFinished = 6,
    };
    Q_ENUM(MagnetoCalibration)

    SetupController(
        QObject* parent, DeviceManager* devManager, MeasurementController* measurementController);

    void setUploadController(UploadController* controller) { uploadController = controller; }
    void setProcessorController(ProcessorController* controller) { processorController = controller; }
    void setAbortOnMessageFailed(bool abort) { abortOnMessageFailed = abort; }
    int getStateRefreshInterval() const { return stateRefreshInterval; }

    // The bits of a device's feature word that a set-up writing the whole word keeps:
    // idle shutdown (1) and Bluetooth enabled (19).
    static quint64 ExtractImmutableFeatureFlags(quint64 features);

public slots:
    // The generic set-up, in this order: prepare, any track steps, base frequency, finish.
    void prepareForSetup();
    void addRawAccelTracks(ushort dsf);
    void addRawGyroTracks(ushort dsf);
    void addRawGyroTrack(ushort dsf, uint axis);
    void addRawMagnetoTracks(ushort dsf);
    void addPressureTracks(ushort dsf);
    void addFrequencyTracks(ushort dsf);
    void setBaseFrequency(ushort bf);
    void finishSetup();

    // Adds the track to the host measurement when the sensor transmits it, then queues it.
    void addDeviceTrack(Measurement* measurement, AddTrack* addTrack);

    void queryInitialState(quint64 serial);
    void setTimedIdentifyDevice(QString serial);
    void setIdentifyDevice(QString serial, bool enabled);
    void setDeviceColor(QString serial, uint color);
    void setBluetoothEnabled(QString serial, bool enabled);
    void identifyAllUnassignedDevices(KitModel* kitModel);
    void deleteMeasurementsOnDevice(QString serial);
    void deleteAllMeasurements();

    void stopRecording(Measurement* measurement);
    void stopAllRecordingDevices();
    bool stopMERELDevice(quint64 serial);

    void requestDevicesState(Measurement* measurement);
    void requestAllDeviceState(int delayedValue = 0);
    void setStateRefreshEnabled(bool enable);

    void messageFailed(quint64 DeviceSerial) override;
    void messageAborted(quint64 DeviceSerial) override;

signals:
    void setupDone();
    void setupFailed();
    void calibrationStep(MagnetoCalibration step);

protected:
    void updateNumberOfTasks() override;
    void idleHook() override;
    // The edition sequences call this to start their recording once all queues are idle.
    void startOnIdle(Measurement* measurement, const char* startSlot);
    // Drops a start waiting for idle queues: a set-up that failed does not record.
    void cancelPendingStart();

    QPointer<Measurement> currentMeasurement;
    UploadController* uploadController = nullptr;
    ProcessorController* processorController = nullptr;

private slots:
    void checkRefreshInterval();

private:
    void addTracks(ushort dsf, std::initializer_list<Track::TrackIDs> ids, quint8 configIndex);
    void reportSetupProgress(double progress);

    bool abortOnMessageFailed = true;
    bool endingFailedSetup = false; // the flush after a failure is running
    quint32 peakSetupTasks = 0;
    QTimer* stateRefreshTimer = nullptr;
    int stateRefreshInterval = 10000;
    quint8 btleWaitInBurst = 60;
    quint8 btleBurstTries = 2;
    quint8 btleWaitBetweenBursts = 120;
    quint8 btleTimeoutAfter = 20;
};
