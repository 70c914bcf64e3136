#pragma once

#include <QDir>
#include <QSaveFile>
#include <QString>

#include <quazip/quazip.h>

#include <memory>

// Folder packing for cloud staging and the kit export, built on QuaZip's archive writer. Unlike
// QuaZip's own folder helpers these put every entry under a chosen prefix, so that unpacking an
// archive into the data folder recreates the object's folder and record file exactly where they
// lie locally, and they notice a full disk: an archive is whole or not there.
namespace ZipFolder {

class ReasonKeepingDevice;

// A zip archive written whole or not at all. Closing a file it opened by name, QuaZip drops the
// result of flushing the last block the file still buffers (up to 16 KiB: the end of the central
// directory at least, often all of it), so on a full disk it answers success for an archive that
// nobody can open. Here QuaZip writes into a save file that it leaves open, and the archive is
// put under its name only when QuaZip closed it without error and all of it reached the disk.
class WholeArchive
{
public:
    explicit WholeArchive(const QString& fileName);
    ~WholeArchive(); // discards the archive unless it was committed
    WholeArchive(const WholeArchive&) = delete;
    WholeArchive& operator=(const WholeArchive&) = delete;

    // Opens a new, empty archive for writing (its folder is made). False, with the reason in
    // *error, when it cannot be.
    bool open(QString* error);
    // The archive to write entries into, between open() and commit().
    QuaZip* zip() { return &m_zip; }
    // Closes the archive and puts it under its name. When QuaZip reports an error or a byte did
    // not reach the disk, the archive is discarded instead (a file of that name stays as it was)
    // and false is answered with the reason in *error.
    bool commit(QString* error);
    // Drops what was written; the file of that name stays as it was.
    void discard();
    // Why a write into the archive failed (a full disk, a file-size limit); fallback when none did.
    QString writeError(const QString& fallback) const;

private:
    QSaveFile m_file;
    std::unique_ptr<ReasonKeepingDevice> m_device; // what QuaZip writes through
    QuaZip m_zip;
};

// Creates fileCompressed anew (its folder too) and packs dir under relativePath + "/" (no
// prefix when relativePath is empty). The archive takes the name only when it was written
// whole: on any failure a file that was there under the name stays as it was, and false is
// answered, with the reason in *error.
bool compressDirRelative(QString fileCompressed, QString dir, bool recursive, QString relativePath,
    QString* error = nullptr);

// Packs one folder level into an archive open for writing: the folder's directory entry (unless
// dir is origDir), then, when recursive, every sub-folder, then the plain files, each group in
// name order with letter case ignored. Hidden files and the archive itself are left out. Stops
// at the first failure.
bool compressSubDirRelative(QuaZip* zip, QString dir, QString origDir, bool recursive,
    QDir::Filters filters, QString relativePath);

// Adds file to the existing archive under its bare file name. On any failure the archive file is
// deleted and false is answered, with the reason in *error.
bool addFile(QString fileCompressed, QString file, QString* error = nullptr);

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
