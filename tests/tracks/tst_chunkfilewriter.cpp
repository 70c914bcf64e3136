#include "Datalayer/ChunkFileWriter.h"
#include "Datalayer/DeferredSync.h"
#include "OrvaniTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include <unistd.h>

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

// Opens the gate at the latest when it goes, and waits for the held work: a failed check must
// not leave the writer or syncer held for the tests after it.
struct GateOpener
{
    Gate& gate;
    std::future<bool>& held;
    bool opened = false;

    void openAndWait()
    {
        if (!std::exchange(opened, true))
            gate.open.set_value();
        if (held.valid())
            held.wait();
    }
    ~GateOpener() { openAndWait(); }
};

// The files of the folder that this process holds open and that are gone from it (replaced or
// removed). Only the test's own folder counts: the process may have been handed descriptors of
// deleted files by whatever started it (ctest's log, a shell's here-document).
QStringList heldGoneFiles(const QString& folder)
{
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    QStringList gone;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(
             QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        char link[4096];
        const ssize_t length = ::readlink(
            QFile::encodeName(descriptors.filePath(fd)).constData(), link, sizeof link);
        const QString target = QFile::decodeName(QByteArray(link, int(qMax<ssize_t>(length, 0))));
        if (target.startsWith(prefix) && target.endsWith(QStringLiteral(" (deleted)")))
            gone.append(target);
    }
    return gone;
}

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
        .size();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Opens the held syncer's gate and checks that once what it was given before runs, no replaced
// file is held open any more.
void letTheSyncerGo(
    GateOpener& opener, std::future<bool>& heldSync, int openBefore, const QString& folder)
{
    opener.openAndWait();
    QVERIFY(heldSync.get());
    // Whatever the syncer was given before this runs before it.
    std::future<bool> after = ChunkFileWriter::submitSync([] { return true; });
    QCOMPARE(after.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    QVERIFY(heldGoneFiles(folder).isEmpty());
    QCOMPARE(openDescriptors(), openBefore);
}

} // namespace

class TestChunkFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesDoNotWaitForSyncs_data();
    void writesDoNotWaitForSyncs();
    void renameOverLetsGoOfTheReplacedFileOnTheSyncer_data();
    void renameOverLetsGoOfTheReplacedFileOnTheSyncer();
    void renamesWhileTheSyncerStandsHoldFewFiles();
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

void TestChunkFileWriter::renameOverLetsGoOfTheReplacedFileOnTheSyncer_data()
{
    QTest::addColumn<bool>("targetThere");
    QTest::addColumn<bool>("sourceThere");
    QTest::newRow("over a file") << true << true;
    QTest::newRow("no file there") << false << true;
    QTest::newRow("nothing to rename") << true << false;
}

// A record renamed over the one before answers at once, as a rename does; the replaced file is
// let go on the syncer (its freeing may wait for the disk), and no descriptor stays open.
void TestChunkFileWriter::renameOverLetsGoOfTheReplacedFileOnTheSyncer()
{
    QFETCH(bool, targetThere);
    QFETCH(bool, sourceThere);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("record.bxst"));
    const QString source = target + QStringLiteral(".Ab3xYz");
    if (targetThere)
        QVERIFY(writeFile(target, "the record before"));
    if (sourceThere)
        QVERIFY(writeFile(source, "the new record"));
    const int openBefore = openDescriptors();

    Gate syncGate;
    std::future<bool> heldSync = ChunkFileWriter::submitSync(syncGate.work());
    syncGate.entered.get_future().wait();
    GateOpener opener {syncGate, heldSync};
    QCOMPARE(::DeferredSync::renameOver(source, target), sourceThere);
    QCOMPARE(readFile(target),
        sourceThere       ? QByteArray("the new record")
            : targetThere ? QByteArray("the record before")
                          : QByteArray("(none)"));
    QVERIFY(!QFileInfo::exists(source));
    // While the syncer is held, the replaced file is still open here, and only that one.
    const bool replaced = targetThere && sourceThere;
    QCOMPARE(heldGoneFiles(folder.path()).size(), replaced ? 1 : 0);
    if (replaced)
        QVERIFY(heldGoneFiles(folder.path()).constFirst().startsWith(target));

    letTheSyncerGo(opener, heldSync, openBefore, folder.path());
}

// A save of many tracks' records while the syncer waits for the disk holds at most a bounded
// number of replaced files open (the rest are closed at once): the program's other files and
// links need descriptors too.
void TestChunkFileWriter::renamesWhileTheSyncerStandsHoldFewFiles()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const int openBefore = openDescriptors();
    Gate syncGate;
    std::future<bool> heldSync = ChunkFileWriter::submitSync(syncGate.work());
    syncGate.entered.get_future().wait();
    GateOpener opener {syncGate, heldSync};
    constexpr int kRecords = 3 * ChunkFileWriter::kMostClosesWaiting;
    for (int i = 0; i < kRecords; ++i) {
        const QString target = folder.filePath(QStringLiteral("record%1.bxst").arg(i));
        QVERIFY(writeFile(target, "the record before"));
        QVERIFY(writeFile(target + QStringLiteral(".new"), "the new record"));
        QVERIFY(::DeferredSync::renameOver(target + QStringLiteral(".new"), target));
        QCOMPARE(readFile(target), QByteArray("the new record"));
    }
    QCOMPARE(heldGoneFiles(folder.path()).size(), ChunkFileWriter::kMostClosesWaiting);

    letTheSyncerGo(opener, heldSync, openBefore, folder.path());
}

ORVANI_TEST_MAIN(TestChunkFileWriter)
#include "tst_chunkfilewriter.moc"
