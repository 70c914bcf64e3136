#pragma once

#include "Datalayer/Track.h"
#include "Datalayer/TrackMutex.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

class QThread;
class QTimer;
class TrackChunk;

// Keeps memory bounded while many long tracks are open: it knows every chunk by file name and
// every track that has loaded chunks, and on a fixed period (10 s) it drops the samples of
// chunks that nobody has used for a while (500 ms), keeping three loaded chunks per track.
// One object for the whole program, on the thread "TrackChunkRegistry".
//
// Tracks and chunks report to it through queued calls that carry names and guarded
// references, never a pointer that may dangle when the call arrives: a track's TrackLink is
// cleared before the track is destroyed, and the track then waits (trackRemoved) for a running
// pass to end. The registry reaches chunks only through their live tracks, under the track's
// chunk-list lock. Lock order: the registry's mutex, then a track's chunk-list lock, then a
// chunk's sample lock. A chunk whose changes are not in its file yet is saved without any of
// these locks held (TrackChunk::UnlockedSave): a slow disk never holds up the track's writers,
// nor a track that is being destroyed; its samples go only when they did not change meanwhile.
class TrackChunkRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReleasePeriodMs = 10000;
    static constexpr quint32 kUnloadChunkTimeLimitMs = 500;
    // A track keeps at least this many loaded chunks (releases need one more).
    static constexpr int kMinLoadedChunksPerTrack = 3;

    // Created on first use; until registerWorkerThread moves it, it lives on the application's
    // main thread, whichever thread asked first.
    static TrackChunkRegistry* getInstance();

    // Names the thread, runs init() when it starts and moves the registry there. When the
    // thread ends the registry stops its timer and returns to the main thread, so a later
    // thread can take it over.
    void registerWorkerThread(QThread* thread, QString ThreadName);

    // Period of the release pass and how long a chunk must be unused before it may go; tests
    // shorten them. A running timer takes the new period at once.
    void setReleaseTimings(int periodMs, quint32 idleLimitMs);
    int getReleasePeriodMs() const { return releasePeriodMs.load(); }
    quint32 getUnloadChunkTimeLimit() const { return unloadChunkTimeLimit.load(); }

    // The clock of chunk usage times, in milliseconds since the epoch. Tests replace it to
    // age chunks without waiting; nullptr restores the real clock.
    static qint64 currentTimeMs();
    static void setTimeSource(qint64 (*source)());

    // Queued to the registry's thread by chunks and tracks.
    void queueChunkRegistration(const QString& chunkName, TrackChunk* chunk);
    void queueChunkUnregistration(const QString& chunkName);
    // A track that loaded a chunk: posted only when the registry does not know the track under
    // this name yet (nor has the notice on its way), and then once for all the notices that
    // come before the registry's thread takes them. A load of a known track costs no wake-up of
    // that thread.
    void queueLoadedChunk(const TrackLink& track, const QString& trackName);

    // How many chunks somebody marks in use right now (a reader's request, a lookup while it
    // reads, the chunk a track writes into) and the most there were at once since the last
    // reset: what readers hold in memory beyond the release pass's reach. Chunks report their
    // first mark and the drop of their last one.
    static int chunksInUse();
    static int peakChunksInUse();
    static void resetPeakChunksInUse();
    static void noteChunkMarked();
    static void noteChunkUnmarked();

    // Called before each chunk file written without a lock (by a release pass, or a track
    // writing its closed chunks); tests slow or stop the write with it. nullptr: none.
    static void setUnlockedSaveHook(void (*hook)());
    static void callUnlockedSaveHook();

    // Names of the registered chunks and tracks, for diagnostics and tests.
    QStringList registeredChunkNames() const;
    QStringList registeredTrackNames() const;

public slots:
    // On the registry's thread when it starts: the release timer.
    void init();
    // Direct forms of the registrations, for callers that keep both objects alive during the
    // call; tracks and chunks themselves queue the guarded forms above.
    void registerChunk(TrackChunk* chunk);
    void unregisterChunk(QString ChunkName);
    void registerLoadedChunk(Track* track, TrackChunk* chunk);
    // Run synchronously by a track that is being destroyed: waits for a running pass, then
    // forgets the track.
    void trackRemoved(QString TrackName);
    // The release pass.
    void checkLoadedChunks();
    // Takes and drops the mutex; processors queue it when they finish.
    void releaseAll();
    // Asks every registered chunk of every live track whether its samples are still wanted.
    void checkAllChunks();

private:
    TrackChunkRegistry();
    void enterChunk(const QString& name, const QPointer<TrackChunk>& chunk);
    void enterLoadedTrack(const TrackLink& track, const QString& trackName);
    // On the registry's thread: enters the tracks noticed since the last time.
    void takeLoadedNotices();
    // Under the registry's mutex: the track under name is no longer known (link: only when the
    // name still stands for that link; none: whatever it stands for).
    void forgetAnnounced(const QString& name, const TrackLink* link);
    // A chunk the pass releases once its save, written without a lock, is in place.
    struct PendingRelease;
    // Under the registry's mutex: releases the idle chunks that have nothing to save and adds
    // the ones that do to pending.
    void releaseIdleChunks(Track* track, const QString& trackName, const TrackLink& link,
        std::vector<PendingRelease>& pending);
    // The same again, after the saves were written: each chunk whose samples did not change
    // meanwhile gets its file and lets its samples go.
    void finishReleases(std::vector<PendingRelease>& pending);

    QMap<QString, QPointer<TrackChunk>> chunks;
    QMap<QString, TrackLink> loadedTracks;
    mutable TrackMutex mutex;
    // The tracks the registry knows or is about to know (loadedTracks and the notices on their
    // way), the notices not yet taken, and whether a call to take them is on its way. Under
    // noticeMutex, which is taken last of all locks and holds no other: a track takes it under
    // its chunk-list lock, the registry under its mutex.
    QMap<QString, TrackLink> announcedTracks;
    std::vector<std::pair<QString, TrackLink>> pendingNotices;
    bool noticesPosted = false;
    mutable TrackMutex noticeMutex;
    QTimer* releaseTimer = nullptr;
    QThread* workerThread = nullptr;
    std::atomic<int> releasePeriodMs {kReleasePeriodMs};
    std::atomic<quint32> unloadChunkTimeLimit {kUnloadChunkTimeLimitMs};
};
