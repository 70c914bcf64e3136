/*
 * Connects a sensor to a bridge host over two outgoing TCP connections, one for sensor data and
 * one for heartbeats. Each is opened by its connect method, and when it is lost its handler clears
 * the member pointer and schedules another attempt. That pointer marks the current socket, so late
 * signals from an older one are ignored. Data bytes pass to and from the base class, while
 * heartbeats are counted and answered here. m_stopped ends the cycle of retries.
 */
#include "StandinBridgeLink.h"

#include "StandinLog.h"
#include "StandinProtocol.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/ioctl.h>

namespace Standin {

namespace {
    const QByteArray kHeartbeat = QByteArrayLiteral("HEARTBEAT");
}

StandinBridgeLink::StandinBridgeLink(StandinSensor* sensor, const Options& options, QObject* parent)
    // Behind the bridge the sensor hangs on its serial port, as it would on USB.
    : StandinLink(sensor, ConnectedUsb, parent)
    , m_options(options)
{
}

StandinBridgeLink::~StandinBridgeLink()
{
    // Must be set before the sockets are closed, or closing them would schedule new connections.
    m_stopped = true;
    closePeer();
    if (m_heartbeat)
        m_heartbeat->abort();
}

void StandinBridgeLink::start()
{
    m_stopped = false;
    connectData();
    connectHeartbeat();
}

QTcpSocket* StandinBridgeLink::newSocket()
{
    auto* socket = new QTcpSocket(this);
    // Binding fixes the local address and has to come before connectToHost().
    if (!m_options.bindAddress.isNull())
        socket->bind(m_options.bindAddress);
    return socket;
}

void StandinBridgeLink::scheduleData()
{
    // A negative reconnectMs turns retries off, so a lost connection stays lost until start() is
    // called.
    if (!m_stopped && !sensorGone() && m_options.reconnectMs >= 0)
        QTimer::singleShot(m_options.reconnectMs, this, &StandinBridgeLink::connectData);
}

void StandinBridgeLink::scheduleHeartbeat()
{
    if (!m_stopped && !sensorGone() && m_options.reconnectMs >= 0)
        QTimer::singleShot(m_options.reconnectMs, this, &StandinBridgeLink::connectHeartbeat);
}

void StandinBridgeLink::connectData()
{
    // m_data is set while a connection is still being made, so a second call cannot open another
    // socket beside it.
    if (m_stopped || m_data || sensorGone())
        return;
    m_data = newSocket();
    QTcpSocket* socket = m_data;
    connect(socket, &QTcpSocket::connected, this, [this]() {
        qCInfo(lcStandin) << "bridge data connection open from port" << m_data->localPort();
        attachPeer();
        emit dataConnected();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { receive(socket->readAll()); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        // Loss can be reported by this signal and by errorOccurred. Whichever handler acts first
        // clears m_data, and the other then stops here, so one loss leads to one retry.
        if (socket != m_data)
            return;
        detachPeer();
        m_data = nullptr;
        socket->deleteLater();
        scheduleData();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this,
        [this, socket](QAbstractSocket::SocketError) {
            // A failed connection attempt gives no disconnected signal, so the retry has to start
            // here. An error on a socket that is still connected is left to the disconnected
            // handler, which also detaches the peer.
            if (socket != m_data || socket->state() == QAbstractSocket::ConnectedState)
                return;
            qCDebug(lcStandin) << "bridge data connection:" << socket->errorString();
            m_data = nullptr;
            socket->deleteLater();
            scheduleData();
        });
    socket->connectToHost(m_options.host, m_options.dataPort);
}

void StandinBridgeLink::connectHeartbeat()
{
    if (m_stopped || m_heartbeat || sensorGone())
        return;
    m_heartbeat = newSocket();
    // A partial heartbeat from the old connection must not join up with the first bytes of the new
    // one.
    m_heartbeatBuffer.clear();
    QTcpSocket* socket = m_heartbeat;
    connect(socket, &QTcpSocket::connected, this, &StandinBridgeLink::heartbeatConnected);
    connect(socket, &QTcpSocket::readyRead, this, &StandinBridgeLink::readHeartbeat);
    // Shared by both signals; the pointer test makes the second call for the same socket do
    // nothing.
    auto lost = [this, socket]() {
        if (socket != m_heartbeat)
            return;
        m_heartbeat = nullptr;
        socket->deleteLater();
        scheduleHeartbeat();
    };
    connect(socket, &QTcpSocket::disconnected, this, lost);
    connect(socket, &QAbstractSocket::errorOccurred, this,
        [socket, lost](QAbstractSocket::SocketError) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                lost();
        });
    socket->connectToHost(m_options.host, m_options.heartbeatPort);
}

bool StandinBridgeLink::isHeartbeatConnected() const
{
    return m_heartbeat && m_heartbeat->state() == QAbstractSocket::ConnectedState;
}

void StandinBridgeLink::readHeartbeat()
{
    // TCP keeps no message borders, so one read may hold several heartbeats or part of one.
    m_heartbeatBuffer += m_heartbeat->readAll();
    int at = 0;
    int received = 0;
    QByteArray answers;
    for (;;) {
        const int found = m_heartbeatBuffer.indexOf(kHeartbeat, at);
        if (found < 0)
            break;
        at = found + kHeartbeat.size();
        ++received;
        // The answer is the heartbeat word plus one byte of link quality, 10 bytes in all. When
        // silent, heartbeats are still counted as received.
        if (!m_options.heartbeatSilent)
            answers += kHeartbeat + char(m_options.linkQuality);
    }
    // Keep only what may still become a heartbeat.
    const int keep = qMin(m_heartbeatBuffer.size() - at, kHeartbeat.size() - 1);
    // At most 8 bytes are kept, one less than the word. After "HEARTBEATHEART" the last 5 remain,
    // and a following "BEAT" completes the second heartbeat.
    m_heartbeatBuffer = m_heartbeatBuffer.right(qMax(0, keep));
    if (!answers.isEmpty()) {
        m_heartbeat->write(answers);
        m_heartbeat->flush();
        // The number of answers follows from their fixed length: 20 bytes are two.
        m_heartbeatsAnswered += answers.size() / (kHeartbeat.size() + 1);
        emit heartbeatAnswered(m_heartbeatsAnswered);
    }
    if (received) {
        m_heartbeatsReceived += received;
        emit heartbeatReceived(m_heartbeatsReceived);
    }
}

qint64 StandinBridgeLink::writeToPeer(const char* data, qint64 size)
{
    if (!m_data || m_data->state() != QAbstractSocket::ConnectedState)
        return -1;
    const qint64 n = m_data->write(data, size);
    // Pushes the bytes towards the kernel at once instead of waiting for the event loop.
    m_data->flush();
    return n;
}

qint64 StandinBridgeLink::unacknowledgedBytes() const
{
    if (!m_data || m_data->state() != QAbstractSocket::ConnectedState)
        return -1;
    int queued = 0;
    // For a TCP socket on Linux this counts the bytes in the kernel's send queue that the peer has
    // not acknowledged. With 100 bytes still in Qt's buffer and 400 queued the result is 500; -1
    // means it cannot be told.
    if (::ioctl(int(m_data->socketDescriptor()), TIOCOUTQ, &queued) != 0)
        return -1;
    return m_data->bytesToWrite() + queued;
}

void StandinBridgeLink::closePeer()
{
    if (!m_data)
        return;
    QTcpSocket* socket = m_data;
    m_data = nullptr; // a deliberate close: its disconnected signal is not a loss to repair
    // Cuts the handlers set up in connectData(), so close() triggers none of them.
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
    // With the handlers cut, the new connection has to be asked for here.
    if (!m_stopped)
        scheduleData();
}

} // namespace Standin
