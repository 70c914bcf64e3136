#pragma once

#include <csignal>
#include <sys/resource.h>

// Makes every write beyond limitBytes fail, as a full disk would: the process may not grow a file
// beyond the limit while the cap lives (the kernel's SIGXFSZ is ignored meanwhile, so the write
// fails with EFBIG instead of ending the process). The limit holds for every thread of the
// process and every file it writes; keep the cap's scope to the write under test. Without root.
class FileSizeCap
{
public:
    explicit FileSizeCap(rlim_t limitBytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit capped = m_old;
        capped.rlim_cur = limitBytes;
        m_active = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

    // Whether the limit was set (a test checks it, so that it cannot pass without the cap).
    bool active() const { return m_active; }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_active = false;
};
