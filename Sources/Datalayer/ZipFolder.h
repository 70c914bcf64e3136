#pragma once

#include <QDir>
#include <QString>

class QuaZip;

// Folder packing for cloud staging, built on QuaZip's archive writer. Unlike QuaZip's own
// folder helpers these put every entry under a chosen prefix, so that unpacking an archive into
// the data folder recreates the object's folder and record file exactly where they lie locally.
namespace ZipFolder {

// Creates fileCompressed anew (its folder too) and packs dir under relativePath + "/". On any
// failure the archive file is deleted and false is answered.
bool compressDirRelative(
    QString fileCompressed, QString dir, bool recursive, QString relativePath);

// Packs one folder level into an archive open for writing: the folder's directory entry (unless
// dir is origDir), then, when recursive, every sub-folder, then the plain files, each group in
// name order with letter case ignored. Hidden files and the archive itself are left out. Stops
// at the first failure.
bool compressSubDirRelative(QuaZip* zip, QString dir, QString origDir, bool recursive,
    QDir::Filters filters, QString relativePath);

// Adds file to the existing archive under its bare file name. On any failure the archive file is
// deleted and false is answered.
bool addFile(QString fileCompressed, QString file);

} // namespace ZipFolder

namespace ZipFolder {

// Unpacks an archive into targetDir (an existing, empty folder) with every entry checked
// before anything of it is written: no empty or absolute name, no drive letter or backslash,
// no "." or ".." component, no symbolic link, and the cleaned path inside targetDir (also after
// resolving the folders made so far). Every entry's content is read whole and its checksum
// verified. Answers false, with the reason, at the first entry that is unsafe or damaged and
// for an archive that cannot be opened or holds no entry; what was unpacked until then stays in
// targetDir for the caller to discard. With maxEntryBytes of 0 or more an entry larger than that
// (as its header announces it or as it is read) is refused too.
bool extractChecked(
    const QString& archive, const QString& targetDir, QString* error, qint64 maxEntryBytes = -1);

} // namespace ZipFolder
