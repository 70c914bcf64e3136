#pragma once

#include <pthread.h>

#include <chrono>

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

// Tries to take lock (anything with try_lock) on the processor for some microseconds; answers
// whether it has it. For a taker that would otherwise sleep where other threads hold the lock
// only briefly (a save's look at a track's chunk list, at a list's tracks): a sleep costs a
// wake-up, which on a loaded machine is a time slice of somebody else's. A holder that stays
// longer is then waited for the usual way.
template <typename Lockable>
bool takenWithinSpin(Lockable& lock)
{
    constexpr auto kSpin = std::chrono::microseconds(50);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
        for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
        if (lock.try_lock())
            return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}
