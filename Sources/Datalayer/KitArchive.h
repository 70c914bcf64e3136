#pragma once

#include <QDateTime>
#include <QString>

// Carrying a session's kits to another installation: the whole kit folder packed into one zip
// file, and such a file unpacked into a kit folder. The archive is just the folder (no manifest).
namespace KitArchive {

// What an import accepts of an archive a user picked. Kit records are a few kilobytes.
struct Limits
{
    int maxEntries = 4096;
    qint64 maxEntryBytes = 16 * 1024 * 1024;
    qint64 maxTotalBytes = 256 * 1024 * 1024;
};

// "KitsExport_" + the time as "yyyy_MM_dd_HH_mm_ss" + ".zip".
QString exportFileName(const QDateTime& when);

// Packs kitFolder, sub-folders included, into targetFolder + "/" + exportFileName(when),
// replacing a file of that name. Answers the archive's path, or an empty text with the reason
// in *error (the folder missing or not writable, the disk full: no archive of that name, and
// nothing half-written, is left then).
QString exportFolder(
    const QString& kitFolder, const QString& targetFolder, const QDateTime& when, QString* error);

// Unpacks the archive into kitFolder, replacing files of the same name. Every entry is checked
// before anything reaches kitFolder (no absolute name, no "..", no link, inside the folder,
// within the limits, intact); the entries are unpacked beside the kit folder first and moved in
// only when all of them were. Answers the number of files imported, or -1 with the reason in
// *error, in which case kitFolder is as it was.
int importArchive(const QString& archive, const QString& kitFolder, QString* error,
    const Limits& limits = Limits());

} // namespace KitArchive
