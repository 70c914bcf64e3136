#include "ZipFolder.h"

#include "Log/LoggingCategories.h"

#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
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
