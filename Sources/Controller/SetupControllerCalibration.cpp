// The magnetometer calibration sequence of SetupController.
#include "SetupController.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/Message.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/StoreSettings.h"
#include "Controller/ProcessorController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/OrvaniteDevice.h"
#include "DeviceManager.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "MeasurementController.h"

template <typename Sender, typename Signal, typename Slot>
void SetupController::setMagCalibrationTrigger(Sender* sender, Signal signal, Slot slot)
{
    clearMagCalibrationTrigger();
    if (sender)
        magCalTrigger = connect(sender, signal, this, slot);
}

void SetupController::clearMagCalibrationTrigger()
{
    if (magCalTrigger)
        disconnect(magCalTrigger);
    magCalTrigger = QMetaObject::Connection();
    if (magCalAbortTrigger)
        disconnect(magCalAbortTrigger);
    magCalAbortTrigger = QMetaObject::Connection();
}

void SetupController::startMagCalibration(QString deviceToCalibrate)
{
    const quint64 serial = Helper::quint64FromHexString(deviceToCalibrate, nullptr);
    DeviceManager* manager = deviceManager();
    OrvaniteDevice* device = manager && serial != 0 ? manager->getDeviceBySerial(serial) : nullptr;
    if (!device) {
        qCWarning(ovSetup).noquote() << "No device " + deviceToCalibrate + " to calibrate";
        return;
    }
    // A second sequence would take over the first one's triggers and measurement.
    if (devCal.measurement) {
        qCWarning(ovSetup).noquote() << "A magnetometer calibration is running; "
                + deviceToCalibrate + " is not calibrated now";
        return;
    }
    // Its set-up would go nowhere, and the sequence would wait for a recording that never starts.
    if (!manager->getDeviceOnline(serial)) {
        qCWarning(ovSetup).noquote()
            << "Device " + deviceToCalibrate + " is not connected; it is not calibrated now";
        return;
    }
    devCal.device = device;
    devCal.serial = serial;
    devCal.calibrationStep = MagCalIdle;
    devCal.measurement = measurementController->generateMeasurementOnHost();
    devCal.measurement->addDeviceToMeasurement(serial);
    stepMagCalibrationFSM();
}

void SetupController::cancelMagCalibration(QString deviceToCalibrate)
{
    const quint64 serial = Helper::quint64FromHexString(deviceToCalibrate, nullptr);
    if (!devCal.measurement || serial == 0 || serial != devCal.serial)
        return;
    qCInfo(ovSetup).noquote() << "Magnetometer calibration of " + deviceToCalibrate + " cancelled";
    endMagCalibration();
}

void SetupController::endMagCalibration()
{
    Measurement* measurement = devCal.measurement;
    const quint64 serial = devCal.serial;
    // The step that the sequence waits to carry out tells what it has done so far.
    const MagnetoCalibration waitingFor = devCal.calibrationStep;
    clearMagCalibrationTrigger();
    devCal.calibrationStep = MagCalIdle;
    devCal.measurement = nullptr;
    devCal.device = nullptr;
    devCal.serial = 0;
    if (!measurement)
        return;

    // Until the device was seen idle after the stop of step 3 it may still record (that stop
    // may be queued still, or lost with the link); after it, it only still shows its identify
    // light.
    oweMagCalibrationStop(serial, waitingFor <= MagCalUpload);
    if (waitingFor == MagCalProcess && uploadController)
        uploadController->cancelMeasurementUploads(measurement);

    const quint64 id = measurement->getMeasurementID();
    QPointer<MeasurementController> measurements = measurementController;
    const auto release = [measurements, measurement] {
        // The host copy of the recording (listed by its upload) goes with its files; the
        // sequence's own object shares the folder and lets go of it without writing anything
        // back.
        if (measurements) {
            measurements->getMeasurementsOnHostModel()->deleteMeasurement(
                measurement->getMeasurementIDString());
        }
        measurement->eraseFromDisk();
        measurement->deleteLater();
    };
    if (waitingFor == MagCalFinished && processorController) {
        // The processing run reads the recording: it goes once the run has ended. What the run
        // stores is a calibration of the device like any other.
        QPointer<DeviceManager> manager = deviceManager();
        connect(processorController, &ProcessorController::measurementProcessed, measurement,
            [release, manager, serial, id](quint64 measurementId, quint16 processorId) {
                if (measurementId != id
                    || processorId != ProcessorController::KMagnetoCalibrationProcessor)
                    return;
                if (OrvaniteDevice* device = manager ? manager->getDeviceBySerial(serial) : nullptr)
                    device->updateLastCalibration();
                release();
            });
        return;
    }
    release();
}

