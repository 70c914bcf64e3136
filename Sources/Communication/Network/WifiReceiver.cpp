/*
 * Runs two TCP servers and a periodic check that together decide which bridges are alive. A data
 * connection is wrapped in a WifiInterface and handed out by signal; a heartbeat connection stays
 * here, in maps that share the bridge key from WifiInterface::bridgeKey. The timer drives
 * checkHeartBeat, which sends the next request, judges what arrived since the last check and
 * either reports link quality or counts a miss. Dropping a bridge emits hostDisconnected, on which
 * its data links close themselves. Pings run on a separate thread, and their results go straight
 * from the reporter to the links.
 */
#include "WifiReceiver.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "MetaTypes.h"
#include "WiFiPingReporter.h"
#include "WifiInterface.h"
#include "WorkerThread.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

const QByteArray WifiReceiver::kHeartBeatString = QByteArrayLiteral("HEARTBEAT");

namespace {
QMutex s_listenMutex;
// Read once, in the constructor: a change made later does not move servers that already listen.
QHostAddress s_listenAddress(QHostAddress::Any);

constexpr unsigned long kPingThreadStopMs = 5000;
} // namespace

void WifiReceiver::setListenAddress(const QHostAddress& address)
{
    QMutexLocker locker(&s_listenMutex);
    s_listenAddress = address;
}

QHostAddress WifiReceiver::listenAddress()
{
    QMutexLocker locker(&s_listenMutex);
    return s_listenAddress;
}

