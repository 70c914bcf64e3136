#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

// Runs in the ThreadSanitizer build only. Plain data handed between threads through Qt's mutexes,
// wait conditions and semaphores is ordered by them; ThreadSanitizer must see that ordering, or it
// reports a race for every object our code guards with a Qt lock. The threads take turns often enough that the
// locks are contended, so Qt's slow paths (where it waits on a futex) run too. The results are
// read after QThread::wait(), which must order the threads' work before the read as well. Plain
// data written before an event is posted is read by the receiving thread while it handles the
// event (queued signals and calls, deferred deletions), and a blocking call's results by its
// caller: Qt's event queue orders them, and ThreadSanitizer must see that too. So does a thread
// pool's queue for the data its jobs read, and the pool's waits for what its jobs wrote.
class TestTsanQtSync : public QObject
{
    Q_OBJECT

private slots:
    void mutexGuardsPlainData_data();
    void mutexGuardsPlainData();
    void semaphoreHandsOverPlainData();
    void waitConditionHandsOverPlainData_data();
    void waitConditionHandsOverPlainData();
    void postedEventsHandOverPlainData_data();
    void postedEventsHandOverPlainData();
    void movedObjectTakesItsTimers();
    void movedTimerFiresOnItsNewThread();
    void finishedHandlersComeBeforeTheWait();
    void guardsDroppedOnAnotherThread();
    void poolJobsHandOverPlainData_data();
    void poolJobsHandOverPlainData();
};

namespace {

// A round's plain data: written by the poster, read (and answered) by the receiver.
struct Parcel
{
    int value = 0;
    int answer = 0;
};

} // namespace

Q_DECLARE_METATYPE(Parcel*)

namespace {

// Lives on the worker thread; what it received is counted with an atomic the poster only reads
// (an atomic written by the receiver orders nothing the poster wrote before posting).
class Receiver : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> sum {0};

signals:
    void handOver(Parcel* parcel);
    void handedBack(Parcel* parcel);

public slots:
    void take(Parcel* parcel)
    {
        sum += parcel->value;
        delete parcel;
    }
    void answer(Parcel* parcel)
    {
        parcel->answer = parcel->value * 2;
        emit handedBack(parcel);
    }
};

// Deleted later on the worker thread: reads its parcel while it goes.
class Doomed : public QObject
{
    Q_OBJECT
public:
    Doomed(Parcel* parcel, std::atomic<int>* sum)
        : parcel(parcel)
        , sum(sum)
    {
    }
    ~Doomed() override
    {
        *sum += parcel->value;
        delete parcel;
    }

private:
    Parcel* parcel;
    std::atomic<int>* sum;
};

// On the main thread: takes the parcels the worker answered.
class Collector : public QObject
{
    Q_OBJECT
public:
    int sum = 0;

public slots:
    void collect(Parcel* parcel)
    {
        sum += parcel->answer;
        delete parcel;
    }
};

// Counts its destructions; guarded from other threads.
class Guarded : public QObject
{
    Q_OBJECT
public:
    explicit Guarded(std::atomic<int>* gone = nullptr)
        : gone(gone)
    {
    }
    ~Guarded() override
    {
        if (gone)
            gone->fetch_add(1, std::memory_order_relaxed);
    }
    // Where QtSyncForTsan.cpp finds the count block shared with guarded pointers.
    void* guardCount() const
    {
        void* block = nullptr;
        std::memcpy(&block, reinterpret_cast<const char*>(d_ptr.data()) + 80, sizeof block);
        return block;
    }

private:
    std::atomic<int>* gone;
};

// Made on one thread with its timer started, then moved to another, where the timer fires: reads
// what its constructor wrote.
class Ticking : public QObject
{
    Q_OBJECT
public:
    Ticking(int value, std::atomic<int>* sum)
        : value(value)
        , sum(sum)
    {
        timer.setParent(this);
        timer.setSingleShot(true);
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, &Ticking::tick);
        timer.start();
    }

private:
    void tick() { sum->fetch_add(value, std::memory_order_relaxed); }

    int value;
    std::atomic<int>* sum;
    QTimer timer;
};

// A pool job that answers its parcel.
class AnsweringJob : public QRunnable
{
public:
    explicit AnsweringJob(Parcel* parcel)
        : parcel(parcel)
    {
    }
    void run() override { parcel->answer = parcel->value * 2; }

private:
    Parcel* parcel;
};

constexpr int kThreads = 4;
constexpr int kRounds = 20000;

template <typename Body> void runThreads(Body body)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(QThread::create(body));
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        QVERIFY(thread->wait(60000));
}

} // namespace

