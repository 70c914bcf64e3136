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
