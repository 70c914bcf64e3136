/*
 * Checks that unpacking a downloaded measurement archive either replaces the local copy as a whole
 * or changes nothing. Before each test and each data row, init() lays out two local measurements.
 * Most tests then place an archive at archivePath(), pass it to
 * CloudSyncObject::ExtractIncomingToDataPath() and compare folder snapshots taken with
 * folderContents(). The limits test calls ZipFolder::extractChecked() directly, so that it can set
 * small bounds and read the exact error text. The folder "outside" lives for the whole run and
 * keeps its files between rows.
 */
#include "CloudTestSupport.h"

#include "../devices/DeviceTestSupport.h"
#include "Communication/Network/CloudSyncObject.h"
#include "Datalayer/ZipFolder.h"
#include "FileSizeCap.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QTemporaryDir>

#include <cstring>

using namespace CloudTest;

namespace {

// Must stay the hexadecimal spelling of the number 0x1a2b3c that the tests pass to
// CloudSyncObject, and the prefix of the file names written out in the literals below.
const QString kName = QStringLiteral("1a2b3c");
const QString kOther = QStringLiteral("4d5e6f");

// An archive that is accepted: the measurement folder with its content, plus the record file
// beside that folder, not in it. Most refusal rows append one bad entry to this list, so the
// refusal can be put down to that entry.
QList<ZipEntry> goodEntries()
{
    return {
        {kName + QStringLiteral("/"), {}},
        {kName + QStringLiteral("/c0ffee/"), {}},
        {kName + QStringLiteral("/c0ffee/1a2b3c_c0ffee_110.bxst"), QByteArray(3000, 'n')},
        {kName + QStringLiteral("/1a2b3c_c0ffee.bxt"), "new track list"},
        {kName + QStringLiteral(".bxm"), "new record"},
    };
}

// Creates missing parent folders first, because QFile::open() does not. WriteOnly truncates, so an
// existing file is replaced, and a short write counts as failure.
bool putFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Unpacking a downloaded measurement: the local copy is replaced only by a complete, checked
// archive of that very measurement.
class TestCloudExtract : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void completeArchiveReplacesTheMeasurementAsAWhole();
    void remoteOnlyMeasurementIsUnpacked();
    void refusedArchiveLeavesEverythingAsItWas_data();
    void refusedArchiveLeavesEverythingAsItWas();
    void unpackingStaysWithinItsLimits_data();
    void unpackingStaysWithinItsLimits();
    void fullDiskKeepsTheLocalMeasurement_data();
    void fullDiskKeepsTheLocalMeasurement();

private:
    // The "Data" folder in this path is the one folder the tests expect to find in the sync folder
    // afterwards; any other counts as a leftover.
    QString archivePath() const { return OrvaniHelper::getCloudSyncInDir() + "Data/" + kName + ".zip"; }
    std::unique_ptr<DeviceTest::Session> session;
    // Lies apart from the session's folders. The absolute path and the symbolic link in the
    // refusal rows point here, so an entry that got out would show up in it.
    QTemporaryDir outside;
};

void TestCloudExtract::initTestCase()
{
    session = std::make_unique<DeviceTest::Session>();
    QVERIFY(outside.isValid());
}

// Qt Test runs this before every test function and every data row, so a row can change the local
// data without affecting the next.
void TestCloudExtract::init()
{
    session->clear();
    QVERIFY(OrvaniHelper::assureAllDirectoriesExist());
    const QString data = OrvaniHelper::getDataPath();
    // The measurement as it lies locally, and another one beside it.
    QVERIFY(putFile(data + kName + "/c0ffee/1a2b3c_c0ffee_110.bxst", QByteArray(2000, 'o')));
    // Has no counterpart in goodEntries(): if unpacking merged into the old folder instead of
    // replacing it, this file would survive and the comparison would fail.
    QVERIFY(putFile(data + kName + "/c0ffee/only_local.bxst", "only here"));
    QVERIFY(putFile(data + kName + "/1a2b3c_c0ffee.bxt", "old track list"));
    QVERIFY(putFile(data + kName + ".bxm", "old record"));
    QVERIFY(putFile(data + kOther + "/x.bxst", "other measurement"));
    QVERIFY(putFile(data + kOther + ".bxm", "other record"));
}

