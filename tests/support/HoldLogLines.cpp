// Preloaded into the test WebDAV server (WebdavTestServer::holdLogLines): a write of a line that
// holds ORVANI_HOLD_LOG_TEXT waits ORVANI_HOLD_LOG_MS milliseconds first. Apache writes a
// request's access log line with one write() after its answer went out, so the worker thread
// that answered is held between the two, as a busy machine may hold it, while other threads go
// on answering and logging. Plain C library calls only: it runs inside the server.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    static const char* const text = std::getenv("ORVANI_HOLD_LOG_TEXT");
    const char* bytes = static_cast<const char*>(buffer);
    if (text && *text && count > 0 && bytes[count - 1] == '\n'
        && memmem(bytes, count, text, std::strlen(text))) {
        const char* ms = std::getenv("ORVANI_HOLD_LOG_MS");
        const long wait = ms ? std::atol(ms) : 0;
        timespec pause {wait / 1000, (wait % 1000) * 1000000L};
        // Woken by a signal, it sleeps the rest; a bad time (negative) is no wait at all.
        while (wait > 0 && nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
    }
    return next(fd, buffer, count);
}
