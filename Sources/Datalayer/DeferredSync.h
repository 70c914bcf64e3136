#pragma once

#include <QString>

#include <functional>

class QDataStream;

// While an object of this class lives on a thread, the records that thread saves (Storable) are
// written beside their files and renamed into place as always, but not flushed to the disk one
// by one: their writing out starts at once, and the end of the outermost scope waits for all of
// them together (one journal commit instead of one per file). For work that writes hundreds of
// files whose result counts only once it is whole, such as a kit's processing: a crash before
// the end may leave some of those files empty, never part of an old and a new record; the work
// counts as done only after finish() answered true. Saves on other threads, and saves outside a
// scope, are flushed before their rename as always. Scopes nest; only the outermost one flushes.
class DeferredSync
{
public:
    DeferredSync();
    ~DeferredSync();
    DeferredSync(const DeferredSync&) = delete;
    DeferredSync& operator=(const DeferredSync&) = delete;

    // Ends the scope now; answers whether every flush it owed worked (true for an inner scope
    // and when nothing was saved). Later calls answer the same.
    bool finish();

    // For Storable: whether this thread's saves wait for a scope's end, and a file so saved
    // (renamed into place at path, in folder).
    static bool isActive();
    static void owe(const QString& path, const QString& folder);

    // Writes a record beside path ("<path>.XXXXXX", which a folder scan clears away when a save
    // was cut short) and renames it over path, as QSaveFile does, only without waiting for the
    // disk before the rename: the write-out is started, and the caller owes the flush (owe(), or
    // a sync of its own before anything names the file). A replaced file keeps its permissions;
    // a failed write leaves it as it was. Answers whether the new record is in place; when not,
    // reason (if given) gets the system's reason.
    static bool writeBesideUnflushed(const QString& path,
        const std::function<void(QDataStream&)>& write, QString* reason = nullptr);
    // Only the first half of that: the record written beside path, with its write-out started
    // or, when flushed, waited for; answers the file's name, empty when the write failed
    // (nothing is left behind then; reason, if given, gets the system's reason). The caller
    // renames it into place or removes it.
    static QString writeBeside(const QString& path, const std::function<void(QDataStream&)>& write,
        bool flushed, QString* reason = nullptr);
    // Waits until the file's content (fdatasync) or the folder's entries (fsync) are on the
    // disk; answers false when the path cannot be opened or the wait fails.
    static bool syncPath(const QString& path, bool folder);
    // Renames from over to, as std::rename does (answers whether it did), without waiting for
    // the file system to free the file it replaces (see ReplacedFileHold).
    static bool renameOver(const QString& from, const QString& to);

    // Keeps the file at path, if there is one, open from now on, and lets go of it on the chunk
    // file writer's syncing thread when the hold ends. A rename over a file frees that file's
    // blocks within the rename when nothing else holds it open, and a file system that
    // discards freed blocks waits for the disk there (about 0.1-0.3 ms per file on this
    // project's machines, a wake-up on a busy one): with the hold, the rename only moves
    // names, and the freeing happens on that thread. Nothing else changes: the name names the
    // new file at once, and the replaced one is gone for everyone else.
    class ReplacedFileHold
    {
    public:
        explicit ReplacedFileHold(const QString& path);
        ~ReplacedFileHold();
        ReplacedFileHold(const ReplacedFileHold&) = delete;
        ReplacedFileHold& operator=(const ReplacedFileHold&) = delete;

    private:
        int fd = -1;
    };

private:
    bool finished = false;
    bool flushed = true;
};
