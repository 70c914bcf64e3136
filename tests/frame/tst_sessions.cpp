/*
 * Checks where the session storage lies and how session folders are made, copied and deleted.
 * Before each test and each data row init() removes the settings file, builds a new temporary
 * tree, lists sessions A and B as file URLs and selects A, so no test builds on the outcome of
 * another. The tests then change the list or the index through a settings object and read the
 * result through the path functions, which must follow these two values. A warning the code is to
 * log has to be announced with expectMessage() before the call that logs it.
 */
#include "Datalayer/Store.h"
#include "OrvaniHelper.h"
#include "SessionPaths.h"
#include "OrvaniTest.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

// Every path of the session the program asks for, and where it lies below the base path.
const struct
{
// A plain function pointer, so only static getters fit in the table. getDecaPlacePath() is called
// on the helper object and is checked apart from it.
QString (*get)();
// Folders end in a slash, the three JsonStorage files do not. Code that makes folders from this
// table has to take the parent of a file entry.
const char* tail;
} kPaths[] = {
    {&OrvaniHelper::getDataPath, "Data/"},
    {&OrvaniHelper::getDevicePath, "Devices/"},
    {&OrvaniHelper::getUserPath, "Users/"},
    {&OrvaniHelper::getTestLogPath, "TestLog/"},
    {&OrvaniHelper::getFirmwarePath, "Firmware/"},
    {&OrvaniHelper::getHostSoftwarePath, "HostSoftware/"},
    {&OrvaniHelper::getJsObjectPath, "JsObject/"},
    {&OrvaniHelper::getCloudSyncOutDir, "CloudSync/Outgoing/"},
    {&OrvaniHelper::getCloudSyncInDir, "CloudSync/Incoming/"},
    {&OrvaniHelper::getJsonStoragePath, "JsonStorage/"},
    {&OrvaniHelper::getBeaconWhiteListFile, "JsonStorage/BeaconWhiteList.json"},
    {&OrvaniHelper::getNurseMappingFile, "JsonStorage/NurseMapping.json"},
    {&OrvaniHelper::getRoomMappingFile, "JsonStorage/RoomMapping.json"},
    {&OrvaniHelper::getCalibrationPath, "Calibration/"},
    {&OrvaniHelper::getExportPath, "Exports/"},
    {&OrvaniHelper::getTempPath, "Temp/"},
    {&OrvaniHelper::getInterfacesPath, "Interfaces/"},
    {&OrvaniHelper::getHrBeltPath, "HeartRateBelts/"},
    {&OrvaniHelper::getKitPath, "Kits/"},
    {&OrvaniHelper::getTestSettingsPath, "TestSettings/"},
    {&OrvaniHelper::getDecaAnchorPath, "DecaAnchors/"},
    {&OrvaniHelper::getDecaTagPath, "DecaTags/"},
    {&Helper::getAppLogPath, "ApplicationLog/"},
};

// Session storage in a temporary tree:
//   <root>/Sessions/A   the active session
//   <root>/Sessions/B   another listed session
//   <root>/Elsewhere    a folder of the user's that is no session
class TestSessions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void treeIsCreated();
    void pathsFollowTheSelection();
    void basePathIsReadOnceAndFollowsWrites_data();
    void basePathIsReadOnceAndFollowsWrites();
    void basePath_data();
    void basePath();
    void sessionList();
    void writableTest();
    void copyTree();
    void copyStopsAtExistingFile();
    void deleteSession_data();
    void deleteSession();
    void deleteSessionKeepsTheUsersFiles_data();
    void deleteSessionKeepsTheUsersFiles();
    void newSessionFolder_data();
    void newSessionFolder();

private:
    // The session list holds file URLs, not plain paths; a plain path in it counts as unusable, as
    // basePath_data() shows.
    QString url(const QString& path) const { return QUrl::fromLocalFile(path).toString(); }
    QString path(const QString& relative) const
    {
        return root->path() + QLatin1Char('/') + relative;
    }
    static void writeFile(const QString& path, const QByteArray& content = "x");
    // Where a fresh install of the edition keeps its session (no edition stored: the first).
    static QString defaultSessionBase()
    {
        // Ends in a slash like every base path, because the tails are appended to it directly.
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
            + QStringLiteral("/OrvaniVANTU/Storage/");
    }

    // Removes its folder when it is replaced, so each init() also clears away the tree of the test
    // before.
    std::unique_ptr<QTemporaryDir> root;
    OrvaniHelper* helper = nullptr;
};

