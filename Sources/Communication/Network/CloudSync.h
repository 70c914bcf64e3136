#pragma once

#include <QObject>
#include <QString>

class CloudSyncWorker;
class MeasurementController;
class QThread;

// What the application object and the screens ("cloudSync") see of the cloud synchronisation.
// Lives in the GUI thread and owns the worker, which runs on its own thread: requests go to the
// worker as queued calls, the worker's notifications come back as queued signals, and the
// property getters read the copies the worker keeps for them.
class CloudSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online READ getOnline NOTIFY onlineChanged)
    Q_PROPERTY(double progress READ getProgress NOTIFY progressChanged)
    Q_PROPERTY(QString stateString READ getStateString NOTIFY stateStringChanged)
public:
    explicit CloudSync(MeasurementController* measurementManager);
    ~CloudSync() override;

    // Names the thread, makes it start the worker and moves the worker there. The caller
    // starts the thread afterwards and stops it before deleting this object.
    void registerWorkerThread(QThread* workerThread, QString ThreadName);

    CloudSyncWorker* getWorker() const { return worker; }

public slots:
    void autoSync();
    void checkStart();
    void setEnabled(bool enabled);

    bool getOnline() const;
    double getProgress() const;
    QString getStateString() const;

signals:
    void onlineChanged();
    void progressChanged();
    void stateStringChanged();
    void syncComplete();

private:
    CloudSyncWorker* worker = nullptr;
};
