#pragma once

// Where the GUI thread is while it keeps its events waiting: a watchdog thread watches the beat
// of a timer on the GUI thread and, while the beat is late by more than a few milliseconds,
// interrupts the GUI thread every few milliseconds and records its call stack. print() lists the
// stacks found, most frequent first. For benchmarks only (Linux, glibc).
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <thread>

namespace GuiStallSampler {

constexpr int kMaxFrames = 40;
constexpr int kMaxSamples = 20000;
constexpr std::int64_t kLateNs = 8000000; // a beat this late counts as a stall
constexpr std::int64_t kSampleEveryNs = 4000000;

struct Sample
{
    void* frames[kMaxFrames];
    int depth;
};

struct State
{
    pthread_t gui {};
    std::thread watchdog;
    std::atomic<bool> running {false};
    std::atomic<bool> armed {false};
    std::atomic<std::int64_t> lastBeat {0};
    std::atomic<int> count {0};
    Sample samples[kMaxSamples];
};

inline State& state()
{
    static State* s = new State; // lives to the end of the process: the handler may use it late
    return *s;
}

inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void onSignal(int)
{
    State& s = state();
    const int i = s.count.load(std::memory_order_relaxed);
    if (i >= kMaxSamples)
        return;
    s.samples[i].depth = backtrace(s.samples[i].frames, kMaxFrames);
    s.count.store(i + 1, std::memory_order_release);
}

// On the GUI thread, before the timer beats.
inline void install()
{
    State& s = state();
    s.gui = pthread_self();
    void* warm[4];
    backtrace(warm, 4); // loads the unwinder now, not inside the first signal
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    s.running = true;
    s.watchdog = std::thread([&s] {
        std::int64_t lastSample = 0;
        while (s.running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!s.armed)
                continue;
            const std::int64_t now = nowNs();
            const std::int64_t beat = s.lastBeat.load();
            if (beat != 0 && now - beat > kLateNs && now - lastSample > kSampleEveryNs) {
                lastSample = now;
                pthread_kill(s.gui, SIGUSR2);
            }
        }
    });
}

inline void uninstall()
{
    State& s = state();
    s.running = false;
    if (s.watchdog.joinable())
        s.watchdog.join();
    signal(SIGUSR2, SIG_IGN);
}

inline void beat()
{
    state().lastBeat.store(nowNs(), std::memory_order_relaxed);
}

inline void arm(bool on)
{
    State& s = state();
    s.lastBeat = on ? nowNs() : 0;
    if (on)
        s.count = 0;
    s.armed = on;
}

inline QByteArray symbolOf(const char* text)
{
    // "library(mangled+0x1f) [0xaddress]"
    QByteArray line(text);
    const int open = line.indexOf('(');
    const int plus = line.indexOf('+', open);
    if (open < 0 || plus <= open + 1)
        return line.mid(line.lastIndexOf('/') + 1);
    const QByteArray mangled = line.mid(open + 1, plus - open - 1);
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    QByteArray name = status == 0 && plain ? QByteArray(plain) : mangled;
    std::free(plain);
    const int paren = name.indexOf('(');
    return paren > 0 ? name.left(paren) : name;
}

// The stacks recorded while armed last, grouped, most frequent first.
inline void print(FILE* out, int depth = 14, int top = 12)
{
    State& s = state();
    const int n = s.count.load(std::memory_order_acquire);
    QHash<QByteArray, int> counts;
    for (int i = 0; i < n; ++i) {
        char** symbols = backtrace_symbols(s.samples[i].frames, s.samples[i].depth);
        if (!symbols)
            continue;
        QByteArray key;
        int shown = 0;
        // The first two frames are the handler and the signal trampoline.
        for (int f = 2; f < s.samples[i].depth && shown < depth; ++f, ++shown)
            key += "    " + symbolOf(symbols[f]) + '\n';
        std::free(symbols);
        ++counts[key];
    }
    QList<QPair<int, QByteArray>> sorted;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });
    std::fprintf(out, "  GUI thread stacks while a beat was late (%d samples, one per %lld ms):\n",
        n, static_cast<long long>(kSampleEveryNs / 1000000));
    for (int i = 0; i < std::min(top, int(sorted.size())); ++i)
        std::fprintf(out, "  %d x\n%s", sorted.at(i).first, sorted.at(i).second.constData());
    std::fflush(out);
}

} // namespace GuiStallSampler
