/*
 * Joins each host socket to a sensor link of its own under a shared socket id, across two threads.
 * Calls from a socket are queued to the stack's thread, where the links live; answers, bytes and
 * drops return through postToSocket() as events on the socket's own thread. A connection attempt
 * is decided and timed on the caller's thread, the link is then made on the stack's thread, and
 * last the socket learns the outcome. Closing works from either end, and the side that hears of it
 * second must find nothing left to do.
 */
#include "StandinBluetooth.h"

#include "StandinLink.h"
#include "StandinSensor.h"

#include <QMutexLocker>
#include <QTimer>

#include <atomic>

// The host's end: lives on the thread that created it (the transport thread).
class StandinRfcommSocket : public BluetoothRfcommSocket
{
public:
    explicit StandinRfcommSocket(StandinBluetoothStack* stack)
        : stack(stack)
        , id(++nextId)
    {
        stack->registerSocket(id, this);
    }
    ~StandinRfcommSocket() override
    {
        // Leaves the table first: this waits for a post that holds the mutex, and later posts no
        // longer find the socket.
        stack->unregisterSocket(id);
        if (currentState == ConnectedState)
            stack->closedByHost(id);
    }

    void connectToSerialPortService(quint64 address, quint8 channel) override
    {
        Q_UNUSED(channel)
        if (currentState != UnconnectedState)
            return;
        peer = address;
        setState(ConnectingState);
        stack->attempt(id, address, ++generation);
    }
    void disconnectFromService() override
    {
        if (currentState == ConnectedState) {
            // Both states are signalled before this returns, while the sensor's end is only told
            // through a queued call.
            setState(ClosingState);
            stack->closedByHost(id);
            setState(UnconnectedState);
        } else if (currentState == ConnectingState) {
            ++generation; // the attempt's outcome no longer counts
            setState(UnconnectedState);
        }
    }
    SocketState state() const override { return currentState; }
    quint64 peerAddress() const override { return peer; }
    QByteArray readAll() override
    {
        QByteArray all;
        // The swap leaves the buffer empty, so bytesAvailable() is 0 until more bytes arrive.
        all.swap(received);
        return all;
    }
    qint64 write(const QByteArray& bytes) override
    {
        if (currentState != ConnectedState)
            return -1;
        // Only queued here: the returned size does not mean that the sensor has seen the bytes.
        stack->fromHost(id, bytes);
        return bytes.size();
    }
    qint64 bytesAvailable() const override { return received.size(); }

    // Outcomes, delivered on the socket's thread.
    void attemptEnded(int forGeneration, bool connected)
    {
        // Drops the outcome of an attempt given up meanwhile. The first connect runs as generation
        // 1; a disconnect while connecting makes it 2 and the next connect 3, so a late outcome 1
        // cannot settle attempt 3.
        if (forGeneration != generation || currentState != ConnectingState)
            return;
        setState(connected ? ConnectedState : UnconnectedState);
    }
    void bytesFromSensor(const QByteArray& bytes)
    {
        // Bytes still on their way when the host closed are discarded.
        if (currentState != ConnectedState)
            return;
        received.append(bytes);
        emit readyRead();
    }
    void dropped()
    {
        if (currentState == ConnectedState)
            setState(UnconnectedState);
    }

private:
    void setState(SocketState state)
    {
        // Stored before the signal, so a slot that asks state() sees the new state.
        currentState = state;
        emit stateChanged(state);
    }

    // Shared by all sockets and counted up, so the first id is 1 and a late event for a destroyed
    // socket does not reach a newer one.
    static std::atomic<int> nextId;
    StandinBluetoothStack* stack;
    const int id;
    std::atomic<SocketState> currentState {UnconnectedState};
    quint64 peer = 0;
    int generation = 0;
    QByteArray received;
};
std::atomic<int> StandinRfcommSocket::nextId {0};

