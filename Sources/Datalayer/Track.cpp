#include "Track.h"

#include "Datalayer/ChunkFileWriter.h"
#include "Datalayer/DataContext.h"
#include "Datalayer/DeferredSync.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/ReleaseWhenSaved.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackFactory.h"
#include "Datalayer/Tracks/SquatJumpTrack.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VectorIndex.h"
#include "DisplayTexts.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QDataStream>
#include <QMetaEnum>
#include <QSet>
#include <QSaveFile>
#include <QThread>

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <mutex>
#include <utility>

namespace {

// Track records of these versions and older: the stored version is above the first.
constexpr qint64 kVersionWithColumns = 20160612;
constexpr qint64 kVersionWithIds = 20170409;
constexpr qint64 kVersionWithChunkList = 20180530;

constexpr quint32 kNoSample = 0xFFFFFFFF;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// The chunk number that a listed chunk file name ends in ("..._<number>.bxtc").
bool chunkNumberFromName(const QString& name, quint32& number)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    bool ok = false;
    number = base.mid(base.lastIndexOf(QLatin1Char('_')) + 1).toUInt(&ok);
    return ok;
}

} // namespace

// --- Creation and identity ---

Track::Track(QObject* parent)
    : Storable(parent)
{
    // Of the session it is made in; a list takes it into its own (TrackList: keepWith).
    bindToSession();
    Init();
    DataContext::current().counted(DataContext::Counted::Track, true);
}

Track::Track(TrackSettings* settings)
    : Track(static_cast<QObject*>(nullptr))
{
    if (settings)
        applyTrackSettings(settings);
}

void Track::Init()
{
    doEmitUpdates = false;
    deviceSerial = 0;
    measurementId = 0;
    Type = Scalar;
    TrackId = 0;
    downSamplingFactor = 0;
    Signed = false;
    ByteWidth = 0;
    configIndex = 0;
    ScaleFactor = 0.0;
    precisionScalar = -1;
    maxNumberOfSamplesPerChunk = TrackSettings::kSamplesPerChunk;
    sampleLookupTolerance = TrackSettings::kAnyDistance;
    currentChunk = nullptr;
    numberOfChunks = 0;
    chunkReleaseLock = 0;
    registryLink = std::make_shared<std::atomic<Track*>>(this);
}

Track::~Track()
{
    // First out of the registry (waiting for a pass that may be looking at this track), so that
    // nothing outside touches the track while its chunks go.
    registryLink->store(nullptr);
    TrackChunkRegistry::getInstance()->trackRemoved(Helper::SanitizeFileName(nameText()));
    qDeleteAll(VectorIndices);
    VectorIndices.clear();
    // A thread still writing closed chunks' files without the lock comes back to put them in
    // place: it finishes before anything goes. It counts itself under the lock, so a count of
    // none seen under the lock stays none.
    for (bool gone = false; !gone;) {
        {
            ChunkListLocker locker(this, Q_FUNC_INFO);
            if (closedChunkWriters.load() == 0) {
                // Closed chunks not written yet (closed by a caller that still held the lock)
                // are saved as they were when they closed.
                saveClosedChunksNow();
                deleteAllChunks();
                gone = true;
            }
        }
        if (!gone)
            QThread::msleep(1);
    }
    qCDebug(ovData).noquote() << "Track destructor done for track: " + Label;
    DataContext::current().counted(DataContext::Counted::Track, false);
}

Track* Track::constructFromID(TrackIDs id)
{
    TrackSettings settings = TrackSettings::TrackSettingsFromId(id);
    Track* track = id == DSP_SQUAT_JUMP_TIME ? new SquatJumpTrack(&settings) : new Track(&settings);
    qCDebug(ovData).nospace() << " Track got created from ID " << hex(quint32(id)) << ": " << track;
    return track;
}

TrackSettings Track::TrackSettingsFromId(TrackIDs id)
{
    return TrackSettings::TrackSettingsFromId(id);
}

QString Track::LabelFromId(TrackIDs id)
{
    return TrackSettings::LabelFromId(id);
}

bool Track::isKnownTrackId(qint64 value)
{
    if (value < 0 || value > 0xFFFF)
        return false;
    return QMetaEnum::fromType<TrackIDs>().valueToKey(int(value)) != nullptr;
}

bool Track::isKnownTrackType(qint64 value)
{
    return value >= Scalar && value <= VariantMap;
}

void Track::applyTrackSettings(TrackSettings* settings)
{
    Type = settings->Type;
    ScaleFactor = settings->ScaleFactor;
    Signed = settings->Signed;
    Unit = settings->Unit;
    Label = settings->Label;
    VarName = settings->VarName;
    TrackId = quint32(settings->TrackId);
    if (VectorIndices != settings->VectorIndices) {
        qDeleteAll(VectorIndices);
        VectorIndices = settings->VectorIndices;
    }
    precisionScalar = settings->precisionScalar;
    maxNumberOfSamplesPerChunk = settings->maxNumberOfSamplesPerChunk;
    sampleLookupTolerance = settings->sampleLookupTolerance;
}

QString Track::nameText() const
{
    return hex(measurementId) + QLatin1Char('_') + hex(deviceSerial) + QLatin1Char('_')
        + hex(TrackId);
}

QString Track::displayName() const
{
    return nameText();
}

QString Track::generateFileName()
{
    return Helper::SanitizeFileName(displayName());
}

QString Track::storagePath()
{
    return SessionPaths::dataPath() + hex(measurementId) + QLatin1Char('/') + hex(deviceSerial);
}

QString Track::chunkFolder() const
{
    return SessionPaths::dataPath() + hex(measurementId) + QLatin1Char('/') + hex(deviceSerial)
        + QLatin1Char('/') + hex(TrackId);
}

QString Track::entityName()
{
    return QStringLiteral("Track");
}

QString Track::fileEnding()
{
    return QStringLiteral("bxst");
}

quint8 Track::getTrackWidth() const
{
    if (Type != Vector)
        return ByteWidth;
    quint8 width = 0;
    for (const VectorIndex* column : VectorIndices)
        width = quint8(width + column->ByteWidth);
    return width;
}

QString Track::getVectorLabel(int column) const
{
    return column >= 0 && column < VectorIndices.size() ? VectorIndices.at(column)->Label
                                                        : QString();
}

QString Track::getVectorUnit(quint8 column) const
{
    return column < VectorIndices.size() ? VectorIndices.at(column)->Unit : QString();
}

