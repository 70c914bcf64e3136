// The beacon whitelist file: loading what is there (also damaged), adding and removing, and the
// file it writes back.
#include "FileSizeCap.h"
#include "Helper.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "Proximity/BeaconWhiteList.h"

#include <QTemporaryDir>
#include <QUrl>

// All tests share one file path inside a temporary session. What reached the disk is checked
// either as text or by building a second list on the same file.
class TestBeaconWhiteList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void freshSessionStartsEmpty();
    void addAndRemove();
    void loadsWhatTheFileHolds_data();
    void loadsWhatTheFileHolds();
    void duplicatesInTheFile();
    void unwritableFileKeepsTheListInMemory();
    void fullDiskKeepsTheFileWhole();

private:
    QString fileContents() const;
    void writeFile(const QByteArray& contents);

    QTemporaryDir session;
    QString file;
};

void TestBeaconWhiteList::initTestCase()
{
    OrvaniTest::useProgramSettings();
    Helper* helper = Helper::getInstance();
    helper->setSetting(
        QStringLiteral("sessions"), QUrl::fromLocalFile(session.path() + "/S").toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    QVERIFY(OrvaniHelper::assureDirectoryExists(OrvaniHelper::getJsonStoragePath()));
    file = OrvaniHelper::getBeaconWhiteListFile();
    // The tests delete and overwrite this file, so it must lie inside the temporary folder before
    // any of them runs.
    QVERIFY(file.startsWith(session.path()));
}

void TestBeaconWhiteList::init()
{
    // Runs before each test and each data row. A file that is not there is no error, so the result
    // is not looked at.
    QFile::remove(file);
}

// A missing file and an empty one both give an empty text.
QString TestBeaconWhiteList::fileContents() const
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The file object closes on return, which flushes the contents before a list is built on them.
void TestBeaconWhiteList::writeFile(const QByteArray& contents)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(contents);
}

void TestBeaconWhiteList::freshSessionStartsEmpty()
{
    BeaconWhiteList list(nullptr);
    QCOMPARE(list.fileName(), file);
    QVERIFY(list.getMacWhiteList().isEmpty());
    list.addEntry(QStringLiteral("AC:23:3F:00:00:01"));
    // Adding saves at once, without a call to save. The exact layout is fixed here: four spaces
    // per level and a line end after the closing bracket.
    QCOMPARE(fileContents(),
        QStringLiteral("[\n    {\n        \"MacAddress\": \"AC:23:3F:00:00:01\"\n    }\n]\n"));
}

void TestBeaconWhiteList::addAndRemove()
{
    BeaconWhiteList list(nullptr);
    list.addEntry(QStringLiteral("AA"));
    list.addEntry(QStringLiteral("AA"));
    list.addEntry(QStringLiteral("aa"));
    list.addEntry(QStringLiteral("BB"));
    // The second AA is not added, but aa is, so addresses are compared with their case. The order
    // of adding is kept.
    QCOMPARE(list.getMacWhiteList(), (QStringList {"AA", "aa", "BB"}));
    list.removeEntry(QStringLiteral("aa"));
    QCOMPARE(list.getMacWhiteList(), (QStringList {"AA", "BB"}));
    const QString before = fileContents();
    list.removeEntry(QStringLiteral("CC")); // rewritten unchanged
    QCOMPARE(fileContents(), before);

    BeaconWhiteList reloaded(nullptr);
    QCOMPARE(reloaded.getMacWhiteList(), (QStringList {"AA", "BB"}));
}

void TestBeaconWhiteList::loadsWhatTheFileHolds_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("two") << QByteArray(R"([{"MacAddress":"A"},{"MacAddress":"B"}])")
                         << QStringList {"A", "B"};
    // Each array element yields one entry, even when it holds no usable address. The number 5, the
    // object without MacAddress and the address that is a number all become empty texts, so four
    // elements give four entries.
    QTest::newRow("odd elements") << QByteArray(
        R"([{"MacAddress":"A"}, 5, {"Other":"x"}, {"MacAddress":7}])")
                                  << QStringList {"A", "", "", ""};
    QTest::newRow("not an array") << QByteArray(R"({"MacAddress":"A"})") << QStringList {};
    // Cut off in the middle of an object: nothing of it is used, and the list starts empty.
    QTest::newRow("not JSON") << QByteArray("[{\"MacAddress\":") << QStringList {};
    QTest::newRow("empty file") << QByteArray() << QStringList {};
}

