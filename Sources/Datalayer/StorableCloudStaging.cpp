/*
 * Stages a stored object for the cloud as a pair of files with one base name: a zip archive of its
 * data folder and record file, and a JSON file with its metadata. The archive is built first and
 * the JSON file is written only once the archive has its final name. Each failed step logs a
 * warning and ends the staging with false.
 */
#include "Storable.h"

#include "Datalayer/ZipFolder.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

QPair<QString, QString> Storable::getOutSyncFileNames()
{
    const QString base = SessionPaths::cloudSyncOutDir() + generateFileName();
    return {base + QStringLiteral(".json"), base + QStringLiteral(".zip")};
}

QPair<QString, QString> Storable::getInSyncFileNames()
{
    // The short name goes directly before the file name, without a separator; the outgoing names
    // do not carry it.
    const QString base
        = SessionPaths::cloudSyncInDir() + StorageShortName() + generateFileName();
    return {base + QStringLiteral(".json"), base + QStringLiteral(".zip")};
}

// `why` may be null; it is set only on failure and left untouched on success.
bool Storable::stageForCloudSync(QString* why)
{
    const QPair<QString, QString> names = getOutSyncFileNames();
    const QString metaFile = names.first;
    const QString archive = names.second;
    const QString fileName = generateFileName();
    // cleanPath folds a doubled slash, so a data path with or without a trailing one gives the
    // same result: "data//7" becomes "data/7".
    const QString dataFolder = QDir::cleanPath(SessionPaths::dataPath() + QLatin1Char('/') + fileName);
    const QString recordFile = QDir::cleanPath(SessionPaths::dataPath() + QLatin1Char('/')
        + fileName + QLatin1Char('.') + fileEnding());

    // Without its data folder or record file an object cannot be restored from the cloud: staging
    // it is a failure, and an older meta file must not announce an archive that is not there.
    bool archived = QFileInfo(dataFolder).isDir();
    QString reason;
    if (!archived) {
        qCWarning(ovData).noquote() << "No data folder to stage:" << dataFolder;
        reason = QStringLiteral("no data folder ") + dataFolder;
    }
    // Packed under a name of its own, so that the archive's name never shows one cut short.
    const QString packing = archive + QStringLiteral(".part");
    // After the first step that fails the later ones are skipped, so `reason` still tells of that
    // step.
    archived
        = archived && ZipFolder::compressDirRelative(packing, dataFolder, true, fileName, &reason);
    archived = archived && ZipFolder::addFile(packing, recordFile, &reason);
    // QFile::rename does not replace an existing file, so the old archive has to go first. It goes
    // after a failed packing too, so no outdated archive stays behind.
    QFile::remove(archive);
    if (archived && !QFile::rename(packing, archive)) {
        archived = false;
        reason = QStringLiteral("cannot rename ") + packing;
    }
    if (!archived) {
        qCWarning(ovData).noquote() << "Staging for the cloud failed:" << archive << reason;
        QFile::remove(packing);
        QFile::remove(metaFile);
        if (why)
            *why = reason;
        return false;
    }

    QSaveFile meta(metaFile);
    if (!meta.open(QIODevice::WriteOnly)) {
        qCWarning(ovData).noquote() << "Couldn't open save file: " + metaFile;
        if (why)
            *why = QStringLiteral("cannot write ") + metaFile + QStringLiteral(": ")
                + meta.errorString();
        return false;
    }
    if (!WholeFile::save(
            meta, QJsonDocument(generateJSON()).toJson(QJsonDocument::Indented), &reason)) {
        qCWarning(ovData).noquote()
            << "Couldn't write save file: " + metaFile + " (" + reason + ")";
        if (why)
            *why = reason;
        return false;
    }
    return true;
}
