#include "FirmwareUpdater.h"

#include "BootloaderSerialQuery.h"
#include "FirmwareIndex.h"
#include "Log/LoggingCategories.h"
#include "USBcommunication.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/Reboot.h"
#include "Communication/Network/FileDownloader.h"
#include "Communication/SerialPortList.h"
#include "Controller/DeviceManager.h"
#include "Edition.h"
#include "FirmwareCommon/common.h"
#include "Helper.h"
#include "NotificationHub.h"
#include "SessionPaths.h"
#include "Update/UpdateFileCheck.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
FirmwareUpdater::Timing s_timing;

// The revision part of a firmware text: its first 12 characters as a decimal number, 0 when they
// are not one.
quint64 revisionOf(const QString& firmware)
{
    return firmware.left(12).toULongLong();
}

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}
} // namespace

void FirmwareUpdater::setTiming(const Timing& timing)
{
    s_timing = timing;
}

FirmwareUpdater::Timing FirmwareUpdater::timing()
{
    return s_timing;
}

FirmwareUpdater::FirmwareUpdater(
    QObject* parent, DeviceManager* devManager, MeasurementController* measurementController)
    : AppController(parent, devManager, measurementController)
    , fwFilenamePrependedName(FirmwareIndex::kFilePrefix)
    , deviceManagerPtr(devManager)
{
    Helper* helper = Helper::getInstance();
    const QString folder = helper->getSetting(QStringLiteral("Updater/FirmwareUrl")).toString()
        + helper->getSetting(QStringLiteral("Updater/RemoteBranch")).toString() + QLatin1Char('/')
        + Edition::deviceType(Edition::selected()) + QLatin1Char('/');
    REMOTE_FWFOLDER = QUrl(folder);
    REMOTE_INDEXFILE = QUrl(folder + indexFile);

    checkTimer.setInterval(s_timing.pollMs);
    connect(&checkTimer, &QTimer::timeout, this, &FirmwareUpdater::pollingTasks);
    progressReportTimer.setInterval(s_timing.progressReportMs);
    connect(&progressReportTimer, &QTimer::timeout, this, &FirmwareUpdater::reportProgressToGUI);
    rebootBootloaderTimer.setInterval(s_timing.rebootIntervalMs);
    connect(&rebootBootloaderTimer, &QTimer::timeout, this,
        &FirmwareUpdater::rebootNextDeviceToBootloader);
    if (devManager)
        connect(devManager, &DeviceManager::deviceDisconnected, this,
            &FirmwareUpdater::sensorWentOffline);

    downloader = std::make_unique<FileDownloader>();
    connect(downloader.get(), &FileDownloader::finished, this, &FirmwareUpdater::fetchedFile);
    connect(downloader.get(), &FileDownloader::failed, this, [this](const QString& reason) {
        if (fetching != Fetch::None)
            endFetch(false, reason);
    });
}

FirmwareUpdater::~FirmwareUpdater()
{
    checkTimer.stop();
    progressReportTimer.stop();
    rebootBootloaderTimer.stop();
    // Their ports close with them.
    qDeleteAll(serialQueries);
    for (const QPointer<USBcommunication>& flashing : qAsConst(updateProcesses))
        delete flashing.data();
}

void FirmwareUpdater::setEnabled(bool enable)
{
    currentTask = UPDATER_IDLE;
    if (enable) {
        checkTimer.start(s_timing.pollMs);
    } else {
        checkTimer.stop();
        // Nobody follows it any more.
        cancelDownload();
    }
}

void FirmwareUpdater::setAutomatic(bool automatic)
{
    automaticUpdate = automatic;
}

QString FirmwareUpdater::getUpdateRevision()
{
    return FirmwareIndex::revisionText(currentFwRevision)
        + Edition::deviceType(Edition::selected());
}

QString FirmwareUpdater::fwRevisionToFilename(quint64 revision)
{
    return FirmwareIndex::fileNameOf(revision, Edition::deviceType(Edition::selected()));
}

