/*
 * Keeps the device records in a list model and finds them by scanning its rows, mostly by serial.
 * Towards the message engine it acts as the gateway: writes, buffer clearing and connection
 * requests go on to the interface manager if there is one, and values reported by queries go to
 * the record with the matching serial. Records that are created here or loaded from disk are also
 * noted in a separate list of guarded pointers, from which the destructor frees them. Online
 * changes enter through one setter, which turns real changes into signals.
 */
#include "DeviceManager.h"

#include "Communication/InterfaceManager.h"
#include "Communication/RemoteInterface.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredHrBeltModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QThread>

// Without a device model no filtered view is built, and the lookups below use the model unchecked,
// so such a manager must not be asked for devices. The belt and kit views are likewise built only
// when their source model was given.
DeviceManager::DeviceManager(MeasurementController* controller, DevicesModel* devmodel,
    KitModel* kitModel, HrBeltModel* hrmodel, QObject* parent)
    : DeviceRegistry(parent)
    , devModel(devmodel)
    , hrModel(hrmodel)
    , kitModel(kitModel)
    , measurementController(controller)
{
    if (!devModel)
        return;
    MeasurementDirectory* directory = controller;
    // The views get this manager as their parent, so Qt deletes them along with it.
    auto devices = [&](FilteredDevicesModel::DeviceFilter filter) {
        return new FilteredDevicesModel(devModel, filter, directory, kitModel, this);
    };
    devOnlineModel = devices(FilteredDevicesModel::SHOW_ONLINE);
    devOfflineModel = devices(FilteredDevicesModel::SHOW_OFFLINE);
    // The running edition picks the sensors of one kit from all sensors outside it.
    devUnassignedModel = devices(Edition::selected() == Edition::RILKO
            ? FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT
            : FilteredDevicesModel::SHOW_UNASSIGNED);
    devDecaUnassignedAnchorsModel = devices(FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS);
    devDecaTagsModel = devices(FilteredDevicesModel::SHOW_DECA_TAGS);
    if (hrModel) {
        hrUnassignedModel = new FilteredHrBeltModel(
            hrModel, FilteredHrBeltModel::SHOW_UNASSIGNED, kitModel, this);
    }
    if (kitModel) {
        auto kits = [&](FilteredKitsModel::KitsFilter filter) {
            return new FilteredKitsModel(kitModel, filter, directory, devModel, this);
        };
        kitsOnlineModel = kits(FilteredKitsModel::SHOW_ONLINE);
        kitsAvailableModel = kits(FilteredKitsModel::SHOW_AVAILABLE);
        kitsFilteredModel = kits(FilteredKitsModel::SHOW_WITH_IDS);
    }
}

DeviceManager::~DeviceManager()
{
    // The guarded pointers turn null when a device is deleted elsewhere, which prevents a second
    // delete. A device that lives in another thread may not be deleted from this one; deleteLater
    // leaves that to the event loop of its own thread.
    for (const QPointer<OrvaniteDevice>& device : qAsConst(ownedDevices)) {
        if (!device)
            continue; // deleted by whoever held it
        if (device->thread() == QThread::currentThread())
            delete device.data();
        else
            device->deleteLater();
    }
}

// Notes a device for deletion by the destructor, once per device. Entries whose device is gone are
// dropped first, so the list does not keep growing with dead entries over repeated reloads.
void DeviceManager::own(OrvaniteDevice* device)
{
    ownedDevices.removeAll(QPointer<OrvaniteDevice>());
    for (const QPointer<OrvaniteDevice>& known : qAsConst(ownedDevices)) {
        if (known == device)
            return;
    }
    ownedDevices.append(device);
}

// --- Registry ----------------------------------------------------------------------------------

OrvaniteDevice* DeviceManager::findBySerial(quint64 Serial) const
{
    // The scan does not stop at the first hit: if rows 0 and 3 hold the same serial, row 3 is
    // returned. Records known only by Bluetooth address have serial 0, so a search for 0 can find
    // one of those. A miss is not logged, which suits callers that expect one.
    OrvaniteDevice* found = nullptr;
    for (int row = 0; row < devModel->rowCount(); ++row) {
        OrvaniteDevice* device = devModel->getDeviceByIndex(row);
        if (device && device->getSerial() == Serial)
            found = device;
    }
    return found;
}

