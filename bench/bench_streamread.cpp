// Reading a live-streamed measurement afterwards against an uploaded one of the same length, in
// the same run: one sensor's nine motion tracks at 1000 Hz for ten minutes (default). The
// streamed one is saved the way the live controller saves it, every 5 s of samples
// (Measurement::saveStreamedSamples: the samples since the last save, the last save the
// stream's end); the uploaded one the way an upload fills it (full chunks of 99968 samples saved
// as they fill, the lists at the end). For each it prints the chunk files a track has, then the
// time to load the measurement from the disk (records and chunk headers), to read every track
// whole as the plot page and the exporter read it (chunk by chunk, TrackRangeReader), the CSV
// export of the device, and how many data requests logged that they wanted too many chunks at
// once, in rounds in turn (the best of each compared).
//
// Then a long stream: three tracks at 100 Hz saved every 5 s of samples for eight hours of the
// sensor's time (default), and per hour the bytes each save wrote on average (what the process
// handed to write(), from /proc/self/io), beside the first hour's. Checks nothing.
//
// Runs in a temporary home and session folder of its own.
// Usage: bench_streamread [seconds] [hours of the long stream]
#include "BenchTrackSession.h"

#include "DSP/TrackRangeReader.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "SessionPaths.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr quint64 kSerial = 0x1D00000000B1ULL;
constexpr quint32 kRateHz = 1000;
constexpr quint32 kSaveEverySamples = 5 * kRateHz; // the live controller's save interval
const QList<Track::TrackIDs> kTracks {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
    Track::MPU9250_ACC_Z_RAW, Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
    Track::MPU9250_GYR_Z_RAW, Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW,
    Track::MPU9250_MAG_Z_RAW};

std::atomic<int> g_tooManyChunks {0};
QtMessageHandler g_previousHandler = nullptr;

void countTooManyChunks(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("too many track chunks")))
        ++g_tooManyChunks;
    else if (g_previousHandler)
        g_previousHandler(type, context, text);
}

double valueAt(quint32 n, int track)
{
    return std::sin(double(n) * 0.001 * (track + 1));
}

// Fills the measurement with `samples` samples a track, streamed (saved every 5 s of samples,
// as the live stream is) or uploaded (chunks saved as they fill, the lists at the end).
void fill(Measurement& measurement, quint32 samples, bool streamed)
{
    QList<Track*> tracks;
    for (Track::TrackIDs id : kTracks)
        tracks.append(measurement.AddTrackFromID(kSerial, id, 0));
    for (quint32 from = 0; from < samples; from += kSaveEverySamples) {
        const quint32 to = qMin(samples, from + kSaveEverySamples);
        for (int t = 0; t < tracks.size(); ++t) {
            for (quint32 n = from; n < to; ++n)
                tracks.at(t)->addScalarSample(n, valueAt(n, t));
        }
        if (streamed)
            measurement.saveStreamedSamples(to == samples);
    }
    measurement.saveToDisk();
    measurement.saveAllTrackLists();
    measurement.releaseAllTrackLists();
}