void FirmwareUpdater::downloadLatestFirmware()
{
    // A fetch under way starts anew; the one it replaces reports nothing.
    fetching = Fetch::None;
    downloader->cancel();
    currentFwRevision = 0;
    firmwareReady = false;
    firmwareSha256.clear();
    const QString folder = SessionPaths::firmwarePath();
    if (!SessionPaths::assureDirectoryExists(folder)) {
        endFetch(false, QStringLiteral("Could not create directory: ") + folder);
        return;
    }
    LOCAL_INDEXFILE = QUrl::fromLocalFile(folder + indexFile);
    downloader->setMaxBytes(kMaxIndexBytes);
    if (!downloader->startFile(REMOTE_INDEXFILE, LOCAL_INDEXFILE)) {
        endFetch(false, downloader->errorString());
        return;
    }
    fetching = Fetch::Index;
}

void FirmwareUpdater::cancelDownload()
{
    downloader->cancel();
}

bool FirmwareUpdater::isDownloading() const
{
    return fetching != Fetch::None;
}

void FirmwareUpdater::fetchedFile()
{
    if (fetching == Fetch::None)
        return;
    if (fetching == Fetch::Index) {
        QFile local(LOCAL_INDEXFILE.toLocalFile());
        const QByteArray text = local.open(QIODevice::ReadOnly) ? local.readAll() : QByteArray();
        const FirmwareIndex index
            = FirmwareIndex::parse(text, Edition::deviceType(Edition::selected()));
        if (!index.valid) {
            endFetch(false, QStringLiteral("Firmware index names no firmware: ") + index.error);
            return;
        }
        currentFwRevision = index.revisionNumber();
        firmwareSha256 = index.sha256;
        fetchedImage = SessionPaths::firmwarePath() + fwRevisionToFilename(currentFwRevision);
        const QUrl remote = UpdateFileCheck::fileInFolder(REMOTE_FWFOLDER, index.fileName);
        downloader->setMaxBytes(kMaxImageBytes);
        if (!downloader->startFile(remote, QUrl::fromLocalFile(fetchedImage))) {
            endFetch(false, downloader->errorString());
            return;
        }
        fetching = Fetch::Image;
        return;
    }
    if (!UpdateFileCheck::fileMatchesSha256(fetchedImage, firmwareSha256)) {
        // Never flashed: the file goes, and no sensor is offered an update.
        QFile::remove(fetchedImage);
        endFetch(false,
            QStringLiteral("Firmware file ") + fetchedImage
                + QStringLiteral(" does not match the checksum published in the index; removed."));
        return;
    }
    firmwareReady = true;
    endFetch(true, QString());
}

void FirmwareUpdater::endFetch(bool ready, const QString& why)
{
    fetching = Fetch::None;
    if (!ready)
        qCDebug(ovUpdate).noquote() << "The newest firmware could not be fetched: " + why;
    emit latestFirmwareFetched(ready, why);
}

void FirmwareUpdater::checkUpdatableDevices()
{
    devicesAutomaticUpdate.clear();
    NotificationHub* hub = NotificationHub::instance();
    const QString type = Edition::deviceType(Edition::selected());
    if (type == QLatin1String("NONE")) {
        hub->sendUpdatableDevices(0, QStringLiteral("NONE"));
        return;
    }
    // Without an image that passed its check there is nothing to offer.
    if (currentFwRevision == 0 || !firmwareReady) {
        hub->sendUpdatableDevices(0, QStringLiteral("0"));
        return;
    }
    for (quint64 serial : deviceManagerPtr->getConnectedDeviceSerials()) {
        OrvaniteDevice* device = deviceManagerPtr->getDeviceBySerial(serial);
        if (!device)
            continue;
        const QString firmware = device->getFirmware();
        const quint64 revision = revisionOf(firmware);
        if (revision != currentFwRevision && firmware.right(4) == type) {
            qCDebug(ovUpdate).noquote() << "Device" << hex(serial) << "can be updated from"
                               << FirmwareIndex::revisionText(revision) << "to"
                               << FirmwareIndex::revisionText(currentFwRevision);
            devicesAutomaticUpdate.append(serial);
        }
    }
    hub->sendUpdatableDevices(devicesAutomaticUpdate.size(), getUpdateRevision());
}