void TestSessions::initTestCase()
{
    helper = OrvaniTest::useProgramSettings();
}

void TestSessions::init()
{
    // Goes first, so that values written by an earlier test, such as a selection of 99, are gone
    // before the new ones are stored.
    QFile::remove(helper->settingsFileName());
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(path("Sessions/A")));
    QVERIFY(QDir().mkpath(path("Sessions/B/Data")));
    // Gives session B one data file. The delete tests use it to see whether B is untouched, and
    // copyTree() expects it in the copy.
    writeFile(path("Sessions/B/Data/1a.bxm"));
    QVERIFY(QDir().mkpath(path("Elsewhere/Data")));
    writeFile(path("Elsewhere/letter.txt"));
    helper->setSessionSetting({url(path("Sessions/A")), url(path("Sessions/B"))});
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    helper->setSetting(QStringLiteral("lastSessionPath"), url(path("Sessions")));
}

// Makes the missing parent folders and replaces an existing file. A failed QVERIFY returns from
// this helper only: the test is marked as failed, but its caller goes on.
void TestSessions::writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestSessions::treeIsCreated()
{
    QVERIFY(OrvaniHelper::assureAllDirectoriesExist());
    const QString base = path("Sessions/A/");
    QCOMPARE(Helper::getBasePath(), base);
    // Fewer folders than kPaths lists: Temp, Exports, Kits and others have a path but are not made
    // here. Sorting by name makes the comparison independent of the order in which they were
    // created.
    QStringList made = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(made,
        QStringList({"CloudSync", "Data", "Devices", "Firmware", "HostSoftware", "JsObject",
            "JsonStorage", "TestLog", "Users"}));
    QCOMPARE(QDir(base + QStringLiteral("CloudSync"))
                 .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({"Incoming", "Outgoing"}));
    QVERIFY(OrvaniHelper::assureAllDirectoriesExist()); // again: all exist

    // A folder that cannot be made fails the whole, the others are still made.
    QVERIFY(QDir(base + QStringLiteral("Users")).removeRecursively());
    writeFile(base + QStringLiteral("Users")); // a file in the way
    // Removed so that finding it afterwards proves that the failing call made it, not the
    // successful ones before.
    QVERIFY(QDir(base + QStringLiteral("JsonStorage")).removeRecursively());
    QVERIFY(!OrvaniHelper::assureAllDirectoriesExist());
    QVERIFY(QFileInfo(base + QStringLiteral("JsonStorage")).isDir());
}

void TestSessions::pathsFollowTheSelection()
{
    for (const char* session : {"A", "B"}) {
        // The list stays the same and only the index moves: 0 gives Sessions/A/, 1 gives
        // Sessions/B/.
        helper->setSetting(QStringLiteral("selectedSession"), session[0] == 'A' ? 0 : 1);
        const QString base = path(QStringLiteral("Sessions/%1/").arg(QLatin1String(session)));
        for (const auto& p : kPaths)
            QCOMPARE(p.get(), base + QLatin1String(p.tail));
        QCOMPARE(helper->getDecaPlacePath(), base + QStringLiteral("Places/"));
        // The name is the last folder of the session's path, "A" or "B".
        QCOMPARE(helper->getSessionName(), QString::fromLatin1(session));
    }
}

// Every file path of the data layer starts with the base path, asked from several threads and
// under its locks: it is not read from the settings file at every call (with the file gone
// meanwhile, the lookups still know the session), yet a write of the session list or the
// selection, through whichever settings object, is seen at once.
void TestSessions::basePathIsReadOnceAndFollowsWrites_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("session");
    QTest::newRow("selection") << "selection" << "Sessions/B/";
    QTest::newRow("selection through the shared object") << "shared selection" << "Sessions/B/";
    QTest::newRow("session list") << "list" << "Elsewhere/";
    QTest::newRow("list through the shared object") << "shared list" << "Elsewhere/";
}

