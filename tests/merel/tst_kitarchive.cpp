// Kit export and import: round trips through the zip file, and archives a user may pick that
// must not reach the kit folder (crafted here with QuaZip's writer).
#include "../cloud/CloudTestSupport.h"
#include "../devices/DeviceTestSupport.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitArchive.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "FileSizeCap.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cstring>

using DeviceTest::Session;

namespace {

struct Entry
{
    QString name;
    QByteArray content;
    enum Kind { File, Link, Understated } kind = File;
};

// Writes a zip with exactly these entries, whatever their names say.
bool writeZip(const QString& path, const QList<Entry>& entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry& entry : entries) {
        QuaZipNewInfo info(entry.name);
        QuaZipFile file(&zip);
        bool open = false;
        if (entry.kind == Entry::Understated) {
            // Stored raw, its header claiming 10 bytes.
            info.uncompressedSize = 10;
            open = file.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0, true);
        } else {
            if (entry.kind == Entry::Link)
                info.externalAttr = quint32(0120777) << 16;
            open = file.open(QIODevice::WriteOnly, info);
        }
        if (!open || file.write(entry.content) != entry.content.size())
            return false;
        file.close();
        if (file.getZipError() != 0)
            return false;
    }
    zip.close();
    return zip.getZipError() == 0;
}

// Every file below a folder, relative to it, with its bytes.
QMap<QString, QByteArray> contentOf(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

QByteArray kitRecord(quint64 id, const QString& name)
{
    MerelKit kit(id);
    kit.setKitAttribute(MerelKit::ATTR_KIT_NAME, name); // saved into the kit folder
    QFile file(kit.recordFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry names of an archive; empty when it does not open.
QStringList entryNames(const QString& archive)
{
    QuaZip zip(archive);
    return zip.open(QuaZip::mdUnzip) ? zip.getFileNameList() : QStringList();
}

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestKitArchive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exportThenImportRoundTrip();
    void importReplacesAKitOfTheSameId();
    void emptyKitFolder();
    void exportFailureIsReported_data();
    void exportFailureIsReported();
    void exportIntoAFullDiskLeavesNoArchive_data();
    void exportIntoAFullDiskLeavesNoArchive();
    void failedExportKeepsTheEarlierArchive_data();
    void failedExportKeepsTheEarlierArchive();
    void exportIntoTheKitFolderLeavesItselfOut();
    void importRefusesUnsafeArchives_data();
    void importRefusesUnsafeArchives();
    void importRefusesNonFileUrls();
    void importIntoAFullDiskKeepsTheKits_data();
    void importIntoAFullDiskKeepsTheKits();

private:
    QStringList listedNames() const
    {
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            names.append(model->data(model->index(row, 0), MerelKitModel::KitNameRole).toString());
        names.sort();
        return names;
    }

    std::unique_ptr<Session> session;
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<MerelKitModel> model;
    QTemporaryDir outside;
};

void TestKitArchive::initTestCase()
{
    // The refusals these tests provoke are the point; they are logged as they should be.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^Kits not (exported|imported): ")));
    session = std::make_unique<Session>();
    QVERIFY(outside.isValid());
}

void TestKitArchive::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::MEREL);
    QDir().mkpath(OrvaniHelper::getKitPath());
    for (const QString& entry : QDir(outside.path()).entryList(QDir::Files | QDir::NoDotAndDotDot))
        QFile::remove(outside.filePath(entry));
    devices = std::make_unique<DevicesModel>();
    model = std::make_unique<MerelKitModel>(devices.get(), nullptr, false);
}

void TestKitArchive::cleanup()
{
    model.reset(); // with the kits it read
    devices.reset();
}

