#include "CloudSyncObject.h"

#include "CloudSyncWorker.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Datalayer/Storable.h"
#include "Datalayer/ZipFolder.h"
#include "FolderRemoval.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"
#include "StaleTemporaries.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

quint64 secondsOf(const QDateTime& date)
{
    return date.isValid() ? quint64(date.toSecsSinceEpoch()) : 0;
}

// Moves a file or folder, when it exists, to a new name; true when nothing was left behind.
bool moveAside(const QString& from, const QString& to)
{
    if (!QFileInfo::exists(from))
        return true;
    return QDir().rename(from, to);
}

// A free name for a conflict copy of the measurement `name` in the data folder: it says what it
// is and sorts right after the measurement's own folder and record.
QString conflictCopyFolder(const QString& dataPath, const QString& name)
{
    const QString base = dataPath + name + QStringLiteral(".conflict-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString folder = base;
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = base + QLatin1Char('-') + QString::number(n);
    return folder;
}

// Unpacks the archive of the measurement `name` into the fresh folder `into`, every entry
// checked; true when it holds exactly that measurement: its folder and its record file.
bool unpackMeasurement(
    const QString& archive, const QString& name, const QString& into, QString* error)
{
    if (!ZipFolder::extractChecked(archive, into,
            {CloudSyncObject::kMaxDownloadBytes, CloudSyncObject::kMaxDownloadBytes,
                ZipFolder::kMaxInflateRatio},
            error))
        return false;
    const QStringList top = QDir(into).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QFileInfo folder(into + QLatin1Char('/') + name);
    const QFileInfo record(into + QLatin1Char('/') + name + QStringLiteral(".bxm"));
    if (!folder.isDir() || !record.isFile() || top.size() != 2) {
        *error = QStringLiteral("the archive does not hold just the measurement ") + name;
        return false;
    }
    return true;
}

} // namespace

bool CloudSyncObject::readMeta(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(kMaxMetaBytes + 1);
    return bytes->size() <= kMaxMetaBytes && file.error() == QFileDevice::NoError;
}

CloudSyncObject::CloudSyncObject(QWebdav* dav, CloudSyncWorker* worker, Storable* syncstorable)
    : dav(dav)
    , worker(worker)
{
    setSyncObject(syncstorable);
    // The status of a measurement not joined to a remote item plays no part in the comparison.
    localState = 0;
}

CloudSyncObject::CloudSyncObject(
    QWebdav* dav, CloudSyncWorker* worker, quint64 id, quint64 timeStamp, quint8 state)
    : RemoteChangeDate(QDateTime::fromSecsSinceEpoch(qint64(timeStamp)))
    , dav(dav)
    , worker(worker)
    , objectId(id)
    , remoteState(state)
{
}

CloudSyncObject::~CloudSyncObject()
{
    delete ZipDownloadFile;
    delete JsonUploadFile;
    delete ZipUploadFile;
}

quint64 CloudSyncObject::getID() const
{
    return syncStorable ? syncStorable->getId() : objectId;
}

void CloudSyncObject::setSyncObject(Storable* storable)
{
    syncStorable = storable;
    if (!storable)
        return;
    LocalChangeDate = storable->getLastModification();
    localState = storable->getStorableState();
}

QString CloudSyncObject::displayName() const
{
    return syncStorable ? syncStorable->displayName() : QString();
}

QString CloudSyncObject::itemText() const
{
    QString text;
    QDebug(&text).nospace() << this;
    if (syncStorable)
        text += QLatin1Char(' ') + displayName();
    return text + QLatin1Char(' ') + QString::number(getID(), 16);
}

void CloudSyncObject::synchronize()
{
    transition(UNCHECKED);
}

QPair<QString, QString> CloudSyncObject::getInFileNames()
{
    if (syncStorable)
        return syncStorable->getInSyncFileNames();
    const QString base = worker->getLocalCategoryFolder() + QString::number(objectId, 16);
    return {base + QStringLiteral(".json"), base + QStringLiteral(".zip")};
}

