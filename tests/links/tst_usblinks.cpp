#include "LinkTestSupport.h"
#include "OrvaniTest.h"
#include "StandinBluetooth.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/GetState.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/TestMessage.h"
#include "Communication/USBinterface.h"
#include "Controller/AppController.h"
#include "Datalayer/Store.h"
#include "NotificationHub.h"

#include "StandinPty.h"
#include "StandinPtyLink.h"
#include "StandinSensor.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace LinkTest;

namespace {

// Bound of a wait for something the links must do; generous, since under a loaded machine each
// hop between threads and processes may take its time. Nothing here is a claim about speed.
constexpr int kEventWaitMs = 30000;

// A stand-in sensor behind a pseudo-terminal, listed as a sensor port.
struct PtySensor
{
    explicit PtySensor(quint64 serial)
        : sensor(serial)
        , link(std::make_unique<Standin::StandinPtyLink>(&sensor))
    {
        QString error;
        if (!link->open(&error))
            qFatal("pseudo-terminal: %s", qPrintable(error));
        path = link->path();
    }
    void unplug() { link.reset(); }

    Standin::StandinSensor sensor;
    std::unique_ptr<Standin::StandinPtyLink> link;
    QString path;
};

// Terminals of this process until one has the name `device` (/dev/pts/N) that a closed terminal
// had: the system gives the lowest free name, so each one got on the way is held meanwhile. The
// last one is the one asked for, unless another process holds that name (or none was free).
std::vector<std::unique_ptr<Standin::StandinPty>> terminalsUpTo(const QString& device)
{
    std::vector<std::unique_ptr<Standin::StandinPty>> held;
    for (int i = 0; i < 64; ++i) {
        auto next = std::make_unique<Standin::StandinPty>();
        if (!next->open())
            break;
        const bool found = next->devicePath() == device;
        held.push_back(std::move(next));
        if (found)
            break;
    }
    return held;
}

// A link to a listed port, started and opened on this thread (in the program: the transport
// thread).
std::unique_ptr<USBinterface> openedLink(const QString& path)
{
    auto link = std::make_unique<USBinterface>(path);
    link->setAutoConnect(true);
    link->init();
    return link;
}

// Named pipes in place of log files, read on a thread of its own only once told to: until then a
// writer stands still as soon as a pipe is full. Should the test's own thread stand still too,
// unable to tell it, it starts by itself after `latestMs` and notes that it did.
class PipeDrain
{
public:
    PipeDrain(const QStringList& paths, int latestMs)
        : paths(paths)
        , read(paths.size())
        , thread([this, latestMs] { run(latestMs); })
    {
    }
    ~PipeDrain()
    {
        release();
        // Whatever is still queued for the pipes is written before the thread ends.
        Store::instance()->flush();
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        thread.join();
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        changed.notify_all();
    }
    bool startedByItself() const { return byItself; }
    // A copy of its own: the reading thread goes on appending to the original.
    QByteArray bytes(int pipe)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const QByteArray& kept = read.at(pipe);
        return QByteArray(kept.constData(), kept.size());
    }

private:
    void run(int latestMs)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::milliseconds(latestMs), [this] { return go; }))
                byItself = true;
        }
        std::vector<pollfd> fds;
        for (const QString& path : paths) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
            fds.push_back({fd, POLLIN, 0});
        }
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop)
                    break;
            }
            ::poll(fds.data(), fds.size(), 20);
            for (size_t i = 0; i < fds.size(); ++i) {
                for (;;) {
                    const ssize_t got = fds[i].fd < 0
                        ? 0
                        : ::read(fds[i].fd, buffer.data(), size_t(buffer.size()));
                    if (got <= 0)
                        break;
                    std::lock_guard<std::mutex> lock(mutex);
                    read[int(i)].append(buffer.constData(), int(got));
                }
            }
        }
        for (const pollfd& fd : fds) {
            if (fd.fd >= 0)
                ::close(fd.fd);
        }
    }

    const QStringList paths;
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    bool stop = false;
    std::atomic<bool> byItself {false};
    QVector<QByteArray> read;
    std::thread thread;
};

} // namespace

class TestUsbLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sensorIsFoundIdentifiedReachedAndGoesOffline();
    void unansweredIdentificationIsAskedAgain_data();
    void unansweredIdentificationIsAskedAgain();
    void pageWithEndTagArrivesWhole();
    void communicationLogsHoldBothDirectionsInOrder();
    void stalledLogHoldsBackTheLinkNotTheMainThread();
    void portsOfOtherDevicesAreIgnored();
    void withoutAutoConnectPortIsOnlyRegistered();
    void portThatWouldNotOpenIsTriedAgain();
    void endedLinkReleasesItsPortAtOnce();
    void hungUpPortEndsTheLinkWithoutThePortCheck();
    void burstArrivesWholeAndInOrder();
    void portNoLongerASensorsIsNotOpened_data();
    void portNoLongerASensorsIsNotOpened();
    void openAskedAgainTakesOnlyASensorsPort_data();
    void openAskedAgainTakesOnlyASensorsPort();
    void extraPortsFromTheEnvironment_data();
    void extraPortsFromTheEnvironment();
    void sensorOnAnExtraPortIsFoundAndGoesOffline();
    void unpluggedSensorsPortReachesNoOtherTerminal_data();
    void unpluggedSensorsPortReachesNoOtherTerminal();

