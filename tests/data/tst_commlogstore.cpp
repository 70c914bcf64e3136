#include "Datalayer/Store.h"
#include "FileSizeCap.h"
#include "Helper.h"
#include "OrvaniTest.h"
#include "RecordBytes.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

class TestCommLogStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sentThenReceived();
    void identifiersAreSanitisedInFileNames();
    void laterRunsAppend();
    void noSessionLogsInTheDefaultSession();
    void unopenableFileIsRetried();
    void singletonAcrossThreads();
    void sessionChangeMovesTheLogs();
    void appendedChunksReachTheirLogsInOrder_data();
    void appendedChunksReachTheirLogsInOrder();
    void appendedChunksFollowTheSessionTheyCameIn();
    void droppingTheStoreWritesWhatIsQueued();
    void appendingWaitsWhileTheWriterIsFarBehind();
    void droppingTheStoreLetsAWaitingAppendGo();
    void logsGoOnOnceTheDiskHasRoomAgain_data();
    void logsGoOnOnceTheDiskHasRoomAgain();

private:
    void selectSession(const QString& folder);
    QString logPath(const char* prefix, const QString& name) const
    {
        return session + QStringLiteral("/commlogs/") + QLatin1String(prefix) + name
            + QStringLiteral(".dat");
    }

    std::unique_ptr<QTemporaryDir> dir;
    QString session;
};

void TestCommLogStore::initTestCase()
{
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
}

void TestCommLogStore::selectSession(const QString& folder)
{
    Helper::getInstance()->setSetting(
        QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
}

void TestCommLogStore::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    session = dir->path() + QStringLiteral("/Storage");
    selectSession(session);
}

void TestCommLogStore::cleanup()
{
    Store::drop();
}

// The interface manager logs what it sends to the both-directions and the sent log, and what it
// receives to the both-directions and the received log.
void TestCommLogStore::sentThenReceived()
{
    Store* store = Store::instance();
    const QByteArray sent("<msg>\x00\x01</msg>\r\n", 16);
    Store::writeChunk(store->commLog(QStringLiteral("ttyUSB0")), sent);
    Store::writeChunk(store->commLogOut(QStringLiteral("ttyUSB0")), sent);
    QCOMPARE(fileBytes(logPath("CommLog ", "ttyUSB0")), sent + "||||");
    QCOMPARE(fileBytes(logPath("CommLogOut ", "ttyUSB0")), sent + "||||");
    QVERIFY(!QFileInfo::exists(logPath("CommLogIn ", "ttyUSB0")));

    const QByteArray received("reply");
    Store::writeChunk(store->commLog(QStringLiteral("ttyUSB0")), received);
    Store::writeChunk(store->commLogIn(QStringLiteral("ttyUSB0")), received);
    QCOMPARE(fileBytes(logPath("CommLog ", "ttyUSB0")), sent + "||||" + received + "||||");
    QCOMPARE(fileBytes(logPath("CommLogIn ", "ttyUSB0")), received + "||||");
    QCOMPARE(fileBytes(logPath("CommLogOut ", "ttyUSB0")), sent + "||||");

    Store::writeChunk(nullptr, received); // a missing log skips the chunk
}

void TestCommLogStore::identifiersAreSanitisedInFileNames()
{
    Store* store = Store::instance();
    const QString bluetooth = QStringLiteral("BT 00:1A:7D (Sensor)");
    QDataStream* first = store->commLog(bluetooth);
    QVERIFY(first);
    QCOMPARE(store->commLog(bluetooth), first); // keyed by the unchanged identifier
    Store::writeChunk(first, "a");

    // Another identifier with the same sanitised form has its own stream on the same file.
    QDataStream* twin = store->commLog(QStringLiteral("BT_001A7D_Sensor"));
    QVERIFY(twin);
    QVERIFY(twin != first);
    Store::writeChunk(twin, "b");
    Store::writeChunk(first, "c");
    QCOMPARE(fileBytes(logPath("CommLog ", "BT_001A7D_Sensor")), QByteArray("a||||b||||c||||"));
    QCOMPARE(QDir(session + QStringLiteral("/commlogs")).entryList(QDir::Files).size(), 1);
}

void TestCommLogStore::laterRunsAppend()
{
    Store::writeChunk(Store::instance()->commLogIn(QStringLiteral("wlan")), "first run");
    Store::drop();
    Store::writeChunk(Store::instance()->commLogIn(QStringLiteral("wlan")), "second run");
    QCOMPARE(fileBytes(logPath("CommLogIn ", "wlan")), QByteArray("first run||||second run||||"));
}

