#include "KitArchive.h"

#include "Datalayer/ZipFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfileinfo.h>

namespace {

bool failWith(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// The export of an empty kit folder: a zip of its end record alone, which the unzip library
// does not open.
bool isEmptyZip(const QString& archive)
{
    constexpr qint64 kEndRecordBytes = 22;
    QFile file(archive);
    if (file.size() != kEndRecordBytes || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray end = file.readAll();
    // Signature, then disk numbers and entry counts all 0.
    return end.startsWith(QByteArray("PK\x05\x06", 4)) && end.mid(4, 6) == QByteArray(6, '\0');
}

// Counts and sizes as the archive's directory gives them; the unpacking checks them again
// while it reads.
bool withinLimits(
    const QString& archive, const KitArchive::Limits& limits, int* entries, QString* error)
{
    *entries = 0;
    if (isEmptyZip(archive))
        return true;
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return failWith(error, QStringLiteral("not a readable archive: ") + archive);
    qint64 total = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return failWith(error, QStringLiteral("unreadable entry header"));
        if (++*entries > limits.maxEntries)
            return failWith(error, QStringLiteral("more than %1 entries").arg(limits.maxEntries));
        if (info.uncompressedSize > quint64(limits.maxEntryBytes))
            return failWith(
                error, QStringLiteral("entry \"") + info.name + QStringLiteral("\" too large"));
        total += qint64(info.uncompressedSize);
        if (total > limits.maxTotalBytes)
            return failWith(error, QStringLiteral("archive content too large"));
    }
    const bool listed = zip.getZipError() == UNZ_OK;
    zip.close();
    return listed || failWith(error, QStringLiteral("damaged archive directory"));
}

// One file moved into the kit folder, and the file it replaced (set aside) if any.
struct Move
{
    QString target;
    QString setAside;
};

void rollBack(const QList<Move>& moves)
{
    for (auto it = moves.crbegin(); it != moves.crend(); ++it) {
        QFile::remove(it->target);
        if (!it->setAside.isEmpty())
            QFile::rename(it->setAside, it->target);
    }
}

} // namespace

QString KitArchive::exportFileName(const QDateTime& when)
{
    return QStringLiteral("KitsExport_") + when.toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss"))
        + QStringLiteral(".zip");
}

QString KitArchive::exportFolder(
    const QString& kitFolder, const QString& targetFolder, const QDateTime& when, QString* error)
{
    if (targetFolder.isEmpty() || !QFileInfo(targetFolder).isDir()) {
        failWith(error, QStringLiteral("no such folder: ") + targetFolder);
        return QString();
    }
    if (!QFileInfo(kitFolder).isDir()) {
        failWith(error, QStringLiteral("no kit folder: ") + kitFolder);
        return QString();
    }
    const QString archive = QDir(targetFolder).filePath(exportFileName(when));
    // The entries as QuaZip's folder compression names them, without a prefix; unlike it, the
    // packing notices a disk that filled up at the archive's end.
    if (!ZipFolder::compressDirRelative(archive, kitFolder, true, QString(), error))
        return QString();
    return archive;
}

int KitArchive::importArchive(
    const QString& archive, const QString& kitFolder, QString* error, const Limits& limits)
{
    const auto refuse = [error](const QString& reason) {
        failWith(error, reason);
        return -1;
    };
    if (!QFileInfo(archive).isFile())
        return refuse(QStringLiteral("no such file: ") + archive);
    int entries = 0;
    if (!withinLimits(archive, limits, &entries, error))
        return -1;
    if (entries == 0)
        return 0;
    if (!QDir().mkpath(kitFolder))
        return refuse(QStringLiteral("cannot make ") + kitFolder);

    // Beside the kit folder, so the moves below are renames on one file system.
    const QString kitPath = QFileInfo(kitFolder).canonicalFilePath();
    QTemporaryDir staging(
        QFileInfo(kitPath).absolutePath() + QStringLiteral("/.KitsImport-XXXXXX"));
    if (!staging.isValid())
        return refuse(QStringLiteral("cannot make a staging folder"));
    // Kit records are small: the size bounds alone keep an import small.
    const ZipFolder::Limits unpackLimits {limits.maxEntryBytes, limits.maxTotalBytes, 0};
    if (!ZipFolder::extractChecked(archive, staging.path(), unpackLimits, error))
        return -1;

    QList<Move> moves;
    QDirIterator files(staging.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir stagingDir(staging.path());
    while (files.hasNext()) {
        const QString source = files.next();
        Move move;
        move.target = kitPath + QLatin1Char('/') + stagingDir.relativeFilePath(source);
        bool moved = QDir().mkpath(QFileInfo(move.target).absolutePath());
        if (moved && QFileInfo::exists(move.target)) {
            move.setAside = move.target + QStringLiteral(".import-old");
            QFile::remove(move.setAside);
            moved = QFile::rename(move.target, move.setAside);
            if (!moved)
                move.setAside.clear();
        }
        if (moved && !QFile::rename(source, move.target)) {
            if (!move.setAside.isEmpty())
                QFile::rename(move.setAside, move.target);
            moved = false;
        }
        if (!moved) {
            rollBack(moves);
            return refuse(
                QStringLiteral("cannot move ") + move.target + QStringLiteral(" into place"));
        }
        moves.append(move);
    }
    for (const Move& move : qAsConst(moves)) {
        if (!move.setAside.isEmpty())
            QFile::remove(move.setAside);
    }
    return moves.size();
}