void TestSessions::basePathIsReadOnceAndFollowsWrites()
{
    QFETCH(QString, write);
    QFETCH(QString, session);
    const QString a = path("Sessions/A/");
    // This lookup has to come before the file is moved away, as it is the one that reads the
    // settings; the later ones must manage without the file.
    QCOMPARE(Helper::getBasePath(), a);

    const QString file = helper->settingsFileName();
    const QString away = file + QStringLiteral(".away");
    QVERIFY(QFile::rename(file, away));
    {
        // The guard ends with this block, so the file is back before the writes below, also when a
        // comparison fails and returns early.
        const auto back = qScopeGuard([&] { QFile::rename(away, file); });
        QCOMPARE(Helper::getBasePath(), a);
        QCOMPARE(OrvaniHelper::getDataPath(), a + QStringLiteral("Data/"));
    }
    QVERIFY(QFileInfo::exists(file));

    // A second settings object beside helper. A write through either must replace the remembered
    // base path, or the other would go on using the old session's folder.
    Helper* shared = Helper::getInstance();
    const QStringList elsewhere {url(path("Elsewhere"))};
    if (write == QLatin1String("selection"))
        helper->setSetting(QStringLiteral("selectedSession"), 1);
    else if (write == QLatin1String("shared selection"))
        shared->setSetting(QStringLiteral("selectedSession"), 1);
    else if (write == QLatin1String("list"))
        helper->setSessionSetting(elsewhere);
    else
        shared->setSetting(QStringLiteral("sessions"), elsewhere);
    QCOMPARE(Helper::getBasePath(), path(session));
    QCOMPARE(OrvaniHelper::getDataPath(), path(session) + QStringLiteral("Data/"));
}

void TestSessions::basePath_data()
{
    // QVariant, because the stored values need not have the expected type: an empty list is stored
    // as an empty string, and the index may be text.
    QTest::addColumn<QVariant>("sessions");
    QTest::addColumn<QVariant>("selected");
    QTest::addColumn<bool>("unreadable"); // the settings file cannot be read
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("fallback"); // why the default session is used, or empty
    const QString a = QDir::tempPath() + QStringLiteral("/s/A");
    const QString fileA = QUrl::fromLocalFile(a).toString();
    const QString defaultBase = defaultSessionBase();
    QTest::newRow("selected") << QVariant(QStringList {fileA, "file:///x"}) << QVariant(0) << false
                              << a + "/" << "";
    QTest::newRow("second") << QVariant(QStringList {fileA, "file:///x"}) << QVariant(1) << false
                            << "/x/" << "";
    // Text that is no number counts as index 0 and selects the first session, with no fallback and
    // no warning.
    QTest::newRow("index no number") << QVariant(QStringList {fileA}) << QVariant("abc") << false
                                     << a + "/" << "";
    // A slash is appended without a look at the end of the entry, so ".../A/" gives ".../A//".
    // Code that compares base paths as text must allow for this.
    QTest::newRow("trailing slash")
        << QVariant(QStringList {fileA + "/"}) << QVariant(0) << false << a + "//" << "";
    // An empty entry keeps its place in the list. Index 0 names it and leads to the default
    // session, although a usable session follows at index 1.
    QTest::newRow("empty entry") << QVariant(QStringList {"", fileA}) << QVariant(0) << false
                                 << defaultBase << "the selected session \"\" is no local folder";
    // An unusable selection puts the session in the default folder, as on a fresh install,
    // never in the working folder, and says so.
    QTest::newRow("no session") << QVariant(QString()) << QVariant(0) << false << defaultBase
                                << "no session is listed";
    // The index counts from 0, so with one session 1 is already past the end.
    QTest::newRow("index = count") << QVariant(QStringList {fileA}) << QVariant(1) << false
                                   << defaultBase << "the selection 1 names none of the 1 sessions";
    QTest::newRow("index 99") << QVariant(QStringList {fileA, fileA + "2"}) << QVariant(99) << false
                              << defaultBase << "the selection 99 names none of the 2 sessions";
    QTest::newRow("negative index") << QVariant(QStringList {fileA}) << QVariant(-1) << false
                                    << defaultBase << "the selection -1 names none of the 1 sessions";
    // Only a local folder can be a session: never the root of the file system.
    QTest::newRow("plain path") << QVariant(QStringList {a}) << QVariant(0) << false << defaultBase
                                << QStringLiteral("the selected session \"%1\" is no local folder").arg(a);
    // The scheme says file, but "relstore" has no leading slash and would depend on the folder the
    // program was started from.
    QTest::newRow("file URL of a relative path")
        << QVariant(QStringList {"file:relstore"}) << QVariant(0) << false << defaultBase
        << "the selected session \"file:relstore\" is no local folder";
    QTest::newRow("remote URL") << QVariant(QStringList {"https://host/x"}) << QVariant(0) << false
                                << defaultBase
                                << "the selected session \"https://host/x\" is no local folder";
    // The full reason names the settings file, whose path the test function knows, so it replaces
    // this placeholder there.
    QTest::newRow("settings file unreadable") << QVariant(QStringList {fileA}) << QVariant(0) << true
                                              << defaultBase << "unreadable";
}

