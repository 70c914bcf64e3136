#include "Datalayer/DeferredSync.h"
#include "Datalayer/RecordStream.h"
#include "FileSizeCap.h"
#include "NotificationHub.h"
#include "OrvaniTest.h"
#include "RecordBytes.h"
#include "TestRecord.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// The fields of a TestRecord in front of its notes.
void header(QDataStream& s, qint64 version = 20180606)
{
    s << version << qint64(0x1a2b) << QStringLiteral("name") << qint32(7);
}

QVariantMap richAttributes()
{
    QVariantMap nested;
    nested.insert(QStringLiteral("Interval"), 250);
    nested.insert(QStringLiteral("Tracks"), QVariantList {272, 273, QStringLiteral("x")});
    QVariantMap map;
    map.insert(QStringLiteral("0"), QStringLiteral("Run 1"));
    map.insert(QStringLiteral("DevicePlotters"), nested);
    map.insert(QStringLiteral("double"), 1.5);
    map.insert(QStringLiteral("serial"), QVariant::fromValue(quint64(0x8000000000000001ULL)));
    map.insert(QStringLiteral("names"), QStringList {QStringLiteral("a"), QStringLiteral("b")});
    map.insert(QStringLiteral("bytes"), QByteArray("\x00\x01", 2));
    map.insert(QStringLiteral("when"), QDateTime(QDate(2018, 6, 6), QTime(12, 0), Qt::UTC));
    map.insert(QStringLiteral("video"), QUrl(QStringLiteral("file:///tmp/a.mp4")));
    map.insert(QStringLiteral("flag"), true);
    map.insert(QStringLiteral("empty"), QVariant());
    return map;
}

// Caps the address space while damaged files are read, so that a reader that believes a stored
// count and allocates for it fails the test instead of passing on a machine with memory to
// spare. Sanitizer builds reserve huge shadow regions and run without the cap.
class AddressSpaceCap
{
public:
    explicit AddressSpaceCap(qint64 headroomBytes)
    {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly) || getrlimit(RLIMIT_AS, &m_old) != 0)
            return;
        const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
        rlimit capped = m_old;
        capped.rlim_cur = rlim_t(pages * 4096 + headroomBytes);
        m_active = setrlimit(RLIMIT_AS, &capped) == 0;
#else
        Q_UNUSED(headroomBytes)
#endif
    }
    ~AddressSpaceCap()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_old);
    }

private:
    rlimit m_old {};
    bool m_active = false;
};

// Starts a parallel scan from the thread it lives in and reports what arrived there.
class ScanClient : public QObject
{
    Q_OBJECT
public:
    QString folder;
    QList<TestRecord*> received;
    bool allOwnedHere = true;
    bool allReadElsewhere = true;

public slots:
    void start()
    {
        auto* scanner = new TestRecord(folder);
        connect(scanner, &TestRecord::loadedTestRecordFromDisk, this, [this](TestRecord* r) {
            allOwnedHere = allOwnedHere && r->thread() == QThread::currentThread();
            allReadElsewhere = allReadElsewhere && r->readThread != QThread::currentThread();
            r->setParent(this);
            received.append(r);
        });
        connect(scanner, &Storable::scanFinished, this, &ScanClient::finished);
        scanner->scanForFilesAndLoadParallel(true);
    }

signals:
    void finished();
};

} // namespace

class TestStorable : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void saveCreatesFolderAndReadsBack();
    void recordsOfEverySizeReadBack_data();
    void recordsOfEverySizeReadBack();
    void recordStartsWithVersion();
    void persistentChangeSaves();
    void attributesNeitherSignalNorSave();
    void loadModes();
    void failedLoadKeepsValuesAndRetries();
    void scanOrderAndFilter();
    void scanOfMissingFolder();
    void scanRemovesStaleTemporaryFiles();
    void spreadScanPlacesEveryFileOnce();
    void storedTimesReadAsTheStreamReads_data();
    void storedTimesReadAsTheStreamReads();
    void parallelScanHandsObjectsToCaller();
    void parallelScanFromWorkerThread();
    void parallelLoadOfSelf();
    void parallelLoadOfSelfLetsGoBeforeAnnouncing();
    void announcedRecordIsLeftToItsReceiver_data();
    void announcedRecordIsLeftToItsReceiver();
    void failedSaveKeepsPreviousFile_data();
    void failedSaveKeepsPreviousFile();
    void failedSaveIsToldOnceUntilASaveWorks_data();
    void failedSaveIsToldOnceUntilASaveWorks();
    void deferredSavesAreInPlaceAtOnce();
    void erase();
    void jsonSummary();
    void lockIsRecursive();
    void lazySaveWritesOnceAfterBurst();
    void erasedRecordIsNeverWrittenAgain_data();
    void erasedRecordIsNeverWrittenAgain();
    void renamedAfterEraseIsARecordOfItsOwn();
    void damagedFiles_data();
    void damagedFiles();
    void randomBytes();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString folder() const { return dir->path() + QStringLiteral("/records"); }
    void saveGood(const QString& folder, quint64 id, const QString& name);
};

void TestStorable::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestStorable::saveGood(const QString& where, quint64 id, const QString& name)
{
    TestRecord r(where, id);
    r.Name = name;
    r.Value = int(id);
    QVERIFY(r.saveToDisk());
}

void TestStorable::saveCreatesFolderAndReadsBack()
{
    const QString nested = dir->path() + QStringLiteral("/a/b/c");
    TestRecord original(nested, 0x1a2b);
    original.Name = QStringLiteral("Run with ümlaut");
    original.Value = -12;
    original.Notes = QStringList {QStringLiteral("one"), QString(), QStringLiteral("three")};
    const QVariantMap attributes = richAttributes();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        original.setAttribute(it.key(), it.value());

    QVERIFY(original.saveToDisk());
    QCOMPARE(original.recordFilePath(), nested + QStringLiteral("/1a2b.tstr"));
    QVERIFY(QFileInfo::exists(nested + QStringLiteral("/1a2b.tstr")));
    QVERIFY(original.getLastModification().isValid());

    TestRecord read(nested, 0x1a2b);
    QVERIFY(!read.isLoaded());
    QVERIFY(read.loadSelfFromDisk());
    QVERIFY(read.isLoaded());
    QCOMPARE(read.Name, original.Name);
    QCOMPARE(read.Value, original.Value);
    QCOMPARE(read.Notes, original.Notes);
    QCOMPARE(read.getAttributeMap(), attributes);
    QCOMPARE(read.getAttribute(QStringLiteral("serial"), QVariant()).toULongLong(),
        0x8000000000000001ULL);
    QCOMPARE(read.getLastModification(), original.getLastModification());
}

