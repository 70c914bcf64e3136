#include "ZipFolder.h"

#include "Log/LoggingCategories.h"

#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/unzip.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

namespace {

bool makeArchiveFolder(const QString& fileCompressed)
{
    return QDir().mkpath(QFileInfo(fileCompressed).absolutePath());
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

bool closeArchive(QuaZip& zip)
{
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

} // namespace

namespace ZipFolder {

bool compressDirRelative(
    QString fileCompressed, QString dir, bool recursive, QString relativePath)
{
    if (!makeArchiveFolder(fileCompressed))
        return false;
    QuaZip zip(fileCompressed);
    if (!zip.open(QuaZip::mdCreate)) {
        QFile::remove(fileCompressed);
        return false;
    }
    const bool packed = compressSubDirRelative(&zip, dir, dir, recursive, {}, relativePath);
    const bool closed = closeArchive(zip);
    if (!packed || !closed) {
        QFile::remove(fileCompressed);
        return false;
    }
    return true;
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
    const QString prefix = relativePath + QLatin1Char('/');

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

    const QString archivePath = QFileInfo(zip->getZipName()).absoluteFilePath();
    const QFileInfoList files = directory.entryInfoList(QDir::Files | filters, order);
    for (const QFileInfo& file : files) {
        if (!file.isFile() || file.absoluteFilePath() == archivePath)
            continue;
        const QString name = prefix + origDirectory.relativeFilePath(file.absoluteFilePath());
        if (!writeFileEntry(zip, name, file.absoluteFilePath()))
            return false;
    }
    return true;
}

bool addFile(QString fileCompressed, QString file)
{
    if (!makeArchiveFolder(fileCompressed))
        return false;
    QuaZip zip(fileCompressed);
    if (!zip.open(QuaZip::mdAdd)) {
        QFile::remove(fileCompressed);
        return false;
    }
    const bool packed = writeFileEntry(&zip, QFileInfo(file).fileName(), file);
    const bool closed = closeArchive(zip);
    if (!packed || !closed) {
        QFile::remove(fileCompressed);
        return false;
    }
    return true;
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

} // namespace

bool ZipFolder::extractChecked(
    const QString& archive, const QString& targetDir, QString* error, qint64 maxEntryBytes)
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
    int entries = 0;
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

        const auto tooLarge = [maxEntryBytes](quint64 bytes) {
            return maxEntryBytes >= 0 && bytes > quint64(maxEntryBytes);
        };
        if (tooLarge(info.uncompressedSize))
            return fail(QStringLiteral("entry \"") + name + QStringLiteral("\" too large"));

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
        qint64 total = 0;
        for (;;) {
            const qint64 got = entry.read(buffer, sizeof buffer);
            if (got < 0)
                return fail(QStringLiteral("damaged entry \"") + name + QLatin1Char('"'));
            if (got == 0)
                break;
            total += got;
            // The header may understate the entry: the bound holds for what is read.
            if (tooLarge(quint64(total)))
                return fail(QStringLiteral("entry \"") + name + QStringLiteral("\" too large"));
            if (out.write(buffer, got) != got)
                return fail(QStringLiteral("cannot write ") + target);
        }
        entry.close();
        // Closing checks the checksum; a short entry fails here too.
        if (entry.getZipError() != UNZ_OK || quint64(total) != info.uncompressedSize)
            return fail(QStringLiteral("damaged entry \"") + name + QLatin1Char('"'));
        if (!out.flush())
            return fail(QStringLiteral("cannot write ") + target);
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
