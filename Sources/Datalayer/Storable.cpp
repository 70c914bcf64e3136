#include "Storable.h"

#include "Datalayer/DeferredSync.h"
#include "Datalayer/RecordStream.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SaveFailureNotice.h"
#include "SessionPaths.h"
#include "StaleTemporaries.h"
#include "WholeFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Depth of Storable::FailureToldByCaller scopes on this thread, and the reason of the last
// save on it that failed (Storable::takeLastSaveFailure).
thread_local int t_failureToldByCaller = 0;
thread_local QString t_lastSaveFailure;

std::atomic<Storable::FileWriteHook> g_fileWriteHook {nullptr};

// Record saves that failed and were not left to their caller: told once until one succeeds.
SaveFailureNotice& unsavedRecordNotice()
{
    static SaveFailureNotice notice;
    return notice;
}

// Records up to this size are read whole and decoded from memory (see loadFileFromDisk).
constexpr qint64 kWholeReadBytes = 64 * 1024;

// The object a parallel load on this thread reads into itself: that read lets go of the
// object's lock before the object is announced (acceptLoaded), since a receiver of the
// announcement may delete it.
thread_local Storable* t_unlockBeforeAnnouncing = nullptr;

// A record file of a folder and its modification time in milliseconds since the epoch.
struct ListedFile
{
    qint64 modified;
    QByteArray name;
};

// The regular, not hidden files of folder whose name ends in "." + ending, read from the
// directory, each with its modification time when withTimes (one stat per file; without, only an
// entry the directory does not mark as a regular file, a link for one, is asked for its status,
// and the time is 0). QDir would stat every entry once more, and QFileInfo gives the time as a
// local date, whose making costs a time-zone look-up per file: too much for a folder of a
// thousand records at start-up.
std::vector<ListedFile> listFiles(const QString& folder, const QString& ending, bool withTimes)
{
    std::vector<ListedFile> files;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return files;
    const QByteArray tail = '.' + QFile::encodeName(ending);
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name = QByteArray::fromRawData(entry->d_name, int(std::strlen(entry->d_name)));
        if (name.startsWith('.') || !name.endsWith(tail))
            continue;
        qint64 modified = 0;
        if (withTimes || entry->d_type != DT_REG) {
            if (!withTimes && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            struct stat status
            {
            };
            if (::fstatat(fd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode))
                continue;
            modified = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
        }
        files.push_back({withTimes ? modified : 0, QByteArray(entry->d_name)});
    }
    ::closedir(dir);
    return files;
}

enum class WholeRead { Read, TooLarge, Failed };

// A record file's bytes when it holds at most kWholeReadBytes, with one open, one stat and one
// read (a file opened through QFile is asked for its status twice); the file's modification
// time in milliseconds since the epoch goes to *modified in every case but a failed open.
// path is taken relative to the folder open as folderFd (AT_FDCWD: the working folder).
WholeRead readWholeFile(int folderFd, const char* path, QByteArray& bytes, qint64* modified)
{
    const int fd = ::openat(folderFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return WholeRead::Failed;
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return WholeRead::Failed;
    }
    if (modified)
        *modified = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    if (status.st_size > kWholeReadBytes) {
        ::close(fd);
        return WholeRead::TooLarge;
    }
    bytes.resize(int(status.st_size));
    int got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += int(n);
    }
    ::close(fd);
    bytes.truncate(got); // a short read fails in the decoding
    return WholeRead::Read;
}

// The place of the file that a spread scan is loading on this thread, while it is loaded.
thread_local const Storable::ScanPlace* t_scanPlace = nullptr;

} // namespace

Storable::Storable(QObject* parent)
    : QObject(parent)
{
    connect(this, &Storable::persistentChanged, this, &Storable::saveToDisk);
}

Storable::~Storable() = default;

bool Storable::loadSelfFromDisk()
{
    setLoadMode(AllData);
    return loadFileFromDisk(recordFilePath(), true);
}