void TestStorable::recordsOfEverySizeReadBack_data()
{
    // Records up to 64 KiB are read whole and decoded from memory, larger ones from the file:
    // both must read what was written, and both must refuse a record cut short.
    QTest::addColumn<int>("noteBytes");
    QTest::newRow("small") << 100;
    QTest::newRow("just under 64 KiB") << 60 * 1024;
    QTest::newRow("just over 64 KiB") << 66 * 1024;
    QTest::newRow("a megabyte") << 1024 * 1024;
}

void TestStorable::recordsOfEverySizeReadBack()
{
    QFETCH(int, noteBytes);
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^Damaged record: ")));
    TestRecord original(folder(), 0x5e);
    original.Name = QStringLiteral("sized");
    original.Value = noteBytes;
    // Notes of 100 characters (200 bytes each in the record) up to the size wanted.
    for (int bytes = 0; bytes < noteBytes; bytes += 200)
        original.Notes.append(QString(100, QChar(u'a' + (bytes / 200) % 26)));
    QVERIFY(original.saveToDisk());

    TestRecord read(folder(), 0x5e);
    QVERIFY(read.loadSelfFromDisk());
    QCOMPARE(read.Name, original.Name);
    QCOMPARE(read.Value, noteBytes);
    QCOMPARE(read.Notes, original.Notes);
    QCOMPARE(read.getLastModification(), original.getLastModification());

    QFile file(original.recordFilePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() - 150));
    file.close();
    TestRecord cut(folder(), 0x5e);
    QVERIFY(!cut.loadSelfFromDisk());
    QVERIFY(cut.Notes.isEmpty());
}

void TestStorable::recordStartsWithVersion()
{
    saveGood(folder(), 0x5, QStringLiteral("v"));
    const QByteArray bytes = fileBytes(folder() + QStringLiteral("/5.tstr"));
    QCOMPARE(bytes.left(8).toHex(), QByteArray("000000000133ee7e")); // 20180606, big-endian
    QCOMPARE(bytes.mid(8, 8).toHex(), QByteArray("0000000000000005"));
}

void TestStorable::persistentChangeSaves()
{
    TestRecord r(folder(), 0x77);
    emit r.persistentChanged(&r);
    QCOMPARE(r.saves, 1);
    QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/77.tstr")));

    QSignalSpy volatileSpy(&r, &Storable::volatileChanged);
    emit r.volatileChanged(&r);
    QCOMPARE(r.saves, 1);
}

void TestStorable::attributesNeitherSignalNorSave()
{
    TestRecord r(folder(), 0x78);
    QSignalSpy spy(&r, &Storable::persistentChanged);
    r.setAttribute(QStringLiteral("k"), 3);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(r.saves, 0);
    QCOMPARE(r.getAttribute(QStringLiteral("k"), 0).toInt(), 3);
    QCOMPARE(r.getAttribute(QStringLiteral("missing"), 42).toInt(), 42);
    QVERIFY(!QFileInfo::exists(r.recordFilePath()));
}

void TestStorable::loadModes()
{
    TestRecord first(folder(), 0x10);
    first.Name = QStringLiteral("first");
    first.Notes = QStringList {QStringLiteral("note")};
    QVERIFY(first.saveToDisk());

    TestRecord reader(folder(), 0x10);
    reader.setLoadMode(Storable::MetaDataOnly);
    QVERIFY(reader.loadManualFromDisk(reader.recordFilePath()));
    QVERIFY(reader.isLoaded());
    QCOMPARE(reader.Name, QStringLiteral("first"));
    QVERIFY(reader.Notes.isEmpty());

    // Loaded in this mode: a second load reads nothing.
    first.Name = QStringLiteral("second");
    QVERIFY(first.saveToDisk());
    QVERIFY(reader.loadManualFromDisk(reader.recordFilePath()));
    QCOMPARE(reader.Name, QStringLiteral("first"));

    // All data reads the file again.
    reader.setLoadMode(Storable::AllData);
    QVERIFY(!reader.isLoaded());
    QVERIFY(reader.loadSelfFromDisk());
    QCOMPARE(reader.Name, QStringLiteral("second"));
    QCOMPARE(reader.Notes, QStringList {QStringLiteral("note")});
    QVERIFY(reader.loadSelfFromDisk());
}

void TestStorable::failedLoadKeepsValuesAndRetries()
{
    QDir().mkpath(folder());
    const QString path = folder() + QStringLiteral("/20.tstr");
    QVERIFY(writeFile(path, recordBytes([](QDataStream& s) { header(s); }))); // notes missing

    TestRecord reader(folder(), 0x20);
    reader.Name = QStringLiteral("kept");
    reader.Value = 99;
    QSignalSpy loaded(&reader, &TestRecord::loadedTestRecordFromDisk);
    QVERIFY(!reader.loadSelfFromDisk());
    QCOMPARE(reader.Name, QStringLiteral("kept"));
    QCOMPARE(reader.Value, 99);
    QVERIFY(!reader.isLoaded());
    QCOMPARE(loaded.count(), 0);

    QVERIFY(!reader.loadSelfFromDisk()); // missing file
    QFile::remove(path);
    QVERIFY(!reader.loadSelfFromDisk());

    saveGood(folder(), 0x20, QStringLiteral("good"));
    QVERIFY(reader.loadSelfFromDisk());
    QCOMPARE(reader.Name, QStringLiteral("good"));
    QCOMPARE(loaded.count(), 1);
}

