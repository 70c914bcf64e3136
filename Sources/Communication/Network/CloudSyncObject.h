#pragma once

#include "Datalayer/Storable.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

class CloudSyncWorker;
class QJsonObject;
class QFile;
class QNetworkReply;
class QSaveFile;
class QWebdav;

// One item of a cloud synchronisation run: one measurement of the open session, known on the
// host, on the share, or on both. It decides by the conflict rule whether the measurement goes
// up, comes down or is in sync, moves its archive and meta file through the worker's WebDAV
// client and announces its end with `syncDone()`.
//
// Conflict rule: the pairs (status, change time in whole seconds) are compared; the greater
// pair wins, equal pairs are in sync.
//
// Conflict copies: the losing version of a two-sided change is not dropped, whichever side it
// is on. It is kept whole in "<data folder>/<id>.conflict-<yyyyMMdd-HHmmss>/" as "<id>/" and
// "<id>.bxm" (the archive's layout), which neither the session's measurement scan nor the cloud
// takes for a measurement:
// - the share's version wins over a local version that changed since this host and the share
//   last agreed on the measurement: the local folder and record move into the copy;
// - the local version wins over a share version other than the one both last agreed on: the
//   share's archive is fetched and unpacked into the copy before the upload starts; when that
//   fails nothing is uploaded and the item ends in `SYNC_ERROR` (`uploadHeldBack()`).
// What both sides agreed on is kept per measurement as a copy of the meta file in
// "CloudSync/Synced/<id>.json", written whenever an item ends in sync, with the SHA-256 of the
// local record file of that version (`kAgreedRecordKey`); without it either version counts as
// changed. The meta file names the change in whole seconds only: two edits of one second on two
// hosts have equal pairs, and the record's digest tells a local edit from the version last
// agreed or received. At equal pairs an edit on one side only goes to the other; edits on both
// sides are a conflict that the share's version wins, the local one kept as a copy.
//
// What it promises:
// - An upload sends the archive first and the meta file only after the archive arrived, so a
//   meta file on the share always stands beside an archive at least as new as itself.
// - A download replaces the local measurement only after the archive unpacked completely into
//   a fresh folder with every entry checked (no absolute path, no "..", no link, nothing outside
//   the measurement's own folder and record file); otherwise the local copy stays as it was and
//   the item ends in `SYNC_ERROR`.
// - An archive comes down to at most the worker's `maxArchiveBytes()` (kMaxDownloadBytes) and
//   unpacks to at most kMaxDownloadBytes and to at most ZipFolder::kMaxInflateRatio times its
//   size; a larger one is refused (the download as it passes the bound, the unpacking before
//   anything of it is written). A meta file of the share is read only up to kMaxMetaBytes.
// - Every item ends with exactly one `syncDone()`, also when nothing could be sent.
//
// Threads: created, run and called on the worker's thread. The measurement belongs to the GUI
// thread; its fields are read under its own locks, its files are staged under its modify lock.
class CloudSyncObject : public QObject
{
    Q_OBJECT
public:
    enum SyncStates : qint8 {
        SYNC_ERROR = -1,
        UNCHECKED = 0,
        CHECKING = 1,
        DOWNLOADING = 2,
        UPLOADING = 3,
        SYNCED = 4,
    };
    Q_ENUM(SyncStates)

    // A sensor's memory fills a few gigabytes on the host; a measurement of many sensors stays
    // well below this.
    static constexpr qint64 kMaxDownloadBytes = 64LL * 1024 * 1024 * 1024;
    // A meta file is a small JSON object of a few hundred bytes. The bound keeps a hostile share
    // from filling the memory or the disk; it stays well above what any meta file the run accepts
    // can hold, so that the agreed version of every measurement the run synced is kept.
    static constexpr qint64 kMaxMetaBytes = 1024 * 1024;
    // Reads a meta file whole when it is at most kMaxMetaBytes long, reading no more than that;
    // false for a larger file or one that cannot be read.
    static bool readMeta(const QString& path, QByteArray* bytes);

    // Request slots of `commandHandles`.
    enum HandleSlot { ArchiveUpload = 0, ArchiveDownload = 1, MetaUpload = 3 };

    CloudSyncObject(QWebdav* dav, CloudSyncWorker* worker, Storable* syncstorable);
    CloudSyncObject(QWebdav* dav, CloudSyncWorker* worker, quint64 id, quint64 timeStamp,
        quint8 state);
    ~CloudSyncObject() override;

    quint64 getID() const;
    SyncStates getState() const { return syncState; }
    Storable* getSyncObject() const { return syncStorable; }
    void setSyncObject(Storable* storable);

    QDateTime getLocalChangeDate() const { return LocalChangeDate; }
    void setLocalChangeDate(const QDateTime& date) { LocalChangeDate = date; }
    QDateTime getRemoteChangeDate() const { return RemoteChangeDate; }
    void setRemoteChangeDate(const QDateTime& date) { RemoteChangeDate = date; }
    quint8 getLocalState() const { return localState; }
    quint8 getRemoteState() const { return remoteState; }

