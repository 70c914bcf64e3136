// The live stream's save every 5 s: three sensors streaming nine motion tracks each at 1000 Hz
// for 90 s of their time, fed to the live controller's parsers as fast as its parse thread takes
// them (the sensors' clocks are simulated; parsing and saving are the program's own). Saved the
// way the live controller saves (on the global pool, only what came since the last save) and, in
// the same run, the way it saved before (the measurement and its lists with their whole current
// chunks, on the GUI thread). Prints per save interval the GUI thread's longest hold while the
// save ran, the save's time and the chunk bytes it wrote, then the longest hold and the totals.
// Checks nothing.
//
// Runs in a temporary home and session folder of its own. Usage: bench_livesave [seconds]
#include "BenchTrackSession.h"

#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/MessageLists.h"
#include "Communication/Messages/Message.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvaniteDevice.h"
#include "OrvaniHelper.h"
#include "SessionPaths.h"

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

struct Run
{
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

    // The headers, and the tracks entered.
    feed(0);
    parsed();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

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
    live.stopLiveStream();
    QElapsedTimer stopping;
    stopping.start();
    while (!done && stopping.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return run;
}

void print(const char* name, const Run& run)
{
    std::printf("%s\n  %-6s %10s %10s %12s\n", name, "save", "hold ms", "save ms", "chunk bytes");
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
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Bench::TrackSession session("bench_livesave", argc, argv);
    if (!session.isValid())
        return 1;
    const qint64 streamMs = argc > 1 ? qint64(std::atof(argv[1]) * 1000) : 90000;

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
    print("before: the measurement with its whole current chunks, on the GUI thread",
        stream(&model, &manager, &measurements, true, streamMs));
    print("now: what came since the last save, on the pool",
        stream(&model, &manager, &measurements, false, streamMs));
    std::printf("load average: %s\n", qPrintable(Bench::loadAverage()));
    OrvaniHelper::getInstance()->setDevicesModel(nullptr);
    for (Measurement* m : measurements.getMeasurementsOnHost())
        delete m;
    return 0;
}
