#pragma once

#include <QObject>
#include <QProcess>

class QThread;
class QTimer;

// Reads the signal level of the host's own wireless interface once a second and reports it:
// a fraction for "Signal level=70/100", the raw level for "Signal level=-45 dBm".
class WiFiRssiReporter : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 kReportIntervalMs = 1000;

    explicit WiFiRssiReporter(QString interfaceName);
    ~WiFiRssiReporter() override;

    void registerWorkerThread(QThread* thread, QString threadName);
    QString interfaceName() const { return InterfaceName; }

    // The value of the first signal level in an iwconfig output; 0 when there is none.
    static double parseSignalLevel(const QString& output);
    // The first wireless interface name in an "ip link show" output; empty when there is none.
    static QString parseInterfaceName(const QString& output);

public slots:
    void init();
    void run();
    void errorOccurred(QProcess::ProcessError error);

signals:
    void newLinkQuality(double LinkQuality);

private:
    void tryToDetermineName();

    QProcess* scanProcess = nullptr;
    QThread* workerThread = nullptr;
    QTimer* runTimer = nullptr;
    QString InterfaceName;
};
