#include "../cloud/CloudTestSupport.h"
#include "Datalayer/ZipFolder.h"
#include "FileSizeCap.h"
#include "MeasurementTestSupport.h"

#include <QDateTime>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <zlib.h>

#include <cstring>
#include <memory>

using namespace MeasurementTest;

namespace {

// Writes a file, making its folders.
void putFile(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(writeFile(path, content));
}

struct Entry
{
    QString name;
    QByteArray content;
    QDateTime modified;
    quint16 method;
};

// Every entry of the archive in its order, with its content.
QList<Entry> readArchive(const QString& path)
{
    QList<Entry> entries;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        QuaZipFile file(&zip);
        file.open(QIODevice::ReadOnly);
        entries.append({info.name, file.readAll(), info.dateTime, info.method});
        file.close();
    }
    zip.close();
    return entries;
}

// Every file below root, relative path to content; folders end with "/".
QMap<QString, QByteArray> folderContents(const QString& root)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir())
            contents.insert(relative + QLatin1Char('/'), QByteArray());
        else
            contents.insert(relative, fileBytes(path));
    }
    return contents;
}

// Files that do not pack (random bytes) under folder: enough of them that the archive and its
// central directory outgrow every buffer of QuaZip and the file below it.
void addBulk(const QString& folder)
{
    for (int i = 0; i < 300; ++i)
        putFile(folder + QStringLiteral("/bulk%1/part_%2.bxst").arg(i % 2).arg(i),
            CloudTest::randomBytes(12000 + i));
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

enum class Staged { Yes, Not, NoLimit };

// Stages the measurement with the disk full beyond limit bytes (a file-size limit).
Staged stageIntoFullDisk(Measurement& measurement, qint64 limit)
{
    FileSizeCap cap {rlim_t(limit)};
    if (!cap.active())
        return Staged::NoLimit;
    return measurement.stageForCloudSync() ? Staged::Yes : Staged::Not;
}

// Whether the archive opens and lists entries.
bool readable(const QString& archive)
{
    QuaZip zip(archive);
    return zip.open(QuaZip::mdUnzip) && zip.getEntriesCount() > 0;
}

} // namespace

class TestCloudStaging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void fileNames();
    void archiveLayoutAndMeta();
    void unpackingRecreatesTheFiles();
    void stagingTwiceReplaces();
    void missingDataFolderFails();
    void missingRecordFileFails();
    void fullDiskKeepsTheMetaFileWhole_data();
    void fullDiskKeepsTheMetaFileWhole();
    void packingIntoAFullDiskLeavesNoArchive_data();
    void packingIntoAFullDiskLeavesNoArchive();
    void stagingIntoAFullDiskStagesNothing_data();
    void stagingIntoAFullDiskStagesNothing();

private:
    // A saved measurement whose folder holds a device folder with two files and a loose file
    // (and a hidden file that is not packed).
    std::unique_ptr<Measurement> makeMeasurement();

    std::unique_ptr<Session> session;
};

void TestCloudStaging::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestCloudStaging::init()
{
    session->clear();
}

std::unique_ptr<Measurement> TestCloudStaging::makeMeasurement()
{
    auto measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    measurement->setSetupName(QStringLiteral("Staged run"));
    if (!measurement->saveToDiskImmediate())
        return nullptr;
    const QString folder = measurementFolder();
    putFile(folder + QStringLiteral("/c0ffee/B.bxst"), QByteArray(5000, 'b'));
    putFile(folder + QStringLiteral("/c0ffee/a.bxst"), "first by name, letter case ignored");
    putFile(folder + QStringLiteral("/1a2b_c0ffee.bxt"), "loose file");
    putFile(folder + QStringLiteral("/.hidden"), "never packed");
    return measurement;
}