// The same search as findBySerial, but a miss is logged; meant for callers that expect the device
// to exist.
OrvaniteDevice* DeviceManager::getDeviceBySerial(quint64 Serial) const
{
    OrvaniteDevice* device = findBySerial(Serial);
    if (!device) {
        qCDebug(ovData).noquote() << " DeviceManager was asked for non-existing device: "
                + QString::number(Serial, 16);
    }
    return device;
}

OrvaniteDevice* DeviceManager::getDeviceByIndex(int index) const
{
    if (index < 0 || index >= devModel->rowCount()) {
        qCDebug(ovData) << " DeviceManager was asked for non-existing device at index : " << index;
        return nullptr;
    }
    return devModel->getDeviceByIndex(index);
}

// A result of 0 is ambiguous: it stands for an index out of range, and also for a record that has
// no serial yet.
quint64 DeviceManager::getDeviceSerial(int index) const
{
    if (index < 0 || index >= devModel->rowCount())
        return 0;
    return devModel->getDeviceByIndex(index)->getSerial();
}

// Only the stored address is converted to upper case, so the argument must already be upper case
// to match. With several matches the last row wins.
OrvaniteDevice* DeviceManager::getDeviceBtAddress(QString BtAddress) const
{
    OrvaniteDevice* found = nullptr;
    for (int row = 0; row < devModel->rowCount(); ++row) {
        OrvaniteDevice* device = devModel->getDeviceByIndex(row);
        if (device->getBtAddressString().toUpper() == BtAddress)
            found = device;
    }
    if (!found)
        qCDebug(ovData).noquote() << " DeviceManager was asked for non-existing device by BtAdress: "
                + BtAddress;
    return found;
}

bool DeviceManager::hasDevice(quint64 deviceSerial) const
{
    return findBySerial(deviceSerial) != nullptr;
}

// An unknown device counts as offline.
bool DeviceManager::getDeviceOnline(quint64 deviceSerial) const
{
    const OrvaniteDevice* device = getDeviceBySerial(deviceSerial);
    return device && device->getOnline();
}

// Shared by both ways of creating a record. It is saved at once, so that it is found again at the
// next load from disk.
void DeviceManager::addNewRecord(OrvaniteDevice* device)
{
    own(device);
    devModel->prependItem(device);
    device->saveToDisk();
}

// Returns true when an existing record matched and false when a new one was added, the reverse of
// addDeviceByBtAddress. It also completes half-known records: with a stored record of serial 0 and
// address "A", a call with serial 7 and "A" gives that record serial 7 and adds nothing.
bool DeviceManager::addDeviceBySerial(quint64 Serial, QString BtAddress)
{
    bool matched = false;
    // Runs through all rows even after a match, because one record may match by serial and another
    // by address, and both are updated.
    for (int row = 0; row < devModel->rowCount(); ++row) {
        OrvaniteDevice* device = devModel->getDeviceByIndex(row);
        if (device->getSerial() == Serial) {
            matched = true;
            if (!BtAddress.isEmpty()) {
                device->setBtAddress(BtAddress);
                device->saveToDisk();
            }
        }
        if (!BtAddress.isEmpty() && device->getBtAddressString() == BtAddress) {
            matched = true;
            if (Serial != 0) {
                device->setSerial(Serial);
                device->saveToDisk();
            }
        }
    }
    if (!matched) {
        addNewRecord(new OrvaniteDevice(Serial, BtAddress));
        qCDebug(ovData) << "Added device with Serial: " << Serial;
        // Sent after the record is in the model, so a receiver can look the device up straight
        // away.
        emit deviceAdded(Serial);
    }
    return matched;
}

