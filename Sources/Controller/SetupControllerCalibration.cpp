// The magnetometer calibration sequence of SetupController.
#include "SetupController.h"

#include "Communication/Messages/AddTrack.h"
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
    devCal.device = device;
    devCal.calibrationStep = MagCalIdle;
    devCal.measurement = measurementController->generateMeasurementOnHost();
    devCal.measurement->addDeviceToMeasurement(serial);
    stepMagCalibrationFSM();
}

void SetupController::magCalibrationUploadDone(qulonglong deviceSerial, qulonglong measurementID)
{
    if (devCal.calibrationStep != MagCalProcess || !devCal.device || !devCal.measurement
        || deviceSerial != devCal.device->getSerial()
        || measurementID != devCal.measurement->getMeasurementID())
        return;
    stepMagCalibrationFSM();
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
    if (!device || !measurement) {
        // The device record went away (or no calibration runs): nothing can follow.
        clearMagCalibrationTrigger();
        return;
    }
    const quint64 serial = device->getSerial();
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
        break;
    case MagCalUpload:
        devCal.calibrationStep = MagCalProcess;
        setMagCalibrationTrigger(uploadController, &UploadController::uploadDone,
            &SetupController::magCalibrationUploadDone);
        if (uploadController)
            uploadController->uploadMeasurement(measurement);
        break;
    case MagCalProcess:
        devCal.calibrationStep = MagCalFinished;
        setMagCalibrationTrigger(processorController, &ProcessorController::measurementProcessed,
            &SetupController::magCalibrationProcessed);
        if (processorController) {
            processorController->processMeasurement(measurement->getMeasurementID(),
                ProcessorController::KMagnetoCalibrationProcessor, false, false, QString());
        }
        break;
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
        break;
    }
}
