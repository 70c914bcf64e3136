#pragma once

#include "Datalayer/Storable.h"

#include <QAtomicInteger>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

class CloudSyncObject;
class MeasurementController;
class QNetworkReply;
class QSaveFile;
class QThread;
class QTimer;
class QWebdav;
class QWebdavDirParser;

// Synchronises the measurements of the open session with the folder "/<session>/Data/" of a
// WebDAV share. It probes every 5000 ms whether the configured host answers, keeps the WebDAV
// connection settings current and, on request, runs: make sure the session folder and "Data"
// exist, list the meta files there, fetch them into the incoming cache, join them with the
// host's measurements into items and run the items one at a time, lowest id first. A finished
// run emits `syncComplete()`, upon which the host reloads its measurements.
//
// What it promises:
// - A listing that failed ends the run; it is never taken for an empty folder, so nothing is
//   uploaded over the share's copies without comparing.
// - A meta file that could not be fetched leaves that measurement out of the run (it is neither
//   uploaded nor downloaded): the next run compares it again.
// - A run request while a run is in progress is refused (a new run would wipe the caches under
//   the running transfers); after rejected credentials a new request starts a new run.
// - Every run ends: the folder "Data" is created at most `folderCreationTries()` times in a
//   run; when the listing still shows none (no right to create it, a file of that name in its
//   place) the run ends failed. Every transfer is bounded by the WebDAV client: in size (a
//   listing by the parser's bound, a meta file by CloudSyncObject::kMaxMetaBytes, an archive by
//   `maxArchiveBytes()`, any other answer by the client's) and in time (its least pace). A
//   server too slow for the pace ends the run at once, failed; a file larger than its bound
//   fails as any failed transfer does (a meta file leaves its measurement out, an archive ends
//   its item in error) and the run goes on. The idle text then names the server and why.
//   Switching the cloud off (`setEnabled(false)`) cuts the run's requests in flight and ends it
//   at once; nothing more is sent for it.
// - A run that ended failed, was stopped or kept conflict copies says so in the idle state text
//   until the next run starts. Refused or withheld credentials over plain HTTP say that HTTPS is
//   off.
// - The password is read enciphered from the settings, handed only to the WebDAV client and
//   never logged; credentials go over plain HTTP only when "CloudSync/AllowPlainHttpCredentials"
//   is true. The host setting reaches the probe's command line only when it is a plain host
//   name or address.
//
// Threads: constructed in the GUI thread, then moved to "cloudSyncThread ", where every slot,
// its timer, process, client, parser and items run. The getters (`getOnline`, `getProgress`,
// `getStateString`) may be called from any thread: they read copies the worker updates before
// it signals. The host's measurements are collected in the GUI thread (the measurement
// controller's thread) and handed over by queued calls.
class CloudSyncWorker : public QObject
{
    Q_OBJECT
public:
    enum CloudStates {
        CLOUD_IDLE = 0,
        CLOUD_ASSURE_SESSION_DIR = 1,
        CLOUD_CREATE_SESSION_DIR = 3,
        CLOUD_SESSION_DIR_EXISTS = 4,
        SYNCRONIZE_ITEMS_ASSURE_DIRECTORY = 5,
        CLOUD_CREATE_CATEGORY_REMOTE = 6,
        CLOUD_LIST_CATEGORY_REMOTE = 7,
        CLOUD_DOWNLOAD_META = 8,
        CLOUD_MERGE_META = 9,
        CLOUD_SYNCING = 10,
        CLOUD_CREDENTIALS_WRONG = 11,
    };
    Q_ENUM(CloudStates)

    enum syncCategories { DATA = 0 };
    struct cloudSyncCategory
    {
        QString Name;
        QString Directory;
    };

    static constexpr int kProbeIntervalMs = 5000;
    // How often a run tries to create the folder "Data" before it ends failed.
    static constexpr int kFolderCreationTries = 3;

    explicit CloudSyncWorker(MeasurementController* measurementManager);
    ~CloudSyncWorker() override;

    void registerWorkerThread(QThread* workerThread, QString ThreadName);

    // The server's port; 0 (the default) is the scheme's own. For servers on another port
    // (and tests); call before the thread starts or from the worker's thread.
    void setServerPort(int port) { serverPort.store(port); }
    // For tests; call before the thread starts or from the worker's thread.
    void setFolderCreationTries(int tries) { folderCreationTries.store(tries); }
    // The least pace of every transfer of a run (the WebDAV client's default when 0). For tests;
    // may be called from any thread, a run takes it when it starts.
    void setTransferPace(int windowMs, qint64 leastBytesPerSecond)
    {
        transferWindowMs.store(windowMs);
        transferLeastBytesPerSecond.store(leastBytesPerSecond);
    }
    // The most an archive may bring down (CloudSyncObject::kMaxDownloadBytes). For tests; may be
    // called from any thread.
    void setMaxArchiveBytes(qint64 bytes) { maxArchive.store(bytes); }
    qint64 maxArchiveBytes() const { return maxArchive.load(); }
    // The most the archive of this name (in the remote category folder) may bring down: the size
    // the listing announced with a margin for a file replaced since, at most `maxArchiveBytes()`;
    // `maxArchiveBytes()` when the listing gave none (size 0: an archive is never empty).
    qint64 archiveBound(const QString& name) const;
    static qint64 boundForListedSize(quint64 listed, qint64 most);
    // Room above a listed archive size for a file replaced between listing and download.
    static constexpr qint64 kListedSizeMarginBytes = 1024 * 1024;
    // Whether the run is being stopped: replies cut by it are no failures of their own.
    bool isStopping() const { return stopping; }