private:
    std::unique_ptr<InterfaceManagerPC> makeManager(TestRegistry* registry);
    // The tests' own port list in place of the system's.
    void installPortSource();
    void setPorts(const QList<SerialPortEntry>& list);
    // Waits until the manager has run `count` more port scans.
    bool waitForScans(int count);

    // The port list the scan sees; the links read it from the transport thread too.
    QMutex portsMutex;
    QList<SerialPortEntry> ports;
    // What the links see when they start, when it differs from what the scan saw.
    std::optional<QList<SerialPortEntry>> portsForLinks;
    std::atomic<int> scans {0}; // port scans of the manager (on this thread)
    // Called at the start of each scan with its number (scans after the increment).
    std::function<void(int)> onScan;
    StandinBluetoothStack bluetooth;
};

void TestUsbLinks::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    useSession(OrvaniTest::homePath());
    bluetooth.install(); // no adapter on this machine
    installPortSource();
    USBinterface::setCheckPortIntervalMs(50);
}

void TestUsbLinks::installPortSource()
{
    SerialPortList::setSource([this] {
        // The manager scans on this thread; the links check their port on the transport thread.
        const bool scan = QThread::currentThread() == thread();
        if (scan) {
            const int number = ++scans;
            if (onScan)
                onScan(number);
        }
        QMutexLocker locker(&portsMutex);
        return scan || !portsForLinks ? ports : *portsForLinks;
    });
}

void TestUsbLinks::init()
{
    setPorts({});
    {
        QMutexLocker locker(&portsMutex);
        portsForLinks.reset();
    }
    setSetting("Interfaces/AutoConnectUsb", true);
}

void TestUsbLinks::setPorts(const QList<SerialPortEntry>& list)
{
    QMutexLocker locker(&portsMutex);
    ports = list;
}

bool TestUsbLinks::waitForScans(int count)
{
    const int target = scans + count;
    return QTest::qWaitFor([&] { return scans >= target; }, kEventWaitMs);
}

void TestUsbLinks::cleanup()
{
    onScan = nullptr;
    OrvaniTest::verifyExpectations();
}

std::unique_ptr<InterfaceManagerPC> TestUsbLinks::makeManager(TestRegistry* registry)
{
    auto manager = std::make_unique<InterfaceManagerPC>();
    manager->setScanIntervalMs(100);
    manager->setDeviceManager(registry);
    return manager;
}

void TestUsbLinks::sensorIsFoundIdentifiedReachedAndGoesOffline()
{
    const quint64 serial = 0x51A0000000000001ULL;
    PtySensor pty(serial);
    setPorts({sensorPort(pty.path)});
    TestRegistry registry;
    QSignalSpy online(&registry, &TestRegistry::onlineChanged);
    scans = 0;
    auto manager = makeManager(&registry);
    // The production scan period: the port is found by the first scan, not by a later one. It
    // is registered when a second scan starts, however late this thread gets to look.
    manager->setScanIntervalMs(InterfaceManager::kScanIntervalMs);
    bool registeredBySecondScan = true;
    onScan = [&](int scan) {
        if (scan == 2)
            registeredBySecondScan = manager->isRegistered(pty.path);
    };
    QTRY_VERIFY_WITH_TIMEOUT(manager->isRegistered(pty.path), kEventWaitMs);
    onScan = nullptr;
    QVERIFY(scans.load() >= 1);
    QVERIFY(registeredBySecondScan);

    QVERIFY(!online.isEmpty() || online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(0).toULongLong(), serial);
    QCOMPARE(online.first().at(1).toBool(), true);
    QVERIFY(manager->isConnected(pty.path));
    QCOMPARE(manager->serialOfInterface(pty.path), serial);
    QCOMPARE(registry.records[serial].linkConnected.value(RemoteInterface::USB), true);
    // The identification reply is handed on as a frame too, before the link had a serial.
    QCOMPARE(registry.frameSerials.value(0), quint64(0));
    QVERIFY(registry.frames.value(0).contains("<SndSerial>"));

    // Reached: a request through the engine gets its answer over the port.
    connect(&registry, &TestRegistry::write, manager.get(), &InterfaceManager::writeToDevice);
    AppController controller(nullptr, &registry, nullptr);
    auto* query = new GetState(serial);
    // Sent once: on a loaded machine the answer may take longer than the usual retry time.
    query->setRetryTime(kEventWaitMs);
    QSignalSpy state(query, &GetState::gotDeviceState);
    QVERIFY(controller.scheduleMessage(query, false));
    QVERIFY(state.wait(kEventWaitMs));
    QCOMPARE(state.first().at(1).toInt(), int(pty.sensor.state()));

    // The request went out over the port and is in its communication log.
    QCOMPARE(writesTo(pty.path, "<GetState>"), 1);

    // Unplugged: the link closes and the sensor goes offline, and the link is gone.
    online.clear();
    pty.unplug();
    QVERIFY(online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(1).toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->isRegistered(pty.path), kEventWaitMs);
    QCOMPARE(manager->numberOfConnectedInterfaces(), 0);
}

