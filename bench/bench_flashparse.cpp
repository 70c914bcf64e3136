// Flash pages parsed into the tracks of a measurement in-process, as an upload does it once the
// pages have arrived: MB/s of flash and pages per second into the tracks against the same pages
// read by the packet reader alone, and where the time goes.
//
// Two track layouts of a recording at 1000 Hz, as the general-recording set-up asks a sensor
// for them: accelerometer, gyroscope and magnetometer as nine scalar tracks (the magnetometer at
// 100 Hz, pressure and temperature once a second), and the same as three-column tracks. The
// pages come from the stand-in sensor's generator (its known motion, with the sample CRC).
//
// The run parses page after page through the device's stream parser, each page with its chunk
// files written without waiting for the disk as the upload parses them, then saves the tracks
// (which waits for the files). The shares are measured, not taken as a remainder: the same pages
// go once more into a second measurement's tracks with the parsing and the adding timed apart
// (the stream parser's two halves), and every chunk file is then written once more, as the run
// writes it, to show what the adding spent on the files of chunks that filled.
//
// Runs in a temporary home and session folder of its own. Usage:
//   bench_flashparse [MB of flash per layout, default 20]
#include "BenchSupport.h"
#include "Communication/Flash/SamplePacketReader.h"
#include "Communication/Flash/SamplePacketSink.h"
#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSampleBlock.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"
#include "SessionPaths.h"

#include "StandinFlash.h"
#include "StandinRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr quint64 kSerial = 0x5EB0001;
constexpr int kPageSize = 2048;
constexpr quint16 kFrequency = 1000;
// The configuration the set-up sends at 1000 Hz (high range).
constexpr quint8 kConfigIndex = 4;
QString g_home;
// An object on "TrackThread", to wait for what is queued there.
QObject* g_onTrackThread = nullptr;

// Waits until "TrackThread" has done what is queued there: a new track list's tracks save
// their records there (waiting for the disk), and a measurement that goes deletes its tracks
// there. In an upload these come with the recording's header and with the end of an earlier
// measurement, not with the pages; overlapping a timed phase here, their disk waits and
// wake-ups would be charged to whichever phase they met.
void settleTrackThread()
{
    QMetaObject::invokeMethod(g_onTrackThread, [] {}, Qt::BlockingQueuedConnection);
}

// Reads the packets and skips the values: the parsing alone.
class SkippingSink : public SamplePacketSink
{
public:
    explicit SkippingSink(const QVector<int>& widths)
        : widths(widths)
    {
    }
    int valueWidth(int index) const override { return index < widths.size() ? widths[index] : -1; }
    void storeValue(int index, quint32, const QByteArray&, quint64& offset) override
    {
        offset += quint64(widths[index]);
        ++values;
    }
    quint64 values = 0;

private:
    QVector<int> widths;
};

// The stream parser's two halves apart: values read and gathered per track while a page is
// parsed, then added to the tracks in one go (what ParseDataStream does in one call).
class GatheringSink : public SamplePacketSink
{
public:
    explicit GatheringSink(const QVector<Track*>& tracks)
        : tracks(tracks)
        , blocks(tracks.size())
    {
    }
    int valueWidth(int index) const override
    {
        return index < tracks.size() ? int(tracks[index]->getTrackWidth()) : -1;
    }
    void storeValue(int index, quint32 sampleNumber, const QByteArray& data, quint64& offset) override
    {
        TrackSampleBlock& block = blocks[size_t(index)];
        if (!block.read(sampleNumber, data, offset)
            && !(block.makeMoreRoom() && block.read(sampleNumber, data, offset)))
            TrackChunk::parseIntoBlock(tracks[index], block, sampleNumber, data, offset);
    }
    // Before each page of `bytes`, as the stream parser does.
    void prepareAll(int bytes)
    {
        for (int i = 0; i < tracks.size(); ++i) {
            TrackSampleBlock& block = blocks[size_t(i)];
            TrackChunk::prepareBlock(tracks[i], block);
            block.makeRoom(bytes / (SamplePacketReader::kPacketHeaderBytes + block.layoutBytes) + 1);
        }
    }
    void addAll()
    {
        for (int i = 0; i < tracks.size(); ++i)
            TrackChunk::addBlock(tracks[i], blocks[i]);
    }

private:
    QVector<Track*> tracks;
    std::vector<TrackSampleBlock> blocks;
};

