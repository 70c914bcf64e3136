#pragma once

#include "AppController.h"
#include "Datalayer/Track.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <initializer_list>

class AddTrack;
class KitModel;
class Measurement;
class Message;
class OrvaniteDevice;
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
// is dropped and `setupFailed` is emitted once; so does a drop of its messages, sent or not
// (one drop - a stop, a disconnection - is one failure). Queries asked on their own (the state
// refresh, the first queries of a device that comes online, a screen's state query) are no
// set-up: while no set-up step waits for its answers, such a query that goes unanswered is
// reported as `deviceQueryFailed`, and one that is dropped is only counted.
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
    // The football set-up (SetupControllerDeca.cpp): numbers the tags of the measurement's players
    // (2, 4, 6, ... in kit and tag order), labels them by player and shin, gives the anchors of
    // the selected place their radio addresses by position, and queues every radio device's
    // configuration; each starts recording (the time master sampling) at the end of its list.
    // configIndex (0 to 17) and roundTimeIndex (0 to 3) make the time-of-arrival configuration
    // byte; payloadType (0 to 4) the tags' sensor tracks.
    void setupTesso(Measurement* measurement, bool useDecaStats, int configIndex,
        int roundTimeIndex, int payloadType);
    // Sampling, recording and the USB live stream off on every device of the measurement.
    void stopDecaRecording(Measurement* measurement);
    void stopAllRecordingDevices();
    bool stopMERELDevice(quint64 serial);

    void requestDevicesState(Measurement* measurement);
    void requestAllDeviceState(int delayedValue = 0);
    void setStateRefreshEnabled(bool enable);

    // The magnetometer calibration of one device (hexadecimal serial), from one user action to
    // the stored calibration (SetupControllerCalibration.cpp): the device records its raw
    // magnetometer while the user turns it unplugged, the recording is uploaded after it is
    // plugged in again and stopped, and the calibration processor fits and stores it. Each step
    // waits for the signal of its own device, its own upload or its own processing run, without
    // time-out; calibrationStep reports every step as it is carried out. One calibration runs at
    // a time: a start while one runs, or for a serial the device manager does not know or that
    // is not connected, starts nothing. An upload of the recording that aborts, or a processing
    // run that cannot start, ends the calibration as a cancel does.
    void startMagCalibration(QString deviceToCalibrate);
    // Ends the running calibration of that device (hexadecimal serial; another device's goes
    // on): its recording is stopped (at once, or when the device is plugged in again), its
    // identify light switched off, an upload of the recording cancelled and the recording removed
    // from the host, so a new calibration can start at once. The stop and the light-off are owed
    // to the device until it answers them: dropped with its link before that, they are sent
    // again each time it is back. A processing run already under way is not taken back: the
    // calibration it stores stays, and the recording is removed when the run has ended.
    void cancelMagCalibration(QString deviceToCalibrate);
    MagnetoCalibration getMagCalibrationStep() const { return devCal.calibrationStep; }

    void messageFailed(quint64 DeviceSerial) override;
    void messageAborted(quint64 DeviceSerial) override;
    void queryFailed(quint64 DeviceSerial) override;
    void queryAborted(quint64 DeviceSerial) override;

signals:
    void setupDone();
    void setupFailed();
    // A query asked on its own went unanswered after its last try, with no set-up step waiting
    // for it: the device's trouble, not a set-up's.
    void deviceQueryFailed(quint64 DeviceSerial);
    void calibrationStep(MagnetoCalibration step);

protected:
    void updateNumberOfTasks() override;
    void idleHook() override;
    // The edition sequences call this to start their recording once all queues are idle.
    void startOnIdle(Measurement* measurement, const char* startSlot);
    // Drops a start waiting for idle queues: a set-up that failed does not record.
    void cancelPendingStart();

    QPointer<Measurement> currentMeasurement;
    // The starts waiting for idle queues (startOnIdle), dropped by cancelPendingStart.
    QList<QMetaObject::Connection> pendingStartLinks;
    UploadController* uploadController = nullptr;
    // The progress of a set-up runs from 0 when it is queued to 1 when its last message is
    // answered: peakSetupTasks counts all of its messages, deferredSetupTasks those it will queue
    // later (they count as still to do).
    quint32 peakSetupTasks = 0;
    quint32 deferredSetupTasks = 0;
    void reportSetupProgress(double progress);
    // The heart-rate belt timing of long recordings, from the settings when it was built.
    quint8 btleWaitInBurst = 60;
    quint8 btleBurstTries = 2;
    quint8 btleWaitBetweenBursts = 120;
    quint8 btleTimeoutAfter = 20;
    ProcessorController* processorController = nullptr;

