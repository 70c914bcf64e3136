// The worker-thread pattern every worker uses: its initialisation runs once, on its thread,
// whether the thread starts after the worker is attached or runs already; a clean-up runs on
// the ending thread; a stop never waits longer than its bound.

#include "OrvaniTest.h"

#include "WorkerThread.h"

#include <QAtomicInt>
#include <QScopeGuard>
#include <QSemaphore>

namespace {

class Worker : public QObject
{
    Q_OBJECT
public:
    QAtomicInt inits;
    QThread* initThread = nullptr;

public slots:
    void Init()
    {
        initThread = QThread::currentThread();
        inits.ref();
    }
};

} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT

private slots:
    void initRunsOnceOnTheThread_data();
    void initRunsOnceOnTheThread();
    void callerInitsOnARunningThread();
    void cleanUpRunsOnTheEndingThread();
    void stopIsBounded();
};

void TestWorkerThread::initRunsOnceOnTheThread_data()
{
    QTest::addColumn<bool>("runningBefore");
    QTest::addColumn<bool>("bySlotName");
    QTest::newRow("started after") << false << false;
    QTest::newRow("running already") << true << false;
    QTest::newRow("slot by name, started after") << false << true;
    QTest::newRow("slot by name, running already") << true << true;
}

void TestWorkerThread::initRunsOnceOnTheThread()
{
    QFETCH(bool, runningBefore);
    QFETCH(bool, bySlotName);
    QThread thread;
    auto stopAtEnd = qScopeGuard([&thread] { WorkerThread::stop(&thread, 5000); });
    Worker worker;
    if (runningBefore) {
        thread.setObjectName(QStringLiteral("startedAs"));
        thread.start();
    }
    const auto attach = [&](const QString& name) {
        if (bySlotName)
            WorkerThread::attach(&worker, &thread, name, "Init()");
        else
            WorkerThread::attach(&worker, &thread, name, &Worker::Init);
    };
    attach(QStringLiteral("workerTestThread"));
    // Attaching twice (a worker registered again) never runs the initialisation twice on start.
    if (!runningBefore)
        attach(QString());
    QCOMPARE(worker.thread(), &thread);
    // A running thread keeps the name it started with: it reads that name on its own as it
    // starts, and a rename meanwhile would free the text under it.
    QCOMPARE(thread.objectName(),
        runningBefore ? QStringLiteral("startedAs") : QStringLiteral("workerTestThread"));
    if (!runningBefore)
        thread.start();
    QTRY_COMPARE(worker.inits.loadAcquire(), 1);
    QCOMPARE(worker.initThread, &thread);
    QVERIFY(WorkerThread::stop(&thread, 5000));
    QCOMPARE(worker.inits.loadAcquire(), 1);
}

void TestWorkerThread::callerInitsOnARunningThread()
{
    // A thread shared by several workers: the registrar posts the initialisation itself once the
    // worker is set up, so the helper must not post it too.
    QThread thread;
    auto stopAtEnd = qScopeGuard([&thread] { WorkerThread::stop(&thread, 5000); });
    thread.setObjectName(QStringLiteral("shared"));
    thread.start();
    Worker worker;
    WorkerThread::attach(&worker, &thread, QString(), &Worker::Init, WorkerThread::CallerInits);
    QCOMPARE(thread.objectName(), QStringLiteral("shared"));
    QMetaObject::invokeMethod(&worker, &Worker::Init, Qt::QueuedConnection);
    QTRY_COMPARE(worker.inits.loadAcquire(), 1);
    QVERIFY(WorkerThread::stop(&thread, 5000));
    QCOMPARE(worker.inits.loadAcquire(), 1);
}

void TestWorkerThread::cleanUpRunsOnTheEndingThread()
{
    QThread thread;
    auto stopAtEnd = qScopeGuard([&thread] { WorkerThread::stop(&thread, 5000); });
    Worker worker;
    QThread* cleanedOn = nullptr;
    WorkerThread::atFinish(&worker, &thread, [&] { cleanedOn = QThread::currentThread(); });
    WorkerThread::attach(&worker, &thread, QStringLiteral("cleanUpThread"), &Worker::Init);
    thread.start();
    QTRY_COMPARE(worker.inits.loadAcquire(), 1);
    QVERIFY(WorkerThread::stop(&thread, 5000));
    QCOMPARE(cleanedOn, &thread);
}

void TestWorkerThread::stopIsBounded()
{
    // A job that ignores the interruption holds its thread: stop gives up after its bound and
    // says so, and the thread object stays usable until the job ends.
    QThread thread;
    thread.setObjectName(QStringLiteral("stuckThread"));
    thread.start();
    QSemaphore running;
    QSemaphore release;
    QObject job;
    job.moveToThread(&thread);
    QMetaObject::invokeMethod(&job, [&] {
        running.release();
        release.acquire();
    });
    QVERIFY(running.tryAcquire(1, 10000));
    OrvaniTest::expectMessage(
        QtWarningMsg, QStringLiteral("Thread \"stuckThread\" did not stop within 50 ms"));
    QVERIFY(!WorkerThread::stop(&thread, 50));
    QVERIFY(thread.isRunning());
    QVERIFY(thread.isInterruptionRequested());
    release.release();
    QVERIFY(thread.wait(10000));
    QVERIFY(WorkerThread::stop(&thread, 50)); // ended: nothing to wait for
    QVERIFY(WorkerThread::stop(nullptr, 50));
}

ORVANI_TEST_MAIN(TestWorkerThread)
#include "tst_workerthread.moc"