void TestUsbLinks::unansweredIdentificationIsAskedAgain_data()
{
    QTest::addColumn<int>("unanswered");
    QTest::newRow("first request") << 1;
    QTest::newRow("first three requests") << 3;
}

// A sensor still starting when its port appears misses the identification request and sends
// nothing by itself: the request is sent again each time its retry time runs out, until the
// sensor answers.
void TestUsbLinks::unansweredIdentificationIsAskedAgain()
{
    QFETCH(int, unanswered);
    const quint64 serial = 0x51A0000000000006ULL;
    PtySensor pty(serial);
    Standin::StandinFaults faults;
    faults.silent.insert(QByteArrayLiteral("<GetSerial>"), unanswered);
    pty.sensor.setFaults(faults);
    setPorts({sensorPort(pty.path)});
    TestRegistry registry;
    QSignalSpy online(&registry, &TestRegistry::onlineChanged);
    auto manager = makeManager(&registry);
    manager->setIdentificationRetry(100, 20);
    QVERIFY(!online.isEmpty() || online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(0).toULongLong(), serial);
    QCOMPARE(manager->serialOfInterface(pty.path), serial);
    // Under load a retry may cross the answer: one request per unanswered one and one more, at
    // the least.
    QVERIFY2(writesTo(pty.path, "<GetSerial>") > unanswered,
        qPrintable(QString::number(writesTo(pty.path, "<GetSerial>"))));
}

void TestUsbLinks::pageWithEndTagArrivesWhole()
{
    const quint64 serial = 0x51A0000000000002ULL;
    PtySensor pty(serial);
    Standin::StandinFaults faults;
    faults.endTokenPage = 0; // the header page of every recording
    pty.sensor.setFaults(faults);
    setPorts({sensorPort(pty.path)});
    TestRegistry registry;
    QSignalSpy online(&registry, &TestRegistry::onlineChanged);
    auto manager = makeManager(&registry);
    connect(&registry, &TestRegistry::write, manager.get(), &InterfaceManager::writeToDevice);
    QVERIFY(online.wait(kEventWaitMs));

    AppController controller(nullptr, &registry, nullptr);
    auto run = [&](Message* message) {
        QSignalSpy done(message, &Message::messageDone);
        QSignalSpy failed(message, &Message::messageFailed);
        if (!controller.scheduleMessage(message, false))
            return false;
        return QTest::qWaitFor([&] { return done.count() + failed.count() > 0; }, kEventWaitMs)
            && done.count() == 1;
    };
    QVERIFY(run(new AddTrack(serial, Track::MPU9250_ACC_X_RAW, 1, 1, Track::MODE_LOSPEED_LORANGE)));
    QVERIFY(run(new SetFeature(serial, INDEX_FEATURE_RECORD, true, 0)));

    // The recording's header page, (0, 3, 0), carries "</msg>\r\n" in its unused tail.
    auto* page = new TestMessage(serial, QStringLiteral("<GetFlashPage>"),
        QStringLiteral("<SndFlashPage>"), QByteArray::fromHex("00000300"), 2048);
    QVERIFY(run(page));
    const QByteArray reply = registry.frames.last();
    QVERIFY(reply.contains("<SndFlashPage>"));
    QCOMPARE(reply.size(), 5 + 1 + 14 + 2048 + 8);
    QVERIFY(reply.mid(5 + 1 + 14, 2048).contains("</msg>\r\n"));
}

