#include "NotificationHub.h"

#include "Log/LoggingCategories.h"
#include "ProcessingState.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaMethod>
#include <QThread>

#include <algorithm>

std::atomic<NotificationHub*> NotificationHub::m_Instance {nullptr};
QMutex NotificationHub::m_CreateMutex;
QMutex NotificationHub::m_DropMutex;

NotificationHub::NotificationHub()
    : QObject(nullptr)
{
}

NotificationHub* NotificationHub::instance()
{
    NotificationHub* hub = m_Instance.load();
    if (hub)
        return hub;
    QMutexLocker lock(&m_CreateMutex);
    hub = m_Instance.load();
    if (!hub) {
        hub = new NotificationHub;
        // The screens and the processing states belong to the GUI thread.
        if (QCoreApplication::instance())
            hub->moveToThread(QCoreApplication::instance()->thread());
        m_Instance = hub;
    }
    return hub;
}

void NotificationHub::drop()
{
    QMutexLocker lock(&m_DropMutex);
    delete m_Instance.exchange(nullptr);
}

double NotificationHub::clampProgress(double p)
{
    if (p == -1.0 || p == 2.0)
        return p;
    if (p < 0)
        return 0;
    return p > 1 ? 1 : p; // NaN passes unchanged
}

void NotificationHub::sendProgressRecord(const QString& InfoString, double Progress)
{
    emit progressRecord(InfoString, clampProgress(Progress));
}

void NotificationHub::sendProgressConfig(const QString& InfoString, double Progress)
{
    emit progressConfig(InfoString, clampProgress(Progress));
}

void NotificationHub::sendProgressConnection(const QString& InfoString, double Progress)
{
    emit progressConnection(InfoString, clampProgress(Progress));
}

void NotificationHub::sendProgressIO(const QString& InfoString, double Progress)
{
    emit progressIO(InfoString, clampProgress(Progress));
}

void NotificationHub::sendError(const QString& text)
{
    {
        // Under the lock that connectNotify takes: a listener that comes meanwhile either hears
        // the signal or finds the text kept.
        QMutexLocker lock(&m_untoldMutex);
        // Counted, not isSignalConnected(): that stays true for a signal once a QML handler
        // was connected to it, after the handler went with its window.
        if (receivers(SIGNAL(error(QString))) == 0) {
            m_untoldError = text;
            return;
        }
    }
    emit error(text);
}

void NotificationHub::connectNotify(const QMetaMethod& signal)
{
    if (signal != QMetaMethod::fromSignal(&NotificationHub::error))
        return;
    QString untold;
    {
        QMutexLocker lock(&m_untoldMutex);
        untold.swap(m_untoldError);
    }
    // Queued: the listener is still being connected.
    if (!untold.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, untold] { emit error(untold); }, Qt::QueuedConnection);
}

void NotificationHub::sendProgressUpload(const QString& InfoString, double Progress, double speed)
{
    qCDebug(ovApp).noquote() << "notif: progress upload: " + QString::number(Progress, 'g', 6);
    emit progressUpload(InfoString, Progress, speed);
}

void NotificationHub::sendUploadSize(double kiloBytes)
{
    emit uploadSize(kiloBytes);
}

void NotificationHub::sendProgressProcess(const QString& InfoString, double Progress)
{
    qCDebug(ovApp).noquote() << "notif: progress process: " + QString::number(Progress, 'g', 6);
    emit progressProcess(InfoString, Progress);
}

void NotificationHub::sendProgressFwUpdate(const QString& InfoString, float progress, float devices)
{
    emit progressFwUpdate(InfoString, double(progress), double(devices));
}

void NotificationHub::sendUpdatableDevices(int numberOfDevices, const QString& newFirmware)
{
    emit updatableDevices(numberOfDevices, newFirmware);
}

// An aborted upload left data on the sensor: it is reported as incomplete, never as done.
void NotificationHub::sendProgressUploadAborted(qulonglong deviceId, qulonglong measurementId)
{
    Q_UNUSED(measurementId)
    sendProgressUpload(tr("Upload aborted for device ") + QString::number(deviceId, 16), -1, 0);
}

void NotificationHub::sendProgressMERELUploadIncomplete(const QString& errorMessage)
{
    sendProgressUpload(errorMessage, -1, 0);
}

void NotificationHub::sendProgressMeasurementNotFound()
{
    sendProgressUpload(
        tr("No data to upload. Measurement not found or all devices offline."), -2, 0);
}

void NotificationHub::sendProgressAllKitsUploaded()
{
    sendProgressUpload(tr("No data to upload. Every kit is already uploaded."), -2, 0);
}

void NotificationHub::sendNewProcessingState(
    int kitsProcessed, int kitsTotal, const QMap<QString, QString>& currentlyProcessedKits)
{
    // The states become children of the hub: make them in the hub's thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this,
            [this, kitsProcessed, kitsTotal, currentlyProcessedKits] {
                sendNewProcessingState(kitsProcessed, kitsTotal, currentlyProcessedKits);
            },
            Qt::QueuedConnection);
        return;
    }
    QList<QObject*> states;
    for (auto it = currentlyProcessedKits.cbegin(); it != currentlyProcessedKits.cend(); ++it)
        states.append(new ProcessingState(this, it.key(), it.value()));
    std::stable_sort(states.begin(), states.end(), &ProcessingState::lowerProgressThan);

    emit newProcessingState(kitsProcessed, kitsTotal, states);

    // The screens have replaced the list shown before the previous one by now.
    for (const QPointer<ProcessingState>& old : qAsConst(previousStates)) {
        if (old)
            old->deleteLater();
    }
    previousStates = currentStates;
    currentStates.clear();
    for (QObject* state : qAsConst(states))
        currentStates.append(static_cast<ProcessingState*>(state));
}
