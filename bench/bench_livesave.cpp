// A live stream's start and its save every 5 s: three sensors streaming nine motion tracks each
// at 1000 Hz for 30 s of their time, fed to the live controller's parsers as fast as its parse
// thread takes them (the sensors' clocks are simulated; parsing and saving are the program's
// own). Saved the way the live controller saves (the tracks, lists and measurement the headers
// announce, and every 5 s what came since the last save, all on the controller's saving thread)
// and, in the same run, the way it saved before (at each announced track its list with every
// track and the measurement, the measurement again when the base frequency came, and every 5 s
// the measurement and its lists with their whole current chunks, all on the GUI thread; the
// controller's own saves run beside these, off the GUI thread). Prints the GUI thread's longest
// hold while the headers were entered (a timer beating every millisecond measures it), per save
// interval the longest hold while the save ran, the save's time and the chunk bytes it wrote,
// then the longest hold over the whole stream and the totals. Checks nothing.
//
// Runs in a temporary home and session folder of its own.
// Usage: bench_livesave [seconds] [--stacks]   (--stacks: where the GUI thread was while the start
// held it, from bench/GuiStallSampler.h)
#include "BenchTrackSession.h"

#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/MessageLists.h"
#include "Communication/Messages/Message.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/TrackList.h"
#include "OrvaniHelper.h"
#include "SessionPaths.h"

#include "GuiStallSampler.h"
#include "StandinLiveStream.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QSemaphore>
#include <QTimer>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const QList<quint64> kSerials {0x1D00000000A1ULL, 0x1D00000000A2ULL, 0x1D00000000A3ULL};
constexpr quint16 kRateHz = 1000;
constexpr qint64 kSaveEveryMs = 5000; // of the sensors' time, as the controller's interval
constexpr qint64 kStepMs = 20; // of the sensors' time, fed per turn of the event loop
bool g_stacks = false;

QVector<Standin::TrackConfig> motionTracks()
{
    QVector<Standin::TrackConfig> tracks;
    for (quint16 id : {0x110, 0x111, 0x112, 0x120, 0x121, 0x122, 0x130, 0x131, 0x132})
        tracks.append({id, 1, true, 4});
    return tracks;
}

// The chunk bytes written since the last look: new files, and files put in place anew.
class ChunkBytes
{
public:
    qint64 since(const QString& folder)
    {
        qint64 bytes = 0;
        QDirIterator files(folder, {QStringLiteral("*.bxtc")}, QDir::Files,
            QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            struct stat status = {};
            if (::stat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            const auto known = inodes.constFind(path);
            if (known != inodes.constEnd() && known.value() == status.st_ino)
                continue;
            bytes += status.st_size;
            inodes.insert(path, status.st_ino);
        }
        return bytes;
    }

private:
    QHash<QString, ino_t> inodes;
};

struct Tick
{
    double holdMs = 0; // the GUI thread's longest stretch without a turn of its loop
    double saveMs = 0;
    qint64 bytes = 0;
};

// The GUI thread's longest stretch without a turn of its event loop while it runs: a timer that
// beats every millisecond, the longest time between two beats.
class HoldMeter
{
public:
    HoldMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { beat(); });
    }
    void start()
    {
        longestMs = 0;
        since.start();
        timer.start();
        GuiStallSampler::arm(g_stacks);
    }
    double stop()
    {
        beat();
        timer.stop();
        GuiStallSampler::arm(false);
        return longestMs;
    }

private:
    void beat()
    {
        longestMs = qMax(longestMs, double(since.nsecsElapsed()) / 1e6);
        since.restart();
        GuiStallSampler::beat();
    }
    QTimer timer;
    QElapsedTimer since;
    double longestMs = 0;
};

struct Run
{
    double startHoldMs = 0; // while the headers' tracks were entered (and, the old way, saved)
    double stopHoldMs = 0;
    std::vector<Tick> ticks;
    double longestParseWaitMs = 0;
    double streamSeconds = 0;
};