// The new record gets serial 0 until addDeviceBySerial is called with the same address and a real
// serial. Returns false, and changes nothing, if the address is already known.
bool DeviceManager::addDeviceByBtAddress(QString BtAddress)
{
    for (int row = 0; row < devModel->rowCount(); ++row) {
        if (devModel->getDeviceByIndex(row)->getBtAddressString() == BtAddress)
            return false;
    }
    addNewRecord(new OrvaniteDevice(0, BtAddress));
    qCDebug(ovData).noquote() << "Added device with BluetoothAddress: " + BtAddress;
    emit deviceAdded(BtAddress);
    return true;
}

// Duplicates are recognised by pointer only: two objects with the same serial are both accepted.
// Unlike addNewRecord, this neither takes ownership, nor saves, nor announces the device.
bool DeviceManager::addDevice(OrvaniteDevice* device)
{
    if (devModel->getDataList()->contains(device))
        return false;
    device->updateLastCalibration();
    devModel->prependItem(device);
    return true;
}

// Receives each record found by the scan in reloadStorables. Ownership is noted before the
// insertion, so the object is freed in the end even if addDevice turns it down.
void DeviceManager::addLoadedDevice(OrvaniteDevice* device)
{
    own(device);
    addDevice(device);
}

void DeviceManager::removeDevice(quint64 deviceSerial)
{
    // The row advances only when nothing was removed, because the next record moves up into the
    // freed row. With matches in rows 1 and 2, removing row 1 brings the second match to row 1,
    // where the next pass finds it.
    for (int row = 0; row < devModel->rowCount();) {
        if (devModel->getDeviceByIndex(row)->getSerial() == deviceSerial)
            devModel->removeRow(row);
        else
            ++row;
    }
}

QList<OrvaniteDevice*> DeviceManager::getAllDevices() const
{
    QList<OrvaniteDevice*> devices;
    for (int row = 0; row < devModel->rowCount(); ++row)
        devices.append(devModel->getDeviceByIndex(row));
    return devices;
}

QList<quint64> DeviceManager::getConnectedDeviceSerials() const
{
    QList<quint64> serials;
    for (int row = 0; row < devModel->rowCount(); ++row) {
        const OrvaniteDevice* device = devModel->getDeviceByIndex(row);
        if (device->getOnline())
            serials.append(device->getSerial());
    }
    return serials;
}

// Narrows the connected devices to those of the running edition, unless all device types are to be
// shown.
QList<OrvaniteDevice*> DeviceManager::getConnectedOrvanitesForApp() const
{
    QList<OrvaniteDevice*> devices;
    const QString appType = Edition::deviceType(Edition::selected());
    const QList<quint64> serials = getConnectedDeviceSerials();
    const bool all = FilteredDevicesModel::showAllDeviceTypes();
    for (quint64 serial : serials) {
        OrvaniteDevice* device = getDeviceBySerial(serial);
        if (!device)
            continue;
        const QString firmware = device->getFirmware();
        // The type code follows the 12 characters of the build date, so its first letter is at
        // index 12, and the size check has to come before that access. A device whose firmware
        // text is still empty or too short is left out, unless all types are shown.
        if (all || (firmware.size() > 12 && !appType.isEmpty() && firmware.at(12) == appType.at(0)))
            devices.append(device);
    }
    return devices;
}

// Repeated reports of the same state are dropped, so each signal stands for a real change. The
// record is updated before the signal goes out, so a receiver that calls getDeviceOnline sees the
// new state.
void DeviceManager::setDeviceOnline(quint64 deviceSerial, bool isOnline)
{
    OrvaniteDevice* device = findBySerial(deviceSerial);
    if (!device || device->getOnline() == isOnline)
        return;
    device->setOnline(isOnline);
    if (isOnline)
        emit deviceConnected(deviceSerial);
    else
        emit deviceDisconnected(deviceSerial);
}

void DeviceManager::setDeviceBtAddress(quint64 deviceSerial, QString BtAddress)
{
    if (OrvaniteDevice* device = findBySerial(deviceSerial))
        device->setBtAddress(BtAddress);
}

