// Speed and memory of the activity-monitoring pipeline: one kit (hip and backpack sensors at
// 64 Hz, a heart-rate belt, pressure) of a number of days processed end to end, next to the time
// it takes to read the same raw tracks chunk by chunk in the same run. The ratio of the two is
// the figure; the peak resident memory of each part and the load average are printed beside it.
// Checks nothing.
//
// Runs in a temporary home and session folder of its own. Usage: bench_merelprocessing [days]
// [--digest]; with --digest it also prints a digest of every stored track of the kit (see
// printDigests), to compare the outputs of two builds exactly.
#include "BenchTrackSession.h"
#include "DSP/MerelProcessor.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/TrackList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThreadPool>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr quint64 kHip = 0x41;
constexpr quint64 kBackpack = 0x42;
constexpr quint64 kKit = 0x51;
constexpr quint32 kPerDay = 64u * 86400u;

// Days of walking, standing and sitting in turns of a few minutes.
double accelerationAt(quint32 n, int axis, double phase)
{
    const quint32 minute = n / 3840;
    const bool walking = (minute * 7 + quint32(phase * 3)) % 5 < 2;
    const double t = n / 64.0;
    if (axis == 2) {
        const int d = int(n % 32) - 16;
        return 1.0 + (walking ? 0.9 * std::exp(-0.5 * (d / 2.0) * (d / 2.0)) : 0.0)
            + 0.01 * std::sin(t * 5.1 + phase);
    }
    const double sway = walking ? 0.45 * std::sin(2 * M_PI * 1.9 * t + phase) : 0.0;
    return sway + 0.02 * std::sin(t * (axis + 1) * 0.7 + phase);
}

void addRawSensor(Measurement& measurement, quint64 serial, quint32 samples, double phase)
{
    for (int axis = 0; axis < 3; ++axis) {
        Track* track = measurement.AddTrackFromID(
            serial, Track::TrackIDs(Track::MPU9250_ACC_X_RAW + axis), 0);
        for (quint32 n = 0; n < samples; ++n) {
            track->addScalarSample(n, accelerationAt(n, axis, phase));
            // Written out as an upload leaves it, a part at a time.
            if (n % 1000000 == 999999)
                track->saveAndReleaseData();
        }
        track->saveAndReleaseData();
    }
}

void addBeltAndPressure(Measurement& measurement, quint32 samples)
{
    Track* hr = measurement.AddTrackFromID(kHip, Track::BLE_HEARTRATE, 0);
    Track* rr = measurement.AddTrackFromID(kHip, Track::BLE_RR_INTERVAL, 0);
    Track* pressure = measurement.AddTrackFromID(kHip, Track::MS5637_PRESS, 0);
    for (quint32 n = 0; n < samples; n += 64) {
        const double bpm = 65.0 + 25.0 * (1 + std::sin(n / 500000.0)) / 2 + (n / 64) % 5;
        hr->addScalarSample(n, bpm);
        rr->addScalarSample(n + 3, std::round(60000.0 / bpm));
        pressure->addScalarSample(n, 960.0 + 2.0 * std::sin(n / 900000.0));
    }
    for (Track* t : {hr, rr, pressure})
        t->saveAndReleaseData();
}

// The baseline: every raw sample of the kit read chunk by chunk, as the pipeline reads them
// (each chunk out of memory again once read).
double readRawTracks(Measurement& measurement, double* checksum)
{
    QElapsedTimer timer;
    timer.start();
    const TrackRangeReader::ReleaseWhatIsRead releaseWhatIsRead;
    double sum = 0.0;
    for (quint64 serial : {kHip, kBackpack}) {
        TrackList* list = measurement.getTrackListConst(serial);
        for (int axis = 0; axis < 3; ++axis) {
            Track* track = list
                ? list->getTrackById(quint16(Track::MPU9250_ACC_X_RAW + axis), false)
                : nullptr;
            for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
                const Dsp::ScalarSeries s
                    = TrackRangeReader::readScalar(track, range.first, range.second);
                for (double v : s.values)
                    sum += v;
            }
        }
    }
    *checksum = sum;
    return Bench::seconds(timer);
}