void SetupController::oweMagCalibrationStop(quint64 serial, bool recordingOff)
{
    OwedMagCalibrationStop& owed = owedMagCalibrationStops[serial];
    owed.owing = ++magCalibrationStopsOwed;
    owed.recordingOff = owed.recordingOff || recordingOff;
    // Unplugged, the device records on battery until it is back (deviceConnected).
    sendOwedMagCalibrationStop(serial);
}

void SetupController::sendOwedMagCalibrationStop(quint64 serial)
{
    const auto found = owedMagCalibrationStops.constFind(serial);
    DeviceManager* manager = deviceManager();
    if (found == owedMagCalibrationStops.constEnd() || !manager
        || !manager->getDeviceOnline(serial))
        return;
    const quint64 owing = found->owing;
    const bool recordingOff = found->recordingOff;
    // Answered, or refused or unanswered to the last try while the link stayed: nothing to send
    // again (a device that refuses it would be asked for ever, and a stop kept owing could end a
    // recording started since).
    const auto settle = [this, serial, owing] {
        const auto owed = owedMagCalibrationStops.find(serial);
        if (owed != owedMagCalibrationStops.end() && owed->owing == owing)
            owedMagCalibrationStops.erase(owed);
    };
    if (recordingOff) {
        auto* stop = new SetFeature(serial, INDEX_FEATURE_RECORD, false, 0);
        connect(stop, &Message::messageFailed, this, settle);
        queue(stop);
    }
    // The light-off comes last: its answer is the device's answer to the whole stop.
    auto* lightOff = new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, false, 0);
    connect(lightOff, &Message::messageDone, this, settle);
    connect(lightOff, &Message::messageFailed, this, settle);
    // Dropped unanswered: with the link, sent again when the device is back; by a flush of its
    // queue while it stays connected, sent again at once.
    connect(lightOff, &Message::messageAborted, this, [this, serial, owing] {
        const auto owed = owedMagCalibrationStops.constFind(serial);
        if (owed != owedMagCalibrationStops.constEnd() && owed->owing == owing)
            sendOwedMagCalibrationStop(serial);
    });
    queue(lightOff);
    if (recordingOff) {
        // A device's state reports changes only. Asked right after the stop, the host sees the
        // device idle before anything queued later starts it again: a new calibration waits for
        // the change to recording, which it would never see if the periodic query came only
        // after the device was recording anew.
        requestDeviceState(serial);
    }
}

void SetupController::magCalibrationUploadDone(qulonglong deviceSerial, qulonglong measurementID)
{
    if (devCal.calibrationStep != MagCalProcess || !devCal.measurement
        || deviceSerial != devCal.serial || measurementID != devCal.measurement->getMeasurementID())
        return;
    stepMagCalibrationFSM();
}

void SetupController::magCalibrationUploadAborted(qulonglong deviceSerial, qulonglong measurementID)
{
    if (devCal.calibrationStep != MagCalProcess || !devCal.measurement
        || deviceSerial != devCal.serial || measurementID != devCal.measurement->getMeasurementID())
        return;
    // Without the recording there is nothing to fit; waiting on would refuse every later start.
    qCWarning(ovSetup).noquote() << "The calibration recording of device "
            + QString::number(deviceSerial, 16)
            + " could not be uploaded; the magnetometer calibration ends";
    endMagCalibration();
}

void SetupController::magCalibrationProcessed(quint64 measurementId, quint16 processorId)
{
    if (devCal.calibrationStep != MagCalFinished || !devCal.measurement
        || measurementId != devCal.measurement->getMeasurementID()
        || processorId != ProcessorController::KMagnetoCalibrationProcessor)
        return;
    stepMagCalibrationFSM();
}