// The sensor's end of one connection: lives on the test's thread.
class BtPeerLink : public Standin::StandinLink
{
public:
    BtPeerLink(Standin::StandinSensor* sensor, StandinBluetoothStack* stack, int socketId)
        : StandinLink(sensor, 0x02)
        , stack(stack)
        , socketId(socketId)
    {
        attachPeer();
    }
    void fromHost(const QByteArray& bytes) { receive(bytes); }
    void hostClosed()
    {
        // Set before detaching, because closePeer() reads it: a host that closed the connection
        // itself must not be told of a drop.
        hostGone = true;
        detachPeer();
    }

protected:
    qint64 writeToPeer(const char* data, qint64 size) override
    {
        // Copies the bytes, since delivery is queued and the caller's buffer may be gone by then.
        stack->toHost(socketId, QByteArray(data, int(size)));
        return size;
    }
    void closePeer() override
    {
        if (!hostGone)
            stack->droppedBySensor(socketId);
    }

private:
    StandinBluetoothStack* stack;
    int socketId;
    bool hostGone = false;
};

namespace {

class StandinDiscovery : public BluetoothDiscovery
{
public:
    explicit StandinDiscovery(StandinBluetoothStack* stack)
        : stack(stack)
    {
    }
    void start() override
    {
        running = true;
        ++stack->discoveries;
        // Reports from the event loop, after start() has returned, so the caller can still connect
        // its slots or call stop().
        QTimer::singleShot(0, this, [this] {
            for (const auto& device : stack->discoverable)
                emit deviceDiscovered(device.first, device.second);
            // A slot may have called stop() during the reports; canceled() has then been emitted
            // and finished() must not follow.
            if (running) {
                running = false;
                emit finished();
            }
        });
    }
    void stop() override
    {
        if (!running)
            return;
        running = false;
        emit canceled();
    }

private:
    StandinBluetoothStack* stack;
    bool running = false;
};

class StandinAdapter : public BluetoothLocalAdapter
{
public:
    StandinAdapter(StandinBluetoothStack* stack, QObject* parent)
        : BluetoothLocalAdapter(parent)
        , stack(stack)
    {
    }
    void powerOn() override { ++stack->powerOns; }
    quint64 address() const override { return 0x00AA00BB00CCULL; }
    Pairing pairingStatus(quint64 address) const override { return stack->pairingOf(address); }
    void requestPairing(quint64 address) override { stack->setPairing(address, Paired); }
    BluetoothDiscovery* createDiscovery() override { return new StandinDiscovery(stack); }

private:
    StandinBluetoothStack* stack;
};

} // namespace

StandinBluetoothStack::StandinBluetoothStack()
{
    clock.start();
}

StandinBluetoothStack::~StandinBluetoothStack()
{
    BluetoothStack::setInstance(nullptr);
    const QList<BtPeerLink*> remaining = peers.values();
    // Emptied before the links are deleted, so a lookup made meanwhile finds none of them.
    peers.clear();
    for (BtPeerLink* peer : remaining) {
        peer->hostClosed();
        delete peer;
    }
}

void StandinBluetoothStack::install()
{
    BluetoothStack::setInstance(this);
}

void StandinBluetoothStack::addRemote(quint64 address, const QString& name, Standin::StandinSensor* sensor)
{
    QMutexLocker locker(&mutex);
    // An entry made earlier by setFailNext() or setPairing() is kept; only its name and sensor
    // change.
    Remote& remote = remotes[address];
    remote.name = name;
    remote.sensor = sensor;
}

void StandinBluetoothStack::setFailNext(quint64 address, int attempts)
{
    QMutexLocker locker(&mutex);
    // An unknown address gets an entry without a sensor, so its attempts go on failing after the
    // count is used up.
    remotes[address].failNext = attempts;
}

void StandinBluetoothStack::setPairing(quint64 address, BluetoothLocalAdapter::Pairing pairing)
{
    QMutexLocker locker(&mutex);
    remotes[address].pairing = pairing;
}

BluetoothLocalAdapter::Pairing StandinBluetoothStack::pairingOf(quint64 address) const
{
    QMutexLocker locker(&mutex);
    return remotes.value(address).pairing;
}

QList<qint64> StandinBluetoothStack::attempts(quint64 address) const
{
    QMutexLocker locker(&mutex);
    return attemptTimes.value(address);
}

bool StandinBluetoothStack::isConnectedTo(quint64 address) const
{
    // True from the making of the link, slightly before the socket itself reports that it is
    // connected.
    return peerAddress.values().contains(address);
}

BluetoothLocalAdapter* StandinBluetoothStack::createLocalAdapter(QObject* parent)
{
    return new StandinAdapter(this, parent);
}

