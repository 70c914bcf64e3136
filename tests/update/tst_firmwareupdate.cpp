#include "../measurement/MeasurementTestSupport.h"
#include "../workflow/WorkflowHost.h"
#include "FlashTestSupport.h"
#include "LoopbackHttpServer.h"
#include "OrvaniTest.h"
#include "StandinBluetooth.h"

#include "Communication/Network/FileDownloader.h"
#include "Communication/SerialPortList.h"
#include "Communication/USBinterface.h"
#include "Datalayer/Store.h"
#include "NotificationHub.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/Firmware/USBcommunication.h"
#include "Update/UpdateFileCheck.h"

#include "StandinFirmwareImage.h"
#include "StandinSensor.h"
#include "StandinUsbSensor.h"

#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

using Standin::StandinBootloaderFaults;

Q_DECLARE_METATYPE(Standin::StandinBootloaderFaults)
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

namespace {

const QByteArray kOldFirmware = "190513120000V4KQ";
const QByteArray kNewFirmware = "190601120000V4KQ";
const QString kFolder = QStringLiteral("/release_VANTU/V4KQ/");

// A stand-in sensor plugged in over USB: its firmware, and its boot loader after a reboot into
// it, each on a pseudo-terminal of its own.
struct UsbStandin
{
    UsbStandin(quint64 serial, const QByteArray& firmware)
        : sensor(serial)
        , usb(&sensor)
    {
        sensor.setTimeFactor(0);
        sensor.setFirmware(firmware);
        usb.setRestartDelayMs(100);
    }
    Standin::StandinSensor sensor;
    Standin::StandinUsbSensor usb;
};

// The system's serial ports: whatever the stand-ins show now, with their USB ids. Read from the
// links' threads too, hence the copy under a lock.
class PortList : public QObject
{
public:
    void add(Standin::StandinUsbSensor* device)
    {
        devices.append(device);
        connect(device, &Standin::StandinUsbSensor::portChanged, this, &PortList::refresh);
        refresh();
    }
    void clear()
    {
        for (Standin::StandinUsbSensor* device : qAsConst(devices))
            device->disconnect(this);
        devices.clear();
        bootloaderName.clear();
        nameOwner = nullptr;
        bootloadersHidden = false;
        refresh();
    }
    QList<SerialPortEntry> list()
    {
        QMutexLocker locker(&mutex);
        return ports;
    }
    // Every boot loader under one name, one at a time (a link to its terminal), as a system
    // that gives the first free name to each new port would show them.
    void setBootloaderName(const QString& path)
    {
        bootloaderName = path;
        refresh();
    }
    // Boot loaders whose ports the system does not list (until shown again).
    void hideBootloaders(bool hidden = true)
    {
        bootloadersHidden = hidden;
        refresh();
    }

private:
    void refresh()
    {
        QList<SerialPortEntry> now;
        // A name stays with its boot loader until that one has gone; then the next one takes it.
        if (nameOwner && !nameOwner->inBootloader())
            nameOwner = nullptr;
        for (Standin::StandinUsbSensor* device : qAsConst(devices)) {
            if (!nameOwner && device->inBootloader() && !device->port().path.isEmpty())
                nameOwner = device;
        }
        for (Standin::StandinUsbSensor* device : qAsConst(devices)) {
            const Standin::StandinUsbSensor::Port port = device->port();
            if (port.path.isEmpty())
                continue;
            if (device->inBootloader() && bootloadersHidden)
                continue;
            SerialPortEntry entry;
            entry.portName = port.path;
            if (device->inBootloader() && !bootloaderName.isEmpty()) {
                if (device != nameOwner)
                    continue;
                if (QFile::symLinkTarget(bootloaderName) != port.path) {
                    QFile::remove(bootloaderName);
                    QFile::link(port.path, bootloaderName);
                }
                entry.portName = bootloaderName;
            }
            entry.hasVendorIdentifier = entry.hasProductIdentifier = true;
            entry.vendorIdentifier = port.vendorId;
            entry.productIdentifier = port.productId;
            now.append(entry);
        }
        QMutexLocker locker(&mutex);
        ports = now;
    }

