#include "TrackChunkRegistry.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/TrackChunk.h"
#include "Edition.h"
#include "Log/LoggingCategories.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

qint64 realTime()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::atomic<qint64 (*)()> g_timeSource {&realTime};
std::atomic<int> g_chunksInUse {0};
std::atomic<int> g_peakChunksInUse {0};
std::atomic<void (*)()> g_unlockedSaveHook {nullptr};

} // namespace

struct TrackChunkRegistry::PendingRelease
{
    TrackLink track;
    TrackChunk::UnlockedSave save;
    bool written = false;
};

TrackChunkRegistry::TrackChunkRegistry() = default;

TrackChunkRegistry* TrackChunkRegistry::getInstance()
{
    // Never destroyed: tracks may still report to it while the program's last objects go.
    static TrackChunkRegistry* const instance = [] {
#ifdef __GLIBC__
        // Chunk arrays (about 0.4 to 14 MB) are allocated and freed all the time. The C library
        // serves a block of such a size from a fresh mapping, every page of it faulted in anew,
        // until a larger block has been freed once; only then does it keep them in its heap. Its
        // own limits for that are set from the start, so the first loads cost no more than the
        // later ones: blocks up to 32 MB from the heap, at most 32 MB of it kept unreturned. A
        // processor that walks nine input tracks and writes one output cycles through about
        // 20 MB of chunk arrays per chunk range; with less kept, the heap gave those pages back
        // at every range and faulted them in again at the next (4500 faults for one hour of
        // nine-axis data, against 300).
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
        auto* registry = new TrackChunkRegistry;
        // Whichever thread asks first, the registry starts where an event loop surely runs.
        QCoreApplication* app = QCoreApplication::instance();
        if (app && registry->thread() != app->thread())
            registry->moveToThread(app->thread());
        return registry;
    }();
    return instance;
}

void TrackChunkRegistry::registerWorkerThread(QThread* thread, QString ThreadName)
{
    workerThread = thread;
    // Runs on the ending thread, which still owns the registry: stop the timer there and hand
    // the registry back to the main thread for whoever comes next.
    WorkerThread::atFinish(this, thread, [this] {
        delete releaseTimer;
        releaseTimer = nullptr;
        if (QCoreApplication* app = QCoreApplication::instance())
            moveToThread(app->thread());
    });
    WorkerThread::attach(this, thread, ThreadName, &TrackChunkRegistry::init);
}

void TrackChunkRegistry::init()
{
    if (!releaseTimer) {
        releaseTimer = new QTimer(this);
        connect(releaseTimer, &QTimer::timeout, this, &TrackChunkRegistry::checkLoadedChunks);
    }
    releaseTimer->setInterval(releasePeriodMs.load());
    releaseTimer->start();
}

void TrackChunkRegistry::setReleaseTimings(int periodMs, quint32 idleLimitMs)
{
    releasePeriodMs = periodMs;
    unloadChunkTimeLimit = idleLimitMs;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (releaseTimer)
                releaseTimer->setInterval(releasePeriodMs.load());
        },
        Qt::QueuedConnection);
}

qint64 TrackChunkRegistry::currentTimeMs()
{
    return g_timeSource.load()();
}

void TrackChunkRegistry::setTimeSource(qint64 (*source)())
{
    g_timeSource = source ? source : &realTime;
}

void TrackChunkRegistry::queueChunkRegistration(const QString& chunkName, TrackChunk* chunk)
{
    const QPointer<TrackChunk> guarded(chunk);
    QMetaObject::invokeMethod(
        this, [this, chunkName, guarded] { enterChunk(chunkName, guarded); },
        Qt::QueuedConnection);
}

void TrackChunkRegistry::queueChunkUnregistration(const QString& chunkName)
{
    QMetaObject::invokeMethod(
        this, [this, chunkName] { unregisterChunk(chunkName); }, Qt::QueuedConnection);
}

void TrackChunkRegistry::queueLoadedChunk(const TrackLink& track, const QString& trackName)
{
    {
        std::lock_guard<TrackMutex> hold(noticeMutex);
        const auto known = announcedTracks.constFind(trackName);
        if (known != announcedTracks.constEnd() && known.value() == track)
            return;
        announcedTracks.insert(trackName, track);
        pendingNotices.emplace_back(trackName, track);
        if (noticesPosted)
            return;
        noticesPosted = true;
    }
    QMetaObject::invokeMethod(this, [this] { takeLoadedNotices(); }, Qt::QueuedConnection);
}

