#include "WifiInterface.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "Log/LoggingFilter.h"

#include <QDebug>
#include <QTcpSocket>
#include <QThread>

WifiInterface::WifiInterface(QTcpSocket* socket, std::shared_ptr<std::atomic<int>> openLinks)
    : socket(socket)
    , openLinks(std::move(openLinks))
{
    LoggingFilter::apply(*Helper::getInstance());
    peerAddress = socket->peerAddress();
    peerName = peerAddress.toString() + QLatin1Char('_') + QString::number(socket->peerPort());
    pingTime = 0;
    socket->setReadBufferSize(kMaxUnopenedBytes);
    if (this->openLinks)
        ++*this->openLinks;
    qCInfo(ovNet).noquote() << " new wifi interface: " + peerName;
}

WifiInterface::~WifiInterface()
{
    delete socket; // the link is destroyed on the socket's thread
    releaseConnectionCount();
    qCDebug(ovNet).noquote() << " destroyed Wifi interface " + peerName;
}

void WifiInterface::releaseConnectionCount()
{
    if (openLinks && !countReleased.exchange(true))
        --*openLinks;
}

quint32 WifiInterface::bridgeKey(const QHostAddress& address)
{
    bool ok = false;
    const quint32 ipv4 = address.toIPv4Address(&ok);
    return ok ? ipv4 : 0;
}

void WifiInterface::registerWorkerThread(QThread* workerThread, QString threadName)
{
    socket->setParent(nullptr); // out of the server's ownership
    socket->moveToThread(workerThread);
    RemoteInterface::registerWorkerThread(workerThread, threadName);
}

void WifiInterface::init()
{
    connect(socket, &QTcpSocket::readyRead, this, &WifiInterface::readData);
    connect(socket, &QTcpSocket::aboutToClose, this, &WifiInterface::doDisconnect);
    connect(socket, &QTcpSocket::disconnected, this, &WifiInterface::doDisconnect);
    if (autoConnect)
        doConnect(false);
    // A bridge that closed before the link was started has sent its disconnect already.
    if (socket->state() != QAbstractSocket::ConnectedState)
        doDisconnect();
}

bool WifiInterface::doConnect(bool connectBurst)
{
    Q_UNUSED(connectBurst)
    if (closed)
        return false;
    if (opened)
        return true;
    opened = true;
    emit didConnect(identifier());
    // From now on every byte is handed on as it comes; the socket reads again what waited.
    socket->setReadBufferSize(0);
    readData(); // what the bridge sent before the link was opened
    return true;
}

void WifiInterface::doDisconnect()
{
    if (closed)
        return;
    qCDebug(ovNet).noquote() << "disconnect Wifi-Interface :" + identifier();
    closePort();
    closed = true;
    releaseConnectionCount(); // a closed link no longer counts against the bound
    emit didDisconnect(identifier());
}

void WifiInterface::closePort()
{
    qCDebug(ovNet).noquote() << "disconnect Wifi-Interface :" + identifier();
    if (socket)
        socket->blockSignals(true);
}

void WifiInterface::write(QByteArray Message)
{
    if (closed || !socket)
        return;
    qCDebug(ovNet) << "write wifi: " << Message;
    socket->write(Message);
}

bool WifiInterface::isConnected()
{
    return opened && !closed && socket && socket->state() == QAbstractSocket::ConnectedState;
}

quint32 WifiInterface::bytesAvailable()
{
    return socket ? quint32(socket->bytesAvailable()) : 0;
}

void WifiInterface::readData()
{
    if (!opened || closed)
        return;
    while (socket && socket->bytesAvailable() > 0) {
        // Sized as what is buffered (see USBinterface::readData): a whole block of the socket's
        // buffer is handed over without a copy.
        const QByteArray chunk = socket->read(socket->bytesAvailable());
        if (chunk.isEmpty())
            break;
        deliver(chunk);
    }
}

qint64 WifiInterface::waitingBytes()
{
    if (!opened || closed || !socket)
        return 0;
    // The socket's buffer, and what the system holds that the socket reads at its next
    // notification.
    return socket->bytesAvailable() + systemWaitingBytes(socket->socketDescriptor());
}

void WifiInterface::hostDisconnected(quint32 remote)
{
    if (bridgeKey(peerAddress) == remote)
        doDisconnect();
}

void WifiInterface::receivedNewLinkQuality(QHostAddress address, qint8 linkQuality)
{
    if (address != peerAddress)
        return;
    this->linkQuality = quint8(linkQuality);
    qCDebug(ovNet).noquote() << "Interface " + identifier() + " linkQuality: " << linkQuality;
    emit newLinkQuality(linkQuality);
}

void WifiInterface::receivedNewPingTime(QHostAddress address, double time)
{
    if (address != peerAddress)
        return;
    pingTime = time;
    emit newPingTime(time);
}