// The logs are written on the store's thread from chunks handed over in batches: still every
// chunk once, in the order it passed. The received log holds exactly the frames handed on, the
// sent log the requests, and the both-ways log the two merged, each request before its reply.
void TestUsbLinks::communicationLogsHoldBothDirectionsInOrder()
{
    const quint64 serial = 0x51A0000000000007ULL;
    PtySensor pty(serial);
    // Pseudo-terminal names come again: what an earlier case logged under this one stays apart.
    const int inBefore = logOf("CommLogIn ", pty.path).size();
    const int outBefore = logOf("CommLogOut ", pty.path).size();
    const int bothBefore = logOf("CommLog ", pty.path).size();
    setPorts({sensorPort(pty.path)});
    TestRegistry registry;
    QSignalSpy online(&registry, &TestRegistry::onlineChanged);
    auto manager = makeManager(&registry);
    manager->setIdentificationRetry(kEventWaitMs, 2); // asked once: one reply to log
    connect(&registry, &TestRegistry::write, manager.get(), &InterfaceManager::writeToDevice);
    QVERIFY(online.wait(kEventWaitMs));
    AppController controller(nullptr, &registry, nullptr);
    for (int i = 0; i < 3; ++i) {
        auto* query = new GetState(serial);
        query->setRetryTime(kEventWaitMs);
        QSignalSpy state(query, &GetState::gotDeviceState);
        QVERIFY(controller.scheduleMessage(query, false));
        QVERIFY(state.wait(kEventWaitMs));
    }
    QTRY_COMPARE_WITH_TIMEOUT(registry.frames.size(), 4, kEventWaitMs); // serial, three states

    const QByteArray in = logOf("CommLogIn ", pty.path).mid(inBefore);
    const QByteArray out = logOf("CommLogOut ", pty.path).mid(outBefore);
    const QByteArray both = logOf("CommLog ", pty.path).mid(bothBefore);
    QCOMPARE(Store::withoutSeparators(in), registry.frames.join());
    QCOMPARE(out.count("<GetSerial>"), 1);
    QCOMPARE(out.count("<GetState>"), 3);
    // Split into chunks, the both-ways log is the two others merged, each in its own order.
    const auto chunksOf = [](const QByteArray& log) {
        QByteArrayList chunks;
        for (int at = 0; at < log.size();) {
            const int end = log.indexOf("||||", at);
            if (end < 0)
                break;
            chunks.append(log.mid(at, end - at));
            at = end + 4;
        }
        return chunks;
    };
    const QByteArrayList inChunks = chunksOf(in);
    const QByteArrayList outChunks = chunksOf(out);
    const QByteArrayList bothChunks = chunksOf(both);
    QCOMPARE(bothChunks.size(), inChunks.size() + outChunks.size());
    int nextIn = 0;
    int nextOut = 0;
    int requests = 0;
    int replies = 0;
    for (const QByteArray& chunk : bothChunks) {
        if (nextOut < outChunks.size() && chunk == outChunks.at(nextOut)) {
            requests += outChunks.at(nextOut++).count("<GetState>");
            continue;
        }
        QVERIFY2(
            nextIn < inChunks.size() && chunk == inChunks.at(nextIn), chunk.toHex().constData());
        ++nextIn;
        // A state reply is logged after the request it answers.
        replies += chunk.count("<SndState>");
        QVERIFY(replies <= requests);
    }
    QCOMPARE(nextIn, inChunks.size());
    QCOMPARE(nextOut, outChunks.size());
}