void TestBeaconWhiteList::loadsWhatTheFileHolds()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, entries);
    writeFile(contents);
    BeaconWhiteList list(nullptr);
    QCOMPARE(list.getMacWhiteList(), entries);
}

void TestBeaconWhiteList::duplicatesInTheFile()
{
    writeFile(R"([{"MacAddress":"A"},{"Other":1},{"MacAddress":"B"},{"MacAddress":"A"}])");
    BeaconWhiteList list(nullptr);
    // Loading keeps duplicates, unlike addEntry.
    QCOMPARE(list.getMacWhiteList(), (QStringList {"A", "", "B", "A"}));
    list.removeEntry(QStringLiteral("A"));
    BeaconWhiteList reloaded(nullptr);
    // Removing takes the first match only: of A, empty, B, A the last three remain.
    QCOMPARE(reloaded.getMacWhiteList(), (QStringList {"", "B", "A"}));
    // The element that had only Other is written back as an entry with an empty address.
    QVERIFY(fileContents().contains(QLatin1String("\"MacAddress\": \"\"")));
}

void TestBeaconWhiteList::unwritableFileKeepsTheListInMemory()
{
    QTemporaryDir elsewhere;
    const QString missingFolder = elsewhere.path() + "/missing/BeaconWhiteList.json";
    // The folder does not exist, so the save inside addEntry fails, yet the entry stays in the
    // list.
    BeaconWhiteList list(missingFolder, nullptr);
    list.addEntry(QStringLiteral("AA"));
    QCOMPARE(list.getMacWhiteList(), QStringList {"AA"});
    QVERIFY(!QFile::exists(missingFolder));
    QVERIFY(QDir().mkpath(elsewhere.path() + "/missing"));
    list.addEntry(QStringLiteral("BB")); // a later save succeeds with both
    BeaconWhiteList reloaded(missingFolder, nullptr);
    QCOMPARE(reloaded.getMacWhiteList(), (QStringList {"AA", "BB"}));
}

// The disk fills up while the list is written out: the file keeps the last list saved whole,
// the list in memory has the new entry, and the next save with room writes it.
void TestBeaconWhiteList::fullDiskKeepsTheFileWhole()
{
    BeaconWhiteList list(nullptr);
    list.addEntry(QStringLiteral("AC:23:3F:00:00:01"));
    const QString before = fileContents();
    {
        // One entry makes a text of 58 bytes and two make 113. The cap of 78 therefore lets a
        // write begin and breaks it off partway.
        FileSizeCap cap {rlim_t(before.size() + 20)};
        QVERIFY(cap.active());
        list.addEntry(QStringLiteral("AC:23:3F:00:00:02"));
    }
    QCOMPARE(list.getMacWhiteList(), (QStringList {"AC:23:3F:00:00:01", "AC:23:3F:00:00:02"}));
    QCOMPARE(fileContents(), before);
    const QString name = QFileInfo(file).fileName();
    // The pattern matches any file whose name starts with the list's own, hidden ones included.
    QCOMPARE(QDir(QFileInfo(file).path()).entryList({name + "*"}, QDir::Files | QDir::Hidden),
        QStringList {name}); // no temporary file left

    // The cap ended with the block above, so this save has room for both entries.
    list.save();
    BeaconWhiteList reloaded(nullptr);
    QCOMPARE(reloaded.getMacWhiteList(), list.getMacWhiteList());
}

ORVANI_TEST_MAIN(TestBeaconWhiteList)
#include "tst_beaconwhitelist.moc"
