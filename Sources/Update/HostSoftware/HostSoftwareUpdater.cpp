/*
 * Drives one self-update run as a state machine whose steps either start asynchronous work or set
 * a timer and then return. Init() builds the downloaders and shared-memory objects and takes the
 * first step; completion slots, pool watchers and stepTimer bring control back to
 * stepStateMachine(). Each stage leaves its result in members for the next: index entry,
 * downloaded files, verified bytes, updater flags. State changes go through setUpdaterState(), and
 * failures before the hand-over return to a state from which the user can retry. Run state lives
 * in the worker; the proxy forwards calls and relays signals.
 */
#include "HostSoftwareUpdater.h"

#include "BuildInfo.h"
#include "Communication/Network/FileDownloader.h"
#include "Edition.h"
#include "FolderRemoval.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"
#include "Update/HostSoftware/UpdateArchive.h"
#include "Update/HostSoftware/UpdateManifest.h"
#include "Update/HostSoftware/UpdateSignature.h"
#include "Update/HostSoftware/updaterintercom.h"
#include "Update/UpdateFileCheck.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QFutureInterface>
#include <QThreadPool>

#include <cstring>

// The worker starts with these names; setSegmentKeys() can replace them, but only before Init()
// builds the shared-memory objects from them.
const QString HostSoftwareUpdater::defaultHostToUpdaterKey = QStringLiteral("HostToUpdater");
const QString HostSoftwareUpdater::defaultUpdaterToHostKey = QStringLiteral("UpdaterToHost");

namespace {
// Failed creations of the host's segment in a row before the failure is reported.
constexpr int kSegmentFailuresReported = 3;

// Looked up directly in the unpack folder, both by the check after extraction and by the launch,
// so an archive that keeps it in a subfolder is refused.
const char* const kLauncherName = "launchUpdater.sh";
const char* const kPublicKeySetting = "Updater/HostSoftwarePublicKey";

// A value that cannot be converted to text comes back as an empty string, so callers get no
// separate sign of a missing setting.
QString setting(const char* key)
{
    return Helper::getInstance()->getSetting(QString::fromLatin1(key)).toString();
}

} // namespace

// Runs twice for a proxy: the outer call creates the worker through this same constructor with
// isProxy false. Only that inner call reaches the watcher and timer connections at the end.
HostSoftwareUpdater::HostSoftwareUpdater(QObject* parent, bool isProxy)
    : ThreadProxy(parent)
{
    setIsProxy(isProxy);
    Helper* helper = Helper::getInstance();
    autoUpdateToNewest
        = helper->getSetting(QStringLiteral("Updater/AutoUpdateToLatestVersion")).toBool();
    // The two settings are joined without a separator, so any "/" between them must come from the
    // settings. With "U/", "B" and edition "E" this gives "U/B/E/", and the index is then asked
    // for at "U/B/E//index.txt".
    remoteFolder = setting("Updater/HostSoftwareUrl") + setting("Updater/RemoteBranch")
        + QLatin1Char('/') + Edition::codeName(Edition::selected()) + QLatin1Char('/');
    quitAction = [] { QCoreApplication::quit(); };

    if (isProxy) {
        // A child stays in the thread of its parent: the GUI thread (see the class comment).
        auto* created = new HostSoftwareUpdater(this, false);
        // The worker's signals are repeated by the proxy because screens bind to the proxy; its
        // getters then read the new values from the worker.
        connect(created, &HostSoftwareUpdater::updaterStateChanged, this,
            &HostSoftwareUpdater::updaterStateChanged);
        connect(created, &HostSoftwareUpdater::softwareVersionsChanged, this,
            &HostSoftwareUpdater::softwareVersionsChanged);
        connect(created, &HostSoftwareUpdater::isOutdatedChanged, this,
            &HostSoftwareUpdater::isOutdatedChanged);
        registerWorkerObject(created);
        return;
    }
    proxy = qobject_cast<HostSoftwareUpdater*>(parent);
    // The watchers live in this object's thread, so their finished signals arrive there and the
    // slots can use members without a lock, although the jobs ran on pool threads.
    connect(&verifyWatcher, &QFutureWatcher<CheckResult>::finished, this,
        &HostSoftwareUpdater::verificationDone);
    connect(&extractWatcher, &QFutureWatcher<CheckResult>::finished, this,
        &HostSoftwareUpdater::extractionDone);
    // Single shot, because each step decides for itself whether another one follows; a repeating
    // timer would keep stepping through states that wait for the user or for a download.
    stepTimer.setSingleShot(true);
    connect(&stepTimer, &QTimer::timeout, this, &HostSoftwareUpdater::stepStateMachine);
}

