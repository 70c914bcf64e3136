// Flash pages parsed into the tracks of a measurement in-process, as an upload does it once the
// pages have arrived: MB/s of flash, pages per second, and the share of the time spent in
// parsing the packets, in inserting the values into the tracks and in saving the chunks.
//
// The pages come from the stand-in sensor's generator (a recording of the known motion:
// accelerometer, gyroscope and magnetometer vectors, pressure and temperature, 200 Hz, with the
// sample CRC). Shares: parsing is the same pages read by the packet reader alone; chunk saving
// is every chunk of the tracks written once more after the run (each chunk is written once in
// the run, when it fills or at the final save); insertion is the rest of the run.
//
// Runs in a temporary home and session folder of its own. Usage:
//   bench_flashparse [MB of flash, default 20]
#include "BenchSupport.h"
#include "Communication/Flash/SamplePacketReader.h"
#include "Communication/Flash/SamplePacketSink.h"
#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"

#include "StandinFlash.h"
#include "StandinRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr quint64 kSerial = 0x5EB0001;
constexpr quint64 kMeasurement = 0xF1A5;
constexpr int kPageSize = 2048;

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

// The header page and the data pages of a recording of about `megabytes` of flash.
QVector<QByteArray> recordPages(double megabytes, QByteArray* headerPage, quint64* samples)
{
    Standin::StandinFlash flash;
    Standin::StandinRecorder::Setup setup;
    setup.serial = kSerial;
    setup.firmware = "190513120000V4KQ";
    setup.measurementId = kMeasurement;
    setup.timeStamp = 1600000000;
    setup.baseFrequency = 200;
    setup.withSampleCrc = true;
    setup.tracks = {{0x0113, 1, true, 2}, {0x0123, 1, true, 2}, {0x0133, 1, true, 2},
        {0x0210, 1, true, 0}, {0x0211, 1, true, 0}};
    setup.start = Standin::FlashAddress(0, 3, 0);
    Standin::StandinRecorder recorder(&flash, setup, [](Standin::StandinFaults::CrcTarget) {
        return false;
    });
    const quint32 wanted = quint32(megabytes * 1024 * 1024 / kPageSize);
    const quint32 first = setup.start.linear();
    qint64 ms = 0;
    while (recorder.currentPage().linear() - first < wanted && !recorder.isFlashFull()) {
        ms += 10000;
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
    OrvaniHelper::assureAllDirectoriesExist();
    // Tracks live on "TrackThread" as in the program. The chunk registry is not started: the
    // chunks stay in memory, so the save pass below writes exactly what the run wrote.
    QThread trackThread;
    OrvaniFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
    TrackChunkRegistry::getInstance();

    QByteArray headerPage;
    quint64 samples = 0;
    QElapsedTimer timer;
    timer.start();
    const QVector<QByteArray> pages = recordPages(megabytes, &headerPage, &samples);
    const double generateSeconds = Bench::seconds(timer);
    const double flashMb = double(pages.size()) * kPageSize / (1024.0 * 1024.0);

    // The measurement's track list from the header, as the measurement controller builds it.
    Measurement measurement(nullptr, kMeasurement);
    ParseDataStream parser(kSerial, kMeasurement);
    parser.setFirmwareRevision(190513120000ULL);
    ParseHeader header(kSerial);
    QObject::connect(&header, &ParseHeader::DeviceTrackFound,
        [&](quint64 serial, quint64 id, quint16 trackID, quint8 width, quint16 downSampling,
            quint8 configIndex) {
            if (width == 0)
                return;
            TrackList* list = measurement.getTrackList(serial);
            list->AddTrack(trackID, downSampling, width, configIndex);
            parser.DeviceTrackListChanged(serial, id, list);
        });
    if (!header.FindAndParseStaticHeaders(headerPage)) {
        std::fprintf(stderr, "no recording header\n");
        return 1;
    }
    TrackList* list = measurement.getTrackListConst(kSerial);
    QVector<int> widths;
    for (quint8 i = 0; i < list->numberOfTracks(); ++i)
        widths.append(list->getTrackByIndex(i)->getTrackWidth());

    // Parsing alone.
    SamplePacketReader reader;
    SkippingSink skipping(widths);
    timer.restart();
    for (const QByteArray& page : pages)
        reader.parse(page, 0, page.size(), true, skipping);
    const double parseSeconds = Bench::seconds(timer);

    // The run: every page into the tracks, chunks saved as they fill, then the final save.
    timer.restart();
    for (const QByteArray& page : pages)
        parser.ParsePacket(page, 0, page.size());
    const double insertSeconds = Bench::seconds(timer);
    timer.restart();
    measurement.saveSingleTrackList(kSerial);
    const double finalSaveSeconds = Bench::seconds(timer);
    const double runSeconds = insertSeconds + finalSaveSeconds;

    // Every chunk written once more. Full chunks let their samples go when they closed: each is
    // loaded first, outside the timing, so that the save writes its samples.
    int chunks = 0;
    double saveSeconds = 0;
    for (Track* track : list->getAllTracks()) {
        for (TrackChunk* chunk : track->getTrackChunks()) {
            track->loadChunk(chunk);
            timer.restart();
            chunk->saveToDiskImmediate();
            saveSeconds += Bench::seconds(timer);
            track->releaseChunk(chunk);
            ++chunks;
        }
    }

    quint64 stored = 0;
    for (Track* track : list->getAllTracks())
        stored += track->getNumberOfSamples();

    std::printf("Flash pages parsed into tracks (folder %s)\n", qPrintable(home.path()));
    std::printf("  recording: %d pages (%.1f MB of flash), %llu packets at 200 Hz, %d tracks; "
                "generated in %.1f s\n",
        pages.size(), flashMb, static_cast<unsigned long long>(samples), widths.size(),
        generateSeconds);
    std::printf("  into tracks:   %8.1f MB/s  %9.0f pages/s  (%.3f s: %.3f s pages, %.3f s final "
                "save)\n",
        flashMb / runSeconds, pages.size() / runSeconds, runSeconds, insertSeconds,
        finalSaveSeconds);
    std::printf("  parsing alone: %8.1f MB/s  %9.0f pages/s  (%.3f s, %llu values)\n",
        flashMb / parseSeconds, pages.size() / parseSeconds, parseSeconds,
        static_cast<unsigned long long>(skipping.values));
    const double insertion = qMax(0.0, runSeconds - parseSeconds - saveSeconds);
    std::printf("  shares of the run: parsing %.0f %%, track insertion %.0f %%, chunk saving %.0f %% "
                "(%d chunks written again in %.3f s)\n",
        100.0 * parseSeconds / runSeconds, 100.0 * insertion / runSeconds,
        100.0 * saveSeconds / runSeconds, chunks, saveSeconds);
    std::printf("  samples stored: %llu; packets dropped by their CRC: %u\n",
        static_cast<unsigned long long>(stored), parser.getPacketsDroppedByCrc());

    measurement.unloadAllData();
    trackThread.quit();
    trackThread.wait();
    return 0;
}