void TestTsanQtSync::mutexGuardsPlainData_data()
{
    QTest::addColumn<bool>("recursive");
    QTest::newRow("QMutex") << false;
    QTest::newRow("QRecursiveMutex") << true;
}

void TestTsanQtSync::mutexGuardsPlainData()
{
    QFETCH(bool, recursive);
    QMutex mutex;
    QRecursiveMutex recursiveMutex;
    int counter = 0;
    QVector<int> cells(64);
    runThreads([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (recursive) {
                QMutexLocker outer(&recursiveMutex);
                QMutexLocker inner(&recursiveMutex);
                ++counter;
                ++cells[i % cells.size()];
            } else if (i % 2) {
                QMutexLocker locker(&mutex);
                ++counter;
                ++cells[i % cells.size()];
            } else {
                while (!mutex.tryLock(1)) {
                }
                ++counter;
                ++cells[i % cells.size()];
                mutex.unlock();
            }
        }
    });
    QCOMPARE(counter, kThreads * kRounds);
}

void TestTsanQtSync::semaphoreHandsOverPlainData()
{
    // One slot passed back and forth: the producer writes it, then releases "filled"; the
    // consumer reads it after acquiring "filled", then releases "free".
    QSemaphore free(1);
    QSemaphore filled(0);
    int slot = 0;
    qint64 sum = 0;
    std::unique_ptr<QThread> producer(QThread::create([&] {
        for (int i = 1; i <= kRounds; ++i) {
            if (i % 2)
                free.acquire();
            else
                while (!free.tryAcquire(1, 1)) {
                }
            slot = i;
            filled.release();
        }
    }));
    std::unique_ptr<QThread> consumer(QThread::create([&] {
        for (int i = 1; i <= kRounds; ++i) {
            while (!filled.tryAcquire()) {
            }
            sum += slot;
            free.release();
        }
    }));
    producer->start();
    consumer->start();
    QVERIFY(producer->wait(60000));
    QVERIFY(consumer->wait(60000));
    QCOMPARE(sum, qint64(kRounds) * (kRounds + 1) / 2);
}

void TestTsanQtSync::waitConditionHandsOverPlainData_data()
{
    QTest::addColumn<bool>("timed");
    QTest::newRow("until woken") << false;
    QTest::newRow("with a time limit in ms") << true;
}

void TestTsanQtSync::waitConditionHandsOverPlainData()
{
    // One slot passed back and forth under one mutex; each side waits for its turn, so nearly
    // every hand-over goes through a wait, which lets go of the mutex and takes it again.
    QFETCH(bool, timed);
    QMutex mutex;
    QWaitCondition turn;
    bool filled = false;
    int slot = 0;
    qint64 sum = 0;
    auto waitForTurn = [&] {
        if (timed)
            turn.wait(&mutex, 60000UL);
        else
            turn.wait(&mutex);
    };
    // Both sides alike: wait until the slot is as this side needs it, then turn it over.
    auto side = [&](bool fills) {
        for (int i = 1; i <= kRounds; ++i) {
            QMutexLocker locker(&mutex);
            while (filled == fills)
                waitForTurn();
            if (fills)
                slot = i;
            else
                sum += slot;
            filled = fills;
            turn.wakeAll();
        }
    };
    std::unique_ptr<QThread> producer(QThread::create(side, true));
    std::unique_ptr<QThread> consumer(QThread::create(side, false));
    producer->start();
    consumer->start();
    QVERIFY(producer->wait(60000));
    QVERIFY(consumer->wait(60000));
    QCOMPARE(sum, qint64(kRounds) * (kRounds + 1) / 2);
}

void TestTsanQtSync::postedEventsHandOverPlainData_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("queued signal") << QStringLiteral("signal");
    QTest::newRow("queued functor") << QStringLiteral("functor");
    QTest::newRow("queued functor to an object of Qt's class") << QStringLiteral("plain");
    QTest::newRow("queued call by name") << QStringLiteral("name");
    QTest::newRow("deferred deletion") << QStringLiteral("deleteLater");
    QTest::newRow("blocking functor, result read back") << QStringLiteral("blocking");
    QTest::newRow("queued signal there and back") << QStringLiteral("back");
}