void FirmwareUpdater::pollingTasks()
{
    switch (currentTask) {
    case UPDATER_IDLE:
        // While the newest firmware is being fetched the dialog shows that, not "nothing found".
        if (isDownloading())
            break;
        qCDebug(ovUpdate) << "FW updater checks for automatically updatable devices";
        checkUpdatableDevices();
        break;
    case UPDATER_UPDATING:
        qCDebug(ovUpdate) << "FW updater starts updates for devices in bootloader";
        listAndFlashDevicesInBootloader();
        if (automaticUpdate)
            followSensors();
        else
            followManualUpdate();
        break;
    case UPDATER_REBOOTING:
        qCDebug(ovUpdate) << "FW updater checks if all devices rebooted after firmware update";
        checkIfAllDevicesRebooted();
        break;
    }
}

void FirmwareUpdater::forgetFlashingObjects()
{
    for (const QPointer<USBcommunication>& flashing : qAsConst(updateProcesses)) {
        if (flashing)
            flashing->deleteLater();
    }
    updateProcesses.clear();
    for (const QPointer<BootloaderSerialQuery>& query : qAsConst(serialQueries)) {
        if (query)
            query->deleteLater();
    }
    serialQueries.clear();
    usbcomm = nullptr;
}

void FirmwareUpdater::start()
{
    currentTask = UPDATER_UPDATING;
    updatesInProgress.clear();
    // The flashing objects of an earlier update have ended; their ports are closed.
    forgetFlashingObjects();
    portSerials.clear();
    portsGoneSinceHandled.clear();
    flashEndedAt.clear();
    sensorUpdates.clear();
    manualFailures.clear();
    rebootBootloaderTimer.stop();
    progressReportTimer.stop();

    if (automaticUpdate) {
        devicesUpdating = devicesAutomaticUpdate;
        devicesUpdateStarted = devicesUpdating.size();
        if (!firmwareReady) {
            endUpdate({tr("the firmware image is not available")});
            return;
        }
        for (quint64 serial : qAsConst(devicesUpdating))
            setStage(serial, SensorUpdate::Queued);
    } else {
        devicesUpdating = deviceManagerPtr->getConnectedDeviceSerials();
        devicesUpdateStarted = devicesUpdating.size() + getNumberOfDevicesInBootloader();
        manualSince.start();
    }
    if (devicesUpdateStarted == 0) {
        endUpdate({tr("no sensor to update")});
        return;
    }
    if (!devicesUpdating.isEmpty()) {
        rebootBootloaderDeviceIndex = 0;
        rebootBootloaderTimer.start(s_timing.rebootIntervalMs);
    }
}

void FirmwareUpdater::rebootNextDeviceToBootloader()
{
    if (rebootBootloaderDeviceIndex >= devicesUpdating.size()) {
        rebootBootloaderTimer.stop();
        return;
    }
    const quint64 serial = devicesUpdating.at(rebootBootloaderDeviceIndex);
    ++rebootBootloaderDeviceIndex;
    if (rebootBootloaderDeviceIndex >= devicesUpdating.size())
        rebootBootloaderTimer.stop();
    const bool sent = rebootIntoBootloader(serial);
    if (automaticUpdate) {
        if (sent)
            setStage(serial, SensorUpdate::Rebooting);
        else
            failSensor(serial, tr("it is offline and was not restarted into its boot loader"));
    } else {
        manualSince.start();
        if (!sent)
            manualFailures.append(tr("Sensor %1: it is offline and was not restarted into its boot loader").arg(hex(serial)));
    }
}

bool FirmwareUpdater::rebootIntoBootloader(quint64 serial)
{
    if (!queue(new Reboot(serial, REBOOT_BOOTLOADER)))
        return false;
    if (sensorUpdates.contains(serial)) {
        ++sensorUpdates[serial].reboots;
        sensorUpdates[serial].wentAway = false;
    }
    return true;
}

