/*
 * Drives synchronisation runs against a WebDAV share as a state machine. `autoSync()` starts a
 * run, `transition()` sets a state and `enterState()` sends that state's request; the answers come
 * back through `printList()` for listings and `replyFinished()` for folders and meta files, which
 * choose the next state. The share's meta files and the host's measurements are then merged by id
 * into `syncObjects`, and `workQueue()` works through these items one at a time until none is left
 * and the run returns to `CLOUD_IDLE`. `init()` must have created the client, the parser and the
 * mutex before a run starts. State text and progress are published as copies, so that a reader
 * need not touch the objects of the worker's thread.
 */
#include "CloudSyncWorker.h"

#include "CloudSyncObject.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "FolderRemoval.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"
#include "WorkerThread.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

namespace {

// Given to the client once, in `setupDavConnection()`. The remote paths built below start at the
// session folder and leave this prefix out.
const QString kRootPath = QStringLiteral("/remote.php/webdav");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Adds a sentence to a state text, after a full stop unless it ends with one.
void appendSentence(QString* text, const QString& sentence)
{
    *text += (text->endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". "))
        + sentence;
}

// The id a meta file's name stands for ("<hex id>.json"); 0 when the name says none.
quint64 idOfMetaName(const QString& name)
{
    // Neither a missing suffix (-1) nor an empty stem (0) names a measurement. "1a2f.json" gives
    // 0x1a2f = 6703.
    const int dot = name.indexOf(QStringLiteral(".json"));
    if (dot <= 0)
        return 0;
    return Helper::quint64FromHexString(name.left(dot));
}

} // namespace

// Creates none of the network objects: `init()` does that, so that they come into being where it
// runs.
CloudSyncWorker::CloudSyncWorker(MeasurementController* measurementManager)
    : measurementManager(measurementManager)
    , maxArchive(CloudSyncObject::kMaxDownloadBytes)
{
    // The directory name serves twice, as the folder in the local cache and as the one below the
    // session folder on the share.
    syncCategoriesMap.insert(DATA, {QStringLiteral("Data"), QStringLiteral("Data")});
    // Written straight into the text, so that `getStateString()` has an answer before `init()` has
    // run.
    publishedStateText = StateToUserText(CLOUD_IDLE);
}

CloudSyncWorker::~CloudSyncWorker()
{
    shutdown();
}

// May run twice, at the end of the thread and again from the destructor: every pointer is set to
// null and every container emptied, so the second call finds nothing to release.
void CloudSyncWorker::shutdown()
{
    // Runs on the worker's thread as it finishes (or at destruction when it never ran).
    const QList<CloudSyncObject*> items = syncObjects.values();
    syncObjects.clear();
    // The items hold plain pointers to the client, so they have to go before it.
    qDeleteAll(items);
    // A `QSaveFile` destroyed without `commit()` discards what was written, so a half-fetched meta
    // file leaves nothing under its final name.
    qDeleteAll(downloadFiles);
    downloadFiles.clear();
    delete pingTimer;
    pingTimer = nullptr;
    if (pingProcess) {
        // Disconnected before the kill: the end of the process would otherwise lead through
        // `pingFinished()` to `checkStart()` in the middle of the teardown.
        pingProcess->disconnect(this);
        pingProcess->kill();
        pingProcess->waitForFinished(1000);
    }
    delete pingProcess;
    pingProcess = nullptr;
    delete dirParser;
    dirParser = nullptr;
    delete dav;
    dav = nullptr;
    // `transition()` holds the mutex from leaving idle until the return to it, also in
    // `CLOUD_CREDENTIALS_WRONG`. Destroying a locked `QMutex` is undefined behaviour, so a run
    // that is cut here has to unlock it first.
    if (syncMutex && cloudState != CLOUD_IDLE)
        syncMutex->unlock();
    delete syncMutex;
    syncMutex = nullptr;
}

void CloudSyncWorker::registerWorkerThread(QThread* thread, QString ThreadName)
{
    workerThread = thread;
    // The thread's objects go on the thread itself, before it ends.
    WorkerThread::atFinish(this, thread, [this] { shutdown(); });
    WorkerThread::attach(this, thread, ThreadName, &CloudSyncWorker::init);
}

// Can be called again without harm to what exists: each object is created only when it is missing.
void CloudSyncWorker::init()
{
    // From idle to idle this only publishes the state. The mutex does not exist yet at the first
    // call, which is why `transition()` tests it for null.
    transition(CLOUD_IDLE);
    if (!pingProcess) {
        pingProcess = new QProcess(this);
        connect(pingProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) {
                // A ping that crashed or was killed has no meaningful exit code; -1 makes it count
                // as offline.
                pingFinished(status == QProcess::NormalExit ? exitCode : -1);
            });
    }
    if (!syncMutex)
        syncMutex = new QMutex;
    if (!dav) {
        dav = new QWebdav(this);
        dirParser = new QWebdavDirParser(this);
        connect(dirParser, &QWebdavDirParser::finished, this, &CloudSyncWorker::printList,
            Qt::UniqueConnection);
        // The parser reports an error separately from the end of the listing. The flag carries it
        // over to `printList()`, which could not tell a failed listing from an empty folder by the
        // list alone.
        connect(dirParser, &QWebdavDirParser::errorChanged, this, [this](const QString& error) {
            listingFailed = true;
            listingError = error;
            printError(error);
        });
        connect(dav, &QWebdav::errorChanged, this, &CloudSyncWorker::printError, Qt::UniqueConnection);
        // This signal brings the replies of all requests of the client, also those the items sent;
        // `replyFinished()` sorts them out.
        connect(dav, &QNetworkAccessManager::finished, this, &CloudSyncWorker::replyFinished,
            Qt::UniqueConnection);
        connect(dav, &QWebdav::currentBytesTransferredChanged, this,
            &CloudSyncWorker::transferProgress, Qt::UniqueConnection);
    }
    if (!pingTimer) {
        pingTimer = new QTimer(this);
        connect(pingTimer, &QTimer::timeout, this, &CloudSyncWorker::checkConnectivity);
        pingTimer->start(kProbeIntervalMs);
    }
    // Also reads the server setting into `remoteUrl`; without it `checkConnectivity()` would have
    // no host to probe, and the worker would stay offline.
    checkStart();
}

