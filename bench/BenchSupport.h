#pragma once

// Measuring helpers shared by the benchmark programs (Linux process figures), and the temporary
// home and session folder a benchmark runs in, so the user's settings and sessions are never
// touched.
#include "Helper.h"
#include "OrvaniHelper.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>
#include <unistd.h>

namespace Bench {

inline double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Resident memory in kB from the process status file: the current value or the peak.
inline long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Starts a new peak (Linux: writing 5 to clear_refs resets the peak resident size).
inline bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// CPU seconds the process has used so far, user and system, over all its threads.
inline double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the calling thread has used so far.
inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Seconds the calling thread has waited for a processor while it could run (the scheduler's
// own count; it moves when the thread is put on or taken off a processor). On a loaded machine
// this, not the work, is most of a phase's time.
inline double threadWaitSeconds()
{
    QFile schedstat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0.0;
    return schedstat.readAll().trimmed().split(' ').value(1).toDouble() / 1e9;
}

// How often the scheduler has taken the processor from the calling thread while it could still
// run (its involuntary context switches).
inline qint64 threadPreemptions()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QByteArray kKey = QByteArrayLiteral("nonvoluntary_ctxt_switches:");
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(kKey))
            return line.mid(kKey.size()).trimmed().toLongLong();
    }
    return 0;
}

// The system's load averages (1, 5, 15 minutes) as text.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
        ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
        : QStringLiteral("?");
}

// Before the application object: the settings file goes below `home`.
inline void useHome(const QString& home)
{
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
}

// After it: the program's settings identity and a session folder below `home`.
inline void selectSession(const QString& home)
{
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    OrvaniHelper::getInstance()->setCompanyAndProduct(
        QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    Helper::getInstance()->setSetting(QStringLiteral("sessions"),
        QUrl::fromLocalFile(home + QStringLiteral("/Session")).toString());
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
}

// CPU seconds of each of the process's live threads, by thread id, with the threads' names; of
// them the seconds spent in the kernel (page faults, file writes, waking other threads); and how
// many times each was put on a processor (its wake-ups, and the times it was preempted).
struct ThreadTimes
{
    QHash<int, double> seconds;
    QHash<int, double> system;
    QHash<int, double> runs;
    QHash<int, QString> names;
};

inline ThreadTimes threadTimes()
{
    ThreadTimes times;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // After the name: state, then fields 4 on; utime and stime are fields 14 and 15.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        // The scheduler's own count is in nanoseconds; the tick counts of stat are 10 ms steps,
        // too coarse for what a thread spends in an idle second.
        QFile schedstat(tasks.filePath(id + QStringLiteral("/schedstat")));
        bool precise = false;
        double onCpu = 0;
        if (schedstat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> counts = schedstat.readAll().trimmed().split(' ');
            onCpu = counts.value(0).toDouble(&precise) / 1e9;
            times.runs.insert(id.toInt(), counts.value(2).toDouble());
        }
        times.seconds.insert(id.toInt(),
            precise ? onCpu : (fields.at(11).toDouble() + fields.at(12).toDouble()) / tick);
        times.system.insert(id.toInt(), fields.at(12).toDouble() / tick);
        times.names.insert(id.toInt(), QString::fromUtf8(line.mid(open + 1, close - open - 1)));
    }
    return times;
}

// The longest gap between two turns of the calling thread's event loop (the GUI thread's) while it
// runs, and how much of that gap the thread itself spent on the CPU: on a loaded machine a gap is
// mostly the thread waiting for a CPU, which no code of the program can shorten.
class LoopWatch
{
public:
    LoopWatch()
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] { turn(); });
    }
    void start()
    {
        longest = 0;
        longestCpu = 0;
        clock.start();
        last = 0;
        lastCpu = threadCpuSeconds() * 1e9;
        timer.start();
    }
    void stop()
    {
        timer.stop();
        turn();
    }
    double longestMs() const { return double(longest) / 1e6; }
    double longestCpuMs() const { return longestCpu / 1e6; }

private:
    void turn()
    {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = threadCpuSeconds() * 1e9;
        if (now - last > longest) {
            longest = now - last;
            longestCpu = cpu - lastCpu;
        }
        last = now;
        lastCpu = cpu;
    }

    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    double lastCpu = 0;
    double longestCpu = 0;
};

} // namespace Bench
