#include "RemoteInterface.h"

#include <QMutexLocker>
#include <QThread>

RemoteInterface::RemoteInterface() = default;

RemoteInterface::~RemoteInterface() = default;

void RemoteInterface::registerWorkerThread(QThread* workerThread, QString threadName)
{
    Q_UNUSED(threadName)
    this->workerThread = workerThread;
    // A thread that runs already has emitted started, or will soon: then whoever registers the
    // link posts init itself, and it must not run twice.
    if (!workerThread->isRunning())
        connect(workerThread, &QThread::started, this, &RemoteInterface::init, Qt::UniqueConnection);
    moveToThread(workerThread);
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
