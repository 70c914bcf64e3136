#include "ChunkFileWriter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

class WriterThread
{
public:
    explicit WriterThread(const char* name)
        : name(name)
    {
    }
    ~WriterThread()
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    std::future<bool> submit(std::function<bool()> write)
    {
        std::packaged_task<bool()> task(std::move(write));
        std::future<bool> done = task.get_future();
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!thread.joinable())
                thread = std::thread([this] { run(); });
            queue.push_back(std::move(task));
        }
        wake.notify_one();
        return done;
    }

    std::vector<std::function<void()>> takeQueued()
    {
        std::deque<std::packaged_task<bool()>> taken;
        {
            std::lock_guard<std::mutex> hold(mutex);
            taken.swap(queue);
        }
        std::vector<std::function<void()>> jobs;
        jobs.reserve(taken.size());
        for (std::packaged_task<bool()>& task : taken) {
            // A job must be copyable; the task runs once, from whichever copy runs.
            auto shared = std::make_shared<std::packaged_task<bool()>>(std::move(task));
            jobs.emplace_back([shared] { (*shared)(); });
        }
        return jobs;
    }

private:
    void run()
    {
#ifdef __linux__
        pthread_setname_np(pthread_self(), name);
#endif
        for (;;) {
            std::packaged_task<bool()> task;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [this] { return stopping || !queue.empty(); });
                // What was queued before the end still runs: somebody waits for it.
                if (queue.empty())
                    return;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }

    const char* const name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<bool()>> queue;
    bool stopping = false;
    std::thread thread;
};

WriterThread& writerThread()
{
    static WriterThread writer("ChunkFileWriter");
    return writer;
}

WriterThread& syncThread()
{
    static WriterThread syncer("ChunkFileSyncer");
    return syncer;
}

} // namespace

std::future<bool> ChunkFileWriter::submit(std::function<bool()> write)
{
    return writerThread().submit(std::move(write));
}

std::future<bool> ChunkFileWriter::submitSync(std::function<bool()> sync)
{
    return syncThread().submit(std::move(sync));
}

namespace {

// Descriptors handed to closeLater and not closed yet: each counts against the process's limit
// of open files, which the chunk files and the links need too.
std::atomic<int> closesWaiting {0};

} // namespace

void ChunkFileWriter::closeLater(int fd)
{
    // Past this many, the caller closes itself and waits for the disk rather than hold more.
    if (closesWaiting.fetch_add(1) >= kMostClosesWaiting) {
        --closesWaiting;
        ::close(fd);
        return;
    }
    try {
        syncThread().submit([fd] {
            ::close(fd);
            --closesWaiting;
            return true;
        });
    } catch (...) {
        // No thread or no memory for the queue (called from a destructor): close here.
        --closesWaiting;
        ::close(fd);
    }
}

std::vector<std::function<void()>> ChunkFileWriter::takeQueued()
{
    // The writes first: a sync queued is of a file already written, and a write taken here may
    // be one whose track waits for it.
    std::vector<std::function<void()>> jobs = writerThread().takeQueued();
    std::vector<std::function<void()>> syncs = syncThread().takeQueued();
    jobs.insert(jobs.end(), std::make_move_iterator(syncs.begin()),
        std::make_move_iterator(syncs.end()));
    return jobs;
}

namespace {

// The jobs of one runSideBySide call, shared with its helpers: a helper that gets a processor
// only after the jobs are done finds none left and ends, touching nothing of the caller's.
struct SideBySide
{
    std::vector<std::function<void()>> jobs;
    std::atomic<size_t> next {0};
    std::mutex mutex;
    std::condition_variable allDone;
    size_t done = 0;

    void take()
    {
        for (size_t job = next++; job < jobs.size(); job = next++) {
            jobs[job]();
            std::lock_guard<std::mutex> hold(mutex);
            if (++done == jobs.size())
                allDone.notify_all();
        }
    }
};

} // namespace

void ChunkFileWriter::runSideBySide(const std::vector<std::function<void()>>& jobs, int helpers)
{
    if (jobs.empty())
        return;
    auto shared = std::make_shared<SideBySide>();
    shared->jobs = jobs;
    const size_t started = std::min(size_t(std::max(helpers, 0)), jobs.size() - 1);
    for (size_t i = 0; i < started; ++i) {
        try {
            // Not joined: the caller waits for the jobs, not for a helper that a busy machine
            // has not given a processor yet.
            std::thread([shared] { shared->take(); }).detach();
        } catch (const std::system_error&) {
            break; // the calling thread runs what is left
        }
    }
    shared->take();
    std::unique_lock<std::mutex> hold(shared->mutex);
    shared->allDone.wait(hold, [&shared] { return shared->done == shared->jobs.size(); });
}