void FirmwareUpdater::sensorWentOffline(quint64 serial)
{
    auto it = sensorUpdates.find(serial);
    if (it != sensorUpdates.end() && it->stage == SensorUpdate::Rebooting)
        it->wentAway = true;
}

QStringList FirmwareUpdater::bootloaderPorts()
{
    QStringList ports;
    InterfaceManager* links = deviceManagerPtr->getInterfaceManager();
    for (const SerialPortEntry& port : SerialPortList::availablePorts()) {
        const bool bootloader = port.hasVendorIdentifier && port.vendorIdentifier == kBootloaderVendorId
            && port.hasProductIdentifier && port.productIdentifier == kBootloaderProductId;
        if (bootloader && !(links && links->isConnected(port.portName)))
            ports.append(port.portName);
    }
    return ports;
}

int FirmwareUpdater::getNumberOfDevicesInBootloader()
{
    return bootloaderPorts().size();
}

double FirmwareUpdater::numberOfDevices()
{
    return updateProcesses.size();
}

void FirmwareUpdater::listAndFlashDevicesInBootloader()
{
    const QStringList listed = bootloaderPorts();
    for (auto it = updatesInProgress.cbegin(); it != updatesInProgress.cend(); ++it) {
        if (!listed.contains(it.key()))
            portsGoneSinceHandled.insert(it.key());
    }
    bool waitingForBootloader = false;
    for (const SensorUpdate& update : qAsConst(sensorUpdates))
        waitingForBootloader |= update.stage == SensorUpdate::Rebooting;
    for (const QString& port : listed) {
        if (updatesInProgress.contains(port)) {
            // The system gives port names anew: a name handled before may belong to another
            // boot loader once its port was seen gone, or once the flash there ended a poll ago
            // (the next boot loader can take the name at once, without a poll seeing it gone);
            // and a port that named no sensor of the update is asked again while one is still
            // awaited. An automatic update asks the boot loader under the name for its sensor
            // again whatever the earlier flash's outcome: whether that boot loader restarted is
            // not known when its reset answer was lost, and asking one that is still there
            // flashes nothing, since its sensor is no longer waiting for its boot loader. The
            // manual mode cannot tell boot loaders apart, so there only a boot loader known to
            // have restarted frees the name.
            USBcommunication* earlier = updateProcesses.value(port);
            const bool ended = earlier && earlier->result() != USBcommunication::Result::Running
                && flashEndedAt.contains(port) && flashEndedAt.value(port).elapsed() > s_timing.pollMs;
            const bool restarted = ended && (automaticUpdate || earlier->bootloaderRestarted());
            const bool unmatched = automaticUpdate && !earlier && !serialQueries.contains(port)
                && waitingForBootloader;
            if (!portsGoneSinceHandled.contains(port) && !restarted && !unmatched)
                continue;
            retirePort(port);
        }
        updatesInProgress.insert(port, 0);
        startUpdate(port);
    }
}

void FirmwareUpdater::forgetPort(const QString& port)
{
    updatesInProgress.remove(port);
    if (QPointer<USBcommunication> flashing = updateProcesses.take(port))
        flashing->deleteLater();
    usbcomm = nullptr;
    portsGoneSinceHandled.remove(port);
    flashEndedAt.remove(port);
    const quint64 serial = portSerials.take(port);
    if (sensorUpdates.contains(serial) && sensorUpdates[serial].stage == SensorUpdate::Flashing)
        setStage(serial, SensorUpdate::Rebooting);
}

void FirmwareUpdater::retirePort(const QString& port)
{
    const QString retired = port + QStringLiteral("#") + QString::number(++retiredPorts);
    updatesInProgress.insert(retired, updatesInProgress.take(port));
    if (updateProcesses.contains(port))
        updateProcesses.insert(retired, updateProcesses.take(port));
    if (QPointer<BootloaderSerialQuery> query = serialQueries.take(port))
        query->deleteLater();
    portSerials.remove(port);
    portsGoneSinceHandled.remove(port);
    flashEndedAt.remove(port);
}