// The disk stands still (the logs are pipes nobody reads yet) while a sensor sends more than the
// logs may hold: the main thread goes on serving its events, and the port is no longer read
// instead, which holds the sensor back. Once the disk goes on, every byte is in the logs in
// order, the request before what came after it.
void TestUsbLinks::stalledLogHoldsBackTheLinkNotTheMainThread()
{
    Standin::StandinPty pty;
    QString error;
    QVERIFY2(pty.open(&error), qPrintable(error));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.path() + QStringLiteral("/session/commlogs/");
    QVERIFY(QDir().mkpath(folder));
    QStringList pipes;
    for (const char* prefix : {"CommLog ", "CommLogIn ", "CommLogOut "}) {
        pipes.append(folder + QLatin1String(prefix) + Helper::SanitizeFileName(pty.path())
            + QStringLiteral(".dat"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipes.last()).constData(), 0600), 0);
        // A pipe has no end to move to: the open in append mode says so, and goes on.
        OrvaniTest::expectMessage(
            QtWarningMsg, QStringLiteral("QFile::at: Cannot set file position 0"));
    }
    useSession(home.path());
    const auto backHome = qScopeGuard([] { useSession(OrvaniTest::homePath()); });
    PipeDrain drain(pipes, kEventWaitMs);

    QByteArray requests;
    connect(&pty, &Standin::StandinPty::received, this,
        [&requests](const QByteArray& bytes) { requests += bytes; });
    setPorts({sensorPort(pty.path())});
    TestRegistry registry;
    auto manager = makeManager(&registry);
    manager->setIdentificationRetry(10 * kEventWaitMs, 2); // asked once
    QTRY_VERIFY_WITH_TIMEOUT(requests.contains("<GetSerial>"), kEventWaitMs);

    // The "answer": three times what the logs may hold, letters only (no frame, no separator).
    QByteArray answer(int(3 * Store::kMaxQueuedBytes), Qt::Uninitialized);
    for (int i = 0; i < answer.size(); ++i)
        answer[i] = char('a' + (i * 7 + i / 251) % 26);
    int at = 0;
    const auto feed = [&] {
        while (at < answer.size()) {
            const qint64 taken = pty.write(answer.constData() + at, answer.size() - at);
            if (taken <= 0)
                return;
            at += int(taken);
        }
    };
    connect(&pty, &Standin::StandinPty::writable, this, feed);
    feed();

    Store* store = Store::instance();
    QTRY_VERIFY_WITH_TIMEOUT(
        store->queuedBytes() >= Store::kMaxQueuedBytes || drain.startedByItself(), kEventWaitMs);
    bool served = false;
    QMetaObject::invokeMethod(this, [&served] { served = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(served, kEventWaitMs);
    QVERIFY2(!drain.startedByItself(), "the main thread stood still with the log's writer");
    // What the main thread sends meanwhile is logged without waiting; the link writes it once its
    // thread goes on.
    const QByteArray stalledWrite = QByteArrayLiteral("<sent while the disk stood still>");
    manager->writeToInterface(pty.path(), stalledWrite);
    QVERIFY2(!drain.startedByItself(), "the main thread waited for the log's writer to send");
    // Bounded: at most one read of the port beyond the bound waits, and the rest of the answer
    // waits in the sensor.
    QVERIFY2(store->queuedBytes() <= Store::kMaxQueuedBytes + 2 * USBinterface::kMaxBytesPerWakeUp,
        qPrintable(QString::number(store->queuedBytes())));
    QVERIFY(at < answer.size());

    drain.release();
    QTRY_VERIFY_WITH_TIMEOUT(requests.endsWith(stalledWrite), kEventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Store::withoutSeparators(drain.bytes(0)).size()
            >= requests.size() + answer.size(),
        kEventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        Store::withoutSeparators(drain.bytes(1)).size() >= answer.size(), kEventWaitMs);
    QVERIFY(Store::withoutSeparators(drain.bytes(1)) == answer);
    QCOMPARE(Store::withoutSeparators(drain.bytes(2)), requests);
    // Both ways: the identification request before everything received, the write sent during
    // the stall once, among the received bytes where it was sent.
    QByteArray both = Store::withoutSeparators(drain.bytes(0));
    QCOMPARE(both.count(stalledWrite), 1);
    const QByteArray identification = requests.left(requests.size() - stalledWrite.size());
    QVERIFY(both.replace(stalledWrite, QByteArray()) == identification + answer);
}

void TestUsbLinks::portsOfOtherDevicesAreIgnored()
{
    PtySensor pty(0x51A0000000000003ULL);
    setPorts({sensorPort(pty.path, 0x10C4, 0x8B43),
        sensorPort(QStringLiteral("/dev/nonexistent"), 0x1234, 0x8AE8)});
    TestRegistry registry;
    auto manager = makeManager(&registry);
    QSignalSpy interfaces(manager.get(), &InterfaceManager::numberOfConnectedInterfacesChanged);
    QVERIFY(waitForScans(3));
    QVERIFY(!manager->isRegistered(pty.path));
    QVERIFY(!manager->isRegistered(QStringLiteral("/dev/nonexistent")));
}

void TestUsbLinks::withoutAutoConnectPortIsOnlyRegistered()
{
    const quint64 serial = 0x51A0000000000004ULL;
    setSetting("Interfaces/AutoConnectUsb", false);
    PtySensor pty(serial);
    setPorts({sensorPort(pty.path)});
    TestRegistry registry;
    QSignalSpy online(&registry, &TestRegistry::onlineChanged);
    auto manager = makeManager(&registry);
    QTRY_VERIFY_WITH_TIMEOUT(manager->isRegistered(pty.path), kEventWaitMs);
    QVERIFY(waitForScans(3)); // nothing opens it
    QVERIFY(!manager->isConnected(pty.path));
    QVERIFY(online.isEmpty());

    // A connect request that names the port opens it ("0" parses: the serial-0 path). The open
    // may find the port busy, as a user may: a pseudo-terminal's name goes to the next process
    // that asks for one at once, and the name's last owner (another test running beside this
    // one) may still hold its lock for a moment. Asked again after each reported failure, as a
    // user would.
    QSignalSpy connection(NotificationHub::instance(), &NotificationHub::progressConnection);
    const QString failed = QStringLiteral("Interface failed to connect: ") + pty.path;
    int requests = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!online.isEmpty())
                return true;
            const bool refused = std::any_of(connection.cbegin(), connection.cend(),
                [&failed](const QList<QVariant>& report) { return report.at(0) == failed; });
            if (requests == 0 || refused) {
                connection.clear();
                ++requests;
                manager->tryConnectToDevice(QStringLiteral("0"), QString(), pty.path.toUpper());
            }
            return false;
        },
        kEventWaitMs));
    QCOMPARE(online.first().at(0).toULongLong(), serial);
}

