// Live streaming end to end: stand-in sensors behind a pseudo-terminal and behind a loopback Wi-Fi
// bridge stream into a measurement for minutes of their own time, kept alive by the host's pings;
// what they sent is in the measurement's tracks and on disk after the stop, and after a link
// dropped in the middle of the stream; a stop that comes while the GUI thread was held keeps
// what the sensor sent meanwhile, over either link.

#include "WorkflowRig.h"

#include "Communication/Network/WifiReceiver.h"
#include "Controller/LiveController.h"
#include "Datalayer/TrackList.h"

#include "StandinBridgeLink.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

using namespace MeasurementTest;
using namespace Workflow;

namespace {

constexpr qint64 kStepMs = 5000; // stand-in time between two pings
constexpr int kSteps = 60; // five minutes of stand-in time
constexpr int kStreamTimeoutMs = 30000;

// What the host holds of a device's live stream against what the stand-in pushed: the same
// samples, the first included (the stand-in's first packet travels with the stream's header,
// before the host knows the tracks).
QString differenceFromStream(Measurement* measurement, const Standin::StandinTruth& truth)
{
    for (const Standin::TruthTrack& expected : truth.tracks) {
        if (expected.dataWidth == 0)
            continue;
        const QString name = QStringLiteral("track %1: ").arg(expected.trackId, 0, 16);
        Track* track = measurement->getDeviceTrack(truth.serial, Track::TrackIDs(expected.trackId));
        if (!track)
            return name + QStringLiteral("missing");
        const ScalarSamplePairs samples = track->getScalarSamplePairs();
        const int skipped = expected.sampleCount() - samples.first.size();
        if (skipped != 0)
            return name
                + QStringLiteral("%1 samples, %2 streamed")
                      .arg(samples.first.size())
                      .arg(expected.sampleCount());
        for (int i = 0; i < samples.first.size(); ++i) {
            const double value = expected.physicalAt(i + skipped, 0);
            if (samples.first.at(i) != expected.sampleNumbers.at(i + skipped)
                || qAbs(samples.second.at(i) - value) > 1e-9 * qMax(1.0, qAbs(value)))
                return name + QStringLiteral("sample %1 differs").arg(i);
        }
    }
    return QString();
}

int hostSamples(Measurement* measurement, quint64 serial)
{
    return int(measurement->getNumberOfSamples(serial, Track::MPU9250_ACC_X_RAW));
}

int streamedSamples(const Standin::StandinSensor& sensor)
{
    const Standin::StandinTruth truth = sensor.liveTruth();
    const int index = truth.trackIndex(Track::MPU9250_ACC_X_RAW);
    return index < 0 ? 0 : truth.tracks.at(index).sampleCount();
}

// The measurement as it is on disk.
std::unique_ptr<Measurement> reloaded(Measurement* measurement)
{
    auto stored = std::make_unique<Measurement>(nullptr, 0);
    if (!stored->loadManualFromDisk(recordFile(measurement->getMeasurementID())))
        return nullptr;
    stored->loadMeasurementDataFromDisk();
    return stored;
}

// A stand-in sensor behind a pseudo-terminal, or behind a Wi-Fi bridge that connects to the
// host's loopback ports, that lives on a thread of its own, so that it goes on writing to the link
// while the test's thread (the host's GUI thread) is held. It is made, used and deleted there
// only (on()).
class ThreadedSensor
{
public:
    // Behind a pseudo-terminal when bridge is not given.
    explicit ThreadedSensor(quint64 serial, const Standin::StandinBridgeLink::Options* bridge = nullptr)
    {
        thread.start();
        anchor.moveToThread(&thread);
        on([&] {
            if (bridge) {
                bridged = std::make_unique<Standin::StandinSensor>(serial);
                bridged->setTimeFactor(0);
                bridgeLink = std::make_unique<Standin::StandinBridgeLink>(bridged.get(), *bridge);
                bridgeLink->start();
            } else {
                pty = std::make_unique<PtySensor>(serial);
                path = pty->path;
            }
        });
    }
    ~ThreadedSensor()
    {
        on([&] {
            bridgeLink.reset();
            bridged.reset();
            pty.reset();
            anchor.moveToThread(QCoreApplication::instance()->thread());
        });
        thread.quit();
        thread.wait();
    }
    template <typename Work> void on(Work work)
    {
        // A semaphore of ours rather than a blocking call: its hand-over is seen by the thread
        // sanitizer, Qt's own is not.
        QSemaphore done;
        QMetaObject::invokeMethod(
            &anchor,
            [&] {
                work();
                done.release();
            },
            Qt::QueuedConnection);
        done.acquire();
    }
    Standin::StandinSensor& sensor() { return pty ? pty->sensor : *bridged; }
    // Written but not yet with the host's system: still in the stand-in, or (behind the bridge)
    // not yet acknowledged by the host's side of the connection. -1: the bridge is not connected.
    qint64 pendingBytes()
    {
        qint64 pending = 0;
        on([&] {
            if (pty) {
                pending = pty->link->pendingBytes();
                return;
            }
            const qint64 unacknowledged = bridgeLink->unacknowledgedBytes();
            pending = unacknowledged < 0 ? -1 : bridgeLink->pendingBytes() + unacknowledged;
        });
        return pending;
    }