void FirmwareUpdater::startUpdate(QString portName)
{
    if (!automaticUpdate) {
        flash(portName, manualFirmwareUpdateFile, QByteArray());
        return;
    }
    // Which sensor this boot loader belongs to; the answer comes back in serialFound.
    auto* query = new BootloaderSerialQuery(portName, this);
    serialQueries.insert(portName, query);
    connect(query, &BootloaderSerialQuery::finished, this, &FirmwareUpdater::serialFound);
    query->start();
}

void FirmwareUpdater::serialFound(QString portName, quint64 serial)
{
    if (serialQueries.value(portName).data() != sender())
        return; // a query of a port name that has been given anew since
    serialQueries.take(portName)->deleteLater();
    // Only a sensor of this update that is on its way into its boot loader is flashed; any other
    // boot loader is left alone.
    if (currentTask == UPDATER_IDLE || !devicesUpdating.contains(serial)
        || sensorUpdates.value(serial).stage != SensorUpdate::Rebooting)
        return;
    portSerials.insert(portName, serial);
    setStage(serial, SensorUpdate::Flashing);
    flash(portName, SessionPaths::firmwarePath() + fwRevisionToFilename(currentFwRevision),
        firmwareSha256);
}

void FirmwareUpdater::flash(const QString& portName, const QString& file, const QByteArray& sha256)
{
    if (file.isEmpty())
        return;
    qCDebug(ovUpdate).noquote() << "Start update for port: " + portName + " with File " + file;
    auto* flashing = new USBcommunication(portName, file, sha256);
    connect(flashing, &USBcommunication::progress, this, &FirmwareUpdater::reportProgress);
    connect(flashing, &USBcommunication::UpgradeDoneSuccessful, this, &FirmwareUpdater::UpdateDone);
    connect(flashing, &USBcommunication::UpgradeDone, this, &FirmwareUpdater::flashEnded);
    if (QPointer<USBcommunication> earlier = updateProcesses.value(portName))
        earlier->deleteLater();
    updateProcesses.insert(portName, flashing);
    usbcomm = flashing;
}

void FirmwareUpdater::UpdateDone(QString portName)
{
    qCDebug(ovUpdate).noquote() << " Update done on port: " + portName;
}

void FirmwareUpdater::flashEnded(QString portName)
{
    USBcommunication* flashing = updateProcesses.value(portName);
    if (!flashing || currentTask == UPDATER_IDLE)
        return;
    const bool succeeded = flashing->result() == USBcommunication::Result::Succeeded;
    if (!succeeded && flashing->portWentAway() && !flashing->bootloaderAnswered()) {
        // The port went before any boot loader answered on it (the last one still closing, or
        // a boot loader gone at once): nothing was flashed; the name is free for the next one.
        forgetPort(portName);
        return;
    }
    flashEndedAt[portName].start();
    if (!automaticUpdate) {
        manualSince.start();
        if (!succeeded)
            manualFailures.append(tr("Port %1: %2").arg(portName, flashing->errorString()));
        return;
    }
    const quint64 serial = portSerials.value(portName);
    if (!sensorUpdates.contains(serial))
        return;
    setStage(serial, SensorUpdate::Restarting);
    sensorUpdates[serial].flashError = succeeded ? QString() : flashing->errorString();
}

void FirmwareUpdater::reportProgress(QString port, double progress)
{
    if (updatesInProgress.contains(port))
        updatesInProgress[port] = progress;
    // The first progress is shown at once, the rest once per report period: a transfer that
    // ends within one period (a short image, a busy machine) is still seen under way.
    if (!progressReportTimer.isActive()) {
        progressReportTimer.start(s_timing.progressReportMs);
        reportProgressToGUI();
    }
}

