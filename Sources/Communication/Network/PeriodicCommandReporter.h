#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

class QThread;
class QTimer;

// Base of the reporters that run a system command once a period on a thread of their own and
// report what it printed (echo times of the bridges, the host's own signal level). The process
// and the timer are made on the worker thread when it starts and dropped there when it ends; a
// command run gives up as soon as the thread is asked to end.
class PeriodicCommandReporter : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 kReportIntervalMs = 1000;

    ~PeriodicCommandReporter() override;

    // Names the thread, runs init there when it starts and moves the reporter there.
    void registerWorkerThread(QThread* thread, QString threadName);

public slots:
    // On the worker thread: prepare, then the timer (one run a period).
    void init();
    // One period's work.
    virtual void run() = 0;
    void errorOccurred(QProcess::ProcessError error);

protected:
    PeriodicCommandReporter();

    // Runs before the first period, on the worker thread.
    virtual void prepare() { }

    // Runs a command for a period's work (see CommandRunner); its failures go to errorOccurred.
    QString runCommand(const QString& program, const QStringList& arguments);

    QThread* workerThread = nullptr;

private:
    QTimer* runTimer = nullptr;
};