void TestSessions::basePath()
{
    QFETCH(QVariant, sessions);
    QFETCH(QVariant, selected);
    QFETCH(bool, unreadable);
    QFETCH(QString, base);
    QFETCH(QString, fallback);
    // Written before the settings file is moved away, so in the unreadable case the stored values
    // are good and the failed read alone causes the fallback.
    helper->setSetting(QStringLiteral("sessions"), sessions);
    helper->setSetting(QStringLiteral("selectedSession"), selected);

    // A folder where the settings file should be: nothing can be read from it.
    const QString file = helper->settingsFileName();
    const QString away = file + QStringLiteral(".away");
    if (unreadable) {
        QVERIFY(QFile::rename(file, away));
        QVERIFY(QDir().mkdir(file));
        fallback = QStringLiteral("the settings file %1 cannot be read").arg(file);
    }
    // Also runs when a check below fails. rmdir() removes only an empty folder, and the real file
    // is moved back only once the folder in its place is gone.
    const auto back = qScopeGuard([&] {
        if (unreadable && QDir().rmdir(file))
            QFile::rename(away, file);
    });

    if (!fallback.isEmpty())
        OrvaniTest::expectMessage(QtWarningMsg,
            QStringLiteral("Session selection not usable (%1); using the default session %2")
                .arg(fallback, base));
    QCOMPARE(Helper::getBasePath(), base);
    QCOMPARE(OrvaniHelper::getDataPath(), base + QStringLiteral("Data/"));
    // The same reason that was logged is kept for callers; it is empty when the selection is
    // usable.
    QCOMPARE(Helper::sessionFallbackReason(), fallback);
    OrvaniTest::verifyExpectations(); // said once, not at every lookup

    if (fallback.isEmpty())
        return;
    // The program makes its folders at start: in the default session, not in the folder it
    // was started from, where the user keeps other things.
    QTemporaryDir startedIn;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(startedIn.path()));
    // Declared after the temporary folder and therefore run before its removal, so the process is
    // not left in a folder that is being deleted.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    writeFile(startedIn.path() + QStringLiteral("/Thesis/Chapters/one.tex"));
    QVERIFY(OrvaniHelper::assureAllDirectoriesExist());
    // Only the user's folder is there: none of the program's folders was made relative to the
    // working folder.
    QCOMPARE(QDir(startedIn.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList {"Thesis"});
    QVERIFY(QFileInfo(base + QStringLiteral("Data")).isDir());
}

void TestSessions::sessionList()
{
    helper->setSetting(QStringLiteral("selectedSession"), 1);
    const QStringList three {url(path("Sessions/A")), url(path("Sessions/B")), url(path("C"))};
    helper->setSessionSetting(three);
    QCOMPARE(helper->getSessionSetting(), three);
    // Index 1 is still valid in the longer list, so storing a new list must not reset it.
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 1); // unchanged

    helper->setSessionSetting({url(path("Sessions/B"))});
    QCOMPARE(helper->getSessionSetting().size(), 1);

    // Clearing the list stores an empty string, which reads back as an empty list and not as a
    // list with one empty entry. It also puts the index back to 0, since 1 would name nothing.
    helper->setSessionSetting({});
    QCOMPARE(helper->getSessionSetting(), QStringList());
    QCOMPARE(helper->getSetting(QStringLiteral("sessions")).toString(), QString());
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 0);
    // Without sessions the program works in the default session.
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Session selection not usable (no session is listed); using the default "
                       "session %1").arg(defaultSessionBase()));
    QCOMPARE(Helper::getBasePath(), defaultSessionBase());
    QCOMPARE(helper->getSessionName(), QStringLiteral("Storage"));
}