void TestCloudStaging::fileNames()
{
    Measurement measurement(nullptr, kMeasurement);
    const auto out = measurement.getOutSyncFileNames();
    QCOMPARE(out.first, OrvaniHelper::getCloudSyncOutDir() + QStringLiteral("1a2b.json"));
    QCOMPARE(out.second, OrvaniHelper::getCloudSyncOutDir() + QStringLiteral("1a2b.zip"));
    const auto in = measurement.getInSyncFileNames();
    QCOMPARE(in.first, OrvaniHelper::getCloudSyncInDir() + QStringLiteral("Data/1a2b.json"));
    QCOMPARE(in.second, OrvaniHelper::getCloudSyncInDir() + QStringLiteral("Data/1a2b.zip"));
}

void TestCloudStaging::archiveLayoutAndMeta()
{
    auto measurement = makeMeasurement();
    QVERIFY(measurement);
    QVERIFY(measurement->stageForCloudSync());

    const auto names = measurement->getOutSyncFileNames();
    const QList<Entry> entries = readArchive(names.second);
    QStringList order;
    for (const Entry& entry : entries)
        order.append(entry.name);
    QCOMPARE(order,
        QStringList({"1a2b/c0ffee/", "1a2b/c0ffee/a.bxst", "1a2b/c0ffee/B.bxst",
            "1a2b/1a2b_c0ffee.bxt", "1a2b.bxm"}));
    QCOMPARE(entries.at(0).method, quint16(0)); // the directory entry is stored
    QCOMPARE(entries.at(2).method, quint16(Z_DEFLATED));
    QCOMPARE(entries.at(2).content, QByteArray(5000, 'b'));
    QCOMPARE(entries.at(4).content, fileBytes(recordFile()));
    // Entries carry their source's modification time (zip keeps it to two seconds).
    const QDateTime sourceTime = QFileInfo(recordFile()).lastModified();
    QVERIFY(qAbs(entries.at(4).modified.secsTo(sourceTime)) <= 2);

    const QByteArray metaText = fileBytes(names.first);
    const QJsonObject meta = QJsonDocument::fromJson(metaText).object();
    QCOMPARE(meta.value("Id").toString(), QStringLiteral("1a2b"));
    QCOMPARE(meta.value("Label").toString(), measurement->displayName());
    QCOMPARE(meta.value("State").toString(), QString::number(measurement->getStorableState()));
    QCOMPARE(meta.value("LocalChangeTime").toString(),
        QString::number(measurement->getLastModification().toSecsSinceEpoch()));
    QCOMPARE(metaText, QJsonDocument(meta).toJson(QJsonDocument::Indented));
}

void TestCloudStaging::unpackingRecreatesTheFiles()
{
    auto measurement = makeMeasurement();
    QVERIFY(measurement);
    QVERIFY(measurement->stageForCloudSync());

    QTemporaryDir target;
    QuaZip zip(measurement->getOutSyncFileNames().second);
    QVERIFY(zip.open(QuaZip::mdUnzip));
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(target.path()).mkpath(name));
            continue;
        }
        QuaZipFile file(&zip);
        QVERIFY(file.open(QIODevice::ReadOnly));
        putFile(target.path() + QLatin1Char('/') + name, file.readAll());
    }
    zip.close();

    QMap<QString, QByteArray> expected;
    const QMap<QString, QByteArray> folder = folderContents(measurementFolder());
    for (auto it = folder.cbegin(); it != folder.cend(); ++it) {
        if (!it.key().startsWith(QLatin1Char('.')))
            expected.insert(QStringLiteral("1a2b/") + it.key(), it.value());
    }
    expected.insert(QStringLiteral("1a2b/"), QByteArray());
    expected.insert(QStringLiteral("1a2b.bxm"), fileBytes(recordFile()));
    QCOMPARE(folderContents(target.path()), expected);
}

void TestCloudStaging::stagingTwiceReplaces()
{
    auto measurement = makeMeasurement();
    QVERIFY(measurement);
    QVERIFY(measurement->stageForCloudSync());
    QFile::remove(measurementFolder() + QStringLiteral("/1a2b_c0ffee.bxt"));
    QVERIFY(measurement->stageForCloudSync());
    QStringList names;
    for (const Entry& entry : readArchive(measurement->getOutSyncFileNames().second))
        names.append(entry.name);
    QCOMPARE(names,
        QStringList({"1a2b/c0ffee/", "1a2b/c0ffee/a.bxst", "1a2b/c0ffee/B.bxst", "1a2b.bxm"}));
}

