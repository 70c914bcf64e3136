#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>

class QTimer;
class QUdpSocket;

// Tells the Wi-Fi bridges where the host is: one "Announcing Host" datagram to the broadcast
// address of every local network at start and then every `Network/HostAnnouncerInterval` ms, to
// port `Network/WifiBridgeUdpPort` (read anew for every datagram).
class HostAnnouncer : public QObject
{
    Q_OBJECT
public:
    static const QByteArray kAnnouncement;

    // Announces on the broadcast address of every address entry of every network interface.
    explicit HostAnnouncer(QObject* parent);
    // Announces on the given destinations only (tests keep to loopback with it).
    HostAnnouncer(const QList<QHostAddress>& destinations, QObject* parent);
    ~HostAnnouncer() override;

    QList<QHostAddress> destinations() const { return ipAddresses; }
    static QList<QHostAddress> broadcastAddresses();

private slots:
    void announceHost();

private:
    void start();

    QTimer* announcementTimer = nullptr;
    QUdpSocket* broadCaster = nullptr;
    QList<QHostAddress> ipAddresses;
};
