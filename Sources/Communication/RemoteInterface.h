#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>
#include <vector>

class QThread;

// One link to one sensor: a USB serial port, a Bluetooth RFCOMM socket or a TCP connection from
// a Wi-Fi bridge. A link only moves bytes and reports its state; frames, messages and serial
// numbers are the interface manager's business. The manager owns every link, runs them all on
// its one transport thread and posts its requests there (init, write, doConnect, doDisconnect,
// closePort); everything but isConnected() runs on that thread.
//
// What a link promises: didConnect once per change from closed to open; every received byte
// exactly once, in order, in non-empty chunks of any size, and nothing while closed; didDisconnect
// when an open link closes (a USB link also when its port went before it was opened);
// failedToConnect when a connection attempt was given up; write sends the bytes unchanged.
//
// afterHandingOn(then) runs `then` once every byte that had reached the host for the link when it
// was called is handed on: the link counts what its port or socket library and the system hold
// for it (waitingBytes) and waits until its own reads have handed that much on. It never reads
// behind the library's back: a library that finds its port emptied by someone else when its
// notification comes reports an error (a serial port's may read as unplugged).
class RemoteInterface : public QObject
{
    Q_OBJECT
public:
    enum interfaceType { USB = 0, Bluetooth = 1, WLAN = 2 };
    Q_ENUM(interfaceType)

    // Memory the chunks kept for readFromQueue() may hold (their allocated room, in bytes): the
    // oldest are dropped beyond it, since nothing has to read them; the newest chunk is always
    // kept. Bounded in bytes, not chunks: a fast link's chunks are large, and a count of them held
    // megabytes that grew with the link's speed.
    static constexpr int kMaxQueuedBytes = 65536;

    RemoteInterface();
    ~RemoteInterface() override;

    virtual void registerWorkerThread(QThread* workerThread, QString threadName);
    virtual int Rank() = 0;
    virtual QString identifier() = 0;
    virtual bool isConnected() = 0;
    virtual interfaceType type() = 0;
    virtual quint32 bytesAvailable() = 0;
    // The oldest queued chunk; empty when none is queued.
    virtual QByteArray readFromQueue();
    // On the link's thread: `then` runs there once the bytes the link's library and the system
    // hold for it now are handed on, at once when they hold none; also when the link goes, and
    // at the latest after kMaxHandOnWaitMs (a library that stopped reading).
    void afterHandingOn(std::function<void()> then);
    static constexpr int kMaxHandOnWaitMs = 5000;

    void setAutoConnect(bool value) { autoConnect = value; }
    bool getAutoConnect() const { return autoConnect; }
    quint8 getLinkQuality() const { return linkQuality; }
    QThread* getWorkerThread() const { return workerThread; }

public slots:
    virtual bool doConnect(bool connectBurst) = 0;
    virtual void doDisconnect() = 0;
    virtual void write(QByteArray Message) = 0;
    virtual void closePort() = 0;
    virtual void init() = 0;

signals:
    void didConnect(QString identifier);
    void didDisconnect(QString identifier);
    void failedToConnect(QString identifier);
    void dataReceived(QString identifier, QByteArray dataRead);
    void newLinkQuality(qint8 linkQuality);
    void dataReceived(QString identifier);
    void readyRead(QString identifier);
    void interfaceIsBlocked(QString identifier);
    void readyRead();

protected:
    // Queues a received chunk, then reports it: dataReceived(identifier), then
    // dataReceived(identifier, bytes). An empty chunk is not reported.
    void deliver(const QByteArray& chunk);
    // Bytes received for the link and not handed on yet: what its library has buffered and what
    // the system holds for it. A link that hands on everything as it comes holds none.
    virtual qint64 waitingBytes() { return 0; }
    // What the system holds for reading on the descriptor (0 when it cannot tell).
    static qint64 systemWaitingBytes(qintptr descriptor);

    bool autoConnect = false;
    QThread* workerThread = nullptr;
    QQueue<QByteArray> dataQueue;
    qint64 queuedBytes = 0; // room held by dataQueue's chunks; guarded by queueMutex
    QMutex queueMutex;
    quint8 linkQuality = 0;

private:
    void endHandOnWaits(bool all);

    // Bytes handed on since the link was made; link thread only.
    quint64 handedOn = 0;
    struct HandOnWait
    {
        quint64 until; // handedOn that ends it
        quint64 id;
        std::function<void()> then;
    };
    std::vector<HandOnWait> handOnWaits;
    quint64 lastHandOnWait = 0;
};
