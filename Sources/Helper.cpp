#include "Helper.h"

#include "Codec/Crc16.h"
#include "Edition.h"
#include "FolderRemoval.h"
#include "Log/LoggingCategories.h"
#include "SaveFailureNotice.h"
#include "Security/SimpleCrypt.h"
#include "SessionPaths.h"
#include "SettingRanges.h"
#include "SettingsSnapshot.h"
#include "StaleTemporaries.h"
#include "WholeFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLockFile>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifndef ORVANI_DEFAULT_CIPHER_KEY
#define ORVANI_DEFAULT_CIPHER_KEY 0x3c0e9b2f4d6e1a5bULL
#endif

Helper::Helper(QObject* parent) : QObject(parent) {}

namespace {
// Every settings object reads and writes the one settings file through a cache that the
// settings class keeps under a lock of its own inside Qt. That lock is invisible to the thread
// checker, which then reports every two threads that read a setting (the session folder is read
// by the track and processor threads all the time). Our own lock around each settings object
// makes that order visible; it waits where Qt's lock waits already.
QMutex& settingsFileMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

Helper* Helper::getInstance()
{
    static Helper instance;
    return &instance;
}

void Helper::setCompanyAndProduct(const QString& company, const QString& product)
{
    QMutexLocker lock(&m_namesMutex);
    Company = company;
    Product = product;
}

QString Helper::company() const
{
    QMutexLocker lock(&m_namesMutex);
    return Company;
}

QString Helper::product() const
{
    QMutexLocker lock(&m_namesMutex);
    return Product;
}

QString Helper::settingsFileName() const
{
    QMutexLocker lock(&settingsFileMutex());
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, company(), product());
    return settings.fileName();
}

quint64 Helper::defaultCipherKey()
{
    const QByteArray fromEnv = qgetenv("ORVANI_CIPHER_KEY").trimmed();
    if (!fromEnv.isEmpty()) {
        bool ok = false;
        const quint64 key = fromEnv.toULongLong(&ok, 0);
        if (ok)
            return key;
    }
    return quint64(ORVANI_DEFAULT_CIPHER_KEY);
}

QVariant Helper::getSetting(const QString& name, bool encrypted, quint64 key)
{
    QVariant value;
    {
        QMutexLocker lock(&settingsFileMutex());
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, company(), product());
        value = settings.value(name);
    }
    if (!encrypted)
        return value;

    SimpleCrypt crypt;
    crypt.setKey(key == 0 ? defaultCipherKey() : key);
    return QVariant(crypt.decryptToByteArray(value.toByteArray()));
}

double Helper::getBoundedSetting(const QString& name)
{
    return SettingRanges::value(*this, name);
}

int Helper::getBoundedIntSetting(const QString& name)
{
    return int(SettingRanges::value(*this, name));
}

void Helper::setSetting(const QString& name, const QVariant& value, bool encrypted, quint64 key)
{
    QVariant stored = value;
    if (encrypted) {
        SimpleCrypt crypt;
        crypt.setKey(key == 0 ? defaultCipherKey() : key);
        const QByteArray plain = value.type() == QVariant::String ? value.toString().toUtf8()
                                                                  : value.toByteArray();
        stored = QVariant(crypt.encryptToByteArray(plain));
    }
    const Changes changes {{name, stored}};
    QString reason;
    bool written = false;
    {
        QMutexLocker lock(&settingsFileMutex());
        written = writeChanges(changes, &reason);
    }
    finishWrite(changes, written, reason);
}

void Helper::setDefaultSetting(const QString& name, const QVariant& value, bool encrypted,
                               quint64 key)
{
    if (settingExists(name))
        return;
    setSetting(name, value, encrypted, key);
}

void Helper::setDefaultSettings(const QVector<QPair<QString, QVariant>>& defaults)
{
    Changes missing;
    QString reason;
    bool written = false;
    {
        QMutexLocker lock(&settingsFileMutex());
        QStringList existing;
        {
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, company(), product());
            existing = settings.allKeys();
        }
        for (const auto& entry : defaults) {
            if (existing.contains(entry.first, Qt::CaseSensitive))
                continue;
            existing.append(entry.first);
            missing.append(entry);
        }
        if (missing.isEmpty())
            return;
        written = writeChanges(missing, &reason);
    }
    finishWrite(missing, written, reason);
}