QList<qint8> Track::getPrecisionVector() const
{
    QList<qint8> precisions;
    for (const VectorIndex* column : VectorIndices)
        precisions.append(qint8(column->precision));
    return precisions;
}

QString Track::getStringRepresentation(double value) const
{
    if (TrackId != DSP_MEREL_CLASS_2s && TrackId != DSP_MEREL_CLASS_60s)
        return QString();
    const QString name = DisplayTexts::activityClassName(int(value));
    return name.isEmpty() ? QString() : QLatin1Char(' ') + name + QLatin1Char(' ');
}

// --- Locking ---

void Track::lockChunkList(const char* function) const
{
    if (!chunkListMutex.try_lock() && !takenWithinSpin(chunkListMutex)) {
        // Waited for in bounded rounds, so that a long wait leaves a trace of who held on.
        while (!chunkListMutex.tryLockFor(kChunkListWaitMs)) {
            if (ovLock().isDebugEnabled()) {
                const char* holder = lastBlockerFunction.load(std::memory_order_relaxed);
                qCDebug(ovLock).noquote()
                    << QStringLiteral("waiting for chunkListMutex of track %1, last taken by %2 "
                                      "from thread %3")
                           .arg(nameText(), QString::fromLatin1(holder ? holder : "-"))
                           .arg(quintptr(lastBlockerThread.load(std::memory_order_relaxed)), 0,
                               16);
            }
        }
    }
    lastBlockerThread.store(QThread::currentThreadId(), std::memory_order_relaxed);
    lastBlockerFunction.store(function, std::memory_order_relaxed);
}

void Track::lockChunkRelease()
{
    ++chunkReleaseLock;
}

void Track::unlockChunkRelease()
{
    int locks = chunkReleaseLock.load();
    while (locks > 0 && !chunkReleaseLock.compare_exchange_weak(locks, locks - 1)) {
    }
}

// --- Chunk list ---

QList<TrackChunk*> Track::getTrackChunks()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return trackChunks.values();
}

QMap<quint32, TrackChunk*> Track::getLoadedTrackChunks()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return loadedTrackChunks;
}

int Track::getLoadedChunkCount()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return loadedTrackChunks.size();
}

namespace {

// Whether chunk is entered in map under its first sample number (other chunks may share it).
bool listedUnderItsKey(const QMultiMap<quint32, TrackChunk*>& map, const TrackChunk* chunk)
{
    const quint32 key = chunk->getMinSample();
    for (auto it = map.constFind(key); it != map.cend() && it.key() == key; ++it) {
        if (it.value() == chunk)
            return true;
    }
    return false;
}

} // namespace

bool Track::isListed(const TrackChunk* chunk) const
{
    return listedUnderItsKey(trackChunks, chunk);
}

bool Track::isLoadedListed(const TrackChunk* chunk) const
{
    return listedUnderItsKey(loadedTrackChunks, chunk);
}

void Track::AddTrackChunk(TrackChunk* chunk)
{
    if (!chunk)
        return;
    ChunkListLocker locker(this, Q_FUNC_INFO);
    chunk->setTrack(this);
    // Beside a chunk that starts at the same number, never in its place: the one there holds
    // samples (or names a file) that would otherwise be lost to every read and every record.
    if (!isListed(chunk))
        trackChunks.insert(chunk->getMinSample(), chunk);
}

void Track::registerLoadedChunk(TrackChunk* chunk)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (!isLoadedListed(chunk))
        loadedTrackChunks.insert(chunk->getMinSample(), chunk);
    qCDebug(ovChunk).noquote() << QStringLiteral(" TrackChunk loaded %1:%2")
                                      .arg(quintptr(chunk), 0, 16)
                                      .arg(chunk->generateFileName());
    TrackChunkRegistry::getInstance()->queueLoadedChunk(
        registryLink, Helper::SanitizeFileName(nameText()));
}

namespace {

// Removes chunk (and only it) from a map keyed by first sample number; its key is tried first.
bool removeChunkFrom(QMultiMap<quint32, TrackChunk*>& map, TrackChunk* chunk)
{
    const quint32 key = chunk->getMinSample();
    for (auto it = map.find(key); it != map.end() && it.key() == key; ++it) {
        if (it.value() == chunk) {
            map.erase(it);
            return true;
        }
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value() == chunk) {
            map.erase(it);
            return true;
        }
    }
    return false;
}

void logUnloaded(TrackChunk* chunk)
{
    qCDebug(ovData).noquote() << QStringLiteral("chunk %1 %2 gets unloaded, min Sample: %3")
                              .arg(quintptr(chunk), 0, 16)
                              .arg(chunk->generateFileName())
                              .arg(chunk->getMinSample());
}

} // namespace

void Track::unregisterLoadedChunk(TrackChunk* chunk)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    logUnloaded(chunk);
    if (removeChunkFrom(loadedTrackChunks, chunk))
        return;
    if (std::find(trackChunks.cbegin(), trackChunks.cend(), chunk) != trackChunks.cend())
        qCCritical(ovChunk) << " releasing already released chunk";
    else
        qCCritical(ovChunk) << " cannot find trackChunk to remove in map...";
}

void Track::unregisterChunk(TrackChunk* chunk)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    logUnloaded(chunk);
    if (!removeChunkFrom(trackChunks, chunk))
        qCCritical(ovChunk) << " cannot find trackChunk to remove in map...";
}

bool Track::releaseChunk(TrackChunk* chunk, TrackChunk* heir)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    qCDebug(ovData) << " Track release chunk";
    // A chunk released when it closed has nothing left to give.
    if (chunk != currentChunk && !isLoadedListed(chunk) && !chunk->hasSamplesInMemory())
        return true;
    if (!chunk->releaseDataInto(heir))
        return false;
    if (currentChunk == chunk)
        currentChunk = nullptr;
    unregisterLoadedChunk(chunk);
    return true;
}

bool Track::loadChunk(TrackChunk* chunk)
{
    return chunk->loadSelfFromDisk();
}

bool Track::holdsChunk(const TrackChunk* chunk) const
{
    if (chunk == currentChunk)
        return true;
    const auto has = [chunk](const QMultiMap<quint32, TrackChunk*>& map) {
        return std::find(map.cbegin(), map.cend(), chunk) != map.cend();
    };
    return has(trackChunks) || has(loadedTrackChunks);
}

void Track::closeLater(TrackChunk* chunk, bool release)
{
    closeLater(chunk, release, closedChunks);
}

void Track::closeLater(TrackChunk* chunk, bool release, std::vector<ClosedChunk>& queue)
{
    for (ClosedChunk& closed : queue) {
        if (closed.chunk == chunk) {
            closed.release = closed.release || release;
            return;
        }
    }
    queue.push_back({chunk, release});
}