void CloudSyncWorker::transferProgress()
{
    // The client is used on the worker's thread only; `getProgress()` reads this copy instead of
    // asking the client.
    publishedProgress.store(dav ? dav->getProgress() : 0.0);
    emit progressChanged();
}

double CloudSyncWorker::getProgress() const
{
    return publishedProgress.load();
}

void CloudSyncWorker::setOnline(bool online)
{
    // The exchange stores the new value and yields the old one in a single step, so the signal
    // goes out on a change only and not for a repeated value.
    if (isOnline.exchange(online) != online)
        emit onlineChanged();
}

QString CloudSyncWorker::getStateString() const
{
    QMutexLocker locker(&publishedMutex);
    return publishedStateText;
}

// Has to be called after everything that changes the text, including the counts of items left,
// since readers see only what was published last.
void CloudSyncWorker::publishState()
{
    {
        QMutexLocker locker(&publishedMutex);
        publishedStateText = StateToUserText(cloudState);
    }
    publishedState.store(cloudState);
    // Emitted after the lock was released, so that a directly connected receiver can call
    // `getStateString()` at once.
    emit stateStringChanged();
}

// Decides whether the server setting may be handed to `ping` and to the client. It takes a bare
// address or host name: "nas.local" passes, while "nas..local" (empty label), "nas:8080" and
// anything with a scheme or a path are refused.
bool CloudSyncWorker::isUsableHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    QHostAddress address;
    // Addresses are tried first, since the colons of an IPv6 address would fail the label test. A
    // leading '-' is excluded because `ping` would read the argument as an option.
    if (!host.startsWith(QLatin1Char('-')) && address.setAddress(host))
        return true;
    // One label of a host name: 1 to 63 characters (1 + up to 61 + 1), with no hyphen at either
    // end.
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return true;
}