namespace {

// Whether a value read back from the file is the one written. The file holds booleans and
// numbers as texts, a list of one text as that text and an empty list as no value; other types
// come back as they went.
bool sameStoredValue(const QVariant& meant, const QVariant& read)
{
    if (meant.userType() == read.userType())
        return meant == read;
    const auto isList = [](const QVariant& value) {
        return value.userType() == QMetaType::QStringList
            || value.userType() == QMetaType::QVariantList;
    };
    if (isList(meant) || isList(read) || !read.isValid())
        return meant.toStringList() == read.toStringList();
    return meant.toString() == read.toString();
}

// The temporary files of one change: removed, unless one was renamed over the settings file.
struct ChangeFiles
{
    ~ChangeFiles()
    {
        for (const QString& name : qAsConst(names))
            QFile::remove(name);
    }
    QStringList names;
};

// A new empty file beside fileName, the owner's alone, under the mark of a change's temporaries
// so that the start-up finds it when it is left, and only it. Empty when none could be made.
QString newTemporary(const QString& fileName, ChangeFiles& files, QString* reason)
{
    QTemporaryFile file(StaleTemporaries::settingsTemporaryTemplate(fileName));
    file.setAutoRemove(false);
    if (!file.open()) {
        *reason = QStringLiteral("no file can be made beside it (%1)").arg(file.errorString());
        return QString();
    }
    files.names.append(file.fileName());
    return file.fileName();
}

bool renameOver(const QString& from, const QString& to, QString* reason)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *reason = QStringLiteral("%1 cannot be renamed to %2 (%3)")
                  .arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// A failure to write the settings is told to the user once, until a write succeeds again.
SaveFailureNotice g_failureNotice;

// The file a settings file that is a symbolic link leads to (through links to links), so that
// a change goes to the file the user keeps elsewhere and the link stays; fileName itself when
// it is no link. A loop of links is left as it is: reading it fails.
QString linkedFile(const QString& fileName)
{
    QString path = fileName;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        path = info.symLinkTarget();
    }
    return fileName;
}

// Whether a write of `bytes` into folder found no room: the file system has less left, or the
// process may not grow a file that far (its file-size limit, RLIMIT_FSIZE).
bool noRoomFor(const QString& folder, qint64 bytes)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && limit.rlim_cur < rlim_t(bytes))
        return true;
    struct statvfs fs {};
    return ::statvfs(QFile::encodeName(folder).constData(), &fs) == 0
        && qint64(fs.f_bavail) * qint64(fs.f_frsize) < bytes;
}

// Why the settings class's lock file could not be taken. Its lock class answers UnknownError
// when the file it makes cannot be written whole: on a full disk, that is the reason to name.
QString lockFailure(const QLockFile& lock, const QString& lockName)
{
    // A lock file holds the process id, the program's and the machine's names: a block.
    const qint64 lockBytes = 4096;
    if (lock.error() == QLockFile::UnknownError
        && noRoomFor(QFileInfo(lockName).absolutePath(), lockBytes))
        return QStringLiteral("the disk is full (its lock file %1 cannot be written)").arg(lockName);
    if (lock.error() == QLockFile::PermissionError)
        return QStringLiteral("its lock file %1 cannot be made (no permission)").arg(lockName);
    return QStringLiteral("its lock file %1 cannot be taken").arg(lockName);
}

// Whether a listed key is more than slashes: "/" and "//" would ask for the empty key, which
// the settings class refuses with a warning.
bool hasKeyName(const QString& key)
{
    return std::any_of(key.cbegin(), key.cend(), [](QChar c) { return c != QLatin1Char('/'); });
}