void Track::forgetClosedChunk(const TrackChunk* chunk)
{
    const auto isChunk = [chunk](const ClosedChunk& closed) { return closed.chunk == chunk; };
    closedChunks.erase(
        std::remove_if(closedChunks.begin(), closedChunks.end(), isChunk), closedChunks.end());
    unwrittenClosedChunks.erase(
        std::remove_if(unwrittenClosedChunks.begin(), unwrittenClosedChunks.end(), isChunk),
        unwrittenClosedChunks.end());
}

void Track::settleClosedChunk(TrackChunk* chunk, bool release)
{
    if (chunk->hasUnsavedChanges() && !chunk->saveToDisk()) {
        // Its samples stay, and so do its changes: the track's next save tries again, and
        // fails while the file cannot be written.
        closeLater(chunk, release, unwrittenClosedChunks);
        return;
    }
    if (release && chunk != currentChunk && chunk->getUsageCount() == 0
        && DataContext::current().edition() != Edition::GORAL)
        releaseChunk(chunk, currentChunk);
}

namespace {

// At most this many files of a track's full chunks on their way at once (each chunk keeps its
// samples until its file is in place), the one being handed over included.
constexpr size_t kMostHandedOverWrites = 2;

} // namespace

struct Track::HandedOverWrite
{
    ClosedChunk closed;
    // Touched by the writer until written is ready.
    std::shared_ptr<TrackChunk::UnlockedSave> save;
    std::future<bool> written;
};

bool Track::handOverWrite(TrackChunk* chunk, bool release)
{
    auto save = std::make_shared<TrackChunk::UnlockedSave>();
    if (!chunk->prepareDeferredSave(*save))
        return false;
    // The writer makes no folder (one that is gone went with its chunks): the folder of a
    // track's first chunk is made here, as the usual save makes it.
    if (!QFileInfo(save->folder).isDir() && !SessionPaths::assureDirectoryExists(save->folder))
        return false;
    std::future<bool> written
        = ChunkFileWriter::submit([save] { return TrackChunk::writeUnlockedSave(*save); });
    handedOverWrites.push_back({{chunk, release}, std::move(save), std::move(written)});
    return true;
}

void Track::commitHandedOverWrites(bool all)
{
    // Oldest first, as the writer writes them; a write still under way is waited for only when
    // all are asked for or this track has too many under way.
    std::vector<HandedOverWrite> writes;
    while (!handedOverWrites.empty()) {
        HandedOverWrite& oldest = handedOverWrites.front();
        if (!all && handedOverWrites.size() < kMostHandedOverWrites
            && oldest.written.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            break;
        writes.push_back(std::move(oldest));
        handedOverWrites.erase(handedOverWrites.begin());
    }
    for (HandedOverWrite& write : writes) {
        const bool written = write.written.get();
        TrackChunk* chunk = write.closed.chunk;
        // A chunk that went meanwhile is not touched; one that changed since, or whose file
        // could not be written, is saved the usual way.
        if (holdsChunk(chunk)) {
            if (written && chunk->commitUnlockedSave(*write.save))
                chunk->syncOnWriter();
            settleClosedChunk(chunk, write.closed.release);
        }
        TrackChunk::discardUnlockedSave(*write.save);
    }
}

void Track::dropHandedOverWrites()
{
    for (HandedOverWrite& write : handedOverWrites) {
        write.written.wait();
        TrackChunk::discardUnlockedSave(*write.save);
    }
    handedOverWrites.clear();
}

bool Track::saveClosedChunksNow()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    commitHandedOverWrites(true);
    bool saved = true;
    std::vector<ClosedChunk> closed;
    closed.swap(closedChunks);
    for (const ClosedChunk& unwritten : std::exchange(unwrittenClosedChunks, {}))
        closed.push_back(unwritten);
    for (const ClosedChunk& entry : closed) {
        settleClosedChunk(entry.chunk, entry.release);
        saved = !entry.chunk->hasUnsavedChanges() && saved;
    }
    // Files another thread is writing now: this save does not wait for them.
    for (const TrackChunk* writing : closedChunksInWriting) {
        if (!holdsChunk(writing))
            continue;
        auto* chunk = const_cast<TrackChunk*>(writing);
        if (chunk->hasUnsavedChanges())
            saved = chunk->saveToDisk() && saved;
    }
    return saved;
}

void Track::finishClosedChunks() const
{
    auto* self = const_cast<Track*>(this);
    std::vector<ClosedChunk> closed;
    closed.swap(self->closedChunks);
    // The files handed over at earlier closes that are written by now first: their arrays go
    // to the current chunk, which holds nothing yet when a chunk has just filled. One still on
    // its way is not waited for (the disk may be slow), unless the track has too many.
    self->commitHandedOverWrites(false);
    // Only a thread that holds no other lock of the data layer writes without the lock: one that
    // holds another track's lock or the registry's would keep that one during the writing.
    const bool unlocked = TrackMutex::heldByThisThread() == 1;
    const bool deferred = TrackChunk::DeferredSync::isActive();
    struct Writing
    {
        ClosedChunk closed;
        TrackChunk::UnlockedSave save;
        bool written = false;
    };
    std::vector<Writing> writings;
    for (const ClosedChunk& entry : closed) {
        // A chunk that filled (the only ones closed to be let go).
        if (deferred && entry.release && self->handOverWrite(entry.chunk, entry.release))
            continue;
        Writing writing {entry, {}, false};
        if (unlocked && entry.chunk->prepareUnlockedSave(writing.save)) {
            self->closedChunksInWriting.push_back(entry.chunk);
            writings.push_back(std::move(writing));
        } else {
            self->settleClosedChunk(entry.chunk, entry.release);
        }
    }
    if (writings.empty()) {
        chunkListMutex.unlock();
        return;
    }
    ++closedChunkWriters;
    chunkListMutex.unlock();
    for (Writing& writing : writings) {
        TrackChunkRegistry::callUnlockedSaveHook();
        writing.written = TrackChunk::writeUnlockedSave(writing.save);
    }
    lockChunkList(Q_FUNC_INFO);
    for (Writing& writing : writings) {
        TrackChunk* chunk = writing.closed.chunk;
        auto& inWriting = self->closedChunksInWriting;
        const auto at = std::find(inWriting.begin(), inWriting.end(), chunk);
        if (at != inWriting.end())
            inWriting.erase(at);
        // A chunk that went meanwhile (the track's chunks replaced or read again) is not touched.
        if (!holdsChunk(chunk))
            continue;
        // Put in place unless it changed meanwhile; a chunk changed meanwhile, or whose file
        // could not be written this way, is saved the usual way, under the lock.
        if (writing.written)
            chunk->commitUnlockedSave(writing.save);
        self->settleClosedChunk(chunk, writing.closed.release);
    }
    --closedChunkWriters;
    unlockChunkList();
    // Files that did not get their place, removed with no lock held.
    for (Writing& writing : writings)
        TrackChunk::discardUnlockedSave(writing.save);
}