bool CloudSyncWorker::isUsableRemoteName(const QString& name)
{
    // The name is appended to the local cache folder to form a path. A separator or ".." could
    // lead out of that folder, and a null character could end the path early.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}

// Reads the settings afresh at each call and passes them to the client. `remoteUrl` and
// `remoteUrlUsable` are set even when there is no client, since the probe and `checkStart()` use
// them too.
void CloudSyncWorker::setupDavConnection()
{
    Helper* helper = Helper::getInstance();
    const bool https = helper->getSetting(QStringLiteral("CloudSync/UseHTTPS")).toBool();
    const QString user = helper->getSetting(QStringLiteral("CloudSync/User")).toString();
    const QString password
        = QString::fromUtf8(helper->getSetting(QStringLiteral("CloudSync/Password"), true).toByteArray());
    const bool plainAllowed
        = helper->getSetting(QStringLiteral("CloudSync/AllowPlainHttpCredentials")).toBool();
    remoteUrl = helper->getSetting(QStringLiteral("CloudSync/AddressFTP")).toString().trimmed();
    remoteUrlUsable = isUsableHost(remoteUrl);
    if (!remoteUrlUsable)
        qCWarning(ovCloud).noquote() << "Cloud: the server setting is not a host name or address:"
                                     << remoteUrl;
    if (!dav)
        return;
    const int port = serverPort.load();
    // Qt keeps connections and accepted credentials per host; changed settings must not reuse
    // them. Clearing cuts requests in flight, so it waits for an idle worker.
    const QString key = QString::number(https) + remoteUrl + QLatin1Char('\n') + user
        + QLatin1Char('\n') + password + QLatin1Char('\n') + QString::number(port)
        + QString::number(plainAllowed);
    if (key != connectionKey && cloudState == CLOUD_IDLE && !connectionKey.isEmpty())
        dav->clearAccessCache();
    connectionKey = key;
    dav->setPlainHttpCredentialsAllowed(plainAllowed);
    dav->setConnectionSettings(https ? QWebdav::HTTPS : QWebdav::HTTP,
        remoteUrlUsable ? remoteUrl : QString(), kRootPath, user, password, port, QString(),
        QString());
}

// Brings `isEnabled` in line with three conditions: the setting is on, the host answered the last
// probe and its name is usable. It starts no run; `isEnabled` only tells `autoSync()` that it may.
void CloudSyncWorker::checkStart()
{
    const bool enabled = Helper::getInstance()->getSetting(QStringLiteral("CloudSync/Enabled")).toBool();
    qCDebug(ovCloud) << "Cloud: checkStart()";
    // Comes before the test, which needs the `remoteUrlUsable` that this call works out.
    setupDavConnection();
    if (!enabled || !isOnline.load() || !remoteUrlUsable) {
        isEnabled = false;
        return;
    }
    if (isEnabled)
        return;
    isEnabled = true;
    initHandles();
    qCDebug(ovCloud) << "Cloud: Ready()";
}

// Sends one probe; the result arrives in `pingFinished()`. With the `ping` of Linux, `-c1` sends a
// single request and `-W3` waits at most three seconds for the answer.
void CloudSyncWorker::checkConnectivity()
{
    // One process object serves all probes, and a `QProcess` cannot be started while it runs: a
    // tick that comes too early is dropped.
    if (!pingProcess || pingProcess->state() != QProcess::NotRunning)
        return;
    if (!remoteUrlUsable) {
        qCDebug(ovCloud).noquote() << "Cloud: no probe, the server setting is not usable";
        return;
    }
    // No shell: the host is one argument, and a checked one.
    pingProcess->start(QStringLiteral("ping"),
        {QStringLiteral("-c1"), QStringLiteral("-W3"), remoteUrl});
}

// Acts only when the result contradicts `isOnline`: exit code 0 while offline, or any other while
// online. A probe that confirms the known state does not read the settings again.
void CloudSyncWorker::pingFinished(int exitCode)
{
    if (isOnline.load() && exitCode != 0)
        onlineStateChanged(false);
    else if (!isOnline.load() && exitCode == 0)
        onlineStateChanged(true);
}

void CloudSyncWorker::onlineStateChanged(bool online)
{
    qCDebug(ovCloud).noquote() << "Cloud online state changed. is online: " + boolText(online);
    // Set first, since `checkStart()` reads `isOnline`.
    setOnline(online);
    checkStart();
}

// The argument controls the probe timer and the running sync, but `checkStart()` reads
// "CloudSync/Enabled" for itself. The caller therefore has to store the setting before this call,
// or `isEnabled` follows the old value.
void CloudSyncWorker::setEnabled(bool enabled)
{
    if (pingTimer) {
        if (enabled) {
            pingTimer->start(kProbeIntervalMs);
            checkStart(); // the probe goes to the host as it is set now
            checkConnectivity();
        } else {
            pingTimer->stop();
        }
    }
    // The run is cut before the settings are read again: `setupDavConnection()` clears the
    // client's cached connections only while the worker is idle.
    if (!enabled)
        stopRun();
    checkStart();
}

void CloudSyncWorker::stopRun()
{
    if (cloudState != CLOUD_IDLE && cloudState != CLOUD_CREDENTIALS_WRONG)
        qCDebug(ovCloud) << "Cloud switched off, the sync run stops";
    cutRun(QStringLiteral("the cloud was switched off"), RunEnd::SwitchedOff);
}

// Ends a run from outside the normal flow: aborts the listing, then every request still running,
// then releases the items and goes to idle with `end` as the outcome to show.
void CloudSyncWorker::cutRun(const QString& reason, RunEnd end)
{
    // Rejected credentials leave nothing in flight; the state waits for the next request.
    if (cloudState == CLOUD_IDLE || cloudState == CLOUD_CREDENTIALS_WRONG || !dav)
        return;
    // An aborted reply ends at once, inside abort(): its handlers run while `stopping` is set,
    // so they release what the request held and send nothing new.
    stopping = true;
    if (dirParser)
        dirParser->abort();
    const QList<QNetworkReply*> replies
        = dav->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    // Guarded pointers, since the handlers that run inside one `abort()` may destroy another reply
    // of this list, which then reads as null.
    for (const QPointer<QNetworkReply>& reply :
        QList<QPointer<QNetworkReply>>(replies.cbegin(), replies.cend())) {
        if (reply && reply->isRunning())
            reply->abort();
    }
    stopping = false;
    // Has to precede the end of the run: releasing the items collects their conflict copies and
    // failures, and the idle text is built from those lists.
    clearStates();
    endRunAfterFailure(reason, end);
}

// Notes a transfer that the client itself refused or gave up. Returns true only when this ended
// the whole run, in which case `replyFinished()` has nothing left to do but release the reply.
bool CloudSyncWorker::noteRefusal(QNetworkReply* reply)
{
    const QWebdav::Refusal refusal = QWebdav::refusalOf(reply);
    if (refusal == QWebdav::Refusal::None || stopping || cloudState == CLOUD_IDLE
        || cloudState == CLOUD_CREDENTIALS_WRONG)
        return false;
    const QString reason = QWebdav::refusalTextOf(reply);
    refusedTransfers.append(reason);
    // A listing's failure ends the run through the listing's own end (printList).
    const bool listing = cloudState == CLOUD_ASSURE_SESSION_DIR
        || cloudState == SYNCRONIZE_ITEMS_ASSURE_DIRECTORY
        || cloudState == CLOUD_LIST_CATEGORY_REMOTE;
    // Only a server that is too slow ends the run. Any other refusal concerns a single transfer:
    // the run goes on, and its noted reason turns the final text into "Sync incomplete".
    if (refusal != QWebdav::Refusal::TooSlow || listing)
        return false;
    if (reply == currentMkDirHandle)
        currentMkDirHandle = nullptr;
    if (reply == currentDownloadHandle) {
        currentDownloadHandle = nullptr;
        // Taken out of the map as it is deleted, so that `clearStates()`, called through
        // `cutRun()`, does not delete it a second time.
        delete downloadFiles.take(reply);
    }
    cutRun(reason, RunEnd::ServerTooSlow);
    return true;
}

// Starts a run when the worker is ready and none is under way. Rejected credentials count as not
// under way, so the next request tries the login again.
void CloudSyncWorker::autoSync()
{
    if (!isEnabled) {
        qCDebug(ovCloud) << "Cloud sync not ready, aborting sync";
        return;
    }
    if (cloudState != CLOUD_IDLE && cloudState != CLOUD_CREDENTIALS_WRONG) {
        // A new run would drop the items and wipe the caches under the running transfers.
        qCDebug(ovCloud) << "Cloud sync already running, request ignored";
        return;
    }
    // Items and files left from a rejected login go first, so no open file remains in the folders
    // that `clearCache()` removes. What those items add to the report lists is wiped below and
    // does not show up in the new run's result.
    clearStates();
    clearCache();
    lastRunEnd = RunEnd::Completed;
    listingError.clear();
    refusedTransfers.clear();
    QWebdav::Pace pace;
    // Zero or less keeps the default of `Pace`, here and for the rate below.
    if (transferWindowMs.load() > 0)
        pace.windowMs = transferWindowMs.load();
    if (transferLeastBytesPerSecond.load() > 0)
        pace.leastBytesPerSecond = transferLeastBytesPerSecond.load();
    dav->setPace(pace);
    failedFolder.clear();
    conflictCopies.clear();
    heldBackUploads.clear();
    notSynced.clear();
    categoryCreations = 0;
    transition(CLOUD_ASSURE_SESSION_DIR);
}

// Copies what the item has to report into the lists of the idle text, then lets it go. The caller
// must have taken it out of `syncObjects` already, or the map would keep a dangling pointer.
void CloudSyncWorker::releaseItem(CloudSyncObject* item)
{
    if (!item->conflictCopyName().isEmpty())
        conflictCopies.append(item->conflictCopyName());
    if (item->uploadHeldBack())
        heldBackUploads.append(QString::number(item->getID(), 16));
    if (!item->failureReason().isEmpty())
        notSynced.append(QString::number(item->getID(), 16) + QStringLiteral(" (")
            + item->failureReason() + QLatin1Char(')'));
    // An item may still be on the call stack (its syncDone led here).
    item->disconnect(this);
    item->deleteLater();
}

// Excludes a measurement from this run: `mergeHostMeasurements()` skips the ids kept here. Id 0
// stands for a name without an id, and an id already present keeps its first reason, so it is
// reported once.
void CloudSyncWorker::leaveOut(quint64 id, const QString& why)
{
    if (!id || unreadRemoteIds.contains(id))
        return;
    unreadRemoteIds.insert(id);
    // A stop cuts the fetches under way: the run's end says that it was stopped.
    if (!stopping)
        notSynced.append(QString::number(id, 16) + QStringLiteral(" (") + why + QLatin1Char(')'));
}

// The most bytes to accept for a file whose size the listing gave: an eighth more plus a fixed
// margin, never above `most`. A listed size of 8000 allows 9000 plus the margin; with a limit of
// 64 GiB, 60 GiB would give over 67 GiB and is held at 64.
qint64 CloudSyncWorker::boundForListedSize(quint64 listed, qint64 most)
{
    // Size 0 means that nothing useful was listed, so only the general limit applies. Testing
    // against `most` before the conversion keeps a huge listed value from turning negative as
    // `qint64`.
    if (listed == 0 || listed >= quint64(most))
        return most;
    const qint64 size = qint64(listed);
    return qMin(most, size + size / 8 + kListedSizeMarginBytes);
}

qint64 CloudSyncWorker::archiveBound(const QString& name) const
{
    // A name the listing did not contain yields 0 and so gets the full limit.
    return boundForListedSize(listedSizes.value(name), maxArchiveBytes());
}

void CloudSyncWorker::clearStates()
{
    // Copied and cleared first, so that nothing reached while the items are released finds one of
    // them in the map.
    const QList<CloudSyncObject*> items = syncObjects.values();
    syncObjects.clear();
    for (CloudSyncObject* item : items)
        releaseItem(item);
    indexFilesToDownLoad.clear();
    for (QSaveFile* file : qAsConst(downloadFiles))
        delete file;
    downloadFiles.clear();
    unreadRemoteIds.clear();
    listedSizes.clear();
    initHandles();
    publishState();
}

// With both handles null, a late reply matches neither branch of `replyFinished()` and is merely
// released there.
void CloudSyncWorker::initHandles()
{
    currentMkDirHandle = nullptr;
    currentDownloadHandle = nullptr;
}

void CloudSyncWorker::clearCache()
{
    const QStringList folders {SessionPaths::cloudSyncInDir(), SessionPaths::cloudSyncOutDir()};
    for (const QString& folder : folders) {
        // Without a session both names would lie at the file-system root: never touch that.
        if (Helper::getBasePath().isEmpty())
            return;
        // `indexDownLoadComplete()` takes each ".json" file it finds below the incoming folder as
        // part of the share's index. Files of an earlier run left there would be merged as if the
        // share still held them.
        FolderRemoval::removeTree(folder);
        QDir().mkpath(folder + QStringLiteral("Data/"));
    }
}

QString CloudSyncWorker::getLocalCategoryFolder() const
{
    return SessionPaths::cloudSyncInDir() + syncCategoriesMap.value(currentSyncCategory).Directory
        + QLatin1Char('/');
}

QString CloudSyncWorker::getRemoteCategoryFolder() const
{
    // Ends with a slash so that file names can be appended directly: session "Lab1" gives
    // "/Lab1/Data/".
    return QLatin1Char('/') + Helper::getInstance()->getSessionName() + QLatin1Char('/')
        + syncCategoriesMap.value(currentSyncCategory).Directory + QLatin1Char('/');
}

QString CloudSyncWorker::StateToText(CloudStates state)
{
    // For the log only. A value outside the enum has no key and yields an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<CloudStates>().valueToKey(state));
}

// Builds the text shown between runs: first how the last run ended, then one sentence for each
// list that is not empty. A completed run that left out one item reads "Cloud idle. Not synced: 1a
// (reason)".
QString CloudSyncWorker::idleText() const
{
    QString text;
    switch (lastRunEnd) {
    case RunEnd::Completed:
        text = tr("Cloud idle");
        break;
    case RunEnd::ListingFailed:
        text = tr("Error: Sync failed, the share could not be listed");
        if (!listingError.isEmpty())
            text += QStringLiteral(": ") + listingError.trimmed();
        break;
    case RunEnd::FolderNotCreated:
        text = tr("Error: Sync failed, the folder %1 could not be created on the share")
                   .arg(failedFolder);
        break;
    case RunEnd::SwitchedOff:
        text = tr("Cloud idle, the sync was stopped when the cloud was switched off");
        break;
    case RunEnd::ServerTooSlow:
        text = tr("Error: Sync failed: ") + refusedTransfers.value(0);
        break;
    }
    // Replaces the plain idle text only; a run that ended early keeps its own reason.
    if (lastRunEnd == RunEnd::Completed && !refusedTransfers.isEmpty())
        text = tr("Error: Sync incomplete: ") + refusedTransfers.join(QLatin1Char(' '));
    if (!conflictCopies.isEmpty())
        appendSentence(&text,
            tr("Versions that lost a conflict were kept in the data folder as: ")
                + conflictCopies.join(QStringLiteral(", ")));
    if (!heldBackUploads.isEmpty())
        appendSentence(&text,
            tr("Not uploaded, the share's version could not be kept as a conflict copy: ")
                + heldBackUploads.join(QStringLiteral(", ")));
    if (!notSynced.isEmpty())
        appendSentence(&text, tr("Not synced: ") + notSynced.join(QStringLiteral(", ")));
    return text;
}

QString CloudSyncWorker::StateToUserText(CloudStates state) const
{
    switch (state) {
    case CLOUD_IDLE:
        return idleText();
    case CLOUD_ASSURE_SESSION_DIR:
        return tr("Sync: Checking remote Session");
    case CLOUD_CREATE_SESSION_DIR:
        return tr("Sync: Creating remote Session");
    case CLOUD_SESSION_DIR_EXISTS:
        return tr("Sync: Remote Session exists");
    case SYNCRONIZE_ITEMS_ASSURE_DIRECTORY:
        return tr("Sync: Checking remote data folder");
    case CLOUD_CREATE_CATEGORY_REMOTE:
        return tr("Sync: Creating remote data folder");
    case CLOUD_LIST_CATEGORY_REMOTE:
        return tr("Sync: Listing remote items");
    // The file being fetched has already left the set: with three meta files the text counts 2, 1,
    // 0.
    case CLOUD_DOWNLOAD_META:
        return tr("Sync: Download remote index, items left: ")
            + QString::number(indexFilesToDownLoad.size());
    case CLOUD_MERGE_META:
        return tr("Sync: Merging indexes");
    case CLOUD_SYNCING:
        // Here the item being worked on is still in the map and is counted.
        return tr("Sync: In progress, items left: ") + QString::number(syncObjects.size());
    case CLOUD_CREDENTIALS_WRONG:
        switch (loginRefusal) {
        case LoginRefusal::Refused:
            break;
        case LoginRefusal::RefusedOverPlainHttp:
            return tr("Error: Failed to log in over plain HTTP (HTTPS is off), wrong credentials?");
        case LoginRefusal::WithheldOverPlainHttp:
            return tr(
                "Error: Failed to log in, HTTPS is off: credentials are not sent over plain HTTP");
        }
        return tr("Error: Failed to log in, wrong credentials?");
    }
    return QString();
}

// The one way between states, apart from the step in `CLOUD_MERGE_META` that goes on to
// `CLOUD_SYNCING` directly. It takes the mutex on leaving idle and gives it back on the return;
// moves between other states, including a retry after `CLOUD_CREDENTIALS_WRONG`, leave it held, so
// each lock has exactly one unlock.
void CloudSyncWorker::transition(CloudStates newState)
{
    const CloudStates old = cloudState;
    qCDebug(ovCloud).noquote() << "CloudSyncWorker Transition. OldState: " + StateToText(old)
            + " new State: " + StateToText(newState);
    if (old == CLOUD_IDLE) {
        if (newState == CLOUD_IDLE) {
            publishState();
            return;
        }
        if (syncMutex)
            syncMutex->lock();
    } else if (newState == CLOUD_IDLE) {
        qCDebug(ovCloud) << "COMPLETE: CloudSync is complete. ";
        if (syncMutex)
            syncMutex->unlock();
        ++runNumber; // a late answer for this run is dropped
        // Emitted while `cloudState` still names the old state: a directly connected receiver that
        // calls `autoSync()` finds the worker busy, and its request is ignored.
        emit syncComplete();
        cloudState = CLOUD_IDLE;
        publishState();
        return;
    }
    // Set before the entry step, because that step may call `transition()` again, and the nested
    // call has to see this state as the old one.
    cloudState = newState;
    enterState(newState);
    // The entry step may have moved on already; announce only the state that stands.
    if (cloudState == newState)
        publishState();
}

// Each state either sends one request, whose answer carries the run on, or moves on by itself. A
// state that did neither would leave the run standing with the mutex held.
void CloudSyncWorker::enterState(CloudStates state)
{
    const QString session = QLatin1Char('/') + Helper::getInstance()->getSessionName();
    switch (state) {
    case CLOUD_IDLE:
    case CLOUD_SYNCING:
    case CLOUD_CREDENTIALS_WRONG:
        return;
    case CLOUD_ASSURE_SESSION_DIR:
        qCDebug(ovCloud) << "Cloud: DAV List Root";
        listingFailed = false;
        // When the listing does not start, no end of it will reach `printList()`, so the run has
        // to be ended here.
        if (!dirParser->listDirectory(dav, QStringLiteral("/")))
            endRunAfterFailure(QStringLiteral("listing could not start"), RunEnd::ListingFailed);
        return;
    case CLOUD_CREATE_SESSION_DIR:
        qCDebug(ovCloud).noquote() << " Creating session dir: " + session;
        // Kept so that `replyFinished()` recognises the answer to this request among all others.
        currentMkDirHandle = dav->mkdir(session);
        return;
    case CLOUD_SESSION_DIR_EXISTS:
        transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        return;
    case SYNCRONIZE_ITEMS_ASSURE_DIRECTORY:
        qCDebug(ovCloud).noquote() << "Cloud: DAV List " + session + QLatin1Char('/');
        listingFailed = false;
        if (!dirParser->listDirectory(dav, session + QLatin1Char('/')))
            endRunAfterFailure(QStringLiteral("listing could not start"), RunEnd::ListingFailed);
        return;
    case CLOUD_CREATE_CATEGORY_REMOTE: {
        const QString folder = session + QLatin1Char('/') + syncCategoriesMap.value(currentSyncCategory).Directory;
        qCDebug(ovCloud).noquote() << " Creating Item dir: " + folder;
        // Counted for each attempt, whatever its result; `printList()` compares the count with the
        // allowed tries.
        ++categoryCreations;
        currentMkDirHandle = dav->mkdir(folder);
        return;
    }
    case CLOUD_LIST_CATEGORY_REMOTE:
        qCDebug(ovCloud).noquote() << "Cloud: DAV List " + getRemoteCategoryFolder();
        listingFailed = false;
        if (!dirParser->listDirectory(dav, getRemoteCategoryFolder()))
            endRunAfterFailure(QStringLiteral("listing could not start"), RunEnd::ListingFailed);
        return;
    case CLOUD_DOWNLOAD_META:
        // Sends the next meta file's request and leaves; `replyFinished()` enters this state again
        // for the one after it. The loop goes round only when no request came about, which a null
        // handle shows.
        while (!indexFilesToDownLoad.isEmpty()) {
            // A copy, since the next line removes the element it came from.
            const QString name = *indexFilesToDownLoad.begin();
            indexFilesToDownLoad.remove(name);
            downloadIndexFile(name);
            if (currentDownloadHandle)
                return;
            // Nothing was sent for this one: it counts as not fetched; on to the next.
        }
        transition(CLOUD_MERGE_META);
        return;
    case CLOUD_MERGE_META:
        qCDebug(ovCloud) << "Cloud: Merge Meta Data now";
        // Set directly, since the steps below need it: `workQueue()` and the late answer in
        // `collectHostMeasurements()` act only in `CLOUD_SYNCING`. They may even end the run
        // before this returns, and `transition()` then publishes nothing more for the merge state.
        cloudState = CLOUD_SYNCING;
        publishState();
        // The share's side comes first: it fills `unreadRemoteIds`, which decides which host
        // measurements are left out, and creates the items to which the host's measurements are
        // then attached.
        indexDownLoadComplete();
        collectHostMeasurements();
        return;
    }
}

void CloudSyncWorker::endRunAfterFailure(const QString& reason, RunEnd end)
{
    qCWarning(ovCloud).noquote() << "Cloud sync run ended early:" << reason;
    // Set before the transition, which builds the idle text from it.
    lastRunEnd = end;
    transition(CLOUD_IDLE);
}

// Called at the end of each listing; the current state tells which folder was listed and what to
// look for in it.
void CloudSyncWorker::printList()
{
    qCDebug(ovCloud).noquote() << " PrintList in State: " + StateToText(cloudState);
    // The parser may report its end while `cutRun()` aborts it; `cutRun()` finishes the run
    // itself.
    if (stopping)
        return;
    const QList<QWebdavItem> list = dirParser->getList();
    const bool failed = listingFailed;
    listingFailed = false;
    const bool listing = cloudState == CLOUD_ASSURE_SESSION_DIR
        || cloudState == SYNCRONIZE_ITEMS_ASSURE_DIRECTORY || cloudState == CLOUD_LIST_CATEGORY_REMOTE;
    if (listing && failed) {
        // A failed listing is no empty folder: the share's copies are not known, so nothing may
        // be compared with them now.
        endRunAfterFailure(QStringLiteral("the share could not be listed"), RunEnd::ListingFailed);
        return;
    }
    const QString directory = syncCategoriesMap.value(currentSyncCategory).Directory;
    switch (cloudState) {
    case CLOUD_ASSURE_SESSION_DIR: {
        const QString session = Helper::getInstance()->getSessionName();
        for (const QWebdavItem& item : list) {
            // A plain file with the session's name does not count as the folder.
            if (item.isDir() && item.name() == session) {
                qCDebug(ovCloud).noquote() << "session directory exists: " + item.name();
                qCDebug(ovCloud) << " cloud: Session dir exists ";
                transition(CLOUD_SESSION_DIR_EXISTS);
                return;
            }
        }
        qCDebug(ovCloud) << " cloud: Session dir does not exist";
        transition(CLOUD_CREATE_SESSION_DIR);
        return;
    }
    case SYNCRONIZE_ITEMS_ASSURE_DIRECTORY:
        for (const QWebdavItem& item : list) {
            qCDebug(ovCloud).noquote()
                << " item is dir? " + boolText(item.isDir()) + " name: " + item.name();
            if (item.isDir() && item.name() == directory) {
                qCDebug(ovCloud).noquote() << "category directory exists: " + directory;
                qCDebug(ovCloud).noquote() << " cloud: Category dir exists: " + directory;
                transition(CLOUD_LIST_CATEGORY_REMOTE);
                return;
            }
        }
        qCDebug(ovCloud) << " cloud: category dir does not exist";
        // With two tries allowed the run lists, creates, lists, creates and lists once more; that
        // third listing finds the count at 2 and ends the run.
        if (categoryCreations >= folderCreationTries.load()) {
            // Not made after so many tries (no right to, or a file holds the name): trying on
            // would only alternate listing and creating for ever.
            failedFolder = getRemoteCategoryFolder();
            // Drops the trailing slash for the message.
            failedFolder.chop(1);
            endRunAfterFailure(QStringLiteral("the folder ") + failedFolder
                    + QStringLiteral(" could not be created"),
                RunEnd::FolderNotCreated);
            return;
        }
        transition(CLOUD_CREATE_CATEGORY_REMOTE);
        return;
    case CLOUD_LIST_CATEGORY_REMOTE:
        listedSizes.clear();
        for (const QWebdavItem& item : list) {
            qCDebug(ovCloud).noquote() << "Remote Data Item: " + item.name();
            // Recorded for every file, not only the meta files, because `archiveBound()` looks
            // sizes up by file name.
            if (!item.isDir())
                listedSizes.insert(item.name(), item.size());
            // Skips names without ".json" (-1) and those with nothing before it (0), the same rule
            // as in `idOfMetaName()`.
            if (item.name().indexOf(QStringLiteral(".json")) < 1)
                continue;
            if (!isUsableRemoteName(item.name())) {
                qCWarning(ovCloud).noquote() << "Cloud: remote name not usable as a file name:" << item.name();
                continue;
            }
            indexFilesToDownLoad.insert(item.name());
        }
        // Also right for an empty folder: with nothing to fetch, the state moves straight on to
        // merging.
        transition(CLOUD_DOWNLOAD_META);
        return;
    default:
        return;
    }
}

// Receives the errors of both the client and the parser. Most are only logged here; a refused
// login is recognised by its fixed text and changes the state.
void CloudSyncWorker::printError(QString errorMsg)
{
    const QNetworkReply::NetworkError code = dav ? dav->getLastError() : QNetworkReply::NoError;
    qCDebug(ovCloud).noquote() << "Cloud WebDav::errorMsg " + errorMsg + " code: "
            + QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code));
    if (errorMsg == QWebdav::kAuthenticationRefusedText
        || errorMsg == QWebdav::kPlainHttpCredentialsText) {
        if (cloudState != CLOUD_IDLE && !stopping) {
            // Over plain HTTP the user's first fix may be the secure connection, not the password.
            if (errorMsg == QWebdav::kPlainHttpCredentialsText)
                loginRefusal = LoginRefusal::WithheldOverPlainHttp;
            else
                loginRefusal = dav && !dav->isSSL() ? LoginRefusal::RefusedOverPlainHttp
                                                    : LoginRefusal::Refused;
            // The run is parked rather than ended: the mutex stays held and the items stay until
            // the next `autoSync()`. When the failed listing then ends, `printList()` finds no
            // listing state and does nothing.
            transition(CLOUD_CREDENTIALS_WRONG);
        }
    }
}