void TestStorable::scanOrderAndFilter()
{
    const QString f = folder();
    saveGood(f, 0xa, QStringLiteral("a"));
    saveGood(f, 0xb, QStringLiteral("b"));
    saveGood(f, 0xc, QStringLiteral("c"));
    saveGood(f, 0xd, QStringLiteral("d"));
    setModified(f + QStringLiteral("/a.tstr"), 1600000300);
    setModified(f + QStringLiteral("/b.tstr"), 1600000200);
    setModified(f + QStringLiteral("/c.tstr"), 1600000100);
    setModified(f + QStringLiteral("/d.tstr"), 1600000200); // same time as b: by name
    // Not records of the class: other case, a further suffix, hidden, a folder, damaged.
    QVERIFY(QFile::copy(f + QStringLiteral("/a.tstr"), f + QStringLiteral("/e.TSTR")));
    QVERIFY(QFile::copy(f + QStringLiteral("/a.tstr"), f + QStringLiteral("/f.tstr.bak")));
    QVERIFY(QFile::copy(f + QStringLiteral("/a.tstr"), f + QStringLiteral("/.g.tstr")));
    QVERIFY(QDir().mkpath(f + QStringLiteral("/h.tstr")));
    QVERIFY(writeFile(f + QStringLiteral("/i.tstr"), QByteArray("\x00\x00\x00", 3)));

    TestRecord scanner(f);
    QStringList order;
    connect(&scanner, &TestRecord::loadedTestRecordFromDisk, this, [&](TestRecord* r) {
        order.append(r->Name);
        QVERIFY(r->isLoaded());
        QVERIFY(r != &scanner);
        delete r;
    });
    QSignalSpy finished(&scanner, &Storable::scanFinished);
    scanner.scanForFilesAndLoad();
    QCOMPARE(order, (QStringList {"c", "b", "d", "a"}));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!scanner.isLoaded());
    QVERIFY(scanner.Name.isEmpty());
}

void TestStorable::scanRemovesStaleTemporaryFiles()
{
    // What saves killed between their temporary file and its rename left behind.
    const QString f = folder();
    saveGood(f, 0xa, QStringLiteral("a"));
    const qint64 anHourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    const QStringList stale {QStringLiteral("a.tstr.Ab12Cd"), QStringLiteral("b.tstr.000000"),
        QStringLiteral("g.TSTR.Ab12Cd"), QStringLiteral(".h.tstr.zZ09aA"),
        QStringLiteral(".tstr.Ab12Cd")};
    const QStringList kept {
        QStringLiteral("c.tstr.Ab12C"), // not a temporary name
        QStringLiteral("d.other.Ab12Cd"), // another kind of record
        QStringLiteral("e.tstr.Ab-2Cd"),
        QStringLiteral("i.tstrx.Ab12Cd"),
        QStringLiteral("j.tstr.Ab12Cde"),
    };
    for (const QString& name : stale + kept) {
        QVERIFY(writeFile(f + QLatin1Char('/') + name, QByteArray("half a record")));
        setModified(f + QLatin1Char('/') + name, anHourAgo);
    }
    // A folder of a temporary file's name is not a file.
    const QString folderOfThatName = f + QStringLiteral("/k.tstr.Ab12Cd");
    QVERIFY(QDir().mkpath(folderOfThatName));
    const QString young = f + QStringLiteral("/f.tstr.Qw34Er"); // a save that may be running
    QVERIFY(writeFile(young, QByteArray("half a record")));

    TestRecord scanner(f);
    int loaded = 0;
    connect(&scanner, &TestRecord::loadedTestRecordFromDisk, this, [&loaded](TestRecord* r) {
        ++loaded;
        delete r;
    });
    scanner.scanForFilesAndLoad();
    QCOMPARE(loaded, 1);
    for (const QString& name : stale)
        QVERIFY2(!QFileInfo::exists(f + QLatin1Char('/') + name), qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(QFileInfo::exists(f + QLatin1Char('/') + name), qPrintable(name));
    QVERIFY(QFileInfo::exists(young));
    QVERIFY(QFileInfo::exists(folderOfThatName));
    QVERIFY(QFileInfo::exists(f + QStringLiteral("/a.tstr")));
}

// A spread scan reads a folder of many records on several threads: every record is announced
// once, with a place that puts it where the one-thread scan puts it, and handed to the caller's
// thread; what is not a record is left out as by that scan.
void TestStorable::spreadScanPlacesEveryFileOnce()
{
    const QString f = folder();
    // Enough records for every helper task; two files per modification time, so that equal
    // times are ordered by name.
    const int count = 4 * Storable::kSpreadFilesPerTask + 9;
    {
        DeferredSync sync;
        for (int i = 1; i <= count; ++i)
            saveGood(f, quint64(i), QString::number(i));
        QVERIFY(sync.finish());
    }
    for (int i = 1; i <= count; ++i)
        setModified(f + QStringLiteral("/%1.tstr").arg(i, 0, 16), 1600000000 + (i * 37) % (count / 2));
    QVERIFY(writeFile(f + QStringLiteral("/damaged.tstr"), QByteArray("\x00\x00\x00", 3)));
    QVERIFY(QFile::copy(f + QStringLiteral("/1.tstr"), f + QStringLiteral("/.hidden.tstr")));
    QVERIFY(QFile::copy(f + QStringLiteral("/1.tstr"), f + QStringLiteral("/other.TSTR")));
    QVERIFY(QDir().mkpath(f + QStringLiteral("/folder.tstr")));
    // A link to a record elsewhere is read as that record, a dangling one is left out.
    saveGood(dir->path(), 0x500, QStringLiteral("linked"));
    QVERIFY(QFile::link(dir->path() + QStringLiteral("/500.tstr"), f + QStringLiteral("/link.tstr")));
    QVERIFY(QFile::link(dir->path() + QStringLiteral("/none.tstr"), f + QStringLiteral("/dangling.tstr")));

    QStringList expected;
    {
        TestRecord scanner(f);
        connect(&scanner, &TestRecord::loadedTestRecordFromDisk, this, [&](TestRecord* r) {
            expected.append(r->Name);
            delete r;
        });
        scanner.scanForFilesAndLoad();
    }
    QCOMPARE(expected.size(), count + 1);
    // What a save cut short left behind goes with this scan too.
    const QString leftBehind = f + QStringLiteral("/1.tstr.Ab12Cd");
    QVERIFY(writeFile(leftBehind, QByteArray("half a record")));
    setModified(leftBehind, QDateTime::currentSecsSinceEpoch() - 3600);

    struct Announced
    {
        Storable::ScanPlace place;
        TestRecord* record;
    };
    QMutex mutex;
    std::vector<Announced> announced;
    QPointer<TestRecord> scanner = new TestRecord(f);
    connect(scanner.data(), &TestRecord::loadedTestRecordFromDisk, scanner.data(),
        [&](TestRecord* r) {
            QMutexLocker locker(&mutex);
            announced.push_back({Storable::scanPlace(), r});
        },
        Qt::DirectConnection);
    int finished = 0;
    connect(scanner.data(), &Storable::scanFinished, this, [&] { ++finished; });
    scanner->scanForFilesAndLoadSpread(4, true);
    QTRY_VERIFY_WITH_TIMEOUT(scanner.isNull(), 10000); // deleted after scanFinished
    QCOMPARE(finished, 1);
    std::sort(announced.begin(), announced.end(),
        [](const Announced& a, const Announced& b) { return a.place < b.place; });
    QStringList names;
    bool ownedHere = true;
    for (const Announced& a : announced) {
        names.append(a.record->Name);
        ownedHere = ownedHere && a.record->thread() == QThread::currentThread();
        delete a.record;
    }
    QCOMPARE(names, expected);
    QVERIFY(ownedHere);
    QVERIFY(!QFileInfo::exists(leftBehind));
    // Outside an announcement there is no place.
    QVERIFY(Storable::scanPlace().name.isEmpty());
}

void TestStorable::storedTimesReadAsTheStreamReads_data()
{
    QTest::addColumn<QDateTime>("time");
    const QDate summer(2024, 7, 1);
    const QDate winter(2024, 1, 15);
    QTest::newRow("local, summer") << QDateTime(summer, QTime(12, 30, 15, 250), Qt::LocalTime);
    QTest::newRow("local, winter") << QDateTime(winter, QTime(0, 0), Qt::LocalTime);
    QTest::newRow("local, no time") << QDateTime(winter, QTime(), Qt::LocalTime);
    QTest::newRow("utc") << QDateTime(summer, QTime(23, 59, 59, 999), Qt::UTC);
    QTest::newRow("offset") << QDateTime(summer, QTime(8, 0), Qt::OffsetFromUTC, -5 * 3600);
    QTest::newRow("zone") << QDateTime(winter, QTime(8, 0), QTimeZone(QByteArray("UTC+03:00")));
    QTest::newRow("invalid") << QDateTime();
}

// A stored time is read as QDataStream reads it, a local one too (made later), and leaves the
// stream where QDataStream would; a record cut anywhere inside the time fails as it would.
void TestStorable::storedTimesReadAsTheStreamReads()
{
    QFETCH(QDateTime, time);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        RecordStream::prepare(out);
        out << time << qint32(0x5a5a5a5a);
    }
    const auto readBoth = [](const QByteArray& stored, QDateTime& byStream, QDataStream::Status& streamStatus,
                              RecordStream::StoredTime& byRecord, QDataStream::Status& recordStatus,
                              qint32& after) {
        QDataStream plain(stored);
        RecordStream::prepare(plain);
        plain >> byStream;
        streamStatus = plain.status();
        QBuffer buffer;
        buffer.setData(stored);
        buffer.open(QIODevice::ReadOnly);
        QDataStream record(&buffer);
        RecordStream::prepare(record);
        const bool good = RecordStream::readTime(record, byRecord);
        QCOMPARE(good, record.status() == QDataStream::Ok);
        recordStatus = record.status();
        after = 0;
        record >> after;
    };
    for (int length = bytes.size(); length >= 0; --length) {
        QDateTime byStream;
        QDataStream::Status streamStatus = QDataStream::Ok;
        RecordStream::StoredTime byRecord;
        QDataStream::Status recordStatus = QDataStream::Ok;
        qint32 after = 0;
        readBoth(bytes.left(length), byStream, streamStatus, byRecord, recordStatus, after);
        QCOMPARE(recordStatus, streamStatus);
        if (streamStatus != QDataStream::Ok)
            continue;
        const QDateTime made = byRecord.toDateTime();
        QCOMPARE(made, byStream);
        QCOMPARE(made.isValid(), byStream.isValid());
        QCOMPARE(made.timeSpec(), byStream.timeSpec());
        QCOMPARE(made.date(), byStream.date());
        QCOMPARE(made.time(), byStream.time());
        QCOMPARE(made.offsetFromUtc(), byStream.offsetFromUtc());
        QCOMPARE(made.timeZone(), byStream.timeZone());
        QCOMPARE(byRecord.toDateTime(), made); // asked again
        if (length == bytes.size())
            QCOMPARE(after, qint32(0x5a5a5a5a));
    }
}