private slots:
    void checkRefreshInterval();
    // Carries out devCal.calibrationStep and arranges the trigger of the next step.
    void stepMagCalibrationFSM();
    // The triggers of steps 5 and 6, passed on only for the calibration's own device and
    // measurement (an upload or a processing run of anything else leaves the sequence waiting,
    // so the calibration measurement is never deleted under a processor still reading it).
    void magCalibrationUploadDone(qulonglong deviceSerial, qulonglong measurementID);
    void magCalibrationUploadAborted(qulonglong deviceSerial, qulonglong measurementID);
    void magCalibrationProcessed(quint64 measurementId, quint16 processorId);

public:
    // The radio address of an anchor position: 0x0100 to 0x0600 for positions 1 to 6, the time
    // master's 0x00FF for 7, 0 for any other.
    static ushort decaAnchorPositionToEUI(int position);
    // Round-time index in the top two bits, radio configuration index in the low six.
    static quint8 decaConfigurationByte(int configIndex, int roundTimeIndex);

private:
    void addTracks(ushort dsf, std::initializer_list<Track::TrackIDs> ids, quint8 configIndex);
    // Connects the trigger of the next calibration step in place of the current one.
    template <typename Sender, typename Signal, typename Slot>
    void setMagCalibrationTrigger(Sender* sender, Signal signal, Slot slot);
    void clearMagCalibrationTrigger();
    // Ends the running calibration without finishing it: its triggers go, the step is back at
    // idle and its recording is removed from the host (see releaseMagCalibrationRecording).
    void endMagCalibration();
    // What a cancelled calibration owes its device: the identify light off and, while it may
    // still record, the recording off first. Sent at once, or once the device is connected.
    void oweMagCalibrationStop(quint64 serial, bool recordingOff);
    // Queues what the device is owed, when it is connected.
    void sendOwedMagCalibrationStop(quint64 serial);

    struct DeviceCalibration
    {
        QPointer<OrvaniteDevice> device;
        quint64 serial = 0; // kept when the device record goes
        MagnetoCalibration calibrationStep = MagCalIdle;
        // Made for the sequence and released at its end; null while no calibration runs.
        Measurement* measurement = nullptr;
    };
    DeviceCalibration devCal;
    QMetaObject::Connection magCalTrigger;
    QMetaObject::Connection magCalAbortTrigger; // the upload's abort, beside its end
    // The stops of cancelled calibrations that their devices have not answered yet, by serial.
    // Each owing (a new cancel) has a number of its own: only the answer to the latest one
    // settles it, so an earlier stop that is answered while a later one waits behind a new
    // recording's start settles nothing.
    struct OwedMagCalibrationStop
    {
        quint64 owing = 0;
        bool recordingOff = false;
    };
    QHash<quint64, OwedMagCalibrationStop> owedMagCalibrationStops;
    quint64 magCalibrationStopsOwed = 0; // numbers the owings
    static constexpr uint kMagCalibrationColor = 0x1F8FFF;

    bool abortOnMessageFailed = true;
    // Ends the set-up after a failed message of its device: drops the rest of that device's
    // queue and reports the failure once.
    void failSetup(quint64 DeviceSerial);

    bool setupStepPending = false; // a set-up step waits for its answers (setupDone)
    bool endingFailedSetup = false; // the flush after a failure is running
    // A drop's aborted set-up message was reported as a failure; the others dropped with it
    // (in the same pass of the event loop) are that failure.
    bool dropReported = false;
    QTimer* stateRefreshTimer = nullptr;
    int stateRefreshInterval = 10000;
};
