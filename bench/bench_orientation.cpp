// The orientation processor over one hour of 100 Hz nine-axis motion (the stand-in sensor's
// synthetic motion) read from and written to real tracks, next to a bare loop of the same filter
// over plain arrays in the same run: samples per second of each and their ratio, for both
// filters. Prints figures; it checks nothing.
//
// One run of either side is at the mercy of the machine (a journal commit of somebody else, the
// CPU taken away for a few milliseconds), so both run in several rounds, the bare loop right
// before the processor each time, and the figures are the medians of the rounds next to the
// smallest and largest ratio of a single round. Every round's processor runs write a new output
// into a measurement of their own, as a first run over a recording does.
//
// Runs in a temporary home and session folder of its own. Usage: bench_orientation [seconds of
// motion, default 3600] [rounds, default 5]
#include "BenchSupport.h"
#include "DSP/Kernels/Orientation/OrientationFilters.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackFactory.h"
#include "MotionGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr quint64 kSerial = 0xbe01;
constexpr double kRate = 100.0;


// The motion in the tracks' units (the processor divides the gyroscope track by 60), and the
// same samples as the bare loop takes them.
QVector<Dsp::ImuSample> motion(int count)
{
    Standin::MotionGenerator generator;
    QVector<Dsp::ImuSample> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Standin::MotionState m = generator.at(i / kRate);
        Dsp::ImuSample s;
        s.gx = m.rateDps.x * M_PI / 180.0 * 60.0;
        s.gy = m.rateDps.y * M_PI / 180.0 * 60.0;
        s.gz = m.rateDps.z * M_PI / 180.0 * 60.0;
        s.ax = m.accelG.x;
        s.ay = m.accelG.y;
        s.az = m.accelG.z;
        s.mx = m.magUt.x;
        s.my = m.magUt.y;
        s.mz = m.magUt.z;
        out.append(s);
    }
    return out;
}

void addTracks(Measurement& m, const QVector<Dsp::ImuSample>& samples)
{
    const struct {
        Track::TrackIDs id;
        double Dsp::ImuSample::*value;
    } columns[] = {{Track::MPU9250_ACC_X_RAW, &Dsp::ImuSample::ax},
        {Track::MPU9250_ACC_Y_RAW, &Dsp::ImuSample::ay}, {Track::MPU9250_ACC_Z_RAW, &Dsp::ImuSample::az},
        {Track::MPU9250_GYR_X_RAW, &Dsp::ImuSample::gx}, {Track::MPU9250_GYR_Y_RAW, &Dsp::ImuSample::gy},
        {Track::MPU9250_GYR_Z_RAW, &Dsp::ImuSample::gz}, {Track::MPU9250_MAG_X_RAW, &Dsp::ImuSample::mx},
        {Track::MPU9250_MAG_Y_RAW, &Dsp::ImuSample::my}, {Track::MPU9250_MAG_Z_RAW, &Dsp::ImuSample::mz}};
    for (const auto& c : columns) {
        Track* track = m.AddTrackFromID(kSerial, c.id, 0);
        for (int i = 0; i < samples.size(); ++i)
            track->addScalarSample(quint32(i), samples.at(i).*c.value);
        track->saveAndReleaseData();
    }
}

// The filter over the plain arrays, as the processor feeds it (gyroscope divided by 60).
double bareLoop(Dsp::OrientationAlgorithm algorithm, const QVector<Dsp::ImuSample>& samples,
    double* checksum)
{
    Dsp::OrientationGains gains;
    gains.sampleFreq = kRate;
    Dsp::OrientationState state;
    QVector<Dsp::OrientationState> out(samples.size());
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < samples.size(); ++i) {
        Dsp::ImuSample s = samples.at(i);
        s.gx /= 60.0;
        s.gy /= 60.0;
        s.gz /= 60.0;
        if (algorithm == Dsp::OrientationAlgorithm::Mahony)
            Dsp::mahonyUpdate(state, gains, s);
        else
            Dsp::madgwickUpdate(state, gains, s);
        out[i] = state;
    }
    const double elapsed = Bench::seconds(timer);
    *checksum = out.last().q0 + out.last().q1;
    return elapsed;
}

// What the calling thread used in a span: CPU seconds, page faults and how often it gave up the
// CPU (waiting) or had it taken away (the machine's load).
struct ThreadUsage
{
    double cpu = 0;
    long faults = 0;
    long waits = 0;
    long preempted = 0;
};