void TestCloudStaging::missingDataFolderFails()
{
    auto measurement = makeMeasurement();
    QVERIFY(measurement);
    QVERIFY(measurement->stageForCloudSync()); // leaves a meta file and archive behind
    QVERIFY(QDir(measurementFolder()).removeRecursively());

    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("No data folder to stage"));
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("Staging for the cloud failed"));
    QVERIFY(!measurement->stageForCloudSync());
    const auto names = measurement->getOutSyncFileNames();
    QVERIFY(!QFile::exists(names.second));
    QVERIFY(!QFile::exists(names.first)); // no meta file announcing a missing archive
}

void TestCloudStaging::missingRecordFileFails()
{
    auto measurement = makeMeasurement();
    QVERIFY(measurement);
    QVERIFY(QFile::remove(recordFile()));

    OrvaniTest::allowMessage(QRegularExpression("Cannot read file to pack"));
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("Staging for the cloud failed"));
    QVERIFY(!measurement->stageForCloudSync());
    const auto names = measurement->getOutSyncFileNames();
    QVERIFY(!QFile::exists(names.second));
    QVERIFY(!QFile::exists(names.first));
}

void TestCloudStaging::fullDiskKeepsTheMetaFileWhole_data()
{
    // The label makes the meta file as large as wanted, while the archive (it packs the label
    // in the record, deflated) stays small.
    QTest::addColumn<int>("labelLength");
    QTest::newRow("small meta file") << 8000;
    QTest::newRow("large meta file, limit in its tail") << 40000;
}

// The disk fills up while the meta file is written (the whole of a small one, the tail of a
// large one): staging fails, and the meta file staged before stays whole.
void TestCloudStaging::fullDiskKeepsTheMetaFileWhole()
{
    QFETCH(int, labelLength);
    auto measurement = makeMeasurement();
    QVERIFY(measurement);
    const auto names = measurement->getOutSyncFileNames();
    // Staged once with the long label, for the sizes of the two files.
    measurement->setLabel(QString(labelLength, QLatin1Char('x')));
    QVERIFY(measurement->stageForCloudSync());
    const qint64 metaSize = QFileInfo(names.first).size();
    const qint64 limit = metaSize > 16 * 1024 ? metaSize - 100 : metaSize / 2;
    QVERIFY2(QFileInfo(names.second).size() < limit, "the archive must fit below the limit");
    // What is staged before the disk fills up.
    measurement->setLabel(QStringLiteral("before"));
    QVERIFY(measurement->stageForCloudSync());
    const QByteArray before = fileBytes(names.first);

    measurement->setLabel(QString(labelLength, QLatin1Char('x')));
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Couldn't write save file: .*1a2b\\.json")));
    QCOMPARE(stageIntoFullDisk(*measurement, limit), Staged::Not);
    OrvaniTest::verifyExpectations();
    QCOMPARE(fileBytes(names.first), before);
    const QString folder = QFileInfo(names.first).path();
    QCOMPARE(QDir(folder).entryList({QStringLiteral("1a2b.json*")}, QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("1a2b.json")}); // no temporary file left

    QVERIFY(measurement->stageForCloudSync());
    QCOMPARE(QJsonDocument::fromJson(fileBytes(names.first)).object().value("Label").toString(),
        measurement->displayName());
}

void TestCloudStaging::packingIntoAFullDiskLeavesNoArchive_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("adding"); // addFile, else compressDirRelative
    QTest::addColumn<bool>("atTheEnd"); // the central directory's end, else the entries' middle
    for (const bool large : {false, true}) {
        const char* size = large ? "large" : "small";
        QTest::addRow("%s folder, cut in its entries", size) << large << false << false;
        QTest::addRow("%s folder, cut in its directory", size) << large << false << true;
        QTest::addRow("%s folder, added file cut in the directory", size) << large << true << true;
    }
}