void TestStorable::scanOfMissingFolder()
{
    TestRecord scanner(dir->path() + QStringLiteral("/nowhere"));
    QSignalSpy loaded(&scanner, &TestRecord::loadedTestRecordFromDisk);
    QSignalSpy finished(&scanner, &Storable::scanFinished);
    scanner.scanForFilesAndLoad();
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(finished.count(), 1);
}

void TestStorable::parallelScanHandsObjectsToCaller()
{
    for (quint64 id = 1; id <= 6; ++id)
        saveGood(folder(), id, QString::number(id));

    QPointer<TestRecord> scanner = new TestRecord(folder());
    QList<TestRecord*> received;
    bool ownedHere = true;
    bool readElsewhere = true;
    connect(scanner.data(), &TestRecord::loadedTestRecordFromDisk, this, [&](TestRecord* r) {
        ownedHere = ownedHere && r->thread() == QThread::currentThread();
        readElsewhere = readElsewhere && r->readThread != QThread::currentThread();
        received.append(r);
    });
    // Signals from the pool reach this thread queued; spies would record them on the pool.
    int finished = 0;
    connect(scanner.data(), &Storable::scanFinished, this, [&] { ++finished; });
    scanner->scanForFilesAndLoadParallel(true);
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(scanner.isNull(), 5000); // deleted after scanFinished
    QCOMPARE(received.size(), 6);
    QVERIFY(ownedHere);
    QVERIFY(readElsewhere);
    qDeleteAll(received);
}