void Track::deleteAllChunks()
{
    QSet<TrackChunk*> all;
    for (TrackChunk* chunk : qAsConst(trackChunks))
        all.insert(chunk);
    for (TrackChunk* chunk : qAsConst(loadedTrackChunks))
        all.insert(chunk);
    if (currentChunk)
        all.insert(currentChunk);
    trackChunks.clear();
    loadedTrackChunks.clear();
    currentChunk = nullptr;
    closedBySave = nullptr;
    closedChunks.clear();
    unwrittenClosedChunks.clear();
    dropHandedOverWrites();
    qDeleteAll(all);
}

// --- Data requests ---

void Track::requestData(quint32 startSample, quint32 endSample)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (!trackChunks.isEmpty())
        requestOrReleaseData(startSample, endSample, true);
}

void Track::releaseData(quint32 startSample, quint32 endSample)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (!trackChunks.isEmpty())
        requestOrReleaseData(startSample, endSample, false);
}

void Track::requestOrReleaseData(quint32 startSample, quint32 endSample, bool request)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const QMultiMap<quint32, TrackChunk*> chunks = trackChunks;
    int loadedByThisCall = 0;
    for (TrackChunk* chunk : chunks) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        const bool overlaps = (first <= startSample || first <= endSample)
            && (last >= startSample || last >= endSample);
        if (overlaps) {
            if (request) {
                if (loadedByThisCall >= kLimitChunkRequests) {
                    qCCritical(ovChunk) << "Data request wanted to load too many track chunks at once.";
                    break;
                }
                ++loadedByThisCall;
                chunk->lockExternal();
                loadChunk(chunk);
            } else if (chunk != currentChunk || chunk->getUsageCount() > 1) {
                // The current chunk keeps the track's own mark.
                chunk->unlockExternal();
            }
        }
        if (last >= endSample)
            break;
    }
}

bool Track::saveAndReleaseData()
{
    bool unload = false;
    {
        ChunkListLocker locker(this, Q_FUNC_INFO);
        // A track locked for releases is being worked on in several passes (columns written one
        // after the other): its chunks stay loaded until the lock goes.
        unload = ReleaseWhenSaved::isActive() && getChunkReleaseLockCount() == 0;
        if (unload)
            requestOrReleaseData(0, kAllSamples, false);
        else if (currentChunk && currentChunk->hasUnsavedChanges())
            closeLater(currentChunk, false); // its file is written when this lock goes
    }
    if (unload)
        return unloadData();
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const bool saved = saveToDisk();
    requestOrReleaseData(0, kAllSamples, false);
    closeCurrentChunk();
    return saved;
}

void Track::closeCurrentChunk()
{
    if (!currentChunk)
        return;
    TrackChunk* chunk = currentChunk;
    currentChunk = nullptr;
    chunk->unlockExternal();
    chunk->setIsCurrentChunk(false);
    // A chunk opened but never written is not listed anywhere: it goes, and its number is
    // given back, so that chunk numbers stay without gaps.
    if (!isListed(chunk) && chunk->getNumberOfSamples() == 0) {
        if (chunk->getChunkNumber() + 1 == numberOfChunks)
            --numberOfChunks;
        delete chunk;
    }
}

bool Track::unloadData()
{
    {
        // The files of the current chunk and of every chunk about to go are written when this
        // lock goes, without it; what goes below has nothing left to save.
        ChunkListLocker locker(this, Q_FUNC_INFO);
        if (currentChunk && currentChunk->hasUnsavedChanges())
            closeLater(currentChunk, false);
        for (TrackChunk* chunk : qAsConst(loadedTrackChunks)) {
            if (chunk != currentChunk && chunk->getUsageCount() == 0 && chunk->hasUnsavedChanges())
                closeLater(chunk, false);
        }
    }
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // The chunk objects stay: without them the track would read as empty and its next save
    // would list no chunk files, leaving the samples on disk unreachable.
    const bool saved = saveToDisk();
    closeCurrentChunk();
    for (TrackChunk* chunk : loadedTrackChunks.values()) {
        if (chunk->getUsageCount() == 0)
            releaseChunk(chunk);
    }
    setLoadedMarks(Storable::loadedMeta.load(), false);
    return saved;
}

void Track::discardChunks()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    deleteAllChunks();
    setLoadedMarks(Storable::loadedMeta.load(), false);
}

void Track::startNewChunk()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    TrackChunk* closed = nullptr;
    if (currentChunk) {
        closed = currentChunk;
        closed->unlockExternal();
        closed->setIsCurrentChunk(false);
        currentChunk = nullptr;
    } else if (!trackChunks.isEmpty()) {
        TrackChunk* last = trackChunks.last();
        if (!last->isFull() && last != closedBySave) {
            last->lockExternal();
            if (loadChunk(last)) {
                currentChunk = last;
                return;
            }
            // Writing on would replace the unreadable file with the new samples alone.
            last->unlockExternal();
        }
    }
    auto* chunk = new TrackChunk(
        this, measurementId, deviceSerial, TrackId, Type, numberOfChunks, 0, false, true);
    if (thread() != QThread::currentThread())
        chunk->moveToThread(thread());
    chunk->lockExternal();
    ++numberOfChunks;
    currentChunk = chunk;
    // A full chunk is read again only on request: its samples go as soon as its file holds
    // them, so a long recording keeps about one chunk per track in memory instead of growing
    // until the next release pass. The file is written when the lock goes, without it (see
    // finishClosedChunks). A chunk somebody uses stays, and so does everything in the football
    // edition, which keeps what it has loaded. The room of the arrays that go is the current
    // chunk's when it holds nothing yet: filling it then costs no fresh pages.
    if (closed)
        closeLater(closed, true);
}

void Track::firstWrite()
{
    TrackChunk* chunk = currentChunk;
    qCDebug(ovChunk).noquote() << QStringLiteral("First Write:  trackchunk %1:%2 in track: %3 with minSample: %4")
                                      .arg(quintptr(chunk), 0, 16)
                                      .arg(chunk->generateFileName(), nameText())
                                      .arg(chunk->getMinSample());
    AddTrackChunk(chunk);
    registerLoadedChunk(chunk);
}

