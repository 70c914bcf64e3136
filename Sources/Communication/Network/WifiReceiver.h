#pragma once

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QThread;
class RemoteInterface;
class WiFiPingReporter;

// The host side of the Wi-Fi bridges. Bridges connect to the host (never the other way): every
// accepted data connection becomes a link for the interface manager; one heartbeat connection
// per bridge is asked "HEARTBEAT" at every check, the bridge's answer carries its link quality,
// and a bridge that leaves twelve checks in a row unanswered is dropped with all its data links.
// A bridge is its IPv4 address: every connection from that address belongs to it.
//
// What a heartbeat connection sends is read as it arrives, on the receiver's thread, and kept
// only until the next check: at most kMaxHeartBeatBytesPerCheck. A reply is 10 bytes; a bridge
// that sends more than that bound between two checks is no bridge and is dropped as if it had
// timed out. The listening sockets are open to any address: neither a peer's speed nor the
// length of the check interval decides what the receiver holds.
class WifiReceiver : public QObject
{
    Q_OBJECT
public:
    static const QByteArray kHeartBeatString;
    static constexpr quint16 kMaxTimeouts = 10;
    // At most this many data links are open at once, and at most this many bridges are
    // watched; further connections are closed at once.
    static constexpr int kMaxDataConnections = 64;
    static constexpr int kMaxBridges = 64;
    // What one heartbeat connection may send between two checks (a reply is 10 bytes).
    static constexpr int kMaxHeartBeatBytesPerCheck = 1024;

    // Both servers listen on this address; every local address unless a test chose loopback.
    static void setListenAddress(const QHostAddress& address);
    static QHostAddress listenAddress();

    explicit WifiReceiver(QObject* parent = nullptr);
    ~WifiReceiver() override;

    // The ports the servers listen on (useful when the settings asked for any free port, 0).
    quint16 dataPort() const;
    quint16 heartBeatPort() const;
    int bridgeCount() const { return heartBeatConnections.size(); }
    int heartBeatIntervalMs() const { return HeartBeatTimer.interval(); }
    WiFiPingReporter* pingReporter() const { return wiFiPingReporter; }
    // What the heartbeat connections hold now, received and not yet checked (for tests).
    qint64 heartBeatBytesHeld() const;

    // Link quality in a heartbeat reply: the byte after the first "HEARTBEAT", 0 when the reply
    // ends there; `found` tells whether there was a reply at all.
    static qint8 parseHeartBeatReply(const QByteArray& received, bool* found);

public slots:
    void acceptSingleBridgeDataConnection();
    void acceptBridgeHeartBeatConnection();
    void checkHeartBeat();

signals:
    void newWifiInterFace(RemoteInterface* theInterface);
    void newLinkQuality(QHostAddress address, qint8 linkQuality);
    void hostDisconnected(quint32 remote);

private:
    void forgetHeartBeatSocket(QTcpSocket* socket);
    // Takes what the bridge's connection has received into what waits for the next check;
    // false when that is more than a bridge sends, and the bridge was dropped.
    bool takeArrived(quint32 key, QTcpSocket* socket);
    void dropBridge(quint32 key);

    QTimer HeartBeatTimer;
    QTcpServer* tcpServerSingleBridgesData = nullptr;
    QTcpServer* tcpServerBridgesHeartBeat = nullptr;
    QMap<quint32, QTcpSocket*> heartBeatConnections;
    QMap<quint32, quint16> heartBeatTimeOuts;
    // Peer address of each watched bridge, kept since a closed socket forgets its peer.
    QMap<quint32, QHostAddress> heartBeatAddresses;
    // Received on each bridge's heartbeat connection since the last check.
    QMap<quint32, QByteArray> heartBeatReceived;
    WiFiPingReporter* wiFiPingReporter = nullptr;
    QThread* pingReporterWorkerThread = nullptr;
    std::shared_ptr<std::atomic<int>> openDataLinks;
};