void TrackChunkRegistry::takeLoadedNotices()
{
    std::vector<std::pair<QString, TrackLink>> notices;
    {
        std::lock_guard<TrackMutex> hold(noticeMutex);
        notices.swap(pendingNotices);
        noticesPosted = false;
    }
    // In the order they came: of two tracks of one name, the later one is entered.
    for (const auto& notice : notices)
        enterLoadedTrack(notice.second, notice.first);
}

void TrackChunkRegistry::forgetAnnounced(const QString& name, const TrackLink* link)
{
    std::lock_guard<TrackMutex> hold(noticeMutex);
    const auto known = announcedTracks.find(name);
    if (known != announcedTracks.end() && (!link || known.value() == *link))
        announcedTracks.erase(known);
}

void TrackChunkRegistry::setUnlockedSaveHook(void (*hook)())
{
    g_unlockedSaveHook = hook;
}

void TrackChunkRegistry::callUnlockedSaveHook()
{
    if (void (*hook)() = g_unlockedSaveHook.load())
        hook();
}

int TrackChunkRegistry::chunksInUse()
{
    return g_chunksInUse.load();
}

int TrackChunkRegistry::peakChunksInUse()
{
    return g_peakChunksInUse.load();
}

void TrackChunkRegistry::resetPeakChunksInUse()
{
    g_peakChunksInUse = g_chunksInUse.load();
}

void TrackChunkRegistry::noteChunkMarked()
{
    const int now = g_chunksInUse.fetch_add(1) + 1;
    int peak = g_peakChunksInUse.load();
    while (now > peak && !g_peakChunksInUse.compare_exchange_weak(peak, now)) {
    }
}

void TrackChunkRegistry::noteChunkUnmarked()
{
    g_chunksInUse.fetch_sub(1);
}

QStringList TrackChunkRegistry::registeredChunkNames() const
{
    std::lock_guard<TrackMutex> hold(mutex);
    return chunks.keys();
}

QStringList TrackChunkRegistry::registeredTrackNames() const
{
    std::lock_guard<TrackMutex> hold(mutex);
    QStringList names;
    for (auto it = loadedTracks.constBegin(); it != loadedTracks.constEnd(); ++it) {
        if (it.value() && it.value()->load())
            names.append(it.key());
    }
    return names;
}

void TrackChunkRegistry::registerChunk(TrackChunk* chunk)
{
    if (!chunk) {
        qCDebug(ovChunk) << "No chunk to register";
        return;
    }
    enterChunk(chunk->generateFileName(), chunk);
}

void TrackChunkRegistry::enterChunk(const QString& name, const QPointer<TrackChunk>& chunk)
{
    std::lock_guard<TrackMutex> hold(mutex);
    chunks.insert(name, chunk);
}

void TrackChunkRegistry::unregisterChunk(QString ChunkName)
{
    std::lock_guard<TrackMutex> hold(mutex);
    chunks.remove(ChunkName);
    qCDebug(ovChunk).noquote() << " TrackChunk gets unregistered :" + ChunkName;
}

void TrackChunkRegistry::registerLoadedChunk(Track* track, TrackChunk* chunk)
{
    if (!track) {
        qCDebug(ovChunk) << "No track to register a loaded chunk for";
        return;
    }
    if (chunk)
        qCDebug(ovChunk).noquote() << " TrackChunk gets registered " + chunk->generateFileName();
    enterLoadedTrack(track->registryLink, track->generateFileName());
}

void TrackChunkRegistry::enterLoadedTrack(const TrackLink& track, const QString& trackName)
{
    std::lock_guard<TrackMutex> hold(mutex);
    // A track that began to be destroyed before this call arrived stays out.
    if (!track || !track->load()) {
        qCDebug(ovChunk) << "Track" << trackName << "went before its chunk was registered";
        forgetAnnounced(trackName, &track);
        return;
    }
    qCDebug(ovChunk).noquote() << " Track with loaded chunks registered: " + trackName;
    loadedTracks.insert(trackName, track);
}

void TrackChunkRegistry::trackRemoved(QString TrackName)
{
    std::lock_guard<TrackMutex> hold(mutex);
    if (loadedTracks.contains(TrackName)) {
        qCDebug(ovChunk) << " removing track from track ChunkRegistry.";
        loadedTracks.remove(TrackName);
    }
    // Another live track of the same name announces itself again at its next load.
    forgetAnnounced(TrackName, nullptr);
}

void TrackChunkRegistry::releaseAll()
{
    std::lock_guard<TrackMutex> hold(mutex);
}

