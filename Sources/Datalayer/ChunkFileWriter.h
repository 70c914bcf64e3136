#pragma once

#include <functional>
#include <future>

// Writes chunk files for a thread that parses pages into tracks, so that the parsing goes on
// while the disk's write calls run: one thread, "ChunkFileWriter", started at the first write
// and starting the writes in the order they came. A thread that is about to wait for the queue
// (the save at the end of an upload) may run queued writes itself beside it (runQueuedHere),
// so two may run at once; no write depends on another.
//
// Promises: every write handed over runs exactly once, and its future tells when it ran and
// what it answered. Never: takes a lock of the data layer or touches a chunk. A write works on
// its own image of the samples (TrackChunk::UnlockedSave) and only writes the file beside its
// place; the track puts it in place under its own lock once the future is ready, so waiting
// for a future under any lock of the data layer is safe. Its queue lock is a leaf: nothing is
// taken while it is held. The thread ends when the program does, after the writes queued.
//
// Syncs of files already in place (submitSync) run on a thread of their own, "ChunkFileSyncer",
// in the order they came, under the same promises: a parser waits for a write when its track
// has too many on their way, and a sync running or queued before that write, which waits for
// the disk, would make it wait for the disk too. A sync only has to be done before a track
// record names the file; whoever needs it by then waits for its future (or syncs itself).
class ChunkFileWriter
{
public:
    static std::future<bool> submit(std::function<bool()> write);
    static std::future<bool> submitSync(std::function<bool()> sync);
    // Runs on the calling thread, one after the other, as many queued writes and then syncs as
    // the queues hold at the call, oldest first, fewer when the writer and the syncer take some
    // meanwhile (one already running there is not waited for).
    static void runQueuedHere();
};
