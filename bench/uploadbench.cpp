// Figures of a whole upload: stand-in sensors in a process of their own record a general-
// recording set-up (accelerometer, gyroscope and magnetometer at 1000 Hz, pressure and
// temperature), and the host uploads them side by side over pseudo-terminals and over loopback
// TCP (stand-in Wi-Fi bridges), writing the communication logs as the program does by default.
// The recording's length is given in MB of flash per sensor: the stand-ins stop taking samples at
// that many pages, however late the host's stop comes, and the bench prints what the flash really
// held.
//
// Per run: MB/s over all sensors, host CPU seconds per MB, the host's memory before and at its
// peak during the upload, and how long the GUI thread was kept from a 2 ms timer on it (the
// longest wait and the waits longer than a 16 ms frame). Beside it, how long the GUI thread
// actually ran in those waits (its own CPU clock: work of ours that blocked it) and the same
// timer on a thread of the same process with nothing else to do (what the scheduler alone costs
// at this load): a wait the GUI thread did not run through is the machine's, not the program's.
// The kernel's scheduler statistics split that further: the longest wait less the GUI thread's
// time ready to run but queued for a processor is what the program itself kept it (its work, or
// a sleep on a lock or the disk).
// Two lengths in the same run, so a peak that grows with the length shows. An upload that fails
// is reported with its figures, never skipped. Checks nothing.
//
// The CPU figure is the host's alone: the stand-ins run in a process of their own, and the
// stack sampler's watchdog thread only runs with --stacks; the idle thread's probe is taken out
// of it (its thread is listed apart). It is the whole process's over the upload, so it holds what
// the host spends anyway meanwhile: what the host spends while idle (its own timers for a second,
// then a second with the probe ticking) is measured before each upload, printed beside it (by
// thread too), and the upload's figure is printed a second time with that idle cost over the
// upload's duration taken out. The CPU of the upload is also split by thread (threads that ended
// during the upload summed apart), with the page faults per MB.
//
// Runs in a temporary home and session folder of its own. Usage:
//   uploadbench [MB per sensor, short, default 2] [MB per sensor, long, default 8] [sensors, default 4]
//               [--stacks]   also prints where the GUI thread was when a wait passed a frame
//               [--pty | --tcp]   only that transport
#include "BenchSupport.h"
#include "GuiStallSampler.h"

#include "../tests/workflow/WorkflowHost.h"

#include "Communication/Network/WifiReceiver.h"
#include "Communication/SerialPortList.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Store.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Helper.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double kTimeFactor = 120; // two minutes of the sensor's clock a second
constexpr quint64 kFirstSerial = 0xb0b0b0b0ULL;
// Flash the set-up fills per second of the sensor's clock (three 3-axis sensors at 1000 Hz,
// pressure and temperature, packet headers included); only used to pick the recording time,
// the figures use what the flash really holds.
constexpr double kFlashBytesPerSecond = 23100;

bool g_stacks = false;

// Where the CPU of the process went between two looks, by thread name, largest first, each with
// the part of it spent in the kernel and the times it was put on a processor; per MB (divisor
// the megabytes) or per second (the seconds).
void printThreadShares(const Bench::ThreadTimes& before, const Bench::ThreadTimes& after, double total,
    double divisor, const char* heading = "host CPU by thread, s/MB")
{
    QHash<QString, double> byName;
    QHash<QString, double> systemByName;
    QHash<QString, double> runsByName;
    double listed = 0;
    for (auto it = after.seconds.cbegin(); it != after.seconds.cend(); ++it) {
        const double spent = it.value() - before.seconds.value(it.key(), 0);
        if (spent <= 0)
            continue;
        byName[after.names.value(it.key())] += spent;
        systemByName[after.names.value(it.key())]
            += after.system.value(it.key()) - before.system.value(it.key(), 0);
        runsByName[after.names.value(it.key())]
            += after.runs.value(it.key()) - before.runs.value(it.key(), 0);
        listed += spent;
    }
    QList<QPair<double, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.append({it.value(), it.key()});
    sorted.append({std::max(0.0, total - listed), QStringLiteral("(threads that ended)")});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("  %s (of it in the kernel, times on a processor):", heading);
    for (const auto& entry : qAsConst(sorted)) {
        if (entry.first / divisor < 0.0005)
            continue;
        std::printf(" %s %.4f", qPrintable(entry.second), entry.first / divisor);
        if (systemByName.contains(entry.second)) {
            std::printf(" (%.4f, %.0f)", systemByName.value(entry.second) / divisor,
                runsByName.value(entry.second) / divisor);
        }
        std::printf(";");
    }
    std::printf("\n");
}