// Defined here and not in the header, where QProcess is only declared: destroying the unique_ptr
// to it needs the complete type.
HostSoftwareUpdater::~HostSoftwareUpdater() = default;

// Gives the object that holds the run's state: this one on a worker, the registered child on a
// proxy. The result can be null on a proxy, so callers test it. The const_cast lets const getters
// and setters share the one lookup.
HostSoftwareUpdater* HostSoftwareUpdater::worker() const
{
    if (!getIsProxy())
        return const_cast<HostSoftwareUpdater*>(this);
    return qobject_cast<HostSoftwareUpdater*>(getWorkerObject());
}

void HostSoftwareUpdater::registerWorkerThread(QThread* thread, QString threadName)
{
    // The two sides do different things: the proxy leaves registration to the base class, while
    // the worker only names the thread and listens for its start.
    if (getIsProxy()) {
        ThreadProxy::registerWorkerThread(thread, threadName);
        return;
    }
    WorkerThread::name(thread, threadName);
    // The worker keeps living in the GUI thread; the thread's start only sets the run off.
    connect(thread, &QThread::started, this, &HostSoftwareUpdater::Init, Qt::QueuedConnection);
}

// Must come before Init(), which copies the names into the QSharedMemory objects. Later changes
// would reach clearStaleUpdaterSegment() but not those objects.
void HostSoftwareUpdater::setSegmentKeys(const QString& hostToUpdater, const QString& updaterToHost)
{
    if (HostSoftwareUpdater* w = worker()) {
        w->hostToUpdaterKey = hostToUpdater;
        w->updaterToHostKey = updaterToHost;
    }
}

// The values are read when a step is scheduled, so a timer that is already running keeps its old
// interval.
void HostSoftwareUpdater::setPollIntervals(int startingMs, int connectedMs)
{
    if (HostSoftwareUpdater* w = worker()) {
        w->startingPollMs = startingMs;
        w->connectedPollMs = connectedMs;
    }
}

// An empty function is accepted: the shutdown step then stops its timer and calls nothing.
void HostSoftwareUpdater::setQuitAction(std::function<void()> quit)
{
    if (HostSoftwareUpdater* w = worker())
        w->quitAction = std::move(quit);
}

QJsonArray HostSoftwareUpdater::getSoftwareVersions() const
{
    const HostSoftwareUpdater* w = worker();
    return w ? w->remoteArray : QJsonArray();
}

// Without any builds the result is the text of an empty JSON array, not an empty string.
QString HostSoftwareUpdater::getSoftwareVersionsString() const
{
    return QString::fromUtf8(QJsonDocument(getSoftwareVersions()).toJson(QJsonDocument::Indented));
}

QString HostSoftwareUpdater::getNewestBuild() const
{
    const HostSoftwareUpdater* w = worker();
    return w ? w->newestBuild : QString();
}

bool HostSoftwareUpdater::getIsOutdated() const
{
    const HostSoftwareUpdater* w = worker();
    return w && w->isOutdated;
}

// Given as int to match the property type; without a worker the run reads as Idle.
int HostSoftwareUpdater::getUpdaterState() const
{
    const HostSoftwareUpdater* w = worker();
    return w ? int(w->updaterState) : int(HostUpdate::Idle);
}

QString HostSoftwareUpdater::getCheckFailure() const
{
    const HostSoftwareUpdater* w = worker();
    return w ? w->checkFailure : QString();
}

// A fresh worker is also Idle, so the state alone does not show that a check failed; the non-empty
// reason does. Together the conditions keep a second index fetch from starting beside a running
// one.
void HostSoftwareUpdater::checkForUpdate()
{
    HostSoftwareUpdater* w = worker();
    // Only a run that has started (Init()) and whose check failed checks again.
    if (!w || !w->indexDownloader || w->updaterState != HostUpdate::Idle
        || w->checkFailure.isEmpty())
        return;
    // Cleared before the step because the step emits updaterStateChanged, which is also the notify
    // signal of checkFailure; screens then read the empty text.
    w->checkFailure.clear();
    w->stepStateMachine();
}

