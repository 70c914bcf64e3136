#include "SessionPaths.h"

#include "Edition.h"
#include "FolderRemoval.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

namespace SessionPaths {

namespace {

// The folders assureAllDirectoriesExist makes, in this order.
const char* const kSessionFolders[] = {
    "Data/",     "Devices/",     "Users/",         "TestLog/",           "Firmware/",
    "HostSoftware/", "JsObject/", "CloudSync/Outgoing/", "CloudSync/Incoming/", "JsonStorage/",
};

QString sessionFolder(const char* name)
{
    return Helper::getBasePath() + QLatin1String(name);
}

// Canonical form of an existing folder, the empty text otherwise.
QString canonicalFolder(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

bool isInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || path == folder)
        return false;
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Every folder the program makes directly in a session folder (the folders above, those made by
// their writers: the records' folders, exports, logs, the updater's working folder, the
// communication logs), with the names of what the program itself puts in it, files and folders.
// Deleting a session removes these names and nothing else: a session made in a folder that was
// in use may share a folder with the user ("Data", "Exports", "Temp"), and what the program
// cannot name as its own there is the user's.
struct ProgramFolder
{
    const char* name;
    const char* files; // a pattern of file names; empty: none
    const char* folders; // a pattern of folder names; empty: none
};

// Stored records ("<id>.<ending>") and the temporary files of their saves ("<record>.XXXXXX").
const char kRecords[]
    = R"(^[^/]+\.(bxm|bxd|bxk|rik|bxvk|bxdk|dpl|bxi|bxcdm|hrb|bxt|bxst|bxtc|none)(\.[A-Za-z0-9]{6})?$)";

const ProgramFolder kProgramFolders[] = {
    // Measurements: records, and their data folders named by the id (a copy: "<id>-2").
    {"Data", kRecords, R"(^[0-9a-f]+(-[0-9]+)?$)"},
    {"Devices", kRecords, ""},
    {"Users", "", ""},
    {"TestLog", R"(\.log$)", ""},
    {"Firmware", R"(^(OrvaniteFirmware_.*|index\.txt)$)", ""},
    {"HostSoftware", R"(^(index\.txt|currentUpdate\.zip(\.sig)?)$)", ""},
    // The object store's names are sanitised and have no ending.
    {"JsObject", R"(^[A-Za-z0-9_-]+(\.[A-Za-z0-9]{6})?$)", ""},
    {"CloudSync", "", R"(^(Outgoing|Incoming)$)"},
    {"JsonStorage", R"(^(BeaconWhiteList|NurseMapping|RoomMapping)\.json$)", ""},
    {"Calibration", kRecords, ""},
    // "<label>_<start>_<device>_<serial>[_<track>].csv", and the editions' "Export_..." folders.
    {"Exports", R"(^.*_.*_.*_[0-9a-f]{6,16}(_[A-Za-z0-9_-]+)?\.csv$)", R"(^Export_)"},
    // The updater's folder, sample data being unpacked, device folders being deleted.
    {"Temp", "",
        R"(^(HostSoftwareUpdate|sampledata-[A-Za-z0-9]{6}|removing-[0-9a-f]+-[0-9a-f]+-[0-9]+)$)"},
    {"Interfaces", kRecords, ""},
    {"Kits", kRecords, ""},
    {"HeartRateBelts", kRecords, ""},
    {"Places", kRecords, ""},
    {"TestSettings", R"(\.json$)", ""},
    {"DecaAnchors", "", ""},
    {"DecaTags", "", ""},
    {"ApplicationLog", R"(\.log$)", ""},
    {"commlogs", R"(\.dat$)", ""},
};

bool isProgramFolder(const QFileInfo& entry)
{
    if (!entry.isDir() || entry.isSymLink())
        return false;
    for (const ProgramFolder& folder : kProgramFolders) {
        if (entry.fileName() == QLatin1String(folder.name))
            return true;
    }
    return false;
}

bool matches(const char* pattern, const QString& name)
{
    return *pattern && QRegularExpression(QLatin1String(pattern)).match(name).hasMatch();
}

// Removes from the program's folder what the program names as its own, and the folder when
// nothing else is left in it; the paths of what stays, below the session folder, go to kept.
// Answers whether everything of the program's could be removed.
bool removeProgramEntries(const QString& session, const ProgramFolder& folder, QStringList* kept)
{
    const QString path = session + QLatin1Char('/') + QLatin1String(folder.name);
    bool removed = true;
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // A link counts by its own kind: it is removed as a link, never followed.
        const bool isFolder = entry.isDir() && !entry.isSymLink();
        if (matches(isFolder ? folder.folders : folder.files, entry.fileName()))
            removed = FolderRemoval::removeTree(entry.filePath()) && removed;
        else
            kept->append(QLatin1String(folder.name) + QLatin1Char('/') + entry.fileName());
    }
    QDir().rmdir(path); // only when nothing stayed in it
    return removed;
}

// A session folder holds the folders the program makes in every session it opens, as folders of
// its own (not links). A folder of the user's that merely shares a name or two ("Data", "Temp")
// does not.
bool holdsSessionTree(const QString& folder)
{
    for (const char* name : kSessionFolders) {
        // Without its trailing "/": a link is then seen as the link, not as what it points to.
        const QFileInfo info(folder + QLatin1Char('/') + QLatin1String(name).chopped(1));
        if (!info.isDir() || info.isSymLink())
            return false;
    }
    return true;
}

} // namespace

QString dataPath() { return sessionFolder("Data/"); }
QString devicePath() { return sessionFolder("Devices/"); }
QString userPath() { return sessionFolder("Users/"); }
QString testLogPath() { return sessionFolder("TestLog/"); }
QString firmwarePath() { return sessionFolder("Firmware/"); }
QString hostSoftwarePath() { return sessionFolder("HostSoftware/"); }
QString jsObjectPath() { return sessionFolder("JsObject/"); }
QString cloudSyncOutDir() { return sessionFolder("CloudSync/Outgoing/"); }
QString cloudSyncInDir() { return sessionFolder("CloudSync/Incoming/"); }
QString jsonStoragePath() { return sessionFolder("JsonStorage/"); }
QString beaconWhiteListFile() { return jsonStoragePath() + QStringLiteral("BeaconWhiteList.json"); }
QString nurseMappingFile() { return jsonStoragePath() + QStringLiteral("NurseMapping.json"); }
QString roomMappingFile() { return jsonStoragePath() + QStringLiteral("RoomMapping.json"); }
QString calibrationPath() { return sessionFolder("Calibration/"); }
QString exportPath() { return sessionFolder("Exports/"); }
QString tempPath() { return sessionFolder("Temp/"); }
QString interfacesPath() { return sessionFolder("Interfaces/"); }
QString hrBeltPath() { return sessionFolder("HeartRateBelts/"); }
QString kitPath() { return sessionFolder("Kits/"); }
QString decaPlacePath() { return sessionFolder("Places/"); }
QString testSettingsPath() { return sessionFolder("TestSettings/"); }
QString decaAnchorPath() { return sessionFolder("DecaAnchors/"); }
QString decaTagPath() { return sessionFolder("DecaTags/"); }

bool assureDirectoryExists(const QString& path)
{
    return Helper::AssureDirectoryExists(path);
}

bool assureAllDirectoriesExist()
{
    bool all = true;
    for (const char* folder : kSessionFolders)
        all = assureDirectoryExists(sessionFolder(folder)) && all;
    return all;
}

QString defaultSessionUrl(quint8 edition)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromUserInput(documents + QStringLiteral("/Orvani") + Edition::codeName(edition)
                               + QStringLiteral("/Storage"))
        .toString();
}