long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void setSetting(const char* key, const QVariant& value)
{
    Helper::getInstance()->setSetting(QString::fromLatin1(key), value);
}

// The waits sleep in the event loop as the program does between events: processEvents with a
// time limit does not wait for events, it returns at once when there are none, and a loop
// around it keeps a processor busy and counts that against the upload.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer look; // wakes the loop to look at the condition again
    look.start(20);
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Sleeps in the event loop for ms. One timer at the end, no look every 20 ms: the idle host's
// figures are taken in such a sleep, and the bench's own wake-ups would count as the host's.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QList<quint64> serials(int count)
{
    QList<quint64> list;
    for (int i = 0; i < count; ++i)
        list.append(kFirstSerial + quint64(i));
    return list;
}

// The host side with the state checks the runs wait on.
struct Host : WorkflowHost
{
    Host()
        : WorkflowHost(InterfaceManager::kScanIntervalMs)
    {
    }

    static constexpr qint64 kAskAgainMs = 5000;

    OrvaniteDevice::DeviceState state(quint64 serial)
    {
        OrvaniteDevice* device = manager->getDeviceBySerial(serial);
        return device ? device->getState() : OrvaniteDevice::STATE_NOT_CONNECTED;
    }
    bool waitForState(const QList<quint64>& devices, OrvaniteDevice::DeviceState wanted)
    {
        const auto all = [&] {
            return std::all_of(devices.cbegin(), devices.cend(),
                [&](quint64 serial) { return state(serial) == wanted; });
        };
        // A state request is six queries in the device's queue. Asked every second, on a
        // loaded machine they piled up faster than four sensors answered them, and the state
        // read was ever older than the recording: a device is asked again only every few
        // seconds, and the wait is long enough for a loaded machine.
        QHash<quint64, QElapsedTimer> asked;
        return waitFor(
            [&] {
                if (all())
                    return true;
                for (quint64 serial : devices) {
                    if (state(serial) == wanted)
                        continue;
                    QElapsedTimer& last = asked[serial];
                    if (!last.isValid() || last.elapsed() >= kAskAgainMs) {
                        setup->requestDeviceState(serial);
                        last.start();
                    }
                }
                runFor(500);
                return all();
            },
            180000);
    }
};

QList<SerialPortEntry> g_ports;

// The stand-in program, stopped when this goes. Started with posix_spawn, not QProcess's fork:
// after a fork every page of the host faults once more on its next write, which the program
// itself never pays during an upload (it starts nothing by fork then), so the figures would count
// the bench's own start of its peer.
struct Standin
{
    Standin(const QList<quint64>& devices, int pages, const QStringList& arguments)
    {
        QStringList hex;
        for (quint64 serial : devices)
            hex.append(QString::number(serial, 16));
        // The recordings stop taking samples at the length asked for, however late the host's
        // stop comes.
        const QStringList all = QStringList {QStringLiteral("--serial"),
                                    hex.join(QLatin1Char(',')), QStringLiteral("--time-factor"),
                                    QString::number(kTimeFactor), QStringLiteral("--record-pages"),
                                    QString::number(pages)}
            + arguments;
        QList<QByteArray> storage {QByteArrayLiteral(ORVANI_STANDIN_PROGRAM)};
        for (const QString& argument : all)
            storage.append(argument.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& each : storage)
            argv.push_back(each.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Standard error stays the bench's, as the stand-in's own messages are worth seeing.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        readEnd = out[0];
        fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    }
    ~Standin()
    {
        // A stand-in already collected is never signalled: its number may be another process's now.
        if (pid > 0 && !ended) {
            kill(pid, SIGTERM);
            if (!waitUntilEnded(5000)) {
                kill(pid, SIGKILL);
                waitUntilEnded(5000);
            }
        }
        if (readEnd >= 0)
            ::close(readEnd);
    }
    bool running()
    {
        if (pid <= 0 || ended)
            return false;
        // Collected now, or not ours to wait for (an error): either way it runs no more for us.
        if (waitpid(pid, nullptr, WNOHANG) != 0)
            ended = true;
        return !ended;
    }
    bool waitUntilEnded(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!ended) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                ended = true;
            else if (clock.elapsed() > timeoutMs)
                return false;
            else
                QThread::msleep(10);
        }
        return true;
    }
    // The first `count` lines the program prints that hold `text`.
    QStringList linesWith(const QString& text, int count, int timeoutMs = 10000)
    {
        QStringList found;
        waitFor(
            [&] {
                char buffer[4096];
                qint64 got = 0;
                while (readEnd >= 0 && (got = ::read(readEnd, buffer, sizeof buffer)) > 0)
                    pending.append(buffer, int(got));
                int newline = 0;
                while ((newline = pending.indexOf('\n')) >= 0) {
                    const QString line = QString::fromLocal8Bit(pending.left(newline)).trimmed();
                    pending.remove(0, newline + 1);
                    if (line.contains(text))
                        found.append(line);
                }
                return found.size() >= count || got == 0 || !running();
            },
            timeoutMs);
        return found;
    }
    pid_t pid = -1;
    int readEnd = -1;
    bool ended = false;
    QByteArray pending;
};

