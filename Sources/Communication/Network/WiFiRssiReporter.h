#pragma once

#include "PeriodicCommandReporter.h"

// Reads the signal level of the host's own wireless interface once a second and reports it:
// a fraction for "Signal level=70/100", the raw level for "Signal level=-45 dBm".
class WiFiRssiReporter : public PeriodicCommandReporter
{
    Q_OBJECT
public:
    explicit WiFiRssiReporter(QString interfaceName);

    QString interfaceName() const { return InterfaceName; }

    // The value of the first signal level in an iwconfig output; 0 when there is none.
    static double parseSignalLevel(const QString& output);
    // The first wireless interface name in an "ip link show" output; empty when there is none.
    static QString parseInterfaceName(const QString& output);

public slots:
    void run() override;

signals:
    void newLinkQuality(double LinkQuality);

private:
    // Without a name given, the first wireless interface's.
    void prepare() override;
    void tryToDetermineName();

    QString InterfaceName;
};
