/*
 * Puts Qt Bluetooth objects behind the program's own stack interface. Each wrapper class holds one
 * Qt object as a member, turns its signals into those of the interface and changes Qt types into
 * plain ones: addresses travel as 64-bit numbers, errors as text. The stack hands out adapters and
 * sockets, and an adapter hands out discoveries bound to its own address. Objects made without a
 * parent belong to the caller.
 */
#include "QtBluetoothStack.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>
#include <QBluetoothUuid>
#include <QMetaEnum>

#include <sys/ioctl.h>

namespace {

class QtDiscovery : public BluetoothDiscovery
{
public:
    // The member has this object as its parent, so it follows a move to another thread. It is
    // destroyed before the QObject base and has left the child list by then, so it is not deleted
    // twice.
    explicit QtDiscovery(const QBluetoothAddress& adapter)
        : agent(adapter, this)
    {
        connect(&agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            [this](const QBluetoothDeviceInfo& info) {
                emit deviceDiscovered(info.name(), info.address().toUInt64());
            });
        connect(&agent, &QBluetoothDeviceDiscoveryAgent::finished, this,
            &BluetoothDiscovery::finished);
        connect(&agent, &QBluetoothDeviceDiscoveryAgent::canceled, this,
            &BluetoothDiscovery::canceled);
    }
    void start() override { agent.start(); }
    void stop() override { agent.stop(); }

private:
    QBluetoothDeviceDiscoveryAgent agent;
};

class QtAdapter : public BluetoothLocalAdapter
{
public:
    explicit QtAdapter(QObject* parent)
        : BluetoothLocalAdapter(parent)
    {
        // valueToKey() gives null for a number without a name, and fromLatin1() turns that into an
        // empty string.
        connect(&device, &QBluetoothLocalDevice::error, this,
            [this](QBluetoothLocalDevice::Error e) {
                emit error(QString::fromLatin1(
                    QMetaEnum::fromType<QBluetoothLocalDevice::Error>().valueToKey(int(e))));
            });
    }
    void powerOn() override { device.powerOn(); }
    quint64 address() const override { return device.address().toUInt64(); }
    Pairing pairingStatus(quint64 address) const override
    {
        // States other than the two named ones count as unpaired.
        switch (device.pairingStatus(QBluetoothAddress(address))) {
        case QBluetoothLocalDevice::Paired:
            return Paired;
        case QBluetoothLocalDevice::AuthorizedPaired:
            return AuthorizedPaired;
        default:
            return Unpaired;
        }
    }
    void requestPairing(quint64 address) override
    {
        device.requestPairing(QBluetoothAddress(address), QBluetoothLocalDevice::Paired);
    }
    BluetoothDiscovery* createDiscovery() override { return new QtDiscovery(device.address()); }

private:
    QBluetoothLocalDevice device;
};

class QtRfcommSocket : public BluetoothRfcommSocket
{
public:
    QtRfcommSocket()
        : socket(QBluetoothServiceInfo::RfcommProtocol, this)
    {
        // The cast goes by number, so the values of both SocketState enums must agree; state()
        // relies on the same.
        connect(&socket, &QBluetoothSocket::stateChanged, this,
            [this](QBluetoothSocket::SocketState s) { emit stateChanged(SocketState(int(s))); });
        connect(&socket, &QBluetoothSocket::readyRead, this, &BluetoothRfcommSocket::readyRead);
    }

    void connectToSerialPortService(quint64 address, quint8 channel) override
    {
        // The sensor's service is described locally; no service search takes place.
        QBluetoothServiceInfo service;
        service.setDevice(QBluetoothDeviceInfo(QBluetoothAddress(address), QString(), 1));
        QBluetoothServiceInfo::Sequence classIds;
        classIds << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::SerialPort));
        service.setAttribute(QBluetoothServiceInfo::ServiceClassIds, classIds);
        service.setAttribute(
            QBluetoothServiceInfo::ServiceId, QBluetoothUuid(QBluetoothUuid::SerialPort));
        // Each protocol is a sequence of its own inside a variant; appending the bare list would
        // join the lists instead of nesting them. Channel 1 gives ((L2CAP), (RFCOMM, 1)).
        QBluetoothServiceInfo::Sequence protocols;
        QBluetoothServiceInfo::Sequence l2cap;
        l2cap << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::L2cap));
        protocols.append(QVariant::fromValue(l2cap));
        QBluetoothServiceInfo::Sequence rfcomm;
        rfcomm << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::Rfcomm))
               << QVariant::fromValue(int(channel));
        protocols.append(QVariant::fromValue(rfcomm));
        service.setAttribute(QBluetoothServiceInfo::ProtocolDescriptorList, protocols);
        service.setAttribute(QBluetoothServiceInfo::BrowseGroupList,
            QBluetoothUuid(QBluetoothUuid::PublicBrowseGroup));
        socket.connectToService(service, QIODevice::ReadWrite);
    }
    void disconnectFromService() override { socket.disconnectFromService(); }
    SocketState state() const override { return SocketState(int(socket.state())); }
    quint64 peerAddress() const override { return socket.peerAddress().toUInt64(); }
    QByteArray readAll() override { return socket.readAll(); }
    qint64 write(const QByteArray& bytes) override { return socket.write(bytes); }
    qint64 bytesAvailable() const override { return socket.bytesAvailable(); }
    // Asks the kernel how many bytes wait unread on the socket's descriptor. Without a descriptor,
    // or when the call fails, the answer is 0, so a caller cannot tell a failure from an empty
    // queue.
    qint64 bytesWaitingInSystem() const override
    {
        int waiting = 0;
        const int descriptor = socket.socketDescriptor();
        return descriptor >= 0 && ::ioctl(descriptor, FIONREAD, &waiting) == 0 ? waiting : 0;
    }

private:
    QBluetoothSocket socket;
};

} // namespace

BluetoothLocalAdapter* QtBluetoothStack::createLocalAdapter(QObject* parent)
{
    return new QtAdapter(parent);
}

BluetoothRfcommSocket* QtBluetoothStack::createRfcommSocket()
{
    return new QtRfcommSocket();
}

BluetoothStack* createPlatformBluetoothStack()
{
    return new QtBluetoothStack();
}
