// Linked into every executable of the ThreadSanitizer build, and only there.
//
// Debian's Qt is not instrumented, and on Linux QMutex and QSemaphore wait on futexes inside
// libQt5Core: ThreadSanitizer sees neither a lock nor an unlock, so every object that our code
// guards with a Qt mutex would show up as racing between the threads that take turns on it.
// These definitions sit in front of Qt's own (the executable comes first in the dynamic linker's
// search, and Qt's calls into its own library are bound inside it, so only calls from outside Qt
// come here): each forwards to Qt and tells ThreadSanitizer the ordering the call really gives,
// an acquire after the lock is held and a release before it is let go; likewise a thread's end
// (its "finished" signal, on the ending thread, with every handler of it) comes before a
// QThread::wait() that saw it end.
// The same holds for the other Qt libraries (QtTest, QtNetwork), whose calls into QtCore come here
// too.
//
// Posted events (queued signals and calls, deleteLater) are handed from one thread to another
// through Qt's event queue, under a mutex ThreadSanitizer does not see either: what the sender
// wrote before posting would show up as racing with the receiver that reads it while handling
// the event (the event itself, a queued functor's captures, an object deleted later). The
// hand-over is told as a release before the event is queued and an acquire when it reaches one
// of our objects (QObject::event, which the vtables of our classes name; events to Qt's own
// objects are handled inside Qt and stay unseen). Releases: on the receiving QThread when our
// code posts (postEvent, deleteLater, invokeMethod; what Qt allocates in such a call for the
// receiver is not told as written, see QtPosting); on the sender when our code emits a signal
// (QMetaObject::activate, which moc's code calls, before and after it; the receiver acquires on
// the sender its event names); and on the receiving thread's GLib main context when Qt wakes that
// thread's event loop (g_main_context_wakeup, the one call of the posting path that leaves
// libQt5Core, so that posts of Qt's own reach it too, though only once the event is queued). A
// blocking queued call adds a release once the receiver has handled it, acquired by the caller.
// The GLib context's making and its end are ordered with its wake-ups (its event file descriptor
// is written by other threads).
// Moving an object to another thread (moveToThread) hands it over the same way: a release on the
// receiving thread first, and what Qt allocates in the call for that thread (its timers' queued
// re-registration) is not told as written.
//
// A wait on a QWaitCondition lets go of its mutex and takes it again inside Qt: told as a
// release before the wait and an acquire after it.
//
// Guarded pointers (QPointer, QWeakPointer) share a count block with their object, which the
// last of them or the object's destructor frees, after an atomic count inside Qt's
// destructor that ThreadSanitizer does not see: a guard dropped on one thread would show up as
// racing with the object's destruction on another. The destructor of every object of one of our
// classes (which calls QObject's through here) first acquires what the dropped guards released,
// and, as QObject::event does, what was posted to its thread (Qt deletes the events still posted
// to the object).
//
// A functor posted to another thread is wrapped so that the receiving thread acquires before it
// runs, whatever class its receiver is of.
//
// Jobs given to a QThreadPool (a QRunnable or a function, started or tried; QtConcurrent::run
// gives its task through the same call from inline code) are queued under the pool's mutex
// inside Qt and taken from the queue by the pool's threads there: what the giver wrote before
// would show up as racing with the job that reads it. Each job is wrapped: a release on the pool
// before it is given, an acquire in the pool thread before it runs, and a release after it ran
// (and was deleted, as the pool deletes it), acquired when waitForDone() sees the pool idle and
// when the pool's destructor, which waits for every job, returns. The pool's queue holds the
// wrapper, not the caller's job: taking a job back (tryTake, cancel) stops the program with a
// message instead of quietly finding nothing; nothing in the tree takes jobs back.
//
// Every event that Qt delivers (QCoreApplication::notify, also to objects of Qt's own classes: a
// timer's timeout, the re-registration of a moved object's timers) first acquires the same, on
// the delivering thread, through Qt's event-notify callback: a timer started on one thread and
// moved with its object to another fires there after the move.
//
// Left unseen: an event of Qt's own posting, or the event and argument copies Qt makes for a
// queued signal, taken by a receiver that is still busy in the moment before the poster's
// release; and the code of one of our classes' own event() before it hands the event on.
//
// If Qt lacks one of these symbols the program stops at the first call, naming it: the build
// must then follow Qt. Nothing else changes: the program's behaviour stays as it is.