void HostSoftwareUpdater::indexFailed(const QString& why)
{
    qCWarning(ovUpdate).noquote()
        << "HostSoftwareUpdater: the list of published builds could not be fetched:" << why;
    // The reason must not be empty, since checkForUpdate() takes an empty one as "no failure" and
    // would refuse to retry. It is stored before the state changes so that listeners to that
    // signal find it.
    checkFailure = why.isEmpty() ? QStringLiteral("unknown reason") : why;
    setUpdaterState(HostUpdate::Idle);
}

void HostSoftwareUpdater::startDownloadUpdate()
{
    if (HostSoftwareUpdater* w = worker())
        w->downloadUpdate();
}

void HostSoftwareUpdater::launchUpdate()
{
    // The proxy queues the call, so it returns before anything happens. The worker accepts it only
    // in CheckingForUpdate, whereas startDownloadUpdate() leaves the choice of states to
    // downloadUpdate().
    if (getIsProxy()) {
        if (HostSoftwareUpdater* w = worker())
            QMetaObject::invokeMethod(w, "launchUpdate", Qt::QueuedConnection);
        return;
    }
    if (updaterState == HostUpdate::CheckingForUpdate)
        downloadUpdate();
    else
        qCDebug(ovUpdate) << " Updater not in right state to launch update: " << int(updaterState);
}

void HostSoftwareUpdater::Init()
{
    // indexDownloader doubles as the mark of a started run. A second thread start would otherwise
    // replace the downloaders and segments while they are in use.
    if (getIsProxy() || indexDownloader)
        return;
    launcherProcess = std::make_unique<QProcess>();
    indexDownloader = makeDownloader(bounds.indexBytes);
    connect(indexDownloader.get(), &FileDownloader::finished, this,
        &HostSoftwareUpdater::indexDownloaded);
    connect(indexDownloader.get(), &FileDownloader::failed, this,
        &HostSoftwareUpdater::indexFailed);
    // Named from the host's side: "In" is the segment the updater writes, "Out" the one written
    // here.
    sharedMemIn = std::make_unique<QSharedMemory>(updaterToHostKey);
    sharedMemOut = std::make_unique<QSharedMemory>(hostToUpdaterKey);
    signatureDownloader = makeDownloader(bounds.signatureBytes);
    connect(signatureDownloader.get(), &FileDownloader::finished, this,
        &HostSoftwareUpdater::signatureDownloaded);
    connect(signatureDownloader.get(), &FileDownloader::failed, this, [this](const QString& why) {
        // Cleared before downloadFailed(), whose state signal may lead a listener to start a new
        // download at once; isBusy() would still refuse it otherwise.
        downloading = false;
        downloadFailed(QStringLiteral("its signature could not be fetched: ") + why);
    });
    zipDownloader = makeDownloader(bounds.archiveBytes);
    connect(zipDownloader.get(), &FileDownloader::finished, this,
        &HostSoftwareUpdater::zipFileDownloaded);
    connect(zipDownloader.get(), &FileDownloader::failed, this, [this](const QString& why) {
        downloading = false;
        downloadFailed(QStringLiteral("the archive could not be fetched: ") + why);
    });
    // The state is Idle here, so this first step starts the index fetch.
    stepStateMachine();
}

// Reads bounds once, at creation, which is why setDownloadBounds() has to come before Init(). A
// pace window of 0 or less leaves the downloader's own pace in force.
std::unique_ptr<FileDownloader> HostSoftwareUpdater::makeDownloader(qint64 maxBytes) const
{
    auto downloader = std::make_unique<FileDownloader>();
    downloader->setMaxBytes(maxBytes);
    if (bounds.pace.windowMs > 0)
        downloader->setPace(bounds.pace);
    return downloader;
}

// The state already became CheckingForUpdate before the fetch began, so this step parses the index
// and does not fetch it again.
void HostSoftwareUpdater::indexDownloaded() { stepStateMachine(); }

// Second half of the download. The downloading flag stays set from the signature's start to the
// archive's end, so no other download can slip in between.
void HostSoftwareUpdater::signatureDownloaded()
{
    if (!zipDownloader->startFile(pendingArchiveUrl, QUrl::fromLocalFile(localZipFile))) {
        downloading = false;
        downloadFailed(
            QStringLiteral("the archive could not be fetched: ") + zipDownloader->errorString());
    }
}

void HostSoftwareUpdater::zipFileDownloaded()
{
    // From here on isBusy() relies on the verify watcher. A flag left set would block every retry
    // after a refused archive.
    downloading = false;
    stepStateMachine();
}