    void synchronize();
    void transition(SyncStates newState);

    bool parseRemoteMeta();
    void checkSync();
    bool loadRemoteData();
    void upload();
    // Replaces the local measurement named by the archive's file name with the archive's
    // content. False, with the local measurement untouched, when the archive is damaged, holds
    // anything unsafe or other than that measurement, unpacks to too much, or could not be put
    // in place. When the local version lost a conflict it is kept as a conflict copy
    // (`conflictCopyName()`). `why` (when given) gets the reason of a failure.
    bool ExtractIncomingToDataPath(QString FileName, QString* why = nullptr);
    // The folder name (in the data folder) of the conflict copy this item kept; empty if none.
    QString conflictCopyName() const { return conflictCopy; }
    // The local version was not uploaded, since the share's version it would have replaced
    // could not be kept as a conflict copy.
    bool uploadHeldBack() const { return heldBack; }
    // Why the item ended in `SYNC_ERROR`, for the user; empty when it did not, when it was held
    // back (`uploadHeldBack()`) or when the run was stopped under it.
    QString failureReason() const { return failure; }
    // Where the meta file of the version both sides last agreed on is kept.
    static QString syncedMetaPath(quint64 id);
    // The key of that file that holds the SHA-256 (hexadecimal) of the local record file of
    // the version; it is no key of the share's meta file.
    static const QString kAgreedRecordKey;
    // Removes what records of agreed versions that were killed half-way left in the session's
    // folder of them. Called at start.
    static void removeStaleSyncedTemporaries();
    // (meta file, archive) of the cached copy of the remote files.
    QPair<QString, QString> getInFileNames();

    // "LocalChangeTime" of a meta document: decimal seconds since the epoch as text; 0 when it
    // is missing, not text or not a number.
    static quint64 changeTimeOf(const QByteArray& metaDocument, bool* validJson,
        QString* parseError);
    // "State" of a meta document: decimal text; 0 when it is missing or not a number.
    static quint8 stateOf(const QByteArray& metaDocument);

public slots:
    void replyFinished(QNetworkReply* handle);

signals:
    void syncDone();

private:
    QString itemText() const;
    QString displayName() const;
    void endDownload(QNetworkReply* handle, bool error);
    void startMetaUpload();
    // Whether the local measurement is the version both sides last agreed on.
    bool localIsLastAgreed() const;
    // Whether the share's meta file is the one both sides last agreed on.
    bool shareIsLastAgreed();
    // SHA-256 of a record file; empty when it cannot be read.
    static QByteArray recordDigest(const QString& recordFile);
    // The record digest of the last agreed version (empty when none is kept), and that
    // version's meta file without it.
    QByteArray agreedRecordDigest(QJsonObject* agreedMeta) const;
    // Keeps the share's version, fetched into `archive`, as a conflict copy, then uploads.
    void keepShareVersionThenUpload(const QString& archive, bool fetched);
    // Unpacks the share's archive into a new conflict copy; false, with nothing left, otherwise.
    bool keepAsConflictCopy(const QString& archive, QString* error);
    // Ends the item without sending anything: the share's version would have been lost.
    void holdBackUpload(const QString& reason);
    // Ends the item in `SYNC_ERROR` for the reason given.
    void fail(const QString& reason);
    // Whether the reply was cut by the worker stopping the run (not refused, not failed).
    bool cutByStop(QNetworkReply* handle) const;
    // Ends the item after a failed upload reply of `what` (its archive, its meta file).
    void failUpload(QNetworkReply* handle, const QString& what);
    // Keeps the meta file both sides hold now as the last agreed version.
    void recordAgreedMeta();

    bool dataFileUploaded = false;
    bool metaFileUploaded = false;
    SyncStates syncState = UNCHECKED;
    QDateTime LocalChangeDate;
    QDateTime RemoteChangeDate;
    // Not owned; guarded, since the GUI thread owns and may drop it.
    QPointer<Storable> syncStorable;
    QWebdav* dav = nullptr;
    CloudSyncWorker* worker = nullptr;
    QSaveFile* ZipDownloadFile = nullptr;
    QFile* JsonUploadFile = nullptr;
    QFile* ZipUploadFile = nullptr;
    quint64 objectId = 0;
    QMap<int, QNetworkReply*> commandHandles;
    quint8 localState = 0;
    quint8 remoteState = 0;
    // The local version lost to the share's and changed since both last agreed.
    bool keepLocalCopy = false;
    // The share's version lost to the local one and is not the one both last agreed on.
    bool keepShareCopy = false;
    bool heldBack = false;
    QString failure;
    QString conflictCopy;
    // SHA-256 of the local record file of the version the item ends in sync with.
    QByteArray agreedDigest;
};
