#pragma once

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QQueue>

class QThread;
class QTimer;

// Pings every address it has been given, once a second, and reports the mean echo time per
// address. Runs on a thread of its own; the pings themselves block that thread. Targets are
// added and removed from any thread.
class WiFiPingReporter : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 kReportIntervalMs = 1000;

    WiFiPingReporter();
    explicit WiFiPingReporter(QHostAddress target);
    ~WiFiPingReporter() override;

    void registerWorkerThread(QThread* thread, QString threadName);
    void addTargetAddress(QHostAddress address);
    void removeTargetAddress(QHostAddress address);

    // The mean of every echo time in a ping output, in ms; 0 when there is none.
    static double meanEchoTime(const QString& output);
    // The command run for one target.
    static QStringList pingArguments(const QHostAddress& target);

public slots:
    void init();
    void run();
    void errorOccurred(QProcess::ProcessError error);

signals:
    void newPingTime(QHostAddress Host, double LinkQuality);

private:
    QProcess* scanProcess = nullptr;
    QThread* workerThread = nullptr;
    QTimer* runTimer = nullptr;
    QList<QHostAddress> TargetAddresses;
    QMutex listMutex;
    QQueue<QHostAddress> addQueue;
    QQueue<QHostAddress> removeQueue;
};