void HostSoftwareUpdater::stepStateMachine()
{
    qCDebug(ovUpdate) << "HostSoftwareUpdater: StepStateMachine, state: " << int(updaterState);
    switch (updaterState) {
    case HostUpdate::Idle: {
        qCDebug(ovUpdate) << "HostSoftwareUpdater: Idle";
        // Set before the fetch starts: the arriving index must meet CheckingForUpdate, and a start
        // that fails at once must be able to put the state back to Idle.
        setUpdaterState(HostUpdate::CheckingForUpdate);
        const QString folder = SessionPaths::hostSoftwarePath();
        SessionPaths::assureDirectoryExists(folder);
        localIndexFile = folder + QStringLiteral("index.txt");
        // The check follows when the index has come (indexDownloaded()); a failure returns the
        // run to Idle, from which the user may check again (checkForUpdate()).
        if (!indexDownloader->startFile(getIndexFileUrl(), QUrl::fromLocalFile(localIndexFile)))
            indexFailed(indexDownloader->errorString());
        break;
    }
    case HostUpdate::CheckingForUpdate: {
        qCDebug(ovUpdate) << "HostSoftwareUpdater: CheckingForUpdate";
        parseIndexFile();
        const QString own = BuildInfo::buildStamp();
        qCDebug(ovUpdate) << "HostSoftwareUpdater: Local Build Date: " << own;
        qCDebug(ovUpdate) << "HostSoftwareUpdater: Remote Build Date: " << newestBuild;
        // This compares text, which matches build order only if stamps have fixed-width fields
        // with the largest unit first: "09" sorts before "10", but "9" sorts after it. If no index
        // was ever parsed, newestBuild is empty and nothing counts as newer.
        const bool outdated = own < newestBuild;
        qCDebug(ovUpdate) << " current software outdated? " << outdated;
        if (outdated != isOutdated) {
            isOutdated = outdated;
            emit isOutdatedChanged();
        }
        // A newer build without a usable file name still sets isOutdated, but the run stays in
        // CheckingForUpdate because there is nothing to fetch.
        if (isOutdated && !newestFileName.isEmpty()) {
            if (autoUpdateToNewest) {
                qCDebug(ovUpdate) << "HostSoftwareUpdater: Updating to newest version.";
                downloadUpdate();
            } else {
                setUpdaterState(HostUpdate::WaitingToDownload);
            }
        } else {
            qCDebug(ovUpdate) << "HostSoftwareUpdater: Software is up to date.";
        }
        break;
    }
    // Waits for the user: a step changes nothing here, and only downloadUpdate() leads on.
    case HostUpdate::WaitingToDownload:
        break;
    case HostUpdate::Downloading:
        qCDebug(ovUpdate) << "HostSoftwareUpdater: Download Zip done: " << downloadZipFileName;
        // The state remains Downloading while the signature is checked; verificationDone() moves
        // it on to Extracting or back to WaitingToDownload.
        startVerification();
        break;
    case HostUpdate::Extracting:
        qCDebug(ovUpdate) << "HostSoftwareUpdater: Extracting Zip: " << downloadZipFileName;
        startExtraction();
        break;
    case HostUpdate::StartingUpdater: {
        // Done once, before the first launch. After that, a segment of this name may be the answer
        // of the updater just started.
        if (!staleSegmentCleared) {
            clearStaleUpdaterSegment();
            staleSegmentCleared = true;
        }
        // Started at every step until the updater answers: it must bear being started while
        // one instance runs.
        startLauncher();
        if (!updaterConnected) {
            qCDebug(ovUpdate) << "HostSoftwareUpdater: Polling updatelauncher, wait to connect."
                              << getIsProxy() << QThread::currentThread()->objectName()
                              << QCoreApplication::instance()->thread()->objectName();
            // Written before reading, so that the updater finds the paths it needs as early as
            // possible; the map is renewed at each poll until the updater answers.
            writeSharedMem();
            readFromSharedMem();
        }
        if (!updaterConnected) {
            // With the default of 5000 ms, the launcher start, the write and the read are repeated
            // every five seconds until the online flag is seen.
            scheduleStep(startingPollMs);
            qCDebug(ovUpdate) << "HostSoftwareUpdater: singleShot timer fired";
            break;
        }
        setUpdaterState(HostUpdate::UpdaterConnected);
        // Steps on at once and does not wait for a timer. If the read above already brought the
        // shutdown request, the next case skips its own read and quits directly.
        stepStateMachine();
        break;
    }
    case HostUpdate::UpdaterConnected:
        // The flags are tested again after the read because it can change both. A map without the
        // online flag ends the polling, while a segment that is absent leaves the flags alone and
        // polling goes on.
        if (!shutDownRequested && updaterConnected) {
            readFromSharedMem();
            if (!shutDownRequested && updaterConnected)
                scheduleStep(connectedPollMs);
        }
        if (shutDownRequested) {
            qCDebug(ovUpdate) << "HostSoftwareUpdater: Shutdown requested, quitting app.";
            // A step can also come from a direct call while the timer is pending, and quitAction
            // may return with the event loop still running; no further step should then fire.
            stepTimer.stop();
            if (quitAction)
                quitAction();
        }
        break;
    }
}