QString localFileFromUrl(const QString& urlString)
{
    return QUrl(urlString, QUrl::TolerantMode).toLocalFile();
}

bool isBasePathWritable()
{
    const QString base = Helper::getBasePath();
    // A uniquely named file, so that a file of the user's in the folder is never touched.
    QTemporaryFile probe(base + QStringLiteral("orvani-write-test-XXXXXX"));
    const bool writable = probe.open();
    if (ovData().isDebugEnabled())
        qCDebug(ovData).noquote() << QStringLiteral("Storage ") + base + QStringLiteral(" writable: ")
                + QLatin1String(writable ? "true" : "false");
    return writable;
}

bool deleteSession(Helper& settings, const QString& storagePath)
{
    auto refuse = [&storagePath](const char* why) {
        qCWarning(ovApp).noquote() << QStringLiteral("Session %1 not deleted: %2")
                                    .arg(storagePath, QString::fromLatin1(why));
        return false;
    };
    const QString local = localFileFromUrl(storagePath);
    // A relative path would be taken from wherever the program was started.
    if (local.isEmpty() || QDir::isRelativePath(local))
        return refuse("not the URL of a local folder");
    // Removing through a link would remove whatever the link points to.
    if (QFileInfo(QDir::cleanPath(local)).isSymLink())
        return refuse("it is a link");
    const QString target = canonicalFolder(local);
    if (target.isEmpty())
        return refuse("no such folder");

    // Only a folder the program keeps as one of its sessions; the profile dialog deletes a
    // session before it takes it off the list.
    bool listed = false;
    for (const QString& session : settings.getSessionSetting()) {
        const QString path = localFileFromUrl(session);
        if (!path.isEmpty() && !QFileInfo(QDir::cleanPath(path)).isSymLink()
            && canonicalFolder(path) == target)
            listed = true;
    }
    if (!listed)
        return refuse("not a listed session");

    const QString active = canonicalFolder(Helper::getBasePath());
    if (!active.isEmpty() && (target == active || isInside(active, target)))
        return refuse("it is or holds the active session");
    if (!holdsSessionTree(target))
        return refuse("the folder is no session");

    // The folder may hold files of the user's beside the session and inside the folders the
    // program shares with them (a session made in a folder that was in use): only what the
    // program makes there goes. Links are removed as links; what they point to stays.
    bool removed = true;
    QStringList kept;
    for (const ProgramFolder& folder : kProgramFolders) {
        const QFileInfo info(target + QLatin1Char('/') + QLatin1String(folder.name));
        if (info.isDir() && !info.isSymLink())
            removed = removeProgramEntries(target, folder, &kept) && removed;
    }
    if (!removed) {
        qCWarning(ovApp).noquote()
            << QStringLiteral("Session %1 deleted only in part").arg(storagePath);
        return false;
    }
    if (!QDir().rmdir(target)) {
        // A program folder that stays is told by what stays in it.
        const QFileInfoList top = QDir(target).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : top) {
            if (!isProgramFolder(entry))
                kept.append(entry.fileName());
        }
        kept.sort();
        qCInfo(ovApp).noquote() << QStringLiteral(
            "Session %1 deleted; what the program did not make stays in %2: %3")
                                       .arg(storagePath, target, kept.join(QStringLiteral(", ")));
    }
    return true;
}

