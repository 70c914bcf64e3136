#include "WorkerThread.h"

#include "Log/LoggingCategories.h"

#include <QMetaMethod>

namespace WorkerThread {

void name(QThread* thread, const QString& threadName)
{
    // A starting thread reads its name on its own (for the system's list of threads): a rename
    // at that moment frees the text it is reading. A thread is named before it starts.
    if (thread && !threadName.isEmpty() && !thread->isRunning())
        thread->setObjectName(threadName);
}

void attach(QObject* worker, QThread* thread, const QString& threadName, const char* initSlot)
{
    if (!worker || !thread)
        return;
    name(thread, threadName);
    if (initSlot) {
        const QByteArray signature = QMetaObject::normalizedSignature(initSlot);
        const int index = worker->metaObject()->indexOfSlot(signature.constData());
        if (index < 0) {
            qCWarning(ovThreading) << "No initialisation slot" << signature << "in"
                                   << worker->metaObject()->className();
        } else if (!thread->isRunning()) {
            const QByteArray slot = QByteArray::number(QSLOT_CODE) + signature;
            QObject::connect(
                thread, SIGNAL(started()), worker, slot.constData(), Qt::UniqueConnection);
        } else {
            worker->metaObject()->method(index).invoke(worker, Qt::QueuedConnection);
        }
    }
    worker->moveToThread(thread);
}

void atFinish(QObject* worker, QThread* thread, const std::function<void()>& cleanUp)
{
    if (!worker || !thread)
        return;
    QObject::connect(thread, &QThread::finished, worker, cleanUp, Qt::DirectConnection);
}

bool stop(QThread* thread, int timeoutMs)
{
    if (!thread)
        return true;
    thread->requestInterruption(); // a worker waiting for a system command gives up at once
    thread->quit();
    if (thread->wait(timeoutMs))
        return true;
    qCWarning(ovThreading) << "Thread" << thread->objectName() << "did not stop within"
                           << timeoutMs << "ms";
    return false;
}

bool stopAfterQueued(QThread* thread, int timeoutMs)
{
    if (!thread)
        return true;
    if (thread->isRunning()) {
        // Queued calls run in the order they were posted: this one ends the loop after the rest.
        auto* last = new QObject;
        last->moveToThread(thread);
        QMetaObject::invokeMethod(
            last,
            [last, thread] {
                delete last;
                thread->quit();
            },
            Qt::QueuedConnection);
        if (thread->wait(timeoutMs))
            return true;
    }
    return stop(thread, timeoutMs);
}

} // namespace WorkerThread