void HostSoftwareUpdater::parseIndexFile()
{
    // Cleared first, so an index that cannot be opened or parsed offers no file to download. The
    // earlier remoteArray stays in that case, and the change signal is still emitted.
    newestFileName.clear();
    QFile file(localIndexFile);
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error == QJsonParseError::NoError) {
            // A document whose root is not an array gives an empty array, so the loop finds no
            // builds.
            remoteArray = document.array();
            qCDebug(ovUpdate) << remoteArray;
            remoteVersionsFound = remoteArray.size();
            for (const QJsonValue& value : qAsConst(remoteArray)) {
                const QJsonObject entry = value.toObject();
                const QString buildDate = entry.value(QStringLiteral("BuildDate")).toString();
                const QString fileName = entry.value(QStringLiteral("FileName")).toString();
                // Strictly greater, so the order of entries does not matter and the first of two
                // equal dates wins: "05", "09", "07", "09" selects the first "09". An entry
                // without a date has an empty string and is never chosen.
                if (newestBuild < buildDate) {
                    newestBuild = buildDate;
                    // The name becomes part of an address and of nothing else: a name with a
                    // folder part or a scheme names no build.
                    if (fileName.isEmpty() || UpdateFileCheck::isPlainFileName(fileName)) {
                        // An empty name is kept as well: the build counts as the newest, but the
                        // empty name stops the download.
                        newestFileName = fileName;
                    } else {
                        qCWarning(ovUpdate) << "HostSoftwareUpdater: the index names no plain "
                                               "file for build"
                                            << buildDate << ":" << fileName;
                        // newestBuild keeps this entry's date while the name is dropped, so the
                        // name of an older entry is not paired with the newer date.
                        newestFileName.clear();
                    }
                }
            }
            qCDebug(ovUpdate) << "newestBuild:" << newestBuild << " file name: " << newestFileName;
        }
    }
    emit softwareVersionsChanged();
}

QUrl HostSoftwareUpdater::getUpdateFolderUrl() const
{
    // The folder's files follow one more "/" (two, while the platform part is empty).
    return QUrl(remoteFolder + QLatin1Char('/'));
}

QUrl HostSoftwareUpdater::getIndexFileUrl() const
{
    return QUrl(remoteFolder + QStringLiteral("/index.txt"));
}

QUrl HostSoftwareUpdater::getZipFileUrl() const
{
    return UpdateFileCheck::fileInFolder(getUpdateFolderUrl(), downloadZipFileName);
}

// Stores before it signals, so that listeners read the new state. It signals even when the state
// is unchanged, and directly connected listeners run before this returns.
void HostSoftwareUpdater::setUpdaterState(UpdaterStates state)
{
    updaterState = state;
    emit updaterStateChanged();
}

// Covers the three kinds of work in flight: both downloads through the flag, and the two pool jobs
// through their watchers.
bool HostSoftwareUpdater::isBusy() const
{
    return downloading || verifyWatcher.isRunning() || extractWatcher.isRunning();
}

