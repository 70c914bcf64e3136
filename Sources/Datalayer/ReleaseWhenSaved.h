#pragma once

// While an object of this class lives on a thread, Track::saveAndReleaseData() on that thread
// takes the saved samples out of memory at once, as Track::unloadData() does (chunks somebody
// marks stay, and so do the chunks of a track locked for chunk releases), instead of leaving
// them to the registry's release pass, which keeps the last few chunks of every track loaded,
// each with the room reserved for a whole chunk. For a run that writes dozens of output tracks
// one after the other and reads each again only later, such as a kit's processing: without it
// every output keeps its last chunk (a megabyte and more) to the end of the run, and once a long
// recording has churned the heap those reserved pages are all resident. Saves on other threads,
// and outside a scope, keep their chunks as always. Scopes nest.
class ReleaseWhenSaved
{
public:
    ReleaseWhenSaved();
    ~ReleaseWhenSaved();
    ReleaseWhenSaved(const ReleaseWhenSaved&) = delete;
    ReleaseWhenSaved& operator=(const ReleaseWhenSaved&) = delete;

    // Whether a scope lives on this thread.
    static bool isActive();
};