BluetoothRfcommSocket* StandinBluetoothStack::createRfcommSocket()
{
    return new StandinRfcommSocket(this);
}

void StandinBluetoothStack::registerSocket(int socketId, StandinRfcommSocket* socket)
{
    QMutexLocker locker(&mutex);
    sockets.insert(socketId, socket);
}

void StandinBluetoothStack::unregisterSocket(int socketId)
{
    QMutexLocker locker(&mutex);
    sockets.remove(socketId);
}

// Queued even on the same thread, so f runs without the mutex and may call back into the stack,
// which locks it again. The template is defined here, so only code in this file can use it.
template <typename F> void StandinBluetoothStack::postToSocket(int socketId, F&& f)
{
    // Under the lock the socket cannot be destroyed; an event left for a socket destroyed later
    // is dropped by Qt.
    QMutexLocker locker(&mutex);
    if (StandinRfcommSocket* socket = sockets.value(socketId))
        QMetaObject::invokeMethod(socket, [socket, f] { f(socket); }, Qt::QueuedConnection);
}

void StandinBluetoothStack::attempt(int socketId, quint64 address, int generation)
{
    bool succeeds = false;
    {
        QMutexLocker locker(&mutex);
        attemptTimes[address].append(clock.elapsed());
        Remote& remote = remotes[address];
        // The count is used up when an attempt is made, not when its outcome arrives. With
        // failNext 2, the first two attempts leave 1 and 0 and fail; the third depends on
        // reachable and the sensor.
        if (remote.failNext > 0)
            --remote.failNext;
        else
            succeeds = remote.reachable && remote.sensor;
    }
    QMetaObject::invokeMethod(this, [this, socketId, address, generation, succeeds] {
        bool connected = succeeds;
        if (connected) {
            QMutexLocker locker(&mutex);
            // Looked up again, as the sensor may have been destroyed since the attempt was
            // decided; its QPointer is then null.
            Standin::StandinSensor* sensor = remotes.value(address).sensor;
            connected = sensor != nullptr;
            if (connected) {
                // The mutex is not recursive: a link that sent bytes while being made would lock
                // it again in postToSocket() and hang.
                locker.unlock();
                peers.insert(socketId, new BtPeerLink(sensor, this, socketId));
                peerAddress.insert(socketId, address);
            }
        }
        // Posted after the link is in the table, so the first write of the connected socket finds
        // its peer.
        postToSocket(socketId, [generation, connected](StandinRfcommSocket* socket) {
            socket->attemptEnded(generation, connected);
        });
    }, Qt::QueuedConnection);
}

void StandinBluetoothStack::fromHost(int socketId, const QByteArray& bytes)
{
    QMetaObject::invokeMethod(this, [this, socketId, bytes] {
        // Bytes for a connection that has ended meanwhile find no peer and are lost.
        if (BtPeerLink* peer = peers.value(socketId))
            peer->fromHost(bytes);
    }, Qt::QueuedConnection);
}

void StandinBluetoothStack::closedByHost(int socketId)
{
    QMetaObject::invokeMethod(this, [this, socketId] {
        peerAddress.remove(socketId);
        // Taking the link out makes a second close, or one after a drop, do nothing.
        if (BtPeerLink* peer = peers.take(socketId)) {
            peer->hostClosed();
            peer->deleteLater();
        }
    }, Qt::QueuedConnection);
}

void StandinBluetoothStack::toHost(int socketId, const QByteArray& bytes)
{
    postToSocket(socketId, [bytes](StandinRfcommSocket* socket) { socket->bytesFromSensor(bytes); });
}

void StandinBluetoothStack::droppedBySensor(int socketId)
{
    peerAddress.remove(socketId);
    // The link may be the caller, through closePeer(), so it is deleted later rather than under
    // its own feet.
    if (BtPeerLink* peer = peers.take(socketId))
        peer->deleteLater();
    postToSocket(socketId, [](StandinRfcommSocket* socket) { socket->dropped(); });
}

void StandinBluetoothStack::dropConnection(quint64 address)
{
    // A copy of the ids, because each drop removes its entry from the table; more than one socket
    // may be connected to the address.
    const QList<int> ids = peerAddress.keys(address);
    for (int socketId : ids)
        droppedBySensor(socketId);
}