    QList<Standin::StandinUsbSensor*> devices;
    QString bootloaderName;
    QPointer<Standin::StandinUsbSensor> nameOwner;
    bool bootloadersHidden = false;
    QMutex mutex;
    QList<SerialPortEntry> ports;
};

// The firmware dialog's view of the notification hub.
struct DialogReports
{
    DialogReports()
        : progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate)
        , updatable(NotificationHub::instance(), &NotificationHub::updatableDevices)
    {
    }
    bool ended() const
    {
        return !progress.isEmpty()
            && (progress.last().at(1).toDouble() == 1.0 || progress.last().at(1).toDouble() == -1.0);
    }
    QString lastText() const { return progress.isEmpty() ? QString() : progress.last().at(0).toString(); }
    double lastProgress() const { return progress.isEmpty() ? 0 : progress.last().at(1).toDouble(); }
    // Reports of a transfer under way (neither its start-up, its end nor a failure).
    int partial() const
    {
        int n = 0;
        for (const QList<QVariant>& report : progress) {
            const double p = report.at(1).toDouble();
            n += p > 0 && p < 0.99 ? 1 : 0;
        }
        return n;
    }
    QSignalSpy progress;
    QSignalSpy updatable;
};

// The host, the firmware updater and what the dialog sees.
struct UpdateRig
{
    UpdateRig()
        : updater(std::make_unique<FirmwareUpdater>(nullptr, host.manager.get(), host.measurements.get()))
    {
    }
    WorkflowHost host;
    std::unique_ptr<FirmwareUpdater> updater;
    DialogReports reports;
};

// Fetches the newest firmware as the dialog does on opening and waits for the end (bounded):
// true when the image is there and verified; `why` gets the reason of a failure.
bool fetchLatest(FirmwareUpdater& updater, QString* why = nullptr)
{
    QSignalSpy fetched(&updater, &FirmwareUpdater::latestFirmwareFetched);
    updater.downloadLatestFirmware();
    if (fetched.isEmpty() && !fetched.wait(30000))
        return false;
    if (why)
        *why = fetched.first().at(1).toString();
    return fetched.count() == 1 && fetched.first().at(0).toBool();
}

} // namespace

// Firmware updates end to end: an index and an image served by a loopback HTTP server, stand-in
// sensors on pseudo-terminals that the host finds through its port scan, and their stand-in boot
// loaders on ports of their own with the boot loader's USB ids.
class TestFirmwareUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void downloadKeepsOnlyAVerifiedImage_data();
    void downloadKeepsOnlyAVerifiedImage();
    void misbehavingServerFailsTheFetch_data();
    void misbehavingServerFailsTheFetch();
    void closingTheDialogEndsTheFetch();
    void updatableSensors();
    void updateMovesSensorsToTheNewRevision_data();
    void updateMovesSensorsToTheNewRevision();
    void failureIsReportedAndSensorKeepsItsFirmware_data();
    void failureIsReportedAndSensorKeepsItsFirmware();
    void sensorOfflineAtItsRebootFails();
    void bootloaderThatNeverShowsUpFails();
    void nextBootloaderUnderOneNameWaitsOutALongFlash();
    void bootloaderLeftBeforeItsFlashIsEnteredAgain();
    void manualUpdate_data();
    void manualUpdate();
    void manualFile_data();
    void manualFile();

private:
    // The server publishes `image` under the name of `firmware`'s revision.
    void publish(const QByteArray& firmware, const QByteArray& image);
    UsbStandin* plugIn(quint64 serial, const QByteArray& firmware = kOldFirmware);
    std::unique_ptr<FirmwareUpdater> makeUpdater(WorkflowHost& host);
    bool waitOnline(WorkflowHost& host, int count);
    // As the dialog does it on opening: the image downloaded, the poll on, `count` sensors
    // offered.
    bool offered(UpdateRig& rig, int count);
    QString firmwareOnHost(WorkflowHost& host, quint64 serial);
    // The plugged-in sensor offered and its update started, with this wait for its boot loader,
    // while the system lists no boot loader; null when the sensor was not offered.
    std::unique_ptr<UpdateRig> startWithBootloadersHidden(int bootloaderTimeoutMs);

    std::unique_ptr<MeasurementTest::Session> session;
    std::unique_ptr<MeasurementTest::TrackThread> trackThread;
    StandinBluetoothStack bluetooth;
    LoopbackHttpServer server;
    PortList ports;
    std::vector<std::unique_ptr<UsbStandin>> standins;
};

namespace {
// Bound of the wait for plugged-in sensors to be online with their firmware known: a few seconds
// on an idle machine, far more beside other builds and tests.
constexpr int kOnlineWaitMs = 90000;

FirmwareUpdater::Timing testTiming()
{
    FirmwareUpdater::Timing timing;
    timing.pollMs = 100;
    timing.rebootIntervalMs = 300;
    // Deadlines of an update that goes well, sized for a loaded machine: under one port name
    // the second sensor's wait for its boot loader takes in the whole flash of the first. The
    // tests of a missed deadline set short ones of their own.
    timing.bootloaderTimeoutMs = 90000;
    timing.returnTimeoutMs = 90000;
    return timing;
}
} // namespace

