// Figures of the track storage: samples added per second (one call per sample, and in runs of a
// page as an upload adds them), chunk save and load against plain file speed on the same disk, a
// lookup on a released chunk, and peak memory while one track grows to ten million samples.
// Prints figures; it checks nothing.
//
// Runs in a temporary home and session folder of its own, so the user's settings and sessions
// are never touched. Usage: trackbench [samples for the memory run, default 10000000]
#include "BenchSupport.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Bench::resetPeak;
using Bench::seconds;
using Bench::statusKb;

constexpr quint64 kMeasurement = 0xbe;
constexpr quint32 kChunk = TrackSettings::kSamplesPerChunk;
quint64 g_serial = 0x100;

std::unique_ptr<Track> newTrack(Track::TrackIDs id)
{
    std::unique_ptr<Track> track(Track::constructFromID(id));
    track->setMeasurementId(kMeasurement);
    track->setDeviceSerial(++g_serial); // a folder of its own per run
    return track;
}


void scalarAdds(quint32 samples)
{
    auto track = newTrack(Track::MPU9250_ACC_X_RAW);
    QElapsedTimer timer;
    timer.start();
    const double cpu = Bench::cpuSeconds();
    for (quint32 n = 0; n < samples; ++n)
        track->addScalarSample(n, n * 0.001);
    track->saveAndReleaseData();
    const double s = seconds(timer);
    std::printf("scalar samples added:        %10.2f M/s  (%u samples, %u chunk saves, %.2f s; %.2f M "
                "per second on a processor, every thread)\n",
        samples / s / 1e6, samples, (samples + kChunk - 1) / kChunk, s,
        samples / (Bench::cpuSeconds() - cpu) / 1e6);
}

void vectorAdds(quint32 samples)
{
    auto track = newTrack(Track::MPU9250_ACC_XYZ_RAW);
    QElapsedTimer timer;
    timer.start();
    double cpu = Bench::cpuSeconds();
    for (quint32 n = 0; n < samples; ++n)
        track->AddVectorSample(n, QList<double> {n * 0.001, -1.0, 0.5});
    track->saveAndReleaseData();
    const double s = seconds(timer);
    std::printf("3-column vector samples:     %10.2f M/s  (%u samples, %.2f s; a new list per "
                "sample; %.2f M per second on a processor, every thread)\n",
        samples / s / 1e6, samples, s, samples / (Bench::cpuSeconds() - cpu) / 1e6);

    // The same with one list the caller fills again for every sample: the track's own part,
    // without the allocation of the caller's list.
    auto reused = newTrack(Track::MPU9250_ACC_XYZ_RAW);
    QList<double> columns {0.0, -1.0, 0.5};
    timer.restart();
    cpu = Bench::cpuSeconds();
    for (quint32 n = 0; n < samples; ++n) {
        columns[0] = n * 0.001;
        reused->AddVectorSample(n, columns);
    }
    reused->saveAndReleaseData();
    const double r = seconds(timer);
    std::printf("3-column vector samples:     %10.2f M/s  (%u samples, %.2f s; one list filled "
                "again; %.2f M per second on a processor, every thread)\n",
        samples / r / 1e6, samples, r, samples / (Bench::cpuSeconds() - cpu) / 1e6);
}

// The adds alone: a track takes one sample short of a full chunk, so no chunk closes and no file
// is written while the clock runs (the figures above include the synced save of every chunk that
// fills); then the clock stops and the track's samples go, so the next track's arrays come from
// memory already in use, as a long recording's chunks do.
void addsWithoutSaves(quint32 samples, int columns)
{
    const quint32 perTrack = kChunk - 1;
    QList<double> list {0.0, -1.0, 0.5};
    double s = 0.0;
    for (quint32 n = 0; n < samples;) {
        auto track = newTrack(columns == 1 ? Track::MPU9250_ACC_X_RAW : Track::MPU9250_ACC_XYZ_RAW);
        QElapsedTimer timer;
        timer.start();
        for (quint32 i = 0; i < perTrack && n < samples; ++i, ++n) {
            if (columns == 1) {
                track->addScalarSample(i, i * 0.001);
            } else {
                list[0] = i * 0.001;
                track->AddVectorSample(i, list);
            }
        }
        s += seconds(timer);
        track->discardChunks();
    }
    std::printf("%s samples, no chunk save in the run: %6.2f M/s  (%u samples, %.2f s%s)\n",
        columns == 1 ? "scalar  " : "3-column", samples / s / 1e6, samples, s,
        columns == 1 ? "" : "; one list filled again");
}