void CloudSyncObject::transition(SyncStates newState)
{
    syncState = newState;
    switch (newState) {
    case UNCHECKED:
        dataFileUploaded = false;
        metaFileUploaded = false;
        if (!syncStorable) {
            transition(DOWNLOADING);
            return;
        }
        qCDebug(ovCloud).noquote() << "UNCHECKED: " + itemText();
        parseRemoteMeta();
        return;
    case CHECKING:
        qCDebug(ovCloud).noquote() << "CHECKING: " + itemText();
        checkSync();
        return;
    case DOWNLOADING:
        qCDebug(ovCloud).noquote() << "DOWNLOADING: " + itemText();
        if (!loadRemoteData())
            fail(failure);
        return;
    case UPLOADING:
        qCDebug(ovCloud).noquote() << "UPLOADING: " + itemText();
        // The share's losing version is fetched and kept first; only then may it be replaced.
        if (keepShareCopy) {
            if (!loadRemoteData())
                holdBackUpload(QStringLiteral("its archive could not be fetched"));
            return;
        }
        upload();
        return;
    case SYNCED:
        qCDebug(ovCloud).noquote() << "SYNCED: " + itemText();
        recordAgreedMeta();
        emit syncDone();
        return;
    case SYNC_ERROR:
        emit syncDone();
        return;
    }
}

quint64 CloudSyncObject::changeTimeOf(
    const QByteArray& metaDocument, bool* validJson, QString* parseError)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(metaDocument, &error);
    if (validJson)
        *validJson = error.error == QJsonParseError::NoError;
    if (parseError)
        *parseError = error.errorString();
    if (error.error != QJsonParseError::NoError)
        return 0;
    const QJsonValue value = document.object().value(QStringLiteral("LocalChangeTime"));
    if (!value.isString())
        return 0;
    bool ok = false;
    const quint64 seconds = value.toString().toULongLong(&ok, 10);
    return ok ? seconds : 0;
}

quint8 CloudSyncObject::stateOf(const QByteArray& metaDocument)
{
    const QJsonValue value
        = QJsonDocument::fromJson(metaDocument).object().value(QStringLiteral("State"));
    bool ok = false;
    const uint state = value.toString().toUShort(&ok, 10);
    return ok ? quint8(state) : 0;
}

const QString CloudSyncObject::kAgreedRecordKey = QStringLiteral("LocalRecordSha256");

namespace {
QString syncedFolder()
{
    return Helper::getBasePath() + QStringLiteral("CloudSync/Synced/");
}
} // namespace

QString CloudSyncObject::syncedMetaPath(quint64 id)
{
    return syncedFolder() + QString::number(id, 16) + QStringLiteral(".json");
}

void CloudSyncObject::removeStaleSyncedTemporaries()
{
    if (Helper::getBasePath().isEmpty())
        return;
    // The save file's temporaries of "<id>.json".
    const QStringList removed
        = StaleTemporaries::remove(syncedFolder(), [](const QByteArray& name) {
              return StaleTemporaries::isSaveFileTemporary(name, QStringLiteral("json"));
          });
    for (const QString& name : removed)
        qCInfo(ovCloud).noquote() << "Cloud: removed the remains of an interrupted save: " + name;
}

QByteArray CloudSyncObject::recordDigest(const QString& recordFile)
{
    QFile file(recordFile);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result();
}

QByteArray CloudSyncObject::agreedRecordDigest(QJsonObject* agreedMeta) const
{
    QByteArray agreed;
    if (!readMeta(syncedMetaPath(getID()), &agreed))
        return QByteArray();
    QJsonObject meta = QJsonDocument::fromJson(agreed).object();
    const QByteArray digest
        = QByteArray::fromHex(meta.take(kAgreedRecordKey).toString().toLatin1());
    if (agreedMeta)
        *agreedMeta = meta;
    return digest;
}

bool CloudSyncObject::localIsLastAgreed() const
{
    Storable* storable = syncStorable;
    QByteArray agreed;
    if (!storable || !readMeta(syncedMetaPath(getID()), &agreed))
        return false;
    // The record file as it was when both last agreed, or as it came down: any save since,
    // in whatever second, makes it another version.
    const QByteArray digest = agreedRecordDigest(nullptr);
    if (!digest.isEmpty())
        return digest == recordDigest(storable->recordFilePath());
    // A record kept before records carried the digest: the change second and status tell.
    bool valid = false;
    const quint64 seconds = changeTimeOf(agreed, &valid, nullptr);
    return valid && seconds == secondsOf(LocalChangeDate)
        && stateOf(agreed) == storable->getStorableState();
}