// The keys of a settings object that it can be asked for by the names it lists, with their
// values. A section "[]" or "[ ]" and keys "/" or "//" in a file written by hand list under
// names no key can be asked for, and the settings class writes them back under other names
// (or not at all): they take no part in the check of a change.
QMap<QString, QVariant> addressableValues(const QSettings& settings)
{
    QMap<QString, QVariant> values;
    for (const QString& key : settings.allKeys()) {
        if (hasKeyName(key) && settings.contains(key))
            values.insert(key, settings.value(key));
    }
    return values;
}

// Gives the copy at path a modification time other than `before`. A file system that keeps
// whole seconds (or two, as FAT does) drops a shift of a millisecond, so the shift grows until
// the time read back differs.
bool setTimeApart(const QString& path, const QDateTime& before, QString* reason)
{
    for (const qint64 shiftMs : {qint64(1), qint64(1000), qint64(2000)}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)
            || !file.setFileTime(before.addMSecs(shiftMs), QFileDevice::FileModificationTime)) {
            *reason = QStringLiteral("the time of the copy beside it cannot be set (%1)")
                          .arg(file.errorString());
            return false;
        }
        file.close();
        if (QFileInfo(path).lastModified() != before)
            return true;
    }
    *reason = QStringLiteral("the time of the copy beside it cannot be set apart from the file's");
    return false;
}

} // namespace

// The settings class writes through a save file that does not look at the write of its last
// block (see WholeFile.h): on a full disk it puts a file cut short in place of the whole one and
// answers that all went well. And it keeps what it wrote in a cache of the process, keyed by the
// file's path, so that reading back through it shows every value while the disk holds a part.
// So the change is made in a copy of the file, beside it, and the copy is read back from the
// disk under a path the settings class has never seen before it takes the file's place. A
// settings file that is a symbolic link stays one: the copy is made beside the file it leads to
// and takes that file's place.
bool Helper::writeChanges(const Changes& changes, QString* reason)
{
    const QString settingsName
        = QSettings(QSettings::IniFormat, QSettings::UserScope, company(), product()).fileName();
    prepareOwnerOnlyFile(settingsName);
    // Other programs that write the file (another instance, an older build, whose settings class
    // writes it in place) take the lock that the settings class takes.
    const QString lockName = settingsName + QStringLiteral(".lock");
    QLockFile fileLock(lockName);
    if (!fileLock.lock()) {
        *reason = lockFailure(fileLock, lockName);
        return false;
    }
    const QString fileName = linkedFile(settingsName);

    QByteArray current;
    qint64 currentSize = -1;
    QDateTime currentTime;
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            *reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
            return false;
        }
        current = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            *reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
            return false;
        }
        const QFileInfo info(fileName);
        currentSize = info.size();
        currentTime = info.lastModified();
    }

    ChangeFiles files;
    const QString copy = newTemporary(fileName, files, reason);
    if (copy.isEmpty())
        return false;
    {
        // Unbuffered: a write the disk refuses fails with the system's reason.
        QFile file(copy);
        const bool copied = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
            && WholeFile::write(file, current);
        const QString why = file.errorString();
        file.close();
        if (!copied || file.error() != QFileDevice::NoError
            || QFileInfo(copy).size() != current.size()) {
            *reason = QStringLiteral("no copy can be written beside it (%1)").arg(why);
            return false;
        }
    }

    const QString folder = QFileInfo(fileName).absolutePath();
    // A copy the disk took only in part: named as a full disk when it is one.
    const auto cutShort = [&folder, reason](const QString& copyName, const QString& otherwise) {
        const qint64 size = QFileInfo(copyName).size();
        *reason = noRoomFor(folder, size + 1)
            ? QStringLiteral("the disk is full (the copy written beside it came out incomplete, "
                             "%1 bytes)")
                  .arg(size)
            : otherwise;
        return false;
    };
    QMap<QString, QVariant> meant;
    {
        QSettings settings(copy, QSettings::IniFormat);
        for (const auto& change : changes)
            settings.setValue(change.first, change.second);
        settings.sync();
        if (settings.status() == QSettings::AccessError)
            return cutShort(copy, QStringLiteral("the copy beside it cannot be written"));
        meant = addressableValues(settings);
    }

    // Read back under a name of its own: every key meant, the change's and every other one the
    // settings class can write back, reads back with its value.
    const QString check = newTemporary(fileName, files, reason);
    if (check.isEmpty() || !renameOver(copy, check, reason))
        return false;
    {
        const QSettings onDisk(check, QSettings::IniFormat);
        if (onDisk.status() == QSettings::AccessError)
            return cutShort(check, QStringLiteral("the copy written beside it cannot be read"));
        const QMap<QString, QVariant> read = addressableValues(onDisk);
        for (auto it = meant.cbegin(); it != meant.cend(); ++it) {
            const auto found = read.constFind(it.key());
            if (found == read.cend() || !sameStoredValue(it.value(), *found)) {
                return cutShort(check,
                    QStringLiteral("%1 does not read back as written from the copy beside it")
                        .arg(it.key()));
            }
        }
    }
    if (!QFile::setPermissions(check, QFile::ReadOwner | QFile::WriteOwner)) {
        *reason = QStringLiteral("the copy beside it cannot be made the owner's alone");
        return false;
    }
    // The settings class takes a file of the size and time it last saw for the one it read: a
    // change of the same length within the same tick of the clock needs another time.
    const QFileInfo written(check);
    if (currentSize > 0 && written.size() == currentSize && written.lastModified() == currentTime
        && !setTimeApart(check, currentTime, reason))
        return false;
    if (!renameOver(check, fileName, reason))
        return false;
    files.names.clear();
    return true;
}