void CloudSyncWorker::downloadIndexFile(QString name)
{
    const QString remote = getRemoteCategoryFolder() + name;
    const QString local = getLocalCategoryFolder() + name;
    QDir().mkpath(getLocalCategoryFolder());
    auto* file = new QSaveFile(local);
    qCDebug(ovCloud).noquote() << " Downloading Meta File: " + remote + " to: " + local;
    // On failure no request is sent and `currentDownloadHandle` stays null, which tells
    // `enterState()` to go on with the next name.
    if (!file->open(QIODevice::WriteOnly)) {
        qCWarning(ovCloud).noquote() << "Cloud: cannot write the meta file" << local;
        leaveOut(idOfMetaName(name),
            QStringLiteral("its meta file could not be written: ") + file->errorString());
        delete file;
        return;
    }
    // Bounded to 1 MiB (1048576 bytes), the same limit that `indexDownLoadComplete()` and
    // `readMeta()` apply to the saved file.
    currentDownloadHandle = dav->get(remote, file, 0, CloudSyncObject::kMaxMetaBytes);
    downloadFiles.insert(currentDownloadHandle, file);
}

// Offers each finished reply to the items first, then handles the worker's own two kinds, folder
// creation and meta file. The items' turn comes before `noteRefusal()`, so that when the run is
// cut there, what they noted about their failure is still collected.
void CloudSyncWorker::replyFinished(QNetworkReply* reply)
{
    // Works on a copy, since a handler may change `syncObjects`; the test in the loop skips an
    // item that has been taken out and released meanwhile.
    const QMap<quint64, CloudSyncObject*> items = syncObjects;
    for (CloudSyncObject* item : items) {
        if (syncObjects.values().contains(item))
            item->replyFinished(reply);
    }
    qCDebug(ovCloud) << " Reply finished: " << reply;
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (noteRefusal(reply)) {
        reply->deleteLater();
        return;
    }

    if (reply == currentMkDirHandle) {
        // Whether the folder was made is not judged here: the listing that follows shows it. A
        // session folder that is still missing makes that listing fail; a missing data folder
        // leads to another try.
        currentMkDirHandle = nullptr;
        if (!stopping
            && (cloudState == CLOUD_CREATE_SESSION_DIR
                || cloudState == CLOUD_CREATE_CATEGORY_REMOTE))
            transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
    } else if (reply == currentDownloadHandle) {
        currentDownloadHandle = nullptr;
        QSaveFile* file = downloadFiles.take(reply);
        const QString name = file ? QFileInfo(file->fileName()).fileName() : QString();
        // Writing to the disk can fail although the network reply succeeded, so both have to be in
        // order.
        const bool fileFailed = file && file->error() != QFileDevice::NoError;
        const bool saved = file && !failed && !fileFailed;
        QString why;
        // The reason written by the client comes first, then the network error. For any other
        // refusal it stays empty, since `noteRefusal()` has already recorded that text.
        if (!QWebdav::notSavedReasonOf(reply).isEmpty())
            why = QStringLiteral(": ") + QWebdav::notSavedReasonOf(reply);
        else if (failed && QWebdav::refusalOf(reply) == QWebdav::Refusal::None)
            why = QStringLiteral(": ") + reply->errorString();
        if (file) {
            qCDebug(ovCloud).noquote() << "Deleted Download file: " + file->fileName();
            delete file;
        }
        if (!saved) {
            // Its measurement sits out this run: without the share's meta file no comparison is
            // possible, and an upload could replace a newer copy there. A refusal (too large,
            // too slow) is told with the server's name.
            leaveOut(idOfMetaName(name), QStringLiteral("its meta file could not be fetched") + why);
            qCWarning(ovCloud).noquote() << "Cloud: meta file not fetched, left for the next run:" << name;
        }
        // The state may have changed meanwhile, for example to `CLOUD_CREDENTIALS_WRONG`; then no
        // further meta file is requested.
        if (!stopping && cloudState == CLOUD_DOWNLOAD_META) {
            qCDebug(ovCloud) << "Dowloaded Meta File";
            transition(CLOUD_DOWNLOAD_META);
        }
    }
    // Every other finished reply is the client's user's to release; the client's own handling
    // and every handler above have run.
    reply->deleteLater();
}

