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
    return dataQueue.isEmpty() ? QByteArray() : dataQueue.dequeue();
}

void RemoteInterface::deliver(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    {
        QMutexLocker locker(&queueMutex);
        dataQueue.enqueue(chunk);
        while (dataQueue.size() > kMaxQueuedChunks)
            dataQueue.dequeue();
    }
    const QString id = identifier();
    emit dataReceived(id);
    emit dataReceived(id, chunk);
}