struct Layout
{
    const char* name;
    QVector<Standin::TrackConfig> tracks;
};

// The header page and the data pages of a recording of about `megabytes` of flash.
QVector<QByteArray> recordPages(const Layout& layout, quint64 measurementId, double megabytes,
    QByteArray* headerPage, quint64* samples)
{
    Standin::StandinFlash flash;
    Standin::StandinRecorder::Setup setup;
    setup.serial = kSerial;
    setup.firmware = "190513120000V4KQ";
    setup.measurementId = measurementId;
    setup.timeStamp = 1600000000;
    setup.baseFrequency = kFrequency;
    setup.withSampleCrc = true;
    setup.tracks = layout.tracks;
    setup.start = Standin::FlashAddress(0, 3, 0);
    Standin::StandinRecorder recorder(&flash, setup, [](Standin::StandinFaults::CrcTarget) {
        return false;
    });
    const quint32 wanted = quint32(megabytes * 1024 * 1024 / kPageSize);
    const quint32 first = setup.start.linear();
    qint64 ms = 0;
    while (recorder.currentPage().linear() - first < wanted && !recorder.isFlashFull()) {
        ms += 2000;
        recorder.advanceTo(ms);
    }
    const quint32 last = recorder.finish().linear();
    *samples = recorder.nextSampleNumber();
    *headerPage = flash.readPage(setup.start);
    QVector<QByteArray> pages;
    pages.reserve(int(last - first));
    for (quint32 linear = first + 1; linear <= last; ++linear)
        pages.append(flash.readPage(Standin::FlashAddress::fromLinear(linear)));
    return pages;
}

// A measurement with the track list that the recording header describes, as the measurement
// controller builds it, and a stream parser that writes into it.
struct Target
{
    Target(quint64 measurementId, const QByteArray& headerPage)
        : measurement(nullptr, measurementId)
        , parser(kSerial, measurementId)
    {
        parser.setFirmwareRevision(190513120000ULL);
        ParseHeader header(kSerial);
        QObject::connect(&header, &ParseHeader::DeviceTrackFound,
            [this, measurementId](quint64 serial, quint64, quint16 trackID, quint8 width,
                quint16 downSampling, quint8 configIndex) {
                if (width == 0)
                    return;
                // Into this measurement, whichever the recording names (the rounds use one
                // recording for several measurements).
                TrackList* list = measurement.getTrackList(serial);
                list->AddTrack(trackID, downSampling, width, configIndex);
                parser.DeviceTrackListChanged(serial, measurementId, list);
            });
        valid = header.FindAndParseStaticHeaders(headerPage);
        list = measurement.getTrackListConst(kSerial);
        for (quint8 i = 0; list && i < list->numberOfTracks(); ++i)
            tracks.append(list->getTrackByIndex(i));
    }
    ~Target() { measurement.unloadAllData(); }

    QVector<int> widths() const
    {
        QVector<int> result;
        for (Track* track : tracks)
            result.append(track->getTrackWidth());
        return result;
    }
    quint64 storedSamples() const
    {
        quint64 stored = 0;
        for (Track* track : tracks)
            stored += track->getNumberOfSamples();
        return stored;
    }

    Measurement measurement;
    ParseDataStream parser;
    TrackList* list = nullptr;
    QVector<Track*> tracks;
    bool valid = false;
};

// The sizes of the chunk files below folder.
QVector<qint64> chunkFileSizes(const QString& folder)
{
    QVector<qint64> sizes;
    QDirIterator it(folder, {QStringLiteral("*.bxtc")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sizes.append(it.fileInfo().size());
    }
    return sizes;
}

// The disk alone: files of these sizes written one after the other, each one's write-out
// started at once, and all of them synced at the end, as the run writes and saves its chunks.
double plainWriteAndSync(const QString& folder, const QVector<qint64>& sizes)
{
    QDir().mkpath(folder);
    const qint64 largest = sizes.isEmpty() ? 0 : *std::max_element(sizes.cbegin(), sizes.cend());
    const QByteArray bytes(int(largest), '\x5a');
    QVector<int> handles;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/plain%1.bin").arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        if (::write(fd, bytes.constData(), size_t(sizes.at(i))) == sizes.at(i))
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        handles.append(fd);
    }
    for (int fd : qAsConst(handles)) {
        ::fdatasync(fd);
        ::close(fd);
    }
    return Bench::seconds(timer);
}