// Reads a saved meta file into key 0 (id), 1 (change time) and 2 (state); all three stay 0 when it
// cannot be read or parsed. {"Id":"1a","LocalChangeTime":"1500","State":"3"} gives 26, 1500 and 3.
QMap<int, quint64> CloudSyncWorker::parseIndexFile(QString FileName)
{
    QMap<int, quint64> result {{0, 0}, {1, 0}, {2, 0}};
    // A file larger than any meta file reads as empty: it is never read whole.
    QByteArray content;
    if (!CloudSyncObject::readMeta(FileName, &content))
        content.clear();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        qCDebug(ovCloud).noquote() << "Error parsing file from cloud: " + error.errorString();
        return result;
    }
    const QJsonObject object = document.object();
    qCDebug(ovCloud) << " object: " << object;
    // The values are expected as text: `toString()` of a JSON number yields an empty string, so an
    // unquoted value is not read.
    result[0] = Helper::quint64FromHexString(object.value(QStringLiteral("Id")).toString());
    result[1] = Helper::quint64FromDecString(object.value(QStringLiteral("LocalChangeTime")).toString());
    bool ok = false;
    const uint state = object.value(QStringLiteral("State")).toString().toUShort(&ok, 10);
    result[2] = ok ? state : 0;
    return result;
}