bool Storable::isLoaded()
{
    return getLoadMode() == MetaDataOnly ? loadedMeta.load() : loadedAllData.load();
}

QJsonObject Storable::generateJSON()
{
    const QDateTime changed = getLastModification();
    QJsonObject summary;
    summary.insert(QStringLiteral("Id"), QString::number(StorableId, 16));
    summary.insert(QStringLiteral("LocalChangeTime"),
        QString::number(changed.isValid() ? changed.toSecsSinceEpoch() : 0));
    summary.insert(QStringLiteral("Label"), displayName());
    summary.insert(QStringLiteral("State"), QString::number(getStorableState()));
    return summary;
}

quint8 Storable::getStorableState() const
{
    return 0;
}

QString Storable::StorageShortName()
{
    return QString();
}

QString Storable::recordFilePath()
{
    return storagePath() + QLatin1Char('/') + generateFileName() + QLatin1Char('.') + fileEnding();
}

void Storable::bindToSession()
{
    const QString session = Helper::getBasePath();
    QMutexLocker locker(&m_fieldMutex);
    m_session = session;
}

QString Storable::writeRefusal()
{
    QString erased;
    QString session;
    {
        QMutexLocker locker(&m_fieldMutex);
        erased = m_erasedPath;
        session = m_session;
    }
    if (!session.isEmpty() && session != Helper::getBasePath())
        return tr("it belongs to the session in %1, which is no longer selected").arg(session);
    // A record renamed since (a device given another serial) is a record of its own.
    if (!erased.isEmpty() && erased == recordFilePath())
        return tr("it was deleted");
    return QString();
}

void Storable::keepWith(Storable& owner)
{
    QString session;
    {
        QMutexLocker locker(&owner.m_fieldMutex);
        session = owner.m_session;
    }
    {
        QMutexLocker locker(&m_fieldMutex);
        m_session = session;
    }
    if (owner.isErased())
        markErased();
}

void Storable::markErased()
{
    lock();
    const QString path = recordFilePath();
    {
        QMutexLocker locker(&m_fieldMutex);
        m_erasedPath = path;
    }
    unlock();
}

bool Storable::isErased()
{
    QMutexLocker locker(&m_fieldMutex);
    return !m_erasedPath.isEmpty();
}

bool Storable::refusedWrite(const QString& path, QString* reason)
{
    const QString why = writeRefusal();
    if (why.isEmpty())
        return false;
    qCInfo(ovData).noquote() << "Record not written: " + entityName() + " \"" + displayName()
            + "\" (" + path + "): " + why;
    if (reason)
        *reason = why;
    return true;
}

void Storable::setAttribute(QString Key, QVariant Value)
{
    QMutexLocker locker(&m_fieldMutex);
    AttributeMap.insert(Key, Value);
}

QVariant Storable::getAttribute(QString Key, QVariant DefaultValue)
{
    QMutexLocker locker(&m_fieldMutex);
    return AttributeMap.value(Key, DefaultValue);
}

QVariantMap Storable::getAttributeMap() const
{
    QMutexLocker locker(&m_fieldMutex);
    return AttributeMap;
}

void Storable::replaceAttributeMap(const QVariantMap& map)
{
    QMutexLocker locker(&m_fieldMutex);
    AttributeMap = map;
}

bool Storable::updateAttribute(
    const QString& key, const std::function<bool(QVariant& value)>& change)
{
    QMutexLocker locker(&m_fieldMutex);
    QVariant value = AttributeMap.value(key);
    if (!change(value))
        return false;
    AttributeMap.insert(key, value);
    return true;
}

QDateTime Storable::getLastModification() const
{
    QMutexLocker locker(&m_fieldMutex);
    return LastModification.toDateTime();
}

void Storable::setLastModification(const QDateTime& time)
{
    QMutexLocker locker(&m_fieldMutex);
    LastModification = time;
}

