#include "ChunkFileWriter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

class WriterThread
{
public:
    WriterThread() = default;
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

    std::future<bool> submit(std::function<bool()> work, bool sync)
    {
        std::packaged_task<bool()> task(std::move(work));
        std::future<bool> done = task.get_future();
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!thread.joinable())
                thread = std::thread([this] { run(); });
            (sync ? syncs : writes).push_back(std::move(task));
        }
        wake.notify_one();
        return done;
    }

    void runQueuedHere()
    {
        // Only as many as are queued now: work that other threads queue meanwhile is left to
        // the writer, so this ends however busy they are.
        size_t writesLeft = 0;
        size_t syncsLeft = 0;
        {
            std::lock_guard<std::mutex> hold(mutex);
            writesLeft = writes.size();
            syncsLeft = syncs.size();
        }
        runHere(writes, writesLeft);
        runHere(syncs, syncsLeft);
    }

private:
    void runHere(std::deque<std::packaged_task<bool()>>& queue, size_t left)
    {
        for (; left > 0; --left) {
            std::packaged_task<bool()> task;
            {
                std::lock_guard<std::mutex> hold(mutex);
                if (queue.empty())
                    return;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }

    void run()
    {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "ChunkFileWriter");
#endif
        for (;;) {
            std::packaged_task<bool()> task;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [this] { return stopping || !writes.empty() || !syncs.empty(); });
                // What was queued before the end still runs: somebody waits for it.
                if (writes.empty() && syncs.empty())
                    return;
                // A write before any sync, however long that sync has waited.
                auto& queue = writes.empty() ? syncs : writes;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<bool()>> writes;
    std::deque<std::packaged_task<bool()>> syncs;
    bool stopping = false;
    std::thread thread;
};

WriterThread& writerThread()
{
    static WriterThread writer;
    return writer;
}

} // namespace

std::future<bool> ChunkFileWriter::submit(std::function<bool()> write)
{
    return writerThread().submit(std::move(write), false);
}

std::future<bool> ChunkFileWriter::submitSync(std::function<bool()> sync)
{
    return writerThread().submit(std::move(sync), true);
}

void ChunkFileWriter::runQueuedHere()
{
    writerThread().runQueuedHere();
}
