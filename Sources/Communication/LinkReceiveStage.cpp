#include "LinkReceiveStage.h"

#include "Log/LoggingCategories.h"

#include <QMutexLocker>

void LinkReceiveStage::setAwaited(const QString& identifier, const FrameCutter::AwaitedReplies& awaited)
{
    QMutexLocker locker(&mutex);
    links[identifier].awaited = awaited;
}

void LinkReceiveStage::clear(const QString& identifier)
{
    QMutexLocker locker(&mutex);
    const auto it = links.find(identifier);
    if (it != links.end())
        it->buffer.clear();
}

void LinkReceiveStage::forget(const QString& identifier)
{
    QMutexLocker locker(&mutex);
    links.remove(identifier);
}

QByteArrayList LinkReceiveStage::cut(const QString& identifier, const QByteArray& chunk, int* dropped)
{
    QByteArrayList frames;
    QMutexLocker locker(&mutex);
    Link& link = links[identifier];
    link.buffer.append(chunk);
    QByteArray frame;
    while (FrameCutter::takeFrame(link.buffer, link.awaited, &frame))
        frames.append(frame);
    // Bounded after the cutting: one read may bring many complete frames at once (a burst of
    // page replies), and none of them may be lost; only a tail that never becomes a frame is
    // kept from growing.
    const int lost = FrameCutter::bound(link.buffer);
    if (dropped)
        *dropped = lost;
    return frames;
}

LinkReceiveStage::Batch LinkReceiveStage::takeBatch()
{
    QMutexLocker locker(&mutex);
    if (batches.empty())
        return {};
    Batch batch = std::move(batches.front());
    batches.pop_front();
    return batch;
}

void LinkReceiveStage::giveBack(Batch&& batch)
{
    QMutexLocker locker(&mutex);
    spent.push_back(std::move(batch));
}

void LinkReceiveStage::seal()
{
    QMutexLocker locker(&mutex);
    sealed = true;
}

void LinkReceiveStage::take(QString identifier, QByteArray chunk)
{
    if (chunk.isEmpty())
        return;
    // What the receiver handled is let go here, on the thread that allocated it.
    std::vector<Batch> handled;
    {
        QMutexLocker locker(&mutex);
        handled.swap(spent);
    }
    for (Batch& batch : handled)
        batch.clear();

    int dropped = 0;
    QByteArrayList frames = cut(identifier, chunk, &dropped);
    if (dropped) {
        qCDebug(ovNet).noquote() << " receive buffer of " + identifier + " full, dropped "
                + QString::number(dropped) + " bytes";
    }
    bool announce = false;
    {
        QMutexLocker locker(&mutex);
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
