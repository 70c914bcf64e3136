/*
 * Checks that named variant maps survive being saved as JSON files, and that a failed save leaves
 * the earlier file intact. Before each test and each data row, init builds a new session folder
 * and points the settings at it, so files do not carry over. Most tests go through the helper's
 * saveJsObject and loadJsObject, while the full disk test calls JsonStore directly to see the
 * returned result. Disk shortage is imitated by a FileSizeCap that lives for one block. The last
 * test also watches NotificationHub, whose errors are what the user gets to see.
 */
#include "FileSizeCap.h"
#include "JsonStore.h"
#include "NotificationHub.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <cstring>

class TestJsonStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void roundTrip();
    void emptyMap();
    void missingAndBrokenFiles();
    void namesStayInsideTheFolder_data();
    void namesStayInsideTheFolder();
    void unusableName();
    void noFolderNoFile();
    void fullDiskKeepsTheLastObject_data();
    void fullDiskKeepsTheLastObject();
    void layoutThatCannotBeSavedIsToldOnce_data();
    void layoutThatCannotBeSavedIsToldOnce();

private:
    QByteArray read(const QString& name) const;
    // Owns the folder tree of the current test; replacing it in init removes the previous one from
    // disk.
    std::unique_ptr<QTemporaryDir> root;
    QString session;
    OrvaniHelper* helper = nullptr;
};

void TestJsonStore::initTestCase()
{
    helper = OrvaniTest::useProgramSettings();
}

void TestJsonStore::init()
{
    root = std::make_unique<QTemporaryDir>();
    // The session lies two levels below the root, so a name that climbs out of JsObject would
    // still land inside the temporary tree, where the tests can see it.
    session = root->path() + QStringLiteral("/Sessions/A");
    helper->setSessionSetting({QUrl::fromLocalFile(session).toString()});
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    // Creates the session's folders, JsObject among them; this has to follow the two settings that
    // say where the session is.
    QVERIFY(OrvaniHelper::assureAllDirectoriesExist());
}