void TestFirmwareUpdate::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<MeasurementTest::Session>();
    trackThread = std::make_unique<MeasurementTest::TrackThread>();
    SerialPortList::setSource([this] { return ports.list(); });
    USBinterface::setCheckPortIntervalMs(50);
    bluetooth.install(); // no adapter on this machine
    QVERIFY(server.start());

    FirmwareUpdater::setTiming(testTiming());
    USBcommunication::setTiming(FlashTest::shortTiming());
}

void TestFirmwareUpdate::init()
{
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Interfaces/AutoConnectUsb"), true);
    helper->setSetting(QStringLiteral("Updater/FirmwareUrl"), server.url(QStringLiteral("/")).toString());
    helper->setSetting(QStringLiteral("Updater/RemoteBranch"), QStringLiteral("release_VANTU"));
}

void TestFirmwareUpdate::cleanup()
{
    FirmwareUpdater::setTiming(testTiming());
    USBcommunication::setTiming(FlashTest::shortTiming());
    ports.clear();
    standins.clear();
    trackThread->drain();
    Store::drop();
    session->clear();
    OrvaniTest::verifyExpectations();
}

void TestFirmwareUpdate::publish(const QByteArray& firmware, const QByteArray& image)
{
    const QString name = QStringLiteral("OrvaniteFirmware_") + QString::fromLatin1(firmware) + ".bin";
    server.serve(kFolder + QStringLiteral("index.txt"),
        UpdateFileCheck::sha256Hex(image) + "  " + name.toLatin1() + "\n");
    server.serve(kFolder + name, image);
}

UsbStandin* TestFirmwareUpdate::plugIn(quint64 serial, const QByteArray& firmware)
{
    standins.push_back(std::make_unique<UsbStandin>(serial, firmware));
    UsbStandin* standin = standins.back().get();
    if (!standin->usb.start())
        qFatal("pseudo-terminal");
    ports.add(&standin->usb);
    return standin;
}

std::unique_ptr<FirmwareUpdater> TestFirmwareUpdate::makeUpdater(WorkflowHost& host)
{
    return std::make_unique<FirmwareUpdater>(nullptr, host.manager.get(), host.measurements.get());
}

bool TestFirmwareUpdate::waitOnline(WorkflowHost& host, int count)
{
    // Online with their firmware known.
    return QTest::qWaitFor(
        [&] { return host.manager->getConnectedOrvanitesForApp().size() == count; }, kOnlineWaitMs);
}

bool TestFirmwareUpdate::offered(UpdateRig& rig, int count)
{
    if (!waitOnline(rig.host, count))
        return false;
    rig.updater->setEnabled(true);
    if (!fetchLatest(*rig.updater))
        return false;
    return QTest::qWaitFor([&] {
        return !rig.reports.updatable.isEmpty()
            && rig.reports.updatable.last().at(0).toInt() == count;
    }, 10000);
}

QString TestFirmwareUpdate::firmwareOnHost(WorkflowHost& host, quint64 serial)
{
    OrvaniteDevice* device = host.manager->getDeviceBySerial(serial);
    return device ? device->getFirmware() : QString();
}

std::unique_ptr<UpdateRig> TestFirmwareUpdate::startWithBootloadersHidden(int bootloaderTimeoutMs)
{
    FirmwareUpdater::Timing timing = testTiming();
    timing.bootloaderTimeoutMs = bootloaderTimeoutMs;
    FirmwareUpdater::setTiming(timing);
    publish(kNewFirmware, Standin::StandinFirmwareImage::make(kNewFirmware, 1500));
    ports.hideBootloaders();
    auto rig = std::make_unique<UpdateRig>();
    if (!offered(*rig, 1))
        return nullptr;
    rig->updater->start();
    return rig;
}

void TestFirmwareUpdate::downloadKeepsOnlyAVerifiedImage_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QByteArray>("served"); // the image the server sends for the named file
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("revision");
    const QByteArray image = Standin::StandinFirmwareImage::make(kNewFirmware, 3000);
    const QByteArray name = "OrvaniteFirmware_190601120000V4KQ.bin";
    const QByteArray sum = UpdateFileCheck::sha256Hex(image);
    QTest::newRow("published image") << sum + "  " + name + "\n" << image << true
                                     << QStringLiteral("190601120000V4KQ");
    QByteArray damaged = image;
    damaged[500] = char(damaged.at(500) ^ 1);
    QTest::newRow("image not matching its checksum")
        << sum + "  " + name + "\n" << damaged << false << QStringLiteral("190601120000V4KQ");
    QTest::newRow("index without checksum") << name + "\n" << image << false
                                            << QStringLiteral("000000000000V4KQ");
    QTest::newRow("index naming a path")
        << sum + "  ../../OrvaniteFirmware_190601120000V4KQ.bin\n" << image << false
        << QStringLiteral("000000000000V4KQ");
    QTest::newRow("no index") << QByteArray() << image << false << QStringLiteral("000000000000V4KQ");
}

