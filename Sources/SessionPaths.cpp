#include "SessionPaths.h"

#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Every name the program makes directly in a session folder: the folders above, those made by
// their writers (the records' folders, exports, logs, the updater's working folder) and the
// communication logs. Deleting a session removes these and nothing else.
const char* const kProgramFolders[] = {
    "Data",        "Devices",  "Users",          "TestLog",     "Firmware",    "HostSoftware",
    "JsObject",    "CloudSync", "JsonStorage",   "Calibration", "Exports",     "Temp",
    "Interfaces",  "Kits",     "HeartRateBelts", "Places",      "TestSettings", "DecaAnchors",
    "DecaTags",    "ApplicationLog", "commlogs",
};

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

    // The folder may hold files of the user's beside the session (a session made in a folder
    // that was in use): only what the program makes there goes. Links inside are removed as
    // links; what they point to stays.
    bool removed = true;
    for (const char* name : kProgramFolders) {
        const QFileInfo info(target + QLatin1Char('/') + QLatin1String(name));
        if (info.isDir() && !info.isSymLink())
            removed = QDir(info.filePath()).removeRecursively() && removed;
    }
    if (!removed) {
        qCWarning(ovApp).noquote()
            << QStringLiteral("Session %1 deleted only in part").arg(storagePath);
        return false;
    }
    if (!QDir().rmdir(target))
        qCInfo(ovApp).noquote()
            << QStringLiteral("Session %1 deleted; the folder stays with the files the program did "
                              "not make")
                   .arg(storagePath);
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
