/*
 * Sends a fixed datagram to a list of addresses, once during construction and then on each timer
 * tick. The address list and the interval are read once, so a network that comes up later is not
 * announced to by an existing object.
 */
#include "HostAnnouncer.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

const QByteArray HostAnnouncer::kAnnouncement = QByteArrayLiteral("Announcing Host");

HostAnnouncer::HostAnnouncer(QObject* parent)
    : HostAnnouncer(broadcastAddresses(), parent)
{
}

HostAnnouncer::HostAnnouncer(const QList<QHostAddress>& destinations, QObject* parent)
    : QObject(parent)
{
    // Has no parent, so the destructor deletes it; the socket below is a child and goes with this
    // object.
    announcementTimer = new QTimer();
    ipAddresses = destinations;
    broadCaster = new QUdpSocket(this);
    // Must come last: it announces at once, which needs the socket and the address list.
    start();
}

HostAnnouncer::~HostAnnouncer()
{
    delete announcementTimer;
}

QList<QHostAddress> HostAnnouncer::broadcastAddresses()
{
    // Every entry of every interface, whatever its state; one without a broadcast address
    // (IPv6, loopback) contributes an empty address, whose sends go nowhere.
    QList<QHostAddress> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        // Duplicates stay: two entries in one subnet give the same broadcast address, which then
        // gets two datagrams a round.
        for (const QNetworkAddressEntry& entry : entries)
            addresses.append(entry.broadcast());
    }
    return addresses;
}

void HostAnnouncer::start()
{
    connect(announcementTimer, &QTimer::timeout, this, &HostAnnouncer::announceHost);
    announcementTimer->start(
        Helper::getInstance()->getBoundedIntSetting(QStringLiteral("Network/HostAnnouncerInterval")));
    qCInfo(ovNet) << " Start to announce host";
    // The timer's first tick comes only after a full interval.
    announceHost();
}

void HostAnnouncer::announceHost()
{
    for (const QHostAddress& address : qAsConst(ipAddresses)) {
        qCInfo(ovNet).noquote() << "Announcing Host in network on address: " + address.toString();
        const auto port = quint16(
            Helper::getInstance()->getSetting(QStringLiteral("Network/WifiBridgeUdpPort")).toUInt());
        if (address.isNull())
            continue; // nothing to send to
        broadCaster->writeDatagram(kAnnouncement, address, port);
    }
}
