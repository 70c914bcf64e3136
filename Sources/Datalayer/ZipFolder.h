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

// Entries an unpacking accepts unless told otherwise. Every entry costs a file or folder on the
// disk whatever its size (a block and an inode): a few megabytes of archive holding a hundred
// thousand one-byte entries took 400 MB of disk blocks. A measurement holds a folder per device
// and per track and a file per chunk of 100000 samples: a day of a whole team's recording stays
// well below this.
constexpr int kMaxEntries = 50000;

// What an unpacking accepts of an archive, in bytes of unpacked content and in entries. The
// measurement paths bound the ratio too: a few hundred kilobytes of packed zeros would otherwise
// fill the disk.
struct Limits
{
    qint64 maxEntryBytes = 0;
    qint64 maxTotalBytes = 0;
    // Content per byte of the archive file, on top of kInflateAllowanceBytes; 0 leaves the
    // ratio to the size bounds.
    int maxInflateRatio = 0;
    // Files and folders together, as the archive's directory lists them.
    int maxEntries = kMaxEntries;
};

// Stored measurements pack 5 to 20 times (chunks of sample numbers and doubles); anything
// beyond 100 is no measurement.
constexpr int kMaxInflateRatio = 100;
// Small archives of small files pack badly or very well without meaning anything.
constexpr qint64 kInflateAllowanceBytes = 1024 * 1024;

// Unpacks an archive into targetDir (an existing, empty folder) with every entry checked
// before anything of it is written: no empty or absolute name, no drive letter or backslash,
// no "." or ".." component, no symbolic link, and the cleaned path inside targetDir (also after
// resolving the folders made so far). The number of entries and the sizes the archive's
// directory announces are held against the limits before anything is written, and what is read is
// held against them again. Every entry's content is read whole and its checksum verified. Answers
// false, with the reason, at the first entry that is unsafe, damaged or beyond the limits and for
// an archive that cannot be opened or holds no entry or more entries than the limit; what was
// unpacked until then stays in targetDir for the caller to discard.
bool extractChecked(
    const QString& archive, const QString& targetDir, const Limits& limits, QString* error);

} // namespace ZipFolder