bool CloudSyncObject::shareIsLastAgreed()
{
    QJsonObject agreed;
    QByteArray share;
    agreedRecordDigest(&agreed);
    if (agreed.isEmpty() || !readMeta(getInFileNames().first, &share))
        return false;
    return QJsonDocument(agreed) == QJsonDocument::fromJson(share);
}

void CloudSyncObject::recordAgreedMeta()
{
    const quint64 id = getID();
    if (!id || Helper::getBasePath().isEmpty())
        return;
    // After an upload the share holds the staged meta file; otherwise the one fetched from it.
    const bool uploaded = dataFileUploaded && metaFileUploaded && syncStorable;
    const QString source
        = uploaded ? syncStorable->getOutSyncFileNames().first : getInFileNames().first;
    const QString target = syncedMetaPath(id);
    QByteArray meta;
    bool kept = readMeta(source, &meta) && QDir().mkpath(QFileInfo(target).absolutePath());
    // Beside the meta file, the record file of the local version both now hold: the meta file
    // names only the change second, and two edits can fall into one.
    QJsonObject object = QJsonDocument::fromJson(meta).object();
    if (kept && !object.isEmpty() && !agreedDigest.isEmpty()) {
        object.insert(kAgreedRecordKey, QString::fromLatin1(agreedDigest.toHex()));
        meta = QJsonDocument(object).toJson(QJsonDocument::Indented);
    }
    if (kept) {
        QSaveFile file(target);
        // flush() before commit(): a commit does not tell a failed write of the last block.
        kept = file.open(QIODevice::WriteOnly) && file.write(meta) == meta.size() && file.flush()
            && file.commit();
    }
    if (!kept) {
        // Without a record the next conflict counts the local version as changed, which keeps
        // a copy too many rather than one too few; an older record could tell the opposite.
        QFile::remove(target);
        qCWarning(ovCloud).noquote() << "Cloud: could not keep the agreed version of"
                                     << QString::number(id, 16) << "in" << target;
    }
}

bool CloudSyncObject::parseRemoteMeta()
{
    const QString metaPath = syncStorable->getInSyncFileNames().first;
    if (!QFileInfo::exists(metaPath)) {
        // The share holds no meta file of this measurement (the worker leaves out measurements
        // whose meta file is there but could not be fetched).
        transition(UPLOADING);
        return false;
    }
    QByteArray meta;
    if (!readMeta(metaPath, &meta)) {
        // Nothing is compared with a meta file that cannot be read or is larger than any real
        // one, so nothing goes either way.
        qCWarning(ovCloud).noquote()
            << "Cloud: the share's meta file" << metaPath << "is unreadable or larger than"
            << kMaxMetaBytes << "bytes; measurement left for the next run";
        fail(QStringLiteral("its meta file on the share is unreadable or larger than %1 bytes")
                 .arg(kMaxMetaBytes));
        return false;
    }
    bool valid = false;
    QString parseError;
    const quint64 seconds = changeTimeOf(meta, &valid, &parseError);
    if (!valid) {
        qCDebug(ovCloud).noquote() << "Error parsing file from cloud: " + parseError;
        fail(QStringLiteral("its meta file on the share is no JSON: ") + parseError);
        return false;
    }
    RemoteChangeDate = QDateTime::fromSecsSinceEpoch(qint64(seconds));
    transition(CHECKING);
    return true;
}