void TestSessions::writableTest()
{
    const QString base = path("Sessions/A/");
    // A user's file with a likely name for a write test. The check must neither overwrite nor
    // remove it, and must clear away whatever it writes itself.
    writeFile(base + QStringLiteral("test.txt"), "the user's own");
    QVERIFY(helper->isBasePathWritable());
    QCOMPARE(QDir(base).entryList(QDir::Files), QStringList {"test.txt"}); // nothing left behind
    QFile own(base + QStringLiteral("test.txt"));
    QVERIFY(own.open(QIODevice::ReadOnly));
    QCOMPARE(own.readAll(), QByteArray("the user's own"));

    helper->setSessionSetting({url(path("Missing/Session"))});
    QVERIFY(!helper->isBasePathWritable());
    // The check only reports; it must not make the missing folder in order to write to it.
    QVERIFY(!QFileInfo::exists(path("Missing")));

    // With the data category's debug output on, the result is logged as one plain line.
    static QStringList logged;
    // The list is static because a message handler is a plain function pointer, and a lambda that
    // captures a local cannot become one. Being static, it has to be emptied first.
    logged.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("ov.Data.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged << message; });
    // No check stands between installing the handler and putting the old one back: a failing one
    // would return and leave all later messages going into this list.
    helper->isBasePathWritable();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(logged, QStringList{QStringLiteral("Storage ") + path("Missing/Session/")
                                 + QStringLiteral(" writable: false")});
}

void TestSessions::copyTree()
{
    writeFile(path("Sessions/B/Data/1a/track.bxst"), "samples");
    writeFile(path("Sessions/B/.hidden"), "skip");
    // Data/loop leads back to the folder being copied, so a copy that followed links would go
    // round in it. The link is left out of the copy altogether.
    QVERIFY(QFile::link(path("Sessions/B"), path("Sessions/B/Data/loop"))); // points back up
    const QString copy = path("Copy");
    QVERIFY(helper->copyRecursively(path("Sessions/B"), copy));
    QFile track(copy + QStringLiteral("/Data/1a/track.bxst"));
    QVERIFY(track.open(QIODevice::ReadOnly));
    QCOMPARE(track.readAll(), QByteArray("samples"));
    QVERIFY(QFileInfo::exists(copy + QStringLiteral("/Data/1a.bxm")));
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral("/.hidden")));
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral("/Data/loop")));

    // A missing source fails before the target folder is made, so no empty copy is left that might
    // pass for a session.
    QVERIFY(!helper->copyRecursively(path("NoSuchFolder"), path("Copy2")));
    QVERIFY(!QFileInfo::exists(path("Copy2")));
}

void TestSessions::copyStopsAtExistingFile()
{
    writeFile(path("Src/a.txt"), "new a");
    writeFile(path("Src/b.txt"), "new b");
    writeFile(path("Dst/b.txt"), "old b");
    // One name that exists on both sides, b.txt, fails the whole copy. What became of a.txt is not
    // checked, so a caller must reckon with a partly filled target.
    QVERIFY(!helper->copyRecursively(path("Src"), path("Dst")));
    QFile b(path("Dst/b.txt"));
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), QByteArray("old b")); // never overwritten
}

void TestSessions::deleteSession_data()
{
    QTest::addColumn<QString>("target"); // below the temporary root, or a whole URL
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("refusal"); // the warning's reason
    QTest::newRow("listed session") << "Sessions/B" << true << "";
    // Names session B by another route. The target has to be resolved before it is looked up in
    // the list, as comparing the text would refuse it.
    QTest::newRow("listed session, named through dot-dot") << "Sessions/Empty/../B" << true << "";
    QTest::newRow("unlisted session in the same folder")
        << "Sessions/Old" << false << "not a listed session";
    // The folder names alone prove nothing: Temp and Data are here too, but the folder is not in
    // the list.
    QTest::newRow("user's project folder holding Temp and Data")
        << "Sessions/Project" << false << "not a listed session";
    QTest::newRow("listed, never opened") << "Sessions/Empty" << false << "the folder is no session";
    QTest::newRow("listed, some session folders missing")
        << "Sessions/Partial" << false << "the folder is no session";
    // Its Data is a link to Elsewhere/Data. A check that follows links would take this for a
    // complete session.
    QTest::newRow("listed, session folders are links")
        << "Sessions/Linked" << false << "the folder is no session";
    QTest::newRow("active session") << "Sessions/A" << false << "it is or holds the active session";
    // Resolves to Sessions, which the test puts in the list. Being listed is therefore not enough:
    // deleting it would take the active session A along.
    QTest::newRow("listed folder holding the active session")
        << "Sessions/A/.." << false << "it is or holds the active session";
    QTest::newRow("outside the sessions") << "Elsewhere" << false << "not a listed session";
    // Starts with the path of a listed session but resolves to Elsewhere, so a comparison of the
    // beginning of the path would let it through.
    QTest::newRow("dot-dot escape")
        << "Sessions/B/../../Elsewhere" << false << "not a listed session";
    QTest::newRow("listed link to a session elsewhere") << "Sessions/Link" << false << "it is a link";
    QTest::newRow("missing") << "Sessions/Gone" << false << "no such folder";
    // The prefix "url:" tells the test to pass the rest as it stands instead of building a file
    // URL from a path below the root.
    QTest::newRow("remote URL") << "url:https://host/Sessions/B" << false
                                << "not the URL of a local folder";
    QTest::newRow("plain path") << "url:/" << false << "not the URL of a local folder";
    // Started from the folder that holds the sessions, the relative path would name session B.
    QTest::newRow("file URL of a relative path")
        << "url:file:Sessions/B" << false << "not the URL of a local folder";
}

