#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

// The one way a worker object gets a thread of its own:
//   attach   names the thread, moves the worker there and has its initialisation run once on
//            that thread when it starts (or at once, queued, when it runs already);
//   atFinish runs a clean-up on the ending thread while it still owns the worker (timers and
//            processes made by the initialisation are dropped there);
//   stop     asks the thread to end and waits a bounded time, so a stuck job never hangs the exit.
// Every worker's registerWorkerThread is written with it; the owner starts and stops the thread.
namespace WorkerThread {

// Whether attach runs the initialisation on a thread that runs already, or leaves that to the
// caller (a thread shared by several workers, whose registrar posts the initialisation itself
// once the worker is set up).
enum RunningThread { InitAtOnce, CallerInits };

// Names the thread; an empty name leaves the name alone (a thread shared by several workers),
// and so does a thread that runs already: it keeps the name it started with.
void name(QThread* thread, const QString& threadName);

// Names the thread (unless it runs already) and moves the worker there; init (a member without
// arguments, or null) runs once on the thread.
template <typename Worker>
void attach(Worker* worker, QThread* thread, const QString& threadName,
    void (Worker::*init)() = nullptr, RunningThread running = InitAtOnce)
{
    if (!worker || !thread)
        return;
    name(thread, threadName);
    if (init) {
        if (!thread->isRunning())
            QObject::connect(thread, &QThread::started, worker, init, Qt::UniqueConnection);
        else if (running == InitAtOnce)
            QMetaObject::invokeMethod(worker, init, Qt::QueuedConnection);
    }
    worker->moveToThread(thread);
}

// The same for a worker whose initialisation slot is known by name only (a base class whose
// subclasses provide the slot, such as ThreadProxy's "Init()").
void attach(QObject* worker, QThread* thread, const QString& threadName, const char* initSlot);

// Runs cleanUp on the ending thread when it finishes (a direct call: the worker still lives
// there).
void atFinish(QObject* worker, QThread* thread, const std::function<void()>& cleanUp);

// Asks the thread to end (interruption for workers waiting on a command, then quit) and waits at
// most timeoutMs. False when it did not end in time; the thread object must then be left alive,
// since deleting a running thread aborts the process.
bool stop(QThread* thread, int timeoutMs);

// The same, but the thread first runs every call already queued to it: a plain stop leaves those
// calls, and the objects they would have deleted, in a thread that never runs again. For threads
// whose queue is short (not for a worker holding a backlog of long jobs).
bool stopAfterQueued(QThread* thread, int timeoutMs);

} // namespace WorkerThread