// Reads the raw file past the store. A missing file and an empty one both give an empty array.
QByteArray TestJsonStore::read(const QString& name) const
{
    QFile file(session + QStringLiteral("/JsObject/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the plot page keeps: charts per device serial, each a numbered list of entries.
void TestJsonStore::roundTrip()
{
    const QVariantMap charts {
        {"3c4d",
            QVariantMap {{"0", QVariantMap {{"track", 257}, {"label", "Acc X"}}},
                {"1", QVariantMap {{"track", 258}, {"label", "Gyro Ä"}}}}},
        {"list", QVariantList {1, "two", 3.5, true}},
        {"offset", -12.25},
    };
    const QString name = QStringLiteral("1a2bPlotterSettings3c4d");
    helper->saveJsObject(name, charts);
    // JSON has a single number type, so 257 need not come back as an int; QVariant compares
    // numbers by value across numeric types.
    QCOMPARE(helper->loadJsObject(name), charts);
    QVERIFY(read(name).contains("\n    \"3c4d\"")); // indented text

    // The file holds only the last object saved under its name.
    helper->saveJsObject(name, QVariantMap {{"rightLeg", QVariantMap {{"pitchOffset", 2}}}});
    // The second save replaces the file instead of merging into it, so the keys of charts are
    // gone.
    QCOMPARE(helper->loadJsObject(name).keys(), QStringList {"rightLeg"});
    // Hidden files are listed too, so that a leftover with a leading dot would be noticed.
    QCOMPARE(QDir(session + QStringLiteral("/JsObject")).entryList(QDir::Files | QDir::Hidden),
        QStringList {name}); // no temporary file left
}

void TestJsonStore::emptyMap()
{
    helper->saveJsObject(QStringLiteral("empty"), QVariantMap());
    // An empty map still produces a file with a valid object in it.
    QCOMPARE(read(QStringLiteral("empty")).trimmed(), QByteArray("{\n}"));
    QCOMPARE(helper->loadJsObject(QStringLiteral("empty")), QVariantMap());
}

void TestJsonStore::missingAndBrokenFiles()
{
    // The expectation has to be set before the call that logs. A load warning has a full stop
    // before the name, a save warning a colon.
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("Couldn't open save file. neverSaved"));
    QCOMPARE(helper->loadJsObject(QStringLiteral("neverSaved")), QVariantMap());
    OrvaniTest::verifyExpectations();

    // Content that is no JSON object reads as empty, without a message.
    for (const QByteArray& content :
        {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray("{\"a\": 1")}) {
        QFile file(session + QStringLiteral("/JsObject/broken"));
        // WriteOnly truncates the file, so the three contents do not mix. The last of them is an
        // object cut off before its closing brace.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(helper->loadJsObject(QStringLiteral("broken")), QVariantMap());
    }
}

void TestJsonStore::namesStayInsideTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    // Unfiltered, this name would lead from JsObject up to Sessions/Elsewhere, which is why the
    // test also lists the Sessions folder.
    QTest::newRow("parent escape") << "../../Elsewhere/evil"
                                   << "Elsewhereevil";
    QTest::newRow("absolute") << "/tmp/evil"
                              << "tmpevil";
    // The slash is dropped and not replaced, so "a/b" and "ab" share one file.
    QTest::newRow("sub-folder") << "a/b"
                                << "ab";
    QTest::newRow("blanks") << "leg plot 1"
                            << "leg_plot_1";
}

void TestJsonStore::namesStayInsideTheFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    const QVariantMap value {{"k", "v"}};
    helper->saveJsObject(name, value);
    QCOMPARE(
        QDir(session + QStringLiteral("/JsObject")).entryList(QDir::Files), QStringList {fileName});
    // Loading takes the raw name as well, so callers need not know the name used on disk.
    QCOMPARE(helper->loadJsObject(name), value);
    // Nothing was written anywhere else.
    QCOMPARE(QDir(root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList {"Sessions"});
    QCOMPARE(QDir(root->path() + QStringLiteral("/Sessions"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList {"A"});
}

void TestJsonStore::unusableName()
{
    // Nothing of this name is left once dots and slashes are dropped, so there is no file to open.
    // The warnings quote the name as the caller gave it.
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("Couldn't open save file: ../.."));
    helper->saveJsObject(QStringLiteral("../.."), QVariantMap {{"k", 1}});
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("Couldn't open save file. ../.."));
    QCOMPARE(helper->loadJsObject(QStringLiteral("../..")), QVariantMap());
    QVERIFY(QDir(session + QStringLiteral("/JsObject")).isEmpty());
    OrvaniTest::verifyExpectations();
}

// The store never makes its folder; without it a save fails and says so.
void TestJsonStore::noFolderNoFile()
{
    QVERIFY(QDir(session + QStringLiteral("/JsObject")).removeRecursively());
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("Couldn't open save file: name"));
    helper->saveJsObject(QStringLiteral("name"), QVariantMap {{"k", 1}});
    QVERIFY(!QFileInfo::exists(session + QStringLiteral("/JsObject")));
    OrvaniTest::verifyExpectations();
}

void TestJsonStore::fullDiskKeepsTheLastObject_data()
{
    QTest::addColumn<int>("textLength");
    QTest::newRow("small file") << 1000;
    QTest::newRow("large file, limit in its tail") << 40000;
}