void FirmwareUpdater::reportProgressToGUI()
{
    // A report after the end would take back the end's report.
    if (currentTask == UPDATER_IDLE) {
        progressReportTimer.stop();
        return;
    }
    // A sensor counts at most once: the packet that carries the end of a short image reports
    // more than 1, which would end the flashing phase before every sensor had its turn.
    double sum = 0;
    for (double value : qAsConst(updatesInProgress))
        sum += qMin(value, 1.0);
    double overall = devicesUpdateStarted > 0 ? sum / devicesUpdateStarted : 0;
    if (overall > 0.99) {
        currentTask = UPDATER_REBOOTING;
        overall = 0.99;
        progressReportTimer.stop();
    }
    NotificationHub::instance()->sendProgressFwUpdate(
        tr("Update in progress: ") + QString::number(overall * 100, 'g', 6) + QStringLiteral("%."),
        float(overall), float(numberOfDevices()));
}

void FirmwareUpdater::checkIfAllDevicesRebooted()
{
    if (automaticUpdate)
        followSensors();
    else
        followManualUpdate();
}

void FirmwareUpdater::setStage(quint64 serial, SensorUpdate::Stage stage)
{
    SensorUpdate& update = sensorUpdates[serial];
    update.stage = stage;
    update.since.start();
}

void FirmwareUpdater::failSensor(quint64 serial, const QString& reason)
{
    setStage(serial, SensorUpdate::Failed);
    sensorUpdates[serial].result = reason;
    qCDebug(ovUpdate).noquote() << "Firmware update of sensor " + hex(serial) + " failed: " + reason;
}

// Automatic mode: each sensor from its restart into the boot loader until it reports its
// firmware again, every step with a deadline.
void FirmwareUpdater::followSensors()
{
    const QList<quint64> online = deviceManagerPtr->getConnectedDeviceSerials();
    bool flashing = false;
    for (const SensorUpdate& update : qAsConst(sensorUpdates))
        flashing |= update.stage == SensorUpdate::Flashing;
    for (auto it = sensorUpdates.begin(); it != sensorUpdates.end(); ++it) {
        const quint64 serial = it.key();
        SensorUpdate& update = it.value();
        const qint64 elapsed = update.since.elapsed();
        switch (update.stage) {
        case SensorUpdate::Rebooting:
            // Back in its firmware before its boot loader was flashed: the boot loader restarted
            // it early (something else wrote a reset onto its port, or it timed out). It is
            // asked into its boot loader again, a bounded number of times, and waited for anew.
            if (update.wentAway && online.contains(serial) && update.reboots < kMaxReboots) {
                qCDebug(ovUpdate).noquote() << "Sensor " + hex(serial)
                        + " left its boot loader unflashed; restarted into it again";
                if (rebootIntoBootloader(serial))
                    update.since.start();
                break;
            }
            // The system may show the boot loaders one at a time under one name: the next one
            // comes only once the one being flashed has gone. While another sensor is flashed
            // the wait is not counted; it counts from that flash's end.
            if (flashing)
                update.since.start();
            else if (elapsed > s_timing.bootloaderTimeoutMs)
                failSensor(serial, tr("it did not start its boot loader"));
            break;
        case SensorUpdate::Restarting:
            if (online.contains(serial)) {
                // Its firmware is asked anew: the record still holds the one from before.
                auto* query = new GetFirmware(serial);
                connect(query, &GetFirmware::gotFirmwareRevision, deviceManagerPtr,
                    &DeviceManager::updateDeviceFirmware);
                connect(query, &GetFirmware::gotFirmwareRevision, this,
                    &FirmwareUpdater::firmwareReported);
                queue(query);
                setStage(serial, SensorUpdate::Checking);
            } else if (elapsed > s_timing.returnTimeoutMs) {
                const QString gone = tr("it did not come back within %1 s").arg(s_timing.returnTimeoutMs / 1000);
                failSensor(serial, update.flashError.isEmpty() ? gone : update.flashError + QStringLiteral("; ") + gone);
            }
            break;
        case SensorUpdate::Checking:
            if (elapsed > s_timing.returnTimeoutMs)
                failSensor(serial, tr("it did not report its firmware after the update"));
            break;
        case SensorUpdate::Queued:
        case SensorUpdate::Flashing:
        case SensorUpdate::Done:
        case SensorUpdate::Failed:
            break;
        }
    }
    QStringList failures;
    for (auto it = sensorUpdates.cbegin(); it != sensorUpdates.cend(); ++it) {
        if (it->stage != SensorUpdate::Done && it->stage != SensorUpdate::Failed)
            return;
        if (it->stage == SensorUpdate::Failed)
            failures.append(tr("Sensor %1: %2").arg(hex(it.key()), it->result));
    }
    for (auto it = sensorUpdates.cbegin(); it != sensorUpdates.cend(); ++it)
        devicesUpdating.removeAll(it.key());
    endUpdate(failures);
}

