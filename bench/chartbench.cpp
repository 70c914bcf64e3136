// Chart feed figures: one hour of a 100 Hz accelerometer (three columns, one line series each)
// requested into a 2000-pixel line chart. Prints the time from the requests to the three series
// filled, the backend thread's CPU time for them, and the longest time the GUI thread was kept
// from its event loop in that span, next to the baseline of reading and installing every sample
// on the GUI thread itself: with the chunks on disk (first request of the program, then again),
// in memory, and at the end out of the system's file cache as well. Argument: rounds (5).
#include "BenchSupport.h"
#include "Controller/MeasurementController.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "OrvaniFactory.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>

#include <cmath>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace QtCharts;

namespace {

constexpr quint64 kMeasurement = 0x4242;
constexpr quint64 kSerial = 0xc0ffee;
constexpr int kSamples = 3600 * 100;
const Track::TrackIDs kAxes[3] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};

double cpuNs(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Lays out the charts made so far, as a chart on screen is laid out before its data arrives: the
// legend's layout posts the chart's own.
void layOut()
{
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Writes the files under folder to the disk and drops them from the system's file cache, as after
// a restart of the machine; answers how many files it dropped.
int evictFromFileCache(const QString& folder)
{
    int evicted = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const int fd = ::open(QFile::encodeName(it.next()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0)
            ++evicted;
        ::close(fd);
    }
    return evicted;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/chartbench-XXXXXX"));
    if (!home.isValid())
        return 1;
    Bench::useHome(home.path());
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    Bench::selectSession(home.path());

    QThread registryThread;
    TrackChunkRegistry::getInstance()->registerWorkerThread(&registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread.start();
    QThread trackThread;
    OrvaniFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();

    auto* measurements = new MeasurementController;
    measurements->addMeasurementOnHost(kMeasurement);
    Measurement* measurement = measurements->getMeasurementOnHostById(kMeasurement);
    measurement->addDeviceToMeasurement(kSerial);
    measurement->setSamplingRate(100);
    for (int axis = 0; axis < 3; ++axis) {
        Track* track = measurement->AddTrackFromID(kSerial, kAxes[axis], 0);
        for (int i = 0; i < kSamples; ++i)
            track->addScalarSample(quint32(i), std::sin(i * 0.001 * (axis + 1)) + (i % 97) * 0.01);
        track->saveAndReleaseData();
    }

    QThread plotterThread;
    auto* backend = new PlotterBackend(measurements);
    backend->registerWorkerThread(&plotterThread, QStringLiteral("plotterBackendThread"));
    plotterThread.start();

    std::printf("Chart feed: %d samples x 3 columns (one hour at 100 Hz) into a 2000-pixel line chart; "
                "load average %.1f\n", kSamples, loadAverage());
    std::printf(
        "Each round: the feed with the chunks on disk, the baseline, then the feed with the chunks in memory.\n"
        "Round 1's first feed is cold for the program: the tracks were saved and released as an upload leaves them\n"
        "(full chunks' files in the system's file cache, not in memory; each track's last chunk still in memory)\n"
        "and the backend thread has served no request yet. Later rounds take every chunk out of memory first (as\n"
        "the registry does after its release interval). The baseline loads every chunk; the registry keeps them\n"
        "for the second feed. Each chart is laid out before the clock starts, as a chart on screen is.\n");
    TrackList* list = measurement->getTrackListConst(kSerial);
    // The backend thread's CPU time: on a loaded machine the time to the filled series is mostly
    // the wait for a CPU, this is what the feed itself costs.
    clockid_t backendClock = CLOCK_THREAD_CPUTIME_ID;
    QMetaObject::invokeMethod(
        backend, [&] { pthread_getcpuclockid(pthread_self(), &backendClock); },
        Qt::BlockingQueuedConnection);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 5;
    Bench::LoopWatch watch;
    // The feed: requests from the GUI thread, filled from "plotterBackendThread".
    const auto feed = [&](int round, const char* what) {
        QChart chart;
        QLineSeries series[3];
        for (QLineSeries& s : series)
            chart.addSeries(&s);
        layOut();
        watch.start();
        QElapsedTimer clock;
        clock.start();
        const double backendCpu = cpuNs(backendClock);
        qint64 inCalls = 0;
        for (int axis = 0; axis < 3; ++axis) {
            PlotterBackendParameters* params = backend->getParams();
            params->setSeries2D({QVariant::fromValue<QObject*>(&series[axis])});
            params->setMeasurementIdStr(QString::number(kMeasurement, 16));
            params->setDeviceIdStr(QString::number(kSerial, 16));
            params->setTrackId(kAxes[axis]);
            QElapsedTimer call;
            call.start();
            backend->updateXY(params);
            inCalls += call.nsecsElapsed();
        }
        // Stopped by the fill itself, so that the time is not rounded to some polling step.
        QEventLoop untilFilled;
        for (QLineSeries& s : series)
            QObject::connect(&s, &QXYSeries::pointsReplaced, &untilFilled, [&] {
                if (series[0].count() > 0 && series[1].count() > 0 && series[2].count() > 0)
                    untilFilled.quit();
            });
        if (series[0].count() == 0 || series[1].count() == 0 || series[2].count() == 0)
            untilFilled.exec();
        const double filledMs = double(clock.nsecsElapsed()) / 1e6;
        const double backendMs = (cpuNs(backendClock) - backendCpu) / 1e6;
        watch.stop();
        std::printf(
            "feed      round %d %-10s: filled in %6.1f ms (backend CPU %5.1f ms), GUI thread's longest gap "
            "%5.2f ms (%.2f ms of it on the CPU; %.2f ms in the update calls), %d points per series\n",
            round + 1, what, filledMs, backendMs, watch.longestMs(), watch.longestCpuMs(),
            double(inCalls) / 1e6, series[0].count());
        for (QLineSeries& s : series)
            chart.removeSeries(&s);
    };
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            list->lock();
            for (const Track::TrackIDs id : kAxes)
                list->getTrackById(quint16(id), false)->unloadData();
            list->unlock();
        }
        feed(round, round == 0 ? "(cold)" : "(disk)");

        // Baseline: every sample read and installed on the GUI thread.
        QChart baseChart;
        QLineSeries base[3];
        for (QLineSeries& s : base)
            baseChart.addSeries(&s);
        layOut();
        QElapsedTimer clock;
        clock.start();
        for (int axis = 0; axis < 3; ++axis) {
            list->lock();
            Track* track = list->getTrackById(quint16(kAxes[axis]), false);
            const Dsp::ScalarSeries samples = TrackRangeReader::readScalar(track, 0, Track::kAllSamples);
            list->unlock();
            QVector<QPointF> points;
            points.reserve(samples.numbers.size());
            for (int i = 0; i < samples.numbers.size(); ++i)
                points.append(QPointF(samples.numbers.at(i), samples.values.at(i)));
            base[axis].replace(points);
        }
        const double baseMs = double(clock.nsecsElapsed()) / 1e6;
        std::printf("baseline  round %d           : filled in %7.1f ms, GUI thread blocked %7.1f ms, %d points per series\n",
            round + 1, baseMs, baseMs, base[0].count());
        for (QLineSeries& s : base)
            baseChart.removeSeries(&s);

        feed(round, "(memory)");
    }
    // Last, the chunk files out of memory and out of the system's file cache: the first chart of
    // a measurement after the machine started, read from the disk itself.
    list->lock();
    for (const Track::TrackIDs id : kAxes)
        list->getTrackById(quint16(id), false)->unloadData();
    list->unlock();
    const int evicted = evictFromFileCache(home.path());
    std::printf("%d files of the session dropped from the system's file cache:\n", evicted);
    feed(rounds, "(uncached)");

    plotterThread.quit();
    plotterThread.wait();
    delete backend;
    measurement->unloadAllData();
    delete measurements;
    trackThread.quit();
    trackThread.wait();
    OrvaniFactory::instance()->registerWorkerThread(nullptr, QString());
    registryThread.quit();
    registryThread.wait();
    return 0;
}