// Samples in runs of one flash page's worth per track (about 90 at 1000 Hz), as the stream
// parser adds what it read of a page: one call per track and page.
void pageAdds(quint32 samples, int columns)
{
    constexpr int kPageSamples = 90;
    auto track = newTrack(columns == 1 ? Track::MPU9250_ACC_X_RAW : Track::MPU9250_ACC_XYZ_RAW);
    std::vector<quint32> numbers(kPageSamples);
    std::vector<double> values(size_t(kPageSamples) * size_t(columns));
    QElapsedTimer timer;
    timer.start();
    for (quint32 n = 0; n < samples; n += kPageSamples) {
        const int count = int(qMin<quint32>(kPageSamples, samples - n));
        for (int i = 0; i < count; ++i) {
            numbers[size_t(i)] = n + quint32(i);
            for (int c = 0; c < columns; ++c)
                values[size_t(i * columns + c)] = (n + quint32(i)) * 0.001 + c;
        }
        if (columns == 1)
            TrackChunk::addScalarRun(track.get(), numbers.data(), values.data(), count);
        else
            TrackChunk::addVectorRun(track.get(), numbers.data(), values.data(), count, columns);
    }
    track->saveAndReleaseData();
    const double s = seconds(timer);
    if (track->getNumberOfSamples() != samples)
        std::printf("SAMPLES MISSING: the figure below is void\n");
    std::printf("%s samples, a page's run per call: %6.2f M/s  (%u samples, %.2f s)\n",
        columns == 1 ? "scalar  " : "3-column", samples / s / 1e6, samples, s);
}

// Writes the same bytes as a plain sequential file, with and without the data sync that an
// atomic save does before its rename; the file stays for the plain reads.
struct PlainSpeeds
{
    double writeMBs = 0;
    double syncedWriteMBs = 0;
};

// Drops the file's pages from the page cache, so that the next read comes from the disk.
void dropFromCache(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED);
}

PlainSpeeds plainFile(const QString& path, qint64 bytes, int rounds)
{
    const QByteArray block(int(bytes), '\x5a');
    PlainSpeeds speeds;
    for (bool sync : {false, true}) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rounds; ++i) {
            QFile file(path);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(block);
            file.flush();
            if (sync)
                fdatasync(file.handle());
            file.close();
        }
        (sync ? speeds.syncedWriteMBs : speeds.writeMBs) = bytes * rounds / seconds(timer) / 1e6;
    }
    return speeds;
}

