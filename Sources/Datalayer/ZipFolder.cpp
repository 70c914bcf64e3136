#include "ZipFolder.h"

#include "Log/LoggingCategories.h"
#include "WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/unzip.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

#include <limits>
#include <memory>

#include <sys/stat.h>

namespace {

bool makeArchiveFolder(const QString& fileCompressed)
{
    return QDir().mkpath(QFileInfo(fileCompressed).absolutePath());
}

bool failWith(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// A directory entry is stored, not deflated: it has no content.
bool writeDirectoryEntry(QuaZip* zip, const QString& name, const QString& sourceDir)
{
    QuaZipFile entry(zip);
    if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name, sourceDir), nullptr, 0, 0, 0))
        return false;
    entry.close();
    return entry.getZipError() == ZIP_OK;
}

bool writeFileEntry(QuaZip* zip, const QString& name, const QString& sourceFile)
{
    QFile source(sourceFile);
    if (!source.open(QIODevice::ReadOnly)) {
        qCWarning(ovData).noquote() << "Cannot read file to pack:" << sourceFile;
        return false;
    }
    // The new entry takes the modification time of its source file.
    QuaZipFile entry(zip);
    if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name, sourceFile), nullptr, 0, Z_DEFLATED,
            Z_DEFAULT_COMPRESSION))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 read = source.read(buffer, sizeof buffer);
        if (read < 0) {
            entry.close();
            return false;
        }
        if (read == 0)
            break;
        if (entry.write(buffer, read) != read) {
            entry.close();
            return false;
        }
    }
    entry.close();
    return entry.getZipError() == ZIP_OK;
}

} // namespace

// Passes QuaZip's reads, writes and seeks on to the archive's file and keeps the reason of the
// first one that failed: the file forgets it at its next successful seek, and a write or flush
// the disk took only in part leaves none (the rest, written again here, names the system's
// reason).
class ZipFolder::ReasonKeepingDevice : public QIODevice
{
public:
    explicit ReasonKeepingDevice(QFileDevice& file)
        : m_file(file)
    {
    }

    // Opened as the file is, unbuffered: every write reaches the file at once.
    bool openAsTheFile() { return QIODevice::open(m_file.openMode() | QIODevice::Unbuffered); }
    const QFileDevice& file() const { return m_file; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file.size(); }
    bool seek(qint64 pos) override
    {
        if (QIODevice::seek(pos) && m_file.seek(pos))
            return true;
        keepReason();
        return false;
    }
    // Why a write or seek failed; fallback when none did.
    QString reason(const QString& fallback) const
    {
        return !m_reason.isEmpty()                   ? m_reason
            : m_file.error() != QFileDevice::NoError ? m_file.errorString()
                                                     : fallback;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override { return m_file.read(data, maxSize); }
    qint64 writeData(const char* data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            const qint64 written = m_file.write(data + done, size - done);
            if (written <= 0) {
                keepReason();
                return done > 0 ? done : -1;
            }
            done += written;
        }
        return done;
    }

private:
    void keepReason()
    {
        if (!m_reason.isEmpty())
            return;
        // A flush the disk took only in part leaves no reason; what it kept back, tried once
        // more, does.
        m_file.flush();
        if (m_file.error() != QFileDevice::NoError)
            m_reason = m_file.errorString();
    }

    QFileDevice& m_file;
    QString m_reason;
};

namespace {

// Whether file is the archive being written: by name when QuaZip opened the archive by name,
// by its open file otherwise (a save file writes under a temporary name, or under none). A save
// file's own name is the archive it replaces at its commit: that one is left out as well.
bool isArchiveItself(QuaZip* zip, const QFileInfo& file)
{
    if (!zip->getZipName().isEmpty())
        return file.absoluteFilePath() == QFileInfo(zip->getZipName()).absoluteFilePath();
    const QFileDevice* written = qobject_cast<QFileDevice*>(zip->getIoDevice());
    if (const auto* keeping = dynamic_cast<ZipFolder::ReasonKeepingDevice*>(zip->getIoDevice()))
        written = &keeping->file();
    if (written && !written->fileName().isEmpty()
        && file.absoluteFilePath() == QFileInfo(written->fileName()).absoluteFilePath())
        return true;
    struct stat open;
    struct stat candidate;
    return written && written->handle() >= 0 && fstat(written->handle(), &open) == 0
        && stat(QFile::encodeName(file.absoluteFilePath()).constData(), &candidate) == 0
        && open.st_dev == candidate.st_dev && open.st_ino == candidate.st_ino;
}

} // namespace

