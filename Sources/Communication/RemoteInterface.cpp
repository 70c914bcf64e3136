#include "RemoteInterface.h"

#include "WorkerThread.h"

#include <QMutexLocker>
#include <QThread>

RemoteInterface::RemoteInterface() = default;

RemoteInterface::~RemoteInterface() = default;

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
}