void TestUsbLinks::portThatWouldNotOpenIsTriedAgain()
{
    const quint64 serial = 0x51A0000000000005ULL;
    PtySensor pty(serial);
    // Another program holds the port: the link's first open fails.
    // (A fresh terminal's name may still be locked for a moment by its last owner, another
    // test beside this one: the holder waits for it.)
    auto holder = std::make_unique<QSerialPort>(pty.path);
    QVERIFY(QTest::qWaitFor(
        [&holder] { return holder->open(QIODevice::ReadWrite); }, kEventWaitMs));
    setPorts({sensorPort(pty.path)});
    TestRegistry registry;
    QSignalSpy online(&registry, &TestRegistry::onlineChanged);
    QSignalSpy connection(NotificationHub::instance(), &NotificationHub::progressConnection);
    const auto failures = [&connection, &pty] {
        int count = 0;
        for (const QList<QVariant>& report : qAsConst(connection))
            count += report.at(0).toString() == QStringLiteral("Interface failed to connect: ") + pty.path;
        return count;
    };
    auto manager = makeManager(&registry);
    QTRY_VERIFY_WITH_TIMEOUT(manager->isRegistered(pty.path), kEventWaitMs);
    // The first open fails, and so does the next scan's try while the port is held.
    QTRY_VERIFY_WITH_TIMEOUT(failures() >= 2, kEventWaitMs);
    QVERIFY(online.isEmpty());
    QVERIFY(!manager->isConnected(pty.path));

    holder.reset();
    QVERIFY(online.wait(kEventWaitMs)); // a later scan opens it
    QCOMPARE(online.first().at(0).toULongLong(), serial);
}

// A link that has ended (its port hung up, vanished or failed) lets go of the port before it is
// deleted on its thread: the name may already be a boot loader's, which the firmware updater
// opens at once. A port still held keeps the name's lock, and that open failed.
void TestUsbLinks::endedLinkReleasesItsPortAtOnce()
{
    PtySensor pty(0x51A0000000000009ULL);
    setPorts({sensorPort(pty.path)});
    const auto link = openedLink(pty.path);
    QVERIFY(link->isConnected());
    QSignalSpy ended(link.get(), &RemoteInterface::didDisconnect);
    link->doDisconnect();
    QCOMPARE(ended.count(), 1);
    QSerialPort next(pty.path);
    QVERIFY2(next.open(QIODevice::ReadWrite), qPrintable(next.errorString()));
    // Nothing goes out through the ended link.
    link->write("<GetState>");
    next.close();
}

// The far end of a pseudo-terminal closes (a stand-in ends): every read then finds nothing
// although the port keeps signalling data, which the serial library reports as read errors. The
// link ends by itself, not at its next port check (a second apart in the program), and the
// transport thread does not spin on the port meanwhile.
void TestUsbLinks::hungUpPortEndsTheLinkWithoutThePortCheck()
{
    PtySensor pty(0x51A000000000000AULL);
    setPorts({sensorPort(pty.path)});
    const int checkInterval = USBinterface::checkPortIntervalMs();
    const auto restore
        = qScopeGuard([checkInterval] { USBinterface::setCheckPortIntervalMs(checkInterval); });
    USBinterface::setCheckPortIntervalMs(24 * 3600 * 1000); // never within the test
    const auto link = openedLink(pty.path);
    QVERIFY(link->isConnected());
    QSignalSpy ended(link.get(), &RemoteInterface::didDisconnect);
    pty.unplug();
    QVERIFY(ended.wait(kEventWaitMs));
    QCOMPARE(ended.count(), 1);
    QVERIFY(!link->isConnected());
}

// A burst many times what the port hands over per read (a run of flash pages) arrives whole
// and in order, however the link splits and joins its reads.
void TestUsbLinks::burstArrivesWholeAndInOrder()
{
    Standin::StandinPty pty;
    QString error;
    QVERIFY2(pty.open(&error), qPrintable(error));
    setPorts({sensorPort(pty.path())});
    const auto link = openedLink(pty.path());
    QVERIFY(link->isConnected());
    QByteArray received;
    connect(link.get(), QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived), this,
        [&received](const QString&, const QByteArray& chunk) { received.append(chunk); });

    QByteArray sent(512 * 1024, Qt::Uninitialized);
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = char((i * 7 + i / 251) & 0xFF); // every byte value, no period of a read's size
    QSignalSpy writable(&pty, &Standin::StandinPty::writable);
    qint64 at = 0;
    while (at < sent.size()) {
        const qint64 taken = pty.write(sent.constData() + at, sent.size() - at);
        QVERIFY(taken >= 0);
        at += taken;
        if (taken == 0)
            QVERIFY(writable.wait(kEventWaitMs)); // the link reads meanwhile
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), kEventWaitMs);
    QVERIFY(received == sent);
}