    QString path; // the pseudo-terminal's

private:
    QThread thread;
    QObject anchor;
    std::unique_ptr<PtySensor> pty;
    std::unique_ptr<Standin::StandinSensor> bridged;
    std::unique_ptr<Standin::StandinBridgeLink> bridgeLink;
};

// Holds a thread of the host (its event loop) from the call until release() or the end.
class HeldThread
{
public:
    explicit HeldThread(QThread* thread)
    {
        anchor.moveToThread(thread);
        QMetaObject::invokeMethod(
            &anchor,
            [this] {
                entered.release();
                leave.acquire();
                anchor.moveToThread(QCoreApplication::instance()->thread());
                left.release();
            },
            Qt::QueuedConnection);
        held = entered.tryAcquire(1, 10000);
    }
    ~HeldThread() { release(); }
    void release()
    {
        if (!held)
            return;
        held = false;
        leave.release();
        left.acquire();
    }
    bool isHeld() const { return held; }

private:
    QObject anchor;
    QSemaphore entered;
    QSemaphore leave;
    QSemaphore left;
    bool held = false;
};

// Waits for the condition without running this thread's events (a held GUI thread); bounded.
template <typename Condition> bool waitHeld(Condition condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}

} // namespace

class TestLiveWorkflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void streamsForMinutes_data();
    void streamsForMinutes();
    void droppedLinkKeepsWhatArrived();
    void stopWhileHeldKeepsWhatWasSent_data();
    void stopWhileHeldKeepsWhatWasSent();

private:
    // A new measurement whose id the sensor takes, and the sensor set up for its three raw
    // accelerometer axes at 100 Hz by the generic set-up; null when a step failed.
    Measurement* configure(Host& host, quint64 serial);
    // Streams until the host has the tracks (the first step brings the stream's header).
    bool beginStream(Host& host, LiveController& live, Standin::StandinSensor& sensor,
        Measurement* measurement, quint64 serial);

    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
};

void TestLiveWorkflow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval"), 0);
    helper->setSetting(QStringLiteral("Network/WifiBridgeTcpPortData"), 0); // any free port
    helper->setSetting(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat"), 0);
    helper->setSetting(QStringLiteral("Interfaces/AutoConnectWifi"), true);
}

void TestLiveWorkflow::cleanup()
{
    environment->ports.clear();
    trackThread->drain();
    session->clear();
    OrvaniTest::verifyExpectations();
}

Measurement* TestLiveWorkflow::configure(Host& host, quint64 serial)
{
    if (!QTest::qWaitFor([&] { return host.manager->getDeviceOnline(serial); }, 20000))
        return nullptr;
    const quint64 id = host.setup->generateNewMeasurement();
    Measurement* measurement = host.measurements->getMeasurementOnHostById(id);
    if (!measurement)
        return nullptr;
    measurement->addDeviceToMeasurement(serial);
    QSignalSpy done(host.setup.get(), &SetupController::setupDone);
    host.setup->prepareForSetup();
    host.setup->addRawAccelTracks(1);
    host.setup->setBaseFrequency(100);
    host.setup->finishSetup();
    return QTest::qWaitFor([&] { return !done.isEmpty(); }, 20000) ? measurement : nullptr;
}

bool TestLiveWorkflow::beginStream(Host& host, LiveController& live, Standin::StandinSensor& sensor,
    Measurement* measurement, quint64 serial)
{
    QSignalSpy lists(host.measurements.get(), &MeasurementController::DeviceTrackListChanged);
    live.startDeviceLiveStream(measurement);
    if (!QTest::qWaitFor([&] { return sensor.isStreaming(); }, 20000))
        return false;
    sensor.advanceTime(0);
    return QTest::qWaitFor(
        [&] {
            return measurement->getDeviceTrack(serial, Track::MPU9250_ACC_Z_RAW)
                && !lists.isEmpty();
        },
        20000);
}

void TestLiveWorkflow::streamsForMinutes_data()
{
    QTest::addColumn<bool>("bridge");
    QTest::newRow("pseudo-terminal") << false;
    QTest::newRow("wi-fi bridge") << true;
}

