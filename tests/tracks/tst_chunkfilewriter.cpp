#include "Datalayer/ChunkFileWriter.h"
#include "OrvaniTest.h"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

class TestChunkFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesGoBeforeQueuedSyncs_data();
    void writesGoBeforeQueuedSyncs();
};

void TestChunkFileWriter::writesGoBeforeQueuedSyncs_data()
{
    QTest::addColumn<QString>("queued"); // in the order handed over: W a write, S a sync
    QTest::addColumn<bool>("runHere"); // runQueuedHere takes them while the writer is busy
    QTest::addColumn<QString>("ran"); // the order they ran in
    for (bool here : {false, true}) {
        const char* by = here ? "run by the waiting thread" : "run by the writer";
        QTest::addRow("a write behind two syncs, %s", by) << "S1 S2 W1" << here << "W1 S1 S2";
        QTest::addRow("writes and syncs in turns, %s", by)
            << "W1 S1 W2 S2 W3" << here << "W1 W2 W3 S1 S2";
        QTest::addRow("syncs only, %s", by) << "S1 S2 S3" << here << "S1 S2 S3";
        QTest::addRow("writes only, %s", by) << "W1 W2" << here << "W1 W2";
    }
}

// A parser that waits for a chunk's write must not wait for the syncs queued before it (each a
// wait for the disk): writes run before every sync queued, writes and syncs each in their own
// order, whether the writer or a thread about to wait for the queue runs them. Every one runs
// once.
void TestChunkFileWriter::writesGoBeforeQueuedSyncs()
{
    QFETCH(QString, queued);
    QFETCH(bool, runHere);
    QFETCH(QString, ran);
    std::mutex mutex;
    QStringList order;
    // The writer is kept busy while the rest is queued behind it.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::promise<void> started;
    std::future<bool> busy = ChunkFileWriter::submit([gate, &started] {
        started.set_value();
        gate.wait();
        return true;
    });
    started.get_future().wait();
    std::vector<std::future<bool>> done;
    for (const QString& name : queued.split(QLatin1Char(' '))) {
        auto work = [&mutex, &order, name] {
            std::lock_guard<std::mutex> hold(mutex);
            order.append(name);
            return true;
        };
        done.push_back(name.startsWith(QLatin1Char('S')) ? ChunkFileWriter::submitSync(work)
                                                         : ChunkFileWriter::submit(work));
    }
    if (runHere) {
        ChunkFileWriter::runQueuedHere();
        for (std::future<bool>& one : done)
            QCOMPARE(one.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    open.set_value();
    QVERIFY(busy.get());
    for (std::future<bool>& one : done)
        QVERIFY(one.get());
    QCOMPARE(order.join(QLatin1Char(' ')), ran);
}

ORVANI_TEST_MAIN(TestChunkFileWriter)
#include "tst_chunkfilewriter.moc"