void TestCloudExtract::completeArchiveReplacesTheMeasurementAsAWhole()
{
    QVERIFY(writeZip(archivePath(), goodEntries()));
    // Taken before unpacking, to show later that the neighbouring measurement was not touched.
    const QMap<QString, QByteArray> other = folderContents(OrvaniHelper::getDataPath() + kOther);

    CloudSyncObject item(nullptr, nullptr, 0x1a2b3c, 0, 0);
    QVERIFY(item.ExtractIncomingToDataPath(archivePath()));

    // The comparison is exact, so a leftover such as only_local.bxst fails it just as a missing
    // file does. Keys are relative to the measurement folder, hence the separate check of the
    // record file beside it.
    const QMap<QString, QByteArray> expected {
        {"c0ffee/", {}},
        {"c0ffee/1a2b3c_c0ffee_110.bxst", QByteArray(3000, 'n')},
        {"1a2b3c_c0ffee.bxt", "new track list"},
    };
    QCOMPARE(folderContents(OrvaniHelper::getDataPath() + kName), expected);
    QFile record(OrvaniHelper::getDataPath() + kName + ".bxm");
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll(), QByteArray("new record"));
    QCOMPARE(folderContents(OrvaniHelper::getDataPath() + kOther), other);
    // No scratch folder is left behind.
    QCOMPARE(QDir(OrvaniHelper::getCloudSyncInDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {"Data"});
}

void TestCloudExtract::remoteOnlyMeasurementIsUnpacked()
{
    // Folder and record both go, so there is no old copy to replace when the archive is placed.
    QDir(OrvaniHelper::getDataPath() + kName).removeRecursively();
    QFile::remove(OrvaniHelper::getDataPath() + kName + ".bxm");
    QVERIFY(writeZip(archivePath(), goodEntries()));
    CloudSyncObject item(nullptr, nullptr, 0x1a2b3c, 0, 0);
    QVERIFY(item.ExtractIncomingToDataPath(archivePath()));
    QVERIFY(QFileInfo(OrvaniHelper::getDataPath() + kName + "/c0ffee/1a2b3c_c0ffee_110.bxst").isFile());
    QVERIFY(QFileInfo(OrvaniHelper::getDataPath() + kName + ".bxm").isFile());
}

void TestCloudExtract::refusedArchiveLeavesEverythingAsItWas_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    // An empty value selects the entries column, so the "no entry" row still gets a real archive,
    // written from an empty list.
    QTest::addColumn<QByteArray>("rawArchive"); // used instead of entries when not empty

    const QString absolute = outside.path() + "/evil-absolute";
    // Takes the list by value: the extra entry goes into a copy.
    auto with = [](QList<ZipEntry> entries, const ZipEntry& extra) {
        entries.append(extra);
        return entries;
    };
    // Climbs one level above the folder unpacked into: 1a2b3c/../../evil-parent resolves to
    // ../evil-parent. The next row goes down two levels and up four, ending two levels above.
    QTest::newRow("parent escape") << with(goodEntries(), {kName + "/../../evil-parent", "x"}) << QByteArray();
    QTest::newRow("deep escape") << with(goodEntries(), {kName + "/c0ffee/../../../../evil-deep", "x"})
                                 << QByteArray();
    QTest::newRow("absolute path") << with(goodEntries(), {absolute, "x"}) << QByteArray();
    // A backslash separates folders on Windows but is an ordinary character in a Unix file name.
    // The search for "evil" finds the entry either way.
    QTest::newRow("backslashes") << with(goodEntries(), {kName + "\\..\\..\\evil-backslash", "x"})
                                 << QByteArray();
    // Octal 0120777 is the Unix mode of a symbolic link with all permissions. writeZip() shifts it
    // into the upper 16 bits of the external attributes, and the entry's content is the link's
    // target.
    QTest::newRow("symbolic link") << with(goodEntries(), {kName + "/c0ffee/evil-link", outside.path().toUtf8(), 0120777})
                                   << QByteArray();
    QTest::newRow("another measurement's folder")
        << with(goodEntries(), {kOther + "/evil-other", "x"}) << QByteArray();
    // Carries the name of an existing file, so the search for "evil" in file names would miss it;
    // the before and after comparison of contents catches an overwrite.
    QTest::newRow("another measurement's record")
        << with(goodEntries(), {kOther + ".bxm", "evil-record"}) << QByteArray();
    QTest::newRow("record file missing")
        << QList<ZipEntry> {{kName + "/", {}}, {kName + "/a.bxst", "a"}} << QByteArray();
    QTest::newRow("measurement folder missing") << QList<ZipEntry> {{kName + ".bxm", "r"}} << QByteArray();
    // goodEntries() already holds this record name, so the archive lists it twice with different
    // content.
    QTest::newRow("entry given twice") << with(goodEntries(), {kName + ".bxm", "second"}) << QByteArray();
    QTest::newRow("no entry") << QList<ZipEntry> {} << QByteArray();
    // A good archive cut short, and one with a byte of its packed content changed.
    const QString goodCopy = outside.path() + "/good.zip";
    QVERIFY(writeZip(goodCopy, goodEntries()));
    QFile good(goodCopy);
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = good.readAll();
    // A zip archive keeps its central directory at the end, so the first half lacks it.
    QTest::newRow("cut short") << QList<ZipEntry> {} << goodBytes.left(goodBytes.size() / 2);
    QByteArray changed = goodBytes;
    // The first entry with content starts after the two folder entries; its packed bytes follow
    // its local header: change one in the middle of the archive's first half.
    const int at = goodBytes.indexOf("1a2b3c_c0ffee_110.bxst") + 40;
    // XOR with a non-zero value changes the byte whatever it was before.
    changed[at] = char(changed.at(at) ^ 0x5a);
    QTest::newRow("content changed") << QList<ZipEntry> {} << changed;
    QTest::newRow("not an archive") << QList<ZipEntry> {} << QByteArray("<html>Not found</html>");
    // Some kilobytes that unpack to many megabytes.
    QTest::newRow("packed zeros")
        << with(goodEntries(), {kName + "/c0ffee/1a2b3c_c0ffee_110_0.bxtc", QByteArray(16 << 20, '\0')})
        << QByteArray();
}