// Each kind of link has its own flag in the record, and other interface types are ignored. The
// online state is not touched here; that is the task of setDeviceOnline.
void DeviceManager::setDeviceLinkConnected(quint64 deviceSerial, int interfaceType, bool connected)
{
    OrvaniteDevice* device = findBySerial(deviceSerial);
    if (!device)
        return;
    switch (interfaceType) {
    case RemoteInterface::USB:
        device->setUsbConnected(connected);
        break;
    case RemoteInterface::Bluetooth:
        device->setBtConnected(connected);
        break;
    case RemoteInterface::WLAN:
        device->setWifiConnected(connected);
        break;
    }
}

void DeviceManager::attachWifiLink(quint64 deviceSerial, RemoteInterface* link)
{
    OrvaniteDevice* device = findBySerial(deviceSerial);
    if (!device)
        return;
    // The unique connection lets this be called again for the same link without values arriving
    // twice. Signals and slots are named as text, so a renamed one shows up only as a warning at
    // run time, not as a build error.
    connect(link, SIGNAL(newLinkQuality(qint8)), device, SLOT(newWifiLinkQuality(qint8)),
        Qt::UniqueConnection);
    connect(link, SIGNAL(newPingTime(double)), device, SLOT(newPingTime(double)),
        Qt::UniqueConnection);
}

// --- Interface manager -------------------------------------------------------------------------

void DeviceManager::writeToDevice(quint64 DeviceSerial, QByteArray Message)
{
    // Without an interface manager the frame is dropped silently.
    if (ifManager)
        ifManager->writeToDevice(DeviceSerial, Message);
}

void DeviceManager::clearDeviceDataBuffers(quint64 DeviceSerial)
{
    if (ifManager)
        ifManager->clearDeviceDataBuffers(DeviceSerial);
}

void DeviceManager::afterReceived(
    quint64 DeviceSerial, QObject* context, std::function<void()> then)
{
    // The fallback to the base class matters: the caller waits for its callback, which must run
    // even when there are no links to wait for.
    if (ifManager)
        ifManager->afterReceived(DeviceSerial, context, std::move(then));
    else
        DeviceGateway::afterReceived(DeviceSerial, context, std::move(then));
}

void DeviceManager::tryConnectToDevice(quint64 DeviceSerial)
{
    if (ifManager)
        ifManager->tryConnectToDevice(qulonglong(DeviceSerial), QString(), QString());
}

void DeviceManager::tryConnectToDevice(
    QString DeviceSerialString, QString BluetoothAddress, QString UsbPort)
{
    if (ifManager)
        ifManager->tryConnectToDevice(DeviceSerialString, BluetoothAddress, UsbPort);
}

void DeviceManager::tryConnectAllDevices()
{
    // Works on a copy of the list, so rows that come or go during a connection attempt do not
    // disturb the loop. Devices that are already online are included.
    const QList<OrvaniteDevice*> devices = getAllDevices();
    for (OrvaniteDevice* device : devices)
        tryConnectToDevice(device->getSerial());
}

void DeviceManager::disconnectDevice(quint64 serial)
{
    if (ifManager)
        ifManager->disconnectAllInterfacesOfDevice(QString::number(serial, 16));
}

void DeviceManager::disconnectDeviceQml(QString deviceSerial)
{
    bool ok = false;
    const quint64 serial = Helper::quint64FromHexString(deviceSerial, &ok);
    // Text that is not a valid serial is ignored, so that no disconnect is sent for a number that
    // was never given.
    if (ok)
        disconnectDevice(serial);
}

int DeviceManager::numberOfConnectedIntefaces() const
{
    return ifManager ? ifManager->numberOfConnectedInterfaces() : 0;
}