void CloudSyncObject::checkSync()
{
    const quint64 local = secondsOf(LocalChangeDate);
    const quint64 remote = secondsOf(RemoteChangeDate);
    const QString name = displayName();
    if (localState > remoteState || (localState == remoteState && local > remote)) {
        qCDebug(ovCloud).noquote().nospace()
            << "Cloud Sync object: " << name << "needs a upload. local object" << (local - remote)
            << "seconds newer. local ts:" << local << "remote ts:" << remote;
        // The local version wins; a share version other than the one both sides last agreed on
        // is another host's edit and is kept beside the local measurement before it goes.
        // Without a record of that version (a first run) the share's counts as changed.
        keepShareCopy = !shareIsLastAgreed();
        transition(UPLOADING);
    } else if (localState < remoteState || (localState == remoteState && local < remote)) {
        qCDebug(ovCloud).noquote().nospace()
            << "Cloud Sync object: " << name << "needs a download. remote object"
            << (remote - local) << "seconds newer. local ts:" << local << "remote ts:" << remote;
        // The share's version wins; a local version changed since both last agreed is an edit
        // of its own and is kept beside it.
        keepLocalCopy = syncStorable && !localIsLastAgreed();
        transition(DOWNLOADING);
    } else {
        // Equal pairs: two versions of the same second and status tell apart only by what both
        // last agreed on. A local version other than that one is an edit; when the share's is
        // one too, the share's version wins (as it would for the host that synchronised first)
        // and the local one is kept as a conflict copy.
        const bool localEdited = syncStorable && !localIsLastAgreed();
        const bool shareEdited = !shareIsLastAgreed();
        if (localEdited && shareEdited) {
            qCDebug(ovCloud).noquote().nospace()
                << "Cloud Sync object: " << name << "was changed on both sides within second "
                << local << "; the share's version wins";
            keepLocalCopy = true;
            transition(DOWNLOADING);
        } else if (localEdited) {
            qCDebug(ovCloud).noquote().nospace()
                << "Cloud Sync object: " << name << "needs a upload, changed within second "
                << local << " of the version last agreed";
            transition(UPLOADING);
        } else if (shareEdited) {
            qCDebug(ovCloud).noquote().nospace()
                << "Cloud Sync object: " << name << "needs a download, changed within second "
                << remote << " of the version last agreed";
            transition(DOWNLOADING);
        } else {
            qCDebug(ovCloud).noquote().nospace() << "Cloud Sync object: " << name << "is synced";
            agreedDigest = agreedRecordDigest(nullptr);
            if (agreedDigest.isEmpty() && syncStorable)
                agreedDigest = recordDigest(syncStorable->recordFilePath());
            transition(SYNCED);
        }
    }
}

void CloudSyncObject::upload()
{
    Storable* storable = syncStorable;
    if (!storable) {
        fail(QStringLiteral("the measurement was closed before its upload"));
        return;
    }
    // The measurement belongs to the GUI thread: its files are packed under its modify lock, so
    // no save of it runs meanwhile.
    storable->lock();
    QString why;
    const bool staged = storable->stageForCloudSync(&why);
    const QPair<QString, QString> names = storable->getOutSyncFileNames();
    // The record file just packed: what the share holds once the upload is through.
    agreedDigest = staged ? recordDigest(storable->recordFilePath()) : QByteArray();
    storable->unlock();
    if (!staged) {
        fail(QStringLiteral("it could not be staged for upload: ") + why);
        return;
    }
    ZipUploadFile = new QFile(names.second);
    if (!ZipUploadFile->open(QIODevice::ReadOnly)) {
        qCDebug(ovUpload).noquote() << "Failed to open file: " + names.second
                + " for reading when trying to upload";
        why = ZipUploadFile->errorString();
        delete ZipUploadFile;
        ZipUploadFile = nullptr;
        fail(QStringLiteral("its staged archive could not be read: ") + why);
        return;
    }
    QNetworkReply* reply = dav->put(
        worker->getRemoteCategoryFolder() + QFileInfo(names.second).fileName(), ZipUploadFile);
    commandHandles[ArchiveUpload] = reply;
    qCDebug(ovCloud) << " zip upload handle: " << reply;
}

