#include "RemoteInterface.h"

#include "WorkerThread.h"

#include "Log/LoggingCategories.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <sys/ioctl.h>

RemoteInterface::RemoteInterface() = default;

RemoteInterface::~RemoteInterface()
{
    // Nothing more comes from a link that goes.
    endHandOnWaits(true);
}

void RemoteInterface::registerWorkerThread(QThread* workerThread, QString threadName)
{
    Q_UNUSED(threadName) // the links share one thread: its name stays
    this->workerThread = workerThread;
    // A thread that runs already has emitted started, or will soon: then whoever registers the
    // link posts init itself once the link is set up, and it must not run twice.
    WorkerThread::attach(this, workerThread, QString(), &RemoteInterface::init,
        WorkerThread::CallerInits);
}

QByteArray RemoteInterface::readFromQueue()
{
    QMutexLocker locker(&queueMutex);
    if (dataQueue.isEmpty())
        return QByteArray();
    QByteArray chunk = dataQueue.dequeue();
    queuedBytes -= chunk.capacity();
    return chunk;
}

void RemoteInterface::deliver(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    {
        QMutexLocker locker(&queueMutex);
        dataQueue.enqueue(chunk);
        queuedBytes += chunk.capacity();
        while (dataQueue.size() > 1 && queuedBytes > kMaxQueuedBytes)
            queuedBytes -= dataQueue.dequeue().capacity();
    }
    const QString id = identifier();
    emit dataReceived(id);
    emit dataReceived(id, chunk);
    handedOn += quint64(chunk.size());
    if (!handOnWaits.empty())
        endHandOnWaits(false);
}

void RemoteInterface::afterHandingOn(std::function<void()> then)
{
    const qint64 waiting = waitingBytes();
    if (waiting <= 0) {
        then();
        return;
    }
    const quint64 id = ++lastHandOnWait;
    handOnWaits.push_back({handedOn + quint64(waiting), id, std::move(then)});
    QTimer::singleShot(kMaxHandOnWaitMs, this, [this, id] {
        for (auto it = handOnWaits.begin(); it != handOnWaits.end(); ++it) {
            if (it->id != id)
                continue;
            qCInfo(ovNet).noquote() << "Link " + identifier()
                    + " did not hand on what it held in time; going on without it";
            const std::function<void()> then = std::move(it->then);
            handOnWaits.erase(it);
            then();
            return;
        }
    });
}

void RemoteInterface::endHandOnWaits(bool all)
{
    // Taken out first: a callback may ask for another wait.
    std::vector<std::function<void()>> ended;
    for (auto it = handOnWaits.begin(); it != handOnWaits.end();) {
        if (all || handedOn >= it->until) {
            ended.push_back(std::move(it->then));
            it = handOnWaits.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::function<void()>& then : ended)
        then();
}

qint64 RemoteInterface::systemWaitingBytes(qintptr descriptor)
{
    int waiting = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}