// A disk that fills up while the file is written out (the whole of a small file, the tail of a
// large one): the save fails and the object saved before stays, whole.
void TestJsonStore::fullDiskKeepsTheLastObject()
{
    QFETCH(int, textLength);
    const QString folder = session + QStringLiteral("/JsObject/");
    const QString name = QStringLiteral("plots");
    const QVariantMap earlier {{"k", "earlier"}};
    // Written without a cap, this is the object that has to outlive the failed save.
    QVERIFY(JsonStore::save(folder, name, earlier));
    const QByteArray before = read(name);

    const QVariantMap object {{"k", QString(textLength, QLatin1Char('v'))}};
    // Measures the indented text: 1000 letters make 1016 bytes, 40000 make 40016.
    const int size = QJsonDocument(QJsonObject::fromVariantMap(object)).toJson().size();
    OrvaniTest::expectMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^Couldn't write save file: plots .+")));
    // Starts as true so that the false checked below can only come from save. It is declared
    // outside the block because the checks wait until the cap is gone.
    bool saved = true;
    {
        // The small file of 1016 bytes meets a cap of 100. The large one of 40016 bytes meets
        // 39916, so the bulk fits and only the last 100 bytes fail.
        FileSizeCap cap {rlim_t(textLength > 16 * 1024 ? size - 100 : 100)};
        QVERIFY(cap.active());
        saved = JsonStore::save(folder, name, object);
    }
    OrvaniTest::verifyExpectations();
    QVERIFY(!saved);
    QCOMPARE(read(name), before);
    QCOMPARE(JsonStore::load(folder, name), earlier);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {name});

    // With the cap gone the same object is saved, so the earlier failure was due to room and left
    // nothing that blocks a later save.
    QVERIFY(JsonStore::save(folder, name, object));
    QCOMPARE(JsonStore::load(folder, name), object);
}

void TestJsonStore::layoutThatCannotBeSavedIsToldOnce_data()
{
    // Reuses the rows of the test above, since both need a small file and one that fails in its
    // tail.
    fullDiskKeepsTheLastObject_data();
}

// The screens save a layout at each change and let the answer go: one that could not be saved
// is told to the user once for a run of failures, and again after a save worked.
void TestJsonStore::layoutThatCannotBeSavedIsToldOnce()
{
    QFETCH(int, textLength);
    const QString name = QStringLiteral("1a2bPlotterSettings3c4d");
    const QVariantMap earlier {{"k", "earlier"}};
    helper->saveJsObject(name, earlier); // room: what failed before in this process is told again
    const QByteArray before = read(name);
    const auto object = [textLength](int n) {
        return QVariantMap {{"k", QString(textLength, QLatin1Char('v'))}, {"n", n}};
    };
    // One size serves for all the objects, since n stays a single digit from 0 to 4.
    const int size = QJsonDocument(QJsonObject::fromVariantMap(object(0))).toJson().size();
    const rlim_t cap = rlim_t(textLength > 16 * 1024 ? size - 100 : 100);
    const QRegularExpression logged(QStringLiteral("^Couldn't write save file: %1 .+").arg(name));

    // Created after the successful save and before the failing ones, so it counts just the errors
    // under test.
    QSignalSpy told(NotificationHub::instance(), &NotificationHub::error);
    // Both failures are logged, although only the first is told to the user.
    for (int i = 0; i < 2; ++i)
        OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap capped(cap);
        QVERIFY(capped.active());
        helper->saveJsObject(name, object(1));
        helper->saveJsObject(name, object(2)); // still failing: not told again
    }
    OrvaniTest::verifyExpectations();
    QCOMPARE(told.count(), 1);
    const QString text = told.at(0).at(0).toString();
    // The text must name the layout and carry the system's reason, here the one for a file that
    // grew too large.
    QVERIFY2(text.startsWith(QStringLiteral("The layout \"%1\" could not be saved: ").arg(name))
            && text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
        qPrintable(text));
    QCOMPARE(read(name), before);

    // A save that works tells nothing, so the count stays at 1, but it ends the run of failures
    // and the next one is told again.
    helper->saveJsObject(name, object(3));
    QCOMPARE(helper->loadJsObject(name), object(3));
    QCOMPARE(told.count(), 1);
    OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap capped(cap);
        helper->saveJsObject(name, object(4));
    }
    QCOMPARE(told.count(), 2);
    // The failed fourth object left the third in place.
    QCOMPARE(helper->loadJsObject(name), object(3));
}

ORVANI_TEST_MAIN(TestJsonStore)
#include "tst_jsonstore.moc"