// One parcel at a time: the next is posted once the last was handled, so the receiver is asleep
// in its event loop when it comes (a receiver that is still busy with a flood of events may take
// one before Qt's wake-up call for it, a gap the hand-over leaves; see QtSyncForTsan.cpp).
void TestTsanQtSync::postedEventsHandOverPlainData()
{
    QFETCH(QString, how);
    qRegisterMetaType<Parcel*>();
    constexpr int kPosts = 60;
    QThread worker;
    worker.start();
    Receiver receiver;
    receiver.moveToThread(&worker);
    QObject plain; // its events are handled inside Qt
    plain.moveToThread(&worker);
    Collector collector;
    connect(&receiver, &Receiver::handOver, &receiver, &Receiver::take, Qt::QueuedConnection);
    connect(&receiver, &Receiver::handedBack, &collector, &Collector::collect, Qt::QueuedConnection);
    std::atomic<int> deletedSum {0};
    const auto handled = [&] {
        if (how == QLatin1String("deleteLater"))
            return deletedSum.load();
        if (how == QLatin1String("back"))
            return collector.sum / 2;
        return receiver.sum.load();
    };

    int expected = 0;
    for (int i = 1; i <= kPosts; ++i) {
        auto* parcel = new Parcel;
        parcel->value = i;
        expected += i;
        if (how == QLatin1String("signal")) {
            emit receiver.handOver(parcel);
        } else if (how == QLatin1String("functor")) {
            QMetaObject::invokeMethod(&receiver, [&receiver, parcel] { receiver.take(parcel); },
                Qt::QueuedConnection);
        } else if (how == QLatin1String("plain")) {
            QMetaObject::invokeMethod(&plain, [&receiver, parcel] { receiver.take(parcel); },
                Qt::QueuedConnection);
        } else if (how == QLatin1String("name")) {
            QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection, Q_ARG(Parcel*, parcel));
        } else if (how == QLatin1String("deleteLater")) {
            auto* doomed = new Doomed(parcel, &deletedSum);
            doomed->moveToThread(&worker);
            doomed->deleteLater();
        } else if (how == QLatin1String("blocking")) {
            QMetaObject::invokeMethod(&receiver, [parcel] { parcel->answer = parcel->value * 2; },
                Qt::BlockingQueuedConnection);
            receiver.sum += parcel->answer / 2;
            delete parcel;
        } else {
            QMetaObject::invokeMethod(&receiver, "answer", Qt::QueuedConnection, Q_ARG(Parcel*, parcel));
        }
        QTRY_COMPARE_WITH_TIMEOUT(handled(), expected, 60000);
    }

    worker.quit();
    QVERIFY(worker.wait(60000));
}

// An object with a timer moved to a worker thread: Qt hands its timers over to be registered
// again there (a list it allocates in the move and frees on the worker); the object is then
// deleted on the worker.
void TestTsanQtSync::movedObjectTakesItsTimers()
{
    QThread worker;
    worker.start();
    std::atomic<int> gone {0};
    constexpr int kObjects = 30;
    for (int i = 1; i <= kObjects; ++i) {
        auto* object = new Guarded(&gone);
        object->startTimer(600000);
        object->moveToThread(&worker);
        object->deleteLater();
        // Relaxed on both sides: the wait orders nothing the sanitizer could take as a hand-over.
        QTRY_COMPARE_WITH_TIMEOUT(gone.load(std::memory_order_relaxed), i, 60000);
    }
    worker.quit();
    QVERIFY(worker.wait(60000));
}

// The timer's timeout is Qt's own event, handled inside Qt by the timer's class: nothing of ours
// handles an event on the new thread before the slot reads the object (the move itself and the
// timers' re-registration are Qt's too).
void TestTsanQtSync::movedTimerFiresOnItsNewThread()
{
    QThread worker;
    worker.start();
    std::atomic<int> sum {0};
    constexpr int kObjects = 30;
    std::vector<std::unique_ptr<Ticking>> objects;
    int expected = 0;
    for (int i = 1; i <= kObjects; ++i) {
        objects.push_back(std::make_unique<Ticking>(i, &sum));
        objects.back()->moveToThread(&worker);
        expected += i;
        QTRY_COMPARE_WITH_TIMEOUT(sum.load(std::memory_order_relaxed), expected, 60000);
    }
    worker.quit();
    QVERIFY(worker.wait(60000));
}

