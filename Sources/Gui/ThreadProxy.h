#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <utility>

class QThread;

// Base of classes split into two instances of the same class: a proxy that the system and the
// screens talk to in the GUI thread, and a worker that owns the state and does the work in a
// named worker thread.
//
// A subclass:
// 1. takes (parent, isProxy) in its constructor and calls setIsProxy(isProxy);
// 2. as the proxy, creates the worker as a second instance without a parent (an object with a
//    parent cannot change threads), connects the worker's signals to its own signals of the
//    same name and hands the worker over with registerWorkerObject, which owns it from then on;
// 3. provides a slot Init() that sets the worker up; it runs in the worker thread once the
//    thread has started;
// 4. forwards its public operations with invokeOnWorker, which runs them in the worker's
//    thread; results come back through the forwarded signals, queued to the GUI thread.
class ThreadProxy : public QObject
{
    Q_OBJECT
public:
    explicit ThreadProxy(QObject* parent = nullptr);
    // The proxy takes its worker with it: at once when the worker's thread is not running,
    // otherwise in that thread.
    ~ThreadProxy() override;

    bool getIsProxy() const { return isProxy; }
    void setIsProxy(bool proxy) { isProxy = proxy; }
    ThreadProxy* getWorkerObject() const { return workerObject; }
    // In the worker: its proxy.
    ThreadProxy* getProxyObject() const { return proxyObject; }
    QThread* getWorkerThread() const { return workerThread; }

public slots:
    // On a proxy: passes the thread on to the worker. On a worker: names the thread, lets its
    // start call Init() and moves the worker there. The owner starts and stops the thread.
    virtual void registerWorkerThread(QThread* workerThread, QString threadName);
    virtual void connectSignals();
    void registerWorkerObject(ThreadProxy* workerObject);

protected:
    // Runs a call in the worker's thread (at once when that is the calling thread).
    template <typename Func> bool invokeOnWorker(Func&& call)
    {
        if (!workerObject)
            return false;
        return QMetaObject::invokeMethod(
            workerObject, std::forward<Func>(call), Qt::AutoConnection);
    }

private:
    bool isProxy = false;
    QPointer<ThreadProxy> workerObject;
    QPointer<ThreadProxy> proxyObject;
    QThread* workerThread = nullptr;
};
