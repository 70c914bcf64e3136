// Linked into every executable of the ThreadSanitizer build, and only there.
//
// Debian's Qt is not instrumented, and on Linux QMutex and QSemaphore wait on futexes inside
// libQt5Core: ThreadSanitizer sees neither a lock nor an unlock, so every object that our code
// guards with a Qt mutex would show up as racing between the threads that take turns on it.
// These definitions sit in front of Qt's own (the executable comes first in the dynamic linker's
// search, and Qt's calls into its own library are bound inside it, so only calls from outside Qt
// come here): each forwards to Qt and tells ThreadSanitizer the ordering the call really gives,
// an acquire after the lock is held and a release before it is let go; likewise a thread's end
// (its "finished" signal, on the ending thread) comes before a QThread::wait() that saw it end.
// The same holds for the other Qt libraries (QtTest, QtNetwork), whose calls into QtCore come here
// too. If Qt lacks one of these symbols the program stops at the first call, naming it: the
// build must then follow Qt. Nothing else changes:
// the program's behaviour, and the synchronisation Qt does inside itself (its event queues), stay
// as they are.

#include <sanitizer/tsan_interface.h>

#include <QDeadlineTimer>
#include <QThread>
#include <QVariant>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt's definition of a symbol, the one after this executable's.
void* qtSymbol(const char* name)
{
    void* symbol = dlvsym(RTLD_NEXT, name, "Qt_5");
    if (!symbol)
        symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "QtSyncForTsan: Qt has no symbol %s\n", name);
        std::abort();
    }
    return symbol;
}

template <typename Function> Function qt(const char* name)
{
    return reinterpret_cast<Function>(qtSymbol(name));
}

using Call = void (*)(void*);
using StartThread = void (*)(void*, QThread::Priority);
using WaitDeadline = bool (*)(void*, QDeadlineTimer);
using WaitMs = bool (*)(void*, unsigned long);
using CallInt = void (*)(void*, int);
using TryInt = bool (*)(void*, int);
using TryIntInt = bool (*)(void*, int, int);

} // namespace

// The mangled names of the exported Qt 5 member functions; "this" is the first argument.
extern "C" {
void orvaniQMutexLock(void* mutex) __asm__("_ZN6QMutex4lockEv");
bool orvaniQMutexTryLock(void* mutex, int timeout) __asm__("_ZN6QMutex7tryLockEi");
void orvaniQMutexUnlock(void* mutex) __asm__("_ZN6QMutex6unlockEv");
// The slow paths of QBasicMutex's inline lock and unlock (the fast paths are atomics that the
// instrumented caller performs itself, on the same address).
void orvaniQBasicMutexLockInternal(void* mutex) __asm__("_ZN11QBasicMutex12lockInternalEv");
bool orvaniQBasicMutexLockInternalFor(void* mutex, int timeout)
    __asm__("_ZN11QBasicMutex12lockInternalEi");
void orvaniQBasicMutexUnlockInternal(void* mutex) __asm__("_ZN11QBasicMutex14unlockInternalEv");
void orvaniQSemaphoreAcquire(void* semaphore, int n) __asm__("_ZN10QSemaphore7acquireEi");
bool orvaniQSemaphoreTryAcquire(void* semaphore, int n) __asm__("_ZN10QSemaphore10tryAcquireEi");
bool orvaniQSemaphoreTryAcquireFor(void* semaphore, int n, int timeout)
    __asm__("_ZN10QSemaphore10tryAcquireEii");
void orvaniQSemaphoreRelease(void* semaphore, int n) __asm__("_ZN10QSemaphore7releaseEi");
// A finished thread and the thread that waited for it: Qt marks the thread finished under a
// mutex of its own, and QThread::wait() returns on that mark without ever waiting when the thread
// has already ended, so nothing ThreadSanitizer sees orders the thread's work before whatever the
// waiter does next (reads its results, deletes what it used).
void orvaniQThreadStart(void* thread, QThread::Priority priority)
    __asm__("_ZN7QThread5startENS_8PriorityE");
bool orvaniQThreadWait(void* thread, QDeadlineTimer deadline)
    __asm__("_ZN7QThread4waitE14QDeadlineTimer");
bool orvaniQThreadWaitMs(void* thread, unsigned long time) __asm__("_ZN7QThread4waitEm");
}

