/*
 * Builds tracks and track lists in the calling thread, then moves them to one registered thread,
 * whose pointer is shared under a mutex.
 */
#include "TrackFactory.h"

#include "Datalayer/TrackList.h"
#include "WorkerThread.h"

#include <QMutex>
#include <QPointer>
#include <QThread>

namespace {

QMutex& threadMutex()
{
    static QMutex mutex;
    return mutex;
}

// Use only with threadMutex held; it turns null once the thread object is deleted, and new objects
// then stay with their caller.
QPointer<QThread>& registeredThread()
{
    static QPointer<QThread> thread;
    return thread;
}

} // namespace

void TrackFactory::registerWorkerThread(QThread* thread, const QString& threadName)
{
    {
        QMutexLocker lock(&threadMutex());
        registeredThread() = thread;
    }
    WorkerThread::name(thread, threadName);
}

QThread* TrackFactory::workerThread()
{
    QMutexLocker lock(&threadMutex());
    return registeredThread().data();
}

void TrackFactory::adopt(QObject* object)
{
    QThread* target = workerThread();
    // Qt lets an object be pushed only from its current thread, so the maker must call this.
    if (target && object->thread() != target)
        object->moveToThread(target);
}

Track* TrackFactory::constructTrackFromID(Track::TrackIDs trackId)
{
    Track* track = Track::constructFromID(trackId);
    adopt(track);
    return track;
}

TrackList* TrackFactory::constructTrackList(quint64 deviceSerial, quint64 measurementId)
{
    auto* list = new TrackList(deviceSerial, measurementId);
    adopt(list);
    return list;
}
