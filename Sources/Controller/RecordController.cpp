/*
 * Turns start and stop requests into feature messages for the connected sensors, and turns the
 * sensors' state answers into progress texts and signals. A start is refused as a whole when a
 * sensor is already running; otherwise the host measurement exists before the first message is
 * queued. The outcome comes back later: watchStateQuery routes the answers to gotDeviceState,
 * which emits recordingStarted or recordingStopped.
 */
#include "RecordController.h"

#include "Communication/Messages/GetState.h"
#include "Communication/Messages/SetFeature.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "DeviceManager.h"
#include "Log/LoggingCategories.h"
#include "MeasurementController.h"
#include "NotificationHub.h"

#include <QDebug>
#include <QTimer>

namespace {

void progress(const QString& text, double value)
{
    NotificationHub::instance()->sendProgressRecord(text, value);
}

} // namespace

RecordController::RecordController(
    QObject* parent, DeviceManager* devManager, MeasurementController* measurementController)
    : AppController(parent, devManager, measurementController)
{
}

void RecordController::startRecording()
{
    DeviceManager* manager = deviceManager();
    if (!manager)
        return;
    const QList<quint64> serials = manager->getConnectedDeviceSerials();
    // The whole list is checked before anything changes, so a refused start makes no measurement
    // and queues no message.
    for (quint64 serial : serials) {
        const OrvaniteDevice* device = manager->getDevicesModel()->getDeviceBySerial(serial);
        if (device && device->getState() == OrvaniteDevice::STATE_RUNNING) {
            progress(QStringLiteral("A connected sensor is already recording, please stop it first."),
                -1.0);
            return;
        }
    }

    lastMeasurementId = generateNewMeasurement();
    Measurement* measurement = measurementController
        ? measurementController->getMeasurementOnHostById(lastMeasurementId)
        : nullptr;
    // Emitted before the messages are queued, so a receiver called directly knows the new id
    // before a sensor can answer.
    emit generatedNewMeasurement(lastMeasurementId);

    for (quint64 serial : serials) {
        // Without a host measurement the sensors are still switched on; just the bookkeeping on
        // the host is skipped.
        if (measurement) {
            measurement->addDeviceToMeasurement(serial);
            if (const OrvaniteDevice* device = manager->getDeviceBySerial(serial))
                measurement->addBtIdentificationToMeasurement(device->getBtIdentificationString());
        }
        progress(QStringLiteral("Start recording "), 0.1);
        qCDebug(ovDevice).noquote() << "Start recording on sensor: " + QString::number(serial, 16);
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, true, 0));
        // Asked for after the switch, because its answer is what confirms the start.
        requestDeviceState(serial);
    }
    if (measurement)
        measurement->saveToDisk();
}

void RecordController::stopRecording()
{
    forEachConnectedDevice([this](quint64 serial) {
        progress(QStringLiteral("Stop recording "), 0.1);
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false, 0), true);
    });
    // The query goes to the sensors connected when the timer fires, and is dropped if this
    // controller is destroyed first.
    QTimer::singleShot(kStateQueryDelayMs, this, &RecordController::updateDevicesState);
}

void RecordController::startAndDisconnect()
{
    // Linked before the start so that the first recordingStarted is not missed.
    connect(this, &RecordController::recordingStarted, this, &RecordController::disconnectAfterStart);
    startRecording();
}

void RecordController::disconnectAfterStart(quint64 dev)
{
    // The link is removed before the disconnection, so later state reports do not disconnect a
    // sensor again.
    disconnect(this, &RecordController::recordingStarted, this,
        &RecordController::disconnectAfterStart);
    if (DeviceManager* manager = deviceManager())
        manager->disconnectDevice(dev);
}

void RecordController::updateDevicesState()
{
    forEachConnectedDevice([this](quint64 serial) { requestDeviceState(serial); });
}

void RecordController::watchStateQuery(GetState* query)
{
    connect(query, &GetState::gotDeviceState, this, &RecordController::gotDeviceState);
}

// States other than running and idle give neither a text nor a signal.
void RecordController::gotDeviceState(quint64 devserial, OrvaniteDevice::DeviceState state)
{
    const QString device = QStringLiteral("Device: ") + QString::number(devserial, 16);
    if (state == OrvaniteDevice::STATE_RUNNING) {
        progress(device + QStringLiteral(" is sampling."), 1.0);
        emit recordingStarted(devserial);
    } else if (state == OrvaniteDevice::STATE_IDLE) {
        progress(device + QStringLiteral(" is stopped."), 1.0);
        emit recordingStopped(devserial);
    }
}

void RecordController::messageFailed(quint64 DeviceSerial)
{
    AppController::messageFailed(DeviceSerial);
    emit recordingActionFailed(DeviceSerial);
}

void RecordController::messageAborted(quint64 DeviceSerial)
{
    AppController::messageAborted(DeviceSerial);
    emit recordingActionFailed(DeviceSerial);
}