// The caller's thread need not be the GUI thread: objects go to whichever thread started.
void TestStorable::parallelScanFromWorkerThread()
{
    for (quint64 id = 1; id <= 4; ++id)
        saveGood(folder(), id, QString::number(id));

    QThread worker;
    worker.setObjectName(QStringLiteral("scan client"));
    auto* client = new ScanClient;
    client->folder = folder();
    client->moveToThread(&worker);
    connect(&worker, &QThread::finished, client, &QObject::deleteLater);
    bool finished = false;
    connect(client, &ScanClient::finished, this, [&] { finished = true; });
    worker.start();
    QMetaObject::invokeMethod(client, "start", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
    // Signals queued before scanFinished have been delivered in the worker by now.
    bool ownedThere = false;
    bool readElsewhere = false;
    int count = 0;
    QMetaObject::invokeMethod(
        client,
        [&] {
            ownedThere = client->allOwnedHere;
            readElsewhere = client->allReadElsewhere;
            count = client->received.size();
        },
        Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(5000));
    QCOMPARE(count, 4);
    QVERIFY(ownedThere);
    QVERIFY(readElsewhere);
}

void TestStorable::parallelLoadOfSelf()
{
    saveGood(folder(), 0x31, QStringLiteral("parallel"));
    TestRecord r(folder(), 0x31);
    int loaded = 0;
    connect(
        &r, &TestRecord::loadedTestRecordFromDisk, this, [&] { ++loaded; }, Qt::QueuedConnection);
    QVERIFY(r.loadManualFromDiskParallel(r.recordFilePath()));
    QTRY_COMPARE_WITH_TIMEOUT(loaded, 1, 5000);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QVERIFY(r.isLoaded());
    QCOMPARE(r.Name, QStringLiteral("parallel"));
    QCOMPARE(r.thread(), QThread::currentThread());
}

void TestStorable::parallelLoadOfSelfLetsGoBeforeAnnouncing()
{
    // A receiver on the loading thread finds the record's lock free for others and deletes the
    // record: the load must touch it no more (a memory checker sees the difference; without
    // one, the lock still held at the announcement does).
    saveGood(folder(), 0x32, QStringLiteral("announced"));
    auto* r = new TestRecord(folder(), 0x32);
    std::atomic<int> announced {0};
    std::atomic<bool> lockFree {false};
    QString name;
    connect(
        r, &TestRecord::loadedTestRecordFromDisk, this,
        [&](TestRecord* loaded) {
            lockFree = loaded->lockFreeForOthers();
            name = loaded->Name;
            delete loaded;
            ++announced;
        },
        Qt::DirectConnection);
    QVERIFY(r->loadManualFromDiskParallel(r->recordFilePath()));
    QTRY_COMPARE_WITH_TIMEOUT(announced.load(), 1, 30000);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QVERIFY(lockFree);
    QCOMPARE(name, QStringLiteral("announced"));
}

void TestStorable::announcedRecordIsLeftToItsReceiver_data()
{
    QTest::addColumn<bool>("scan"); // else a load into the loading record itself
    QTest::addColumn<bool>("parallel"); // on the pool, the receiver called there
    for (bool scan : {true, false}) {
        for (bool parallel : {false, true}) {
            QTest::addRow("%s%s", scan ? "scan of the folder" : "load into itself",
                parallel ? " on the pool" : "")
                << scan << parallel;
        }
    }
}

// A receiver may let go of what was read the moment the record is announced, or delete it (a
// measurement drops a second list of a device at once): once announced, the record is its
// receiver's, and the load touches it no more. Here the receiver drops the record's data. A
// load that marked it loaded after the announcement would leave a record that claims data it
// no longer holds, which the next load then skips; one deleted there would be written after its
// end, which only a memory checker sees.
void TestStorable::announcedRecordIsLeftToItsReceiver()
{
    QFETCH(bool, scan);
    QFETCH(bool, parallel);
    saveGood(folder(), 0x41, QStringLiteral("first"));
    saveGood(folder(), 0x42, QStringLiteral("second"));
    TestRecord loader(folder(), 0x41);
    QMutex receivedMutex;
    QList<TestRecord*> received;
    std::atomic<int> announced {0};
    connect(
        &loader, &TestRecord::loadedTestRecordFromDisk, this,
        [&](TestRecord* record) {
            record->Name.clear();
            record->setLoadedMarks(false, false);
            QMutexLocker locker(&receivedMutex);
            received.append(record);
            ++announced;
        },
        Qt::DirectConnection);
    if (scan && parallel)
        loader.scanForFilesAndLoadParallel(false);
    else if (scan)
        loader.scanForFilesAndLoad();
    else if (parallel)
        QVERIFY(loader.loadManualFromDiskParallel(loader.recordFilePath()));
    else
        QVERIFY(loader.loadManualFromDisk(loader.recordFilePath()));
    const int expected = scan ? 2 : 1;
    QTRY_COMPARE_WITH_TIMEOUT(announced.load(), expected, 30000);
    // The loads have returned: whatever they did after the announcement is done.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCOMPARE(announced.load(), expected);
    for (TestRecord* record : qAsConst(received)) {
        QVERIFY(record->Name.isEmpty());
        QVERIFY(!record->isLoaded());
    }
    if (scan) {
        qDeleteAll(received);
        return;
    }
    // Dropped, the record is read anew.
    disconnect(&loader, nullptr, this, nullptr);
    QVERIFY(loader.loadManualFromDisk(loader.recordFilePath()));
    QCOMPARE(loader.Name, QStringLiteral("first"));
    QVERIFY(loader.isLoaded());
}

void TestStorable::failedSaveKeepsPreviousFile_data()
{
    QTest::addColumn<QString>("fault");
    // Saves flushed one by one, and saves whose flush waits for the end of a DeferredSync
    // scope: those write their temporary file themselves.
    QTest::addColumn<bool>("deferred");
    for (bool deferred : {false, true}) {
        const char* how = deferred ? ", flushed at the scope's end" : "";
        QTest::addRow("stream error%s", how) << "stream" << deferred;
        // A record within the file's write buffer, which only the flush before the commit
        // finds cut, and one beyond it.
        QTest::addRow("write fails, disk full, small record%s", how)
            << "filesize small" << deferred;
        QTest::addRow("write fails, disk full, large record%s", how) << "filesize" << deferred;
        QTest::addRow("folder cannot be made%s", how) << "folder" << deferred;
    }
}

void TestStorable::failedSaveKeepsPreviousFile()
{
    QFETCH(QString, fault);
    QFETCH(bool, deferred);
    std::unique_ptr<DeferredSync> scope(deferred ? new DeferredSync : nullptr);

    QString where = folder();
    if (fault == QLatin1String("folder")) {
        // A plain file stands where a parent folder should be.
        QVERIFY(writeFile(dir->path() + QStringLiteral("/blocked"), "x"));
        where = dir->path() + QStringLiteral("/blocked/records");
    }

    TestRecord r(where, 0x42);
    r.Name = QStringLiteral("good");
    if (fault != QLatin1String("folder"))
        QVERIFY(r.saveToDisk());
    const QByteArray before = fileBytes(r.recordFilePath());

    const bool small = fault == QLatin1String("filesize small");
    // Larger than the size cap; the small one by less than the write buffer holds.
    r.Name = QString(small ? 200 : 200000, QLatin1Char('n'));
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Record not saved: TestRecord \"n+\" \\(%1\\): .+; "
                                          "the file keeps its last save$")
                               .arg(QRegularExpression::escape(r.recordFilePath()))));
    bool saved = true;
    if (fault == QLatin1String("stream")) {
        r.fault = TestRecord::WriteFault::StreamError;
        saved = r.saveToDisk();
    } else if (fault.startsWith(QLatin1String("filesize"))) {
        FileSizeCap cap(before.size() + (small ? 100 : 1024));
        QVERIFY(cap.active());
        saved = r.saveToDisk();
    } else {
        saved = r.saveToDisk();
    }
    QVERIFY(!saved);
    OrvaniTest::verifyExpectations();
    QCOMPARE(fileBytes(r.recordFilePath()), before);
    if (QFileInfo::exists(where)) {
        const QStringList left = QDir(where).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList {QStringLiteral("42.tstr")});
    }
    QVERIFY(r.getLastModification().isValid()); // the attempt is stamped all the same

    // A later good save works.
    r.fault = TestRecord::WriteFault::None;
    r.Name = QStringLiteral("later");
    if (fault != QLatin1String("folder")) {
        QVERIFY(r.saveToDisk());
        TestRecord reader(where, 0x42);
        QVERIFY(reader.loadSelfFromDisk());
        QCOMPARE(reader.Name, QStringLiteral("later"));
    }
}