void SetupController::stepMagCalibrationFSM()
{
    emit calibrationStep(devCal.calibrationStep);
    if (devCal.calibrationStep > MagCalFinished)
        return;
    OrvaniteDevice* device = devCal.device;
    Measurement* measurement = devCal.measurement;
    if (!measurement) {
        clearMagCalibrationTrigger(); // no calibration runs
        return;
    }
    if (!device) {
        // The device record went away: nothing can follow.
        endMagCalibration();
        return;
    }
    const quint64 serial = devCal.serial;
    switch (devCal.calibrationStep) {
    case MagCalIdle:
        abortOnMessageFailed = true;
        queue(new SetDeviceColor(serial, kMagCalibrationColor));
        queue(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, true, 0));
        queue(new ResetTracks(serial));
        queue(new SetBaseFreq(serial, 100));
        for (Track::TrackIDs id :
            {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW})
            addDeviceTrack(measurement, new AddTrack(serial, id, 0, 1, 1));
        queue(new SetMeasurementId(serial, measurement->getMeasurementID()));
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, true, 0));
        queue(new StoreSettings(serial));
        setMagCalibrationTrigger(device, &OrvaniteDevice::deviceRunning,
            &SetupController::stepMagCalibrationFSM);
        devCal.calibrationStep = MagCalWaitUnplug;
        requestDeviceState(serial);
        break;
    case MagCalWaitUnplug:
        devCal.calibrationStep = MagCalSample;
        setMagCalibrationTrigger(
            device, &OrvaniteDevice::disconnected, &SetupController::stepMagCalibrationFSM);
        break;
    case MagCalSample:
        devCal.calibrationStep = MagCalStop;
        setMagCalibrationTrigger(
            device, &OrvaniteDevice::connected, &SetupController::stepMagCalibrationFSM);
        break;
    case MagCalStop:
        devCal.calibrationStep = MagCalUpload;
        setMagCalibrationTrigger(
            device, &OrvaniteDevice::deviceIdle, &SetupController::stepMagCalibrationFSM);
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false, 0));
        // The idle it waits for, as for the start: not left to the periodic query.
        requestDeviceState(serial);
        break;
    case MagCalUpload:
        devCal.calibrationStep = MagCalProcess;
        setMagCalibrationTrigger(uploadController, &UploadController::uploadDone,
            &SetupController::magCalibrationUploadDone);
        if (uploadController) {
            magCalAbortTrigger = connect(uploadController, &UploadController::uploadAborted, this,
                &SetupController::magCalibrationUploadAborted);
            uploadController->uploadMeasurement(measurement);
        }
        break;
    case MagCalProcess: {
        devCal.calibrationStep = MagCalFinished;
        setMagCalibrationTrigger(processorController, &ProcessorController::measurementProcessed,
            &SetupController::magCalibrationProcessed);
        // The upload put the recording on the host under the calibration measurement's id.
        Measurement* uploaded
            = measurementController->getMeasurementOnHostById(measurement->getMeasurementID());
        if (processorController
            && !processorController->tryProcessMeasurement(uploaded,
                ProcessorController::KMagnetoCalibrationProcessor, false, false, QString())) {
            qCWarning(ovSetup).noquote() << "The calibration recording of device "
                    + QString::number(serial, 16)
                    + " could not be processed; the magnetometer calibration ends";
            // Ended as after the upload: no run reads the recording, it goes at once.
            devCal.calibrationStep = MagCalUpload;
            endMagCalibration();
        }
        break;
    }
    case MagCalFinished:
        queue(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, false, 0));
        clearMagCalibrationTrigger();
        device->updateLastCalibration();
        devCal.calibrationStep = MagCalIdle;
        // The calibration recording is of no further use: its host copy and files go. The
        // sequence's own object shares the folder (its track list from step 0) and lets go of
        // it without writing anything back.
        measurementController->getMeasurementsOnHostModel()->deleteMeasurement(
            measurement->getMeasurementIDString());
        measurement->eraseFromDisk();
        measurement->deleteLater();
        devCal.measurement = nullptr;
        devCal.device = nullptr;
        devCal.serial = 0;
        break;
    }
}
