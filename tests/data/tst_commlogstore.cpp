#include "Datalayer/Store.h"
#include "Helper.h"
#include "OrvaniTest.h"
#include "RecordBytes.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <memory>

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
    void noSessionNoLog();
    void unopenableFileIsRetried();
    void singletonAcrossThreads();
    void sessionChangeMovesTheLogs();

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

void TestCommLogStore::noSessionNoLog()
{
    Helper::getInstance()->setSetting(QStringLiteral("sessions"), QString());
    QTest::ignoreMessage(QtDebugMsg, "Could not open comm log file, abort");
    QCOMPARE(Store::instance()->commLog(QStringLiteral("ttyUSB0")), nullptr);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/commlogs")));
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

ORVANI_TEST_MAIN(TestCommLogStore)
#include "tst_commlogstore.moc"