void TestUsbLinks::portNoLongerASensorsIsNotOpened_data()
{
    QTest::addColumn<bool>("bootloader");
    QTest::newRow("gone from the list") << false;
    QTest::newRow("name taken by a boot loader") << true;
}

// The scan listed a sensor port, and by the time its link starts the name is no longer a
// sensor's: the link gives up without opening it, so nothing is written to whatever holds the
// name (the identification request's "r" would reset a boot loader).
void TestUsbLinks::portNoLongerASensorsIsNotOpened()
{
    QFETCH(bool, bootloader);
    Standin::StandinPty other;
    QVERIFY(other.open());
    QByteArray received;
    connect(&other, &Standin::StandinPty::received, this,
        [&received](const QByteArray& bytes) { received += bytes; });
    setPorts({sensorPort(other.path())});
    {
        QMutexLocker locker(&portsMutex);
        portsForLinks = bootloader ? QList<SerialPortEntry> {sensorPort(other.path(), 0x10C4, 0x8B43)}
                                   : QList<SerialPortEntry> {};
    }
    QSignalSpy connection(NotificationHub::instance(), &NotificationHub::progressConnection);
    const auto reported = [&connection, &other](const QString& what) {
        for (const QList<QVariant>& report : qAsConst(connection)) {
            if (report.at(0).toString() == what + other.path())
                return true;
        }
        return false;
    };
    TestRegistry registry;
    auto manager = makeManager(&registry);
    // Its link started and gave up.
    QTRY_VERIFY_WITH_TIMEOUT(reported(QStringLiteral("Interface disconnected: ")), kEventWaitMs);
    QVERIFY(!reported(QStringLiteral("Interface connected: ")));
    QVERIFY(!manager->isConnected(other.path()));
    QCOMPARE(received, QByteArray());
}

void TestUsbLinks::openAskedAgainTakesOnlyASensorsPort_data()
{
    QTest::addColumn<QString>("listedNow"); // what the system lists under the name at the retry
    QTest::addColumn<bool>("opened");
    QTest::newRow("still a sensor's") << "sensor" << true;
    QTest::newRow("gone from the list") << "nothing" << false;
    QTest::newRow("name taken by a boot loader") << "boot loader" << false;
}

// A link whose first open failed is asked to open again later (the next scan, a connect
// request): by then the name may be another device's. Only a port listed as a sensor's at that
// moment is opened; otherwise the link ends without opening it.
void TestUsbLinks::openAskedAgainTakesOnlyASensorsPort()
{
    QFETCH(QString, listedNow);
    QFETCH(bool, opened);
    Standin::StandinPty other;
    QVERIFY(other.open());
    setPorts({sensorPort(other.path())});
    // Another program holds the port: the link's first open fails.
    auto holder = std::make_unique<QSerialPort>(other.path());
    QVERIFY(QTest::qWaitFor(
        [&holder] { return holder->open(QIODevice::ReadWrite); }, kEventWaitMs));
    USBinterface link(other.path());
    link.setAutoConnect(true);
    QSignalSpy failed(&link, &RemoteInterface::failedToConnect);
    QSignalSpy ended(&link, &RemoteInterface::didDisconnect);
    link.init();
    QCOMPARE(failed.count(), 1);
    holder.reset();

    if (listedNow == QLatin1String("nothing"))
        setPorts({});
    else if (listedNow == QLatin1String("boot loader"))
        setPorts({sensorPort(other.path(), 0x10C4, 0x8B43)});
    QCOMPARE(link.doConnect(false), opened);
    QCOMPARE(link.isConnected(), opened);
    QCOMPARE(ended.count(), opened ? 0 : 1);
    if (!opened) {
        // Not held: the name's owner can open it.
        QSerialPort owner(other.path());
        QVERIFY2(owner.open(QIODevice::ReadWrite), qPrintable(owner.errorString()));
    }
}

// Ports named in the environment join the system's list as sensor ports while their paths
// exist; a path that is gone, a relative one or a repeated one adds nothing.
void TestUsbLinks::extraPortsFromTheEnvironment_data()
{
    QTest::addColumn<QString>("variable"); // "@" stands for a folder with the files "a" and "b"
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("unset") << QString() << QStringList();
    QTest::newRow("one") << "@/a" << QStringList {"@/a"};
    QTest::newRow("two, empty items skipped") << ":@/a::@/b:" << QStringList {"@/a", "@/b"};
    QTest::newRow("gone path left out") << "@/gone:@/b" << QStringList {"@/b"};
    QTest::newRow("relative path left out") << "a:@/b" << QStringList {"@/b"};
    QTest::newRow("named twice, listed once") << "@/a:@/a" << QStringList {"@/a"};
}

