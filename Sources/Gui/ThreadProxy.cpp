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
    QThread* thread = workerObject->thread();
    if (thread && thread != QThread::currentThread() && thread->isRunning())
        workerObject->deleteLater(); // a finishing thread still deletes it
    else
        delete workerObject.data();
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
