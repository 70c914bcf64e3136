#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

// Runs in the ThreadSanitizer build only. Plain data handed between threads through Qt's mutexes
// and semaphores is ordered by them; ThreadSanitizer must see that ordering, or it reports a race
// for every object our code guards with a Qt lock. The threads take turns often enough that the
// locks are contended, so Qt's slow paths (where it waits on a futex) run too. The results are
// read after QThread::wait(), which must order the threads' work before the read as well.
class TestTsanQtSync : public QObject
{
    Q_OBJECT

private slots:
    void mutexGuardsPlainData_data();
    void mutexGuardsPlainData();
    void semaphoreHandsOverPlainData();
};

namespace {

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

QTEST_GUILESS_MAIN(TestTsanQtSync)
#include "tst_tsanqtsync.moc"
