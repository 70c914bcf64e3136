// Figures of a whole upload: a stand-in sensor in a process of its own records a general-
// recording set-up (accelerometer, gyroscope and magnetometer at 1000 Hz, pressure and
// temperature) for some minutes of its clock, and the host uploads it over a pseudo-terminal and
// over loopback TCP (stand-in Wi-Fi bridge). Prints MB/s, host CPU seconds per MB and the host's
// peak memory during the upload, for two recording lengths, so a peak that grows with the
// length shows. Checks nothing.
//
// Runs in a temporary home and session folder of its own. Usage:
//   uploadbench [minutes of the short recording, default 2] [of the long one, default 8]
#include "BenchSupport.h"

#include "../tests/workflow/WorkflowHost.h"

#include "Communication/Network/WifiReceiver.h"
#include "Communication/SerialPortList.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Helper.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr double kTimeFactor = 120; // two minutes of the sensor's clock a second
constexpr quint64 kSerial = 0xb0b0b0b0ULL;

void setSetting(const char* key, const QVariant& value)
{
    Helper::getInstance()->setSetting(QString::fromLatin1(key), value);
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void runFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// The host side with the state checks the runs wait on.
struct Host : WorkflowHost
{
    Host()
        : WorkflowHost(InterfaceManager::kScanIntervalMs)
    {
    }

    OrvaniteDevice::DeviceState state()
    {
        OrvaniteDevice* device = manager->getDeviceBySerial(kSerial);
        return device ? device->getState() : OrvaniteDevice::STATE_NOT_CONNECTED;
    }
    bool waitForState(OrvaniteDevice::DeviceState wanted)
    {
        return waitFor(
            [&] {
                if (state() == wanted)
                    return true;
                setup->requestDeviceState(kSerial);
                runFor(100);
                return state() == wanted;
            },
            30000);
    }
};

QList<SerialPortEntry> g_ports;

// The stand-in program, stopped when this goes.
struct Standin
{
    explicit Standin(const QStringList& arguments)
    {
        process.setProgram(QStringLiteral(ORVANI_STANDIN_PROGRAM));
        process.setArguments(QStringList {QStringLiteral("--serial"), QString::number(kSerial, 16),
                                 QStringLiteral("--time-factor"), QString::number(kTimeFactor)}
            + arguments);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
    }
    ~Standin()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    // The first line the program prints that holds `text`.
    QString lineWith(const QString& text)
    {
        QString found;
        waitFor(
            [&] {
                while (process.canReadLine()) {
                    const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
                    if (line.contains(text))
                        found = line;
                }
                return !found.isEmpty() || process.state() == QProcess::NotRunning;
            },
            10000);
        return found;
    }
    QProcess process;
};

void measure(const char* transport, int minutes, bool tcp)
{
    Host host;
    std::unique_ptr<Standin> standin;
    if (tcp) {
        WifiReceiver* receiver = host.links->getWifiReceiver();
        if (!receiver) {
            std::printf("%-6s %3d min: no Wi-Fi receiver\n", transport, minutes);
            return;
        }
        standin = std::make_unique<Standin>(QStringList {QStringLiteral("--tcp"),
            QStringLiteral("127.0.0.1"), QStringLiteral("--data-port"),
            QString::number(receiver->dataPort()), QStringLiteral("--heartbeat-port"),
            QString::number(receiver->heartBeatPort())});
    } else {
        standin = std::make_unique<Standin>(QStringList {QStringLiteral("--pty")});
        const QString line = standin->lineWith(QStringLiteral(" on "));
        SerialPortEntry port;
        port.portName = line.section(QStringLiteral(" on "), 1).trimmed();
        port.hasVendorIdentifier = port.hasProductIdentifier = true;
        port.vendorIdentifier = InterfaceManagerPC::kSensorVendorId;
        port.productIdentifier = InterfaceManagerPC::kSensorProductId;
        g_ports = {port};
    }
    if (!waitFor([&] { return host.manager->getConnectedOrvanitesForApp().size() == 1; }, 30000)) {
        std::printf("%-6s %3d min: the stand-in did not come online\n", transport, minutes);
        return;
    }

    Measurement* measurement = host.newMeasurement();
    host.setup->setupVantu(measurement, true, true, true, false, false, true, true, false, true,
        false, false, 1000);
    if (!host.waitForState(OrvaniteDevice::STATE_RUNNING)) {
        std::printf("%-6s %3d min: the recording did not start\n", transport, minutes);
        return;
    }
    runFor(int(minutes * 60000 / kTimeFactor));
    host.setup->stopRecording(measurement);
    if (!host.waitForState(OrvaniteDevice::STATE_IDLE)) {
        std::printf("%-6s %3d min: the recording did not stop\n", transport, minutes);
        return;
    }

    int ended = 0;
    bool complete = false;
    QObject::connect(host.upload.get(), &UploadController::uploadDone, [&] {
        ++ended;
        complete = true;
    });
    QObject::connect(host.upload.get(), &UploadController::uploadAborted, [&] { ++ended; });
    const bool resettable = Bench::resetPeak();
    const long before = Bench::statusKb("VmRSS:");
    const double cpuBefore = Bench::cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    host.upload->uploadMeasurement(measurement);
    const bool ended_ = waitFor([&] { return ended > 0; }, 600000);
    const double wall = Bench::seconds(timer);
    const double cpu = Bench::cpuSeconds() - cpuBefore;
    const long peak = resettable ? Bench::statusKb("VmHWM:") : Bench::statusKb("VmRSS:");
    if (!ended_ || !complete) {
        std::printf("%-6s %3d min: the upload did not complete\n", transport, minutes);
        return;
    }
    const quint32 pages = FlashAddress(measurement->getStartAddress(kSerial))
                              .pagesTo(FlashAddress(measurement->getStopAddress(kSerial)))
        + 1;
    const double megabytes = pages * 2048.0 / 1e6;
    std::printf("%-6s %3d min: %7.2f MB in %6.2f s = %6.2f MB/s, host CPU %5.2f s/MB, "
                "memory %6ld kB before, peak %6ld kB%s\n",
        transport, minutes, megabytes, wall, megabytes / wall, cpu / megabytes, before, peak,
        resettable ? "" : " (peak not resettable: resident now)");
    std::fflush(stdout);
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
    const int shortMinutes = argc > 1 ? QByteArray(argv[1]).toInt() : 2;
    const int longMinutes = argc > 2 ? QByteArray(argv[2]).toInt() : 8;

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
    WifiReceiver::setListenAddress(QHostAddress::LocalHost);
    SerialPortList::setSource([] { return g_ports; });

    // Tracks live on their own thread and the chunk registry frees idle chunks, as in the program.
    QThread trackThread;
    OrvaniFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
    QThread registryThread;
    TrackChunkRegistry::getInstance()->registerWorkerThread(
        &registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread.start();

    std::printf("Upload figures (stand-in: accelerometer, gyroscope, magnetometer at 1000 Hz, "
                "pressure, temperature; folder %s)\n",
        qPrintable(home.path()));
    for (int minutes : {shortMinutes, longMinutes}) {
        measure("pty", minutes, false);
        measure("tcp", minutes, true);
    }

    registryThread.quit();
    registryThread.wait();
    trackThread.quit();
    trackThread.wait();
    return 0;
}
