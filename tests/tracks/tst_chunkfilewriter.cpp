#include "Datalayer/ChunkFileWriter.h"
#include "OrvaniTest.h"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace {

// Work for the writer or the syncer that holds it until the gate opens.
struct Gate
{
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::promise<void> entered;

    std::function<bool()> work()
    {
        return [this] {
            entered.set_value();
            opened.wait();
            return true;
        };
    }
};

} // namespace

class TestChunkFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesDoNotWaitForSyncs_data();
    void writesDoNotWaitForSyncs();
};

void TestChunkFileWriter::writesDoNotWaitForSyncs_data()
{
    QTest::addColumn<QString>("queued"); // after the held work, in this order: W write, S sync
    // Whether the writer is held too and the test's thread runs the queued work (as the save at
    // an upload's end does); else only the syncer is held and the writer runs the writes.
    QTest::addColumn<bool>("runHere");
    QTest::addColumn<QString>("ranHere"); // the order of the work run here
    QTest::newRow("a write behind a sync") << "W1" << false << "";
    QTest::newRow("writes behind syncs queued before them") << "S1 W1 S2 W2" << false << "";
    QTest::newRow("run here: writes, then syncs") << "S1 W1 S2 W2" << true << "W1 W2 S1 S2";
    QTest::newRow("run here: syncs only") << "S1 S2" << true << "S1 S2";
}

// A parser that waits for a chunk's write must not wait for a sync of another file (a wait for
// the disk), whether that sync runs or was queued before the write. A thread about to wait for
// the queues runs what they hold, every piece of work once.
void TestChunkFileWriter::writesDoNotWaitForSyncs()
{
    QFETCH(QString, queued);
    QFETCH(bool, runHere);
    QFETCH(QString, ranHere);
    Gate syncGate;
    Gate writeGate;
    std::future<bool> heldSync = ChunkFileWriter::submitSync(syncGate.work());
    syncGate.entered.get_future().wait();
    std::future<bool> heldWrite;
    if (runHere) {
        heldWrite = ChunkFileWriter::submit(writeGate.work());
        writeGate.entered.get_future().wait();
    }
    std::mutex mutex;
    QStringList order;
    const Qt::HANDLE testThread = QThread::currentThreadId();
    std::vector<std::future<bool>> writes;
    std::vector<std::future<bool>> syncs;
    for (const QString& name : queued.split(QLatin1Char(' '))) {
        auto work = [&mutex, &order, name, testThread] {
            std::lock_guard<std::mutex> hold(mutex);
            if (QThread::currentThreadId() == testThread)
                order.append(name);
            return true;
        };
        if (name.startsWith(QLatin1Char('S')))
            syncs.push_back(ChunkFileWriter::submitSync(work));
        else
            writes.push_back(ChunkFileWriter::submit(work));
    }
    if (runHere)
        ChunkFileWriter::runSideBySide(ChunkFileWriter::takeQueued(), 0);
    // The writes are done while the syncer is still held.
    for (std::future<bool>& write : writes) {
        QCOMPARE(write.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        QVERIFY(write.get());
    }
    QCOMPARE(heldSync.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    syncGate.open.set_value();
    writeGate.open.set_value();
    QVERIFY(heldSync.get());
    if (heldWrite.valid())
        QVERIFY(heldWrite.get());
    for (std::future<bool>& sync : syncs)
        QVERIFY(sync.get());
    std::lock_guard<std::mutex> hold(mutex);
    QCOMPARE(order.join(QLatin1Char(' ')), ranHere);
}

ORVANI_TEST_MAIN(TestChunkFileWriter)
#include "tst_chunkfilewriter.moc"