// Gaps between the ticks of a 2 ms timer on the thread the probe lives on: how long the thread
// was kept from its events. Each tick also reads the thread's own CPU clock, so a gap splits into
// the time the thread ran (busy with other events: our work) and the time it did not run (asleep
// past the timer, or ready but not scheduled: the machine's load).
class TimerProbe : public QObject
{
public:
    static constexpr int kTickMs = 2;
    static constexpr qint64 kFrameNs = 16000000;

    explicit TimerProbe(bool beatsTheSampler)
        : timer(this)
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kTickMs);
        connect(&timer, &QTimer::timeout, this, [this, beatsTheSampler] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const qint64 queued = queuedNs();
            const qint64 gap = now - last;
            const qint64 busy = cpu - lastCpu;
            // Ready to run but left waiting for a processor by the scheduler: the load's share.
            const qint64 kept = gap - std::min(gap, queued - lastQueued);
            last = now;
            lastCpu = cpu;
            lastQueued = queued;
            if (gap > longest) {
                longest = gap;
                busyInLongest = busy;
            }
            longestKept = std::max(longestKept, kept);
            if (kept > kFrameNs)
                ++keptOverFrame;
            if (gap > kFrameNs) {
                ++overFrame;
                blockedOverFrame += gap;
                busyOverFrame += busy;
                mostBusy = std::max(mostBusy, busy);
            }
            ++ticks;
            if (beatsTheSampler)
                GuiStallSampler::beat();
        });
    }
    // On the probe's thread.
    void start()
    {
        reset();
        // "thread-self" names the thread that opens it: this one.
        if (schedstat < 0)
            schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        clock.start();
        last = 0;
        lastCpu = startCpu = threadCpuNs();
        lastQueued = queuedNs();
        timer.start();
    }
    void stop()
    {
        timer.stop();
        spent = threadCpuNs() - startCpu;
    }
    ~TimerProbe() override
    {
        if (schedstat >= 0)
            ::close(schedstat);
    }
    void reset()
    {
        longest = busyInLongest = blockedOverFrame = busyOverFrame = mostBusy = longestKept = 0;
        overFrame = keptOverFrame = ticks = 0;
    }

    // The time this thread has spent ready to run but waiting for a processor (the kernel's
    // scheduler statistics: time on a processor, time waiting in the run queue, time slices);
    // 0 where the kernel does not keep them, so a gap then counts whole.
    qint64 queuedNs() const
    {
        char text[96];
        if (schedstat < 0)
            return 0;
        const ssize_t got = ::pread(schedstat, text, sizeof text - 1, 0);
        if (got <= 0)
            return 0;
        text[got] = '\0';
        char* rest = nullptr;
        std::strtoull(text, &rest, 10);
        return qint64(std::strtoull(rest, nullptr, 10));
    }

    static qint64 threadCpuNs()
    {
        timespec spent {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return qint64(spent.tv_sec) * 1000000000 + spent.tv_nsec;
    }

    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 lastCpu = 0;
    qint64 startCpu = 0;
    qint64 spent = 0; // the thread's CPU time from start to stop
    qint64 longest = 0;
    qint64 busyInLongest = 0; // the thread's CPU time across its longest gap
    qint64 blockedOverFrame = 0;
    qint64 busyOverFrame = 0; // the thread's CPU time across all gaps over a frame
    qint64 mostBusy = 0; // the most CPU time the thread spent across one gap over a frame
    // A gap less the thread's time in the run queue: what kept it from its events besides the
    // machine's load (its own work, or sleeping on a lock or the disk).
    qint64 longestKept = 0;
    int keptOverFrame = 0;
    qint64 lastQueued = 0;
    int schedstat = -1;
    int overFrame = 0;
    int ticks = 0;
};