void TestKitArchive::exportThenImportRoundTrip()
{
    kitRecord(0xa1, QStringLiteral("Ana"));
    kitRecord(0xa2, QStringLiteral("Bo"));
    QVERIFY(DeviceTest::writeRecordFile(
        OrvaniHelper::getKitPath() + QStringLiteral("sub/notes.txt"), "n"));
    const QMap<QString, QByteArray> before = contentOf(OrvaniHelper::getKitPath());

    const QDateTime start = QDateTime::currentDateTime();
    QVERIFY(model->exportKitsTo(QUrl::fromLocalFile(outside.path()).toString()));
    const QStringList exported
        = QDir(outside.path()).entryList({QStringLiteral("KitsExport_*.zip")});
    QCOMPARE(exported.size(), 1);
    // Named by the time of the export.
    const QDateTime stamp = QDateTime::fromString(
        exported.first().mid(11, 19), QStringLiteral("yyyy_MM_dd_HH_mm_ss"));
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.secsTo(start)) <= 5);
    QCOMPARE(KitArchive::exportFileName(QDateTime(QDate(2019, 3, 3), QTime(14, 5, 9))),
        QStringLiteral("KitsExport_2019_03_03_14_05_09.zip"));

    QDir(OrvaniHelper::getKitPath()).removeRecursively();
    QDir().mkpath(OrvaniHelper::getKitPath());
    QVERIFY(
        model->importKitsFrom(QUrl::fromLocalFile(outside.filePath(exported.first())).toString()));
    QCOMPARE(contentOf(OrvaniHelper::getKitPath()), before);
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        listedNames(), (QStringList {QStringLiteral("Ana"), QStringLiteral("Bo")}), 10000);
}

void TestKitArchive::importReplacesAKitOfTheSameId()
{
    const QByteArray archived = kitRecord(0xb1, QStringLiteral("Archived"));
    QVERIFY(model->exportKitsTo(QUrl::fromLocalFile(outside.path()).toString()));
    const QString archive
        = outside.filePath(QDir(outside.path()).entryList({QStringLiteral("*.zip")}).first());
    kitRecord(0xb1, QStringLiteral("Local"));
    kitRecord(0xb2, QStringLiteral("Only here"));

    QSignalSpy count(model.get(), &KitModel::modelCountChanged);
    QVERIFY(model->importKitsFrom(QUrl::fromLocalFile(archive).toString()));
    QCOMPARE(model->rowCount(), 0); // emptied at once, listed again by the scan
    QTRY_COMPARE_WITH_TIMEOUT(listedNames(),
        (QStringList {QStringLiteral("Archived"), QStringLiteral("Only here")}), 10000);
    QFile file(OrvaniHelper::getKitPath() + QStringLiteral("b1.bxk"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), archived);
    QCOMPARE(QDir(OrvaniHelper::getKitPath()).entryList(QDir::Files),
        (QStringList {QStringLiteral("b1.bxk"), QStringLiteral("b2.bxk")}));
}

void TestKitArchive::emptyKitFolder()
{
    QVERIFY(model->exportKitsTo(QUrl::fromLocalFile(outside.path()).toString()));
    const QString archive
        = outside.filePath(QDir(outside.path()).entryList({QStringLiteral("*.zip")}).first());
    // A zip without entries: its end record alone.
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().left(4), QByteArray("PK\x05\x06"));
    QCOMPARE(file.size(), qint64(22));
    QVERIFY(model->importKitsFrom(QUrl::fromLocalFile(archive).toString()));
}

void TestKitArchive::exportFailureIsReported_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("not a file URL") << QStringLiteral("http://example.invalid/kits");
    QTest::newRow("plain path, no URL") << outside.path();
    QTest::newRow("empty") << QString();
    QTest::newRow("missing folder")
        << QUrl::fromLocalFile(outside.path() + QStringLiteral("/none")).toString();
    QTest::newRow("unwritable folder")
        << QUrl::fromLocalFile(QStringLiteral("/proc/self")).toString();
}