void TrackChunkRegistry::checkLoadedChunks()
{
    // The football edition keeps everything it has loaded. Asked before the lock: the answer
    // may come from the settings file.
    const bool keepAll = DataContext::current().edition() == Edition::GORAL;
    std::vector<PendingRelease> pending;
    {
        std::lock_guard<TrackMutex> hold(mutex);
        for (auto it = loadedTracks.begin(); it != loadedTracks.end();) {
            Track* track = it.value() ? it.value()->load() : nullptr;
            if (!track) {
                forgetAnnounced(it.key(), &it.value());
                it = loadedTracks.erase(it);
                continue;
            }
            if (!keepAll)
                releaseIdleChunks(track, it.key(), it.value(), pending);
            ++it;
        }
    }
    if (pending.empty())
        return;
    // The saves, with no lock held: the tracks go on taking samples meanwhile, and a track may
    // even be destroyed.
    for (PendingRelease& release : pending) {
        callUnlockedSaveHook();
        release.written = TrackChunk::writeUnlockedSave(release.save);
    }
    finishReleases(pending);
    // Files that did not get their place, removed with no lock held.
    for (PendingRelease& release : pending)
        TrackChunk::discardUnlockedSave(release.save);
}

void TrackChunkRegistry::releaseIdleChunks(Track* track, const QString& trackName,
    const TrackLink& link, std::vector<PendingRelease>& pending)
{
    // No virtual call on the track here: a track may be in its destructor (waiting in
    // trackRemoved for this pass to end).
    if (track->getChunkReleaseLockCount() > 0) {
        qCDebug(ovChunk).noquote() << " Track " + trackName + " is locked for chunk releases.";
        return;
    }
    // The track's lock keeps its chunks alive while they are looked at.
    Track::ChunkListLocker locker(track, Q_FUNC_INFO);
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    const quint32 idleLimit = unloadChunkTimeLimit.load();
    // Chunks whose release waits for their save count as released already.
    int waiting = 0;
    for (TrackChunk* chunk : loaded) {
        if (chunk->getUsageCount() > 0)
            continue;
        if (track->getLoadedChunkCount() - waiting <= kMinLoadedChunksPerTrack)
            continue;
        if (chunk->countMsSecondsUnneeded() < idleLimit)
            continue;
        PendingRelease release;
        if (chunk->prepareUnlockedSave(release.save)) {
            release.track = link;
            pending.push_back(std::move(release));
            ++waiting;
            continue;
        }
        track->releaseChunk(chunk);
    }
}

void TrackChunkRegistry::finishReleases(std::vector<PendingRelease>& pending)
{
    std::lock_guard<TrackMutex> hold(mutex);
    for (PendingRelease& release : pending) {
        // A track that began to be destroyed meanwhile waits in trackRemoved for this mutex;
        // one that did not stays alive while it is held.
        Track* track = release.track ? release.track->load() : nullptr;
        if (!track)
            continue;
        Track::ChunkListLocker locker(track, Q_FUNC_INFO);
        TrackChunk* chunk = release.save.chunk;
        // Compared, not touched, until the track shows that it still has the chunk loaded.
        const auto& loaded = track->loadedTrackChunks;
        if (std::find(loaded.cbegin(), loaded.cend(), chunk) == loaded.cend())
            continue;
        if (release.written) {
            if (!chunk->commitUnlockedSave(release.save))
                continue; // changed meanwhile: it stays, its changes still to be saved
        }
        // Marked or needed meanwhile, the chunk stays; one whose file could not be written this
        // way is saved the usual way, under the locks, as before.
        if (chunk->getUsageCount() == 0
            && track->getLoadedChunkCount() > kMinLoadedChunksPerTrack)
            track->releaseChunk(chunk);
    }
}

void TrackChunkRegistry::checkAllChunks()
{
    std::lock_guard<TrackMutex> hold(mutex);
    // Chunks are reached only through their live tracks, under the track's lock: a chunk whose
    // unregistration is still on its way is never touched.
    for (auto it = chunks.begin(); it != chunks.end();) {
        if (it.value().isNull())
            it = chunks.erase(it);
        else
            ++it;
    }
    for (const TrackLink& link : qAsConst(loadedTracks)) {
        Track* track = link ? link->load() : nullptr;
        if (!track)
            continue;
        Track::ChunkListLocker locker(track, Q_FUNC_INFO);
        const QList<TrackChunk*> trackChunks = track->getTrackChunks();
        for (TrackChunk* chunk : trackChunks) {
            if (chunks.value(chunk->generateFileName()).data() == chunk)
                chunk->stillAlive();
        }
    }
}