void Helper::finishWrite(const Changes& changes, bool written, const QString& reason)
{
    if (written) {
        g_failureNotice.saved();
        for (const auto& change : changes)
            notifyChanged(change.first);
        return;
    }
    QStringList names;
    for (const auto& change : changes)
        names.append(change.first);
    qCWarning(ovApp).noquote() << QStringLiteral(
        "Settings not saved: %1; %2 keeps what it held; lost: %3")
                                      .arg(reason, settingsFileName(),
                                          names.join(QStringLiteral(", ")));
    g_failureNotice.failed(QCoreApplication::translate("Helper",
        "The settings could not be saved: %1. Changes of the settings are lost until they can be "
        "saved again.")
                               .arg(reason));
}

void Helper::removeStaleTemporaries()
{
    // A change of a settings file that is a link leaves its temporaries beside the file the link
    // leads to.
    const QString settingsName = settingsFileName();
    QStringList files {settingsName};
    const QString linked = linkedFile(settingsName);
    if (linked != settingsName)
        files.append(linked);
    for (const QString& fileName : qAsConst(files)) {
        const QFileInfo file(fileName);
        const QByteArray name = QFile::encodeName(file.fileName());
        const QStringList removed
            = StaleTemporaries::remove(file.absolutePath(), [&name](const QByteArray& entry) {
                  return StaleTemporaries::isSettingsTemporary(entry, name);
              });
        for (const QString& entry : removed)
            qCInfo(ovApp).noquote()
                << "Removed the remains of an interrupted change of the settings: "
                    + QDir(file.absolutePath()).filePath(entry);
    }
}

void Helper::notifyChanged(const QString& name)
{
    emit settingChanged(name);
    // Every settings object writes the one settings file: whoever follows the shared object
    // hears of every change, whichever object wrote it.
    Helper* shared = getInstance();
    if (shared != this)
        emit shared->settingChanged(name);
}

bool Helper::settingExists(const QString& name)
{
    QMutexLocker lock(&settingsFileMutex());
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, company(), product());
    return settings.allKeys().contains(name, Qt::CaseSensitive);
}

// The file holds enciphered secrets: nobody but its owner may read it, from its first byte on.
// Its folder (0700) and the file itself (0600) are made, or tightened, before the settings class
// writes; that class keeps the mode of the file it replaces.
void Helper::prepareOwnerOnlyFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(QFileInfo(folder).absolutePath()); // the user's configuration folder
        ::mkdir(QFile::encodeName(folder).constData(), S_IRWXU);
    }
    const QFile::Permissions ownerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    const QFile::Permissions ownerFile =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    const QFileInfo folderInfo(folder);
    if (folderInfo.isDir() && (folderInfo.permissions() & ~ownerFolder) != 0)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!info.exists()) {
        const int fd = ::open(QFile::encodeName(fileName).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            ::close(fd);
    } else if ((info.permissions() & ~ownerFile) != 0) {
        QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner);
    }
}

