#pragma once

#include "Gui/ThreadProxy.h"
#include "Update/UpdaterStates.h"

#include <QFutureWatcher>
#include <QByteArray>
#include <QJsonArray>
#include <QPointer>
#include <QSharedMemory>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "Communication/Network/FileDownloader.h"

#include <functional>
#include <memory>

class QProcess;

// Replaces the host software itself: reads the index of published builds from the update
// server, finds out whether the running build is outdated, downloads the newest build's archive
// with its signature, checks the signature against the publisher's key and the build named in
// the archive's signed manifest against the index entry, unpacks the archive into a folder of
// its own in the session's "Temp/" (unpackFolder()), starts the launcher script the archive
// brings and hands over to the external updater program through two shared-memory segments
// ("HostToUpdater", written here; "UpdaterToHost", written by the updater). When the updater
// asks for it, the program's event loop ends so that the updater can replace the installed files.
//
// What it promises:
// - Nothing downloaded is unpacked or started unless its signature verifies against the key in
//   the setting "Updater/HostSoftwarePublicKey" and its manifest (UpdateManifest) names the
//   build the index offered, for this edition, newer than the running one; an archive with an
//   entry that would land outside the unpack folder (absolute name, "..", link) is refused
//   whole. A refused or failed download returns the run to WaitingToDownload, from which the
//   user may try again. An index that cannot be fetched returns the run to Idle with the reason
//   (checkFailure, logged as a warning), from which the user may check again.
// - Only the unpack folder is emptied and written; what else lies in "Temp/" is not touched.
//   Nothing unpacked is left writable by group or others.
// - A segment left over from an earlier run (a crashed host or updater) neither blocks the
//   hand-over nor passes for the updater of this run.
// - Names read from the index only name files inside the update folder.
//
// Proxy and worker: the application object creates the proxy (isProxy true), which the screens
// see as "hostUpdater"; the proxy creates the worker as its child and forwards to it. The worker
// stays in the GUI thread: the thread registered with it ("UpdaterThread") only delivers Init()
// when it starts, so that a run happens only when "Updater/UpdaterActive" is on. Downloads wait
// in the downloader's own event loop; the signature check and the unpacking run on the global
// thread pool, so the window never freezes.
class HostSoftwareUpdater : public ThreadProxy
{
    Q_OBJECT
    Q_PROPERTY(bool isOutdated READ getIsOutdated NOTIFY isOutdatedChanged)
    Q_PROPERTY(QString newestBuild READ getNewestBuild NOTIFY softwareVersionsChanged)
    Q_PROPERTY(QString remoteVersionsString READ getSoftwareVersionsString NOTIFY softwareVersionsChanged)
    Q_PROPERTY(QJsonArray remoteVersionsJSON READ getSoftwareVersions NOTIFY softwareVersionsChanged)
    Q_PROPERTY(int updaterState READ getUpdaterState NOTIFY updaterStateChanged)
    // Why the last check for a published build failed (the index could not be fetched); empty
    // while none failed. The run is then back in Idle.
    Q_PROPERTY(QString checkFailure READ getCheckFailure NOTIFY updaterStateChanged)

public:
    using UpdaterStates = HostUpdate::UpdaterStates;

    // The segments' names, as the external updater knows them.
    static const QString defaultHostToUpdaterKey;
    static const QString defaultUpdaterToHostKey;
    static constexpr int defaultStartingPollMs = 5000;
    static constexpr int defaultConnectedPollMs = 1000;
    // The updater's segment holds a map of a few flags; a larger one is not read.
    static constexpr int kMaxUpdaterSegmentBytes = 64 * 1024;

    // What is taken from the update server: the index (a JSON entry with release notes per
    // published build), the archive's signature (64 bytes) and the archive (the program with
    // its libraries, some ten to a hundred megabytes, read whole into memory for its check).
    // Each at FileDownloader's least pace (pace.windowMs 0: the downloader's default).
    struct DownloadBounds
    {
        qint64 indexBytes = 1024 * 1024;
        qint64 signatureBytes = 4 * 1024;
        qint64 archiveBytes = 256 * 1024 * 1024;
        FileDownloader::Pace pace {0, 0};
    };
    HostSoftwareUpdater(QObject* parent, bool isProxy);
    ~HostSoftwareUpdater() override;

