#include "RemoteInterface.h"

#include <QMutexLocker>
#include <QThread>

RemoteInterface::RemoteInterface() = default;

RemoteInterface::~RemoteInterface() = default;

void RemoteInterface::registerWorkerThread(QThread* workerThread, QString threadName)
{
    Q_UNUSED(threadName)
    this->workerThread = workerThread;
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