// --- Saving and loading ---

bool Track::saveToDisk()
{
    return saveWithRecord(nullptr);
}

bool Track::saveWithRecord(BatchedRecord* batched)
{
    // Deleted with its measurement, or of a session no longer selected: neither its samples nor
    // its record are written (Storable::writeRefusal), and that is no failed save.
    if (!writeRefusal().isEmpty())
        return false;
    if (deviceSerial == 0) {
        qCCritical(ovData) << "Track with DeviceSerial 0 was tried to be stored, aborting! ";
        return false;
    }
    if (measurementId == 0) {
        qCCritical(ovData) << "Track with measurementId 0 was tried to be stored, aborting! ";
        return false;
    }
    if (TrackId == 0) {
        qCCritical(ovData) << "Track with trackId 0 was tried to be stored, aborting! ";
        return false;
    }
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // The record names every chunk that holds samples: while one of their files could not be
    // written (a full disk), a new record would name files that are not on the disk or hold
    // older samples, so the record on disk stays the last good one until the next save writes
    // them all. The chunks keep their samples and their changes meanwhile. Their saves leave
    // telling of it to this one, which names the track.
    takeLastSaveFailure();
    const bool closedSaved = saveClosedChunksNow();
    const bool chunkSaved
        = (!currentChunk || !currentChunk->hasUnsavedChanges() || currentChunk->saveToDisk())
        && closedSaved;
    if (!chunkSaved) {
        const QString why = takeLastSaveFailure();
        // The files that did reach the disk are waited for all the same, as by every save:
        // nothing of this one is left under way for whatever comes next (a removal of the files).
        for (TrackChunk* chunk : qAsConst(trackChunks))
            chunk->syncFile();
        noteSaveOutcome(false, recordFilePath(),
            QStringLiteral("the files of its samples could not be written")
                + (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
        return false;
    }
    // The record names only chunk files that are on the disk: files written without waiting
    // for it (TrackChunk::DeferredSync) are waited for first, and when one cannot be, the
    // record on disk stays as it was. Outside the other ways of saving, the record is written
    // beside its file before that wait and put in place after it, so that the disk takes it
    // along with the chunk files instead of in a wait of its own; a record that saveTogether
    // wrote and synced with them already is put in place as it is.
    const bool direct = !useLazySave && !::DeferredSync::isActive();
    const bool prepared = direct && batched && batched->synced && !batched->temporary.isEmpty();
    // This record names every chunk's own file: the files of a live chunk's parts go once it is
    // in place.
    QStringList obsoleteDeltas;
    for (TrackChunk* chunk : qAsConst(trackChunks)) {
        if (chunk->getNumberOfSamples() == 0)
            continue;
        for (const QString& delta : chunk->deltaFileNames())
            obsoleteDeltas.append(chunk->storagePath() + QLatin1Char('/') + delta);
    }
    QString reason;
    std::unique_ptr<QSaveFile> record = direct && !prepared ? writeRecordBeside(&reason) : nullptr;
    if (direct && !prepared && !record) {
        noteSaveOutcome(false, recordFilePath(), reason);
        return false;
    }
    bool synced = true;
    for (TrackChunk* chunk : qAsConst(trackChunks))
        synced = chunk->syncFile() && synced;
    if (!synced) {
        noteSaveOutcome(false, recordFilePath(),
            QStringLiteral("the files of its samples could not be synced to the disk"));
        return false;
    }
    if (prepared && putBatchedRecord(*batched)) {
        noteSaveOutcome(true, QString(), QString());
        dropDeltaFiles(obsoleteDeltas);
        return true;
    }
    if (prepared) {
        record = writeRecordBeside(&reason);
        if (!record) {
            noteSaveOutcome(false, recordFilePath(), reason);
            return false;
        }
    }
    std::lock_guard<std::mutex> placing(recordMutex);
    // The base's save tells its own outcome.
    const bool placed = record ? commitRecord(*record, &reason) : Storable::saveToDisk();
    if (placed)
        ++recordsPlaced;
    if (record)
        noteSaveOutcome(placed, recordFilePath(), reason);
    // A lazy save's record reaches the disk later: its parts' files stay until then.
    if (placed && record)
        dropDeltaFiles(obsoleteDeltas);
    return placed;
}

namespace {

// A record already written out (its bytes as the track's save would stream them) put beside
// its place; the temporary file's name, or empty when it could not be written.
QString writeRecordBytesBeside(const QString& path, const QByteArray& bytes, bool flushed)
{
    return ::DeferredSync::writeBeside(
        path,
        [&bytes](QDataStream& stream) { stream.writeRawData(bytes.constData(), bytes.size()); },
        flushed);
}

} // namespace

bool Track::saveAnnouncedRecord()
{
    if (deviceSerial == 0 || measurementId == 0 || TrackId == 0)
        return saveToDisk(); // which reports the missing id and saves nothing
    QStringList obsoleteDeltas;
    QByteArray record;
    QString path;
    quint64 placedBefore = 0;
    quint64 writtenBefore = 0;
    {
        ChunkListLocker locker(this, Q_FUNC_INFO);
        {
            std::lock_guard<std::mutex> placing(recordMutex);
            placedBefore = recordsPlaced;
        }
        writtenBefore = recordsWritten;
        QDataStream stream(&record, QIODevice::WriteOnly);
        RecordStream::prepare(stream);
        writeRecord(stream, true, &obsoleteDeltas);
        path = recordFilePath();
        // Counted under the lock: the destructor waits until this save is done with the track.
        ++closedChunkWriters;
    }
    SessionPaths::assureDirectoryExists(storagePath());
    const QString written = writeRecordBytesBeside(path, record, true);
    TrackChunkRegistry::callUnlockedSaveHook();
    bool placed = false;
    bool superseded = false;
    {
        // Not under the chunk-list lock, which the parser takes at every page.
        std::lock_guard<std::mutex> placing(recordMutex);
        superseded = recordsPlaced != placedBefore || recordsWritten != writtenBefore;
        if (!written.isEmpty() && !superseded
            && ::DeferredSync::renameOver(written, path)) {
            placed = true;
            ++recordsPlaced;
        }
    }
    if (placed) {
        lock();
        setLastModification(QDateTime::currentDateTime());
        unlock();
        dropDeltaFiles(obsoleteDeltas);
    }
    if (!written.isEmpty() && !placed) {
        QFile::remove(written);
        if (!superseded)
            qCWarning(ovData).noquote() << "Track record " + nameText() + " not put in place: " + path;
    }
    // The last touch of the track: its destructor may go on from here.
    --closedChunkWriters;
    return placed || superseded;
}

bool Track::saveNewSamples(bool streamEnds)
{
    if (deviceSerial == 0 || measurementId == 0 || TrackId == 0)
        return saveToDisk(); // which reports the missing id and saves nothing
    TrackChunk::DeltaSave delta;
    TrackChunk* deltaOf = nullptr;
    {
        ChunkListLocker locker(this, Q_FUNC_INFO);
        // Written when this lock goes, without it (finishClosedChunks).
        for (const ClosedChunk& unwritten : std::exchange(unwrittenClosedChunks, {}))
            closeLater(unwritten.chunk, unwritten.release);
        if (currentChunk && currentChunk->getNumberOfSamples() > 0) {
            // While the stream goes on, the current chunk stays open and only what came since
            // the last save is written, as a file of its own; its own file is written once,
            // when it is full or the stream ends, so that a streamed track reads back as an
            // uploaded one does.
            const TrackChunk::DeltaAnswer answer = streamEnds
                ? TrackChunk::DeltaAnswer::NotThisWay
                : currentChunk->prepareDelta(delta, numberOfChunks);
            if (answer == TrackChunk::DeltaAnswer::Prepared) {
                deltaOf = currentChunk;
                ++numberOfChunks;
                // Counted under the lock: the destructor waits until this save is done.
                ++closedChunkWriters;
            } else if (answer == TrackChunk::DeltaAnswer::NotThisWay) {
                // Also when another save wrote its file already: what comes next goes to a new
                // chunk.
                TrackChunk* closed = currentChunk;
                closed->unlockExternal();
                closed->setIsCurrentChunk(false);
                currentChunk = nullptr;
                closedBySave = closed;
                // Its samples go once the file holds them, as a full chunk's do.
                closeLater(closed, true);
            }
        }
    }
    bool deltaWritten = true;
    if (deltaOf) {
        // Without the lock: the file's number is this save's alone.
        deltaWritten = (QFileInfo(delta.file.folder).isDir()
                           || SessionPaths::assureDirectoryExists(delta.file.folder))
            && TrackChunk::writeUnlockedSave(delta.file)
            && std::rename(QFile::encodeName(delta.file.temporary).constData(),
                   QFile::encodeName(delta.file.path).constData())
                == 0;
        if (deltaWritten)
            delta.file.temporary.clear();
        TrackChunk::discardUnlockedSave(delta.file);
        TrackChunkRegistry::callUnlockedSaveHook();
        bool taken = false;
        {
            ChunkListLocker locker(this, Q_FUNC_INFO);
            taken = deltaWritten && holdsChunk(deltaOf) && deltaOf->takeDelta(delta);
            --closedChunkWriters;
        }
        // A chunk that went or was written whole meanwhile does not need it.
        if (deltaWritten && !taken)
            QFile::remove(delta.file.path);
        // Told by the caller of this save, which names the measurement.
        if (!deltaWritten)
            qCDebug(ovChunk).noquote() << "Samples of track " + nameText()
                    + " could not be written: " + delta.file.path;
    }
    bool written = true;
    {
        ChunkListLocker locker(this, Q_FUNC_INFO);
        // A page upload's files handed to the writer are waited for here, as before any record.
        commitHandedOverWrites(true);
        written = unwrittenClosedChunks.empty() && closedChunks.empty();
    }
    return saveAnnouncedRecord() && written && deltaWritten;
}

void Track::dropDeltaFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    QStringList names;
    for (const QString& path : paths)
        names.append(QFileInfo(path).fileName());
    {
        ChunkListLocker locker(this, Q_FUNC_INFO);
        for (TrackChunk* chunk : qAsConst(trackChunks))
            chunk->forgetDeltas(names);
    }
    for (const QString& path : paths) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            qCWarning(ovChunk).noquote() << "Chunk file no record names not removed: " + path;
    }
}