void Storable::setLastModification(const RecordStream::StoredTime& time)
{
    QMutexLocker locker(&m_fieldMutex);
    LastModification = time;
}

void Storable::setLoadedMarks(bool meta, bool allData)
{
    loadedMeta = meta;
    loadedAllData = allData;
}

void Storable::markLoaded(LoadModes mode)
{
    loadedMeta = true;
    if (mode == AllData)
        loadedAllData = true;
}

void Storable::lock()
{
    // Lock lines are many; they are built only while the category is switched on.
    const bool verbose = ovData().isDebugEnabled();
    const bool trackList = verbose && entityName() == QLatin1String("Tracklist");
    if (ModifyMutex.tryLock()) {
        if (trackList)
            qCDebug(ovData).noquote()
                << "lock " + entityName() + " : " + displayName() + " successful";
        return;
    }
    if (trackList)
        qCDebug(ovData).noquote() << "lock " + entityName() + " : " + displayName() + " waiting";
    ModifyMutex.lock();
    if (verbose)
        qCDebug(ovData).noquote() << "lock " + entityName() + " : " + displayName() + " successful";
}

void Storable::unlock()
{
    if (ovData().isDebugEnabled() && entityName() == QLatin1String("Tracklist"))
        qCDebug(ovData).noquote() << "unlock " + entityName() + " : " + displayName();
    ModifyMutex.unlock();
}

void Storable::writeVersion(QDataStream& saveStream)
{
    saveStream << qint64(Helper::SerializationVersion());
}

bool Storable::saveToDisk()
{
    qCDebug(ovData) << " save to disk was called from :  " << sender();
    if (!useLazySave)
        return saveToDiskImmediate();

    lock();
    if (!saveTimer) {
        saveTimer = new QTimer(this);
        saveTimer->setInterval(kLazySaveIntervalMs);
        saveTimer->setSingleShot(false);
        connect(saveTimer, &QTimer::timeout, this, &Storable::saveToDiskImmediate);
        connect(this, &Storable::startSaveTimer, saveTimer, QOverload<>::of(&QTimer::start));
        connect(this, &Storable::stopSaveTimer, saveTimer, &QTimer::stop);
    }
    emit startSaveTimer();
    unlock();
    return true;
}

bool Storable::saveToDiskImmediate()
{
    // The record carries the time of its own save, also when the save then fails.
    setLastModification(QDateTime::currentDateTime());
    lock();
    if (useLazySave)
        emit stopSaveTimer();

    const QString path = recordFilePath();
    QString reason;
    if (refusedWrite(path, &reason)) {
        unlock();
        return false;
    }
    SessionPaths::assureDirectoryExists(storagePath());
    qCDebug(ovData).noquote() << "Saving " + entityName() + " to file: " + path;

    bool saved = false;
    if (DeferredSync::isActive()) {
        saved = DeferredSync::writeBesideUnflushed(
            path, [this](QDataStream& stream) { saveToStream(stream); }, &reason);
        if (saved)
            DeferredSync::owe(path, storagePath()); // the scope's end flushes it
    } else {
        // Written beside the target and renamed over it on commit: a failed save leaves the
        // previous record as it was.
        const std::unique_ptr<QSaveFile> file = writeRecordBeside(&reason);
        saved = file && commitRecord(*file, &reason);
    }
    unlock();
    noteSaveOutcome(saved, path, reason);
    return saved;
}

void Storable::setFileWriteHook(FileWriteHook hook)
{
    g_fileWriteHook = hook;
}

void Storable::noteFileWrite(const QString& path)
{
    if (FileWriteHook hook = g_fileWriteHook.load())
        hook(path);
}

Storable::FailureToldByCaller::FailureToldByCaller()
{
    ++t_failureToldByCaller;
}

Storable::FailureToldByCaller::~FailureToldByCaller()
{
    --t_failureToldByCaller;
}

