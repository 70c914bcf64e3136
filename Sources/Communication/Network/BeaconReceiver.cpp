/*
 * Turns UDP datagrams into newRSSI signals on a worker thread. registerWorkerThread ties the
 * socket's opening and closing to that thread; from then on readyRead drives readBeacon, which
 * passes each waiting datagram through decode. The socket pointer is null before opening and after
 * closing, and both readBeacon and the destructor rely on that.
 */
#include "BeaconReceiver.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "WorkerThread.h"

#include <QDataStream>
#include <QDebug>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

BeaconReceiver::BeaconReceiver(QObject* parent)
    : QObject(parent)
{
}

BeaconReceiver::~BeaconReceiver()
{
    delete beaconReceiverSocket; // only left when the thread never ended
}

void BeaconReceiver::registerWorkerThread(QThread* thread, QString threadName)
{
    workerThread = thread;
    // The socket goes on the ending thread itself, after its event loop, while its notifiers'
    // thread is still there.
    WorkerThread::atFinish(this, thread, [this] { closeSocket(); });
    WorkerThread::attach(this, thread, threadName, &BeaconReceiver::init);
}

void BeaconReceiver::init()
{
    initBeaconReceiverSocket();
}

void BeaconReceiver::initBeaconReceiverSocket()
{
    // Created here rather than in the constructor, since a socket must belong to the thread that
    // uses it and share its parent's thread.
    beaconReceiverSocket = new QUdpSocket(this);
    const QString portText = Helper::getInstance()
                                 ->getSetting(QStringLiteral("Network/BeaconScannerUdpPort"))
                                 .toString();
    // Text that is empty, not a number or above 65535 clears ok: "70000" gives port 0, for which
    // the system picks a free port.
    bool ok = false;
    quint16 port = portText.toUShort(&ok);
    if (!ok)
        port = 0;
    beaconReceiverSocket->bind(
        QHostAddress::Any, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    connect(beaconReceiverSocket, &QUdpSocket::readyRead, this, &BeaconReceiver::readBeacon);
    qCDebug(ovNet) << " Listening for Beacons on Port: " << port;
}

void BeaconReceiver::closeSocket()
{
    delete beaconReceiverSocket;
    beaconReceiverSocket = nullptr;
}

std::optional<BeaconReceiver::Observation> BeaconReceiver::decode(const QByteArray& datagram)
{
    Observation observation;
    QDataStream stream(datagram);
    // Pins the encoding, so the layout read stays the same whichever Qt version the program is
    // built with.
    stream.setVersion(QDataStream::Qt_5_12);
    // The stream keeps its first error, so one status check after the last field covers all four.
    stream >> observation.anchor >> observation.timeStamp >> observation.tag >> observation.rssi;
    // Past the end (a field cut short) or corrupt (a text of an odd byte count).
    if (stream.status() != QDataStream::Ok)
        return std::nullopt;
    return observation;
}

void BeaconReceiver::readBeacon()
{
    // Empties the queue, as readyRead is not emitted again while a datagram stays unread.
    while (beaconReceiverSocket && beaconReceiverSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = beaconReceiverSocket->receiveDatagram();
        std::optional<Observation> observation = decode(datagram.data());
        if (!observation) {
            qCDebug(ovNet) << " Dropped a beacon datagram that is not whole:"
                           << datagram.data().size() << "bytes";
            continue;
        }
        observation->anchor = datagram.senderAddress().toString();
        // A negative time stamp wraps in the cast: -1 becomes 18446744073709551615.
        emit newRSSI(observation->anchor, observation->tag, quint64(observation->timeStamp),
            observation->rssi);
    }
}