void CloudSyncObject::startMetaUpload()
{
    const QString metaName = syncStorable ? syncStorable->getOutSyncFileNames().first : QString();
    JsonUploadFile = new QFile(metaName);
    if (metaName.isEmpty() || !JsonUploadFile->open(QIODevice::ReadOnly)) {
        qCDebug(ovUpload).noquote() << "Failed to open file: " + metaName
                + " for reading when trying to upload";
        const QString why = JsonUploadFile->errorString();
        delete JsonUploadFile;
        JsonUploadFile = nullptr;
        fail(QStringLiteral("its staged meta file could not be read: ") + why);
        return;
    }
    QNetworkReply* reply = dav->put(
        worker->getRemoteCategoryFolder() + QFileInfo(metaName).fileName(), JsonUploadFile);
    commandHandles[MetaUpload] = reply;
    qCDebug(ovCloud) << " JSON upload handle: " << reply;
}

bool CloudSyncObject::loadRemoteData()
{
    const QString archive = getInFileNames().second;
    QDir().mkpath(QFileInfo(archive).absolutePath());
    ZipDownloadFile = new QSaveFile(archive);
    if (!ZipDownloadFile->open(QIODevice::WriteOnly)) {
        qCDebug(ovCloud).noquote() << " Error opening file for download: " + archive;
        failure = QStringLiteral("its archive could not be written: ")
            + ZipDownloadFile->errorString();
        delete ZipDownloadFile;
        ZipDownloadFile = nullptr;
        return false;
    }
    QNetworkReply* reply
        = dav->get(worker->getRemoteCategoryFolder() + QFileInfo(archive).fileName(),
            ZipDownloadFile, 0, worker->archiveBound(QFileInfo(archive).fileName()));
    commandHandles[ArchiveDownload] = reply;
    qCDebug(ovCloud) << " download handle: " << reply;
    return true;
}

void CloudSyncObject::endDownload(QNetworkReply* handle, bool error)
{
    commandHandles[ArchiveDownload] = nullptr;
    const QString archive = ZipDownloadFile->fileName();
    // A download that arrived but could not be saved is no download.
    const bool fileFailed = ZipDownloadFile->error() != QFileDevice::NoError;
    const bool saved = !error && !fileFailed;
    QString why;
    if (!QWebdav::notSavedReasonOf(handle).isEmpty())
        why = QStringLiteral(": ") + QWebdav::notSavedReasonOf(handle);
    else if (error && QWebdav::refusalOf(handle) == QWebdav::Refusal::None)
        why = QStringLiteral(": ") + handle->errorString();
    qCDebug(ovCloud).noquote() << " Delete zipfile Handle " << ZipDownloadFile << " for file: " << archive;
    delete ZipDownloadFile;
    ZipDownloadFile = nullptr;
    if (!saved && cutByStop(handle)) {
        transition(SYNC_ERROR);
        return;
    }
    if (!saved)
        qCWarning(ovCloud).noquote() << "Cloud: the archive of" << QString::number(getID(), 16)
                                     << "was not downloaded" + why;
    if (keepShareCopy) {
        keepShareVersionThenUpload(archive, saved);
        return;
    }
    if (!saved) {
        // A refusal (too large, too slow) is told by the worker with the server's name.
        fail(QStringLiteral("its archive could not be downloaded") + why);
        return;
    }
    qCDebug(ovCloud).noquote() << "Extraction Zip File: " + archive;
    QString unpackError;
    if (ExtractIncomingToDataPath(archive, &unpackError))
        transition(SYNCED);
    else
        fail(QStringLiteral("its archive could not be unpacked: ") + unpackError);
}

bool CloudSyncObject::cutByStop(QNetworkReply* handle) const
{
    return handle && handle->error() == QNetworkReply::OperationCanceledError
        && QWebdav::refusalOf(handle) == QWebdav::Refusal::None && worker && worker->isStopping();
}

void CloudSyncObject::fail(const QString& reason)
{
    failure = reason;
    transition(SYNC_ERROR);
}

void CloudSyncObject::keepShareVersionThenUpload(const QString& archive, bool fetched)
{
    QString error = QStringLiteral("its archive could not be fetched");
    if (!fetched || !keepAsConflictCopy(archive, &error)) {
        holdBackUpload(error);
        return;
    }
    keepShareCopy = false;
    upload();
}