// With --digest: one line per stored track of the kit's sensors, in the list's order: its id,
// its sample count and a hash over every sample number and every value's bits, so that the
// outputs of two builds can be compared exactly.
void printDigests(Measurement& measurement)
{
    const TrackRangeReader::ReleaseWhatIsRead releaseWhatIsRead;
    for (quint64 serial : {kHip, kBackpack}) {
        TrackList* list = measurement.getTrackListConst(serial);
        if (!list)
            continue;
        for (Track* track : list->getAllTracks()) {
            quint64 hash = 1469598103934665603ULL;
            qint64 count = 0;
            const auto mix = [&hash](quint64 bits) {
                for (int i = 0; i < 8; ++i, bits >>= 8)
                    hash = (hash ^ (bits & 0xff)) * 1099511628211ULL;
            };
            const auto mixValue = [&mix](double value) {
                quint64 bits = 0;
                std::memcpy(&bits, &value, sizeof bits);
                mix(bits);
            };
            for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
                if (track->getType() == Vector) {
                    const Dsp::VectorSeries rows
                        = TrackRangeReader::readVector(track, range.first, range.second);
                    for (int i = 0; i < rows.size(); ++i, ++count) {
                        mix(rows.numbers.at(i));
                        for (double v : rows.rows.at(i))
                            mixValue(v);
                    }
                } else if (track->getType() == Scalar) {
                    const Dsp::ScalarSeries s
                        = TrackRangeReader::readScalar(track, range.first, range.second);
                    for (int i = 0; i < s.size(); ++i, ++count) {
                        mix(s.numbers.at(i));
                        mixValue(s.values.at(i));
                    }
                } else {
                    for (quint32 n : TrackRangeReader::readNumbers(track, range.first, range.second)) {
                        mix(n);
                        ++count;
                    }
                }
            }
            std::printf("digest %llx %04x %lld %016llx\n", static_cast<unsigned long long>(serial),
                unsigned(track->getTrackId()), static_cast<long long>(count),
                static_cast<unsigned long long>(hash));
        }
    }
}

// Runs work on a pool thread while this thread's event loop runs, as in the program: the chunk
// registry's periodic release pass lives in this thread.
void runBesideEventLoop(const std::function<void()>& work)
{
    QEventLoop loop;
    QThreadPool::globalInstance()->start([&loop, &work] {
        work();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    Bench::TrackSession home("bench_merelprocessing", argc, argv);
    if (!home.isValid())
        return 1;
    const bool digest = QCoreApplication::arguments().contains(QStringLiteral("--digest"));
    const double days = argc > 1 && argv[1][0] != '-' ? std::atof(argv[1]) : 7.0;
    if (!(days > 0))
        return 1;
    // Counts and steps computed on the host from the raw tracks.
    Helper::getInstance()->setSetting(QStringLiteral("MEREL/PreferTargetValues"), false);
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), OrvaniHelper::MEREL);

    const quint32 samples = quint32(days * kPerDay);
    const QDateTime start(QDate(2026, 5, 4), QTime(8, 0));
    Measurement measurement(nullptr, 0xbe);
    measurement.setLabel(QStringLiteral("Bench"));
    measurement.setStartTime(start);
    measurement.setStopTime(start.addSecs(qint64(samples / 64)));
    measurement.setSamplingRate(64);
    MerelKit original(kKit);
    original.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Bench"));
    original.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
    original.setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QString::number(kBackpack, 16));
    original.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_UPLOADED));
    MerelKit* kit = qobject_cast<MerelKit*>(measurement.copyKitToMeasurement(&original));
    if (!kit)
        return 1;
    QElapsedTimer making;
    making.start();
    addRawSensor(measurement, kHip, samples, 0.0);
    addRawSensor(measurement, kBackpack, samples, 1.3);
    addBeltAndPressure(measurement, samples);
    measurement.saveAllTrackLists();
    measurement.releaseAllTrackLists();
    std::printf("days: %.2f  raw samples: %u per axis, 6 axes  (made in %.1f s)\n", days, samples,
        Bench::seconds(making));

    Bench::resetPeak();
    double checksum = 0.0;
    double readSeconds = 0.0;
    runBesideEventLoop([&] { readSeconds = readRawTracks(measurement, &checksum); });
    const long readPeak = Bench::statusKb("VmHWM:");
    measurement.releaseAllTrackLists();

    Bench::resetPeak();
    const long before = Bench::statusKb("VmRSS:");
    MerelProcessor processor;
    processor.setInputMeasurement(&measurement);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = Bench::cpuSeconds();
    runBesideEventLoop([&] { processor.startProcessKit(true, QString::number(kKit, 16)); });
    const double pipelineSeconds = Bench::seconds(timer);
    const double pipelineCpu = Bench::cpuSeconds() - cpuBefore;
    const long pipelinePeak = Bench::statusKb("VmHWM:");
    QCoreApplication::processEvents();

    std::printf("load average: %s   (checksum %.3f)\n", qPrintable(Bench::loadAverage()), checksum);
    std::printf("read raw tracks: %.2f s   peak resident %ld kB\n", readSeconds, readPeak);
    std::printf("whole pipeline:  %.2f s   peak resident %ld kB (%ld kB before), CPU %.2f s\n",
        pipelineSeconds, pipelinePeak, before, pipelineCpu);
    std::printf("ratio (pipeline / read): %.2f   kit state %d\n", pipelineSeconds / readSeconds,
        kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt());
    if (digest)
        runBesideEventLoop([&] { printDigests(measurement); });
    return 0;
}
