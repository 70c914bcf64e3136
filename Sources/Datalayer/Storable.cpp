#include "Storable.h"

#include "Datalayer/DeferredSync.h"
#include "Datalayer/RecordStream.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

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

// The regular, not hidden files of folder whose name ends in "." + ending, each with its
// modification time, read from the directory and one stat per file. QDir would stat every entry
// once more, and QFileInfo gives the time as a local date, whose making costs a time-zone
// look-up per file: too much for a folder of a thousand records at start-up.
std::vector<ListedFile> listFiles(const QString& folder, const QString& ending)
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
        struct stat status
        {
        };
        if (::fstatat(fd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode))
            continue;
        files.push_back({qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000,
            QByteArray(entry->d_name)});
    }
    ::closedir(dir);
    return files;
}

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

QDateTime Storable::getLastModification() const
{
    QMutexLocker locker(&m_fieldMutex);
    return LastModification;
}

void Storable::setLastModification(const QDateTime& time)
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
    SessionPaths::assureDirectoryExists(storagePath());
    qCDebug(ovData).noquote() << "Saving " + entityName() + " to file: " + path;

    bool saved = false;
    if (DeferredSync::isActive()) {
        saved = DeferredSync::writeBesideUnflushed(
            path, [this](QDataStream& stream) { saveToStream(stream); });
        if (saved)
            DeferredSync::owe(path, storagePath()); // the scope's end flushes it
    } else {
        // Written beside the target and renamed over it on commit: a failed save leaves the
        // previous record as it was.
        const std::unique_ptr<QSaveFile> file = writeRecordBeside();
        saved = file && commitRecord(*file);
    }
    unlock();
    return saved;
}

std::unique_ptr<QSaveFile> Storable::writeRecordBeside()
{
    setLastModification(QDateTime::currentDateTime());
    lock();
    const QString path = recordFilePath();
    SessionPaths::assureDirectoryExists(storagePath());
    auto file = std::make_unique<QSaveFile>(path);
    bool written = false;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCDebug(ovData).noquote() << " Failed to open data file: " + path;
    } else {
        QDataStream stream(file.get());
        RecordStream::prepare(stream);
        saveToStream(stream);
        written = stream.status() == QDataStream::Ok && file->flush();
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

bool Storable::commitRecord(QSaveFile& file)
{
    if (file.commit())
        return true;
    qCDebug(ovData).noquote() << " Error writing to data file: " + file.fileName();
    return false;
}

bool Storable::eraseFromDisk()
{
    qCDebug(ovData).noquote() << "erasing " + entityName() + " from folder: " + storagePath();
    const QString path = recordFilePath();
    if (!QFile::remove(path)) {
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
    // A small record is read in one go and decoded from memory: decoded from the file, every
    // check of the bytes left asks the file system for the file's size again. Unbuffered, so
    // that the read goes straight into the record's bytes, without a buffer made per file.
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCDebug(ovData).noquote() << " Failed to open data file: " + FileName;
        release();
        return false;
    }
    QBuffer whole;
    QIODevice* source = &file;
    const qint64 size = file.size();
    if (size <= kWholeReadBytes) {
        QByteArray bytes(int(size), Qt::Uninitialized);
        const qint64 got = file.read(bytes.data(), size);
        bytes.truncate(int(std::max<qint64>(got, 0))); // a short read fails in the decoding
        whole.setData(bytes);
        file.close();
        whole.open(QIODevice::ReadOnly);
        source = &whole;
    } else {
        // A large record is decoded field by field: through a buffer.
        file.close();
        if (!file.open(QIODevice::ReadOnly)) {
            qCDebug(ovData).noquote() << " Failed to open data file: " + FileName;
            release();
            return false;
        }
    }
    QDataStream stream(source);
    RecordStream::prepare(stream);
    Storable* created = nullptr;
    const bool read = tryLoadFromStream(stream, replaceOwnValues, &created);
    file.close();
    if (!read) {
        qCDebug(ovData).noquote() << " Failed to load data file: " + FileName;
        release();
        return false;
    }
    stream.resetStatus();
    release();
    // The created object was marked loaded before its announcement; a receiver may have
    // deleted it since, so it is not touched here.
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
    static const QRegularExpression temporaryTail(QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kStaleTemporaryAgeS);
    const QFileInfoList candidates = dir.entryInfoList(
        {QStringLiteral("*.") + ending + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : candidates) {
        const QString name = info.fileName();
        if (!temporaryTail.match(name).hasMatch() || info.lastModified().toUTC() >= before)
            continue;
        if (QFile::remove(info.absoluteFilePath()))
            qCInfo(ovData).noquote() << "Removed the remains of an interrupted save: " + name;
    }
}

void Storable::scanForFilesAndLoad()
{
    const QString folder = storagePath();
    qCDebug(ovData).noquote() << " Scanning for " + entityName() + " in folder: " + folder;
    removeStaleTemporaryFiles(folder, fileEnding());

    std::vector<ListedFile> files = listFiles(folder, fileEnding());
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