bool Track::recordBytes(QByteArray& bytes)
{
    bytes.clear();
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    RecordStream::prepare(stream);
    saveToStream(stream);
    return stream.status() == QDataStream::Ok;
}

bool Track::putBatchedRecord(BatchedRecord& batched)
{
    // Every save of the record holds the chunk-list lock (saveToDisk) or the modify lock
    // (the base's save) from its write to its rename: with both held here, no other such save
    // is under way, and a record somebody saved since the batch's was written is either the
    // same as the batch's or older than the track, which the comparison finds either way. A
    // first save (saveAnnouncedRecord) writes without them but renames under the record lock,
    // only when no record was placed since its own was taken: it finds this one placed.
    setLastModification(QDateTime::currentDateTime());
    std::lock_guard<std::mutex> placing(recordMutex);
    lock();
    QByteArray now;
    const bool same = recordBytes(now) && now == batched.bytes;
    const bool placed = same
        && ::DeferredSync::renameOver(batched.temporary, recordFilePath());
    unlock();
    if (placed) {
        ++recordsPlaced;
        batched.temporary.clear();
        batched.placed = true;
    }
    return placed;
}

bool Track::saveTogether(const QList<Track*>& tracks)
{
    // Where saves write without waiting for the disk, each track saves its own way.
    if (::DeferredSync::isActive() || TrackChunk::DeferredSync::isActive()) {
        bool saved = true;
        for (Track* track : tracks)
            saved = track->saveToDisk() && saved;
        return saved;
    }
    // Threads beside the saving one for the writes and syncs below: syncs waited for at the
    // same time share the file system's journal commits, where one after the other each waits
    // for one of its own.
    constexpr int kHelpers = 3;
    struct Prepared
    {
        Track* track = nullptr;
        TrackChunk* chunk = nullptr; // whose file was written beside its place
        TrackChunk::UnlockedSave save;
        BatchedRecord record;
        QString recordPath;
        QString recordFolder;
    };
    std::vector<Prepared> prepared(size_t(tracks.size()));
    // Under each track's lock: its current chunk's samples and its record as saveToDisk would
    // write it once that chunk's file is in place (a record names the chunk files, whether
    // their files are in place or not). A track that saveToDisk would not save prepares
    // nothing; one that saves its record later on its own (lazy saves) prepares no record.
    for (int i = 0; i < tracks.size(); ++i) {
        Prepared& entry = prepared[size_t(i)];
        entry.track = tracks.at(i);
        ChunkListLocker locker(entry.track, Q_FUNC_INFO);
        Track* track = entry.track;
        if (track->deviceSerial == 0 || track->measurementId == 0 || track->TrackId == 0)
            continue;
        TrackChunk* current = track->currentChunk;
        if (current && current->prepareSave(entry.save, false)
            && (QFileInfo(entry.save.folder).isDir()
                || SessionPaths::assureDirectoryExists(entry.save.folder)))
            entry.chunk = current;
        entry.recordFolder = track->storagePath();
        if (!track->useLazySave
            && (QFileInfo(entry.recordFolder).isDir()
                || SessionPaths::assureDirectoryExists(entry.recordFolder))
            && track->recordBytes(entry.record.bytes))
            entry.recordPath = track->recordFilePath();
    }
    // The current chunks' files and the records written beside their places, their write-out
    // started, while the files still queued on the writer are written too; then every track's
    // handed-over files put in place, their syncs queued.
    std::vector<std::function<void()>> jobs = ChunkFileWriter::takeQueued();
    for (Prepared& entry : prepared) {
        if (entry.chunk) {
            jobs.emplace_back([&entry] {
                if (!TrackChunk::writeUnlockedSave(entry.save))
                    entry.chunk = nullptr;
            });
        }
        if (!entry.recordPath.isEmpty()) {
            jobs.emplace_back([&entry] {
                entry.record.temporary
                    = writeRecordBytesBeside(entry.recordPath, entry.record.bytes, false);
            });
        }
    }
    ChunkFileWriter::runSideBySide(jobs, kHelpers);
    for (Prepared& entry : prepared) {
        ChunkListLocker locker(entry.track, Q_FUNC_INFO);
        entry.track->commitHandedOverWrites(true);
    }
    // Every file synced at once: the current chunks' and the records' here, the writer's queue
    // of syncs beside them. A chunk file whose sync failed is not put in place (saveToDisk
    // writes that chunk again and reports it); a record whose sync failed is not either
    // (saveToDisk writes one of its own).
    jobs = ChunkFileWriter::takeQueued();
    for (Prepared& entry : prepared) {
        if (entry.chunk) {
            jobs.emplace_back([&entry] {
                if (!TrackChunk::syncWrittenSave(entry.save))
                    entry.chunk = nullptr;
            });
        }
        if (!entry.record.temporary.isEmpty()) {
            jobs.emplace_back([&entry] {
                entry.record.synced = ::DeferredSync::syncPath(entry.record.temporary, false);
            });
        }
    }
    ChunkFileWriter::runSideBySide(jobs, kHelpers);
    // Track by track under its lock, each current chunk's file renamed into place, then the
    // record (synced above, or the usual save's), so that the file system, which keeps renames
    // in their order, never has a record in place without the chunk files it names.
    bool saved = true;
    QSet<QString> renamedIn;
    for (Prepared& entry : prepared) {
        {
            ChunkListLocker locker(entry.track, Q_FUNC_INFO);
            // A chunk that went or changed meanwhile is left to saveToDisk.
            if (entry.chunk && entry.track->holdsChunk(entry.chunk)
                && entry.chunk->commitUnlockedSave(entry.save))
                renamedIn.insert(entry.save.folder);
            saved = entry.track->saveWithRecord(&entry.record) && saved;
        }
        if (entry.record.placed)
            renamedIn.insert(entry.recordFolder);
        TrackChunk::discardUnlockedSave(entry.save);
        if (!entry.record.temporary.isEmpty())
            QFile::remove(entry.record.temporary);
    }
    // The renames on the disk before this answers, as the saves one by one left them: the
    // folders that got one synced at once.
    std::atomic<bool> foldersSynced {true};
    jobs.clear();
    for (const QString& folder : qAsConst(renamedIn)) {
        jobs.emplace_back([&foldersSynced, folder] {
            if (!::DeferredSync::syncPath(folder, true))
                foldersSynced = false;
        });
    }
    ChunkFileWriter::runSideBySide(jobs, kHelpers);
    if (!foldersSynced) {
        qCWarning(ovData) << "Saved tracks could not be synced to the disk";
        saved = false;
    }
    return saved;
}