void DeviceManager::reloadStorables()
{
    // No link is found while the records are read: a sensor identified meanwhile would get a
    // new blank record (saved over its stored one) and its stored record would then be listed
    // beside it, offline. The scan starts again once the records are in.
    if (ifManager) {
        ifManager->stopScan();
        ifManager->removeAllInterfaces();
    }
    devModel->clear();
    // This blank device serves only to run the scan and send its signals; it is not put into the
    // model. All connections have to be made before the scan starts, or records loaded early would
    // be missed.
    auto* scanner = new OrvaniteDevice(0, QString());
    connect(scanner, &Storable::scanFinished, this, &DeviceManager::reloadStorablesFinished);
    connect(scanner, &OrvaniteDevice::loadedDeviceFromDisk, this, &DeviceManager::addLoadedDevice);
    if (ifManager) {
        connect(scanner, &OrvaniteDevice::foundKnownBluetoothAddress, ifManager,
            &InterfaceManager::registerBluetoothDevice);
    }
    scanner->scanForFilesAndLoadParallel(true);
}

// The counterpart of the stopScan in reloadStorables, run once the scanner reports that it has
// finished.
void DeviceManager::reloadStorablesFinished()
{
    if (ifManager)
        ifManager->startScan();
}

// --- Values reported by the query messages -----------------------------------------------------

namespace {

// A value a query message reported goes to the device's record, when the device is known.
template <typename Setter, typename Value>
void toDevice(const DeviceManager* manager, quint64 serial, Setter setter, const Value& value)
{
    // The setter is passed as a member pointer, so the update methods below share one lookup. For
    // an unknown serial the value is dropped and the lookup leaves a log entry.
    if (OrvaniteDevice* device = manager->getDeviceBySerial(serial))
        (device->*setter)(value);
}

} // namespace

void DeviceManager::updateDeviceState(quint64 devserial, OrvaniteDevice::DeviceState state)
{
    toDevice(this, devserial, &OrvaniteDevice::setState, state);
}

void DeviceManager::updateDeviceFirmware(quint64 devserial, QString firmware)
{
    toDevice(this, devserial, &OrvaniteDevice::setFirmware, firmware);
}

void DeviceManager::updateDeviceBatVoltage(quint64 devserial, quint16 BatteryVoltage)
{
    toDevice(this, devserial, &OrvaniteDevice::setBatVoltage, BatteryVoltage);
}

void DeviceManager::updateDeviceMemoryLevel(quint64 devserial, quint32 lastAddress)
{
    // The query reports the last address used, not a level; the record works out the level from
    // it.
    toDevice(this, devserial, &OrvaniteDevice::calcMemoryLevel, lastAddress);
}

void DeviceManager::updateIsCharging(quint64 devserial, bool isCharging)
{
    toDevice(this, devserial, &OrvaniteDevice::setIsCharging, isCharging);
}

void DeviceManager::updateChargingCurrent(quint64 devserial, quint8 chargingCurrent)
{
    toDevice(this, devserial, &OrvaniteDevice::setChargingCurrent, chargingCurrent);
}

void DeviceManager::updateDeviceFeatures(quint64 devserial, quint64 features)
{
    toDevice(this, devserial, &OrvaniteDevice::setFeatures, features);
}

void DeviceManager::updateDecaEUI(quint64 devserial, quint64 decaEUI)
{
    toDevice(this, devserial, &OrvaniteDevice::setDecaEUI, decaEUI);
}

void DeviceManager::updateDecaNID(quint64 devserial, quint64 decaNID)
{
    toDevice(this, devserial, &OrvaniteDevice::setDecaNID, decaNID);
}

void DeviceManager::updateDeviceBtAddress(quint64 devserial, quint64 address)
{
    // Does not go through toDevice because the address must first become text. It is written in
    // lower-case hexadecimal without separators or leading zeros: 255 becomes "ff".
    if (OrvaniteDevice* device = getDeviceBySerial(devserial))
        device->setBtAddress(QString::number(address, 16));
}

void DeviceManager::updateDeviceLabel(quint64 devserial, QString DeviceLabel)
{
    toDevice(this, devserial, &OrvaniteDevice::setDeviceLabel, DeviceLabel);
}

void DeviceManager::updateDeviceBTLEaddress(quint64 devserial, quint64 address)
{
    if (getDeviceBySerial(devserial))
        qCDebug(ovData) << "Set BTLE Address" << address;
}