void TestStorable::failedSaveIsToldOnceUntilASaveWorks_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("onAWorker"); // saved from a thread of its own, as pool jobs save
    for (bool onAWorker : {false, true}) {
        const char* where = onAWorker ? "saved on a worker thread" : "saved on the test's thread";
        // A record within the file's write buffer, and one whose tail is cut.
        QTest::addRow("small record, %s", where) << false << onAWorker;
        QTest::addRow("large record, %s", where) << true << onAWorker;
    }
}

// Most callers let a save's answer go: a record that could not be saved is told to the user,
// with what and why, once for a run of failures; a success lets the next failure be told, and
// a failure that the saving work reports itself is only logged.
void TestStorable::failedSaveIsToldOnceUntilASaveWorks()
{
    QFETCH(bool, large);
    QFETCH(bool, onAWorker);
    TestRecord r(folder(), 0x43);
    r.Name = QStringLiteral("Run 1");
    if (large)
        r.Notes = QStringList {QString(40000, QLatin1Char('n'))};
    const auto save = [&r, onAWorker](bool toldByCaller) {
        bool saved = false;
        const auto work = [&r, &saved, toldByCaller] {
            std::unique_ptr<Storable::FailureToldByCaller> scope(
                toldByCaller ? new Storable::FailureToldByCaller : nullptr);
            saved = r.saveToDisk();
        };
        if (onAWorker)
            std::thread(work).join();
        else
            work();
        return saved;
    };
    QVERIFY(save(false)); // room: what failed before in this process is told again
    const QByteArray before = fileBytes(r.recordFilePath());
    // The whole of a small record, the tail of a large one.
    const rlim_t cap = large ? rlim_t(before.size() - 100) : 10;

    QSignalSpy told(NotificationHub::instance(), &NotificationHub::error);
    r.Name = QStringLiteral("Run 2");
    const QRegularExpression logged(
        QStringLiteral("^Record not saved: TestRecord \"Run 2\" \\(%1\\): .+; the file keeps "
                       "its last save$")
            .arg(QRegularExpression::escape(r.recordFilePath())));
    for (int i = 0; i < 2; ++i)
        OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap capped(cap);
        QVERIFY(capped.active());
        QVERIFY(!save(false));
        QVERIFY(!save(false)); // still failing: not told again
    }
    OrvaniTest::verifyExpectations();
    QCOMPARE(told.count(), 1);
    const QString text = told.at(0).at(0).toString();
    QVERIFY2(text.startsWith(QStringLiteral("TestRecord \"Run 2\" could not be saved: "))
            && text.contains(QStringLiteral("43.tstr")),
        qPrintable(text));
    // The system's reason: the limit, as a full disk would say that it is full.
    QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(text));
    QCOMPARE(fileBytes(r.recordFilePath()), before);
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList {"43.tstr"});

    // Room again: saved, nothing told; then a failure that the saving work reports itself is
    // logged only, and one after it that nobody reports is told again.
    QVERIFY(save(false));
    QCOMPARE(told.count(), 1);
    const QByteArray saved = fileBytes(r.recordFilePath());
    r.Name = QStringLiteral("Run 3");
    {
        FileSizeCap capped(cap);
        QVERIFY(!save(true));
        QCOMPARE(told.count(), 1);
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Record not saved: TestRecord \"Run 3\" ")));
        QVERIFY(!save(false));
    }
    QCOMPARE(told.count(), 2);
    QVERIFY(told.at(1).at(0).toString().startsWith(
        QStringLiteral("TestRecord \"Run 3\" could not be saved: ")));
    QCOMPARE(fileBytes(r.recordFilePath()), saved);
}