// The disk fills up while an archive is packed (in its entries, or at the end of its central
// directory, the block that waits in the file's buffer until the archive is closed): the
// packing answers false with the system's reason, and no archive is left under its name, nor
// any temporary file beside it.
void TestCloudStaging::packingIntoAFullDiskLeavesNoArchive()
{
    QFETCH(bool, large);
    QFETCH(bool, adding);
    QFETCH(bool, atTheEnd);
    auto measurement = makeMeasurement();
    QVERIFY(measurement);
    if (large)
        addBulk(measurementFolder());
    QTemporaryDir out;
    const QString archive = out.filePath(QStringLiteral("1a2b.zip"));
    QVERIFY(ZipFolder::compressDirRelative(archive, measurementFolder(), true, "1a2b"));
    const qint64 packed = QFileInfo(archive).size();
    QVERIFY(ZipFolder::addFile(archive, recordFile()));
    const qint64 added = QFileInfo(archive).size();
    QVERIFY(readable(archive));
    QVERIFY(!large || packed > 3 * 1024 * 1024);
    if (!adding)
        QVERIFY(QFile::remove(archive));
    else
        QVERIFY(ZipFolder::compressDirRelative(archive, measurementFolder(), true, "1a2b"));
    // 30 bytes before the end lie in the last entry of the central directory.
    const qint64 limit = adding ? added - 30 : atTheEnd ? packed - 30 : packed / 2;

    QString error;
    bool written = true;
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        written = adding
            ? ZipFolder::addFile(archive, recordFile(), &error)
            : ZipFolder::compressDirRelative(archive, measurementFolder(), true, "1a2b", &error);
    }
    QVERIFY2(!written,
        qPrintable(QStringLiteral("%1 bytes answered as whole, %2 readable")
                       .arg(QFileInfo(archive).size())
                       .arg(readable(archive) ? "and" : "not")));
    QVERIFY2(error.contains(archive) && error.endsWith(QString::fromLocal8Bit(strerror(EFBIG))),
        qPrintable(error));
    QCOMPARE(filesIn(out.path()), QStringList());

    // Room again: the same packing goes through.
    QVERIFY(ZipFolder::compressDirRelative(archive, measurementFolder(), true, "1a2b"));
    QVERIFY(ZipFolder::addFile(archive, recordFile()));
    QVERIFY(readable(archive));
}

void TestCloudStaging::stagingIntoAFullDiskStagesNothing_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("atTheEnd"); // the archive's last bytes, else the folder's entries
    for (const bool large : {false, true}) {
        const char* size = large ? "large" : "small";
        QTest::addRow("%s measurement, cut in its entries", size) << large << false;
        QTest::addRow("%s measurement, cut at the archive's end", size) << large << true;
    }
}

// What the cloud item sees of a disk that fills up while a measurement is staged: staging
// fails with the reason logged, and the outgoing folder holds nothing to upload, neither the
// archive and meta file staged before nor anything cut short.
void TestCloudStaging::stagingIntoAFullDiskStagesNothing()
{
    QFETCH(bool, large);
    QFETCH(bool, atTheEnd);
    auto measurement = makeMeasurement();
    QVERIFY(measurement);
    if (large)
        addBulk(measurementFolder());
    QVERIFY(measurement->stageForCloudSync());
    const auto names = measurement->getOutSyncFileNames();
    const qint64 size = QFileInfo(names.second).size();
    QVERIFY(QFileInfo(names.first).size() < size / 2);
    const qint64 limit = atTheEnd ? size - 30 : size / 2;

    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Staging for the cloud failed: .*1a2b\\.zip .*")
            + QRegularExpression::escape(QString::fromLocal8Bit(strerror(EFBIG))) + "$"));
    QCOMPARE(stageIntoFullDisk(*measurement, limit), Staged::Not);
    OrvaniTest::verifyExpectations();
    QCOMPARE(filesIn(QFileInfo(names.second).path()), QStringList());

    QVERIFY(measurement->stageForCloudSync());
    QVERIFY(readable(names.second));
    QCOMPARE(filesIn(QFileInfo(names.second).path()),
        (QStringList {QStringLiteral("1a2b.json"), QStringLiteral("1a2b.zip")}));
}

ORVANI_TEST_MAIN(TestCloudStaging)
#include "tst_cloudstaging.moc"