#include <sanitizer/tsan_interface.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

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
using ConditionWaitDeadline = bool (*)(void*, void*, QDeadlineTimer);
using ConditionWaitMs = bool (*)(void*, void*, unsigned long);
using CallInt = void (*)(void*, int);
using TryInt = bool (*)(void*, int);
using TryIntInt = bool (*)(void*, int, int);
using PostEvent = void (*)(QObject*, QEvent*, int);
using Event = bool (*)(QObject*, QEvent*);
using InvokeSlot = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
using InvokeByName = bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument,
    QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
    QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
using Wakeup = void (*)(void*);
using Activate = void (*)(QObject*, const QMetaObject*, int, void**);
using ActivateOffset = void (*)(QObject*, int, int, void**);
using ActivateRange = void (*)(QObject*, int, int, int, void**);
using Context = void* (*)();
using MoveToThread = void (*)(QObject*, QThread*);
using PoolStart = void (*)(void*, QRunnable*, int);
using PoolStartFunction = void (*)(void*, std::function<void()>, int);
using PoolTryStart = bool (*)(void*, QRunnable*);
using PoolTryStartFunction = bool (*)(void*, std::function<void()>);

// A symbol of GLib (which Qt's event dispatcher calls), the one after this executable's.
template <typename Function> Function glib(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "QtSyncForTsan: GLib has no symbol %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

// The main context whose wake-up tells the calling thread of new events: its own (pushed by Qt's
// dispatcher on every thread but the main one) or GLib's default one.
void* callingThreadContext()
{
    static const auto threadDefault = glib<Context>("g_main_context_get_thread_default");
    static const auto processDefault = glib<Context>("g_main_context_default");
    void* context = threadDefault();
    return context ? context : processDefault();
}

// A context's making, for the threads that wake it (a key apart from the wake-ups' own, so that
// wakers do not learn of each other).
void* madeHere(void* context)
{
    return static_cast<char*>(context) + 1;
}

// What a thread is handed with a posted event; what a thread has handled, for a blocking caller.
// Addresses inside the thread object, which lives as long as the thread can receive events.
void* postedTo(QThread* thread)
{
    return thread;
}

void* handledBy(QThread* thread)
{
    return reinterpret_cast<char*>(thread) + 1;
}

// What a sender's emitter did before emitting, for the receivers of its queued signals.
void* emittedBy(const QObject* sender)
{
    return const_cast<char*>(reinterpret_cast<const char*>(sender)) + 2;
}

// The sender of a queued signal's event (null for any other event, also a queued functor's).
// Qt 5's QAbstractMetaCallEvent (a private class) keeps it right behind QEvent's own fields and
// the signal's index: a pointer-aligned field at offset 24, which tst_tsanqtsync checks.
// Not instrumented: the event was written by the poster's thread inside Qt, and reading it here
// is what Qt's queue orders.
static_assert(sizeof(QEvent) == 24, "QEvent's layout is Qt 5's");
__attribute__((no_sanitize_thread)) const QObject* queuedSignalSender(const QEvent* event)
{
    const char* bytes = reinterpret_cast<const char*>(event);
    unsigned short type = 0;
    __builtin_memcpy(&type, bytes + 16, sizeof type); // QEvent's type, behind vptr and d
    if (type != QEvent::MetaCall)
        return nullptr;
    const QObject* sender = nullptr;
    __builtin_memcpy(&sender, bytes + 24, sizeof sender);
    return sender;
}

// The count block that an object shares with its guarded pointers, null when it never had one.
// Qt 5's QObjectPrivate (a private class) keeps it behind QObjectData's fields and four pointers
// of its own, at offset 80, which tst_tsanqtsync checks. Its first field is the count of the
// guards (the weak count), on which every guard that goes releases. Not instrumented: the field
// was written inside Qt and belongs to the object being destroyed on this thread.
__attribute__((no_sanitize_thread)) void* guardCount(const QObject* object)
{
    const char* data = nullptr;
    __builtin_memcpy(&data, reinterpret_cast<const char*>(object) + sizeof(void*), sizeof data);
    void* block = nullptr;
    if (data)
        __builtin_memcpy(&block, data + 80, sizeof block);
    return block;
}

// Emissions in progress, by sender (a hashed slot; senders that share one only wait longer).
// A queued signal's event is queued inside the emission, and a receiver that is busy may take it
// before the emitter's release that follows the queueing; the receiver waits (a little at most)
// until no other thread is emitting from that sender, and the emitter's end of the emission (a
// release) then orders what Qt wrote for the receiver before the receiver reads it.
constexpr std::size_t kEmitterSlots = 4096;
std::atomic<int> emitting[kEmitterSlots];

std::atomic<int>& emittingFrom(const QObject* sender)
{
    return emitting[(reinterpret_cast<std::uintptr_t>(sender) >> 4) % kEmitterSlots];
}

// This thread's own emissions in progress (nested when a slot emits again), which a receiver on
// this thread must not wait for.
constexpr int kOwnEmissions = 64;
thread_local const QObject* ownEmissions[kOwnEmissions];
thread_local int ownEmissionCount = 0;

class Emission
{
public:
    explicit Emission(const QObject* sender)
        : sender(sender)
    {
        emittingFrom(sender).fetch_add(1, std::memory_order_acq_rel);
        if (ownEmissionCount < kOwnEmissions)
            ownEmissions[ownEmissionCount] = sender;
        ++ownEmissionCount;
    }
    ~Emission()
    {
        --ownEmissionCount;
        emittingFrom(sender).fetch_sub(1, std::memory_order_acq_rel);
    }
    Emission(const Emission&) = delete;
    Emission& operator=(const Emission&) = delete;

private:
    const QObject* sender;
};

void waitForOtherEmitters(const QObject* sender)
{
    std::atomic<int>& slot = emittingFrom(sender);
    int own = 0;
    for (int i = 0; i < ownEmissionCount && i < kOwnEmissions; ++i) {
        if (&emittingFrom(ownEmissions[i]) == &slot)
            ++own;
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (slot.load(std::memory_order_acquire) > own && std::chrono::steady_clock::now() < giveUp)
        QThread::yieldCurrentThread();
}

void releaseTo(const QObject* receiver)
{
    if (QThread* thread = receiver ? receiver->thread() : nullptr)
        __tsan_release(postedTo(thread));
}

// Around a call that only posts: what Qt allocates in it for the receiver (the event, copies of
// the arguments) is made after the release above and taken by the receiving thread, perhaps
// before the call has returned; those writes are Qt's own and not told, so the receiver's use
// of that memory is not taken for a race. Our code runs in such a call only as a direct call,
// which postsOnly() excludes.
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

class QtPosting
{
public:
    explicit QtPosting(bool active = true)
        : active(active)
    {
        if (active)
            AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~QtPosting()
    {
        if (active)
            AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    }
    QtPosting(const QtPosting&) = delete;
    QtPosting& operator=(const QtPosting&) = delete;

private:
    bool active;
};

// Called by Qt before it delivers any event, on the delivering thread; never takes the event.
bool acquireBeforeDelivery(void**)
{
    __tsan_acquire(callingThreadContext());
    __tsan_acquire(postedTo(QThread::currentThread()));
    return false;
}

[[maybe_unused]] const bool deliveriesFollowed
    = QInternal::registerCallback(QInternal::EventNotifyCallback, acquireBeforeDelivery);

// A functor posted to another thread, wrapped: the receiving thread acquires what was posted to
// it before the functor runs. QObject::event does that for our classes, but a functor may be
// posted to an object of Qt's own class (a plain QObject, a timer), whose events are handled
// inside Qt.
class ReceivedFunctor : public QtPrivate::QSlotObjectBase
{
public:
    explicit ReceivedFunctor(QtPrivate::QSlotObjectBase* functor)
        : QSlotObjectBase(&impl)
        , functor(functor)
    {
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* wrapper = static_cast<ReceivedFunctor*>(self);
        switch (which) {
        case Destroy:
            wrapper->functor->destroyIfLastRef();
            delete wrapper;
            break;
        case Call:
            if (QThread* here = QThread::currentThread())
                __tsan_acquire(postedTo(here));
            wrapper->functor->call(receiver, args);
            break;
        case Compare:
            *ret = false;
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase* functor;
};

bool postsOnly(const QObject* receiver, Qt::ConnectionType type)
{
    if (type == Qt::QueuedConnection || type == Qt::BlockingQueuedConnection)
        return true;
    return type == Qt::AutoConnection && receiver && receiver->thread() != QThread::currentThread();
}

void acquireAfterBlockingCall(const QObject* receiver, Qt::ConnectionType type)
{
    if (type != Qt::BlockingQueuedConnection || !receiver)
        return;
    if (QThread* thread = receiver->thread())
        __tsan_acquire(handledBy(thread));
}

// A thread pool's jobs: what was handed to the pool's threads with them, and what they did, for a
// thread that waits for the pool's end. Slots in static storage, hashed by the pool's address (a
// pool may be freed by its deleting destructor inside Qt before its waiter could acquire on it;
// pools that share a slot are only ordered more).
constexpr std::size_t kPoolSlots = 256;
char poolKeys[kPoolSlots][2];

std::size_t poolSlot(const void* pool)
{
    return (reinterpret_cast<std::uintptr_t>(pool) >> 4) % kPoolSlots;
}

void* handedToPool(const void* pool)
{
    return &poolKeys[poolSlot(pool)][0];
}

void* doneInPool(const void* pool)
{
    return &poolKeys[poolSlot(pool)][1];
}

// A wrapper's note of its pool, read on the pool thread before the acquire that orders it (it
// was written before the release the acquire pairs with). Not instrumented, and kept apart from
// its callers (no inlining, no reading of the field in the caller).
__attribute__((no_sanitize_thread, noipa)) const void* poolOf(const void* const& field)
{
    return field;
}

// A job given to a pool, wrapped: the pool thread acquires what was handed to the pool before the
// job runs, and releases what the job did (its deletion included) for the pool's waiters. Deleted
// by the pool like any job; it deletes the job as the pool would have: after the run when the job
// deletes itself, or unrun when the pool drops it from its queue (QThreadPool::clear).
class PooledJob : public QRunnable
{
public:
    PooledJob(QRunnable* job, const void* pool)
        : job(job)
        , pool(pool)
    {
    }
    ~PooledJob() override
    {
        if (job && job->autoDelete())
            delete job;
    }
    PooledJob(const PooledJob&) = delete;
    PooledJob& operator=(const PooledJob&) = delete;

    // The pool did not take it (tryStart): the job stays its caller's.
    void giveBack()
    {
        job = nullptr;
    }

    void run() override
    {
        __tsan_acquire(handedToPool(poolOf(pool)));
        QRunnable* const running = job;
        job = nullptr;
        const bool deletes = running->autoDelete(); // read before the run, as the pool does
        running->run();
        if (deletes)
            delete running;
        __tsan_release(doneInPool(pool));
    }

private:
    QRunnable* job;
    const void* pool;
};

// A function given to a pool, wrapped the same way (the pool makes its own job of it).
std::function<void()> pooled(std::function<void()> job, const void* pool)
{
    return [job = std::move(job), pool] {
        __tsan_acquire(handedToPool(poolOf(pool)));
        job();
        __tsan_release(doneInPool(pool));
    };
}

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
// A wait on a condition lets go of its mutex and takes it again inside Qt: without being told,
// ThreadSanitizer takes the waiter for holding the mutex all along, so what the waking thread
// wrote under the mutex races, in its eyes, with what the waiter reads after the wait.
bool orvaniQWaitConditionWait(void* condition, void* mutex, QDeadlineTimer deadline)
    __asm__("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
bool orvaniQWaitConditionWaitMs(void* condition, void* mutex, unsigned long time)
    __asm__("_ZN14QWaitCondition4waitEP6QMutexm");
// Posted events: see the top of this file.
void orvaniPostEvent(QObject* receiver, QEvent* event, int priority)
    __asm__("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
void orvaniDeleteLater(QObject* object) __asm__("_ZN7QObject11deleteLaterEv");
bool orvaniInvokeSlot(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
    void* ret)
    __asm__("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
bool orvaniInvokeByName(QObject* object, const char* member, Qt::ConnectionType type,
    QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1, QGenericArgument a2,
    QGenericArgument a3, QGenericArgument a4, QGenericArgument a5, QGenericArgument a6,
    QGenericArgument a7, QGenericArgument a8, QGenericArgument a9)
    __asm__("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
bool orvaniObjectEvent(QObject* object, QEvent* event) __asm__("_ZN7QObject5eventEP6QEvent");
// Signals our code emits (moc's code calls these); a queued receiver gets them as events.
void orvaniActivate(QObject* sender, const QMetaObject* meta, int index, void** argv)
    __asm__("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
void orvaniActivateOffset(QObject* sender, int offset, int index, void** argv)
    __asm__("_ZN11QMetaObject8activateEP7QObjectiPPv");
void orvaniActivateRange(QObject* sender, int offset, int index, int local, void** argv)
    __asm__("_ZN11QMetaObject8activateEP7QObjectiiPPv");
void orvaniMoveToThread(QObject* object, QThread* target)
    __asm__("_ZN7QObject12moveToThreadEP7QThread");
// The base destructor, which our classes' destructors call (Qt's own classes call theirs inside
// Qt).
void orvaniObjectDestructor(QObject* object) __asm__("_ZN7QObjectD2Ev");
// Jobs given to a thread pool (see the top of this file).
void orvaniPoolStart(void* pool, QRunnable* job, int priority)
    __asm__("_ZN11QThreadPool5startEP9QRunnablei");
void orvaniPoolStartFunction(void* pool, std::function<void()> job, int priority)
    __asm__("_ZN11QThreadPool5startESt8functionIFvvEEi");
bool orvaniPoolTryStart(void* pool, QRunnable* job) __asm__("_ZN11QThreadPool8tryStartEP9QRunnable");
bool orvaniPoolTryStartFunction(void* pool, std::function<void()> job)
    __asm__("_ZN11QThreadPool8tryStartESt8functionIFvvEE");
bool orvaniPoolTryTake(void* pool, QRunnable* job) __asm__("_ZN11QThreadPool7tryTakeEP9QRunnable");
void orvaniPoolCancel(void* pool, QRunnable* job) __asm__("_ZN11QThreadPool6cancelEP9QRunnable");
bool orvaniPoolWaitForDone(void* pool, int timeout) __asm__("_ZN11QThreadPool11waitForDoneEi");
void orvaniPoolDestructor(void* pool) __asm__("_ZN11QThreadPoolD1Ev");
void orvaniPoolBaseDestructor(void* pool) __asm__("_ZN11QThreadPoolD2Ev");
void* g_main_context_new();
void g_main_context_unref(void* context);
void g_main_context_wakeup(void* context);
}

void* g_main_context_new()
{
    static const auto real = glib<Context>("g_main_context_new");
    void* context = real();
    // Made by the thread whose dispatcher uses it, woken by others (a write to its event file
    // descriptor): they learn of it through Qt's thread data, which ThreadSanitizer does not see.
    __tsan_release(madeHere(context));
    return context;
}

void g_main_context_unref(void* context)
{
    static const auto real = glib<Wakeup>("g_main_context_unref");
    // The last unref closes the context's event file descriptor, after every wake-up written
    // to it (the thread ending its loop was woken by the last of them, a quit).
    __tsan_acquire(context);
    // An ending thread lets go of its event dispatcher's context after every handler of its
    // "finished" signal has run, also those connected after the one this file connects: what
    // they did comes before a QThread::wait() that saw the thread end too.
    if (QThread* here = QThread::currentThread())
        __tsan_release(here);
    real(context);
}

void g_main_context_wakeup(void* context)
{
    static const auto real = glib<Wakeup>("g_main_context_wakeup");
    static const auto processDefault = glib<Context>("g_main_context_default");
    if (!context)
        context = processDefault();
    __tsan_acquire(madeHere(context));
    __tsan_release(context);
    real(context);
    __tsan_release(context); // the write to its event file descriptor, for the context's end
}

void orvaniPostEvent(QObject* receiver, QEvent* event, int priority)
{
    static const auto real = qt<PostEvent>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    releaseTo(receiver);
    QtPosting posting;
    real(receiver, event, priority);
}

void orvaniDeleteLater(QObject* object)
{
    static const auto real = qt<Call>("_ZN7QObject11deleteLaterEv");
    releaseTo(object);
    QtPosting posting;
    real(object);
}

bool orvaniInvokeSlot(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
{
    static const auto real = qt<InvokeSlot>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    const bool posts = postsOnly(object, type);
    if (posts)
        slot = new ReceivedFunctor(slot); // before the release: the receiver reads it
    releaseTo(object);
    QtPosting posting(posts);
    const bool invoked = real(object, slot, type, ret);
    acquireAfterBlockingCall(object, type);
    return invoked;
}

bool orvaniInvokeByName(QObject* object, const char* member, Qt::ConnectionType type,
    QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1, QGenericArgument a2,
    QGenericArgument a3, QGenericArgument a4, QGenericArgument a5, QGenericArgument a6,
    QGenericArgument a7, QGenericArgument a8, QGenericArgument a9)
{
    static const auto real = qt<InvokeByName>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    releaseTo(object);
    QtPosting posting(postsOnly(object, type));
    const bool invoked = real(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    acquireAfterBlockingCall(object, type);
    return invoked;
}

void orvaniActivate(QObject* sender, const QMetaObject* meta, int index, void** argv)
{
    static const auto real = qt<Activate>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_release(emittedBy(sender));
    {
        Emission emission(sender);
        real(sender, meta, index, argv);
    }
    __tsan_release(emittedBy(sender)); // what Qt made for queued receivers (event, argument copies)
}

void orvaniActivateOffset(QObject* sender, int offset, int index, void** argv)
{
    static const auto real = qt<ActivateOffset>("_ZN11QMetaObject8activateEP7QObjectiPPv");
    __tsan_release(emittedBy(sender));
    {
        Emission emission(sender);
        real(sender, offset, index, argv);
    }
    __tsan_release(emittedBy(sender));
}

void orvaniActivateRange(QObject* sender, int offset, int index, int local, void** argv)
{
    static const auto real = qt<ActivateRange>("_ZN11QMetaObject8activateEP7QObjectiiPPv");
    __tsan_release(emittedBy(sender));
    {
        Emission emission(sender);
        real(sender, offset, index, local, argv);
    }
    __tsan_release(emittedBy(sender));
}

void orvaniMoveToThread(QObject* object, QThread* target)
{
    static const auto real = qt<MoveToThread>("_ZN7QObject12moveToThreadEP7QThread");
    if (target)
        __tsan_release(postedTo(target));
    // Qt's writes here are for the receiving thread; our code runs inside only as a handler of
    // the thread-change event, which none of our classes has.
    QtPosting posting;
    real(object, target);
}

void orvaniObjectDestructor(QObject* object)
{
    static const auto real = qt<Call>("_ZN7QObjectD2Ev");
    if (void* guards = guardCount(object))
        __tsan_acquire(guards);
    // Qt deletes the events still posted to the object here, in this thread, as its loop would
    // after handling them: the same acquire as in QObject::event.
    __tsan_acquire(callingThreadContext());
    __tsan_acquire(postedTo(QThread::currentThread()));
    real(object);
}

bool orvaniObjectEvent(QObject* object, QEvent* event)
{
    static const auto real = qt<Event>("_ZN7QObject5eventEP6QEvent");
    QThread* here = QThread::currentThread();
    __tsan_acquire(callingThreadContext());
    __tsan_acquire(postedTo(here));
    if (const QObject* sender = queuedSignalSender(event)) {
        waitForOtherEmitters(sender);
        __tsan_acquire(emittedBy(sender));
    }
    // The object may be gone afterwards (a deferred deletion): only the thread is used.
    const bool handled = real(object, event);
    __tsan_release(handledBy(here));
    // Qt deletes the event next. An event taken before its poster's wake-up call has been made
    // by now, so that deletion comes after the allocation the poster made in Qt.
    __tsan_acquire(callingThreadContext());
    return handled;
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
        // No captures: the functor's storage is freed by whoever deletes the thread object,
        // through Qt's own hand-over, so the ending thread must not read it. Inside "finished"
        // the current thread is this thread object.
        QObject::connect(thread, &QThread::finished, thread,
            [] { __tsan_release(QThread::currentThread()); }, Qt::DirectConnection);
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

bool orvaniQWaitConditionWait(void* condition, void* mutex, QDeadlineTimer deadline)
{
    static const auto real
        = qt<ConditionWaitDeadline>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(mutex);
    const bool woken = real(condition, mutex, deadline);
    __tsan_acquire(mutex); // held again, woken or not
    return woken;
}

bool orvaniQWaitConditionWaitMs(void* condition, void* mutex, unsigned long time)
{
    static const auto real = qt<ConditionWaitMs>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(mutex);
    const bool woken = real(condition, mutex, time);
    __tsan_acquire(mutex);
    return woken;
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

void orvaniPoolStart(void* pool, QRunnable* job, int priority)
{
    static const auto real = qt<PoolStart>("_ZN11QThreadPool5startEP9QRunnablei");
    QRunnable* const given = job ? new PooledJob(job, pool) : nullptr;
    __tsan_release(handedToPool(pool));
    real(pool, given, priority);
}

void orvaniPoolStartFunction(void* pool, std::function<void()> job, int priority)
{
    static const auto real = qt<PoolStartFunction>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    std::function<void()> given = pooled(std::move(job), pool);
    __tsan_release(handedToPool(pool));
    real(pool, std::move(given), priority);
}

bool orvaniPoolTryStart(void* pool, QRunnable* job)
{
    static const auto real = qt<PoolTryStart>("_ZN11QThreadPool8tryStartEP9QRunnable");
    if (!job)
        return real(pool, job);
    auto* given = new PooledJob(job, pool);
    __tsan_release(handedToPool(pool));
    if (real(pool, given))
        return true;
    given->giveBack();
    delete given;
    return false;
}

bool orvaniPoolTryStartFunction(void* pool, std::function<void()> job)
{
    static const auto real = qt<PoolTryStartFunction>("_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    std::function<void()> given = pooled(std::move(job), pool);
    __tsan_release(handedToPool(pool));
    return real(pool, std::move(given));
}

// A queued job is its wrapper in the pool's queue: taking it out by the caller's pointer would
// find nothing, and the program would go on as if the job had started. Stopped instead, loudly,
// as for a missing symbol: nothing in the tree takes jobs back.
bool orvaniPoolTryTake(void*, QRunnable*)
{
    std::fprintf(stderr, "QtSyncForTsan: QThreadPool::tryTake is not followed (queued jobs are wrapped)\n");
    std::abort();
}

void orvaniPoolCancel(void*, QRunnable*)
{
    std::fprintf(stderr, "QtSyncForTsan: QThreadPool::cancel is not followed (queued jobs are wrapped)\n");
    std::abort();
}

bool orvaniPoolWaitForDone(void* pool, int timeout)
{
    static const auto real = qt<TryInt>("_ZN11QThreadPool11waitForDoneEi");
    const bool done = real(pool, timeout);
    if (done)
        __tsan_acquire(doneInPool(pool));
    return done;
}

// The destructor waits for every job of the pool.
void orvaniPoolDestructor(void* pool)
{
    static const auto real = qt<Call>("_ZN11QThreadPoolD1Ev");
    real(pool);
    __tsan_acquire(doneInPool(pool));
}

void orvaniPoolBaseDestructor(void* pool)
{
    static const auto real = qt<Call>("_ZN11QThreadPoolD2Ev");
    real(pool);
    __tsan_acquire(doneInPool(pool));
}