void FirmwareUpdater::firmwareReported(quint64 serial, QString firmware)
{
    if (!sensorUpdates.contains(serial) || sensorUpdates[serial].stage != SensorUpdate::Checking)
        return;
    SensorUpdate& update = sensorUpdates[serial];
    const QString type = Edition::deviceType(Edition::selected());
    // What counts is the firmware it runs now, also after a transfer that reported a failure.
    if (revisionOf(firmware) == currentFwRevision && firmware.right(4) == type) {
        setStage(serial, SensorUpdate::Done);
        return;
    }
    const QString runs = tr("it runs firmware %1").arg(firmware);
    failSensor(serial, update.flashError.isEmpty()
            ? tr("it came back with firmware %1 instead of %2").arg(firmware, getUpdateRevision())
            : update.flashError + QStringLiteral("; ") + runs);
}

// Manual mode: the sensors are not told apart; the update is over when as many sensors are
// online as took part, once every expected boot loader has been flashed.
void FirmwareUpdater::followManualUpdate()
{
    int ended = 0;
    for (const QPointer<USBcommunication>& flashing : qAsConst(updateProcesses)) {
        if (flashing && flashing->result() != USBcommunication::Result::Running)
            ++ended;
    }
    const int flashed = updateProcesses.size();
    const int online = deviceManagerPtr->getConnectedDeviceSerials().size();
    QStringList failures = manualFailures;
    if (flashed < devicesUpdateStarted) {
        if (manualSince.elapsed() <= s_timing.bootloaderTimeoutMs)
            return;
        failures.append(tr("%1 of %2 sensors did not start their boot loader")
                            .arg(devicesUpdateStarted - flashed)
                            .arg(devicesUpdateStarted));
    } else if (ended < flashed) {
        return;
    } else if (online < devicesUpdateStarted) {
        if (manualSince.elapsed() <= s_timing.returnTimeoutMs)
            return;
        failures.append(tr("%1 of %2 sensors did not come back")
                            .arg(devicesUpdateStarted - online)
                            .arg(devicesUpdateStarted));
    }
    endUpdate(failures);
}

void FirmwareUpdater::endUpdate(const QStringList& failures)
{
    currentTask = UPDATER_IDLE;
    rebootBootloaderTimer.stop();
    progressReportTimer.stop();
    const double devices = numberOfDevices();
    forgetFlashingObjects();
    qCDebug(ovUpdate) << "Finished updating all devices";
    NotificationHub* hub = NotificationHub::instance();
    if (failures.isEmpty())
        hub->sendProgressFwUpdate(tr("Update done"), 1, float(devices));
    else
        hub->sendProgressFwUpdate(tr("Update failed: ") + failures.join(QStringLiteral("; ")), -1, float(devices));
}

bool FirmwareUpdater::setManualUpdateFile(QString file)
{
    const QString path = QUrl(file).path();
    const QFileInfo info(path);
    if (info.completeSuffix() == QLatin1String("bin") && info.exists()) {
        manualFirmwareUpdateFile = file;
        Helper::getInstance()->setSetting(QStringLiteral("LastManualFirmwarePath"), info.absolutePath());
        qCDebug(ovUpdate).noquote() << "Set manual firmware update file to:" << info.absolutePath();
        return true;
    }
    qCDebug(ovUpdate).noquote() << "File not valid. Aborting firmware update... " << info.absolutePath();
    return false;
}
