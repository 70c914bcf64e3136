#pragma once

#include "Datalayer/Track.h"

class QThread;
class TrackList;

// Makes every Track and TrackList and hands it to the thread "TrackThread". Tracks and track
// lists are used directly by their callers under the data layer's locks; their thread only gives
// them an event loop for queued saves and deferred deletion. Callable from any thread.
class TrackFactory
{
public:
    // Remembers the thread every new track and track list goes to and names it. The caller
    // starts and stops the thread.
    static void registerWorkerThread(QThread* workerThread, const QString& threadName);
    static QThread* workerThread();

    // A new track of that identifier with its catalogue settings, without parent, living on the
    // worker thread whatever thread asks.
    static Track* constructTrackFromID(Track::TrackIDs trackId);
    // A new track list of that device and measurement, without parent, on the worker thread.
    static TrackList* constructTrackList(quint64 deviceSerial, quint64 measurementId);

private:
    // Hands a newly made object to the worker thread. Before a thread is registered (tools,
    // tests that need no event loop for their tracks) it stays in the calling thread.
    static void adopt(QObject* object);
};