ThreadUsage threadUsage()
{
    rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    ThreadUsage out;
    out.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    out.faults = u.ru_minflt + u.ru_majflt;
    out.waits = u.ru_nvcsw;
    out.preempted = u.ru_nivcsw;
    return out;
}

ThreadUsage operator-(const ThreadUsage& a, const ThreadUsage& b)
{
    return {a.cpu - b.cpu, a.faults - b.faults, a.waits - b.waits, a.preempted - b.preempted};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double processorRun(Measurement& m, int algo, ThreadUsage* used)
{
    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    processor.setAttribute(QStringLiteral("quatAlgo"), algo);
    const ThreadUsage before = threadUsage();
    QElapsedTimer timer;
    timer.start();
    processor.calcDeviceQuaternions(kSerial);
    const double elapsed = Bench::seconds(timer);
    *used = threadUsage() - before;
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench_orientation-XXXXXX"));
    if (!home.isValid())
        return 1;
    Bench::useHome(home.path());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    Bench::selectSession(home.path());
    QThread registryThread;
    TrackChunkRegistry::getInstance()->registerWorkerThread(
        &registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread.start();
    // Tracks and lists live on a thread of their own, as in the program: a list's saves are
    // queued to it.
    QThread trackThread;
    TrackFactory::registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();

    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 3600;
    const int rounds = qMax(1, argc > 2 ? QByteArray(argv[2]).toInt() : 5);
    const int count = int(seconds * kRate);
    const QVector<Dsp::ImuSample> samples = motion(count);
    std::vector<std::unique_ptr<Measurement>> measurements;
    for (int round = 0; round < rounds; ++round) {
        measurements.push_back(std::make_unique<Measurement>(nullptr, 0xbe25 + quint64(round)));
        Measurement& measurement = *measurements.back();
        measurement.setSamplingRate(quint16(kRate));
        measurement.addDeviceToMeasurement(kSerial);
        addTracks(measurement, samples);
    }

    std::printf("Orientation processor, %d s of 100 Hz nine-axis motion (%d samples), %d rounds, "
                "load %s\n",
        seconds, count, rounds, qPrintable(Bench::loadAverage()));
    std::vector<double> bareTimes[2];
    std::vector<double> processorTimes[2];
    std::vector<double> ratios[2];
    std::vector<double> checksums[2];
    for (int round = 0; round < rounds; ++round) {
        for (int algo : {0, 1}) {
            const auto algorithm = algo == 0 ? Dsp::OrientationAlgorithm::Madgwick
                                             : Dsp::OrientationAlgorithm::Mahony;
            double checksum = 0;
            const double bare = bareLoop(algorithm, samples, &checksum);
            ThreadUsage used;
            const double through = processorRun(*measurements[size_t(round)], algo, &used);
            bareTimes[algo].push_back(bare);
            processorTimes[algo].push_back(through);
            ratios[algo].push_back(bare / through);
            checksums[algo].push_back(checksum);
            std::printf("round %d %-9s bare %6.1f ms, processor %6.1f ms wall, %5.1f ms CPU, "
                        "ratio %.3f (%ld page faults, %ld waits, %ld preemptions)\n",
                round + 1, algo == 0 ? "Madgwick" : "Mahony", bare * 1e3, through * 1e3,
                used.cpu * 1e3, bare / through, used.faults, used.waits, used.preempted);
        }
    }
    std::printf("%-10s %16s %16s %8s %16s\n", "filter", "bare loop/s", "processor/s", "ratio",
        "rounds' ratios");
    for (int algo : {0, 1}) {
        const double bare = median(bareTimes[algo]);
        const double through = median(processorTimes[algo]);
        const auto [low, high] = std::minmax_element(ratios[algo].begin(), ratios[algo].end());
        std::printf("%-10s %16.0f %16.0f %8.3f    %.3f - %.3f   (checksum %.6f)\n",
            algo == 0 ? "Madgwick" : "Mahony", count / bare, count / through, bare / through, *low,
            *high, checksums[algo].back());
    }
    std::printf("load afterwards %s\n", qPrintable(Bench::loadAverage()));
    measurements.clear();
    trackThread.quit();
    trackThread.wait();
    registryThread.quit();
    registryThread.wait();
    return 0;
}
