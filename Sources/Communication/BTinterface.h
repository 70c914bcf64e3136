#pragma once

#include "BluetoothStack.h"
#include "RemoteInterface.h"

class Blueman;

// A sensor over classic Bluetooth: an RFCOMM stream to its serial port service on channel 1.
// Unlike USB and Wi-Fi links it outlives its connections: it is connected, disconnected and
// connected again, and it retries a failed connection by itself (a burst of at most four
// attempts) before it reports failedToConnect.
class BTinterface : public RemoteInterface
{
    Q_OBJECT
public:
    static constexpr quint8 maxReconnectAttempts = 3;
    static constexpr quint8 rfcommChannel = 1;

    BTinterface(quint64 BtAddress, Blueman* blueman);
    ~BTinterface() override;

    int Rank() override { return 2; }
    QString identifier() override { return BluetoothStack::addressToText(BtAddress); }
    bool isConnected() override;
    interfaceType type() override { return Bluetooth; }
    quint32 bytesAvailable() override;
    bool isPaired();
    quint64 getBtAddress() const { return BtAddress; }
    // Whether a connection burst is under way: a socket that closes before it opened then
    // starts the next attempt. Read on the link's thread.
    bool attemptRunning() const { return connectionAttemptRunning; }

public slots:
    void init() override;
    bool doConnect(bool connectBurst) override;
    void doDisconnect() override;
    void write(QByteArray Message) override;
    void closePort() override;
    void readData();
    void portReadyRead();
    void btSocketStateChanged(BluetoothRfcommSocket::SocketState socketState);

protected:
    qint64 waitingBytes() override;

private:
    void constructSocket();

    BluetoothRfcommSocket::SocketState socketState_n2 = BluetoothRfcommSocket::UnconnectedState;
    BluetoothRfcommSocket::SocketState socketState_n1 = BluetoothRfcommSocket::UnconnectedState;
    BluetoothRfcommSocket* socket = nullptr;
    quint64 BtAddress = 0;
    Blueman* blueman = nullptr;
    quint8 tryReconnectCounter = 0;
    bool connectionAttemptRunning = false;
    // The state the manager was last told (didConnect / didDisconnect), so a link that drops
    // without passing through its closing state is still reported closed, and only once.
    bool reportedOpen = false;
};
