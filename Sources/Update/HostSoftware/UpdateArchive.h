#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Unpacks a downloaded update archive (zip) into a folder, refusing any archive that could
// write outside it: an entry with an absolute name or a ".." part, and any entry that is not a
// plain file or folder (symbolic links above all, which a later entry could write through).
// Every entry is checked before anything is written, so a refused archive leaves nothing behind.
// No state; callable from any thread.
class UpdateArchive
{
public:
    // True when an entry of this name stays inside the folder it is unpacked into and can be
    // found there by name: not absolute, no ".." part, not starting with ":" (Qt's prefix of
    // resource paths).
    static bool isSafeEntryName(const QString& name);

    // The entries of the archive (its bytes), in archive order; false (with the reason) when
    // the archive cannot be read or holds an entry that is refused.
    static bool listEntries(const QByteArray& archive, QStringList* names, QString* why = nullptr);

    // Empties `folder` (creating it when needed; a link in its place is removed as a link, never
    // emptied through) and unpacks the archive into it, keeping the read and run bits the archive
    // gives; nothing unpacked (nor `folder` itself) stays writable by group or others, whatever
    // the archive or the umask say. The archive is given as bytes, so that what is unpacked is
    // exactly what was checked. Nothing is written when the archive is refused; on a failure
    // part-way (disk full, damaged entry) the folder is emptied again.
    static bool extract(const QByteArray& archive, const QString& folder, QString* why = nullptr);

    // The content of the one plain-file entry called `name` (compared after cleaning, so
    // "./name" counts), read into memory and at most `maxSize` bytes long. False (with the
    // reason) when the entry is missing, present more than once, not a plain file, larger, or
    // damaged.
    static bool readEntry(const QByteArray& archive, const QString& name, int maxSize,
        QByteArray* content, QString* why = nullptr);
};