void TestCloudExtract::refusedArchiveLeavesEverythingAsItWas()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QByteArray, rawArchive);
    if (rawArchive.isEmpty())
        QVERIFY(writeZip(archivePath(), entries));
    else
        QVERIFY(putFile(archivePath(), rawArchive));
    const QString sessionRoot = session->path();
    // Covers both measurements and their records, so damage to the neighbour shows as well.
    const QMap<QString, QByteArray> before = folderContents(OrvaniHelper::getDataPath());

    OrvaniTest::allowMessage(QRegularExpression("Cloud download refused"));
    CloudSyncObject item(nullptr, nullptr, 0x1a2b3c, 0, 0);
    QVERIFY(!item.ExtractIncomingToDataPath(archivePath()));

    QCOMPARE(folderContents(OrvaniHelper::getDataPath()), before);
    // Looks beyond the data folder for entries that escaped. The archive file itself does not
    // match, since its name comes from kName.
    QCOMPARE(findNamed(sessionRoot, "evil"), QStringList());
    QCOMPARE(findNamed(outside.path(), "evil"), QStringList());
    QCOMPARE(QDir(OrvaniHelper::getCloudSyncInDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {"Data"});
}

void TestCloudExtract::unpackingStaysWithinItsLimits_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<qint64>("maxTotalBytes");
    QTest::addColumn<int>("maxEntries");
    QTest::addColumn<QString>("refusal"); // empty: unpacked
    const int entryBound = ZipFolder::kMaxEntries;
    // Bounds small enough to test: 64 KiB an entry, mostly 96 KiB together, the program's ratio.
    const qint64 total = 96 * 1024;
    // 40 KiB each: two make 81920 bytes and fit the total of 98304, three make 122880 and do not.
    // Random bytes barely shrink, which keeps the ratio bound out of these rows.
    const QByteArray noise = randomBytes(40 * 1024);
    QTest::newRow("within every bound")
        << QList<ZipEntry> {{"a/", {}}, {"a/1", noise}, {"a/2", noise}} << total << entryBound
        << QString();
    // Exactly 65536 bytes must pass and the next row's 65537 must not: the bound itself is
    // allowed.
    QTest::newRow("an entry at its bound")
        << QList<ZipEntry> {{"a", randomBytes(64 * 1024)}} << total << entryBound << QString();
    QTest::newRow("an entry beyond its bound")
        << QList<ZipEntry> {{"a", randomBytes(64 * 1024 + 1)}} << total << entryBound
        << "entry \"a\" too large";
    QTest::newRow("entries beyond the total") << QList<ZipEntry> {{"a/1", noise}, {"a/2", noise},
        {"a/3", noise}} << total << entryBound << "content larger than 98304 bytes";
    // Beyond the ratio, not the size bounds: the allowance covers small archives only.
    QList<ZipEntry> zeros;
    // 40 entries of 61440 bytes make 2457600 bytes, below the 16 MiB total given to this row, and
    // each stays under 64 KiB. That leaves the ratio as the bound they break.
    for (int i = 0; i < 40; ++i)
        zeros.append({QStringLiteral("z/%1").arg(i), QByteArray(60 * 1024, '\0')});
    QTest::newRow("packed zeros") << zeros << qint64(16 << 20) << entryBound
                                  << "content more than 100 times the archive";
    // Many tiny entries: each costs a disk block and an inode, however little it holds. The bound
    // is lowered here so that the archive stays small; the program's is ZipFolder::kMaxEntries.
    QList<ZipEntry> tiny {{"t/", {}}};
    // With the folder entry "t/" this makes 40 entries, so folders count towards the bound too.
    for (int i = 0; i < 39; ++i)
        tiny.append({QStringLiteral("t/%1").arg(i), "x"});
    QTest::newRow("entries at their bound") << tiny << total << 40 << QString();
    // The row above holds its own copy of the list, so this 41st entry affects the next row alone.
    tiny.append({QStringLiteral("t/one-more"), "x"});
    QTest::newRow("one entry beyond their bound") << tiny << total << 40 << "more than 40 entries";
}