void TestLiveWorkflow::streamsForMinutes()
{
    QFETCH(bool, bridge);
    const quint64 serial = bridge ? 0x11E0000000000072ULL : 0x11E0000000000071ULL;
    Helper::getInstance()->setSetting(QStringLiteral("Network/WifiReceiverActive"), bridge);
    Host host;
    LiveController live(nullptr, host.manager.get(), host.measurements.get(), nullptr);
    live.setKeepAliveIntervalMs(20);
    std::unique_ptr<PtySensor> pty;
    std::unique_ptr<Standin::StandinSensor> bridged;
    std::unique_ptr<Standin::StandinBridgeLink> link;
    Standin::StandinSensor* sensor = nullptr;
    if (bridge) {
        bridged = std::make_unique<Standin::StandinSensor>(serial);
        bridged->setTimeFactor(0);
        Standin::StandinBridgeLink::Options options;
        options.dataPort = host.links->getWifiReceiver()->dataPort();
        options.heartbeatPort = host.links->getWifiReceiver()->heartBeatPort();
        link = std::make_unique<Standin::StandinBridgeLink>(bridged.get(), options);
        link->start();
        sensor = bridged.get();
    } else {
        pty = std::make_unique<PtySensor>(serial);
        environment->ports.append(LinkTest::sensorPort(pty->path));
        sensor = &pty->sensor;
    }
    sensor->setStreamTimeoutMs(kStreamTimeoutMs);
    Measurement* measurement = configure(host, serial);
    QVERIFY(measurement);
    QCOMPARE(host.manager->getDeviceBySerial(serial)->getWifiConnected(), bridge);
    QVERIFY(beginStream(host, live, *sensor, measurement, serial));
    QVERIFY(live.isKeepAliveRunning());

    // Five minutes of the sensor's time, a ping in every stretch of it: the stream goes on.
    for (int step = 0; step < kSteps; ++step) {
        const int pings = sensor->streamPingsReceived();
        QVERIFY(QTest::qWaitFor([&] { return sensor->streamPingsReceived() > pings; }, 10000));
        sensor->advanceTime(kStepMs);
        QVERIFY2(sensor->isStreaming(), qPrintable(QString::number(step)));
    }
    QCOMPARE(streamedSamples(*sensor), 1 + kSteps * int(kStepMs) / 10);
    QTRY_VERIFY2_WITH_TIMEOUT(hostSamples(measurement, serial) >= streamedSamples(*sensor),
        qPrintable(QStringLiteral("host %1 of %2 samples")
                       .arg(hostSamples(measurement, serial))
                       .arg(streamedSamples(*sensor))),
        60000);

    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    live.stopLiveStream(QString());
    QVERIFY(saved.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(!sensor->isStreaming(), 20000);
    QVERIFY(!live.isKeepAliveRunning());
    QCOMPARE(differenceFromStream(measurement, sensor->liveTruth()), QString());
    const std::unique_ptr<Measurement> stored = reloaded(measurement);
    QVERIFY(stored);
    QCOMPARE(differenceFromStream(stored.get(), sensor->liveTruth()), QString());
    Helper::getInstance()->setSetting(QStringLiteral("Network/WifiReceiverActive"), false);
}

// The pseudo-terminal goes away in the middle of the stream: every sample that reached the host
// is in the measurement and on disk, without a stop.
void TestLiveWorkflow::droppedLinkKeepsWhatArrived()
{
    const quint64 serial = 0x11E0000000000073ULL;
    Helper::getInstance()->setSetting(QStringLiteral("Network/WifiReceiverActive"), false);
    Host host;
    LiveController live(nullptr, host.manager.get(), host.measurements.get(), nullptr);
    live.setKeepAliveIntervalMs(20);
    live.setSaveIntervalMs(3600000); // nothing saved on the way: the drop must save
    PtySensor pty(serial);
    environment->ports.append(LinkTest::sensorPort(pty.path));
    pty.sensor.setStreamTimeoutMs(kStreamTimeoutMs);
    Measurement* measurement = configure(host, serial);
    QVERIFY(measurement);
    QVERIFY(beginStream(host, live, pty.sensor, measurement, serial));
    for (int step = 0; step < 6; ++step) {
        const int pings = pty.sensor.streamPingsReceived();
        QVERIFY(QTest::qWaitFor([&] { return pty.sensor.streamPingsReceived() > pings; }, 10000));
        pty.sensor.advanceTime(kStepMs);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(hostSamples(measurement, serial) >= streamedSamples(pty.sensor),
        qPrintable(QStringLiteral("host %1 of %2 samples")
                       .arg(hostSamples(measurement, serial))
                       .arg(streamedSamples(pty.sensor))),
        60000);

    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    environment->ports.clear();
    pty.unplug();
    QVERIFY(saved.wait(20000));
    QVERIFY(!host.manager->getDeviceOnline(serial));
    QVERIFY(live.streamedDevices().isEmpty());
    QCOMPARE(differenceFromStream(measurement, pty.sensor.liveTruth()), QString());
    const std::unique_ptr<Measurement> stored = reloaded(measurement);
    QVERIFY(stored);
    QCOMPARE(differenceFromStream(stored.get(), pty.sensor.liveTruth()), QString());
}

// The GUI thread is held (a long layout, a slow save) while the sensor streams on, and the stop
// comes from that same held stretch: every sample written to the link before the stop call is
// in the measurement and on disk, though none of it had reached the parsers when the stop came.
// The transport thread is held over the same stretch (it waits for the communication logs'
// writer when that is far behind), so the samples are still in the system's buffer of the port
// or socket, not read by the link, when the stop asks for what reached the host.
void TestLiveWorkflow::stopWhileHeldKeepsWhatWasSent_data()
{
    QTest::addColumn<bool>("bridge");
    QTest::newRow("pseudo-terminal") << false;
    QTest::newRow("wi-fi bridge") << true;
}

void TestLiveWorkflow::stopWhileHeldKeepsWhatWasSent()
{
    QFETCH(bool, bridge);
    const quint64 serial = bridge ? 0x11E0000000000075ULL : 0x11E0000000000074ULL;
    Helper::getInstance()->setSetting(QStringLiteral("Network/WifiReceiverActive"), bridge);
    Host host;
    LiveController live(nullptr, host.manager.get(), host.measurements.get(), nullptr);
    live.setKeepAliveIntervalMs(20);
    std::unique_ptr<ThreadedSensor> threaded;
    if (bridge) {
        Standin::StandinBridgeLink::Options options;
        options.dataPort = host.links->getWifiReceiver()->dataPort();
        options.heartbeatPort = host.links->getWifiReceiver()->heartBeatPort();
        threaded = std::make_unique<ThreadedSensor>(serial, &options);
    } else {
        threaded = std::make_unique<ThreadedSensor>(serial);
        environment->ports.append(LinkTest::sensorPort(threaded->path));
    }
    ThreadedSensor& standin = *threaded;
    standin.on([&] { standin.sensor().setStreamTimeoutMs(kStreamTimeoutMs); });
    Measurement* measurement = configure(host, serial);
    QVERIFY(measurement);
    QCOMPARE(host.manager->getDeviceBySerial(serial)->getWifiConnected(), bridge);
    QSignalSpy lists(host.measurements.get(), &MeasurementController::DeviceTrackListChanged);
    live.startDeviceLiveStream(measurement);
    const auto streaming = [&] {
        bool on = false;
        standin.on([&] { on = standin.sensor().isStreaming(); });
        return on;
    };
    QVERIFY(QTest::qWaitFor(streaming, 20000));
    standin.on([&] { standin.sensor().advanceTime(1000); });
    QVERIFY(QTest::qWaitFor(
        [&] {
            return measurement->getDeviceTrack(serial, Track::MPU9250_ACC_Z_RAW)
                && !lists.isEmpty();
        },
        20000));
    int sent = 0;
    standin.on([&] { sent = streamedSamples(standin.sensor()); });
    QTRY_VERIFY_WITH_TIMEOUT(hostSamples(measurement, serial) >= sent, 20000);

    // Held from here to the stop: the sensor writes 300 ms more, all of it out on the link.
    HeldThread transport(host.links->getTransportThread());
    QVERIFY(transport.isHeld());
    standin.on([&] { standin.sensor().advanceTime(300); });
    QVERIFY(waitHeld([&] { return standin.pendingBytes() == 0; }, 10000));
    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    live.stopLiveStream(QString());
    transport.release();

    QVERIFY(saved.wait(20000));
    Standin::StandinTruth truth;
    standin.on([&] { truth = standin.sensor().liveTruth(); });
    QCOMPARE(differenceFromStream(measurement, truth), QString());
    const std::unique_ptr<Measurement> stored = reloaded(measurement);
    QVERIFY(stored);
    QCOMPARE(differenceFromStream(stored.get(), truth), QString());
    QVERIFY(QTest::qWaitFor([&] { return !streaming(); }, 20000));
    Helper::getInstance()->setSetting(QStringLiteral("Network/WifiReceiverActive"), false);
}

ORVANI_TEST_MAIN(TestLiveWorkflow)
#include "tst_liveworkflow.moc"