// Minor page faults of the calling thread so far: each is a page touched for the first time.
long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// What one first touch of a fresh page costs here, in microseconds: 32 MB mapped anew and one
// byte written per page, as a fresh array's first writes do.
double firstTouchUsPerPage()
{
    constexpr size_t kBytes = 32u << 20;
    const long page = sysconf(_SC_PAGESIZE);
    void* memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return 0.0;
    QElapsedTimer timer;
    timer.start();
    auto* bytes = static_cast<volatile char*>(memory);
    for (size_t at = 0; at < kBytes; at += size_t(page))
        bytes[at] = 1;
    const double s = seconds(timer);
    munmap(memory, kBytes);
    return s / double(kBytes / size_t(page)) * 1e6;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

// One plain read of the whole file, in seconds: open, one read() of all its bytes into a buffer
// of the file's size made for the read (a load makes its arrays too), close. 0 when the read
// failed.
double plainRead(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return 0.0;
    const qint64 size = file.size();
    QByteArray bytes(int(size), Qt::Uninitialized);
    const qint64 got = file.read(bytes.data(), size);
    file.close();
    const double s = seconds(timer);
    return size > 0 && got == size ? s : 0.0;
}

void chunkSaveAndLoad(const QString& folder, Track::TrackIDs id)
{
    constexpr int kRounds = 40;
    auto track = newTrack(id);
    const bool vector = track->getType() == Vector;
    for (quint32 n = 0; n < kChunk - 1; ++n) { // the current chunk, one short of full
        if (vector)
            track->AddVectorSample(n, QList<double> {n * 0.001, -1.0, 0.5});
        else
            track->addScalarSample(n, n * 0.001);
    }
    TrackChunk* chunk = track->getTrackChunks().first();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i)
        chunk->saveToDisk();
    const double saveS = seconds(timer);
    const QString file = QDir(folder).filePath(QStringLiteral("Session/Data/be/")
        + QString::number(g_serial, 16) + QLatin1Char('/') + QString::number(int(id), 16)
        + QStringLiteral("/be_") + QString::number(g_serial, 16) + QLatin1Char('_')
        + QString::number(int(id), 16) + QStringLiteral("_0.bxtc"));
    const qint64 bytes = QFileInfo(file).size();

    const QString plainPath = folder + QStringLiteral("/Session/plain.bin");
    const PlainSpeeds plain = plainFile(plainPath, bytes, kRounds);

    // Loads as the track does them: the chunk dropped its samples and reads its file again. The
    // plain read is of the chunk file itself, right after or right before each load: the same bytes, of a real
    // chunk's size, in the same state of the page cache and of the processor's caches (a file of
    // a few MB partly stays in the last-level cache between the two, for both alike; a small
    // file read again and again would be served from the processor's caches at memory-copy
    // speed, which says nothing about a chunk). Both see the same load of the machine; the
    // figures are the medians of the rounds, which a loaded machine's preemptions move least.
    track->saveAndReleaseData();
    QVector<double> loads;
    QVector<double> reads;
    for (int i = 0; i < kRounds; ++i) {
        track->releaseChunk(chunk);
        // Whichever goes second finds the file's bytes in the processor's caches from the
        // first: every other round the plain read goes first.
        if (i % 2 == 1)
            reads.append(plainRead(file));
        timer.restart();
        track->loadChunk(chunk);
        loads.append(seconds(timer));
        if (i % 2 == 0)
            reads.append(plainRead(file));
    }
    // The same from the disk: the file leaves the page cache before each read.
    QVector<double> coldLoads;
    QVector<double> coldReads;
    for (int i = 0; i < kRounds; ++i) {
        track->releaseChunk(chunk);
        dropFromCache(file);
        timer.restart();
        track->loadChunk(chunk);
        coldLoads.append(seconds(timer));
        dropFromCache(file);
        coldReads.append(plainRead(file));
    }
    // Where a load's time goes (page cache): the file's read and the decoding into the chunk's
    // arrays as the load itself times them, the pages those arrays touch for the first time (page
    // faults, at the cost of one first touch measured here), and the rest (the chunk's
    // bookkeeping and its notice to the registry).
    TrackChunk::setLoadPhaseTiming(true);
    QVector<double> phaseLoads;
    QVector<double> phaseReads;
    QVector<double> phaseDecodes;
    long faults = 0;
    for (int i = 0; i < kRounds; ++i) {
        track->releaseChunk(chunk);
        const TrackChunk::LoadPhases before = TrackChunk::loadPhases();
        const long faultsBefore = minorFaults();
        timer.restart();
        track->loadChunk(chunk);
        phaseLoads.append(seconds(timer));
        faults += minorFaults() - faultsBefore;
        const TrackChunk::LoadPhases after = TrackChunk::loadPhases();
        phaseReads.append((after.readNs - before.readNs) / 1e9);
        phaseDecodes.append((after.decodeNs - before.decodeNs) / 1e9);
    }
    const TrackChunk::LoadPhases phases = TrackChunk::loadPhases();
    TrackChunk::setLoadPhaseTiming(false);
    const double touchUs = firstTouchUsPerPage();

    // A load that failed would make any figure look good.
    if (!chunk->hasSamplesInMemory() || chunk->getNumberOfSamples() != kChunk - 1
        || phases.loads != kRounds)
        std::printf("CHUNK LOAD FAILED: the figures below are void\n");

    const double saveMBs = bytes * kRounds / saveS / 1e6;
    const double loadMBs = bytes / median(loads) / 1e6;
    std::printf("%s chunk file:          %10.2f MB (%u samples)\n", vector ? "vector" : "scalar",
        bytes / 1e6, kChunk - 1);
    std::printf("chunk save (atomic, synced): %10.1f MB/s; plain synced write %.1f MB/s -> ratio %.2f\n",
        saveMBs, plain.syncedWriteMBs, saveMBs / plain.syncedWriteMBs);
    std::printf("                             (plain write without sync %.1f MB/s -> ratio %.2f)\n",
        plain.writeMBs, saveMBs / plain.writeMBs);
    const double coldLoadMBs = bytes / median(coldLoads) / 1e6;
    const double readMBs = bytes / median(reads) / 1e6;
    const double coldReadMBs = bytes / median(coldReads) / 1e6;
    std::printf("plain read: the chunk file itself (%.2f MB) with one read() into a buffer of "
                "its size\n",
        bytes / 1e6);
    std::printf("chunk load (page cache):     %10.1f MB/s; plain read %.1f MB/s -> ratio %.2f\n",
        loadMBs, readMBs, loadMBs / readMBs);
    std::printf("chunk load (cold file):      %10.1f MB/s; plain read %.1f MB/s -> ratio %.2f\n",
        coldLoadMBs, coldReadMBs, coldLoadMBs / coldReadMBs);
    // Medians of each phase (a preempted round moves the means on a loaded machine).
    const double perLoadUs = median(phaseLoads) * 1e6;
    const double readUs = median(phaseReads) * 1e6;
    const double decodeUs = median(phaseDecodes) * 1e6;
    const double faultsPerLoad = double(faults) / kRounds;
    std::printf("  a load (page cache, medians of %d): %.0f us = file read %.0f us + decoding "
                "into the arrays %.0f us + the rest %.0f us (means: read %.0f, decoding %.0f us)\n",
        kRounds, perLoadUs, readUs, decodeUs, perLoadUs - readUs - decodeUs,
        phases.readNs / 1e3 / kRounds, phases.decodeNs / 1e3 / kRounds);
    std::printf("  first touch: %.0f fresh pages per load, about %.0f us of it (%.2f us per "
                "page measured here)\n",
        faultsPerLoad, faultsPerLoad * touchUs, touchUs);
    // The same over the sums of the rounds (a preempted round weighs in), as earlier runs gave it.
    const auto sum = [](const QVector<double>& values) {
        return std::accumulate(values.cbegin(), values.cend(), 0.0);
    };
    std::printf("  (sums of the rounds: page cache %.1f / %.1f MB/s -> ratio %.2f; cold %.1f / "
                "%.1f MB/s -> ratio %.2f)\n",
        bytes * kRounds / sum(loads) / 1e6, bytes * kRounds / sum(reads) / 1e6,
        sum(reads) / sum(loads), bytes * kRounds / sum(coldLoads) / 1e6,
        bytes * kRounds / sum(coldReads) / 1e6, sum(coldReads) / sum(coldLoads));
}

