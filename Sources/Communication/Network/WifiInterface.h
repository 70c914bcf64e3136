#pragma once

#include "Communication/RemoteInterface.h"

#include <QHostAddress>
#include <QMutex>

#include <atomic>
#include <memory>

class QTcpSocket;

// The link over one data connection that a Wi-Fi bridge opened to the host. It carries the
// sensor's bytes unchanged both ways and passes its bridge's link quality and ping time on.
// The connection is already open when the link is made; the link ends with its first close
// (the bridge closes, or the heartbeat check drops the bridge).
//
// Until the link is opened nothing reads it: the socket keeps at most kMaxUnopenedBytes of what
// the bridge sends and then stops reading, so the rest waits in the system and the bridge is held
// back by TCP's own flow control. Nothing is lost: opening the link hands on every byte, in order.
class WifiInterface : public RemoteInterface
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxUnopenedBytes = 65536;

    // `openLinks` counts the receiver's live data links; the link holds one count while it lives.
    WifiInterface(QTcpSocket* socket, std::shared_ptr<std::atomic<int>> openLinks = {});
    ~WifiInterface() override;

    void registerWorkerThread(QThread* workerThread, QString threadName) override;
    int Rank() override { return 3; }
    QString identifier() override { return peerName; }
    bool isConnected() override;
    interfaceType type() override { return WLAN; }
    quint32 bytesAvailable() override;
    double getPingTime() const { return pingTime; }

    // The bridge key of an address: its IPv4 value (also of an IPv4-mapped address), else 0.
    static quint32 bridgeKey(const QHostAddress& address);

public slots:
    void init() override;
    bool doConnect(bool connectBurst) override;
    void doDisconnect() override;
    void write(QByteArray Message) override;
    void closePort() override;
    void readData();
    void hostDisconnected(quint32 remote);
    void receivedNewLinkQuality(QHostAddress address, qint8 linkQuality);
    void receivedNewPingTime(QHostAddress address, double time);

signals:
    void newPingTime(double pingTime);

protected:
    qint64 waitingBytes() override;

private:
    void releaseConnectionCount();

    QTcpSocket* socket = nullptr;
    QMutex socketMutex;
    QString peerName;
    QHostAddress peerAddress;
    double pingTime = 0;
    std::atomic<bool> opened{false}; // didConnect was reported; bytes are handed over from then on
    std::atomic<bool> closed{false};
    std::shared_ptr<std::atomic<int>> openLinks;
    std::atomic<bool> countReleased{false};
};