void orvaniQThreadStart(void* object, QThread::Priority priority)
{
    static const auto real = qt<StartThread>("_ZN7QThread5startENS_8PriorityE");
    auto* thread = static_cast<QThread*>(object);
    // "finished" is emitted on the ending thread after everything it ran; once per thread
    // object, however often it is started.
    static const char* const marked = "_orvaniTsanFinishRelease";
    if (!thread->property(marked).toBool()) {
        thread->setProperty(marked, true);
        QObject::connect(thread, &QThread::finished, thread, [thread] { __tsan_release(thread); },
            Qt::DirectConnection);
    }
    real(object, priority);
}

bool orvaniQThreadWait(void* thread, QDeadlineTimer deadline)
{
    static const auto real = qt<WaitDeadline>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(thread, deadline);
    if (ended)
        __tsan_acquire(thread);
    return ended;
}

bool orvaniQThreadWaitMs(void* thread, unsigned long time)
{
    static const auto real = qt<WaitMs>("_ZN7QThread4waitEm");
    const bool ended = real(thread, time);
    if (ended)
        __tsan_acquire(thread);
    return ended;
}

void orvaniQMutexLock(void* mutex)
{
    static const auto real = qt<Call>("_ZN6QMutex4lockEv");
    real(mutex);
    __tsan_acquire(mutex);
}

bool orvaniQMutexTryLock(void* mutex, int timeout)
{
    static const auto real = qt<TryInt>("_ZN6QMutex7tryLockEi");
    const bool locked = real(mutex, timeout);
    if (locked)
        __tsan_acquire(mutex);
    return locked;
}

void orvaniQMutexUnlock(void* mutex)
{
    static const auto real = qt<Call>("_ZN6QMutex6unlockEv");
    __tsan_release(mutex);
    real(mutex);
}

void orvaniQBasicMutexLockInternal(void* mutex)
{
    static const auto real = qt<Call>("_ZN11QBasicMutex12lockInternalEv");
    real(mutex);
    __tsan_acquire(mutex);
}

bool orvaniQBasicMutexLockInternalFor(void* mutex, int timeout)
{
    static const auto real = qt<TryInt>("_ZN11QBasicMutex12lockInternalEi");
    const bool locked = real(mutex, timeout);
    if (locked)
        __tsan_acquire(mutex);
    return locked;
}

void orvaniQBasicMutexUnlockInternal(void* mutex)
{
    static const auto real = qt<Call>("_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(mutex);
    real(mutex);
}

void orvaniQSemaphoreAcquire(void* semaphore, int n)
{
    static const auto real = qt<CallInt>("_ZN10QSemaphore7acquireEi");
    real(semaphore, n);
    __tsan_acquire(semaphore);
}

bool orvaniQSemaphoreTryAcquire(void* semaphore, int n)
{
    static const auto real = qt<TryInt>("_ZN10QSemaphore10tryAcquireEi");
    const bool acquired = real(semaphore, n);
    if (acquired)
        __tsan_acquire(semaphore);
    return acquired;
}

bool orvaniQSemaphoreTryAcquireFor(void* semaphore, int n, int timeout)
{
    static const auto real = qt<TryIntInt>("_ZN10QSemaphore10tryAcquireEii");
    const bool acquired = real(semaphore, n, timeout);
    if (acquired)
        __tsan_acquire(semaphore);
    return acquired;
}

void orvaniQSemaphoreRelease(void* semaphore, int n)
{
    static const auto real = qt<CallInt>("_ZN10QSemaphore7releaseEi");
    __tsan_release(semaphore);
    real(semaphore, n);
}