    Q_INVOKABLE QJsonArray getSoftwareVersions() const;
    Q_INVOKABLE QString getSoftwareVersionsString() const;
    Q_INVOKABLE void startDownloadUpdate();
    Q_INVOKABLE void launchUpdate();
    Q_INVOKABLE QString getNewestBuild() const;
    Q_INVOKABLE bool getIsOutdated() const;
    Q_INVOKABLE int getUpdaterState() const;
    Q_INVOKABLE QString getCheckFailure() const;
    // After a failed check: fetches the index again. Nothing happens otherwise.
    Q_INVOKABLE void checkForUpdate();

    // On the worker: names the thread and lets its start deliver Init() here; the worker is not
    // moved (see the class comment).
    void registerWorkerThread(QThread* thread, QString threadName) override;

    // Seams for tests and for trying the hand-over by hand, set before the run starts (on the
    // proxy they reach the worker): other segment names, shorter polls, and what "quit the
    // program" does (QCoreApplication::quit by default).
    void setSegmentKeys(const QString& hostToUpdater, const QString& updaterToHost);
    void setPollIntervals(int startingMs, int connectedMs);
    void setQuitAction(std::function<void()> quit);
    // Other bounds on what is downloaded (tests make them small), set before the run starts.
    void setDownloadBounds(const DownloadBounds& bounds);

    // Where the archive is unpacked and the launcher runs ("Temp/HostSoftwareUpdate/" of the
    // session, with its final "/"); told to the updater as the temporary directory.
    static QString unpackFolder();

signals:
    void updaterStateChanged();
    void softwareVersionsChanged();
    void isOutdatedChanged();

public slots:
    void Init();
    void stepStateMachine();
    void indexDownloaded();
    void signatureDownloaded();
    void zipFileDownloaded();
    void downloadUpdate();
    void writeSharedMem();
    void readFromSharedMem();

private:
    struct CheckResult
    {
        bool ok = false;
        QString why;
        QByteArray archive; // the verified archive's bytes, unpacked exactly as checked
    };

    HostSoftwareUpdater* worker() const;
    std::unique_ptr<FileDownloader> makeDownloader(qint64 maxBytes) const;
    void parseIndexFile();
    QUrl getUpdateFolderUrl() const;
    QUrl getIndexFileUrl() const;
    QUrl getZipFileUrl() const;
    void setUpdaterState(UpdaterStates state);
    void downloadFailed(const QString& why);
    void indexFailed(const QString& why);
    void runOnPool(QFutureWatcher<CheckResult>& watcher, std::function<CheckResult()> job);
    void startVerification();
    void verificationDone();
    void startExtraction();
    void extractionDone();
    void startLauncher();
    void clearStaleUpdaterSegment();
    void scheduleStep(int ms);
    bool isBusy() const;

    std::unique_ptr<FileDownloader> indexDownloader;
    std::unique_ptr<FileDownloader> zipDownloader;
    std::unique_ptr<FileDownloader> signatureDownloader;
    UpdaterStates updaterState = HostUpdate::Idle;
    QString checkFailure; // why the last fetch of the index failed
    QString localIndexFile;
    QString localZipFile;
    QString localSignatureFile;
    QUrl pendingArchiveUrl; // fetched once its signature has come
    DownloadBounds bounds;
    int remoteVersionsFound = 0;
    QJsonArray remoteArray;
    QString newestBuild;
    QString newestFileName;
    bool autoUpdateToNewest = false;
    QString downloadZipFileName;
    QString downloadBuildDate; // the index's date for downloadZipFileName
    std::unique_ptr<QSharedMemory> sharedMemIn;
    std::unique_ptr<QSharedMemory> sharedMemOut;
    bool updaterConnected = false;
    bool shutDownRequested = false;
    QString remoteFolder;
    bool isOutdated = false;
    QPointer<HostSoftwareUpdater> proxy;
    std::unique_ptr<QProcess> launcherProcess;

    QString hostToUpdaterKey = defaultHostToUpdaterKey;
    QString updaterToHostKey = defaultUpdaterToHostKey;
    int startingPollMs = defaultStartingPollMs;
    int connectedPollMs = defaultConnectedPollMs;
    std::function<void()> quitAction;
    bool downloading = false;
    bool staleSegmentCleared = false;
    // Failed creations of the host's segment in a row: the next poll tries again, so only a
    // failure that lasts is reported.
    int segmentCreateFailures = 0;
    QByteArray verifiedArchive;
    QFutureWatcher<CheckResult> verifyWatcher;
    QFutureWatcher<CheckResult> extractWatcher;
    QTimer stepTimer; // one pending step at a time
};