// The same probe on a thread with nothing else to do: what the scheduler alone keeps a timer
// waiting at this load, in the same run as the GUI thread's figure.
class IdleThreadProbe
{
public:
    IdleThreadProbe()
    {
        thread.setObjectName(QStringLiteral("idleProbe"));
        probe->moveToThread(&thread);
        thread.start();
    }
    ~IdleThreadProbe()
    {
        TimerProbe* gone = probe;
        QMetaObject::invokeMethod(
            gone, [gone] { delete gone; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void start()
    {
        run([this] { probe->start(); });
    }
    // Once it returns the figures may be read on the calling thread.
    void stop()
    {
        run([this] { probe->stop(); });
    }
    const TimerProbe& figures() const { return *probe; }

private:
    void run(const std::function<void()>& step)
    {
        QMetaObject::invokeMethod(probe, step, Qt::BlockingQueuedConnection);
    }

    QThread thread;
    TimerProbe* probe = new TimerProbe(false);
};

void measure(const char* transport, double megabytes, int sensors, bool tcp)
{
    const QList<quint64> devices = serials(sensors);
    const QString label = QStringLiteral("%1 %2 x %3 MB")
                              .arg(QLatin1String(transport))
                              .arg(sensors)
                              .arg(megabytes, 0, 'f', 1);
    const auto failed = [&label](const char* why) {
        std::printf("%s: FAILED: %s\n", qPrintable(label), why);
        std::fflush(stdout);
    };
    Host host;
    std::unique_ptr<Standin> standin;
    const int pages = std::max(1, int(megabytes * 1e6 / 2048));
    if (tcp) {
        WifiReceiver* receiver = host.links->getWifiReceiver();
        if (!receiver)
            return failed("no Wi-Fi receiver");
        // Each bridge from a loopback address of its own, as real bridges each have theirs: the
        // host knows a bridge's heartbeat by its address, and bridges sharing one replaced each
        // other's heartbeat connection all through the run (reconnecting, and a heartbeat missed
        // by one of them counted against all).
        QStringList addresses;
        for (int i = 0; i < sensors; ++i)
            addresses.append(QStringLiteral("127.0.0.%1").arg(i + 1));
        standin = std::make_unique<Standin>(devices, pages,
            QStringList {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--bind"), addresses.join(QLatin1Char(',')),
                QStringLiteral("--data-port"), QString::number(receiver->dataPort()),
                QStringLiteral("--heartbeat-port"), QString::number(receiver->heartBeatPort())});
    } else {
        standin = std::make_unique<Standin>(devices, pages, QStringList {QStringLiteral("--pty")});
        g_ports.clear();
        for (const QString& line : standin->linesWith(QStringLiteral(" on "), sensors)) {
            SerialPortEntry port;
            port.portName = line.section(QStringLiteral(" on "), 1).trimmed();
            port.hasVendorIdentifier = port.hasProductIdentifier = true;
            port.vendorIdentifier = InterfaceManagerPC::kSensorVendorId;
            port.productIdentifier = InterfaceManagerPC::kSensorProductId;
            g_ports.append(port);
        }
    }
    if (!waitFor([&] { return host.manager->getConnectedOrvanitesForApp().size() == sensors; },
            60000))
        return failed("the stand-ins did not come online");

    Measurement* measurement = host.newMeasurement();
    host.setup->setupVantu(measurement, true, true, true, false, false, true, true, false, true,
        false, false, 1000);
    if (!host.waitForState(devices, OrvaniteDevice::STATE_RUNNING))
        return failed("the recording did not start");
    // A little longer than it takes to fill the pages: the stand-in stops at the cap.
    runFor(int(megabytes * 1e6 / kFlashBytesPerSecond * 1000 / kTimeFactor * 1.25) + 500);
    host.setup->stopRecording(measurement);
    if (!host.waitForState(devices, OrvaniteDevice::STATE_IDLE))
        return failed("the recording did not stop");

    int done = 0;
    int aborted = 0;
    QObject::connect(host.upload.get(), &UploadController::uploadDone, [&] { ++done; });
    QObject::connect(host.upload.get(), &UploadController::uploadAborted, [&] { ++aborted; });
    TimerProbe probe(true);
    IdleThreadProbe idle;
    // What the host spends without an upload: its own timers and reporters, then the same with
    // the probe ticking (the probe's share of the figures is the difference).
    Bench::ThreadTimes idleThreadsBefore, idleThreadsAfter;
    double idleSeconds = 0;
    const auto idleCpuPerSecond = [&] {
        idleThreadsBefore = Bench::threadTimes();
        const double idleBefore = Bench::cpuSeconds();
        QElapsedTimer idleTimer;
        idleTimer.start();
        runFor(1000);
        idleSeconds = Bench::seconds(idleTimer);
        const double spent = Bench::cpuSeconds() - idleBefore;
        idleThreadsAfter = Bench::threadTimes();
        return spent / idleSeconds;
    };
    const double idleWithoutProbe = idleCpuPerSecond();
    const Bench::ThreadTimes idleBefore = idleThreadsBefore;
    const Bench::ThreadTimes idleAfter = idleThreadsAfter;
    const double idleWithoutProbeSeconds = idleSeconds;
    probe.start();
    const double idlePerSecond = idleCpuPerSecond();
    probe.stop();

    const bool resettable = Bench::resetPeak();
    const long before = Bench::statusKb("VmRSS:");
    const double cpuBefore = Bench::cpuSeconds();
    const long faultsBefore = minorFaults();
    const Bench::ThreadTimes threadsBefore = Bench::threadTimes();
    QElapsedTimer timer;
    timer.start();
    probe.start();
    idle.start();
    GuiStallSampler::arm(g_stacks);
    host.upload->uploadMeasurement(measurement);
    const bool ended = waitFor([&] { return done + aborted >= sensors; }, 900000);
    GuiStallSampler::arm(false);
    probe.stop();
    idle.stop();
    const double wall = Bench::seconds(timer);
    // The communication logs are written on a thread of their own: how far behind it was.
    QElapsedTimer logsTimer;
    logsTimer.start();
    Store::instance()->flush();
    const double logsBehindMs = double(logsTimer.nsecsElapsed()) / 1e6;
    const double cpuWithIdleProbe = Bench::cpuSeconds() - cpuBefore;
    // The idle thread's probe is no part of the host's work (listed by thread as "idleProbe").
    const double cpu = cpuWithIdleProbe - double(idle.figures().spent) / 1e9;
    const long faults = minorFaults() - faultsBefore;
    const Bench::ThreadTimes threadsAfter = Bench::threadTimes();
    const long peak = resettable ? Bench::statusKb("VmHWM:") : Bench::statusKb("VmRSS:");

    double flash = 0;
    for (quint64 serial : devices) {
        const quint32 pages = FlashAddress(measurement->getStartAddress(serial))
                                  .pagesTo(FlashAddress(measurement->getStopAddress(serial)))
            + 1;
        flash += pages * 2048.0 / 1e6;
    }
    // The whole process's CPU over the upload holds what the host spends anyway over that time
    // (its timers, reporters and the probe): measured idle in this run, it is also taken out.
    const double idleShare = idlePerSecond * wall;
    std::printf("%s: %s%7.2f MB in %6.2f s = %6.2f MB/s, host CPU %5.3f s/MB (whole process; "
                "%5.3f s/MB above the idle host's own); memory %6ld kB before, peak %6ld kB%s\n",
        qPrintable(label),
        !ended        ? "FAILED (not ended) "
            : aborted ? "FAILED (aborted) "
                      : "",
        flash, wall, flash / wall, cpu / flash, std::max(0.0, cpu - idleShare) / flash, before, peak,
        resettable ? "" : " (peak not resettable: resident now)");
    // The raw waits first; then how much of them the GUI thread really ran (our work) and what a
    // thread with nothing to do waited at the same time (the scheduler's share at this load).
    const auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    const TimerProbe& quiet = idle.figures();
    std::printf(
        "  GUI thread: longest wait %6.1f ms (it ran %5.1f ms of it), %d waits over a frame "
        "(%.0f ms in all, it ran %.1f ms of them, at most %.1f ms in one; %d ticks)\n",
        ms(probe.longest), ms(probe.busyInLongest), probe.overFrame, ms(probe.blockedOverFrame),
        ms(probe.busyOverFrame), ms(probe.mostBusy), probe.ticks);
    std::printf("  GUI thread without its time queued for a processor: longest %6.1f ms, %d over a "
                "frame\n",
        ms(probe.longestKept), probe.keptOverFrame);
    std::printf("  idle thread, same run: longest wait %6.1f ms, %d waits over a frame (%.0f ms in "
                "all; %d ticks)\n",
        ms(quiet.longest), quiet.overFrame, ms(quiet.blockedOverFrame), quiet.ticks);
    std::printf("  idle host %.4f CPU s per s (%.4f with the probe) = %.4f s/MB at this rate; %.0f "
                "page faults per MB\n",
        idleWithoutProbe, idlePerSecond, idlePerSecond * wall / flash, double(faults) / flash);
    std::printf("  communication logs all written %.0f ms after the upload's end\n", logsBehindMs);
    printThreadShares(threadsBefore, threadsAfter, cpuWithIdleProbe, flash);
    printThreadShares(idleBefore, idleAfter, idleWithoutProbe * idleWithoutProbeSeconds,
        idleWithoutProbeSeconds, "idle host CPU by thread, s per s, without the probe");
    std::fflush(stdout);
    if (g_stacks)
        GuiStallSampler::print(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/uploadbench-XXXXXX"));
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    QStringList args = app.arguments().mid(1);
    g_stacks = args.removeAll(QStringLiteral("--stacks")) > 0;
    const bool onlyPty = args.removeAll(QStringLiteral("--pty")) > 0;
    const bool onlyTcp = args.removeAll(QStringLiteral("--tcp")) > 0;
    const double shortMb = args.value(0, QStringLiteral("2")).toDouble();
    const double longMb = args.value(1, QStringLiteral("8")).toDouble();
    const int sensors = std::max(1, args.value(2, QStringLiteral("4")).toInt());

    for (Helper* helper : {Helper::getInstance(), static_cast<Helper*>(OrvaniHelper::getInstance())})
        helper->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    setSetting("sessions", QUrl::fromLocalFile(home.path() + QStringLiteral("/Session")).toString());
    setSetting("selectedSession", 0);
    setSetting("selectedApp", 0);
    setSetting("Interfaces/AutoConnectUsb", true);
    setSetting("Interfaces/AutoConnectWifi", true);
    setSetting("Network/WifiReceiverActive", true);
    setSetting("Network/WifiBridgeTcpPortData", 0); // any free port
    setSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
    setSetting("Network/WifiHeartBeatInterval", 2000);
    // As the program's defaults have it: every communication log written.
    setSetting("Logging/WriteCommLog", true);
    setSetting("Logging/WriteInCommLog", true);
    setSetting("Logging/WriteOutCommLog", true);
    WifiReceiver::setListenAddress(QHostAddress::LocalHost);
    SerialPortList::setSource([] { return g_ports; });
    // Its watchdog wakes every millisecond: run only when its stacks are asked for, so its CPU is
    // not counted as the host's.
    if (g_stacks)
        GuiStallSampler::install();

    // Tracks live on their own thread and the chunk registry frees idle chunks, as in the program.
    QThread trackThread;
    OrvaniFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
    QThread registryThread;
    TrackChunkRegistry::getInstance()->registerWorkerThread(
        &registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread.start();

    std::printf("Upload figures (stand-ins: accelerometer, gyroscope, magnetometer at 1000 Hz, "
                "pressure, temperature; %d sensors side by side; folder %s; load average %s)\n",
        sensors, qPrintable(home.path()), qPrintable(Bench::loadAverage()));
    // What a run leaves behind once its host is gone: resident memory as it is, and once the
    // C library has given its free heap back to the system (what remains is held).
    const auto leftBehind = [] {
        runFor(1000); // the track thread deletes the lists it was handed
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const long resident = Bench::statusKb("VmRSS:");
        malloc_trim(0);
        std::printf("  after the run: resident %6ld kB, %6ld kB once free heap is returned\n",
            resident, Bench::statusKb("VmRSS:"));
        std::fflush(stdout);
    };
    for (double megabytes : {shortMb, longMb}) {
        if (!onlyTcp) {
            measure("pty", megabytes, sensors, false);
            leftBehind();
        }
        if (!onlyPty) {
            measure("tcp", megabytes, sensors, true);
            leftBehind();
        }
    }
    std::printf("load average at the end: %s\n", qPrintable(Bench::loadAverage()));

    if (g_stacks)
        GuiStallSampler::uninstall();
    registryThread.quit();
    registryThread.wait();
    trackThread.quit();
    trackThread.wait();
    return 0;
}
