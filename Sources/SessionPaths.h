#pragma once

#include <QString>
#include <QStringList>

class Helper;

// The folders of the selected session. Every folder lies below the session's base path, ends in
// "/" and is derived anew on every call, so a change of session redirects all later file work at
// once.
namespace SessionPaths {

QString dataPath();
QString devicePath();
QString userPath();
QString testLogPath();
QString firmwarePath();
QString hostSoftwarePath();
QString jsObjectPath();
QString cloudSyncOutDir();
QString cloudSyncInDir();
QString jsonStoragePath();
QString beaconWhiteListFile();
QString nurseMappingFile();
QString roomMappingFile();
QString calibrationPath();
QString exportPath();
QString tempPath();
QString interfacesPath();
QString hrBeltPath();
QString kitPath();
QString decaPlacePath();
QString testSettingsPath();
QString decaAnchorPath();
QString decaTagPath();

// Makes the folder and its missing parents; true when it exists afterwards.
bool assureDirectoryExists(const QString& path);
// Makes the fixed folders of the session; every folder is tried, true when all exist.
bool assureAllDirectoriesExist();

// URL of the default session folder of an edition: "Orvani" + its code name + "/Storage" in the
// user's documents folder. A fresh install lists it as its one session.
QString defaultSessionUrl(quint8 edition);

// Local path of a "file" URL; the empty text for any other URL.
QString localFileFromUrl(const QString& urlString);
// Whether a file can be created in the base path (user files there are never touched).
bool isBasePathWritable();
// Deletes a session's data: only a session listed in the settings object (so call it before the
// session leaves the list) that holds the session folders the program makes, never the active
// session or a folder holding it, never a link; anything else is refused with a warning and
// false. Only the folders the program makes in a session are removed, then the session folder
// when nothing else is left in it: files of the user's beside the session stay.
bool deleteSession(Helper& settings, const QString& storagePath);

enum class NewSessionFolder {
    Ready,      // made, or an existing empty folder
    NotEmpty,   // an existing folder that holds something: never made a session
    NotAFolder, // a file or a link stands there
    Failed,     // could not be made
};
// Prepares the folder of a new session. A folder that is in use already (it holds anything)
// is refused: the session's data would mix with the user's files.
NewSessionFolder makeNewSessionFolder(const QString& localPath);
// Copies a folder tree; never overwrites, false at the first failure (what was copied stays).
bool copyRecursively(const QString& sourceFolder, const QString& destFolder);

} // namespace SessionPaths
