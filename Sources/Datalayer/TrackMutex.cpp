/*
 * Wraps a recursive pthread mutex and counts its takings: each successful way in ends in taken(),
 * which raises the mutex's depth and the thread's total, and unlock() lowers both.
 */
#include "TrackMutex.h"

#include <ctime>

namespace {

// Locks of this kind the thread holds (see heldByThisThread).
thread_local int t_held = 0;

} // namespace

TrackMutex::TrackMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

TrackMutex::~TrackMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

int TrackMutex::heldByThisThread()
{
    return t_held;
}

void TrackMutex::taken()
{
    // Needs no atomic, since the caller already owns the mutex.
    ++m_depth;
    ++t_held;
}

void TrackMutex::lock()
{
    pthread_mutex_lock(&m_mutex);
    taken();
}

bool TrackMutex::try_lock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    taken();
    return true;
}

bool TrackMutex::tryLockFor(int timeoutMs)
{
    // The timed wait of POSIX takes an absolute time on the real-time clock.
    timespec until {};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    // Nanoseconds must stay below one second: 2500 ms from x.7 s gives 1200000000, carried as one
    // more second and 200000000.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    if (pthread_mutex_timedlock(&m_mutex, &until) != 0)
        return false;
    taken();
    return true;
}

void TrackMutex::unlock()
{
    // Counted down before the release, as afterwards another thread may be changing m_depth.
    --m_depth;
    --t_held;
    pthread_mutex_unlock(&m_mutex);
}