void TestKitArchive::exportFailureIsReported()
{
    QFETCH(QString, target);
    kitRecord(0xc1, QStringLiteral("Ana"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Kits not exported: ")));
    QVERIFY(!model->exportKitsTo(target));
    QVERIFY(QDir(outside.path()).entryList(QDir::Files).isEmpty());
    QVERIFY(QDir(QStringLiteral("/")).entryList({QStringLiteral("KitsExport_*")}).isEmpty());
}

void TestKitArchive::exportIntoAFullDiskLeavesNoArchive_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("atTheEnd"); // the central directory's end, else the entries' middle
    for (const bool large : {false, true}) {
        const char* size = large ? "large" : "small";
        QTest::addRow("%s export, cut in its entries", size) << large << false;
        QTest::addRow("%s export, cut in its directory", size) << large << true;
    }
}

// The disk fills up while the kits are exported (in the entries, or at the end of the central
// directory, the block that waits in the file's buffer until the archive is closed): the
// screen hears of the failure, and the folder holds no archive, whole or cut, nor anything else.
void TestKitArchive::exportIntoAFullDiskLeavesNoArchive()
{
    QFETCH(bool, large);
    QFETCH(bool, atTheEnd);
    kitRecord(0xf1, QStringLiteral("Ana"));
    kitRecord(0xf2, QStringLiteral("Bo"));
    if (large) {
        // Many files that do not pack: the archive and its directory outgrow every buffer.
        for (int i = 0; i < 300; ++i)
            QVERIFY(DeviceTest::writeRecordFile(
                OrvaniHelper::getKitPath() + QStringLiteral("notes/n%1.txt").arg(i),
                CloudTest::randomBytes(12000 + i)));
    }
    QString error;
    const QString whole = KitArchive::exportFolder(
        OrvaniHelper::getKitPath(), outside.path(), QDateTime::currentDateTime(), &error);
    QVERIFY2(!whole.isEmpty(), qPrintable(error));
    const qint64 size = QFileInfo(whole).size();
    QVERIFY(!large || size > 3 * 1024 * 1024);
    QCOMPARE(entryNames(whole).size(), large ? 303 : 2);
    QVERIFY(QFile::remove(whole));
    // 30 bytes before the end lie in the last entry of the central directory.
    const qint64 limit = atTheEnd ? size - 30 : size / 2;

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Kits not exported: .*KitsExport_.*")
            + QRegularExpression::escape(QString::fromLocal8Bit(strerror(EFBIG))) + "$"));
    bool exported = true;
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        exported = model->exportKitsTo(QUrl::fromLocalFile(outside.path()).toString());
    }
    QVERIFY2(!exported,
        qPrintable(QDir(outside.path()).entryInfoList(QDir::Files).value(0).fileName()
            + QStringLiteral(" answered as exported")));
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestKitArchive::failedExportKeepsTheEarlierArchive_data()
{
    QTest::addColumn<bool>("atTheEnd"); // the central directory's end, else the entries' middle
    QTest::newRow("cut in its entries") << false;
    QTest::newRow("cut in its directory") << true;
}

// Two exports into one folder within one second have one name: the second failing on a full
// disk leaves the first archive whole, byte for byte.
void TestKitArchive::failedExportKeepsTheEarlierArchive()
{
    QFETCH(bool, atTheEnd);
    kitRecord(0xf4, QStringLiteral("Ana"));
    const QDateTime when = QDateTime::currentDateTime();
    QString error;
    const QString first = KitArchive::exportFolder(
        OrvaniHelper::getKitPath(), outside.path(), when, &error);
    QVERIFY2(!first.isEmpty(), qPrintable(error));
    QFile file(first);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();

    kitRecord(0xf5, QStringLiteral("Bo")); // the second export holds more
    qint64 secondSize = 0;
    {
        QTemporaryDir probe;
        const QString made
            = KitArchive::exportFolder(OrvaniHelper::getKitPath(), probe.path(), when, &error);
        QVERIFY2(!made.isEmpty(), qPrintable(error));
        secondSize = QFileInfo(made).size();
    }
    QVERIFY(secondSize > whole.size());
    // 30 bytes before the end lie in the last entry of the central directory.
    const qint64 limit = atTheEnd ? secondSize - 30 : secondSize / 2;
    QString second = QStringLiteral("<not tried>");
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        second = KitArchive::exportFolder(OrvaniHelper::getKitPath(), outside.path(), when, &error);
    }
    QCOMPARE(second, QString());
    const QString tooLarge = QString::fromLocal8Bit(strerror(EFBIG));
    QCOMPARE(error,
        atTheEnd ? QStringLiteral("cannot write ") + first + QStringLiteral(": ") + tooLarge
                 : QStringLiteral("cannot pack ") + OrvaniHelper::getKitPath()
                + QStringLiteral(" into ") + first + QStringLiteral(": ") + tooLarge);
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList {QFileInfo(first).fileName()});
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), whole);
    QCOMPARE(entryNames(first).size(), 1);
}

