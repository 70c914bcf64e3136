#include "TrackMutex.h"

#include <ctime>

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

void TrackMutex::lock()
{
    pthread_mutex_lock(&m_mutex);
}

bool TrackMutex::try_lock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

bool TrackMutex::tryLockFor(int timeoutMs)
{
    // The timed wait of POSIX takes an absolute time on the real-time clock.
    timespec until {};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(&m_mutex, &until) == 0;
}

void TrackMutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}