void TestFirmwareUpdate::downloadKeepsOnlyAVerifiedImage()
{
    QFETCH(QByteArray, index);
    QFETCH(QByteArray, served);
    QFETCH(bool, ready);
    QFETCH(QString, revision);
    const QString name = QStringLiteral("OrvaniteFirmware_190601120000V4KQ.bin");
    if (index.isEmpty())
        server.remove(kFolder + QStringLiteral("index.txt"));
    else
        server.serve(kFolder + QStringLiteral("index.txt"), index);
    server.serve(kFolder + name, served);
    WorkflowHost host;
    std::unique_ptr<FirmwareUpdater> updater = makeUpdater(host);
    DialogReports reports;

    QCOMPARE(fetchLatest(*updater), ready);
    QCOMPARE(updater->isFirmwareReady(), ready);
    QCOMPARE(updater->getUpdateRevision(), revision);
    QCOMPARE(session->files(QStringLiteral("Firmware")).contains(name), ready);
    // Nothing is offered without a verified image.
    updater->checkUpdatableDevices();
    QCOMPARE(reports.updatable.last().at(1).toString(), ready ? revision : QStringLiteral("0"));
    // Nothing outside the session's firmware folder was asked for.
    for (const QString& path : server.requests())
        QVERIFY2(path.startsWith(kFolder), qPrintable(path));
}

void TestFirmwareUpdate::misbehavingServerFailsTheFetch_data()
{
    using Server = LoopbackHttpServer;
    QTest::addColumn<bool>("atTheImage"); // else at the index
    QTest::addColumn<Server::Response>("response");
    QTest::addColumn<QString>("why");
    const Server::Response endless = Server::endlessBody();
    QTest::newRow("endless index")
        << false << endless
        << QString("more than the %1 bytes").arg(FirmwareUpdater::kMaxIndexBytes);
    QTest::newRow("endless image")
        << true << endless
        << QString("more than the %1 bytes").arg(FirmwareUpdater::kMaxImageBytes);
    QTest::newRow("index trickled")
        << false << Server::trickledBody() << "less than the least pace";
    QTest::newRow("image stalled") << true << Server::noAnswer() << "sent 0 bytes in 300 ms";
}

// The fetch of the index or the image from a server that sends without end, trickles or stalls
// fails with a reason naming the server, within the size bound or a window of the least pace;
// nothing is offered, only a whole index stays, and the next fetch goes through.
void TestFirmwareUpdate::misbehavingServerFailsTheFetch()
{
    QFETCH(bool, atTheImage);
    QFETCH(LoopbackHttpServer::Response, response);
    QFETCH(QString, why);
    const QByteArray image = Standin::StandinFirmwareImage::make(kNewFirmware, 3000);
    const QString name = QStringLiteral("OrvaniteFirmware_190601120000V4KQ.bin");
    publish(kNewFirmware, image);
    server.serve(kFolder + (atTheImage ? name : QStringLiteral("index.txt")), response);
    const FileDownloader::Pace pace = FileDownloader::defaultPace();
    FileDownloader::setDefaultPace({300, 1024});
    auto restorePace = qScopeGuard([pace] { FileDownloader::setDefaultPace(pace); });
    WorkflowHost host;
    std::unique_ptr<FirmwareUpdater> updater = makeUpdater(host);
    DialogReports reports;

    QString reason;
    QVERIFY(!fetchLatest(*updater, &reason));
    QVERIFY2(reason.startsWith(QStringLiteral("server 127.0.0.1: ")) && reason.contains(why),
        qPrintable(reason));
    QVERIFY(!updater->isDownloading());
    QVERIFY(!updater->isFirmwareReady());
    QCOMPARE(session->files(QStringLiteral("Firmware")),
        atTheImage ? QStringList {QStringLiteral("index.txt")} : QStringList());
    updater->checkUpdatableDevices();
    QCOMPARE(reports.updatable.last().at(1).toString(), QStringLiteral("0"));

    publish(kNewFirmware, image);
    QVERIFY2(fetchLatest(*updater, &reason), qPrintable(reason));
    QCOMPARE(session->files(QStringLiteral("Firmware")),
        (QStringList {name, QStringLiteral("index.txt")}));
}