// Processor time every live thread of the program has run so far, by thread name. Threads that
// ended are not listed; their time shows in the whole process's figure.
QMap<QString, double> threadCpuSecondsByName()
{
    const Bench::ThreadTimes times = Bench::threadTimes();
    QMap<QString, double> byName;
    for (auto thread = times.seconds.cbegin(); thread != times.seconds.cend(); ++thread)
        byName[times.names.value(thread.key())] += thread.value();
    return byName;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

bool runLayout(const Layout& layout, quint64 measurementId, double megabytes)
{
    QByteArray headerPage;
    quint64 packets = 0;
    QElapsedTimer timer;
    timer.start();
    const QVector<QByteArray> pages
        = recordPages(layout, measurementId, megabytes, &headerPage, &packets);
    const double generateSeconds = Bench::seconds(timer);
    const double flashMb = double(pages.size()) * kPageSize / (1024.0 * 1024.0);

    Target run(measurementId, headerPage);
    if (!run.valid) {
        std::fprintf(stderr, "no recording header\n");
        return false;
    }
    const QVector<int> widths = run.widths();
    constexpr int kRounds = 10;

    // Rounds of parsing alone and of the run, each run into a measurement of its own; the
    // figures are the medians, which a loaded machine's preemptions and disk stalls move least
    // (a round lasts a fraction of a second: with three, one stall in two rounds moved the ratio
    // by a third). The run: every page into the tracks as the upload parses it, then the
    // tracks' save. Beside the times, the processor time each took (the run's over every thread
    // of the program): what a busy machine's scheduler does to the times does not move it.
    //
    // The two take turns at going first, and each starts as an upload's parsing thread does,
    // woken from a wait. On a loaded machine (five busy threads per processor) the order moved
    // the figures: parsing alone right after the run waited for a processor about 4 s per
    // second it ran, parsing alone first about 1 s; the run's pages about 3 s either way.
    SamplePacketReader reader;
    QVector<double> parseRounds;
    QVector<double> pagesRounds;
    QVector<double> saveRounds;
    QVector<double> runRounds;
    QVector<double> parseCpuRounds;
    QVector<double> runCpuRounds;
    QVector<double> pairedRatios; // parsing alone / the run, of one round
    QVector<double> mainCpuRounds; // the run's processor time on the parsing thread
    QMap<QString, QVector<double>> namedCpuRounds; // on the other threads, by name
    QVector<double> restCpuRounds; // on threads that ended within the round
    // The parsing thread's waits for a processor, parsing alone and in the run's pages, and its
    // processor time in those pages: on a loaded machine the waits decide the ratio.
    QVector<double> parseWaitRounds;
    QVector<double> pagesWaitRounds;
    QVector<double> pagesMainCpuRounds;
    // Times the scheduler took the processor from the parsing thread, parsing alone and in the
    // run's pages.
    QVector<double> parsePreemptedRounds;
    QVector<double> pagesPreemptedRounds;
    QVector<bool> runFirstRounds;
    quint64 values = 0;
    bool saved = true;
    for (int round = 0; round < kRounds; ++round) {
        // Each run into a measurement of its own, its tracks made (and their records saved)
        // before the round's timing.
        std::unique_ptr<Target> another;
        if (round > 0)
            another = std::make_unique<Target>(measurementId + 0x100 * quint64(round), headerPage);
        Target& target = round > 0 ? *another : run;

        auto parseAlone = [&] {
            settleTrackThread();
            SkippingSink skipping(widths);
            const double cpu = Bench::threadCpuSeconds();
            const double waited = Bench::threadWaitSeconds();
            const qint64 preempted = Bench::threadPreemptions();
            timer.restart();
            for (const QByteArray& page : pages)
                reader.parse(page, 0, page.size(), true, skipping);
            parseRounds.append(Bench::seconds(timer));
            parseCpuRounds.append(Bench::threadCpuSeconds() - cpu);
            parseWaitRounds.append(Bench::threadWaitSeconds() - waited);
            parsePreemptedRounds.append(double(Bench::threadPreemptions() - preempted));
            values = skipping.values;
        };
        // The kernel's name of the program's first thread: its file name, cut to 15 bytes.
        static const QString mainThreadName
            = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15);
        auto intoTracks = [&] {
            settleTrackThread();
            const QMap<QString, double> namedBefore = threadCpuSecondsByName();
            const double mainBefore = Bench::threadCpuSeconds();
            const double cpu = Bench::cpuSeconds();
            const double waited = Bench::threadWaitSeconds();
            const qint64 preempted = Bench::threadPreemptions();
            timer.restart();
            for (const QByteArray& page : pages) {
                TrackChunk::DeferredSync chunksSyncedAtTheEnd;
                target.parser.ParsePacket(page, 0, page.size());
            }
            pagesRounds.append(Bench::seconds(timer));
            pagesWaitRounds.append(Bench::threadWaitSeconds() - waited);
            pagesPreemptedRounds.append(double(Bench::threadPreemptions() - preempted));
            pagesMainCpuRounds.append(Bench::threadCpuSeconds() - mainBefore);
            timer.restart();
            saved = target.measurement.saveSingleTrackList(kSerial) && saved;
            saveRounds.append(Bench::seconds(timer));
            runCpuRounds.append(Bench::cpuSeconds() - cpu);
            mainCpuRounds.append(Bench::threadCpuSeconds() - mainBefore);
            const QMap<QString, double> namedAfter = threadCpuSecondsByName();
            double rest = runCpuRounds.last() - mainCpuRounds.last();
            for (auto thread = namedAfter.cbegin(); thread != namedAfter.cend(); ++thread) {
                const double used = thread.value() - namedBefore.value(thread.key());
                // The parsing thread and helpers without a name of their own share the program's.
                if (thread.key() == mainThreadName)
                    continue;
                QVector<double>& rounds = namedCpuRounds[thread.key()];
                // A thread that started within a round has no figure for the rounds before it.
                while (rounds.size() < round)
                    rounds.append(0.0);
                rounds.append(used);
                rest -= used;
            }
            restCpuRounds.append(qMax(0.0, rest));
        };
        const bool runFirst = round % 2 == 1;
        if (runFirst) {
            intoTracks();
            parseAlone();
        } else {
            parseAlone();
            intoTracks();
        }
        runFirstRounds.append(runFirst);
        runRounds.append(pagesRounds.last() + saveRounds.last());
        pairedRatios.append(parseRounds.last() / runRounds.last());
        saved = target.storedSamples() == values && saved;
    }
    const double parseSeconds = median(parseRounds);
    const double pagesSeconds = median(pagesRounds);
    const double finalSaveSeconds = median(saveRounds);
    const double runSeconds = median(runRounds);

    const QVector<qint64> sizes = chunkFileSizes(SessionPaths::dataPath()
        + QString::number(measurementId, 16));
    const qint64 fileBytes = std::accumulate(sizes.cbegin(), sizes.cend(), qint64(0));
    const QString plainFolder = g_home + QStringLiteral("/plain-%1").arg(measurementId, 0, 16);
    const double diskSeconds = plainWriteAndSync(plainFolder, sizes);
    // The same files written once more over themselves: what the file system charges for
    // replacing a file's content, which the run never does (its chunk files are new).
    const double diskReplacingSeconds = plainWriteAndSync(plainFolder, sizes);

    // The shares: the same pages into a second measurement, parsing and adding timed apart.
    Target shares(measurementId + 1, headerPage);
    GatheringSink gathering(shares.tracks);
    SamplePacketReader sharesReader;
    double gatherSeconds = 0;
    double addSeconds = 0;
    for (const QByteArray& page : pages) {
        TrackChunk::DeferredSync chunksSyncedAtTheEnd;
        timer.restart();
        gathering.prepareAll(page.size());
        sharesReader.parse(page, 0, page.size(), true, gathering);
        gatherSeconds += Bench::seconds(timer);
        timer.restart();
        gathering.addAll();
        addSeconds += Bench::seconds(timer);
    }
    // Every chunk file written once more as the run writes it (chunks that filled during the
    // pages): each chunk is loaded first and its file removed, outside the timing, so that the
    // file is new as in the run and the figure compares with the plain files above (replacing
    // a file costs the file system far more than writing a new one, see the figures).
    int chunks = 0;
    double writeSeconds = 0;
    {
        TrackChunk::DeferredSync asInTheRun;
        for (Track* track : shares.tracks) {
            for (TrackChunk* chunk : track->getTrackChunks()) {
                track->loadChunk(chunk);
                QFile::remove(chunk->recordFilePath());
                timer.restart();
                chunk->saveToDisk();
                writeSeconds += Bench::seconds(timer);
                track->releaseChunk(chunk);
                ++chunks;
            }
        }
    }
    shares.measurement.saveSingleTrackList(kSerial);

    const quint64 stored = run.storedSamples();
    std::printf("%s\n", layout.name);
    std::printf("  recording: %d pages (%.1f MB of flash), %llu packets at %u Hz, %d tracks, "
                "%llu values; generated in %.1f s\n",
        pages.size(), flashMb, static_cast<unsigned long long>(packets), unsigned(kFrequency),
        widths.size(), static_cast<unsigned long long>(values), generateSeconds);
    std::printf("  into tracks:   %8.1f MB/s  %9.0f pages/s  %6.2f M samples/s  (medians of %d "
                "rounds: %.3f s; %.3f s pages, %.3f s final save%s)\n",
        flashMb / runSeconds, pages.size() / runSeconds, stored / runSeconds / 1e6, kRounds, runSeconds,
        pagesSeconds, finalSaveSeconds, saved ? "" : ", SAVE FAILED");
    std::printf("  the pages alone (without the final save's wait for the disk): %.1f MB/s; rounds "
                "(pages + final save, s):",
        flashMb / pagesSeconds);
    for (int round = 0; round < pagesRounds.size(); ++round)
        std::printf("%s %.3f + %.3f", round > 0 ? "," : "", pagesRounds.at(round), saveRounds.at(round));
    std::printf("\n");
    std::printf("  the disk alone: %d plain files of the chunk files' sizes (%.1f MB) written and "
                "synced in %.3f s (written over themselves: %.3f s)\n",
        sizes.size(), fileBytes / 1e6, diskSeconds, diskReplacingSeconds);
    std::printf("  parsing alone: %8.1f MB/s  %9.0f pages/s  (%.3f s)\n",
        flashMb / parseSeconds, pages.size() / parseSeconds, parseSeconds);
    std::printf("  into tracks / parsing alone: %.2f (the pages alone: %.2f)\n",
        parseSeconds / runSeconds, parseSeconds / pagesSeconds);
    QVector<double> sortedRatios = pairedRatios;
    std::sort(sortedRatios.begin(), sortedRatios.end());
    std::printf("  the same, round by round (each run against the parsing alone just before it): "
                "median %.2f, lowest %.2f, highest %.2f\n",
        median(pairedRatios), sortedRatios.first(), sortedRatios.last());
    const double parseCpu = median(parseCpuRounds);
    const double runCpu = median(runCpuRounds);
    std::printf("  processor time (medians): into tracks %.3f s over every thread, parsing alone "
                "%.3f s; parsing alone / into tracks: %.2f\n",
        runCpu, parseCpu, parseCpu / runCpu);
    const double parseWait = median(parseWaitRounds);
    const double pagesWait = median(pagesWaitRounds);
    std::printf("  the parsing thread waited for a processor (medians): parsing alone %.3f s (%.2f s "
                "per second it ran), the run's pages %.3f s (%.2f s per second it ran)\n",
        parseWait, parseWait / parseCpu, pagesWait, pagesWait / median(pagesMainCpuRounds));
    std::printf("  the parsing thread was preempted (medians): parsing alone %.0f times, the run's "
                "pages %.0f times\n",
        median(parsePreemptedRounds), median(pagesPreemptedRounds));
    std::printf("  by order (medians of each round's ratio and of the parsing thread's waits per "
                "second it ran, parsing alone / the run's pages):");
    for (const bool runFirst : {false, true}) {
        QVector<double> ratios;
        QVector<double> parseWaits;
        QVector<double> pagesWaits;
        for (int round = 0; round < runFirstRounds.size(); ++round) {
            if (runFirstRounds.at(round) != runFirst)
                continue;
            ratios.append(pairedRatios.at(round));
            parseWaits.append(parseWaitRounds.at(round) / parseCpuRounds.at(round));
            pagesWaits.append(pagesWaitRounds.at(round) / pagesMainCpuRounds.at(round));
        }
        std::printf("%s %s first %.2f (waits %.2f / %.2f s)", runFirst ? ";" : "",
            runFirst ? "the run" : "parsing alone", median(ratios), median(parseWaits),
            median(pagesWaits));
    }
    std::printf("\n");
    std::printf("  the run's processor time by thread (medians): parsing thread %.3f s",
        median(mainCpuRounds));
    for (auto thread = namedCpuRounds.cbegin(); thread != namedCpuRounds.cend(); ++thread) {
        if (median(thread.value()) >= 0.0005)
            std::printf(", %s %.3f s", qPrintable(thread.key()), median(thread.value()));
    }
    std::printf(", threads without a name of their own (the final save's helpers) %.3f s\n",
        median(restCpuRounds));
    std::printf("  measured apart: parsing and gathering per track %.3f s, adding to the tracks "
                "%.3f s (%.2f M samples/s), final save %.3f s; writing all %d chunk files once "
                "more (new files, as in the run) %.3f s\n",
        gatherSeconds, addSeconds, shares.storedSamples() / addSeconds / 1e6, finalSaveSeconds,
        chunks, writeSeconds);
    const double measured = gatherSeconds + addSeconds + finalSaveSeconds;
    std::printf("  shares (measured apart, with the run's final save): parsing alone %.0f %%, "
                "gathering the values per track %.0f %%, adding them %.0f %%, final save %.0f %%\n",
        100.0 * parseSeconds / measured, 100.0 * qMax(0.0, gatherSeconds - parseSeconds) / measured,
        100.0 * addSeconds / measured, 100.0 * finalSaveSeconds / measured);
    std::printf("  samples stored: %llu (the second measurement %llu); packets dropped by their "
                "CRC: %u\n",
        static_cast<unsigned long long>(stored),
        static_cast<unsigned long long>(shares.storedSamples()),
        run.parser.getPacketsDroppedByCrc());
    return stored == values && shares.storedSamples() == values;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench_flashparse-XXXXXX"));
    if (!home.isValid())
        return 1;
    Bench::useHome(home.path());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!(megabytes > 0))
        return 1;

    Bench::selectSession(home.path());
    g_home = home.path();
    OrvaniHelper::assureAllDirectoriesExist();
    // Tracks live on "TrackThread" as in the program. The chunk registry's passes do not reach
    // the tracks within a run (a chunk that fills lets its samples go itself).
    QThread trackThread;
    OrvaniFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
    g_onTrackThread = new QObject;
    g_onTrackThread->moveToThread(&trackThread);
    TrackChunkRegistry::getInstance();

    std::printf("Flash pages parsed into tracks (folder %s; load average %s)\n",
        qPrintable(home.path()), qPrintable(Bench::loadAverage()));
    const Layout scalars {"scalar tracks: accelerometer, gyroscope, magnetometer axes apart",
        {{0x0110, 0, true, kConfigIndex}, {0x0111, 0, true, kConfigIndex},
            {0x0112, 0, true, kConfigIndex}, {0x0120, 0, true, kConfigIndex},
            {0x0121, 0, true, kConfigIndex}, {0x0122, 0, true, kConfigIndex},
            {0x0130, 10, true, kConfigIndex}, {0x0131, 10, true, kConfigIndex},
            {0x0132, 10, true, kConfigIndex}, {0x0210, kFrequency, true, 0},
            {0x0211, kFrequency, true, 0}}};
    const Layout columns {"three-column tracks: accelerometer, gyroscope, magnetometer",
        {{0x0113, 0, true, kConfigIndex}, {0x0123, 0, true, kConfigIndex},
            {0x0133, 10, true, kConfigIndex}, {0x0210, kFrequency, true, 0},
            {0x0211, kFrequency, true, 0}}};
    bool complete = runLayout(scalars, 0xF1A5, megabytes);
    complete = runLayout(columns, 0xF1B5, megabytes) && complete;
    std::printf("load average at the end: %s\n", qPrintable(Bench::loadAverage()));
    if (!complete)
        std::printf("SAMPLES MISSING: the tracks do not hold every value the pages carry\n");

    g_onTrackThread->deleteLater();
    trackThread.quit();
    trackThread.wait();
    return complete ? 0 : 1;
}
