#include "KernelJobs.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace KernelJobs {

namespace {

    constexpr int kMaxThreads = 4;

    QThreadPool& kernelPool()
    {
        // Destroyed at exit after its threads finished their jobs: nothing of it waits then.
        static QThreadPool pool;
        // Each thread that allocates gets a heap of its own from the C library, which keeps
        // what is freed in it: a few threads give most of the speed at a few heaps' memory.
        static const bool sized = [] {
            pool.setMaxThreadCount(qBound(1, QThread::idealThreadCount(), kMaxThreads));
            return true;
        }();
        Q_UNUSED(sized)
        return pool;
    }

} // namespace

void runAll(const std::vector<std::function<void()>>& jobs)
{
    if (jobs.empty())
        return;
    const int others = int(jobs.size()) - 1;
    QSemaphore done;
    for (int i = 0; i < others; ++i) {
        const std::function<void()>* job = &jobs[size_t(i)];
        kernelPool().start(QRunnable::create([job, &done] {
            (*job)();
            done.release();
        }));
    }
    jobs.back()();
    done.acquire(others);
}

} // namespace KernelJobs