// The fetch goes on while the caller's thread does other work; the dialog closing ends it, and
// nothing of it stays.
void TestFirmwareUpdate::closingTheDialogEndsTheFetch()
{
    publish(kNewFirmware, Standin::StandinFirmwareImage::make(kNewFirmware, 3000));
    const QString name = QStringLiteral("OrvaniteFirmware_190601120000V4KQ.bin");
    server.serve(kFolder + name, LoopbackHttpServer::trickledBody(10));
    WorkflowHost host;
    std::unique_ptr<FirmwareUpdater> updater = makeUpdater(host);
    QSignalSpy fetched(updater.get(), &FirmwareUpdater::latestFirmwareFetched);
    const int before = server.requests().size();
    updater->setEnabled(true);
    updater->downloadLatestFirmware();
    QVERIFY(updater->isDownloading());
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().mid(before).contains(kFolder + name), 30000);
    QVERIFY(fetched.isEmpty());

    updater->setEnabled(false);
    QCOMPARE(fetched.count(), 1);
    QCOMPARE(fetched.first(), (QList<QVariant> {false, QStringLiteral("cancelled")}));
    QVERIFY(!updater->isDownloading());
    QCOMPARE(session->files(QStringLiteral("Firmware")), QStringList {QStringLiteral("index.txt")});
}

// Sensors whose revision differs (older or newer) and whose device type is the edition's.
void TestFirmwareUpdate::updatableSensors()
{
    publish(kNewFirmware, Standin::StandinFirmwareImage::make(kNewFirmware, 500));
    plugIn(0xF1000001, kOldFirmware);
    plugIn(0xF1000002, "200101000000V4KQ");
    plugIn(0xF1000003, kNewFirmware);
    plugIn(0xF1000004, "180101000000M4KQ");
    WorkflowHost host;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return host.manager->getConnectedDeviceSerials().size() == 4
                && firmwareOnHost(host, 0xF1000004) != QLatin1String("0");
        },
        kOnlineWaitMs));
    QVERIFY(waitOnline(host, 3));
    std::unique_ptr<FirmwareUpdater> updater = makeUpdater(host);
    DialogReports reports;
    updater->checkUpdatableDevices();
    QCOMPARE(reports.updatable.last(), (QList<QVariant> {0, QStringLiteral("0")}));
    QVERIFY(fetchLatest(*updater));
    updater->checkUpdatableDevices();
    QCOMPARE(reports.updatable.last(), (QList<QVariant> {2, QStringLiteral("190601120000V4KQ")}));
}

void TestFirmwareUpdate::updateMovesSensorsToTheNewRevision_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<int>("payload"); // bytes of the image's payload
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("oneName"); // the boot loaders show up under one port name
    QTest::addColumn<int>("silentReset"); // ms a boot loader stays silent after the reset
    QTest::newRow("two sensors") << kNewFirmware << 6000 << 0 << false << 0;
    QTest::newRow("revision with leading zeros") << QByteArray("010203040506V4KQ") << 6000 << 0
                                                 << false << 0;
    QTest::newRow("boot loader answers in pieces") << kNewFirmware << 6000 << 4 << false << 0;
    // The one packet of the first sensor reports far more than 1.
    QTest::newRow("image shorter than a packet") << kNewFirmware << 30 << 0 << false << 0;
    QTest::newRow("boot loaders under one port name") << kNewFirmware << 6000 << 0 << true << 0;
    // The host gives up on the reset answer (its flash ends as failed, the boot loader is not
    // known to have restarted), then the sensor restarts all the same and the next boot loader
    // takes the name at once: it is still flashed.
    QTest::newRow("one port name, reset answers lost") << kNewFirmware << 6000 << 0 << true << 2000;
}