void TestKitArchive::exportIntoTheKitFolderLeavesItselfOut()
{
    kitRecord(0xf3, QStringLiteral("Ana"));
    const QString kitFolder = OrvaniHelper::getKitPath();
    const QDateTime when = QDateTime::currentDateTime();
    QString error;
    const QString archive = KitArchive::exportFolder(kitFolder, kitFolder, when, &error);
    QVERIFY2(!archive.isEmpty(), qPrintable(error));
    QCOMPARE(entryNames(archive), QStringList {QStringLiteral("f3.bxk")});
    // Exported again within the same second: the archive it replaces is left out too.
    QCOMPARE(KitArchive::exportFolder(kitFolder, kitFolder, when, &error), archive);
    QCOMPARE(entryNames(archive), QStringList {QStringLiteral("f3.bxk")});
}

void TestKitArchive::importRefusesUnsafeArchives_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("reason");

    const Entry good {QStringLiteral("e1.bxk"), QByteArray("new kit")};
    const Entry replacing {QStringLiteral("d1.bxk"), QByteArray("replaced")};
    const Entry big {QStringLiteral("big.bxk"), QByteArray(3000, 'x')};
    QTest::newRow("climbs out") << QList<Entry> {good, replacing,
        {QStringLiteral("../evil.bxk"), "x"}}
                                << QStringLiteral("unsafe");
    QTest::newRow("climbs out of a folder")
        << QList<Entry> {good, {QStringLiteral("sub/../../evil.bxk"), "x"}}
        << QStringLiteral("unsafe");
    QTest::newRow("absolute") << QList<Entry> {good, replacing,
        {QStringLiteral("/tmp/evil.bxk"), "x"}}
                              << QStringLiteral("unsafe");
    QTest::newRow("symbolic link")
        << QList<Entry> {good, replacing, {QStringLiteral("link.bxk"), "/etc/passwd", Entry::Link}}
        << QStringLiteral("symbolic link");
    QTest::newRow("entry too large") << QList<Entry> {good, big} << QStringLiteral("too large");
    QTest::newRow("size understated") << QList<Entry> {good,
        {QStringLiteral("sly.bxk"), QByteArray(3000, 'y'), Entry::Understated}}
                                      << QString();
    QList<Entry> many;
    for (int i = 0; i < 6; ++i)
        many.append({QStringLiteral("k%1.bxk").arg(i), "k"});
    QTest::newRow("too many entries") << many << QStringLiteral("entries");
    QList<Entry> heavy;
    for (int i = 0; i < 3; ++i)
        heavy.append({QStringLiteral("h%1.bxk").arg(i), QByteArray(900, 'h')});
    QTest::newRow("too much content") << heavy << QStringLiteral("too large");
}