int chunkFiles(quint64 measurementId)
{
    int files = 0;
    QDirIterator it(SessionPaths::dataPath() + QString::number(measurementId, 16),
        {QStringLiteral("*.bxtc")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    return files;
}

struct Figures
{
    int chunksPerTrack = 0;
    double loadSeconds = 0;
    double readSeconds = 0;
    double exportSeconds = 0;
    int tooManyChunks = 0;
    quint64 samplesRead = 0;
};

Figures readBack(quint64 id, const QString& recordPath)
{
    Figures figures;
    figures.chunksPerTrack = chunkFiles(id) / kTracks.size();
    g_tooManyChunks = 0;
    QElapsedTimer timer;
    timer.start();
    Measurement stored(nullptr, 0);
    if (!stored.loadManualFromDisk(recordPath)) {
        std::fprintf(stderr, "could not load %s\n", qPrintable(recordPath));
        return figures;
    }
    stored.loadMeasurementDataFromDisk();
    figures.loadSeconds = Bench::seconds(timer);

    timer.restart();
    for (Track::TrackIDs trackId : kTracks) {
        Track* track = stored.getDeviceTrack(kSerial, trackId);
        if (track)
            figures.samplesRead += quint64(
                TrackRangeReader::readScalar(track, 0, Track::kAllSamples).numbers.size());
    }
    figures.readSeconds = Bench::seconds(timer);
    stored.releaseAllTrackLists();

    timer.restart();
    Exporter exporter(nullptr, &stored);
    exporter.setExportMode(Exporter::EXPORT_SPARSE);
    if (!exporter.ExportAllTracks(kSerial))
        std::fprintf(stderr, "export of %llx failed\n", id);
    figures.exportSeconds = Bench::seconds(timer);
    figures.tooManyChunks = g_tooManyChunks;
    return figures;
}

// Bytes this process has handed to write() so far (-1 where the kernel does not tell).
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The long stream: per hour of the sensor's time, the average bytes a save wrote; last, the
// save at the stream's end (which writes the open chunk whole).
QVector<double> longStreamBytesPerSave(int hours)
{
    constexpr quint32 kLongRateHz = 100;
    constexpr quint32 kPerSave = 5 * kLongRateHz;
    constexpr quint32 kSavesPerHour = 3600 * kLongRateHz / kPerSave;
    const QList<Track::TrackIDs> ids {
        Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    Measurement measurement(nullptr, 0x53);
    measurement.setLabel(QStringLiteral("Bench"));
    measurement.setStartTime(QDateTime(QDate(2021, 3, 14), QTime(9, 30)));
    measurement.setSamplingRate(kLongRateHz);
    QList<Track*> tracks;
    for (Track::TrackIDs id : ids)
        tracks.append(measurement.AddTrackFromID(kSerial, id, 0));
    measurement.saveToDisk();
    QVector<double> perSave;
    quint32 n = 0;
    for (int hour = 0; hour < hours; ++hour) {
        qint64 bytes = 0;
        for (quint32 save = 0; save < kSavesPerHour; ++save) {
            for (quint32 end = n + kPerSave; n < end; ++n) {
                for (int t = 0; t < tracks.size(); ++t)
                    tracks.at(t)->addScalarSample(n, valueAt(n, t));
            }
            const qint64 before = bytesWritten();
            measurement.saveStreamedSamples();
            bytes += bytesWritten() - before;
        }
        perSave.append(double(bytes) / kSavesPerHour);
    }
    const qint64 before = bytesWritten();
    measurement.saveStreamedSamples(true);
    perSave.append(double(bytesWritten() - before));
    measurement.releaseAllTrackLists();
    return perSave;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::TrackSession home("bench_streamread", argc, argv);
    if (!home.isValid())
        return 1;
    const long seconds = argc > 1 ? std::atol(argv[1]) : 600;
    if (seconds <= 0)
        return 1;
    const quint32 samples = quint32(seconds) * kRateHz;
    g_previousHandler = qInstallMessageHandler(countTooManyChunks);

    QString paths[2];
    const quint64 ids[2] = {0x51, 0x52}; // streamed, uploaded
    for (int i = 0; i < 2; ++i) {
        Measurement measurement(nullptr, ids[i]);
        measurement.setLabel(QStringLiteral("Bench"));
        measurement.setStartTime(QDateTime(QDate(2021, 3, 14), QTime(9, 30)));
        measurement.setSamplingRate(kRateHz);
        fill(measurement, samples, i == 0);
        paths[i] = measurement.recordFilePath();
    }

    std::printf("%ld s at %u Hz, %d tracks, %u samples a track   load average: %s\n", seconds,
        kRateHz, int(kTracks.size()), samples, qPrintable(Bench::loadAverage()));
    std::printf("%-9s %7s %9s %9s %9s %12s %11s\n", "", "chunks", "load s", "read s", "export s",
        "samples", "too many");
    const char* names[2] = {"streamed", "uploaded"};
    // Rounds in turn, each in the other order: what the first read of the run pays (the reader's
    // first arrays, a cold cache) shows, and the best of each is compared (the machine is shared).
    constexpr int kRounds = 4;
    Figures best[2];
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int i = round % 2 == 0 ? k : 1 - k;
            const Figures figures = readBack(ids[i], paths[i]);
            std::printf("%-9s %7d %9.3f %9.3f %9.3f %12llu %11d   round %d\n", names[i],
                figures.chunksPerTrack, figures.loadSeconds, figures.readSeconds,
                figures.exportSeconds, figures.samplesRead, figures.tooManyChunks, round + 1);
            if (round == 0) {
                best[i] = figures;
                continue;
            }
            best[i].loadSeconds = std::min(best[i].loadSeconds, figures.loadSeconds);
            best[i].readSeconds = std::min(best[i].readSeconds, figures.readSeconds);
            best[i].exportSeconds = std::min(best[i].exportSeconds, figures.exportSeconds);
        }
    }
    std::printf("best of %d, streamed / uploaded: load %.3f / %.3f = %.2f  read %.3f / %.3f = %.2f  "
                "export %.3f / %.3f = %.2f\n",
        kRounds, best[0].loadSeconds, best[1].loadSeconds,
        best[0].loadSeconds / best[1].loadSeconds, best[0].readSeconds, best[1].readSeconds,
        best[0].readSeconds / best[1].readSeconds, best[0].exportSeconds, best[1].exportSeconds,
        best[0].exportSeconds / best[1].exportSeconds);

    const int hours = argc > 2 ? std::atoi(argv[2]) : 8;
    if (hours <= 0)
        return 0;
    QElapsedTimer timer;
    timer.start();
    const QVector<double> perSave = longStreamBytesPerSave(hours);
    std::printf("\nlong stream: 3 tracks at 100 Hz, a save every 5 s, %d hours (%.0f s)   load "
                "average: %s\n",
        hours, Bench::seconds(timer), qPrintable(Bench::loadAverage()));
    std::printf("%5s %16s %14s\n", "hour", "bytes per save", "/ first hour");
    for (int hour = 0; hour < hours; ++hour)
        std::printf("%5d %16.0f %14.2f\n", hour + 1, perSave.at(hour), perSave.at(hour) / perSave.at(0));
    std::printf("the save at the stream's end: %.0f bytes\n", perSave.at(hours));
    return 0;
}
