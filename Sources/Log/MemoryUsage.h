#pragma once

#include <QString>

#include <atomic>

// The process's memory figures that diagnostics read at any layer: the resident memory from the
// process status file, and how many tracks, track lists and measurements were made and deleted
// (the data classes count themselves). A memory run of the self-tests compares them before,
// during and after a load; the screens read them through the edition helper.
class MemoryUsage
{
public:
    enum Counter {
        TracksCreated,
        TracksDestroyed,
        TrackListsCreated,
        TrackListsDestroyed,
        MeasurementsCreated,
        MeasurementsDestroyed,
        CounterCount
    };

    // Resident memory of the process in MB (kB / 1024, truncated), from the "VmRSS:" line of the
    // status file; 0 when the file or the line is missing.
    static int ramUsageMB(const QString& statusFile = QStringLiteral("/proc/self/status"));

    static void count(Counter counter)
    {
        counters[counter].fetch_add(1, std::memory_order_relaxed);
    }
    static quint64 value(Counter counter)
    {
        return counters[counter].load(std::memory_order_relaxed);
    }
    static void resetCounters();

private:
    static std::atomic<quint64> counters[CounterCount];
};