// A handler of a thread's "finished" signal runs on the ending thread; one connected once the
// thread runs (a worker's clean-up, connected when it starts there) writes what the thread that
// waited for the end then reads.
void TestTsanQtSync::finishedHandlersComeBeforeTheWait()
{
    constexpr int kThreads = 20;
    for (int i = 1; i <= kThreads; ++i) {
        QThread worker;
        worker.start();
        auto cleared = std::make_unique<int>(0);
        int* slot = cleared.get();
        QObject there;
        there.moveToThread(&worker);
        QVERIFY(QMetaObject::invokeMethod(&there, [&worker, slot, i] {
            QObject::connect(&worker, &QThread::finished, &worker, [slot, i] { *slot = i; },
                Qt::DirectConnection);
        }, Qt::BlockingQueuedConnection));
        worker.quit();
        // Ended before the wait, which then returns without waiting on anything.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 60000);
        QVERIFY(worker.wait(60000));
        QCOMPARE(*cleared, i);
    }
}

// A guarded pointer made and dropped on one thread, its object deleted on another afterwards:
// the last of the guard and the object frees the count block they share, and Qt's count orders
// the drop before that. The threads learn of each other only through relaxed atomics, which
// order nothing.
void TestTsanQtSync::guardsDroppedOnAnotherThread()
{
    {
        Guarded object;
        QPointer<QObject> guard(&object);
        void* block = nullptr;
        std::memcpy(&block, &guard, sizeof block); // QPointer's first field: the count block
        QVERIFY(block);
        QCOMPARE(object.guardCount(), block);
    }
    constexpr int kObjects = 30;
    std::vector<Guarded*> objects;
    for (int i = 0; i < kObjects; ++i)
        objects.push_back(new Guarded);
    std::atomic<int> dropped {0};
    std::unique_ptr<QThread> guarding(QThread::create([&objects, &dropped] {
        for (Guarded* object : objects) {
            {
                QPointer<QObject> guard(object);
                QPointer<QObject> second(guard);
            }
            dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }));
    guarding->start();
    for (int i = 0; i < kObjects; ++i) {
        while (dropped.load(std::memory_order_relaxed) <= i)
            QThread::yieldCurrentThread();
        delete objects[std::size_t(i)];
    }
    QVERIFY(guarding->wait(60000));
}

void TestTsanQtSync::poolJobsHandOverPlainData_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("ownPool");
    QTest::newRow("job object, waited for") << QStringLiteral("job") << false;
    QTest::newRow("function, waited for") << QStringLiteral("function") << false;
    QTest::newRow("job object tried, waited for") << QStringLiteral("tryJob") << false;
    QTest::newRow("function tried, waited for") << QStringLiteral("tryFunction") << false;
    QTest::newRow("job object, pool destroyed") << QStringLiteral("job") << true;
    QTest::newRow("function, pool destroyed") << QStringLiteral("function") << true;
}

// Parcels written before their job is given to a pool, read and answered on the pool's threads,
// the answers read once the pool has done all its jobs (waitForDone, or the destruction of a
// pool of our own). A first round starts the pool's threads, so that the second round's jobs
// reach threads that already run and take them from the pool's queue, which Qt guards with a
// mutex of its own. A job that a busy pool does not take (tryStart) runs on the test's thread.
void TestTsanQtSync::poolJobsHandOverPlainData()
{
    QFETCH(QString, how);
    QFETCH(bool, ownPool);
    constexpr int kJobs = 400;
    std::vector<std::unique_ptr<Parcel>> parcels;
    auto ownedPool = std::make_unique<QThreadPool>();
    ownedPool->setMaxThreadCount(kThreads);
    QThreadPool* pool = ownPool ? ownedPool.get() : QThreadPool::globalInstance();
    for (int round = 0; round < 2; ++round) {
        for (int i = 1; i <= kJobs; ++i) {
            parcels.push_back(std::make_unique<Parcel>());
            Parcel* parcel = parcels.back().get();
            parcel->value = i;
            const auto answer = [parcel] { parcel->answer = parcel->value * 2; };
            if (how == QLatin1String("job")) {
                pool->start(new AnsweringJob(parcel));
            } else if (how == QLatin1String("function")) {
                pool->start(answer);
            } else if (how == QLatin1String("tryJob")) {
                auto* job = new AnsweringJob(parcel);
                if (!pool->tryStart(job)) {
                    job->run();
                    delete job;
                }
            } else if (!pool->tryStart(answer)) {
                answer();
            }
        }
        if (round == 0)
            QVERIFY(pool->waitForDone(60000));
    }
    if (ownPool)
        ownedPool.reset();
    else
        QVERIFY(pool->waitForDone(60000));
    qint64 sum = 0;
    for (const auto& parcel : parcels)
        sum += parcel->answer;
    QCOMPARE(sum, qint64(2) * kJobs * (kJobs + 1));
}

QTEST_GUILESS_MAIN(TestTsanQtSync)
#include "tst_tsanqtsync.moc"