// Inside a DeferredSync scope (nested here) a save is read back at once, a new record gets the
// permissions of one saved outside, a replaced one keeps its own, and no temporary file stays
// behind.
void TestStorable::deferredSavesAreInPlaceAtOnce()
{
    TestRecord plain(folder(), 0x90);
    plain.Name = QStringLiteral("flushed at once");
    QVERIFY(plain.saveToDisk());
    TestRecord replaced(folder(), 0x91);
    replaced.Name = QStringLiteral("before");
    QVERIFY(replaced.saveToDisk());
    QVERIFY(QFile::setPermissions(replaced.recordFilePath(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser));
    const QFileDevice::Permissions replacedPermissions
        = QFile::permissions(replaced.recordFilePath());

    DeferredSync outer;
    TestRecord fresh(folder(), 0x92);
    {
        DeferredSync inner;
        fresh.Name = QStringLiteral("new in the scope");
        fresh.Notes = QStringList {QString(70000, QLatin1Char('n'))}; // beyond a whole read
        QVERIFY(fresh.saveToDisk());
        replaced.Name = QStringLiteral("after");
        QVERIFY(replaced.saveToDisk());
        QVERIFY(inner.finish());
        QVERIFY(inner.finish());
    }
    for (TestRecord* saved : {&fresh, &replaced}) {
        TestRecord reader(folder(), saved->getId());
        QVERIFY(reader.loadSelfFromDisk());
        QCOMPARE(reader.Name, saved->Name);
        QCOMPARE(reader.Notes, saved->Notes);
    }
    QCOMPARE(QFile::permissions(fresh.recordFilePath()), QFile::permissions(plain.recordFilePath()));
    QCOMPARE(QFile::permissions(replaced.recordFilePath()), replacedPermissions);
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
        (QStringList {QStringLiteral("90.tstr"), QStringLiteral("91.tstr"),
            QStringLiteral("92.tstr")}));
    QVERIFY(outer.finish());
}

void TestStorable::erase()
{
    saveGood(folder(), 0x50, QStringLiteral("x"));
    saveGood(folder(), 0x51, QStringLiteral("y"));
    TestRecord r(folder(), 0x50);
    QVERIFY(r.eraseFromDisk());
    QVERIFY(!QFileInfo::exists(r.recordFilePath()));
    QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/51.tstr")));
    QVERIFY(!r.eraseFromDisk());
}

void TestStorable::jsonSummary()
{
    TestRecord r(folder(), 0x1a2b);
    r.Name = QStringLiteral("Label text");
    r.State = 2;
    QJsonObject summary = r.generateJSON();
    QCOMPARE(summary.value(QStringLiteral("LocalChangeTime")).toString(), QStringLiteral("0"));

    QVERIFY(r.saveToDisk());
    summary = r.generateJSON();
    QCOMPARE(summary.size(), 4);
    QCOMPARE(summary.value(QStringLiteral("Id")).toString(), QStringLiteral("1a2b"));
    QCOMPARE(summary.value(QStringLiteral("LocalChangeTime")).toString(),
        QString::number(r.getLastModification().toSecsSinceEpoch()));
    QCOMPARE(summary.value(QStringLiteral("Label")).toString(), QStringLiteral("Label text"));
    QCOMPARE(summary.value(QStringLiteral("State")).toString(), QStringLiteral("2"));
}

void TestStorable::lockIsRecursive()
{
    TestRecord r(folder(), 0x60);
    r.lock();
    r.lock();
    QVERIFY(r.saveToDiskImmediate()); // takes the lock again
    QVERIFY(r.loadSelfFromDisk());
    r.unlock();
    r.unlock();

    // Released: another thread can save now.
    bool savedElsewhere = false;
    std::unique_ptr<QThread> other(
        QThread::create([&] { savedElsewhere = r.saveToDiskImmediate(); }));
    other->start();
    QVERIFY(other->wait(5000));
    QVERIFY(savedElsewhere);
}

void TestStorable::lazySaveWritesOnceAfterBurst()
{
    TestRecord r(folder(), 0x70);
    r.setUseLazySave(true);
    QVERIFY(r.saveToDisk());
    QVERIFY(r.saveToDisk());
    emit r.persistentChanged(&r);
    QCOMPARE(r.saves, 0);
    QVERIFY(!QFileInfo::exists(r.recordFilePath()));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(r.recordFilePath()), 5000);
    QCOMPARE(r.saves, 1);
}

void TestStorable::erasedRecordIsNeverWrittenAgain_data()
{
    QTest::addColumn<QString>("way"); // how the save comes after the erase
    QTest::addColumn<bool>("onDisk"); // the record was saved before the erase
    QTest::newRow("saved now") << "now" << true;
    QTest::newRow("a change saves it") << "change" << true;
    QTest::newRow("debounced save kept for later") << "debounced" << true;
    QTest::newRow("save begun before the erase") << "begun" << true;
    QTest::newRow("never on the disk before") << "now" << false;
}

// A record the user deleted is never written back by work that still holds the object: a save
// afterwards, whether asked for at once, by a change, by a debounced save that waited, or begun
// before the erase and put in place after it, writes nothing and answers false, without telling
// the user of a failed save. A record that was never on the disk is erased all the same.
void TestStorable::erasedRecordIsNeverWrittenAgain()
{
    QFETCH(QString, way);
    QFETCH(bool, onDisk);
    TestRecord r(folder(), 0x80);
    r.Name = QStringLiteral("gone");
    const QString path = r.recordFilePath();
    if (onDisk)
        QVERIFY(r.saveToDisk());
    std::unique_ptr<QSaveFile> begun;
    if (way == QLatin1String("debounced")) {
        r.setUseLazySave(true);
        QVERIFY(r.saveToDisk()); // waits for the debounce
    } else if (way == QLatin1String("begun")) {
        begun = r.writeRecordBeside();
        QVERIFY(begun);
    }
    QSignalSpy told(NotificationHub::instance(), &NotificationHub::error);
    r.eraseFromDisk();
    QVERIFY(!QFileInfo::exists(path));

    const int savesBefore = r.saves;
    bool answer = false;
    if (way == QLatin1String("now")) {
        answer = r.saveToDisk();
    } else if (way == QLatin1String("change")) {
        emit r.persistentChanged(&r);
    } else if (way == QLatin1String("debounced")) {
        QSignalSpy ran(&r, &Storable::stopSaveTimer);
        QVERIFY(ran.wait(5000)); // the debounced save ran
    } else {
        answer = r.commitRecord(*begun);
    }
    QCOMPARE(QFileInfo::exists(path), false);
    QCOMPARE(answer, false);
    if (way != QLatin1String("begun"))
        QCOMPARE(r.saves, savesBefore); // not even streamed
    QCOMPARE(told.size(), 0);
    QVERIFY(r.isErased());
    QCOMPARE(r.writeRefusal(), QStringLiteral("it was deleted"));
}

// Erasing a record does not stop the object from being stored under another name later (a
// device whose serial is cleared loses its record, and gets one again with a new serial).
void TestStorable::renamedAfterEraseIsARecordOfItsOwn()
{
    TestRecord r(folder(), 0x82);
    QVERIFY(r.saveToDisk());
    QVERIFY(r.eraseFromDisk());
    r.setId(0x83);
    QCOMPARE(r.writeRefusal(), QString());
    QVERIFY(r.saveToDisk());
    QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/83.tstr")));
    QVERIFY(!QFileInfo::exists(folder() + QStringLiteral("/82.tstr")));
}

