/*
 * Runs a small service across two threads to check how ThreadProxy splits work between a proxy and
 * its worker. A request to the proxy is passed to the worker, which doubles the number and emits
 * it with the thread it ran in; that signal then comes back out of the proxy, where a spy catches
 * it. The tests cover a thread that runs, one that never starts, and a proxy with no worker.
 */
#include "Gui/ThreadProxy.h"
#include "OrvaniTest.h"

#include <QSignalSpy>

// A small proxied service built the way the updater is: the proxy forwards, the worker works.
class Doubler : public ThreadProxy
{
    Q_OBJECT
public:
    // With isProxy true the constructor builds a second Doubler as the worker, and false stops the
    // recursion there. The worker gets no parent, because Qt can't move an object that has one to
    // another thread.
    Doubler(QObject* parent, bool isProxy)
        : ThreadProxy(parent)
    {
        setIsProxy(isProxy);
        if (isProxy) {
            auto* worker = new Doubler(nullptr, false);
            connect(worker, &Doubler::doubled, this, &Doubler::doubled);
            registerWorkerObject(worker);
        }
    }
    ~Doubler() override { ++destroyed; }

    // Proxy side.
    void requestDouble(int value)
    {
        // The lambda holds copies of the worker pointer and the value, so it needs nothing from
        // this call's stack when it runs later.
        invokeOnWorker(
            [worker = static_cast<Doubler*>(getWorkerObject()), value] { worker->work(value); });
    }

    std::atomic<int> initCalls {0};
    std::atomic<QThread*> initThread {nullptr};
    // Both sides count here, so one proxy with its worker adds 2. The tests compare differences,
    // as the total carries over from one test to the next.
    static std::atomic<int> destroyed;

public slots:
    void Init()
    {
        ++initCalls;
        initThread = QThread::currentThread();
    }

signals:
    void doubled(int result, QThread* workedIn);

private:
    void work(int value) { emit doubled(2 * value, QThread::currentThread()); }
};

std::atomic<int> Doubler::destroyed {0};

class TestThreadProxy : public QObject
{
    Q_OBJECT
private slots:
    void workerRunsOnItsNamedThread();
    void neverStartedThreadLeavesWorkerUninitialised();
    void proxyWithoutWorker();
};

void TestThreadProxy::workerRunsOnItsNamedThread()
{
    const int destroyedBefore = Doubler::destroyed;
    QThread thread;
    {
        Doubler proxy(nullptr, true);
        auto* worker = static_cast<Doubler*>(proxy.getWorkerObject());
        QVERIFY(worker);
        QCOMPARE(worker->getProxyObject(), &proxy);

        proxy.registerWorkerThread(&thread, QStringLiteral("UpdaterThread"));
        QCOMPARE(thread.objectName(), QStringLiteral("UpdaterThread"));
        QCOMPARE(worker->getWorkerThread(), &thread);
        QCOMPARE(worker->thread(), &thread);
        QCOMPARE(proxy.thread(), QThread::currentThread()); // the proxy never moves

        QSignalSpy results(&proxy, &Doubler::doubled);
        proxy.requestDouble(21); // queued until the thread runs
        thread.start();
        QVERIFY(results.wait(5000));
        QCOMPARE(results.at(0).at(0).toInt(), 42);
        QCOMPARE(results.at(0).at(1).value<QThread*>(), &thread);
        QCOMPARE(worker->initCalls.load(), 1);
        QCOMPARE(worker->initThread.load(), &thread);
    } // the worker goes with its proxy, in its own thread
    // The worker's destructor may still be running in the other thread when the proxy's scope
    // ends, so the count is polled. The thread must then be stopped before its QThread is
    // destroyed.
    QTRY_COMPARE_WITH_TIMEOUT(Doubler::destroyed - destroyedBefore, 2, 5000);
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void TestThreadProxy::neverStartedThreadLeavesWorkerUninitialised()
{
    const int destroyedBefore = Doubler::destroyed;
    QThread thread;
    {
        Doubler proxy(nullptr, true);
        proxy.registerWorkerThread(&thread, QStringLiteral("UpdaterThread"));
        QSignalSpy results(&proxy, &Doubler::doubled);
        proxy.requestDouble(1);
        // This handles events of the test's own thread only, so the request for the worker stays
        // undelivered.
        QCoreApplication::processEvents();
        QCOMPARE(static_cast<Doubler*>(proxy.getWorkerObject())->initCalls.load(), 0);
        QCOMPARE(results.count(), 0);
    }
    // No polling here: with no thread running, both objects must be gone once the scope closes.
    QCOMPARE(Doubler::destroyed - destroyedBefore, 2);
}

void TestThreadProxy::proxyWithoutWorker()
{
    ThreadProxy proxy;
    proxy.setIsProxy(true);
    QThread thread;
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("registered with a proxy that has no worker")));
    proxy.registerWorkerThread(&thread, QStringLiteral("X"));
    QCOMPARE(proxy.thread(), QThread::currentThread());
    OrvaniTest::verifyExpectations();
}

// Classes with Q_OBJECT in a .cpp need their moc output included after their definitions.
ORVANI_TEST_MAIN(TestThreadProxy)
#include "tst_threadproxy.moc"
