#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>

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
    // Hands on at once what the link has received and not handed on yet, as its reads do, so
    // that a request posted after this one sees every byte that reached the host before it. A
    // link that reads everything as it comes has nothing to do.
    virtual void readWaiting() { }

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

    bool autoConnect = false;
    QThread* workerThread = nullptr;
    QQueue<QByteArray> dataQueue;
    qint64 queuedBytes = 0; // room held by dataQueue's chunks; guarded by queueMutex
    QMutex queueMutex;
    quint8 linkQuality = 0;
};