namespace ZipFolder {

WholeArchive::WholeArchive(const QString& fileName)
    : m_file(fileName)
    , m_device(std::make_unique<ReasonKeepingDevice>(m_file))
    , m_zip(m_device.get())
{
    // QuaZip leaves the file open at its close, so that commit() can see whether it is whole.
    m_zip.setAutoClose(false);
}

WholeArchive::~WholeArchive()
{
    discard();
}

bool WholeArchive::open(QString* error)
{
    const QString name = m_file.fileName();
    if (!makeArchiveFolder(name))
        return failWith(error, QStringLiteral("cannot make the folder of ") + name);
    if (!m_file.open(QIODevice::WriteOnly) || !m_device->openAsTheFile())
        return failWith(error,
            QStringLiteral("cannot write ") + name + QStringLiteral(": ") + m_file.errorString());
    if (!m_zip.open(QuaZip::mdCreate)) {
        const QString why = writeError(QStringLiteral("QuaZip error %1").arg(m_zip.getZipError()));
        discard();
        return failWith(error, QStringLiteral("cannot write ") + name + QStringLiteral(": ") + why);
    }
    return true;
}

bool WholeArchive::commit(QString* error)
{
    const QString name = m_file.fileName();
    if (!m_file.isOpen())
        return failWith(error, QStringLiteral("not open: ") + name);
    m_zip.close();
    QString why;
    if (m_zip.getZipError() != ZIP_OK) {
        why = writeError(QStringLiteral("QuaZip error %1").arg(m_zip.getZipError()));
        discard();
    } else if (WholeFile::commit(m_file, &why)) {
        return true;
    }
    return failWith(error, QStringLiteral("cannot write ") + name + QStringLiteral(": ") + why);
}

QString WholeArchive::writeError(const QString& fallback) const
{
    return m_device->reason(fallback);
}

void WholeArchive::discard()
{
    if (!m_file.isOpen())
        return;
    m_file.cancelWriting();
    m_zip.close();
    m_file.commit(); // cancelled: removes the temporary file
}

bool compressDirRelative(
    QString fileCompressed, QString dir, bool recursive, QString relativePath, QString* error)
{
    WholeArchive archive(fileCompressed);
    bool written = archive.open(error);
    if (written && !compressSubDirRelative(archive.zip(), dir, dir, recursive, {}, relativePath)) {
        failWith(error,
            QStringLiteral("cannot pack ") + dir + QStringLiteral(" into ") + fileCompressed
                + QStringLiteral(": ")
                + archive.writeError(QStringLiteral("a file could not be packed")));
        archive.discard();
        written = false;
    }
    // A failed archive never reached its name (the save file drops it): what was there under
    // that name, an earlier archive, stays.
    return written && archive.commit(error);
}

bool compressSubDirRelative(QuaZip* zip, QString dir, QString origDir, bool recursive,
    QDir::Filters filters, QString relativePath)
{
    if (!zip)
        return false;
    const QuaZip::Mode mode = zip->getMode();
    if (mode != QuaZip::mdCreate && mode != QuaZip::mdAppend && mode != QuaZip::mdAdd)
        return false;
    const QDir directory(dir);
    if (!directory.exists())
        return false;
    const QDir origDirectory(origDir);
    const QString prefix = relativePath.isEmpty() ? QString() : relativePath + QLatin1Char('/');

    if (directory.absolutePath() != origDirectory.absolutePath()) {
        const QString name = prefix + origDirectory.relativeFilePath(dir) + QLatin1Char('/');
        if (!writeDirectoryEntry(zip, name, dir))
            return false;
    }

    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
    if (recursive) {
        const QFileInfoList folders
            = directory.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot | filters, order);
        for (const QFileInfo& folder : folders) {
            if (!compressSubDirRelative(zip, folder.absoluteFilePath(), origDir, true, filters,
                    relativePath))
                return false;
        }
    }

