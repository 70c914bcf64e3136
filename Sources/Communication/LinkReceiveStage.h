#pragma once

#include "Datalayer/Store.h"
#include "FrameCutter.h"

#include <QByteArrayList>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <vector>

// Cuts the links' received bytes into frames on the transport thread, so that the interface
// manager's thread is handed whole frames instead of cutting them itself.
//
// Promises: each link's chunks are appended to that link's receive buffer in the order they
// come; every complete frame is cut off (FrameCutter) with the replies the link was last said to
// wait for, and handed on once, in order, with the chunk that completed it; what is left is
// bounded (FrameCutter::bound). Never touches the interface manager's maps, requests or devices:
// it knows links only by their identifiers.
//
// Hand-over: the chunks are gathered in batches, in the order they came. The first chunk of a
// batch announces it (`batchReady`, one queued call); the chunks that come before the receiver
// takes the batch (`takeBatch`) join it, so a read burst of many chunks costs the receiver's
// thread one posted event, and no chunk waits longer than it would for an event of its own. The
// receiver gives a batch it is done with back (`giveBack`): the chunks and frames were allocated
// on the transport thread and are let go there, at its next chunk, and the batch's room is used
// again. `seal` ends the open batch: a link's state signal queued to the receiver after it is
// seen after the chunks that came before it and before those that come after it. `mark` does the
// same for a mark of the receiver's own (`marked`), which thus reaches it after every batch that
// holds a chunk taken before the mark.
//
// Communication logs: `take` hands each chunk to the log store (Store) as it comes, before it
// is cut, and waits there while the store's writer is too far behind; the links on this thread
// are then not read, so their flow control holds the sensors back, and the receiver's thread
// never waits for the disk. No lock of the stage is held during that wait.
//
// Threads: `take` and `seal` run on the thread the stage lives on (the transport thread, where
// the links emit their chunks); `setCommLogs`, `setAwaited`, `clear`, `forget`, `cut`,
// `takeBatch` and `giveBack` may be called from any thread. Three leaf mutexes, never held
// together: the buffers' (held while a chunk is cut), the awaited replies' and the batches'; so
// publishing the awaited replies and taking a batch never wait for a chunk being cut.
class LinkReceiveStage : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A link's chunk with the frames it completed.
    struct Received
    {
        QString identifier;
        QByteArray chunk;
        QByteArrayList frames;
    };
    using Batch = std::vector<Received>;

    // The logs every chunk taken goes to (none: no logging); set before the first chunk, and
    // to none before the log store may go (the stage's thread may outlive its owner's wait).
    void setCommLogs(Store::Logs logs) { commLogs.store(int(logs)); }

    // The replies the link waits for from now on; the frames cut later are kept whole over
    // their data.
    void setAwaited(const QString& identifier, const FrameCutter::AwaitedReplies& awaited);
    // Drops what the link's buffer holds (an incomplete frame, noise).
    void clear(const QString& identifier);
    // The link is gone: its buffer and its replies go too.
    void forget(const QString& identifier);
    // Appends the chunk to the link's buffer and cuts the complete frames off it. `dropped`:
    // the bytes the bound then dropped.
    QByteArrayList cut(const QString& identifier, const QByteArray& chunk, int* dropped = nullptr);

    // The oldest batch not yet taken (empty when there is none).
    Batch takeBatch();
    // A batch taken and handled: its memory goes back to the stage's thread.
    void giveBack(Batch&& batch);

public slots:
    // A link's chunk: cut, then handed on in a batch.
    void take(QString identifier, QByteArray chunk);
    // The next chunk starts a batch of its own.
    void seal();
    // Seals, then emits marked(token).
    void mark(quint64 token);

signals:
    // A new batch waits to be taken; one per batch.
    void batchReady();
    void marked(quint64 token);

private:
    QMutex bufferMutex;
    QHash<QString, QByteArray> buffers; // each link's bytes not cut yet
    QMutex awaitedMutex;
    QHash<QString, FrameCutter::AwaitedReplies> awaited;
    QMutex batchMutex;
    std::deque<Batch> batches; // waiting to be taken, oldest first
    bool sealed = false; // the last batch in `batches` takes no more chunks
    std::vector<Batch> spent; // given back, to be emptied on the stage's thread and used again
    std::atomic<int> commLogs {0}; // Store::Logs
};
