/*
 * Writes records to a randomly named file beside their target and renames it into place, with the
 * flush either waited for at once or left to the caller. Inside a scope, saves register what they
 * owe through owe(), and the finish() of the outermost scope waits for all of it. The depth count
 * and the two sets are thread-local, so a scope must end on the thread that began it, and threads
 * never flush each other's files.
 */
#include "DeferredSync.h"

#include "Datalayer/ChunkFileWriter.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/Storable.h"
#include "Log/LoggingCategories.h"
#include "WholeFile.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How deep this thread's scopes are, and the files and folders its saves wrote since the
// outermost scope began.
thread_local int t_scopes = 0;
thread_local QSet<QString> t_files;
thread_local QSet<QString> t_folders;

// Gone covers a path that could not be opened for whatever reason. The scope's flush accepts it,
// whereas syncPath counts it as a failure; that difference is why a plain bool is not enough.
enum class Synced { Yes, No, Gone };

// Waits until the file's content (fdatasync) or the folder's entries (fsync) are on the disk.
Synced syncAt(const QString& path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return Synced::Gone;
    int result = 0;
    // A signal can interrupt the wait before the data is on the disk, so EINTR means asking again,
    // not failure.
    do
        result = folder ? ::fsync(fd) : ::fdatasync(fd);
    while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0 ? Synced::Yes : Synced::No;
}

// A file that is gone meanwhile (removed or replaced by a later save) has nothing left to wait
// for.
bool flushOne(const QString& path, bool folder)
{
    return syncAt(path, folder) != Synced::No;
}

QString temporaryNameBeside(const QString& path)
{
    // "<name>.<ending>.XXXXXX": the pattern removeStaleTemporaryFiles clears away.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // For "kit.dat" this gives a name such as "kit.dat.k3ZpQ9". Staying in the target's folder
    // keeps both names on one file system, which rename needs.
    QString name = path + QLatin1Char('.');
    // bounded(62) answers 0 to 61, exactly the 26 + 26 + 10 characters, so the terminating zero is
    // never picked.
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
    return name;
}

} // namespace

QString DeferredSync::writeBeside(const QString& path,
    const std::function<void(QDataStream&)>& write, bool flushed, QString* reason)
{
    Storable::noteFileWrite(path);
    QFile file;
    // NewOnly refuses a name that already exists, so each attempt draws a fresh one and another
    // save's temporary file is never overwritten.
    for (int attempt = 0; attempt < 16 && !file.isOpen(); ++attempt) {
        file.setFileName(temporaryNameBeside(path));
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!file.isOpen()) {
        qCDebug(ovData).noquote() << " Failed to open data file: " + path;
        if (reason)
            *reason = file.errorString();
        return QString();
    }
    // A replaced record keeps its permissions; a new one has those of any new file, as a record
    // saved through QSaveFile has.
    if (QFileInfo::exists(path))
        file.setPermissions(QFile::permissions(path));
    bool written = false;
    {
        QDataStream stream(&file);
        RecordStream::prepare(stream);
        write(stream);
        // file.flush() hands QFile's own buffer to the system. Without it the fdatasync or
        // sync_file_range below would miss the bytes still held in the process.
        written = stream.status() == QDataStream::Ok && file.flush();
    }
    QString why;
    if (!written) {
        why = WholeFile::failedWriteReason(file);
        if (why.isEmpty())
            why = QStringLiteral("the record was not written");
    } else if (flushed) {
        written = ::fdatasync(file.handle()) == 0;
        if (!written)
            why = QString::fromLocal8Bit(std::strerror(errno));
    } else {
#ifdef Q_OS_LINUX
        // The writing out starts now; whoever owes the flush only waits for it.
        ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
    file.close();
    if (written && file.error() != QFileDevice::NoError) {
        written = false;
        why = file.errorString();
    }
    if (written)
        return file.fileName();
    qCDebug(ovData).noquote() << " Error writing to data file: " + path + " " + why;
    file.remove();
    if (reason)
        *reason = why;
    return QString();
}

DeferredSync::ReplacedFileHold::ReplacedFileHold(const QString& path)
{
#ifdef Q_OS_UNIX
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
#else
    Q_UNUSED(path)
#endif
}

DeferredSync::ReplacedFileHold::~ReplacedFileHold()
{
    if (fd >= 0)
        ChunkFileWriter::closeLater(fd);
}

bool DeferredSync::renameOver(const QString& from, const QString& to)
{
    Storable::noteFileWrite(to);
    // Must be a named local: it is destroyed only after the return expression has been evaluated,
    // so the old file is still held open during the rename.
    ReplacedFileHold replaced(to);
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData())
        == 0;
}

bool DeferredSync::writeBesideUnflushed(
    const QString& path, const std::function<void(QDataStream&)>& write, QString* reason)
{
    const QString written = writeBeside(path, write, false, reason);
    if (written.isEmpty())
        return false;
    if (std::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData())
        == 0)
        return true;
    // errno is read before the logging and the removal, either of which may overwrite it.
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    qCDebug(ovData).noquote() << " Error writing to data file: " + path + " " + why;
    QFile::remove(written);
    if (reason)
        *reason = why;
    return false;
}

bool DeferredSync::syncPath(const QString& path, bool folder)
{
    return syncAt(path, folder) == Synced::Yes;
}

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
    // The destructor calls this again after an explicit finish(); the early return keeps the depth
    // from being counted down twice.
    if (finished)
        return flushed;
    finished = true;
    if (--t_scopes > 0)
        return flushed;
    // Taking the sets out leaves them empty for the next outermost scope on this thread.
    const QSet<QString> files = std::exchange(t_files, QSet<QString>());
    const QSet<QString> folders = std::exchange(t_folders, QSet<QString>());
    // The files first, then the folders that name them.
    for (const QString& file : files)
        flushed = flushOne(file, false) && flushed;
    // As with the files, the flush stands left of the &&, so a failure does not stop the remaining
    // folders from being flushed.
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
    // Sets merge repeats: 200 records saved in one folder owe 200 file flushes but a single folder
    // flush.
    t_files.insert(path);
    t_folders.insert(folder);
}