void HostSoftwareUpdater::downloadUpdate()
{
    // The downloaders exist only after Init(), so a request made while the updater thread was
    // never started ends here.
    if (!zipDownloader) {
        qCDebug(ovUpdate) << "HostSoftwareUpdater: not running; nothing is downloaded.";
        return;
    }
    // Once unpacked, the build in its folder is the updater's to read: it is not replaced under it.
    if (isBusy() || updaterState == HostUpdate::Extracting
        || updaterState == HostUpdate::StartingUpdater
        || updaterState == HostUpdate::UpdaterConnected) {
        qCDebug(ovUpdate) << "HostSoftwareUpdater: an update is already on its way, state"
                          << int(updaterState);
        return;
    }
    // Name and date are copied together because verification compares the signed manifest with
    // this pair, whatever a later parse puts into the newest fields.
    downloadZipFileName = newestFileName;
    downloadBuildDate = newestBuild;
    const QUrl archiveUrl = getZipFileUrl();
    const QUrl signatureUrl = UpdateFileCheck::fileInFolder(
        getUpdateFolderUrl(), downloadZipFileName + QStringLiteral(".sig"));
    // An empty address means that the name could not be turned into a file of the update folder;
    // the state is left as it was.
    if (archiveUrl.isEmpty() || signatureUrl.isEmpty()) {
        qCDebug(ovUpdate) << "HostSoftwareUpdater: no published build to download.";
        return;
    }
    const QString folder = SessionPaths::hostSoftwarePath();
    SessionPaths::assureDirectoryExists(folder);
    // The local name is fixed whatever the index calls the file, so each download uses the same
    // two paths: currentUpdate.zip and currentUpdate.zip.sig.
    localZipFile = folder + QStringLiteral("currentUpdate.zip");
    localSignatureFile = localZipFile + QStringLiteral(".sig");
    setUpdaterState(HostUpdate::Downloading);
    qCDebug(ovUpdate) << "HostSoftwareUpdater: Download Zip: " << downloadZipFileName;

    // The signature first, then the archive (signatureDownloaded()); the check follows when
    // both have come (zipFileDownloaded()).
    downloading = true;
    pendingArchiveUrl = archiveUrl;
    if (!signatureDownloader->startFile(signatureUrl, QUrl::fromLocalFile(localSignatureFile))) {
        downloading = false;
        downloadFailed(QStringLiteral("its signature could not be fetched: ")
            + signatureDownloader->errorString());
    }
}

void HostSoftwareUpdater::setDownloadBounds(const DownloadBounds& downloadBounds)
{
    if (HostSoftwareUpdater* w = worker())
        w->bounds = downloadBounds;
}

// Shared end of failed fetches, refused archives and failed unpacking. A retry from here fetches
// both signature and archive again.
void HostSoftwareUpdater::downloadFailed(const QString& why)
{
    qCWarning(ovUpdate).noquote() << "HostSoftwareUpdater: build" << downloadZipFileName
                                  << "not taken:" << why;
    setUpdaterState(HostUpdate::WaitingToDownload);
}

void HostSoftwareUpdater::startVerification()
{
    QFile signatureFile(localSignatureFile);
    const QByteArray signature
        = signatureFile.open(QIODevice::ReadOnly) ? signatureFile.readAll() : QByteArray();
    const QByteArray publicKey = setting(kPublicKeySetting).toUtf8();
    // The job's inputs are copied into locals because [=] then copies only those; naming a member
    // inside the job would capture this and read it from a pool thread.
    const QString archivePath = localZipFile;
    // The build the index offered; the signed manifest must name the same one.
    const QString offeredDate = downloadBuildDate;
    const QString offeredName = downloadZipFileName;
    const QString edition = Edition::codeName(Edition::selected());
    const QString running = BuildInfo::buildStamp();
    runOnPool(verifyWatcher, [=] {
        CheckResult result;
        QFile file(archivePath);
        if (!file.open(QIODevice::ReadOnly)) {
            result.why = QStringLiteral("the archive cannot be read: ") + file.errorString();
            return result;
        }
        // The whole archive is held in memory and handed on as these bytes, so a change to the
        // file on disk after the check cannot reach the unpacking.
        result.archive = file.readAll();
        // The manifest is read only from bytes whose signature verified.
        UpdateManifest manifest;
        result.ok = UpdateSignature::verify(result.archive, signature, publicKey, &result.why)
            && UpdateManifest::read(result.archive, &manifest, &result.why)
            && manifest.admits(offeredDate, offeredName, edition, running, &result.why);
        if (!result.ok)
            result.archive.clear();
        return result;
    });
}

void HostSoftwareUpdater::runOnPool(
    QFutureWatcher<CheckResult>& watcher, std::function<CheckResult()> job)
{
    // The watcher belongs to this object: when the object goes first, the result is dropped and
    // no slot runs on a deleted object. The job holds only copies.
    QFutureInterface<CheckResult> promise;
    // Reported before the job is queued, so isRunning() is true at once, even while the pool has
    // no free thread, and isBusy() refuses a second download.
    promise.reportStarted();
    watcher.setFuture(promise.future());
    QThreadPool::globalInstance()->start([promise, job = std::move(job)]() mutable {
        const CheckResult result = job();
        // The result must precede the finish report, because the slots that run on finished drop a
        // future that holds no result.
        promise.reportResult(result);
        promise.reportFinished();
    });
}