void TestUsbLinks::extraPortsFromTheEnvironment()
{
    QFETCH(QString, variable);
    QFETCH(QStringList, listed);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char* name : {"a", "b"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString root = folder.path();
    if (variable.isNull())
        qunsetenv(SerialPortList::kExtraPortsVariable);
    else
        qputenv(SerialPortList::kExtraPortsVariable,
            variable.replace(QLatin1Char('@'), root).toLocal8Bit());
    const QList<SerialPortEntry> extra = SerialPortList::extraPorts();
    qunsetenv(SerialPortList::kExtraPortsVariable);
    QStringList names;
    for (const SerialPortEntry& entry : extra) {
        names << entry.portName;
        QVERIFY(entry.hasVendorIdentifier && entry.hasProductIdentifier);
        QCOMPARE(entry.vendorIdentifier, InterfaceManagerPC::kSensorVendorId);
        QCOMPARE(entry.productIdentifier, InterfaceManagerPC::kSensorProductId);
    }
    listed.replaceInStrings(QStringLiteral("@"), root);
    QCOMPARE(names, listed);
}

// The program's own port list (no test source) with a stand-in's terminal named in the
// environment: the sensor is found and comes online; unplugged, its terminal is gone, it goes
// offline and its port leaves the list.
void TestUsbLinks::sensorOnAnExtraPortIsFoundAndGoesOffline()
{
    const quint64 serial = 0x51A0000000000009ULL;
    PtySensor pty(serial);
    SerialPortList::setSource({});
    qputenv(SerialPortList::kExtraPortsVariable, pty.path.toLocal8Bit());
    const auto restore = qScopeGuard([this] {
        qunsetenv(SerialPortList::kExtraPortsVariable);
        installPortSource();
    });
    TestRegistry registry;
    QSignalSpy online(&registry, &TestRegistry::onlineChanged);
    auto manager = makeManager(&registry);
    QVERIFY(!online.isEmpty() || online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(0).toULongLong(), serial);
    QCOMPARE(online.first().at(1).toBool(), true);
    QCOMPARE(manager->serialOfInterface(pty.path), serial);

    online.clear();
    pty.unplug();
    QVERIFY(online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(1).toBool(), false);
    // The path went with the terminal, whoever has the terminal's name by now.
    QVERIFY(!QFileInfo::exists(pty.path));
    QVERIFY(!SerialPortList::contains(pty.path));
    QTRY_VERIFY_WITH_TIMEOUT(!manager->isRegistered(pty.path), kEventWaitMs);
}

void TestUsbLinks::unpluggedSensorsPortReachesNoOtherTerminal_data()
{
    QTest::addColumn<bool>("fromEnvironment"); // else the test's port list names it
    QTest::newRow("port list still naming it") << false;
    QTest::newRow("path in the environment") << true;
}

// A sensor is unplugged while its port is still named (a port list not yet updated, a path in
// the environment), and the system gives its terminal's name to another terminal at once, as it
// does for the next process that asks for one (another test's stand-in boot loader, say). The
// scans that follow never open that terminal: the identification request's "r" would reset a
// boot loader.
void TestUsbLinks::unpluggedSensorsPortReachesNoOtherTerminal()
{
    QFETCH(bool, fromEnvironment);
    const quint64 serial = 0x51A000000000000AULL;
    PtySensor pty(serial);
    const QString device = pty.link->devicePath();
    const auto restore = qScopeGuard([this] {
        qunsetenv(SerialPortList::kExtraPortsVariable);
        installPortSource();
    });
    if (fromEnvironment) {
        qputenv(SerialPortList::kExtraPortsVariable, pty.path.toLocal8Bit());
        SerialPortList::setSource([this] {
            if (QThread::currentThread() == thread())
                ++scans;
            return SerialPortList::extraPorts();
        });
    } else {
        setPorts({sensorPort(pty.path)});
    }
    TestRegistry registry;
    QSignalSpy online(&registry, &TestRegistry::onlineChanged);
    auto manager = makeManager(&registry);
    QVERIFY(!online.isEmpty() || online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(1).toBool(), true);

    online.clear();
    pty.unplug();
    QVERIFY(online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(1).toBool(), false);
    const std::vector<std::unique_ptr<Standin::StandinPty>> held = terminalsUpTo(device);
    if (held.empty() || held.back()->devicePath() != device)
        QSKIP("another process holds the unplugged terminal's name");
    Standin::StandinPty& bystander = *held.back();
    QByteArray received;
    connect(&bystander, &Standin::StandinPty::received, this,
        [&received](const QByteArray& bytes) { received += bytes; });
    QVERIFY(waitForScans(10));
    QCOMPARE(received, QByteArray());
    QVERIFY(!manager->isConnected(pty.path));
    QCOMPARE(registry.records.size(), 1);
}

ORVANI_TEST_MAIN(TestUsbLinks)
#include "tst_usblinks.moc"