quint16 Helper::CRC16(const char* data, quint16 offset, quint16 size)
{
    return data ? Crc16::arc(data + offset, size) : 0;
}

quint64 Helper::quint64FromHexString(const QString& text, bool* ok)
{
    return text.toULongLong(ok, 16);
}

quint64 Helper::quint64FromDecString(const QString& text, bool* ok)
{
    return text.toULongLong(ok, 10);
}

quint64 Helper::generateId64Bit()
{
    return generateId64Bit(*QRandomGenerator::global());
}

quint64 Helper::generateId64Bit(QRandomGenerator& generator)
{
    // Records are named by their id in lower-case hex: the measurement file and folder in
    // "Data/", kit files in "Kits/", place files in "Places/". A new id must not take over the
    // files of an existing record.
    const QString base = getBasePath();
    const QStringList recordFolders{base + QStringLiteral("Data/"), base + QStringLiteral("Kits/"),
                                    base + QStringLiteral("Places/")};
    // Bits 31 and 63 stay clear, as in every id handed out so far: the ids also travel as
    // signed numbers.
    const quint64 mask = 0x7fffffff7fffffffULL;
    for (;;) {
        const quint64 id = generator.generate64() & mask;
        if (id == 0)
            continue;
        const QString name = QString::number(id, 16);
        bool taken = false;
        for (const QString& folder : recordFolders) {
            const QDir dir(folder);
            if (dir.exists()
                && !dir.entryList({name, name + QStringLiteral(".*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot)
                        .isEmpty()) {
                taken = true;
                break;
            }
        }
        if (!taken)
            return id;
    }
}

QString Helper::SanitizeFileName(const QString& input)
{
    QString result;
    result.reserve(input.size());
    for (const QChar c : input) {
        if (c.isSpace()) {
            result.append(QLatin1Char('_'));
            continue;
        }
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'
            || u == '-')
            result.append(c);
    }
    return result;
}

QString Helper::fixedWidthString(const QString& text, quint16 width)
{
    return text.left(width).leftJustified(width, QLatin1Char(' '));
}

bool Helper::AssureDirectoryExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    QDir().mkpath(path);
    return QFileInfo(path).isDir();
}

QStringList Helper::getIpAddresses()
{
    QStringList result;
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol
            && address != QHostAddress(QHostAddress::LocalHost))
            result.append(address.toString());
    }
    return result;
}

bool Helper::DeleteDirectoryIfExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (FolderRemoval::removeTree(path))
        return true;
    qCDebug(ovApp) << "Could not cleanup export Directory.";
    return false;
}

void Helper::copyFolder(const QString& source, const QString& destination)
{
    QList<QPair<QString, QString>> work{{source, destination}};
    while (!work.isEmpty()) {
        const QPair<QString, QString> pair = work.takeFirst();
        const QDir from(pair.first);
        if (!from.exists()) {
            qCDebug(ovApp).noquote() << " Source dir does not exist: " + pair.first;
            continue;
        }
        QDir().mkpath(pair.second);
        const QStringList files = from.entryList(QDir::Files, QDir::NoSort);
        for (const QString& name : files) {
            const QString target = pair.second + QLatin1Char('/') + name;
            if (!QFile::exists(target))
                QFile::copy(pair.first + QLatin1Char('/') + name, target);
        }
        const QStringList dirs = from.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QString& name : dirs)
            work.append({pair.first + QLatin1Char('/') + name, pair.second + QLatin1Char('/') + name});
    }
}

QString Helper::debugCommMessage(const QByteArray& bytes)
{
    QByteArray printable = bytes;
    printable.replace('\\', QByteArrayLiteral("\\\\"));
    printable.replace('\0', QByteArrayLiteral("\\0"));
    return QString::fromUtf8(printable);
}

