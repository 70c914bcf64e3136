#pragma once

#include "StandinLink.h"

#include <QHostAddress>

class QTcpSocket;

namespace Standin {

// The Wi-Fi bridge of one sensor: it opens a data connection to the host's data port and carries
// the sensor's bytes unchanged both ways, and a heartbeat connection to the host's heartbeat
// port, where it answers every "HEARTBEAT" with "HEARTBEAT" and one signed link-quality byte.
// While the host is not there yet, or after it closed the data connection, the bridge tries again.
class StandinBridgeLink : public StandinLink
{
    Q_OBJECT
public:
    struct Options
    {
        QHostAddress host = QHostAddress(QHostAddress::LocalHost);
        quint16 dataPort = 23456;
        quint16 heartbeatPort = 23457;
        QHostAddress bindAddress; // local address to connect from; null: chosen by the system
        qint8 linkQuality = 80;
        bool heartbeatSilent = false; // never answer a heartbeat (the host then drops the bridge)
        int reconnectMs = 1000; // -1: do not connect again
    };

    StandinBridgeLink(StandinSensor* sensor, const Options& options, QObject* parent = nullptr);
    ~StandinBridgeLink() override;

    void start();
    const Options& options() const { return m_options; }
    void setLinkQuality(qint8 quality) { m_options.linkQuality = quality; }
    void setHeartbeatSilent(bool silent) { m_options.heartbeatSilent = silent; }
    int heartbeatsAnswered() const { return m_heartbeatsAnswered; }
    bool isHeartbeatConnected() const;
    // Bytes written to the host that it has not acknowledged yet: in the data socket's buffer or
    // in the system's send queue, unsent or sent and not acknowledged. Once none are, the host's
    // system holds them (or its program has read them). -1 without a connection.
    qint64 unacknowledgedBytes() const;

signals:
    void dataConnected();
    void heartbeatConnected();
    // Every heartbeat request that came in, answered or not (with the fault switched on).
    void heartbeatReceived(int total);
    void heartbeatAnswered(int total);

protected:
    qint64 writeToPeer(const char* data, qint64 size) override;
    void closePeer() override;

private:
    void connectData();
    void connectHeartbeat();
    void readHeartbeat();
    void scheduleData();
    void scheduleHeartbeat();
    QTcpSocket* newSocket();

    Options m_options;
    QTcpSocket* m_data = nullptr;
    QTcpSocket* m_heartbeat = nullptr;
    QByteArray m_heartbeatBuffer;
    int m_heartbeatsReceived = 0;
    int m_heartbeatsAnswered = 0;
    bool m_stopped = false;
};

} // namespace Standin
