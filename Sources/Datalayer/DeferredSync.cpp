#include "DeferredSync.h"

#include "Log/LoggingCategories.h"

#include <QFile>
#include <QSet>

#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How deep this thread's scopes are, and the files and folders its saves wrote since the
// outermost scope began.
thread_local int t_scopes = 0;
thread_local QSet<QString> t_files;
thread_local QSet<QString> t_folders;

// Waits until the file's (or folder's) content is on the disk; a file that is gone meanwhile
// (removed or replaced by a later save) has nothing left to wait for.
bool flushOne(const QString& path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return true;
    const bool flushed = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return flushed;
}

} // namespace

DeferredSync::DeferredSync()
{
    ++t_scopes;
}

DeferredSync::~DeferredSync()
{
    finish();
}

bool DeferredSync::finish()
{
    if (finished)
        return flushed;
    finished = true;
    if (--t_scopes > 0)
        return flushed;
    const QSet<QString> files = std::exchange(t_files, QSet<QString>());
    const QSet<QString> folders = std::exchange(t_folders, QSet<QString>());
    // The files first, then the folders that name them.
    for (const QString& file : files)
        flushed = flushOne(file, false) && flushed;
    for (const QString& folder : folders)
        flushed = flushOne(folder, true) && flushed;
    if (!flushed)
        qCWarning(ovData) << "Saved records could not be flushed to the disk";
    return flushed;
}

bool DeferredSync::isActive()
{
    return t_scopes > 0;
}

void DeferredSync::owe(const QString& path, const QString& folder)
{
    t_files.insert(path);
    t_folders.insert(folder);
}