void TestFirmwareUpdate::updateMovesSensorsToTheNewRevision()
{
    QFETCH(QByteArray, firmware);
    QFETCH(int, payload);
    QFETCH(int, chunk);
    QFETCH(bool, oneName);
    QFETCH(int, silentReset);
    publish(firmware, Standin::StandinFirmwareImage::make(firmware, payload));
    QList<UsbStandin*> sensors {plugIn(0xF2000001), plugIn(0xF2000002)};
    for (UsbStandin* standin : sensors) {
        standin->usb.setBootloaderChunk(chunk);
        Standin::StandinBootloaderFaults faults;
        faults.silentResetMs = silentReset;
        standin->usb.setBootloaderFaults(faults);
    }
    if (silentReset > 0) {
        USBcommunication::Timing timing = FlashTest::shortTiming();
        timing.resetTimeoutMs = 300;
        USBcommunication::setTiming(timing);
    }
    if (oneName)
        ports.setBootloaderName(session->path() + QStringLiteral("/ttyACM0"));
    UpdateRig rig;
    WorkflowHost& host = rig.host;
    FirmwareUpdater* updater = rig.updater.get();
    DialogReports& reports = rig.reports;
    QVERIFY(offered(rig, 2));
    QCOMPARE(reports.updatable.last().at(1).toString(), QString::fromLatin1(firmware));
    updater->setAutomatic(true);
    updater->start();
    QTRY_VERIFY_WITH_TIMEOUT(reports.ended(), 180000);

    QCOMPARE(reports.lastText(), QStringLiteral("Update done"));
    QCOMPARE(reports.lastProgress(), 1.0);
    // The first progress is reported at once, also when both transfers end within one report
    // period (images of one packet each, or a busy machine).
    QVERIFY(reports.partial() > 0);
    for (UsbStandin* standin : sensors) {
        QCOMPARE(standin->sensor.firmware(), firmware);
        QCOMPARE(standin->usb.bootloaderSessions(), 1);
        QCOMPARE(standin->usb.bootloaderViolations(), QStringList());
        QCOMPARE(firmwareOnHost(host, standin->sensor.serial()), QString::fromLatin1(firmware));
        QVERIFY(host.manager->getDeviceOnline(standin->sensor.serial()));
    }
    QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
    // Nothing left to offer.
    QTRY_VERIFY_WITH_TIMEOUT(reports.updatable.last().at(0).toInt() == 0, 5000);
}

void TestFirmwareUpdate::failureIsReportedAndSensorKeepsItsFirmware_data()
{
    QTest::addColumn<StandinBootloaderFaults>("faults");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("returns");
    StandinBootloaderFaults corrupt;
    corrupt.corruptPacket = 4;
    corrupt.corruptCount = -1;
    QTest::newRow("corrupted packet") << corrupt
                                      << QStringLiteral("packet 4 was not acknowledged after 5 tries; "
                                                        "it runs firmware 190513120000V4KQ")
                                      << true;
    StandinBootloaderFaults silent;
    silent.missingAckPacket = 2;
    silent.missingAckCount = -1;
    QTest::newRow("missing acknowledgement")
        << silent
        << QStringLiteral("packet 2 was not acknowledged after 5 tries; it runs firmware 190513120000V4KQ")
        << true;
    StandinBootloaderFaults bad;
    bad.badImage = true;
    QTest::newRow("bad image") << bad
                               << QStringLiteral("it came back with firmware 190513120000V4KQ "
                                                 "instead of 190601120000V4KQ")
                               << true;
    StandinBootloaderFaults gone;
    gone.neverReturns = true;
    QTest::newRow("never returns") << gone << QStringLiteral("it did not come back within 5 s")
                                   << false;
}

// The first sensor's boot loader fails in a named way; the second sensor is updated all the
// same, and the update ends with a failure that names the first sensor and why.
void TestFirmwareUpdate::failureIsReportedAndSensorKeepsItsFirmware()
{
    QFETCH(StandinBootloaderFaults, faults);
    QFETCH(QString, reason);
    QFETCH(bool, returns);
    if (!returns) {
        FirmwareUpdater::Timing timing = testTiming();
        timing.returnTimeoutMs = 5000;
        FirmwareUpdater::setTiming(timing);
    }
    publish(kNewFirmware, Standin::StandinFirmwareImage::make(kNewFirmware, 1500));
    UsbStandin* failing = plugIn(0xF3000001);
    UsbStandin* good = plugIn(0xF3000002);
    failing->usb.setBootloaderFaults(faults);
    UpdateRig rig;
    WorkflowHost& host = rig.host;
    FirmwareUpdater* updater = rig.updater.get();
    DialogReports& reports = rig.reports;
    QVERIFY(offered(rig, 2));
    updater->setAutomatic(true);
    updater->start();
    QTRY_VERIFY_WITH_TIMEOUT(reports.ended(), 180000);

    QCOMPARE(reports.lastProgress(), -1.0);
    QCOMPARE(reports.lastText(), QStringLiteral("Update failed: Sensor f3000001: ") + reason);
    QCOMPARE(good->sensor.firmware(), kNewFirmware);
    QCOMPARE(firmwareOnHost(host, 0xF3000002), QString::fromLatin1(kNewFirmware));
    QCOMPARE(failing->usb.bootloaderViolations(), QStringList());
    QCOMPARE(host.manager->getDeviceOnline(0xF3000001), returns);
    if (returns) {
        QCOMPARE(failing->sensor.firmware(), kOldFirmware);
        // Back on its old firmware, and it answers.
        QCOMPARE(firmwareOnHost(host, 0xF3000001), QString::fromLatin1(kOldFirmware));
        const quint64 done = host.setup->getMessagesDone();
        host.setup->requestDeviceState(0xF3000001);
        QTRY_VERIFY_WITH_TIMEOUT(host.setup->getMessagesDone() > done, 10000);
    }
}