void Helper::debugToFile(const QString& fileName, const QString& text)
{
    Q_UNUSED(fileName)
    Q_UNUSED(text)
}

void Helper::logLock(const QString& resource)
{
    QMutexLocker lock(&m_lockCountMutex);
    ++lockCreationCount[resource].first;
}

void Helper::logUnLock(const QString& resource)
{
    QMutexLocker lock(&m_lockCountMutex);
    ++lockCreationCount[resource].second;
}

QPair<quint32, quint32> Helper::lockCount(const QString& resource) const
{
    QMutexLocker lock(&m_lockCountMutex);
    return lockCreationCount.value(resource);
}

void Helper::delayProcessEvents(int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < qint64(seconds) * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

int Helper::parseMemUsageLine(const char* line)
{
    if (!line)
        return 0;
    const char* p = line;
    while (*p && (*p < '0' || *p > '9'))
        ++p;
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

QStringList Helper::getSessionSetting()
{
    const QStringList sessions = getSetting(QStringLiteral("sessions")).toStringList();
    if (sessions.size() == 1 && sessions.first().isEmpty())
        return {};
    return sessions;
}

namespace {

// The base path and, when the stored selection could not be used, why: [path, reason].
QVariant readBasePath(Helper& helper)
{
    auto fallBack = [&helper](const QString& reason) {
        // An unusable selection must not put the session in whatever folder the program was
        // started from: what is recorded there would be out of sight at the next start from
        // elsewhere. The default session is where a fresh install keeps its data.
        const QString local =
            SessionPaths::localFileFromUrl(SessionPaths::defaultSessionUrl(Edition::selectedIn(helper)));
        const QString base = local.isEmpty() ? QString() : local + QLatin1Char('/');
        qCWarning(ovApp).noquote()
            << QStringLiteral("Session selection not usable (%1); using the default session %2")
                   .arg(reason, base);
        return QVariant(QVariantList {base, reason});
    };
    const QFileInfo file(helper.settingsFileName());
    if (file.exists() && (!file.isFile() || !file.isReadable()))
        return fallBack(QStringLiteral("the settings file %1 cannot be read").arg(file.filePath()));
    const QStringList sessions = helper.getSessionSetting();
    if (sessions.isEmpty())
        return fallBack(QStringLiteral("no session is listed"));
    const int index = helper.getSetting(QStringLiteral("selectedSession")).toInt();
    if (index < 0 || index >= sessions.size())
        return fallBack(QStringLiteral("the selection %1 names none of the %2 sessions")
                            .arg(index)
                            .arg(sessions.size()));
    // Only a local folder can hold a session; any other URL is no usable selection, nor is a
    // relative path ("file:store"), which would put the session wherever the program was
    // started from.
    const QString local = SessionPaths::localFileFromUrl(sessions.at(index));
    if (local.isEmpty() || QDir::isRelativePath(local))
        return fallBack(QStringLiteral("the selected session \"%1\" is no local folder")
                            .arg(sessions.at(index)));
    return QVariant(QVariantList {local + QLatin1Char('/'), QString()});
}

QVariantList basePathAndReason()
{
    // Every file path of the session starts here, asked from several threads and also under
    // the data layer's locks (a chunk's path as the release pass drops it): read from the file
    // once, and again after the session list or the selection is written.
    static SettingsSnapshot basePath(
        {QStringLiteral("sessions"), QStringLiteral("selectedSession")}, &readBasePath);
    return basePath.value(*Helper::getInstance()).toList();
}

} // namespace

QString Helper::getBasePath()
{
    return basePathAndReason().value(0).toString();
}

QString Helper::sessionFallbackReason()
{
    return basePathAndReason().value(1).toString();
}

QString Helper::getAppLogPath()
{
    return getBasePath() + QStringLiteral("ApplicationLog/");
}

QString Helper::getSessionName()
{
    const QString base = getBasePath();
    if (base.isEmpty())
        return QString();
    return QDir(base).dirName();
}