void Track::saveToStream(QDataStream& saveStream)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    writeRecord(saveStream, false, nullptr);
    ++recordsWritten;
}

void Track::writeRecord(QDataStream& saveStream, bool syncedChunksOnly, QStringList* obsoleteDeltas)
{
    writeVersion(saveStream);
    saveStream << qint8(Type) << qint32(TrackId) << qint16(downSamplingFactor) << Signed
               << qint8(ByteWidth) << qint8(configIndex) << ScaleFactor << Unit << Label
               << VarName;
    VectorIndexList::write(saveStream, VectorIndices);
    saveStream << qint64(measurementId) << qint64(deviceSerial);
    // A chunk without samples has no file (see TrackChunk::saveToDisk): it is not listed. A
    // live stream's chunk whose own file is not on the disk yet is named by the files of its
    // parts (TrackChunk::DeltaSave), which the record stops naming once its own file is.
    QStringList names;
    for (TrackChunk* chunk : qAsConst(trackChunks)) {
        const QStringList deltas = chunk->deltaFileNames();
        if (syncedChunksOnly ? chunk->isSyncedOnDisk() : chunk->getNumberOfSamples() > 0) {
            names.append(chunk->generateFileName() + QStringLiteral(".bxtc"));
            if (obsoleteDeltas) {
                for (const QString& delta : deltas)
                    obsoleteDeltas->append(chunk->storagePath() + QLatin1Char('/') + delta);
            }
        } else if (syncedChunksOnly) {
            names.append(deltas);
        }
    }
    saveStream << qint32(names.size());
    for (const QString& name : qAsConst(names))
        saveStream << name;
}

QDataStream& operator<<(QDataStream& stream, Track& track)
{
    track.saveToStream(stream);
    return stream;
}

bool Track::loadFileFromDisk(QString FileName, bool replaceOwnValues)
{
    // The chunk-list lock before the modify lock that the base takes, as everywhere.
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return Storable::loadFileFromDisk(FileName, replaceOwnValues);
}