NewSessionFolder makeNewSessionFolder(const QString& localPath)
{
    if (localPath.isEmpty())
        return NewSessionFolder::Failed;
    const QFileInfo info(QDir::cleanPath(localPath));
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return NewSessionFolder::NotAFolder;
    if (info.exists()) {
        const QDir folder(info.filePath());
        if (!folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .isEmpty())
            return NewSessionFolder::NotEmpty;
        return NewSessionFolder::Ready;
    }
    return assureDirectoryExists(localPath) ? NewSessionFolder::Ready : NewSessionFolder::Failed;
}

bool copyRecursively(const QString& sourceFolder, const QString& destFolder)
{
    const QDir source(sourceFolder);
    if (!source.exists())
        return false;
    if (!QFileInfo(destFolder).isDir() && !QDir().mkdir(destFolder))
        return false;
    const QString sep = QDir::separator();
    const QStringList files = source.entryList(QDir::Files, QDir::NoSort);
    for (const QString& name : files) {
        if (!QFile::copy(sourceFolder + sep + name, destFolder + sep + name))
            return false;
    }
    // Linked folders are not followed: a link back up the tree would never end.
    const QStringList folders =
        source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QString& name : folders) {
        if (!copyRecursively(sourceFolder + sep + name, destFolder + sep + name))
            return false;
    }
    return true;
}

} // namespace SessionPaths