    const QFileInfoList files = directory.entryInfoList(QDir::Files | filters, order);
    for (const QFileInfo& file : files) {
        if (!file.isFile() || isArchiveItself(zip, file))
            continue;
        const QString name = prefix + origDirectory.relativeFilePath(file.absoluteFilePath());
        if (!writeFileEntry(zip, name, file.absoluteFilePath()))
            return false;
    }
    return true;
}

bool addFile(QString fileCompressed, QString file, QString* error)
{
    // Changed in place, in a file of ours that QuaZip leaves open: QuaZip's own close would drop
    // the result of flushing the end of the central directory.
    QFile archive(fileCompressed);
    ReasonKeepingDevice device(archive);
    QuaZip zip(&device);
    zip.setAutoClose(false);
    QString why;
    if (!archive.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) || !device.openAsTheFile()) {
        why = archive.errorString();
    } else if (!zip.open(QuaZip::mdAdd)) {
        why = device.reason(QStringLiteral("not an archive"));
    } else {
        const bool packed = writeFileEntry(&zip, QFileInfo(file).fileName(), file);
        zip.close();
        if (!packed || zip.getZipError() != ZIP_OK) {
            why = device.reason(QStringLiteral("cannot pack ") + file);
        } else if (!archive.flush()) {
            // A flush the disk took only in part leaves no reason; the rest, tried again, does.
            archive.flush();
            why = archive.errorString();
        }
        archive.close();
        if (why.isEmpty() && archive.error() != QFileDevice::NoError)
            why = archive.errorString();
    }
    if (why.isEmpty())
        return true;
    archive.close();
    QFile::remove(fileCompressed);
    return failWith(error,
        QStringLiteral("cannot add ") + file + QStringLiteral(" to ") + fileCompressed
            + QStringLiteral(": ") + why);
}

} // namespace ZipFolder

namespace {

// Why an entry name cannot be unpacked; empty when it can.
QString unsafeEntryName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        return QStringLiteral("absolute path or foreign separator");
    const QStringList parts = name.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // A folder entry ends with "/", leaving one empty last part.
        if (part.isEmpty() && i == parts.size() - 1 && i > 0)
            continue;
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QStringLiteral("empty, \".\" or \"..\" component");
        if (part.contains(QChar(0)))
            return QStringLiteral("zero character");
    }
    return QString();
}

bool isInside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// The most content the archive may unpack to: the total bound, lowered by the ratio bound.
qint64 contentBound(const QString& archive, const ZipFolder::Limits& limits)
{
    qint64 bound = limits.maxTotalBytes;
    if (limits.maxInflateRatio > 0) {
        const qint64 packed = QFileInfo(archive).size();
        bound = qMin(bound, packed * limits.maxInflateRatio + ZipFolder::kInflateAllowanceBytes);
    }
    return bound;
}

// Why an entry of these many bytes, bringing the content to total, is beyond the limits;
// empty when it is not.
QString beyondLimits(const QString& name, quint64 bytes, quint64 total,
    const ZipFolder::Limits& limits, qint64 contentBound)
{
    if (bytes > quint64(limits.maxEntryBytes))
        return QStringLiteral("entry \"") + name + QStringLiteral("\" too large");
    if (total > quint64(limits.maxTotalBytes))
        return QStringLiteral("content larger than %1 bytes").arg(limits.maxTotalBytes);
    if (total > quint64(contentBound))
        return QStringLiteral("content more than %1 times the archive").arg(limits.maxInflateRatio);
    return QString();
}