bool Track::readRecord(QDataStream& stream)
{
    const QString taker = QStringLiteral("%1 from thread: \t %2")
                              .arg(QString::fromLatin1(Q_FUNC_INFO))
                              .arg(quintptr(QThread::currentThreadId()), 0, 16);
    qCDebug(ovLock).noquote() << "Lock chunkListMutex \t " + taker;
    std::unique_lock<TrackMutex> hold(chunkListMutex);
    qCDebug(ovLock).noquote() << "DidLock chunkListMutex\t " + taker;
    lastBlockerThread.store(QThread::currentThreadId(), std::memory_order_relaxed);
    lastBlockerFunction.store(Q_FUNC_INFO, std::memory_order_relaxed);
    auto unlock = [&] {
        qCDebug(ovLock).noquote() << "UnLock chunkListMutex \t " + taker;
        hold.unlock();
        qCDebug(ovLock).noquote() << "DidUnLock chunkListMutex\t " + taker;
    };

    // Everything is read into locals first: a damaged record changes nothing.
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version)) {
        unlock();
        return false;
    }
    qint8 type = 0;
    qint32 trackId = 0;
    qint16 downSampling = 0;
    bool isSigned = false;
    qint8 width = 0;
    qint8 config = 0;
    double scale = 0.0;
    QString unit;
    QString label;
    QString varName;
    stream >> type >> trackId >> downSampling >> isSigned >> width >> config >> scale >> unit
        >> label >> varName;
    QVector<VectorIndex*> columns;
    if (stream.status() == QDataStream::Ok && version > kVersionWithColumns)
        VectorIndexList::read(stream, columns);
    qint64 measurement = 0;
    qint64 serial = 0;
    if (version > kVersionWithIds)
        stream >> measurement >> serial;
    QList<QString> chunkNames;
    if (stream.status() == QDataStream::Ok && version > kVersionWithChunkList)
        RecordStream::readList(stream, chunkNames);
    if (stream.status() == QDataStream::Ok && !isKnownTrackType(type))
        RecordStream::fail(stream, QStringLiteral("track record of unknown type %1").arg(type));
    if (stream.status() == QDataStream::Ok && !isKnownTrackId(trackId))
        RecordStream::fail(stream, QStringLiteral("track record of unknown track id %1").arg(trackId));
    if (stream.status() != QDataStream::Ok) {
        qDeleteAll(columns);
        unlock();
        return false;
    }

    // The catalogue's description of the stored id; width, configuration and down-sampling as
    // stored, and stored columns and type over the catalogue's.
    TrackSettings settings = TrackSettings::TrackSettingsFromId(TrackIDs(quint32(trackId)));
    applyTrackSettings(&settings);
    downSamplingFactor = quint16(downSampling);
    ByteWidth = quint8(width);
    configIndex = quint8(config);
    if (version > kVersionWithColumns) {
        qDeleteAll(VectorIndices);
        VectorIndices = columns;
    }
    Type = TrackType(type);
    if (version > kVersionWithIds) {
        measurementId = quint64(measurement);
        deviceSerial = quint64(serial);
    }

    // The chunks, headers only; their samples load when they are needed. A damaged record can
    // list a file twice: one chunk per file. Two files whose samples start at the same number
    // (an old chunk folder, samples added out of order) are both kept, each listed, so that the
    // next save names both again.
    const auto adoptReadChunk = [this](TrackChunk* chunk) { AddTrackChunk(chunk); };
    deleteAllChunks();
    // Saves killed before their rename left these behind.
    removeStaleTemporaryFiles(chunkFolder(), QStringLiteral("bxtc"));
    quint32 nextNumber = 0;
    if (version > kVersionWithChunkList) {
        QSet<QString> adoptedNames;
        for (int i = 0; i < chunkNames.size(); ++i) {
            // Only a file of the track's own chunk folder: the name is reduced to its file name.
            const QString name = QFileInfo(chunkNames.at(i)).fileName();
            quint32 number = 0;
            if (!chunkNumberFromName(name, number))
                number = quint32(i);
            auto* chunk = new TrackChunk(
                this, measurementId, deviceSerial, TrackId, Type, number, kNoSample, false, false);
            chunk->setLoadMode(MetaDataOnly);
            if (!name.isEmpty())
                chunk->loadManualFromDisk(chunk->storagePath() + QLatin1Char('/') + name);
            nextNumber = std::max({nextNumber, quint32(i + 1), chunk->getChunkNumber() + 1});
            // An entry named before (the same file, or one more entry without a file) is the
            // chunk read already.
            if (adoptedNames.contains(name)) {
                if (chunk->getMinSample() != kNoSample)
                    qCWarning(ovData).noquote()
                        << QStringLiteral("Track record lists a second chunk from sample %1 (number %2): not read")
                               .arg(chunk->getMinSample())
                               .arg(chunk->getChunkNumber());
                delete chunk;
                continue;
            }
            adoptedNames.insert(name);
            adoptReadChunk(chunk);
        }
    } else {
        // Older records list no chunks: the chunk folder is scanned.
        auto* scanner = new TrackChunk(this, 0, 0, 0, Type, 0, kNoSample, true, false);
        scanner->setLoadMode(MetaDataOnly);
        connect(scanner, &TrackChunk::loadedTrackChunkFromDisk, this, adoptReadChunk,
            Qt::DirectConnection);
        scanner->scanForFilesAndLoad();
        delete scanner;
        const QList<TrackChunk*> found = trackChunks.values();
        nextNumber = quint32(found.size());
        for (TrackChunk* chunk : found)
            nextNumber = std::max(nextNumber, chunk->getChunkNumber() + 1);
    }
    // Never a number that an existing chunk file carries, also when the list has gaps.
    numberOfChunks = nextNumber;
    unlock();

    // An older record is written again at once, so that it lists its chunks.
    if (version <= kVersionWithChunkList)
        saveToDisk();
    // The track is announced by tryLoadFromStream, after everything is done to it.
    return true;
}

QDataStream& operator>>(QDataStream& stream, Track& track)
{
    track.readRecord(stream);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, Track*& track)
{
    track = TrackFactory::constructTrackFromID(Track::Unknown);
    if (!track->readRecord(stream)) {
        delete track;
        track = nullptr;
    }
    return stream;
}

bool Track::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    Track* target = replaceOwnValues ? this : TrackFactory::constructTrackFromID(Unknown);
    if (!replaceOwnValues)
        target->setLoadMode(getLoadMode());
    if (!target->readRecord(loadStream) && loadStream.status() == QDataStream::Ok)
        RecordStream::fail(loadStream, QStringLiteral("track record unreadable"));
    if (!acceptLoaded(loadStream, target, !replaceOwnValues, [] {}))
        return false;
    if (createdStorable)
        *createdStorable = target;
    // Announced last, once: a receiver may delete the track (a list that holds its id already
    // does), so nothing here touches it after a receiver had it.
    QPointer<Track> guard(target);
    emit target->loadedMeta();
    if (guard)
        emit loadedTrackFromDisk(target, false);
    return true;
}
