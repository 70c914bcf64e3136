#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

class ProcessingState;

// The one channel through which long-running work reports progress to the screens (context
// property "notificationHub"). Senders call from any thread; each signal is emitted in the
// caller's thread. Progress: 0 to 1 done so far, 1 finished, -1 failed or incomplete, and on
// the upload channel -2 nothing to upload.
class NotificationHub : public QObject
{
    Q_OBJECT
public:
    // Created on first use and kept in the GUI thread.
    static NotificationHub* instance();
    static void drop();

    // Keeps -1 and 2, raises anything below 0 to 0 and caps at 1.
    static double clampProgress(double p);

    void sendProgressRecord(const QString& InfoString, double Progress);
    void sendProgressConfig(const QString& InfoString, double Progress);
    void sendProgressConnection(const QString& InfoString, double Progress);
    void sendProgressIO(const QString& InfoString, double Progress);
    void sendProgressUpload(const QString& InfoString, double Progress, double speed);
    // The kilobytes of the running uploads altogether, sent before each of their progress reports
    // and before the report that they are all done.
    void sendUploadSize(double kiloBytes);
    void sendProgressProcess(const QString& InfoString, double Progress);
    void sendProgressFwUpdate(const QString& InfoString, float progress, float devices);
    void sendUpdatableDevices(int numberOfDevices, const QString& newFirmware);
    // A failure the user must learn of, as error(). Told before anything listens (before the
    // screens are loaded), the last such text is kept and told to the first listener.
    void sendError(const QString& text);

public slots:
    void sendProgressUploadAborted(qulonglong deviceId, qulonglong measurementId);
    void sendProgressMERELUploadIncomplete(const QString& errorMessage);
    void sendProgressMeasurementNotFound();
    // An upload of the kits not yet uploaded found every kit uploaded already (-2).
    void sendProgressAllKitsUploaded();
    // Kit name to progress text; emitted as processing states, least progress first.
    void sendNewProcessingState(
        int kitsProcessed, int kitsTotal, const QMap<QString, QString>& currentlyProcessedKits);

signals:
    void progressRecord(QString InfoString, double Progress);
    void progressConfig(QString InfoString, double Progress);
    void progressConnection(QString InfoString, double Progress);
    void progressIO(QString InfoString, double Progress);
    void progressUpload(QString InfoString, double Progress, double speed);
    void uploadSize(double kiloBytes);
    void progressProcess(QString InfoString, double Progress);
    void progressFwUpdate(QString InfoString, double Progress, double devices);
    void updatableDevices(int numberOfDevices, QString newFirmware);
    void newProcessingState(
        int kitsProcessed, int kitsTotal, QList<QObject*> currentlyProcessedKits);
    void info(QString InfoString);
    void warning(QString InfoString);
    void error(QString InfoString);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    NotificationHub();

    static std::atomic<NotificationHub*> m_Instance;
    static QMutex m_CreateMutex;
    static QMutex m_DropMutex;

    // The states of the last two reports; older ones are no longer on any screen.
    QList<QPointer<ProcessingState>> currentStates;
    QList<QPointer<ProcessingState>> previousStates;

    QMutex m_untoldMutex;
    QString m_untoldError; // sent while nothing listened to error()
};