void TestCloudExtract::unpackingStaysWithinItsLimits()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(qint64, maxTotalBytes);
    QFETCH(int, maxEntries);
    QFETCH(QString, refusal);
    const QString zip = outside.path() + "/limits.zip";
    QFile::remove(zip);
    QVERIFY(writeZip(zip, entries));
    QTemporaryDir target;
    QVERIFY(target.isValid());
    // Filled by position: bytes per entry, bytes in total, inflate ratio, number of entries.
    // Reordering the fields of Limits would silently change what is tested.
    const ZipFolder::Limits limits {
        64 * 1024, maxTotalBytes, ZipFolder::kMaxInflateRatio, maxEntries};
    QString error;
    const bool unpacked = ZipFolder::extractChecked(zip, target.path(), limits, &error);
    QCOMPARE(unpacked, refusal.isEmpty());
    // On success the refusal is empty, so this also requires that no error text is set.
    QCOMPARE(error, refusal);
    if (unpacked) {
        for (const ZipEntry& entry : entries)
            QCOMPARE(folderContents(target.path()).value(entry.name), entry.content);
    } else {
        // Refused on what the archive announces, before anything was written.
        QCOMPARE(folderContents(target.path()), (QMap<QString, QByteArray>()));
    }
}

void TestCloudExtract::fullDiskKeepsTheLocalMeasurement_data()
{
    // The other entries hold at most 3000 bytes, below both limits, so the cut falls on this one.
    QTest::addColumn<int>("chunkBytes"); // of the entry the full disk cuts
    QTest::addColumn<qint64>("limit");
    // Within the file's write buffer (the failure shows when it is flushed), and beyond it.
    QTest::newRow("small archive") << 12000 << qint64(6000);
    QTest::newRow("large archive") << 3 * 1024 * 1024 << qint64(1024 * 1024);
}

// The disk fills up while a downloaded measurement unpacks: the item fails with the reason in
// the log, the local measurement stays as it was, no scratch folder is left, and the same
// archive is placed at once when there is room again.
void TestCloudExtract::fullDiskKeepsTheLocalMeasurement()
{
    QFETCH(int, chunkBytes);
    QFETCH(qint64, limit);
    const QByteArray chunk = randomBytes(chunkBytes);
    QList<ZipEntry> entries = goodEntries();
    entries.append({kName + "/c0ffee/1a2b3c_c0ffee_110_0.bxtc", chunk});
    // Written before the cap is set, since the archive itself would exceed the limit.
    QVERIFY(writeZip(archivePath(), entries));
    const QMap<QString, QByteArray> before = folderContents(OrvaniHelper::getDataPath());

    // The reason expected is EFBIG, because the full disk is simulated by a limit on file size.
    // The system's text is escaped so that it matches literally.
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression("^Cloud download refused, local measurement kept: .* - cannot write "
                           ".*1a2b3c_c0ffee_110_0\\.bxtc: "
            + QRegularExpression::escape(QString::fromLocal8Bit(strerror(EFBIG))) + "$"));
    CloudSyncObject item(nullptr, nullptr, 0x1a2b3c, 0, 0);
    // Starts as true so that the check after the block passes only if the call really returned
    // false.
    bool placed = true;
    {
        // Confined to this block, so that the cap ends before the checks and the second attempt.
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        placed = item.ExtractIncomingToDataPath(archivePath());
    }
    QVERIFY(!placed);
    QCOMPARE(folderContents(OrvaniHelper::getDataPath()), before);
    QCOMPARE(QDir(OrvaniHelper::getCloudSyncInDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {"Data"});

    // Uses the same item and does not write the archive again, so the failed attempt must have
    // left both usable.
    QVERIFY(item.ExtractIncomingToDataPath(archivePath()));
    QCOMPARE(folderContents(OrvaniHelper::getDataPath() + kName)
                 .value("c0ffee/1a2b3c_c0ffee_110_0.bxtc"),
        chunk);
    QCOMPARE(QDir(OrvaniHelper::getCloudSyncInDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {"Data"});
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
ORVANI_TEST_MAIN(TestCloudExtract)
#include "tst_cloudextract.moc"