void Storable::noteSaveOutcome(bool saved, const QString& path, const QString& reason)
{
    if (saved) {
        unsavedRecordNotice().saved();
        return;
    }
    const QString what = entityName() + QStringLiteral(" \"") + displayName() + QLatin1Char('"');
    const QString why = reason.isEmpty() ? QStringLiteral("the file could not be written") : reason;
    t_lastSaveFailure = why;
    if (t_failureToldByCaller > 0) {
        qCDebug(ovData).noquote() << "Record not saved: " + what + " (" + path + "): " + why;
        return;
    }
    qCWarning(ovData).noquote() << "Record not saved: " + what + " (" + path + "): " + why
            + "; the file keeps its last save";
    unsavedRecordNotice().failed(
        tr("%1 could not be saved: %2. Its file %3 keeps what was saved before; the change is "
           "lost unless it is saved again.")
            .arg(what, why, QFileInfo(path).fileName()));
}

QString Storable::takeLastSaveFailure()
{
    return std::exchange(t_lastSaveFailure, QString());
}

std::unique_ptr<QSaveFile> Storable::writeRecordBeside(QString* reason)
{
    setLastModification(QDateTime::currentDateTime());
    lock();
    const QString path = recordFilePath();
    if (refusedWrite(path, reason)) {
        unlock();
        return nullptr;
    }
    SessionPaths::assureDirectoryExists(storagePath());
    noteFileWrite(path);
    auto file = std::make_unique<QSaveFile>(path);
    bool written = false;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCDebug(ovData).noquote() << " Failed to open data file: " + path;
        if (reason)
            *reason = file->errorString();
    } else {
        QDataStream stream(file.get());
        RecordStream::prepare(stream);
        saveToStream(stream);
        written = stream.status() == QDataStream::Ok && file->flush();
        if (!written && reason) {
            *reason = WholeFile::failedWriteReason(*file);
            if (reason->isEmpty())
                *reason = QStringLiteral("the record was not written");
        }
        if (!written)
            qCDebug(ovData).noquote() << " Error writing to data file: " + path;
#ifdef Q_OS_LINUX
        else
            ::sync_file_range(file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
    unlock();
    if (!written)
        return nullptr;
    return file;
}

bool Storable::commitRecord(QSaveFile& file, QString* reason)
{
    noteFileWrite(file.fileName());
    QString why;
    // Under the lock, so that an erase either sees the record in place or refuses the commit.
    lock();
    const bool committed = !refusedWrite(file.fileName(), &why) && WholeFile::commit(file, &why);
    unlock();
    if (committed)
        return true;
    qCDebug(ovData).noquote() << " Error writing to data file: " + file.fileName() + " " + why;
    if (reason)
        *reason = why;
    return false;
}

bool Storable::eraseFromDisk()
{
    qCDebug(ovData).noquote() << "erasing " + entityName() + " from folder: " + storagePath();
    // Under the modify lock: a save running now either ends before the file goes, or finds the
    // record erased and writes nothing.
    lock();
    const QString path = recordFilePath();
    const bool removed = QFile::remove(path);
    // A record that never reached the disk is erased as well: nothing may write it later.
    if (removed || !QFileInfo::exists(path)) {
        QMutexLocker locker(&m_fieldMutex);
        m_erasedPath = path;
    }
    unlock();
    if (!removed) {
        qCDebug(ovData).noquote() << " Failed to erase " + entityName() + " file: " + path;
        return false;
    }
    return true;
}

bool Storable::loadFileFromDisk(QString FileName, bool replaceOwnValues)
{
    if (isLoaded())
        return true;

    lock();
    // Whether this call still holds the lock; a parallel load into this object lets go of it in
    // acceptLoaded, and nothing here touches the object afterwards.
    bool held = true;
    if (replaceOwnValues && t_unlockBeforeAnnouncing == this) {
        t_unlockBeforeAnnouncing = nullptr;
        m_loadHold = &held;
    }
    const auto release = [this, &held] {
        if (!held)
            return;
        held = false;
        m_loadHold = nullptr;
        unlock();
    };
    QByteArray bytes;
    const WholeRead whole =
        readWholeFile(AT_FDCWD, QFile::encodeName(FileName).constData(), bytes, nullptr);
    if (whole == WholeRead::Failed)
        qCDebug(ovData).noquote() << " Failed to open data file: " + FileName;
    const bool read = whole != WholeRead::Failed
        && decodeRecordFile(whole == WholeRead::Read ? &bytes : nullptr, FileName, replaceOwnValues);
    release();
    // The created object was marked loaded before its announcement; a receiver may have
    // deleted it since, so it is not touched here.
    return read;
}

bool Storable::decodeRecordFile(const QByteArray* bytes, const QString& FileName, bool replaceOwnValues)
{
    // A small record is read in one go and decoded from memory: decoded from the file, every
    // check of the bytes left asks the file system for the file's size again.
    QBuffer buffer;
    std::unique_ptr<QFile> file;
    QIODevice* source = &buffer;
    if (bytes) {
        buffer.setData(*bytes);
        buffer.open(QIODevice::ReadOnly);
    } else {
        // A large record is decoded field by field: through a buffer.
        file = std::make_unique<QFile>(FileName);
        if (!file->open(QIODevice::ReadOnly)) {
            qCDebug(ovData).noquote() << " Failed to open data file: " + FileName;
            return false;
        }
        source = file.get();
    }
    QDataStream stream(source);
    RecordStream::prepare(stream);
    Storable* created = nullptr;
    const bool read = tryLoadFromStream(stream, replaceOwnValues, &created);
    if (!read) {
        qCDebug(ovData).noquote() << " Failed to load data file: " + FileName;
        return false;
    }
    return true;
}

bool Storable::acceptLoaded(QDataStream& loadStream, Storable* target, bool targetIsNew,
    const std::function<void()>& assign)
{
    if (loadStream.status() != QDataStream::Ok) {
        if (targetIsNew)
            delete target;
        return false;
    }
    assign();
    // Marked before the loaded signal, so a receiver in another thread sees it loaded.
    target->markLoaded(getLoadMode());
    checkIfMoveToMainThread(target);
    if (target == this && m_loadHold) {
        // A parallel load into this object: the lock goes before the announcement that
        // follows, which a receiver may answer by deleting the object.
        *std::exchange(m_loadHold, nullptr) = false;
        unlock();
    }
    return true;
}

bool Storable::loadManualFromDisk(QString filename)
{
    const bool loaded = loadFileFromDisk(filename, true);
    checkIfMoveToMainThread(this);
    return loaded;
}

bool Storable::loadManualFromDiskParallel(QString filename)
{
    mainThread = QThread::currentThread();
    QThreadPool::globalInstance()->start([this, filename] {
        t_unlockBeforeAnnouncing = this;
        loadFileFromDisk(filename, true);
        // Not taken up when the object was loaded already.
        t_unlockBeforeAnnouncing = nullptr;
    });
    return true;
}

void Storable::removeStaleTemporaryFiles(const QString& folder, const QString& ending)
{
    const QStringList removed = StaleTemporaries::remove(folder, [&ending](const QByteArray& name) {
        return StaleTemporaries::isSaveFileTemporary(name, ending);
    });
    for (const QString& name : removed)
        qCInfo(ovData).noquote() << "Removed the remains of an interrupted save: " + name;
}

void Storable::scanForFilesAndLoad()
{
    const QString folder = storagePath();
    qCDebug(ovData).noquote() << " Scanning for " + entityName() + " in folder: " + folder;
    removeStaleTemporaryFiles(folder, fileEnding());

    std::vector<ListedFile> files = listFiles(folder, fileEnding(), true);
    // Oldest first; equal times by name, so the order does not depend on the file system.
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
    });
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const ListedFile& file : files)
        loadFileFromDisk(prefix + QFile::decodeName(file.name), false);
    emit scanFinished();
}