void lookups()
{
    constexpr int kRounds = 40;
    auto track = newTrack(Track::MPU9250_ACC_X_RAW);
    for (quint32 n = 0; n < 2 * kChunk; ++n)
        track->addScalarSample(n, n * 0.001);
    track->saveAndReleaseData();
    TrackChunk* first = track->getTrackChunks().first();

    QElapsedTimer timer;
    double released = 0;
    for (int i = 0; i < kRounds; ++i) {
        track->releaseChunk(first);
        timer.restart();
        track->getScalarSample(quint32(i * 997), nullptr, nullptr, 0);
        released += seconds(timer);
    }
    constexpr int kLoaded = 1000000;
    timer.restart();
    double sum = 0;
    for (int i = 0; i < kLoaded; ++i)
        sum += track->getScalarSample(quint32(i % kChunk), nullptr, nullptr, 0);
    const double loaded = seconds(timer);
    std::printf("lookup on a released chunk:  %10.2f ms  (loads the chunk)\n",
        released / kRounds * 1e3);
    std::printf("lookup on a loaded chunk:    %10.0f ns  (checksum %.0f)\n", loaded / kLoaded * 1e9,
        sum);
}

void peakMemory(quint32 samples, int periodMs, bool resettable)
{
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    registry->setReleaseTimings(periodMs, TrackChunkRegistry::kUnloadChunkTimeLimitMs);
    auto track = newTrack(Track::MPU9250_ACC_X_RAW);
    const long before = statusKb("VmRSS:");
    if (resettable)
        resetPeak();
    QElapsedTimer timer;
    timer.start();
    for (quint32 n = 0; n < samples; ++n)
        track->addScalarSample(n, n * 0.001);
    const double s = seconds(timer);
    const long peak = resettable ? statusKb("VmHWM:") : statusKb("VmRSS:");
    const int loaded = track->getLoadedChunkCount();
    track->saveAndReleaseData();
    std::printf("peak memory, %u samples, release pass every %5d ms: +%.1f MB over %.1f MB "
                "(%.1f chunk sizes; %d chunks loaded at the end; %.2f s)\n",
        samples, periodMs, (peak - before) / 1024.0, before / 1024.0,
        (peak - before) * 1024.0 / (kChunk * 12.0), loaded, s);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/trackbench-XXXXXX"));
    if (!home.isValid())
        return 1;
    Bench::useHome(home.path());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const quint32 memorySamples = argc > 1 ? quint32(QByteArray(argv[1]).toULong()) : 10000000u;
    Bench::selectSession(home.path());

    // The registry on its own thread, as in the program.
    QThread registryThread;
    TrackChunkRegistry::getInstance()->registerWorkerThread(
        &registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread.start();

    std::printf("Track storage figures (folder %s; load average %s)\n", qPrintable(home.path()),
        qPrintable(Bench::loadAverage()));
    const bool resettable = resetPeak();
    // Memory first, while the process is still small.
    peakMemory(memorySamples, TrackChunkRegistry::kReleasePeriodMs, resettable);
    peakMemory(memorySamples, 200, resettable);
    scalarAdds(5000000);
    vectorAdds(2000000);
    addsWithoutSaves(5000000, 1);
    addsWithoutSaves(5000000, 3);
    pageAdds(5000000, 1);
    pageAdds(5000000, 3);
    chunkSaveAndLoad(home.path(), Track::MPU9250_ACC_X_RAW);
    chunkSaveAndLoad(home.path(), Track::MPU9250_ACC_XYZ_RAW);
    lookups();
    std::printf("load average at the end: %s\n", qPrintable(Bench::loadAverage()));

    registryThread.quit();
    registryThread.wait();
    return 0;
}