void HostSoftwareUpdater::verificationDone()
{
    // A future can finish without a result, for example when cancelled; result() may not be called
    // on it then.
    if (verifyWatcher.future().resultCount() == 0)
        return;
    const CheckResult result = verifyWatcher.result();
    if (!result.ok) {
        // A refused download is not kept: nothing may pick it up later.
        QFile::remove(localZipFile);
        QFile::remove(localSignatureFile);
        downloadFailed(QStringLiteral("refused, ") + result.why);
        return;
    }
    verifiedArchive = result.archive;
    setUpdaterState(HostUpdate::Extracting);
    stepStateMachine();
}

QString HostSoftwareUpdater::unpackFolder()
{
    // A folder of its own: the session's "Temp/" also holds the work of others (sample-data
    // imports, device folders being deleted), which emptying it for the build would destroy.
    return SessionPaths::tempPath() + QStringLiteral("HostSoftwareUpdate/");
}

void HostSoftwareUpdater::startExtraction()
{
    const QString folder = unpackFolder();
    const QByteArray archive = verifiedArchive;
    // The job holds its own handle to the bytes. Emptying the member means that they are unpacked
    // once: another extraction needs a new verification first.
    verifiedArchive.clear();
    runOnPool(extractWatcher, [archive, folder] {
        CheckResult result;
        result.ok = UpdateArchive::extract(archive, folder, &result.why);
        // Checked here because the next state polls until an updater answers, which a build
        // without the launcher could never do.
        if (result.ok && !QFileInfo(QDir(folder).filePath(QLatin1String(kLauncherName))).isFile()) {
            result.ok = false;
            result.why = QStringLiteral("the archive brings no ") + QLatin1String(kLauncherName);
        }
        // Not an update this program can hand over: nothing of it stays.
        if (!result.ok)
            FolderRemoval::removeTree(folder);
        return result;
    });
}

void HostSoftwareUpdater::extractionDone()
{
    if (extractWatcher.future().resultCount() == 0)
        return;
    const CheckResult result = extractWatcher.result();
    if (!result.ok) {
        downloadFailed(QStringLiteral("not unpacked, ") + result.why);
        return;
    }
    setUpdaterState(HostUpdate::StartingUpdater);
    stepStateMachine();
}

void HostSoftwareUpdater::startLauncher()
{
    const QString folder = unpackFolder();
    const QString launcher = QDir(folder).filePath(QLatin1String(kLauncherName));
    qCDebug(ovUpdate) << "HostSoftwareUpdater: Starting UpdaterLauncher: " << launcher;
    // The script is passed to the shell as an argument, so it needs to be readable but does not
    // need the executable bit.
    launcherProcess->setProgram(QStringLiteral("/bin/sh"));
    launcherProcess->setArguments({launcher});
    launcherProcess->setWorkingDirectory(folder);
    // Detached, because the launcher has to outlive this program, which quits at the updater's
    // request. A failed start is only logged; the next poll tries again.
    const bool started = launcherProcess->startDetached();
    qCDebug(ovUpdate) << "HostSoftwareUpdater: Starting UpdaterLauncher, result: " << started;
}

// Starting a running timer restarts it, so a new request replaces the pending step and does not
// add a second one.
void HostSoftwareUpdater::scheduleStep(int ms) { stepTimer.start(ms); }

void HostSoftwareUpdater::clearStaleUpdaterSegment()
{
    // An updater that crashed leaves its segment behind with its last words ("online", even
    // "shut down"): the host would take them for this run's updater. Detaching the last
    // attachment removes the segment; one that a running updater holds stays.
    QSharedMemory stale(updaterToHostKey);
    if (stale.attach(QSharedMemory::ReadOnly)) {
        qCDebug(ovUpdate) << "HostSoftwareUpdater: dropping the updater segment of an earlier run";
        stale.detach();
    }
}