// Only a listed session that holds the session folders is deleted. The probe that found the
// fault: a user's project folder beside the sessions, holding "Temp/", was deleted.
void TestSessions::deleteSession()
{
    QFETCH(QString, target);
    QFETCH(bool, deleted);
    QFETCH(QString, refusal);
    // The session folders the program makes, in a folder of the tree.
    auto makeSessionTree = [this](const QString& relative) {
        // The folders are made in the active session, so each tree is made active in turn. This
        // overwrites the list, which is why the real one is stored only after all trees exist.
        helper->setSessionSetting({url(path(relative))});
        helper->setSetting(QStringLiteral("selectedSession"), 0);
        return OrvaniHelper::assureAllDirectoriesExist();
    };
    for (const char* session : {"Sessions/A", "Sessions/B", "Sessions/Old", "Sessions/Linked",
                                "Elsewhere/Real"})
        QVERIFY(makeSessionTree(QLatin1String(session)));
    QVERIFY(QDir().mkpath(path("Sessions/Empty")));
    QVERIFY(QDir().mkpath(path("Sessions/Partial/Data")));
    QVERIFY(QDir().mkpath(path("Sessions/Partial/Temp")));
    writeFile(path("Sessions/Project/Temp/draft.txt"));
    writeFile(path("Sessions/Project/Data/survey.csv"));
    QVERIFY(QDir(path("Sessions/Linked/Data")).removeRecursively());
    QVERIFY(QFile::link(path("Elsewhere/Data"), path("Sessions/Linked/Data")));
    // The link leads to a complete session tree, so it can be refused only for being a link, not
    // for missing folders.
    QVERIFY(QFile::link(path("Elsewhere/Real"), path("Sessions/Link")));
    QStringList listed;
    // Old, Project and Elsewhere are left out on purpose, as their rows expect "not a listed
    // session". Sessions itself is listed for the "Sessions/A/.." row.
    for (const char* session : {"Sessions/A", "Sessions/B", "Sessions/Empty", "Sessions/Partial",
                                "Sessions/Linked", "Sessions/Link", "Sessions"})
        listed << url(path(QLatin1String(session)));
    helper->setSessionSetting(listed);
    helper->setSetting(QStringLiteral("selectedSession"), 0);

    const QString storagePath = target.startsWith(QLatin1String("url:"))
        ? target.mid(4)
        : QStringLiteral("file://") + path(target);
    const QString startedFrom = QDir::currentPath();
    // Makes "file:Sessions/B" point to an existing listed session if it were taken relative to the
    // working folder, so that only the refusal protects it.
    QVERIFY(QDir::setCurrent(root->path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(startedFrom); });
    if (!deleted)
        OrvaniTest::expectMessage(
            QtWarningMsg, QStringLiteral("Session %1 not deleted: %2").arg(storagePath, refusal));
    QCOMPARE(helper->deleteSession(storagePath), deleted);
    if (deleted)
        QVERIFY(!QFileInfo::exists(path("Sessions/B")));

    // Whatever happened, nothing else is touched.
    QVERIFY(QFileInfo::exists(path("Sessions/A/Data")));
    QVERIFY(QFileInfo::exists(path("Sessions/Old/Data")));
    QVERIFY(QFileInfo::exists(path("Elsewhere/letter.txt")));
    QVERIFY(QFileInfo::exists(path("Elsewhere/Real/Data")));
    QVERIFY(QFileInfo::exists(path("Sessions/Project/Temp/draft.txt")));
    QVERIFY(QFileInfo::exists(path("Sessions/Project/Data/survey.csv")));
    QVERIFY(QFileInfo::exists(path("Sessions/Partial/Temp")));
    QVERIFY(QFileInfo::exists(path("Sessions/Empty")));
    // For a refused target B's data file must still be there too, also where the target named B by
    // a relative path.
    if (!deleted)
        QVERIFY(QFileInfo::exists(path("Sessions/B/Data/1a.bxm")));
    OrvaniTest::verifyExpectations();
}

