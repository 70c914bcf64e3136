#include "ThreadProxy.h"

#include "Log/LoggingCategories.h"
#include "WorkerThread.h"

#include <QDebug>
#include <QThread>

ThreadProxy::ThreadProxy(QObject* parent)
    : QObject(parent)
{
}

ThreadProxy::~ThreadProxy()
{
    if (!isProxy || !workerObject)
        return;
    ThreadProxy* worker = workerObject.data();
    QThread* thread = worker->thread();
    if (thread && thread != QThread::currentThread() && thread->isRunning()) {
        // Its signals to this proxy are cut here, before it is handed to its thread: otherwise
        // this object's own destruction, which undoes them, would still reach into the worker
        // while its thread deletes it. The guard goes first for the same reason.
        disconnect(worker, nullptr, this, nullptr);
        workerObject.clear();
        worker->deleteLater(); // a finishing thread still deletes it
    } else {
        delete worker;
    }
}

void ThreadProxy::registerWorkerObject(ThreadProxy* worker)
{
    workerObject = worker;
    if (worker)
        worker->proxyObject = this;
}

void ThreadProxy::registerWorkerThread(QThread* thread, QString threadName)
{
    if (isProxy) {
        if (workerObject)
            workerObject->registerWorkerThread(thread, threadName);
        else
            qCWarning(ovApp) << "Thread" << threadName << "registered with a proxy that has no worker";
        return;
    }
    workerThread = thread;
    WorkerThread::attach(this, thread, threadName, "Init()");
}

void ThreadProxy::connectSignals() { }