void CloudSyncObject::holdBackUpload(const QString& reason)
{
    heldBack = true;
    failure.clear(); // told as held back
    qCWarning(ovCloud).noquote() << "Cloud: measurement" << QString::number(getID(), 16)
                                 << "not uploaded, the share's version of it could not be kept"
                                    " as a conflict copy:"
                                 << reason;
    transition(SYNC_ERROR);
}

bool CloudSyncObject::keepAsConflictCopy(const QString& archive, QString* error)
{
    const QString name = QFileInfo(archive).fileName().section(QLatin1Char('.'), 0, 0);
    const QString dataPath = SessionPaths::dataPath();
    // Unpacked apart first, in the session (the same file system as the data folder), so that
    // only a complete and checked copy is put in place, by renames.
    const QString scratchRoot = SessionPaths::cloudSyncInDir();
    QDir().mkpath(scratchRoot);
    QTemporaryDir unpacked(scratchRoot + QStringLiteral("unpack-XXXXXX"));
    if (!unpacked.isValid()) {
        *error = QStringLiteral("no scratch folder in ") + scratchRoot;
        return false;
    }
    if (!unpackMeasurement(archive, name, unpacked.path(), error))
        return false;
    const QString copyFolder = conflictCopyFolder(dataPath, name);
    const bool made = QDir().mkdir(copyFolder);
    bool kept = made;
    for (const QString& entry : {name, name + QStringLiteral(".bxm")})
        kept = kept
            && QDir().rename(
                unpacked.path() + QLatin1Char('/') + entry, copyFolder + QLatin1Char('/') + entry);
    if (!kept) {
        // Only what this step made goes; a copy cut short would pass for a whole one.
        if (made)
            FolderRemoval::removeTree(copyFolder);
        *error = QStringLiteral("it could not be placed in ") + copyFolder;
        return false;
    }
    conflictCopy = QFileInfo(copyFolder).fileName();
    qCInfo(ovCloud).noquote() << "Cloud: the share's version of" << name
                              << "lost a conflict and was kept as" << copyFolder;
    return true;
}

bool CloudSyncObject::ExtractIncomingToDataPath(QString FileName, QString* why)
{
    const auto failWith = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QString name = QFileInfo(FileName).fileName().section(QLatin1Char('.'), 0, 0);
    const QString dataPath = SessionPaths::dataPath();
    qCDebug(ovCloud).noquote() << " extract data file: " + FileName;
    if (name.isEmpty() || !QDir().mkpath(dataPath)) {
        qCWarning(ovCloud).noquote() << "Cloud download not unpacked, no measurement name:" << FileName;
        return failWith(name.isEmpty() ? QStringLiteral("no measurement name")
                                       : QStringLiteral("no data folder ") + dataPath);
    }

    // Unpacked apart first, in the session (the same file system as the data folder), so that
    // the local copy is replaced only by a complete and checked one.
    const QString scratchRoot = SessionPaths::cloudSyncInDir();
    QDir().mkpath(scratchRoot);
    QTemporaryDir unpacked(scratchRoot + QStringLiteral("unpack-XXXXXX"));
    QTemporaryDir previous(scratchRoot + QStringLiteral("previous-XXXXXX"));
    QString error;
    if (!unpacked.isValid() || !previous.isValid())
        error = QStringLiteral("no scratch folder in ") + scratchRoot;
    else
        unpackMeasurement(FileName, name, unpacked.path(), &error);
    if (!error.isEmpty()) {
        qCWarning(ovCloud).noquote() << "Cloud download refused, local measurement kept:"
                                     << FileName << "-" << error;
        return failWith(error);
    }

    const QString localFolder = dataPath + name;
    const QString localRecord = dataPath + name + QStringLiteral(".bxm");
    // A local version that lost a conflict is set aside into its conflict copy and stays there.
    QString copyFolder;
    if (keepLocalCopy && (QFileInfo::exists(localFolder) || QFileInfo::exists(localRecord))) {
        copyFolder = conflictCopyFolder(dataPath, name);
        if (!QDir().mkdir(copyFolder)) {
            qCWarning(ovCloud).noquote()
                << "Cloud download not placed, no conflict copy could be made:" << copyFolder;
            return failWith(QStringLiteral("no conflict copy could be made in ") + copyFolder);
        }
    }
    const QString aside = copyFolder.isEmpty() ? previous.path() : copyFolder;
    const QString oldFolder = aside + QLatin1Char('/') + name;
    const QString oldRecord = aside + QLatin1Char('/') + name + QStringLiteral(".bxm");
    qCDebug(ovCloud).noquote() << "erasing existing measurement: " + localFolder;
    // Rename swaps within one file system: the old copy is only set aside until the new one is
    // in place, and comes back when that fails.
    bool placed = moveAside(localFolder, oldFolder) && moveAside(localRecord, oldRecord);
    placed = placed && QDir().rename(unpacked.path() + QLatin1Char('/') + name, localFolder);
    placed = placed
        && QDir().rename(unpacked.path() + QLatin1Char('/') + name + QStringLiteral(".bxm"), localRecord);
    if (!placed) {
        if (QFileInfo::exists(oldFolder)) {
            FolderRemoval::removeTree(localFolder);
            QDir().rename(oldFolder, localFolder);
        }
        if (QFileInfo::exists(oldRecord)) {
            QFile::remove(localRecord);
            QDir().rename(oldRecord, localRecord);
        }
        if (!copyFolder.isEmpty())
            QDir().rmdir(copyFolder); // only when nothing stayed in it
        qCWarning(ovCloud).noquote() << "Cloud download could not replace the local measurement:"
                                     << localFolder;
        return failWith(QStringLiteral("it could not replace the local measurement ") + localFolder);
    }
    if (!copyFolder.isEmpty()) {
        conflictCopy = QFileInfo(copyFolder).fileName();
        qCInfo(ovCloud).noquote() << "Cloud: the local version of" << name
                                  << "lost a conflict and was kept as" << copyFolder;
    }
    // The record file as it came down: the local version both sides now agree on.
    agreedDigest = recordDigest(localRecord);
    return true;
}

