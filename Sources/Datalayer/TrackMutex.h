#pragma once

#include <pthread.h>

// The recursive lock of the track data: a track's chunk list, a chunk's samples and the chunk
// release registry. It can wait for a bounded time, so a contended taker can report who holds
// the lock while it waits instead of blocking silently. It is a plain POSIX recursive mutex, so
// ThreadSanitizer follows every lock and unlock (Qt's mutexes are invisible to it).
//
// Meets the C++ Lockable requirements: std::lock_guard and std::unique_lock work with it.
class TrackMutex
{
public:
    TrackMutex();
    ~TrackMutex();
    TrackMutex(const TrackMutex&) = delete;
    TrackMutex& operator=(const TrackMutex&) = delete;

    void lock();
    bool try_lock();
    // Waits at most timeoutMs for the lock.
    bool tryLockFor(int timeoutMs);
    void unlock();

    // How many times the calling thread, which must hold the lock, holds it now.
    int depth() const { return m_depth; }
    // How many takings of locks of this kind the calling thread holds now (a lock taken twice
    // counts twice).
    static int heldByThisThread();

private:
    void taken();

    pthread_mutex_t m_mutex;
    int m_depth = 0; // changed and read by the holder only
};
