#pragma once

#include <QString>

// The process's memory figures that diagnostics read at any layer: the resident memory from the
// process status file, and how many tracks, track lists and measurements were made and deleted.
// The counters are kept where the data classes count into them (the edition helper, above this
// layer); that keeper hands in a reader, so a memory run of the self-tests reads them here.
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
    };
    using CounterReader = quint64 (*)(Counter counter);

    // Resident memory of the process in MB (kB / 1024, truncated), from the "VmRSS:" line of the
    // status file; 0 when the file or the line is missing.
    static int ramUsageMB(const QString& statusFile = QStringLiteral("/proc/self/status"));

    // The counter's value; 0 while no keeper handed in its reader. Any thread.
    static quint64 value(Counter counter);
    static void setCounterReader(CounterReader reader);
};
