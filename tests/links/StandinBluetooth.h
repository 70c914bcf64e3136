#pragma once

#include "Communication/BluetoothStack.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QPointer>

namespace Standin {
class StandinSensor;
}

class StandinRfcommSocket;
class BtPeerLink;

// A Bluetooth stack for tests, in place of the computer's adapter: remote devices are stand-in
// sensors at chosen addresses. A socket's connection attempt succeeds when the address is known
// and reachable (a test can make the next attempts fail); bytes travel between the host's socket
// (on the transport thread) and a stand-in link to the sensor (on the test's thread). Tests can
// drop a connection abruptly, as a sensor that goes out of range does. Discovery reports the
// devices listed as discoverable.
class StandinBluetoothStack : public QObject, public BluetoothStack
{
    Q_OBJECT
public:
    struct Remote
    {
        QString name;
        QPointer<Standin::StandinSensor> sensor;
        bool reachable = true;
        int failNext = 0; // this many further attempts fail
        BluetoothLocalAdapter::Pairing pairing = BluetoothLocalAdapter::Unpaired;
    };

    StandinBluetoothStack();
    ~StandinBluetoothStack() override; // uninstalls itself

    void install();
    void addRemote(quint64 address, const QString& name, Standin::StandinSensor* sensor);
    void setFailNext(quint64 address, int attempts);
    void setPairing(quint64 address, BluetoothLocalAdapter::Pairing pairing);
    // Ends the open connection to the address without a closing phase.
    void dropConnection(quint64 address);
    // Devices a discovery reports (name, address), in order; then it finishes.
    QList<QPair<QString, quint64>> discoverable;

    // Times (ms since the stack was made) of every connection attempt to the address.
    QList<qint64> attempts(quint64 address) const;
    // Now, on the clock of attempts().
    qint64 elapsed() const { return clock.elapsed(); }
    bool isConnectedTo(quint64 address) const;
    int powerOnCount() const { return powerOns; }
    int discoveriesStarted() const { return discoveries; }

    BluetoothLocalAdapter* createLocalAdapter(QObject* parent) override;
    BluetoothRfcommSocket* createRfcommSocket() override;

    // Called by the sockets, from the transport thread.
    void attempt(int socketId, quint64 address, int generation);
    void fromHost(int socketId, const QByteArray& bytes);
    void closedByHost(int socketId);
    void registerSocket(int socketId, StandinRfcommSocket* socket);
    void unregisterSocket(int socketId);
    // Called by the peer links, on the test's thread.
    void toHost(int socketId, const QByteArray& bytes);
    void droppedBySensor(int socketId);
    BluetoothLocalAdapter::Pairing pairingOf(quint64 address) const;
    int powerOns = 0;
    int discoveries = 0;

private:
    template <typename F> void postToSocket(int socketId, F&& f);

    mutable QMutex mutex; // remotes, attempts and sockets
    QMap<quint64, Remote> remotes;
    QMap<quint64, QList<qint64>> attemptTimes;
    QHash<int, StandinRfcommSocket*> sockets;
    QHash<int, BtPeerLink*> peers; // test thread only
    QHash<int, quint64> peerAddress; // test thread only
    QElapsedTimer clock;
};
