#pragma once

#include "PeriodicCommandReporter.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QQueue>

// Pings every address it has been given, once a second, and reports the mean echo time per
// address. Runs on a thread of its own; the pings themselves block that thread. Targets are
// added and removed from any thread.
class WiFiPingReporter : public PeriodicCommandReporter
{
    Q_OBJECT
public:
    WiFiPingReporter();
    explicit WiFiPingReporter(QHostAddress target);

    void addTargetAddress(QHostAddress address);
    void removeTargetAddress(QHostAddress address);

    // The mean of every echo time in a ping output, in ms; 0 when there is none.
    static double meanEchoTime(const QString& output);
    // The command run for one target.
    static QStringList pingArguments(const QHostAddress& target);

public slots:
    void run() override;

signals:
    void newPingTime(QHostAddress Host, double LinkQuality);

private:
    QList<QHostAddress> TargetAddresses;
    QMutex listMutex;
    QQueue<QHostAddress> addQueue;
    QQueue<QHostAddress> removeQueue;
};