void TestStorable::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTemporaryDir scratch;
    TestRecord full(scratch.path(), 0x1a2b);
    full.Name = QStringLiteral("complete");
    full.Notes = QStringList {QStringLiteral("n1"), QStringLiteral("n2")};
    const QVariantMap attributes = richAttributes();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        full.setAttribute(it.key(), it.value());
    QVERIFY(full.saveToDisk());
    const QByteArray good = fileBytes(full.recordFilePath());
    QFile::remove(full.recordFilePath());
    QVERIFY(good.size() > 100);

    for (int cut :
        {0, 1, 4, 7, 8, 12, 16, 20, 30, good.size() / 2, good.size() - 9, good.size() - 1})
        QTest::addRow("truncated at %d", cut) << good.left(cut);

    const auto notesCount = [](quint32 count) {
        return recordBytes([&](QDataStream& s) {
            header(s);
            s << count << QStringLiteral("only one");
        });
    };
    QTest::newRow("notes count huge") << notesCount(0xFFFFFFFF);
    QTest::newRow("notes count 2^31-1") << notesCount(0x7FFFFFFF);
    QTest::newRow("notes count one too many") << notesCount(2);
    QTest::newRow("string length huge") << recordBytes([](QDataStream& s) {
        s << qint64(20180606) << qint64(1) << quint32(0xFFFFFFF0) << qint32(0);
    });
    QTest::newRow("string length odd") << recordBytes(
        [](QDataStream& s) { s << qint64(20180606) << qint64(1) << quint32(3) << qint32(0); });

    const auto withAttributes = [](const std::function<void(QDataStream&)>& map) {
        return recordBytes([&](QDataStream& s) {
            header(s);
            s << QStringList();
            map(s);
            s << QDateTime::currentDateTime();
        });
    };
    QTest::newRow("attribute count huge")
        << withAttributes([](QDataStream& s) { s << quint32(0x7FFFFFFF) << QStringLiteral("k"); });
    QTest::newRow("nested list count huge") << withAttributes([](QDataStream& s) {
        s << quint32(1) << QStringLiteral("k") << quint32(QMetaType::QVariantList) << qint8(0)
          << quint32(0x10000000);
    });
    QTest::newRow("nested string list count huge") << withAttributes([](QDataStream& s) {
        s << quint32(1) << QStringLiteral("k") << quint32(QMetaType::QStringList) << qint8(0)
          << quint32(0x7FFFFFFF);
    });
    QTest::newRow("deep nesting") << withAttributes([](QDataStream& s) {
        s << quint32(1) << QStringLiteral("k");
        for (int i = 0; i < 40; ++i)
            s << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
        s << quint32(QMetaType::Int) << qint8(0) << qint32(1);
    });
    QTest::newRow("attribute of a user type") << withAttributes([](QDataStream& s) {
        s << quint32(1) << QStringLiteral("k") << quint32(QMetaType::User) << qint8(0)
          << QByteArray("QList<quint64>") << quint32(0x7FFFFFFF);
    });
    QTest::newRow("attribute of a polygon") << withAttributes([](QDataStream& s) {
        s << quint32(1) << QStringLiteral("k") << quint32(QMetaType::QPolygon) << qint8(0)
          << quint32(0x7FFFFFFF);
    });

    QTest::newRow("version zero") << recordBytes([](QDataStream& s) { header(s, 0); })
            + good.mid(8);
    QTest::newRow("version negative")
        << recordBytes([](QDataStream& s) { header(s, -20180606); }) + good.mid(8);
    QTest::newRow("version from the future")
        << recordBytes([](QDataStream& s) { s << qint64(20180607); }) + good.mid(8);
    QTest::newRow("version little-endian") << QByteArray::fromHex("7eee330100000000") + good.mid(8);
}

// A damaged file fails to load, announces nothing, changes nothing and allocates nothing
// large; a folder scan skips it.
void TestStorable::damagedFiles()
{
    QFETCH(QByteArray, bytes);
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^Damaged record: ")));

    QDir().mkpath(folder());
    const QString path = folder() + QStringLiteral("/1a2b.tstr");
    QVERIFY(writeFile(path, bytes));

    TestRecord reader(folder(), 0x1a2b);
    reader.Name = QStringLiteral("kept");
    reader.Notes = QStringList {QStringLiteral("kept note")};
    reader.setAttribute(QStringLiteral("kept"), 1);
    QSignalSpy loaded(&reader, &TestRecord::loadedTestRecordFromDisk);
    {
        AddressSpaceCap cap(qint64(512) << 20);
        QVERIFY(!reader.loadManualFromDisk(path));
    }
    QCOMPARE(loaded.count(), 0);
    QVERIFY(!reader.isLoaded());
    QCOMPARE(reader.Name, QStringLiteral("kept"));
    QCOMPARE(reader.Notes, QStringList {QStringLiteral("kept note")});
    QCOMPARE(reader.getAttributeMap().size(), 1);
    QCOMPARE(reader.getId(), quint64(0x1a2b));

    TestRecord scanner(folder());
    QSignalSpy scanned(&scanner, &TestRecord::loadedTestRecordFromDisk);
    QSignalSpy finished(&scanner, &Storable::scanFinished);
    scanner.scanForFilesAndLoad();
    QCOMPARE(scanned.count(), 0);
    QCOMPARE(finished.count(), 1);
}

void TestStorable::randomBytes()
{
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^Damaged record: ")));
    QDir().mkpath(folder());
    const QString path = folder() + QStringLiteral("/99.tstr");
    QRandomGenerator random(20180606);
    AddressSpaceCap cap(qint64(512) << 20);
    for (int round = 0; round < 200; ++round) {
        QByteArray bytes(int(random.bounded(1, 400)), Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random.bounded(256));
        QVERIFY(writeFile(path, bytes));
        TestRecord reader(folder(), 0x99);
        QVERIFY2(!reader.loadSelfFromDisk(), qPrintable(QString::number(round)));
        QVERIFY(reader.Name.isEmpty());
    }
}

ORVANI_TEST_MAIN(TestStorable)
#include "tst_storable.moc"
