#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// What the system needs of the computer's Bluetooth: the local adapter (power, pairing, device
// discovery) and RFCOMM sockets to a sensor's serial port service. The links and the discovery
// speak to these small interfaces only; the platform provides them over its Bluetooth library,
// and tests put a stand-in stack in their place (there may be no adapter at all).

// One device discovery run.
class BluetoothDiscovery : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    void deviceDiscovered(QString name, quint64 address);
    void finished();
    void canceled();
};

class BluetoothLocalAdapter : public QObject
{
    Q_OBJECT
public:
    enum Pairing { Unpaired = 0, Paired = 1, AuthorizedPaired = 2 };
    Q_ENUM(Pairing)

    using QObject::QObject;
    virtual void powerOn() = 0;
    virtual quint64 address() const = 0;
    virtual Pairing pairingStatus(quint64 address) const = 0;
    virtual void requestPairing(quint64 address) = 0;
    // A fresh discovery on this adapter, owned by the caller.
    virtual BluetoothDiscovery* createDiscovery() = 0;

signals:
    void error(QString errorName);
};

// An RFCOMM stream socket. The state values are those of the Bluetooth library.
class BluetoothRfcommSocket : public QObject
{
    Q_OBJECT
public:
    enum SocketState {
        UnconnectedState = 0,
        ServiceLookupState = 1,
        ConnectingState = 2,
        ConnectedState = 3,
        BoundState = 4,
        ListeningState = 5,
        ClosingState = 6
    };
    Q_ENUM(SocketState)

    using QObject::QObject;
    // Connects to the serial port service (class 0x1101) of the device on that RFCOMM channel,
    // without a service search.
    virtual void connectToSerialPortService(quint64 address, quint8 channel) = 0;
    virtual void disconnectFromService() = 0;
    virtual SocketState state() const = 0;
    virtual quint64 peerAddress() const = 0;
    virtual QByteArray readAll() = 0;
    virtual qint64 write(const QByteArray& bytes) = 0;
    virtual qint64 bytesAvailable() const = 0;
    // Received bytes the system holds that the socket has not read yet (it reads them at its
    // next notification); 0 when it cannot tell.
    virtual qint64 bytesWaitingInSystem() const { return 0; }

signals:
    void stateChanged(BluetoothRfcommSocket::SocketState state);
    void readyRead();
};

// Makes the adapter and the sockets. One stack per process; tests install their own.
class BluetoothStack
{
public:
    virtual ~BluetoothStack() = default;
    virtual BluetoothLocalAdapter* createLocalAdapter(QObject* parent) = 0;
    virtual BluetoothRfcommSocket* createRfcommSocket() = 0;

    // The installed stack, or the platform's (made on first use).
    static BluetoothStack* instance();
    // Installs a stack (not owned); null returns to the platform's.
    static void setInstance(BluetoothStack* stack);

    // Address as the system writes it everywhere: lower-case hexadecimal, no separators, no
    // leading zeros.
    static QString addressToText(quint64 address) { return QString::number(address, 16); }
};

// The platform's stack (platforms/<os>).
BluetoothStack* createPlatformBluetoothStack();