WifiReceiver::WifiReceiver(QObject* parent)
    : QObject(parent)
    , openDataLinks(std::make_shared<std::atomic<int>>(0))
{
    // Link quality and ping reports cross to the links on the transport thread.
    qRegisterMetaType<QHostAddress>();
    tcpServerSingleBridgesData = new QTcpServer(this);
    tcpServerBridgesHeartBeat = new QTcpServer(this);

    pingReporterWorkerThread = new QThread();
    wiFiPingReporter = new WiFiPingReporter();
    wiFiPingReporter->registerWorkerThread(
        pingReporterWorkerThread, QStringLiteral("PingReporterWorkerThread"));
    pingReporterWorkerThread->start(QThread::InheritPriority);

    connect(tcpServerSingleBridgesData, &QTcpServer::newConnection, this,
        &WifiReceiver::acceptSingleBridgeDataConnection);
    connect(tcpServerBridgesHeartBeat, &QTcpServer::newConnection, this,
        &WifiReceiver::acceptBridgeHeartBeatConnection);

    Helper* helper = Helper::getInstance();
    const QHostAddress address = listenAddress();
    const auto dataPort
        = quint16(helper->getSetting(QStringLiteral("Network/WifiBridgeTcpPortData")).toUInt());
    // A server that cannot listen is only logged; construction goes on, and the other server and
    // the timer still start.
    if (!tcpServerSingleBridgesData->listen(address, dataPort))
        qCCritical(ovNet) << "WiFi Receiver could not start tcp listening server for data connections.";
    const auto heartBeatPort = quint16(
        helper->getSetting(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat")).toUInt());
    if (!tcpServerBridgesHeartBeat->listen(address, heartBeatPort))
        qCCritical(ovNet) << "WiFi Receiver could not start tcp listening server for heartbeat connections.";

    HeartBeatTimer.setInterval(
        helper->getBoundedIntSetting(QStringLiteral("Network/WifiHeartBeatInterval")));
    connect(&HeartBeatTimer, &QTimer::timeout, this, &WifiReceiver::checkHeartBeat);
    HeartBeatTimer.start();
}

WifiReceiver::~WifiReceiver()
{
    HeartBeatTimer.stop();
    // The ping thread is ours: stop it (a running ping gives up at once) before its reporter goes.
    if (WorkerThread::stop(pingReporterWorkerThread, kPingThreadStopMs)) {
        // Only after the thread has stopped: the reporter may still be in use on a running thread,
        // and destroying a running QThread ends the program. When stop() returns false both
        // objects are left allocated.
        delete wiFiPingReporter;
        delete pingReporterWorkerThread;
    }
}

quint16 WifiReceiver::dataPort() const
{
    // The port really bound, also when the setting was 0; 0 while the server is not listening.
    return tcpServerSingleBridgesData->serverPort();
}

quint16 WifiReceiver::heartBeatPort() const
{
    return tcpServerBridgesHeartBeat->serverPort();
}

void WifiReceiver::acceptSingleBridgeDataConnection()
{
    // Several connections may be waiting when the signal comes, so the queue is emptied.
    while (QTcpSocket* socket = tcpServerSingleBridgesData->nextPendingConnection()) {
        // The count is shared with the links: a WifiInterface adds itself when constructed and
        // takes itself off when it closes or is destroyed. With 63 open and two waiting, the first
        // makes 64 and the second is refused.
        if (*openDataLinks >= kMaxDataConnections) {
            qCWarning(ovNet) << " too many bridge data connections, refusing one from"
                             << socket->peerAddress().toString();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* link = new WifiInterface(socket, openDataLinks);
        // Wired up before the link is announced, so that it misses no report. These signals reach
        // every link; each compares the key or address with its own peer and ignores the rest.
        connect(this, &WifiReceiver::hostDisconnected, link, &WifiInterface::hostDisconnected);
        connect(this, &WifiReceiver::newLinkQuality, link, &WifiInterface::receivedNewLinkQuality);
        connect(wiFiPingReporter, &WiFiPingReporter::newPingTime, link,
            &WifiInterface::receivedNewPingTime);
        emit newWifiInterFace(link);
        qCDebug(ovNet) << " accepting bridge data connection.";
    }
}

void WifiReceiver::acceptBridgeHeartBeatConnection()
{
    while (QTcpSocket* socket = tcpServerBridgesHeartBeat->nextPendingConnection()) {
        const QHostAddress address = socket->peerAddress();
        const quint32 key = WifiInterface::bridgeKey(address);
        // A bridge already watched may connect again even when the limit is reached, since it
        // takes no new place.
        if (!heartBeatConnections.contains(key) && heartBeatConnections.size() >= kMaxBridges) {
            qCWarning(ovNet) << " too many bridges, refusing heartbeat connection from"
                             << address.toString();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A bridge that connects again replaces its earlier connection, which is released.
        if (QTcpSocket* earlier = heartBeatConnections.value(key))
            forgetHeartBeatSocket(earlier);
        // Replaces the entries of an earlier connection: the new one starts with no bytes held and
        // no missed checks.
        heartBeatConnections.insert(key, socket);
        heartBeatAddresses.insert(key, address);
        heartBeatReceived.insert(key, QByteArray());
        heartBeatTimeOuts.insert(key, 0);
        // Read as it comes, a little at a time: the socket's buffer never holds more than one
        // check's worth, whatever the peer sends and however long the check interval is.
        socket->setReadBufferSize(kMaxHeartBeatBytesPerCheck);
        connect(socket, &QTcpSocket::readyRead, this, [this, key, socket] {
            if (heartBeatConnections.value(key) == socket)
                takeArrived(key, socket);
        });
        wiFiPingReporter->addTargetAddress(address);
        qCDebug(ovNet).noquote() << " accepting bridge heartbeat connection from: "
                + address.toString();
    }
}

void WifiReceiver::forgetHeartBeatSocket(QTcpSocket* socket)
{
    // The order matters: with its signals disconnected first, abort() cannot call back into this
    // class. Deletion is deferred because this can run inside the socket's own readyRead handler,
    // by way of takeArrived and dropBridge.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

qint8 WifiReceiver::parseHeartBeatReply(const QByteArray& received, bool* found)
{
    const int position = received.indexOf(kHeartBeatString);
    *found = position >= 0;
    if (position < 0)
        return 0;
    const int linkByte = position + kHeartBeatString.size();
    // In "HEARTBEATP" the match is at 0 and the text is 9 bytes long, so byte 9, 'P', gives 80.
    // The byte is read as signed: 0xFF gives -1.
    return linkByte < received.size() ? qint8(received.at(linkByte)) : qint8(0);
}

qint64 WifiReceiver::heartBeatBytesHeld() const
{
    qint64 held = 0;
    // Counts both places where bytes can wait: still in the socket, and already moved to
    // heartBeatReceived.
    for (auto it = heartBeatConnections.cbegin(); it != heartBeatConnections.cend(); ++it)
        held += it.value()->bytesAvailable() + heartBeatReceived.value(it.key()).size();
    return held;
}

bool WifiReceiver::takeArrived(quint32 key, QTcpSocket* socket)
{
    QByteArray& received = heartBeatReceived[key];
    // The total since the last check is what counts, not the size of one read: 1000 bytes held and
    // 24 more make 1024 and pass, one further byte drops the bridge.
    received += socket->readAll();
    if (received.size() <= kMaxHeartBeatBytesPerCheck)
        return true;
    qCWarning(ovNet).noquote() << " Bridge: " + heartBeatAddresses.value(key).toString()
            + " sent more than heartbeats (" + QString::number(received.size())
            + " bytes since the last check); dropped";
    // This removes the map entry that `received` refers to, so the reference must not be used
    // afterwards.
    dropBridge(key);
    return false;
}

void WifiReceiver::dropBridge(quint32 key)
{
    // Copied before the entry goes, as the ping reporter needs it at the end. The maps are cleared
    // before hostDisconnected is emitted, so a slot that calls back finds the bridge gone.
    const QHostAddress address = heartBeatAddresses.value(key);
    QTcpSocket* socket = heartBeatConnections.take(key);
    heartBeatAddresses.remove(key);
    heartBeatReceived.remove(key);
    if (socket)
        forgetHeartBeatSocket(socket);
    emit hostDisconnected(key);
    wiFiPingReporter->removeTargetAddress(address);
}

void WifiReceiver::checkHeartBeat()
{
    // dropBridge changes heartBeatConnections during the loop, which would invalidate its
    // iterators; the copy stays as it was. No slot watches for a socket's disconnect, so a closed
    // connection is noticed here, by its missing replies.
    const QMap<quint32, QTcpSocket*> snapshot = heartBeatConnections;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        QTcpSocket* socket = it.value();
        const quint32 key = it.key();
        if (heartBeatConnections.value(key) != socket)
            continue; // dropped or replaced meanwhile
        const QHostAddress address = heartBeatAddresses.value(key);
        socket->write(kHeartBeatString);
        // What came since the last check; the answer to this request normally comes before the
        // next one.
        if (!takeArrived(key, socket))
            continue;
        const QByteArray received = heartBeatReceived.take(key);
        heartBeatReceived.insert(key, QByteArray());
        bool found = false;
        const qint8 linkQuality = parseHeartBeatReply(received, &found);
        if (found) {
            // One reply clears the count, so only misses in a row add up.
            heartBeatTimeOuts[key] = 0;
            emit newLinkQuality(address, linkQuality);
            qCDebug(ovNet).noquote() << " Wifi  bridge " + address.toString()
                    + " heartbeat received. Link Quality: " + QString::number(linkQuality);
            continue;
        }
        emit newLinkQuality(address, 0);
        const quint16 missed = heartBeatTimeOuts.value(key, 0);
        heartBeatTimeOuts[key] = quint16(missed + 1);
        // `missed` is the count before this check: the first unanswered check sees 0, the eleventh
        // sees 10 and passes, the twelfth sees 11 and drops the bridge.
        if (missed > kMaxTimeouts) {
            qCDebug(ovNet).noquote() << " Bridge: " + address.toString() + " timed out ";
            dropBridge(key);
        }
    }
}