// Without a usable session the logs go to the default session, never to the working folder or
// the root of the file system.
void TestCommLogStore::noSessionLogsInTheDefaultSession()
{
    Helper::getInstance()->setSetting(QStringLiteral("sessions"), QString());
    const QString defaultSession =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/OrvaniVANTU/Storage");
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Session selection not usable \\(no session is listed\\)")));
    Store::writeChunk(Store::instance()->commLog(QStringLiteral("ttyUSB0")), "frame");
    QCOMPARE(fileBytes(defaultSession + QStringLiteral("/commlogs/CommLog ttyUSB0.dat")),
             QByteArray("frame||||"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/commlogs")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("commlogs")));
}

void TestCommLogStore::unopenableFileIsRetried()
{
    // A folder stands where the log file should be.
    QVERIFY(QDir().mkpath(logPath("CommLogOut ", "ttyACM0")));
    QTest::ignoreMessage(QtDebugMsg, "Could not open comm log file, abort");
    QCOMPARE(Store::instance()->commLogOut(QStringLiteral("ttyACM0")), nullptr);

    QVERIFY(QDir().rmdir(logPath("CommLogOut ", "ttyACM0")));
    QDataStream* log = Store::instance()->commLogOut(QStringLiteral("ttyACM0"));
    QVERIFY(log);
    Store::writeChunk(log, "x");
    QCOMPARE(fileBytes(logPath("CommLogOut ", "ttyACM0")), QByteArray("x||||"));
}

// Creation and dropping race from several threads: one store at a time, never two.
void TestCommLogStore::singletonAcrossThreads()
{
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    QMutex seenMutex;
    QSet<Store*> seen;
    for (int t = 0; t < 8; ++t) {
        pool.start([&] {
            Store* mine = Store::instance();
            QMutexLocker locker(&seenMutex);
            seen.insert(mine);
        });
    }
    QVERIFY(pool.waitForDone(5000));
    QCOMPARE(seen.size(), 1);
    QVERIFY(seen.contains(Store::instance()));

    std::atomic<int> created {0};
    for (int t = 0; t < 8; ++t) {
        pool.start([&] {
            for (int i = 0; i < 200; ++i) {
                if (Store::instance())
                    ++created;
                if (i % 3 == 0)
                    Store::drop();
            }
        });
    }
    QVERIFY(pool.waitForDone(10000));
    QCOMPARE(created.load(), 8 * 200);
}

void TestCommLogStore::sessionChangeMovesTheLogs()
{
    Store* store = Store::instance();
    Store::writeChunk(store->commLog(QStringLiteral("ttyUSB0")), "first");
    const QString firstLog = logPath("CommLog ", "ttyUSB0");
    session = dir->path() + QStringLiteral("/Other");
    selectSession(session);
    Store::writeChunk(store->commLog(QStringLiteral("ttyUSB0")), "second");
    Store::writeChunk(store->commLogIn(QStringLiteral("ttyUSB0")), "second");
    QCOMPARE(fileBytes(firstLog), QByteArray("first||||"));
    QCOMPARE(fileBytes(logPath("CommLog ", "ttyUSB0")), QByteArray("second||||"));
    QCOMPARE(fileBytes(logPath("CommLogIn ", "ttyUSB0")), QByteArray("second||||"));
}

void TestCommLogStore::appendedChunksReachTheirLogsInOrder_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("flushEvery"); // 0: once at the end
    QTest::newRow("one") << 1 << 0;
    QTest::newRow("a burst") << 500 << 0;
    QTest::newRow("a burst, flushed as it goes") << 500 << 7;
}

// What the interface manager hands over is written on the store's own thread: every chunk in
// the logs it was meant for, in the order it came, whatever batches the writer made of them;
// identifiers that sanitise alike keep sharing their file in order.
void TestCommLogStore::appendedChunksReachTheirLogsInOrder()
{
    QFETCH(int, chunks);
    QFETCH(int, flushEvery);
    Store* store = Store::instance();
    const QString usb = QStringLiteral("ttyUSB0");
    const QString twin = QStringLiteral("BT 00:1A:7D (Sensor)");
    const QString twinSanitised = QStringLiteral("BT_001A7D_Sensor");
    QByteArray both, in, out, shared;
    for (int i = 0; i < chunks; ++i) {
        const QByteArray chunk = QByteArray::number(i) + QByteArray(i % 37, char('a' + i % 26));
        if (i % 3 == 0) {
            store->append(usb, chunk, Store::BothWays | Store::Sent);
            both += chunk + "||||";
            out += chunk + "||||";
        } else if (i % 3 == 1) {
            store->append(usb, chunk, Store::BothWays | Store::Received);
            both += chunk + "||||";
            in += chunk + "||||";
        } else {
            store->append(i % 2 ? twin : twinSanitised, chunk, Store::Received);
            shared += chunk + "||||";
        }
        if (flushEvery && i % flushEvery == 0)
            QVERIFY(store->flush());
    }
    QVERIFY(store->flush());
    QCOMPARE(fileBytes(logPath("CommLog ", "ttyUSB0")), both);
    QCOMPARE(fileBytes(logPath("CommLogIn ", "ttyUSB0")), in);
    QCOMPARE(fileBytes(logPath("CommLogOut ", "ttyUSB0")), out);
    QCOMPARE(fileBytes(logPath("CommLogIn ", twinSanitised)), shared);
    QVERIFY(!QFileInfo::exists(logPath("CommLog ", twinSanitised)));
}

// A session change reopens the logs: chunks handed over before it stay with the session they
// came in, however late the writer gets to them; those after it go to the new session's folder.
void TestCommLogStore::appendedChunksFollowTheSessionTheyCameIn()
{
    Store* store = Store::instance();
    const QString first = session;
    store->append(QStringLiteral("ttyUSB0"), "one", Store::BothWays);
    store->append(QStringLiteral("ttyUSB0"), "two", Store::Received);
    session = dir->path() + QStringLiteral("/Other");
    selectSession(session);
    store->append(QStringLiteral("ttyUSB0"), "three", Store::BothWays | Store::Received);
    QVERIFY(store->flush());
    QCOMPARE(
        fileBytes(first + QStringLiteral("/commlogs/CommLog ttyUSB0.dat")), QByteArray("one||||"));
    QCOMPARE(fileBytes(first + QStringLiteral("/commlogs/CommLogIn ttyUSB0.dat")),
        QByteArray("two||||"));
    QCOMPARE(fileBytes(logPath("CommLog ", "ttyUSB0")), QByteArray("three||||"));
    QCOMPARE(fileBytes(logPath("CommLogIn ", "ttyUSB0")), QByteArray("three||||"));
}

// The program drops the store last: what was handed over and not yet written is not lost.
void TestCommLogStore::droppingTheStoreWritesWhatIsQueued()
{
    QByteArray expected;
    for (int i = 0; i < 200; ++i) {
        const QByteArray chunk = QByteArray::number(i);
        Store::instance()->append(QStringLiteral("wlan"), chunk, Store::Sent);
        expected += chunk + "||||";
    }
    Store::drop();
    QCOMPARE(fileBytes(logPath("CommLogOut ", "wlan")), expected);
}

// Chunks come faster than the writer takes them (here all at once, while the writer still lets
// the first ones gather): the bytes held for it stay bounded, none is lost.
void TestCommLogStore::appendingWaitsWhileTheWriterIsFarBehind()
{
    Store* store = Store::instance();
    const QByteArray chunk(1024 * 1024, 'p');
    const int chunks = int(4 * Store::kMaxQueuedBytes / chunk.size());
    qint64 most = 0;
    for (int i = 0; i < chunks; ++i) {
        store->append(QStringLiteral("ttyUSB3"), chunk, Store::Sent);
        most = std::max(most, store->queuedBytes());
    }
    QVERIFY2(most <= Store::kMaxQueuedBytes + chunk.size(), qPrintable(QString::number(most)));
    QVERIFY(store->flush());
    QCOMPARE(store->queuedBytes(), 0);
    QCOMPARE(
        QFileInfo(logPath("CommLogOut ", "ttyUSB3")).size(), qint64(chunks) * (chunk.size() + 4));
}

// A thread waiting in `append` for room (the transport thread, left running after its owner's
// bounded wait) when the store is dropped leaves before the store is gone, without its chunk;
// what was queued before is written. The log file is a pipe read only from the drop on, so the
// writer stands still until then.
void TestCommLogStore::droppingTheStoreLetsAWaitingAppendGo()
{
    const QString pipe = logPath("CommLogOut ", "ttyUSB4");
    QVERIFY(QDir().mkpath(QFileInfo(pipe).path()));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The store opens its logs for appending, which a pipe cannot seek to.
    OrvaniTest::expectMessage(
        QtWarningMsg, QStringLiteral("QFile::at: Cannot set file position 0"));
    Store* store = Store::instance();
    const QByteArray chunk(256 * 1024, 'q');
    const int queued = int(3 * Store::kMaxQueuedBytes / chunk.size());
    for (int i = 0; i < queued; ++i)
        store->append(QStringLiteral("ttyUSB4"), chunk, Store::Sent, Store::WhenFull::Queue);
    QVERIFY(store->queuedBytes() >= Store::kMaxQueuedBytes);

    std::atomic<bool> appended {false};
    std::unique_ptr<QThread> appender(QThread::create([&] {
        store->append(QStringLiteral("ttyUSB4"), "late", Store::Sent, Store::WhenFull::Wait);
        appended = true;
    }));
    appender->start();
    QTRY_COMPARE_WITH_TIMEOUT(store->appendsWaiting(), 1, 20000);

    std::atomic<bool> dropped {false};
    QByteArray drained;
    std::unique_ptr<QThread> drain(QThread::create([&] {
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return;
        char buffer[65536];
        for (;;) {
            const bool last = dropped.load(); // the store's writer has closed the pipe
            pollfd wait {fd, POLLIN, 0};
            ::poll(&wait, 1, 20);
            ssize_t got = 0;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
                drained.append(buffer, int(got));
            if (last)
                break;
        }
        ::close(fd);
    }));
    drain->start();
    Store::drop();
    dropped = true;
    QVERIFY(appender->wait(20000));
    QVERIFY(appended.load());
    QVERIFY(drain->wait(20000));
    QCOMPARE(drained.size(), queued * (chunk.size() + 4));
    QVERIFY(!drained.contains("late"));
}

void TestCommLogStore::logsGoOnOnceTheDiskHasRoomAgain_data()
{
    QTest::addColumn<int>("chunks"); // of 1 KiB, handed over while the disk is full
    // One chunk, and a batch that the writer writes in several parts.
    QTest::newRow("small batch") << 1;
    QTest::newRow("large batch") << 700;
}

// A full disk loses what is handed over while it is full, never the rest of the run: once there
// is room again every log takes the next chunks. What the disk took of a cut batch is what was
// handed over, in order; nothing is told (a diagnostic log).
void TestCommLogStore::logsGoOnOnceTheDiskHasRoomAgain()
{
    QFETCH(int, chunks);
    Store* store = Store::instance();
    const QString usb = QStringLiteral("ttyUSB0");
    const Store::Logs in = Store::BothWays | Store::Received;
    store->append(usb, "before", in);
    store->append(usb, "request", Store::BothWays | Store::Sent);
    QVERIFY(store->flush());
    const QStringList logs {logPath("CommLog ", "ttyUSB0"), logPath("CommLogIn ", "ttyUSB0"),
        logPath("CommLogOut ", "ttyUSB0")};
    QMap<QString, QByteArray> before;
    for (const QString& log : logs)
        before.insert(log, fileBytes(log));

    QByteArray lost; // handed over to the received logs while full
    {
        // Every log takes about half a chunk more.
        FileSizeCap cap {rlim_t(QFileInfo(logs.first()).size() + 500)};
        QVERIFY(cap.active());
        for (int i = 0; i < chunks; ++i) {
            const QByteArray chunk = QByteArray::number(i).rightJustified(1024, char('a' + i % 26));
            store->append(usb, chunk, in);
            lost += chunk + "||||";
        }
        QVERIFY(store->flush());
        store->append(usb, "while full", Store::BothWays | Store::Sent);
        QVERIFY(store->flush());
    }
    store->append(usb, "after 1", in);
    store->append(usb, "after 2", Store::BothWays | Store::Sent);
    QVERIFY(store->flush());

    // The sent log had room for the chunk the full both-ways log lost.
    QCOMPARE(fileBytes(logs.at(2)), before.value(logs.at(2)) + "while full||||after 2||||");
    const struct
    {
        QString path;
        QByteArray after;
    } cut[] = {{logs.at(0), "after 1||||after 2||||"}, {logs.at(1), "after 1||||"}};
    for (const auto& log : cut) {
        const QByteArray bytes = fileBytes(log.path);
        const QByteArray& start = before.value(log.path);
        QVERIFY2(bytes.startsWith(start) && bytes.endsWith(log.after),
            qPrintable(log.path + QStringLiteral(": ") + QString::fromLatin1(bytes.right(60))));
        // The disk took the start of the batch and no more.
        const QByteArray taken
            = bytes.mid(start.size(), bytes.size() - start.size() - log.after.size());
        QVERIFY2(!taken.isEmpty() && taken.size() < lost.size() && lost.startsWith(taken),
            qPrintable(log.path + QStringLiteral(": %1 bytes").arg(taken.size())));
    }
}

ORVANI_TEST_MAIN(TestCommLogStore)
#include "tst_commlogstore.moc"