// One stream of the three sensors into a new measurement, saved the new way (the controller's
// save on the pool) or the old way (whole, on this thread).
Run stream(
    DevicesModel* model, DeviceManager* manager, MeasurementController* measurements,
    bool oldWay, qint64 streamMs)
{
    Run run;
    LiveController live(nullptr, manager, measurements, nullptr);
    live.setSaveIntervalMs(24 * 3600 * 1000); // the bench starts each save at 5 s of stream time
    live.setKeepAliveIntervalMs(24 * 3600 * 1000);
    Q_UNUSED(model)
    Measurement* m = measurements->generateMeasurementOnHost();
    measurements->addMeasurementOnHostToList(m);
    m->setMeasurementType(0);
    for (quint64 serial : kSerials)
        m->addDeviceToMeasurement(serial);
    live.startDeviceLiveStream(m);
    std::vector<std::unique_ptr<Standin::StandinLiveStream>> streams;
    QList<Message*> parsers;
    for (quint64 serial : kSerials) {
        streams.push_back(std::make_unique<Standin::StandinLiveStream>(
            motionTracks(), kRateHz, true, serial, m->getMeasurementID(), 0));
        const QList<Message*>* listening
            = MessageLists::instance()->getListeningMessageList()->value(serial);
        if (listening && !listening->isEmpty())
            parsers.append(listening->last());
    }
    // Blocks this thread until the parse thread has parsed what was handed to it.
    const auto parsed = [&parsers] {
        if (parsers.isEmpty())
            return;
        QSemaphore done;
        QMetaObject::invokeMethod(
            parsers.first(), [&done] { done.release(); }, Qt::QueuedConnection);
        done.acquire();
    };
    const auto feed = [&](qint64 ms) {
        for (size_t i = 0; i < streams.size(); ++i)
            live.checkListeningMessages(kSerials.at(int(i)), streams[i]->advanceTo(ms));
    };

    // The old way saved at every announced track its list with all its tracks and the
    // measurement, and the measurement when the base frequency came, on this thread.
    if (oldWay) {
        QObject::connect(measurements, &MeasurementController::DeviceTrackListChanged, &live,
            [m](quint64 serial) {
                m->saveSingleTrackList(serial);
                m->saveToDisk();
            });
        QObject::connect(m, &Measurement::samplingRateChanged, &live, [m] { m->saveToDisk(); });
    }
    // The headers, and the tracks entered: the start, until every track is there and a while
    // after.
    const auto tracksEntered = [m] {
        int tracks = 0;
        for (quint64 serial : kSerials) {
            if (TrackList* list = m->getTrackListConst(serial))
                tracks += list->numberOfTracks();
        }
        return tracks;
    };
    HoldMeter hold;
    hold.start();
    feed(0);
    QElapsedTimer settle;
    settle.start();
    QElapsedTimer complete;
    while (!complete.isValid() || complete.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!complete.isValid() && tracksEntered() == kSerials.size() * motionTracks().size())
            complete.start();
        if (settle.elapsed() > 120000) {
            std::printf("  the tracks were not all entered in 120 s\n");
            break;
        }
    }
    run.startHoldMs = hold.stop();
    if (g_stacks)
        GuiStallSampler::print(stdout);
    parsed();

    const QString folder = SessionPaths::dataPath() + m->getMeasurementIDString();
    ChunkBytes bytes;
    bytes.since(folder);
    bool saving = false;
    Tick current;
    QElapsedTimer saveClock;
    QElapsedTimer beat;
    QObject::connect(&live, &LiveController::streamSaveFinished, &live, [&] {
        current.saveMs = double(saveClock.nsecsElapsed()) / 1e6;
        saving = false;
    });
    QElapsedTimer wall;
    wall.start();
    for (qint64 ms = kStepMs; ms <= streamMs; ms += kStepMs) {
        feed(ms);
        if (ms % 200 == 0) {
            // The parser keeps up with the sensors in real time; here it is waited for now and
            // then, and the wait is not the GUI thread's hold.
            QElapsedTimer wait;
            wait.start();
            parsed();
            run.longestParseWaitMs = qMax(run.longestParseWaitMs, double(wait.nsecsElapsed()) / 1e6);
            beat.restart();
        }
        if (ms % kSaveEveryMs == 0) {
            if (saving) {
                // The last save still runs: this interval's save waits for it, as the
                // controller's queue makes it.
                while (saving)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            current = Tick();
            saveClock.start();
            beat.start();
            if (oldWay) {
                m->saveToDisk();
                m->saveAllTrackLists();
                current.saveMs = double(saveClock.nsecsElapsed()) / 1e6;
            } else {
                saving = true;
                QMetaObject::invokeMethod(&live, "saveStreamDataToMeasurement");
            }
            current.holdMs = double(beat.nsecsElapsed()) / 1e6;
            beat.restart();
            if (!oldWay) {
                // The stream goes on while the save runs, as fast as the sensors send it (real
                // time); the longest stretch between two turns of this thread's loop is the
                // save's hold on it.
                const qint64 savedAtMs = ms;
                while (saving) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    current.holdMs = qMax(current.holdMs, double(beat.nsecsElapsed()) / 1e6);
                    beat.restart();
                    const qint64 due = savedAtMs + saveClock.elapsed() / kStepMs * kStepMs;
                    if (saving && due > ms && due <= streamMs && due % kSaveEveryMs != 0) {
                        ms = due;
                        feed(ms);
                    }
                }
            }
            current.bytes = bytes.since(folder);
            run.ticks.push_back(current);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    run.streamSeconds = double(wall.nsecsElapsed()) / 1e9;
    bool done = false;
    QObject::connect(&live, &LiveController::streamDataSaved, &live, [&done] { done = true; });
    hold.start();
    if (oldWay) {
        m->saveToDisk();
        m->saveAllTrackLists();
    }
    live.stopLiveStream();
    QElapsedTimer stopping;
    stopping.start();
    while (!done && stopping.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    run.stopHoldMs = hold.stop();
    return run;
}

double longestHold(const Run& run)
{
    double longest = qMax(run.startHoldMs, run.stopHoldMs);
    for (const Tick& tick : run.ticks)
        longest = qMax(longest, tick.holdMs);
    return longest;
}

void print(const char* name, const Run& run)
{
    std::printf("%s\n  start: longest GUI hold %.1f ms while the headers' tracks were entered\n",
        name, run.startHoldMs);
    std::printf("  %-6s %10s %10s %12s\n", "save", "hold ms", "save ms", "chunk bytes");
    double longest = 0;
    double holds = 0;
    double saves = 0;
    qint64 bytes = 0;
    for (size_t i = 0; i < run.ticks.size(); ++i) {
        const Tick& tick = run.ticks[i];
        std::printf("  %-6zu %10.1f %10.1f %12lld\n", i + 1, tick.holdMs, tick.saveMs,
            static_cast<long long>(tick.bytes));
        longest = qMax(longest, tick.holdMs);
        holds += tick.holdMs;
        saves += tick.saveMs;
        bytes += tick.bytes;
    }
    std::printf("  longest GUI hold %.1f ms, GUI holds together %.1f ms, saves together %.1f ms, "
                "%lld chunk bytes; longest wait for the parser %.1f ms; %.1f s of wall time\n",
        longest, holds, saves, static_cast<long long>(bytes), run.longestParseWaitMs,
        run.streamSeconds);
    std::printf("  stop: longest GUI hold %.1f ms; over the whole stream %.1f ms\n",
        run.stopHoldMs, longestHold(run));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Bench::TrackSession session("bench_livesave", argc, argv);
    if (!session.isValid())
        return 1;
    QStringList args = QCoreApplication::arguments().mid(1);
    g_stacks = args.removeAll(QStringLiteral("--stacks")) > 0;
    const qint64 streamMs = !args.isEmpty() ? qint64(args.first().toDouble() * 1000) : 30000;
    if (g_stacks)
        GuiStallSampler::install();

    DevicesModel model;
    MeasurementController measurements;
    DeviceManager manager(&measurements, &model, nullptr, nullptr);
    model.setMesurementController(&measurements);
    for (quint64 serial : kSerials) {
        manager.addDeviceBySerial(serial, QString());
        manager.updateDeviceFirmware(serial, QStringLiteral("190513120000V4KQ"));
        manager.setDeviceOnline(serial, true);
        manager.getDeviceBySerial(serial)->setUsbConnected(true);
    }
    OrvaniHelper::getInstance()->setDevicesModel(&model); // the packet layout's firmware

    std::printf("bench_livesave: %d sensors x 9 tracks x %d Hz, %.0f s of stream, a save every "
                "%lld s of it\n",
        int(kSerials.size()), kRateHz, double(streamMs) / 1000, kSaveEveryMs / 1000);
    const Run before = stream(&model, &manager, &measurements, true, streamMs);
    print("before: the start's and the interval's saves on the GUI thread, whole", before);
    const Run now = stream(&model, &manager, &measurements, false, streamMs);
    print("now: every save on the live controller's saving thread, only what is new", now);
    std::printf("longest GUI hold: start %.1f ms against %.1f ms before; whole stream %.1f ms "
                "against %.1f ms before\n",
        now.startHoldMs, before.startHoldMs, longestHold(now), longestHold(before));
    std::printf("load average: %s\n", qPrintable(Bench::loadAverage()));
    OrvaniHelper::getInstance()->setDevicesModel(nullptr);
    for (Measurement* m : measurements.getMeasurementsOnHost())
        delete m;
    if (g_stacks)
        GuiStallSampler::uninstall();
    return 0;
}
