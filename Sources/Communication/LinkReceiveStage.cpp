#include "LinkReceiveStage.h"

#include "Log/LoggingCategories.h"

#include <QMutexLocker>

void LinkReceiveStage::setAwaited(
    const QString& identifier, const FrameCutter::AwaitedReplies& replies)
{
    QMutexLocker locker(&awaitedMutex);
    awaited[identifier] = replies;
}

void LinkReceiveStage::clear(const QString& identifier)
{
    QMutexLocker locker(&bufferMutex);
    const auto it = buffers.find(identifier);
    if (it != buffers.end())
        it->clear();
}

void LinkReceiveStage::forget(const QString& identifier)
{
    {
        QMutexLocker locker(&bufferMutex);
        buffers.remove(identifier);
    }
    QMutexLocker locker(&awaitedMutex);
    awaited.remove(identifier);
}

QByteArrayList LinkReceiveStage::cut(const QString& identifier, const QByteArray& chunk, int* dropped)
{
    // The replies published before the chunk came: a reply is read after its request was
    // written, and the request's reply was published before the write.
    FrameCutter::AwaitedReplies replies;
    {
        QMutexLocker locker(&awaitedMutex);
        replies = awaited.value(identifier);
    }
    QMutexLocker locker(&bufferMutex);
    QByteArray& buffer = buffers[identifier];
    buffer.append(chunk);
    const QByteArrayList frames = FrameCutter::takeFrames(buffer, replies);
    // Bounded after the cutting: one read may bring many complete frames at once (a burst of
    // page replies), and none of them may be lost; only a tail that never becomes a frame is
    // kept from growing.
    const int lost = FrameCutter::bound(buffer);
    if (dropped)
        *dropped = lost;
    return frames;
}

LinkReceiveStage::Batch LinkReceiveStage::takeBatch()
{
    QMutexLocker locker(&batchMutex);
    if (batches.empty())
        return {};
    Batch batch = std::move(batches.front());
    batches.pop_front();
    return batch;
}

void LinkReceiveStage::giveBack(Batch&& batch)
{
    QMutexLocker locker(&batchMutex);
    spent.push_back(std::move(batch));
}

void LinkReceiveStage::seal()
{
    QMutexLocker locker(&batchMutex);
    sealed = true;
}

void LinkReceiveStage::mark(quint64 token)
{
    seal();
    emit marked(token);
}

void LinkReceiveStage::take(QString identifier, QByteArray chunk)
{
    if (chunk.isEmpty())
        return;
    // What the receiver handled is let go here, on the thread that allocated it.
    std::vector<Batch> handled;
    {
        QMutexLocker locker(&batchMutex);
        handled.swap(spent);
    }
    for (Batch& batch : handled)
        batch.clear();

    // Logged as it came, on this thread: when the log's writer is far behind, this waits, and
    // the links here are not read meanwhile. No lock of the stage is held.
    if (const Store::Logs logs = Store::Logs(commLogs.load()))
        Store::instance()->append(identifier, chunk, logs, Store::WhenFull::Wait);

    int dropped = 0;
    QByteArrayList frames = cut(identifier, chunk, &dropped);
    if (dropped) {
        qCDebug(ovNet).noquote() << " receive buffer of " + identifier + " full, dropped "
                + QString::number(dropped) + " bytes";
    }
    bool announce = false;
    {
        QMutexLocker locker(&batchMutex);
        if (batches.empty() || sealed) {
            // A batch given back lends its room.
            if (!handled.empty()) {
                batches.push_back(std::move(handled.back()));
                handled.pop_back();
            } else {
                batches.emplace_back();
            }
            sealed = false;
            announce = true;
        }
        batches.back().push_back({std::move(identifier), std::move(chunk), std::move(frames)});
    }
    if (announce)
        emit batchReady();
}