// A sensor offered for the update that is gone when its turn comes.
void TestFirmwareUpdate::sensorOfflineAtItsRebootFails()
{
    publish(kNewFirmware, Standin::StandinFirmwareImage::make(kNewFirmware, 500));
    plugIn(0xF4000001);
    WorkflowHost host;
    QVERIFY(waitOnline(host, 1));
    std::unique_ptr<FirmwareUpdater> updater = makeUpdater(host);
    DialogReports reports;
    QVERIFY(fetchLatest(*updater));
    updater->checkUpdatableDevices();
    QCOMPARE(reports.updatable.last().at(0).toInt(), 1);
    // Unplugged while the dialog offers it; the poll that would check again is not running yet.
    ports.clear();
    standins.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!host.manager->getDeviceOnline(0xF4000001), 10000);
    updater->setEnabled(true);
    updater->start();
    QTRY_VERIFY_WITH_TIMEOUT(reports.ended(), 30000);
    QCOMPARE(reports.lastText(),
        QStringLiteral("Update failed: Sensor f4000001: it is offline and was not restarted into "
                       "its boot loader"));
}

// A sensor that takes the reboot but whose boot loader the system never lists.
void TestFirmwareUpdate::bootloaderThatNeverShowsUpFails()
{
    UsbStandin* hidden = plugIn(0xF6000001);
    const std::unique_ptr<UpdateRig> started = startWithBootloadersHidden(2000);
    QVERIFY(started);
    UpdateRig& rig = *started;
    QTRY_VERIFY_WITH_TIMEOUT(rig.reports.ended(), 60000);
    QCOMPARE(rig.reports.lastText(),
        QStringLiteral("Update failed: Sensor f6000001: it did not start its boot loader"));
    // It took the reboot: on a loaded machine its boot loader may start only after the update
    // gave up waiting for it.
    QTRY_VERIFY_WITH_TIMEOUT(hidden->usb.inBootloader(), 30000);
    QCOMPARE(hidden->usb.bootloaderSessions(), 1);
}

// Boot loaders shown one at a time under one name: the second sensor's boot loader can show up
// only once the first one is flashed and gone. A flash that takes longer than the wait for a
// boot loader must not fail the sensor that waits behind it.
void TestFirmwareUpdate::nextBootloaderUnderOneNameWaitsOutALongFlash()
{
    // Each flash loses three acknowledgements of 4 s each: at least 12 s, the wait 8 s.
    FirmwareUpdater::Timing timing = testTiming();
    timing.bootloaderTimeoutMs = 8000;
    FirmwareUpdater::setTiming(timing);
    USBcommunication::Timing flashTiming = FlashTest::shortTiming();
    flashTiming.ackTimeoutMs = 4000;
    USBcommunication::setTiming(flashTiming);
    publish(kNewFirmware, Standin::StandinFirmwareImage::make(kNewFirmware, 1500));
    QList<UsbStandin*> sensors {plugIn(0xF7000001), plugIn(0xF7000002)};
    for (UsbStandin* standin : sensors) {
        StandinBootloaderFaults slow;
        slow.missingAckPacket = 2;
        slow.missingAckCount = 3;
        standin->usb.setBootloaderFaults(slow);
    }
    ports.setBootloaderName(session->path() + QStringLiteral("/ttyACM0"));
    UpdateRig rig;
    QVERIFY(offered(rig, 2));
    rig.updater->setAutomatic(true);
    rig.updater->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.reports.ended(), 180000);

    QCOMPARE(rig.reports.lastText(), QStringLiteral("Update done"));
    for (UsbStandin* standin : sensors) {
        QCOMPARE(standin->sensor.firmware(), kNewFirmware);
        QCOMPARE(standin->usb.bootloaderSessions(), 1);
        QCOMPARE(firmwareOnHost(rig.host, standin->sensor.serial()), QString::fromLatin1(kNewFirmware));
    }
}

