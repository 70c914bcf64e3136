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

    void runQueuedHere()
    {
        // Only as many as are queued now: writes that other threads queue meanwhile are left
        // to the writer, so this ends however busy they are.
        size_t left = 0;
        {
            std::lock_guard<std::mutex> hold(mutex);
            left = queue.size();
        }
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

void ChunkFileWriter::runQueuedHere()
{
    writerThread().runQueuedHere();
    syncThread().runQueuedHere();
}
