/*
 * Drives one RFCOMM socket and turns its state changes into connect, disconnect and failure
 * signals. init creates the socket and must run before the link can do anything; until then the
 * calls do nothing or answer false or 0. doConnect only starts an attempt, and
 * btSocketStateChanged decides whether it succeeded, is retried or has failed. Received bytes go
 * from portReadyRead through readData to deliver.
 */
#include "BTinterface.h"

#include "Blueman.h"
#include "Log/LoggingCategories.h"

BTinterface::BTinterface(quint64 BtAddress, Blueman* blueman)
    : BtAddress(BtAddress)
    , blueman(blueman)
{
}

BTinterface::~BTinterface()
{
    // The socket is created without a parent here, so the link deletes it itself; before init this
    // is a harmless delete of null.
    delete socket;
}

void BTinterface::constructSocket()
{
    socket = BluetoothStack::instance()->createRfcommSocket();
    connect(socket, &BluetoothRfcommSocket::stateChanged, this, &BTinterface::btSocketStateChanged);
    connect(socket, &BluetoothRfcommSocket::readyRead, this, &BTinterface::portReadyRead);
}

void BTinterface::init()
{
    constructSocket();
    if (autoConnect)
        doConnect(false);
    qCDebug(ovBT) << "BtInterface constructed with address: " << identifier();
}

bool BTinterface::doConnect(bool connectBurst)
{
    if (!socket)
        return false;
    // Raised before the socket is asked to connect, so a failure reported from inside that call
    // still counts as a failed attempt.
    connectionAttemptRunning = true;
    // Retries pass false and keep the count; resetting it on each retry would make the burst
    // endless.
    if (connectBurst)
        tryReconnectCounter = 0;
    const auto state = socket->state();
    qCDebug(ovBT) << "BTinterface, do connect attempt " << (tryReconnectCounter + 1)
                  << ", socket state: " << state;
    if (state != BluetoothRfcommSocket::ConnectedState
        && state != BluetoothRfcommSocket::ConnectingState) {
        qCDebug(ovBT) << "Connecting BT: " << identifier();
        socket->connectToSerialPortService(BtAddress, rfcommChannel);
    }
    if (socket->state() == BluetoothRfcommSocket::ConnectedState)
        qCDebug(ovBT) << "Device connected: " << identifier();
    // True means that there is a socket to connect with, not that the link is open; the outcome
    // arrives by signal.
    return true;
}

void BTinterface::btSocketStateChanged(BluetoothRfcommSocket::SocketState socketState)
{
    qCDebug(ovBT) << "========== BT INTERFACE: " << identifier();
    qCDebug(ovBT) << "Socket state changed for address:" << identifier();
    qCDebug(ovBT) << "New socket state: " << socketState;

    if (socketState == BluetoothRfcommSocket::ConnectedState) {
        connectionAttemptRunning = false;
        if (socketState_n1 != BluetoothRfcommSocket::ConnectedState && !reportedOpen) {
            reportedOpen = true;
            emit didConnect(identifier());
        }
    } else if (socketState == BluetoothRfcommSocket::UnconnectedState) {
        // Tested before the retry branch, so losing an open link is reported as a disconnect and
        // does not start a new attempt here.
        if (reportedOpen) {
            // An open link closed: normally through the closing state, but a link that drops
            // at once (range lost, the sensor switched off) is just as closed.
            reportedOpen = false;
            emit didDisconnect(identifier());
        } else if (connectionAttemptRunning) {
            // The count goes 0, 1, 2, 3 over the first attempt and three retries; when the fourth
            // attempt fails, 3 < 3 is false and the failure is reported.
            if (tryReconnectCounter < maxReconnectAttempts) {
                ++tryReconnectCounter;
                doConnect(false);
                qCDebug(ovBT) << "retrying connect " << tryReconnectCounter;
            } else {
                ++tryReconnectCounter;
                connectionAttemptRunning = false;
                emit failedToConnect(identifier());
            }
        }
    }
    // Shifted last, since the connected branch compares the new state with the one before it.
    socketState_n2 = socketState_n1;
    socketState_n1 = socketState;
}

void BTinterface::doDisconnect()
{
    qCDebug(ovBT) << "Do disconnect: " << identifier();
    if (socket)
        socket->disconnectFromService();
}

void BTinterface::closePort()
{
    if (socket)
        socket->disconnectFromService();
}

void BTinterface::write(QByteArray Message)
{
    if (socket)
        socket->write(Message);
}

void BTinterface::portReadyRead()
{
    // Emitted before the socket is emptied, so a directly connected slot can still see the waiting
    // bytes in bytesAvailable.
    emit readyRead(identifier());
    readData();
}

void BTinterface::readData()
{
    if (!socket)
        return;
    deliver(socket->readAll());
}

qint64 BTinterface::waitingBytes()
{
    if (!socket || socket->state() != BluetoothRfcommSocket::ConnectedState)
        return 0;
    return socket->bytesAvailable() + socket->bytesWaitingInSystem();
}

bool BTinterface::isConnected()
{
    const auto state = socket ? socket->state() : BluetoothRfcommSocket::UnconnectedState;
    qCDebug(ovBT) << " Btinterface is connected, state: " << state;
    return state == BluetoothRfcommSocket::ConnectedState;
}

quint32 BTinterface::bytesAvailable()
{
    return socket ? quint32(socket->bytesAvailable()) : 0;
}

bool BTinterface::isPaired()
{
    return blueman && blueman->isPaired(BtAddress);
}
