#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QThread;
class QUdpSocket;

// Listens for the UDP datagrams of the beacon scanners on the local network (port
// "Network/BeaconScannerUdpPort", every local address, shared with other sockets) and emits each
// observation as newRSSI: the scanner's network address, the tag, the scanner's time stamp and
// the signal strength. A datagram is a Qt 5.12 data stream of a string (the scanner's own name,
// replaced by its address), a signed 64-bit time stamp, the tag's string and a signed 8-bit RSSI.
// A datagram that does not hold all four fields whole is dropped: its missing RSSI would read as
// 0 dBm, the strongest signal there is, and put a far tag next to the scanner.
//
// Runs on its own worker thread: the socket is opened when the thread starts and closed when
// it ends, so the receiver may be deleted once its thread has stopped.
class BeaconReceiver : public QObject
{
    Q_OBJECT
public:
    explicit BeaconReceiver(QObject* parent);
    ~BeaconReceiver() override;

    void registerWorkerThread(QThread* thread, QString threadName);

    // The fields of one datagram.
    struct Observation
    {
        QString anchor;
        qint64 timeStamp = 0;
        QString tag;
        qint8 rssi = 0;
    };
    // Nothing when the datagram ends before its last field does (or a text field is not
    // whole UTF-16); bytes after the last field are ignored.
    static std::optional<Observation> decode(const QByteArray& datagram);

signals:
    void newRSSI(QString MacAnchor, QString MacTag, quint64 timeStamp, qint8 RSSI);

private slots:
    void init();
    void readBeacon();
    void closeSocket();

private:
    void initBeaconReceiverSocket();

    QUdpSocket* beaconReceiverSocket = nullptr;
    QThread* workerThread = nullptr;
};
