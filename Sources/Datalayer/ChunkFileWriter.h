#pragma once

#include <functional>
#include <future>
#include <vector>

// Writes chunk files for a thread that parses pages into tracks, so that the parsing goes on
// while the disk's write calls run: one thread, "ChunkFileWriter", started at the first write
// and starting the writes in the order they came. A thread that is about to wait for the queue
// (the save at the end of an upload) may take the queued writes and run them itself
// (takeQueued), several at once; no write depends on another.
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
    // Closes fd on the syncing thread, in the order of its queue: for a file that a rename
    // replaced, whose freeing (a close of its last descriptor) may wait for the disk
    // (DeferredSync::ReplacedFileHold). Nobody waits for it. With kMostClosesWaiting closes
    // waiting already (or no way to queue one), closes fd at once.
    static void closeLater(int fd);
    static constexpr int kMostClosesWaiting = 64;
    // Takes every write and sync queued now off the queues (the writes first), each as a job
    // that runs it (its future tells as ever), for a thread that runs them beside other work of
    // its own (runSideBySide) and runs every one it took before it waits for any of them.
    static std::vector<std::function<void()>> takeQueued();
    // Runs every job once, on the calling thread and on up to `helpers` threads started for the
    // call, each taking the next job not yet taken, and returns when all have run (a helper
    // still starting then ends without a job). For jobs that mostly wait for the disk and touch
    // nothing that another job touches (files of their own): syncs waited for together share
    // the file system's commits instead of waiting for one commit each, one after the other.
    // The helpers take no lock of the data layer; the jobs must not either.
    static void runSideBySide(const std::vector<std::function<void()>>& jobs, int helpers);
};
