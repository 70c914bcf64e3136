#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// What saves that were killed between their temporary file and its rename leave behind: the
// save file's temporary "<name>.XXXXXX" (where the file system has no unnamed temporary files,
// or for the instant between linking one in and renaming it), and the marked temporaries of a
// change of the settings file. Removed at start, once nobody has touched them for kAgeS seconds, so that a
// save still running in another thread or program keeps its file.
namespace StaleTemporaries {

constexpr int kAgeS = 60;

// Removes the regular files of folder that isTemporary accepts by name and that were last
// changed kAgeS seconds ago or earlier; the names of the files removed.
QStringList remove(
    const QString& folder, const std::function<bool(const QByteArray& name)>& isTemporary);

// "<anything>.<ending>.XXXXXX", the ending in any case, X a letter or digit: the temporary of a
// save file whose name ends in ".<ending>".
bool isSaveFileTemporary(const QByteArray& name, const QString& ending);

// The name pattern of the temporaries a change of the settings file named fileName writes
// beside it: "<fileName>.change-XXXXXX". The mark "change-" sets them apart from files of the
// user's own beside the file ("Orvani.ini.backup"), which the start-up must not touch.
QString settingsTemporaryTemplate(const QString& fileName);

// The temporaries of a change beside the settings file named fileName:
// "<fileName>.change-XXXXXX" (the copy a change is written into), and what the settings class
// makes beside such a copy, "<fileName>.change-XXXXXX.XXXXXX" and "<fileName>.change-XXXXXX.lock".
// Never the file itself, the lock "<fileName>.lock", which its lock class clears when its holder
// is gone, nor any other "<fileName>.<six letters or digits>".
bool isSettingsTemporary(const QByteArray& name, const QByteArray& fileName);

} // namespace StaleTemporaries