    bool getOnline() const { return isOnline.load(); }
    void setOnline(bool online);
    QString getStateString() const;
    CloudStates getCloudState() const { return CloudStates(publishedState.load()); }

    void clearCache();
    void clearStates();
    void initHandles();
    void transition(CloudStates newState);
    void mergeSyncObject(CloudSyncObject* item);
    void autoSyncLocalToRemote();
    QMap<int, quint64> parseIndexFile(QString FileName);
    void downloadIndexFile(QString name);
    QString getLocalCategoryFolder() const;
    QString getRemoteCategoryFolder() const;
    static QString StateToText(CloudStates state);
    QString StateToUserText(CloudStates state) const;

    // Whether the text is a host name (letters, digits, "-" in dot-separated labels, none
    // starting or ending with "-") or an IPv4/IPv6 address: nothing a command line could take
    // for an option or anything else.
    static bool isUsableHost(const QString& host);
    // Whether a name from a listing can be used as a file name in the cache folder.
    static bool isUsableRemoteName(const QString& name);

    // The items of the run by id (for inspection on the worker's thread).
    QList<quint64> itemIds() const { return syncObjects.keys(); }

public slots:
    void init();
    void setEnabled(bool enabled);
    void checkStart();
    void autoSync();
    double getProgress() const;
    void onlineStateChanged(bool online);
    void workQueue();
    void indexDownLoadComplete();
    void printList();
    void printError(QString errorMsg);
    void replyFinished(QNetworkReply* reply);

signals:
    void onlineChanged();
    void progressChanged();
    void stateStringChanged();
    void syncComplete();

private slots:
    void setupDavConnection();
    void checkConnectivity();
    void pingFinished(int exitCode);
    void transferProgress();

private:
    // How the last run ended, for the idle state text.
    enum class RunEnd { Completed, ListingFailed, FolderNotCreated, SwitchedOff, ServerTooSlow };
    // Why the credentials were not accepted, for the credentials state text.
    enum class LoginRefusal { Refused, RefusedOverPlainHttp, WithheldOverPlainHttp };

    void enterState(CloudStates state);
    void publishState();
    void endRunAfterFailure(const QString& reason, RunEnd end);
    // Cuts every request of the run in flight and ends the run.
    void stopRun();
    void cutRun(const QString& reason, RunEnd end);
    // A transfer of the run that the client refused (too large, too slow): told in the idle
    // text; a server too slow ends the run at once (another request would only wait as long).
    // True when the run was ended.
    bool noteRefusal(QNetworkReply* reply);
    QString idleText() const;
    // Collects the host's measurements in their owner's thread and continues the merge here.
    void collectHostMeasurements();
    void mergeHostMeasurements(const QList<QPointer<Storable>>& measurements);
    void releaseItem(CloudSyncObject* item);
    // Leaves the measurement of a meta file that could not be fetched or read out of the run.
    void leaveOut(quint64 id, const QString& why);
    // Drops the thread's objects on the thread itself when it finishes.
    void shutdown();

    QProcess* pingProcess = nullptr;
    QTimer* pingTimer = nullptr;
    QPointer<MeasurementController> measurementManager;
    QMap<quint64, CloudSyncObject*> syncObjects;
    QString remoteUrl;
    bool remoteUrlUsable = false;
    std::atomic<bool> isOnline {false};
    QMutex* syncMutex = nullptr;
    QSet<QString> indexFilesToDownLoad;
    QThread* workerThread = nullptr;
    QNetworkReply* currentDownloadHandle = nullptr;
    QNetworkReply* currentMkDirHandle = nullptr;
    QMap<QNetworkReply*, QSaveFile*> downloadFiles;
    bool isEnabled = false;
    CloudStates cloudState = CLOUD_IDLE;
    QWebdav* dav = nullptr;
    QWebdavDirParser* dirParser = nullptr;
    QMap<quint16, cloudSyncCategory> syncCategoriesMap;
    syncCategories currentSyncCategory = DATA;

    // Ids whose meta file is on the share but could not be fetched in this run.
    QSet<quint64> unreadRemoteIds;
    // Set when the parser reported the current listing as failed, with its reason.
    bool listingFailed = false;
    QString listingError;
    // Why transfers of the run were refused (too large, too slow), naming the server.
    QStringList refusedTransfers;
    // Set while a stop cuts the run's requests: their ends start nothing new.
    bool stopping = false;
    // Creations of the folder "Data" sent in this run.
    int categoryCreations = 0;
    std::atomic<int> folderCreationTries {kFolderCreationTries};
    RunEnd lastRunEnd = RunEnd::Completed;
    QString failedFolder;
    LoginRefusal loginRefusal = LoginRefusal::Refused;
    // Conflict copies the items of the last run kept (folder names in the data folder).
    QStringList conflictCopies;
    // Measurements of the last run (ids in hexadecimal) not uploaded, since the share's version
    // they would have replaced could not be kept as a conflict copy.
    QStringList heldBackUploads;
    // Measurements of the last run that did not sync otherwise: "<id in hexadecimal> (<why>)".
    QStringList notSynced;
    // File sizes of the remote category folder's listing of this run, by name.
    QMap<QString, quint64> listedSizes;
    // Counts runs, so a late answer of the GUI thread for an earlier run is dropped.
    quint64 runNumber = 0;
    std::atomic<int> serverPort {0};
    std::atomic<int> transferWindowMs {0};
    std::atomic<qint64> transferLeastBytesPerSecond {0};
    std::atomic<qint64> maxArchive;
    QString connectionKey;

    mutable QMutex publishedMutex;
    QString publishedStateText;
    std::atomic<int> publishedState {CLOUD_IDLE};
    std::atomic<double> publishedProgress {0.0};
};
