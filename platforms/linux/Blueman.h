#pragma once

#include "Communication/BluetoothStack.h"

#include <QObject>
#include <QPointer>

// Speaks for the computer's Bluetooth adapter: powers it on, runs a device discovery on request,
// picks the sensors out of the devices found by their advertised names, and answers pairing
// questions. Lives on the application's main thread with the interface manager.
class Blueman : public QObject
{
    Q_OBJECT
public:
    explicit Blueman(QObject* parent);
    ~Blueman() override;

    void startScan();
    bool scanRunning() const { return scanIsRunning; }
    bool isPaired(quint64 Address);
    void startPairing(quint64 BtAddress);

    // Names that mark a sensor, searched anywhere in the advertised name, case-sensitive.
    static bool isSensorName(const QString& name);

public slots:
    void deviceDiscovered(QString name, quint64 address);
    void discoveryFinished();
    void errorHasHappened(QString error);

signals:
    void btScanStatusChanged();
    void btInterfaceFound(QString Name, qulonglong Adress);
    void btScanFinished();

private:
    void Init();

    BluetoothLocalAdapter* localAdapter = nullptr;
    QPointer<BluetoothDiscovery> discoveryAgent;
    bool scanIsRunning = false;
    bool errorConnected = false;
};