// Makes an item for each meta file fetched in this run. These items know only the share's side;
// one without a counterpart on the host stays that way.
void CloudSyncWorker::indexDownLoadComplete()
{
    qCDebug(ovCloud) << "---CloudSync browsing local files: ---";
    QDirIterator it(SessionPaths::cloudSyncInDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QStringLiteral(".json")))
            continue;
        if (it.fileInfo().size() > CloudSyncObject::kMaxMetaBytes) {
            // Larger than any meta file (the download is bounded alike): its measurement sits
            // out the run, like one whose meta file could not be fetched.
            leaveOut(idOfMetaName(it.fileName()),
                QStringLiteral("its meta file is larger than %1 bytes")
                    .arg(CloudSyncObject::kMaxMetaBytes));
            qCWarning(ovCloud).noquote()
                << "Cloud: meta file larger than" << CloudSyncObject::kMaxMetaBytes
                << "bytes, left for the next run:" << path;
            continue;
        }
        const QMap<int, quint64> meta = parseIndexFile(path);
        mergeSyncObject(new CloudSyncObject(dav, this, meta.value(0), meta.value(1), quint8(meta.value(2))));
    }
}

// Brings the host's measurements into the run, at once when the controller lives on this thread,
// otherwise by a round trip through its event loop. Until the answer arrives, the run rests in
// `CLOUD_SYNCING`.
void CloudSyncWorker::collectHostMeasurements()
{
    MeasurementController* controller = measurementManager;
    if (!controller) {
        // The empty list still has to be merged, since that call starts the queue for the items
        // known from the share.
        mergeHostMeasurements({});
        return;
    }
    if (controller->thread() == QThread::currentThread()) {
        QList<QPointer<Storable>> list;
        for (Measurement* measurement : controller->getMeasurementsOnHost())
            list.append(measurement);
        mergeHostMeasurements(list);
        return;
    }
    // The list and the measurements belong to the controller's thread: read the list there and
    // continue here when it arrives.
    const quint64 run = runNumber;
    QPointer<CloudSyncWorker> self(this);
    QMetaObject::invokeMethod(controller, [controller, self, run] {
        QList<QPointer<Storable>> list;
        for (Measurement* measurement : controller->getMeasurementsOnHost())
            list.append(measurement);
        if (!self)
            return;
        // Back to the worker's thread, where `runNumber` and `cloudState` may be read. A
        // measurement deleted on the way reads as null in the guarded list and is skipped by
        // `mergeHostMeasurements()`.
        QMetaObject::invokeMethod(self, [self, run, list] {
            if (self && self->runNumber == run && self->cloudState == CLOUD_SYNCING)
                self->mergeHostMeasurements(list);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void CloudSyncWorker::mergeHostMeasurements(const QList<QPointer<Storable>>& measurements)
{
    for (const QPointer<Storable>& measurement : measurements) {
        if (!measurement)
            continue;
        const quint64 id = measurement->getId();
        if (unreadRemoteIds.contains(id)) {
            qCWarning(ovCloud).noquote() << "Cloud: measurement" << QString::number(id, 16)
                                         << "left for the next run, its meta file was not fetched";
            continue;
        }
        auto* item = new CloudSyncObject(dav, this, measurement.data());
        qCDebug(ovCloud).noquote() << " Added sync item to queue: " + QString::number(id, 16);
        mergeSyncObject(item);
    }
    // Called even when no measurement was added; this is the step that sets the queue going.
    autoSyncLocalToRemote();
}

void CloudSyncWorker::autoSyncLocalToRemote()
{
    QString table;
    QDebug(&table) << syncObjects;
    qCDebug(ovCloud).noquote() << " SyncObjects before working queue:" + table;
    workQueue();
}

// Keeps one item per id and takes ownership of the one passed in. When the id is known, the
// existing item gains the local measurement if it had none, and the new item is released; the item
// then stands for both sides.
void CloudSyncWorker::mergeSyncObject(CloudSyncObject* item)
{
    const quint64 id = item->getID();
    if (CloudSyncObject* existing = syncObjects.value(id)) {
        if (!existing->getSyncObject() && item->getSyncObject())
            existing->setSyncObject(item->getSyncObject());
        releaseItem(item);
        return;
    }
    syncObjects.insert(id, item);
    publishState();
}

// Removes finished items from the front, starts the first unfinished one and returns; that item's
// `syncDone()` calls this again. An empty queue ends the run.
void CloudSyncWorker::workQueue()
{
    qCDebug(ovCloud).noquote() << "CloudSync work Queue. SyncObjects: " + QString::number(syncObjects.size());
    if (cloudState != CLOUD_SYNCING || stopping)
        return;
    while (!syncObjects.isEmpty()) {
        // The map is ordered by key, so the smallest id is worked first.
        CloudSyncObject* first = syncObjects.first();
        const CloudSyncObject::SyncStates state = first->getState();
        // A failed item is removed like a synced one: it is not tried again within this run, and
        // `releaseItem()` records its reason.
        if (state != CloudSyncObject::SYNCED && state != CloudSyncObject::SYNC_ERROR) {
            // Started from the event loop, not inside the previous item's last step: the stack
            // stays flat however many items are already in sync.
            connect(first, &CloudSyncObject::syncDone, this, &CloudSyncWorker::workQueue,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
            // An item already under way is left alone when this is called again meanwhile. One
            // that finishes inside `synchronize()` also comes back through the queued signal, so
            // returning is right in both cases.
            if (state == CloudSyncObject::UNCHECKED)
                first->synchronize();
            return;
        }
        qCDebug(ovCloud).noquote() << " Remove sync item from queue: " + QString::number(first->getID(), 16);
        // Not remove(firstKey()): QMap::remove compares against its argument again after freeing
        // the node, and firstKey() is a reference into that node.
        syncObjects.erase(syncObjects.begin());
        releaseItem(first);
        publishState();
    }
    transition(CLOUD_IDLE);
}