// Something else on the machine opens the boot loader's port before the update has flashed it
// and writes to it (a program that still takes the port's name for its sensor's): the "r" in
// its request resets the boot loader, and the sensor comes back running its old firmware. It is
// restarted into its boot loader again and updated.
void TestFirmwareUpdate::bootloaderLeftBeforeItsFlashIsEnteredAgain()
{
    UsbStandin* standin = plugIn(0xF8000001);
    // Unlisted for now, so that the update cannot flash it before the reset comes.
    const std::unique_ptr<UpdateRig> started = startWithBootloadersHidden(30000);
    QVERIFY(started);
    UpdateRig& rig = *started;
    QTRY_VERIFY_WITH_TIMEOUT(standin->usb.inBootloader(), kOnlineWaitMs);
    // Opened as no controlling terminal: its hang-up must not reach the test.
    const int port = ::open(qPrintable(standin->usb.port().path), O_WRONLY | O_NOCTTY);
    QVERIFY(port >= 0);
    const ssize_t written = ::write(port, "<msg><GetSerial>", 16);
    ::close(port);
    QCOMPARE(written, ssize_t(16));
    QTRY_VERIFY_WITH_TIMEOUT(!standin->usb.inBootloader(), 30000);
    ports.hideBootloaders(false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.reports.ended(), 180000);

    QCOMPARE(rig.reports.lastText(), QStringLiteral("Update done"));
    QCOMPARE(standin->sensor.firmware(), kNewFirmware);
    QCOMPARE(standin->usb.bootloaderSessions(), 2);
    QCOMPARE(firmwareOnHost(rig.host, 0xF8000001), QString::fromLatin1(kNewFirmware));
}

void TestFirmwareUpdate::manualUpdate_data()
{
    QTest::addColumn<int>("reportMs"); // the period of the progress reports
    QTest::newRow("reports while flashing") << 50;
    // Both transfers end long before the first period does, as on a busy machine.
    QTest::newRow("transfers within one report period") << 600000;
}

// A file of the user's choice onto every connected sensor, whatever their firmware.
void TestFirmwareUpdate::manualUpdate()
{
    QFETCH(int, reportMs);
    FirmwareUpdater::Timing timing = testTiming();
    timing.progressReportMs = reportMs;
    FirmwareUpdater::setTiming(timing);
    QList<UsbStandin*> sensors {plugIn(0xF5000001), plugIn(0xF5000002, kNewFirmware)};
    WorkflowHost host;
    QVERIFY(waitOnline(host, 2));
    std::unique_ptr<FirmwareUpdater> updater = makeUpdater(host);
    DialogReports reports;
    const QByteArray chosen = "190701000000V4KQ";
    const QString file = session->path() + QStringLiteral("/chosen.bin");
    QVERIFY(FlashTest::writeFile(file, Standin::StandinFirmwareImage::make(chosen, 2500)));
    updater->setEnabled(true);
    QVERIFY(updater->setManualUpdateFile(QUrl::fromLocalFile(file).toString()));
    updater->setAutomatic(false);
    updater->start();
    QTRY_VERIFY_WITH_TIMEOUT(reports.ended(), 180000);
    QCOMPARE(reports.lastText(), QStringLiteral("Update done"));
    for (UsbStandin* standin : sensors) {
        QCOMPARE(standin->sensor.firmware(), chosen);
        QCOMPARE(standin->usb.bootloaderViolations(), QStringList());
    }
    QVERIFY(reports.partial() > 0);
}

void TestFirmwareUpdate::manualFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("firmware file") << QStringLiteral("fw.bin") << true;
    QTest::newRow("capital extension") << QStringLiteral("fw.BIN") << false;
    QTest::newRow("further dot") << QStringLiteral("fw.v2.bin") << false;
    QTest::newRow("missing") << QStringLiteral("absent.bin") << false;
}

void TestFirmwareUpdate::manualFile()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    const QString folder = session->path() + QStringLiteral("/chosen");
    QVERIFY(QDir().mkpath(folder));
    if (name != QLatin1String("absent.bin"))
        QVERIFY(FlashTest::writeFile(folder + QLatin1Char('/') + name, "image"));
    WorkflowHost host;
    std::unique_ptr<FirmwareUpdater> updater = makeUpdater(host);
    Helper::getInstance()->setSetting(QStringLiteral("LastManualFirmwarePath"), QString());
    QCOMPARE(updater->setManualUpdateFile(QUrl::fromLocalFile(folder + QLatin1Char('/') + name).toString()), accepted);
    QCOMPARE(OrvaniHelper::getInstance()->getLastManualFirmwarePath(), accepted ? folder : QString());
}

ORVANI_TEST_MAIN(TestFirmwareUpdate)
#include "tst_firmwareupdate.moc"