void TestKitArchive::importRefusesUnsafeArchives()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, reason);
    const QByteArray existing = kitRecord(0xd1, QStringLiteral("Existing"));
    const QMap<QString, QByteArray> before = contentOf(OrvaniHelper::getKitPath());
    const QString archive = outside.filePath(QStringLiteral("crafted.zip"));
    QVERIFY(writeZip(archive, entries));

    KitArchive::Limits limits;
    limits.maxEntries = 5;
    limits.maxEntryBytes = 1000;
    limits.maxTotalBytes = 2000;
    QString error;
    QCOMPARE(KitArchive::importArchive(archive, OrvaniHelper::getKitPath(), &error, limits), -1);
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Nothing half-written: the kit folder as it was, nothing outside it, no staging left.
    QCOMPARE(contentOf(OrvaniHelper::getKitPath()), before);
    QVERIFY(!QFileInfo::exists(session->path() + QStringLiteral("/evil.bxk")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/evil.bxk")));
    QCOMPARE(QDir(session->path())
                 .entryList({QStringLiteral(".KitsImport*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());

    // Through the screens' slot (default limits for the path and link cases): refused, the
    // session's kits listed again.
    if (reason == QLatin1String("unsafe") || reason == QLatin1String("symbolic link")) {
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Kits not imported: ")));
        QVERIFY(!model->importKitsFrom(QUrl::fromLocalFile(archive).toString()));
        QCOMPARE(contentOf(OrvaniHelper::getKitPath()), before);
        QTRY_COMPARE_WITH_TIMEOUT(listedNames(), QStringList {QStringLiteral("Existing")}, 10000);
    }
    Q_UNUSED(existing)
}

void TestKitArchive::importRefusesNonFileUrls()
{
    kitRecord(0xe1, QStringLiteral("Existing"));
    const QString archive = outside.filePath(QStringLiteral("good.zip"));
    QVERIFY(
        writeZip(archive, {{QStringLiteral("e2.bxk"), kitRecord(0xe2, QStringLiteral("Other"))}}));
    QFile::remove(OrvaniHelper::getKitPath() + QStringLiteral("e2.bxk"));
    for (const QString& url :
        {QStringLiteral("http://example.invalid/good.zip"), archive, QString()}) {
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Kits not imported: ")));
        QVERIFY(!model->importKitsFrom(url));
        // Each import lists the folder anew; one scan at a time.
        QTRY_COMPARE_WITH_TIMEOUT(listedNames(), QStringList {QStringLiteral("Existing")}, 10000);
    }
    QCOMPARE(QDir(OrvaniHelper::getKitPath()).entryList(QDir::Files),
        QStringList {QStringLiteral("e1.bxk")});
    QVERIFY(model->importKitsFrom(QUrl::fromLocalFile(archive).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(
        listedNames(), (QStringList {QStringLiteral("Existing"), QStringLiteral("Other")}), 10000);
}

void TestKitArchive::importIntoAFullDiskKeepsTheKits_data()
{
    QTest::addColumn<int>("entryBytes"); // of the entry the full disk cuts
    QTest::addColumn<qint64>("limit");
    // Within the file's write buffer (the failure shows when it is flushed), and beyond it.
    QTest::newRow("small entry") << 12000 << qint64(6000);
    QTest::newRow("large entry") << 3 * 1024 * 1024 << qint64(1024 * 1024);
}

// The disk fills up while an archive of kits unpacks: the screen hears of the failure (with the
// system's reason in the log), the kit folder holds the kits it held, nothing of the archive and
// no staging folder, and the same archive imports at once when there is room again.
void TestKitArchive::importIntoAFullDiskKeepsTheKits()
{
    QFETCH(int, entryBytes);
    QFETCH(qint64, limit);
    kitRecord(0xd1, QStringLiteral("Existing"));
    const QByteArray replacing = kitRecord(0xd2, QStringLiteral("Archived"));
    const QByteArray added = kitRecord(0xd3, QStringLiteral("Added"));
    QFile::remove(OrvaniHelper::getKitPath() + QStringLiteral("d3.bxk"));
    kitRecord(0xd2, QStringLiteral("Local"));
    const QMap<QString, QByteArray> before = contentOf(OrvaniHelper::getKitPath());
    const QByteArray notes = CloudTest::randomBytes(entryBytes);
    const QString archive = outside.filePath(QStringLiteral("kits.zip"));
    // The kits first, the entry that does not fit last: what was unpacked before it must go.
    QVERIFY(writeZip(archive,
        {{QStringLiteral("d2.bxk"), replacing}, {QStringLiteral("d3.bxk"), added},
            {QStringLiteral("notes/n.txt"), notes}}));

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Kits not imported: cannot write .*notes/n\\.txt: ")
            + QRegularExpression::escape(QString::fromLocal8Bit(strerror(EFBIG))) + "$"));
    bool imported = true;
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        imported = model->importKitsFrom(QUrl::fromLocalFile(archive).toString());
    }
    QVERIFY(!imported);
    QCOMPARE(contentOf(OrvaniHelper::getKitPath()), before);
    QCOMPARE(QDir(session->path())
                 .entryList({QStringLiteral(".KitsImport*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(
        listedNames(), (QStringList {QStringLiteral("Existing"), QStringLiteral("Local")}), 10000);

    QVERIFY(model->importKitsFrom(QUrl::fromLocalFile(archive).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(listedNames(),
        (QStringList {
            QStringLiteral("Added"), QStringLiteral("Archived"), QStringLiteral("Existing")}),
        10000);
    QCOMPARE(contentOf(OrvaniHelper::getKitPath()).value(QStringLiteral("notes/n.txt")), notes);
}

ORVANI_GUI_TEST_MAIN(TestKitArchive)
#include "tst_kitarchive.moc"