void Storable::scanForFilesAndLoadParallel(bool deleteLater)
{
    mainThread = QThread::currentThread();
    // The scanner goes only once the scan has returned: deleted on the announcement of its end,
    // it could be freed by its own thread while the pool thread is still sending that signal.
    QThreadPool::globalInstance()->start([this, deleteLater] {
        scanForFilesAndLoad();
        if (deleteLater)
            this->deleteLater();
    });
}

bool Storable::ScanPlace::operator<(const ScanPlace& other) const
{
    return modified != other.modified ? modified < other.modified : name < other.name;
}

Storable::ScanPlace Storable::scanPlace()
{
    return t_scanPlace ? *t_scanPlace : ScanPlace();
}

void Storable::scanForFilesAndLoadSpread(int tasks, bool deleteLater)
{
    mainThread = QThread::currentThread();
    QThreadPool::globalInstance()->start([this, tasks, deleteLater] {
        const QString folder = storagePath();
        qCDebug(ovData).noquote() << " Scanning for " + entityName() + " in folder: " + folder;
        struct Scan
        {
            ~Scan()
            {
                if (folderFd >= 0)
                    ::close(folderFd);
            }
            QString prefix;
            int folderFd = -1; // the files are opened relative to it: a shorter path walk each
            std::vector<ListedFile> files; // without their times
            std::atomic<size_t> next {0};
            std::atomic<int> running {1};
        };
        auto scan = std::make_shared<Scan>();
        scan->prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        scan->folderFd = ::open(
            QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (scan->folderFd >= 0)
            scan->files = listFiles(folder, fileEnding(), false);
        // Each task takes the next file not taken yet; the last task to end announces the end.
        // The scanner goes only once the scan has returned: deleted on the announcement of its
        // end, it could be freed by its own thread while a pool thread is still sending that
        // signal.
        const auto work = [this, scan, deleteLater] {
            for (size_t i = scan->next++; i < scan->files.size(); i = scan->next++) {
                ScanPlace place;
                place.name = scan->files[i].name;
                QByteArray bytes;
                const WholeRead whole = readWholeFile(
                    scan->folderFd, place.name.constData(), bytes, &place.modified);
                const QString path = scan->prefix + QFile::decodeName(place.name);
                if (whole == WholeRead::Failed) {
                    qCDebug(ovData).noquote() << " Failed to open data file: " + path;
                    continue;
                }
                t_scanPlace = &place;
                decodeRecordFile(whole == WholeRead::Read ? &bytes : nullptr, path, false);
                t_scanPlace = nullptr;
            }
            if (--scan->running > 0)
                return;
            emit scanFinished();
            if (deleteLater)
                this->deleteLater();
        };
        // Helpers only on threads free now: a task queued behind busy ones would hold back the
        // end of the scan.
        const int helpers =
            std::min(tasks - 1, int(scan->files.size() / kSpreadFilesPerTask));
        for (int i = 0; i < helpers; ++i) {
            ++scan->running;
            if (!QThreadPool::globalInstance()->tryStart(work))
                --scan->running;
        }
        // The names of temporary files are not those of records: they go while the helpers read.
        removeStaleTemporaryFiles(folder, fileEnding());
        work();
    });
}

void Storable::checkIfMoveToMainThread(Storable* storable)
{
    QThread* target = mainThread.data();
    if (!storable || !target || storable->thread() == target)
        return;
    // Only the thread an object lives in can give it away.
    if (storable->thread() != QThread::currentThread()) {
        qCDebug(ovData) << "Cannot hand" << storable << "to the scanning thread from here";
        return;
    }
    storable->moveToThread(target);
}