void CloudSyncObject::replyFinished(QNetworkReply* handle)
{
    if (!handle)
        return;
    const bool error = handle->error() != QNetworkReply::NoError;
    const bool mine = handle == commandHandles.value(ArchiveDownload)
        || handle == commandHandles.value(ArchiveUpload) || handle == commandHandles.value(MetaUpload);
    if (!mine)
        return;
    if (error)
        qCDebug(ovCloud).noquote() << "Reply error: " + handle->errorString();

    if (handle == commandHandles.value(ArchiveDownload)) {
        endDownload(handle, error);
        return;
    }
    if (handle == commandHandles.value(ArchiveUpload)) {
        dataFileUploaded = !error;
        qCDebug(ovCloud).noquote() << " Upload Zip File success? "
                + QLatin1String(dataFileUploaded ? "true" : "false");
        commandHandles[ArchiveUpload] = nullptr;
        if (ZipUploadFile)
            ZipUploadFile->close();
        delete ZipUploadFile;
        ZipUploadFile = nullptr;
        if (error) {
            failUpload(handle, QStringLiteral("its archive"));
            return;
        }
        startMetaUpload();
        return;
    }
    if (handle == commandHandles.value(MetaUpload)) {
        metaFileUploaded = !error;
        qCDebug(ovCloud).noquote() << " Upload Meta File success? "
                + QLatin1String(metaFileUploaded ? "true" : "false");
        commandHandles[MetaUpload] = nullptr;
        if (JsonUploadFile)
            JsonUploadFile->close();
        delete JsonUploadFile;
        JsonUploadFile = nullptr;
        if (error) {
            failUpload(handle, QStringLiteral("its meta file"));
            return;
        }
    }
    if (metaFileUploaded && dataFileUploaded)
        transition(SYNCED);
}

void CloudSyncObject::failUpload(QNetworkReply* handle, const QString& what)
{
    if (cutByStop(handle)) {
        transition(SYNC_ERROR);
        return;
    }
    // A refusal (too large, too slow) is told by the worker with the server's name.
    const QString why = QWebdav::refusalOf(handle) == QWebdav::Refusal::None
        ? QStringLiteral(": ") + handle->errorString()
        : QString();
    fail(what + QStringLiteral(" could not be uploaded") + why);
}