// The sizes the archive's directory announces, held against the limits before anything is
// written.
QString announcedBeyondLimits(QuaZip& zip, const ZipFolder::Limits& limits, qint64 contentBound)
{
    quint64 total = 0;
    int entries = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (++entries > limits.maxEntries)
            return QStringLiteral("more than %1 entries").arg(limits.maxEntries);
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return QStringLiteral("unreadable entry header");
        // Sizes beyond the bounds saturate, so the sum cannot wrap.
        const quint64 bytes = qMin(info.uncompressedSize, quint64(std::numeric_limits<qint64>::max()));
        total = qMin(total + bytes, quint64(std::numeric_limits<qint64>::max()));
        const QString beyond = beyondLimits(info.name, bytes, total, limits, contentBound);
        if (!beyond.isEmpty())
            return beyond;
    }
    return QString();
}

} // namespace

bool ZipFolder::extractChecked(
    const QString& archive, const QString& targetDir, const Limits& limits, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString root = QFileInfo(targetDir).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return fail(QStringLiteral("target folder missing: ") + targetDir);

    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return fail(QStringLiteral("not a readable archive: ") + archive);
    const qint64 bound = contentBound(archive, limits);
    const QString announced = announcedBeyondLimits(zip, limits, bound);
    if (!announced.isEmpty())
        return fail(announced);
    int entries = 0;
    quint64 written = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return fail(QStringLiteral("unreadable entry header"));
        const QString name = info.name;
        const QString unsafe = unsafeEntryName(name);
        if (!unsafe.isEmpty())
            return fail(QStringLiteral("unsafe entry \"") + name + QStringLiteral("\": ") + unsafe);
        if (info.isSymbolicLink())
            return fail(QStringLiteral("unsafe entry \"") + name + QStringLiteral("\": symbolic link"));
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
        if (!isInside(target, root) || target == root)
            return fail(QStringLiteral("unsafe entry \"") + name + QStringLiteral("\": outside the target"));

        const bool folder = name.endsWith(QLatin1Char('/'));
        const QString folderPath = folder ? target : QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folderPath))
            return fail(QStringLiteral("cannot make folder ") + folderPath);
        // Nothing unpacked here is a link, but the check does not rely on it.
        const QString realFolder = QFileInfo(folderPath).canonicalFilePath();
        if (!isInside(realFolder, root))
            return fail(QStringLiteral("unsafe entry \"") + name + QStringLiteral("\": outside the target"));
        ++entries;
        if (folder)
            continue;
        if (QFileInfo::exists(target))
            return fail(QStringLiteral("entry \"") + name + QStringLiteral("\" given twice"));

        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read entry \"") + name + QLatin1Char('"'));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fail(QStringLiteral("cannot write ") + target);
        char buffer[65536];
        quint64 total = 0;
        for (;;) {
            const qint64 got = entry.read(buffer, sizeof buffer);
            if (got < 0)
                return fail(QStringLiteral("damaged entry \"") + name + QLatin1Char('"'));
            if (got == 0)
                break;
            total += quint64(got);
            written += quint64(got);
            // The directory may understate an entry: the bounds hold for what is read.
            const QString beyond = beyondLimits(name, total, written, limits, bound);
            if (!beyond.isEmpty())
                return fail(beyond);
            if (out.write(buffer, got) != got)
                return fail(WholeFile::cannotWrite(out));
        }
        entry.close();
        // Closing checks the checksum; a short entry fails here too.
        if (entry.getZipError() != UNZ_OK || total != info.uncompressedSize)
            return fail(QStringLiteral("damaged entry \"") + name + QLatin1Char('"'));
        if (!out.flush())
            return fail(WholeFile::cannotWrite(out));
        out.close();
    }
    const bool listed = zip.getZipError() == UNZ_OK;
    zip.close();
    if (!listed)
        return fail(QStringLiteral("damaged archive directory"));
    if (entries == 0)
        return fail(QStringLiteral("archive holds no entry"));
    return true;
}