void HostSoftwareUpdater::writeSharedMem()
{
    qCDebug(ovUpdate) << " SoftwareUpdate writes to Shared Mem ";
    // The attachment from the last poll would keep the old segment alive, and create() would find
    // the name taken. It is held between polls on purpose: without any attachment the segment
    // would vanish before the updater reads it.
    if (sharedMemOut->isAttached())
        sharedMemOut->detach();

    UpdaterInterCom::interComMap map;
    map.insert(UpdaterInterCom::HostConnected, true);
    map.insert(UpdaterInterCom::TemporaryDirectory, unpackFolder());
    map.insert(UpdaterInterCom::BinDirectory, QCoreApplication::applicationDirPath());
    map.insert(UpdaterInterCom::HostBinary, QCoreApplication::applicationFilePath());
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // The stream version fixes the byte layout of the map; the updater must read with a
        // compatible one, and readFromSharedMem() uses the same.
        out.setVersion(QDataStream::Qt_5_12);
        out << map;
    }

    if (!sharedMemOut->create(bytes.size())) {
        if (sharedMemOut->error() != QSharedMemory::AlreadyExists) {
            // Qt's key file and lock are shared with the updater, which may remove and remake
            // them at the same moment; such a failure passes at the next poll, one that lasts
            // is reported once.
            if (++segmentCreateFailures == kSegmentFailuresReported)
                qCWarning(ovUpdate) << "HostSoftwareUpdater: cannot create" << hostToUpdaterKey
                                    << ":" << sharedMemOut->errorString();
            else
                qCDebug(ovUpdate) << "HostSoftwareUpdater: cannot create" << hostToUpdaterKey
                                  << ":" << sharedMemOut->errorString() << "; tried at the next poll";
            return;
        }
        // Left by an earlier host that did not end cleanly, or still held by the updater while
        // it reads: take it over when the map fits, else drop it (which removes it when nobody
        // else holds it) and make it anew.
        const bool fits = sharedMemOut->attach() && sharedMemOut->size() >= bytes.size();
        if (!fits) {
            if (sharedMemOut->isAttached())
                sharedMemOut->detach();
            if (!sharedMemOut->create(bytes.size())) {
                qCDebug(ovUpdate) << "HostSoftwareUpdater: " << hostToUpdaterKey
                                  << "is held elsewhere; written at the next poll";
                return;
            }
        }
    }
    // Reached only with an attached segment that is large enough. Success restarts the count:
    // failures 1 and 2 in a row go to the debug log, the third is a warning, and later ones are
    // debug again.
    segmentCreateFailures = 0;
    // The lock keeps a reader from seeing a half-written map.
    sharedMemOut->lock();
    char* to = static_cast<char*>(sharedMemOut->data());
    std::memcpy(to, bytes.constData(), size_t(bytes.size()));
    // The segment can be larger than the map, and its tail may hold an older one. For a map of 300
    // bytes in a segment of 4096, the remaining 3796 are zeroed.
    std::memset(to + bytes.size(), 0, size_t(sharedMemOut->size() - bytes.size()));
    sharedMemOut->unlock();
}

void HostSoftwareUpdater::readFromSharedMem()
{
    // Without a segment both flags keep their values, so an updater already seen as connected
    // stays so while its segment is briefly gone.
    if (!sharedMemIn->attach(QSharedMemory::ReadOnly))
        return;
    if (sharedMemIn->size() > kMaxUpdaterSegmentBytes) {
        // Not the updater's few flags: nothing of it is copied, the updater counts as absent.
        qCDebug(ovUpdate) << "HostSoftwareUpdater: updater segment of" << sharedMemIn->size()
                          << "bytes not read";
        sharedMemIn->detach();
        return;
    }
    sharedMemIn->lock();
    // This constructor copies the bytes, so they stay valid after the detach below, and the lock
    // is held only for the copy.
    const QByteArray bytes(static_cast<const char*>(sharedMemIn->constData()), sharedMemIn->size());
    sharedMemIn->unlock();
    // Detached after each read so that this program does not keep the updater's segment alive once
    // the updater has gone.
    sharedMemIn->detach();

    UpdaterInterCom::interComMap map;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_12);
    in >> map;
    if (in.status() != QDataStream::Ok) {
        qCDebug(ovUpdate) << "HostSoftwareUpdater: unreadable updater segment";
        return;
    }
    // Each readable map replaces both flags; a key it lacks counts as false. Zero bytes after the
    // map are not looked at.
    updaterConnected = map.value(UpdaterInterCom::UpdaterLauncherOnline).toBool();
    shutDownRequested = map.value(UpdaterInterCom::UpdaterLauncherRequestShutdown).toBool();
    qCDebug(ovUpdate) << " shared Mem contents: " << map;
}