void TestSessions::deleteSessionKeepsTheUsersFiles_data()
{
    QTest::addColumn<bool>("userFiles");
    QTest::newRow("session made in the user's thesis folder") << true;
    QTest::newRow("session folder of its own") << false;
}

// A session made in a folder that was in use (sessions made so before the chooser refused it):
// deleting it removes what the program made there, never the user's files beside it, nor those
// in a folder of the user's that the program took for one of its own ("Data", "Exports", ...).
void TestSessions::deleteSessionKeepsTheUsersFiles()
{
    QFETCH(bool, userFiles);
    const QString thesis = path("Thesis");
    // The user's, also in the folders whose names the program uses.
    const QStringList users {"Chapters/one.tex", "notes.txt", "Data/survey.csv", "Data/raw/1.txt",
        "Exports/figure.png", "Exports/table.csv", "Temp/draft.txt", "Kits/parts.ods",
        "ApplicationLog/notes.md", "JsonStorage/contacts.json", "Firmware/readme.pdf",
        "CloudSync/notes.txt"};
    if (userFiles) {
        // Each file holds its own relative path as content, so the check at the end can tell that
        // it was neither replaced nor mixed up with another.
        for (const QString& file : users)
            writeFile(thesis + QLatin1Char('/') + file, file.toUtf8());
        QVERIFY(QDir().mkpath(thesis + QStringLiteral("/Figures"))); // empty, yet the user's
    }
    // The thesis folder has to be the active session while its folders are made, because the path
    // functions and the Store work below the active base path.
    helper->setSessionSetting({url(path("Sessions/A")), url(thesis)});
    helper->setSetting(QStringLiteral("selectedSession"), 1);
    // The session in use: every folder the program makes in it, with what the program puts there.
    QVERIFY(OrvaniHelper::assureAllDirectoriesExist());
    // The added "x" makes one call serve folders and files: "Data/x" has the parent Data,
    // "JsonStorage/RoomMapping.jsonx" has the parent JsonStorage.
    for (const auto& p : kPaths)
        QVERIFY(QDir().mkpath(QFileInfo(p.get() + QStringLiteral("x")).absolutePath()));
    QVERIFY(QDir().mkpath(helper->getDecaPlacePath()));
    // Many of these lie in the same folders as the user's files, such as Data/1a2b.bxm beside
    // Data/survey.csv. The delete must therefore decide file by file and cannot remove a folder by
    // its name.
    const QStringList program {"Data/1a2b.bxm", "Data/1a2b.bxm.Ab3xYz",
        "Data/1a2b/c0ffee/1a2b_c0ffee_110.bxst", "Data/1a2b-2/c0ffee/1a2b_c0ffee.bxt",
        "Devices/b10ad000001.bxd", "TestLog/Test_7_2024_05_01.log",
        "Firmware/OrvaniteFirmware_190513120000V4KQ.bin", "Firmware/index.txt",
        "HostSoftware/index.txt", "HostSoftware/currentUpdate.zip",
        "HostSoftware/currentUpdate.zip.sig", "JsObject/profile_settings",
        "CloudSync/Outgoing/1a2b.zip", "CloudSync/Incoming/Data/1a2b.json",
        "JsonStorage/BeaconWhiteList.json", "JsonStorage/NurseMapping.json",
        "JsonStorage/RoomMapping.json", "Calibration/1a2b_b10ad000001.bxcdm",
        "Exports/Walk_2024_05_01_10_00_00_Left shin_b10ad000001_AccX.csv",
        "Exports/Export_Walk_2024_05_01/Raw_64Hz/hip.csv",
        "Temp/HostSoftwareUpdate/launchUpdater.sh", "Temp/sampledata-a1B2c3/1a2b.bxm",
        "Temp/removing-1a2b-b10ad000001-1700000000000/x.bxtc", "Interfaces/1f.bxi",
        "HeartRateBelts/a1b2c3d4e5f6.hrb", "Kits/5.bxk", "Kits/6.rik", "Kits/7.bxvk", "Kits/8.bxdk",
        "Places/9.dpl", "TestSettings/TestBigDataProcessing.json",
        "ApplicationLog/ApplicationLog_2024_05_01_10_00.log", "ApplicationLog/Timing.log"};
    for (const QString& file : program)
        writeFile(thesis + QLatin1Char('/') + file);
    // Written through the Store and not with writeFile(), so the commlogs folder gets the layout
    // the program really gives it. It goes to the thesis folder only while that is still selected.
    Store::writeChunk(Store::instance()->commLog(QStringLiteral("ttyUSB0")), "frame");
    Store::drop();
    QVERIFY(QFileInfo(thesis + QStringLiteral("/commlogs")).isDir());

    // The active session is refused by deleteSession(), so the selection moves to A first.
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    QVERIFY(helper->deleteSession(url(thesis)));

    if (!userFiles) {
        // With nothing of the user's inside, the session folder itself goes too. If it is still
        // there, the failure message lists what was left in it.
        QVERIFY2(!QFileInfo::exists(thesis),
            qPrintable(QDir(thesis).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ')));
        return;
    }
    QStringList left;
    QDirIterator it(thesis, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Folders with content are stood for by the files in them. An empty folder is listed
        // itself, so a program folder that was emptied but not removed would show up as a
        // difference.
        if (it.fileInfo().isFile() || QDir(it.filePath()).isEmpty())
            left.append(it.filePath().mid(thesis.size() + 1));
    }
    left.sort();
    // The empty folder Figures must survive as well: being empty does not make a folder the
    // program's.
    QStringList expected = users + QStringList {"Figures"};
    expected.sort();
    QCOMPARE(left, expected);
    for (const QString& file : users) {
        QFile kept(thesis + QLatin1Char('/') + file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), file.toUtf8());
    }
}

void TestSessions::newSessionFolder_data()
{
    QTest::addColumn<QString>("folder"); // below the temporary root
    QTest::addColumn<int>("result");
    using R = SessionPaths::NewSessionFolder;
    // Neither New nor New/Run exists, so the missing parent has to be made too.
    QTest::newRow("new folder") << "New/Run" << int(R::Ready);
    QTest::newRow("existing empty folder") << "Empty" << int(R::Ready);
    QTest::newRow("folder with the user's files") << "Thesis" << int(R::NotEmpty);
    // A hidden file counts as content. A plain folder listing would leave it out and take the
    // folder for empty.
    QTest::newRow("folder with a hidden file only") << "Hidden" << int(R::NotEmpty);
    QTest::newRow("a file") << "Thesis/notes.txt" << int(R::NotAFolder);
    // Refused although its target is empty: a session must be a real folder, and deleteSession()
    // refuses links as well.
    QTest::newRow("link to an empty folder") << "EmptyLink" << int(R::NotAFolder);
    QTest::newRow("below a file") << "Thesis/notes.txt/Run" << int(R::Failed);
}

// A new session is a new or empty folder: a folder in use never becomes one, so that deleting
// the session can never reach files it did not make.
void TestSessions::newSessionFolder()
{
    QFETCH(QString, folder);
    QFETCH(int, result);
    writeFile(path("Thesis/Chapters/one.tex"));
    writeFile(path("Thesis/notes.txt"));
    writeFile(path("Hidden/.profile"));
    QVERIFY(QDir().mkpath(path("Empty")));
    QVERIFY(QFile::link(path("Empty"), path("EmptyLink")));
    // Takes the names of everything below the root, hidden entries included. They are sorted
    // because QDirIterator gives no fixed order, and two snapshots are compared.
    auto tree = [this] {
        QStringList entries;
        QDirIterator it(root->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next();
        entries.sort();
        return entries;
    };
    // Taken after all the folders and links above are made, so any difference later comes from
    // makeNewSessionFolder().
    const QStringList before = tree();

    QCOMPARE(int(SessionPaths::makeNewSessionFolder(path(folder))), result);
    const bool ready = result == int(SessionPaths::NewSessionFolder::Ready);
    if (ready) {
        QVERIFY(QFileInfo(path(folder)).isDir());
        QVERIFY(QDir(path(folder)).isEmpty());
    } else {
        QCOMPARE(tree(), before); // nothing made, nothing touched
    }
    // The screen's text names the folder and why.
    const QString refusal = helper->newSessionFolderRefusal(path(folder));
    // Asked after the folder was made: New/Run now exists and is empty, which is still acceptable,
    // so the text stays empty.
    QCOMPARE(refusal.isEmpty(), ready);
    // The text shows the path in its cleaned form, so the check cleans its own path before
    // searching for it.
    if (!ready)
        QVERIFY2(refusal.contains(QDir::cleanPath(path(folder))), qPrintable(refusal));
}

// The class has Q_OBJECT in a .cpp file, so its moc output must be included after the class;
// without it the build fails at link time.
ORVANI_TEST_MAIN(TestSessions)
#include "tst_sessions.moc"
