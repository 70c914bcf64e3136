/*
 * Presents a list of device records to the screens as named roles, and routes reads and writes by
 * serial to the right record. The text-based calls first turn the serial into a row, then go
 * through data() or setData(), so both ways of access share the same conversions. Measurement
 * lists come from the measurement controller, which has to be set before they can be handed out.
 */
#include "DevicesModel.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/OrvaniteDevice.h"
#include "FirmwareCommon/common.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QVector3D>

DevicesModel::DevicesModel(QObject* parent)
    : StandardModel(parent, true)
{
    qCDebug(ovData) << " In DevicesModel constructor.  pointer: " << this;
}

void DevicesModel::setMesurementController(MeasurementDirectory* controller)
{
    measurementcontroller = controller;
}

void DevicesModel::prependItem(Storable* item)
{
    StandardModel::prependItem(item);
    auto* device = qobject_cast<OrvaniteDevice*>(item);
    // The answer is dropped on purpose: the call is made for its effect on the controller. Items
    // that are not devices are still inserted, but skip this step, as do devices added before the
    // controller is set.
    if (measurementcontroller && device)
        measurementcontroller->getMeasurementsOnDeviceModel(device->getSerial());
}

QHash<int, QByteArray> DevicesModel::roleNames() const
{
    // Built once and shared by all instances. These texts are the names QML binds to, so changing
    // one breaks the bindings that use it, while the enum value behind it can move freely.
    static const QHash<int, QByteArray> roles {
        {BtAddressRole, "BtAddress"},
        {UsbPortRole, "UsbPort"},
        {BtConnRole, "BtConnected"},
        {UsbConnRole, "UsbConnected"},
        {StateRole, "DevState"},
        {StateStringRole, "DevStateString"},
        {DeviceSerialRole, "Name"},
        {OnlineRole, "Online"},
        {FirmwareRole, "Firmware"},
        {BtIdentificationRole, "BtIdentification"},
        {BatteryVoltageRole, "BatteryVoltage"},
        {MemoryLevelRole, "MemoryLevel"},
        {IsChargingRole, "IsCharging"},
        {ChargingCurrentRole, "ChargingCurrent"},
        {DeviceLabel, "DeviceLabel"},
        {DecaNID, "DecaNID"},
        {DecaEUI, "DecaEUI"},
        {DeviceFeatures, "DeviceFeatures"},
        {DeviceRole, "DeviceRole"},
        {DecaAddress, "DecaAddress"},
        {DevicePosition, "DevicePosition"},
        {DeviceLocation, "DeviceLocation"},
        {WifiConnected, "WifiConnected"},
        {WifiQuality, "WifiQuality"},
        {PingTime, "PingTime"},
        {LastCalibration, "LastCalib"},
        {BluetoothEnabled, "BluetoothEnabled"},
    };
    return roles;
}

QVariant DevicesModel::data(const QModelIndex& index, int role) const
{
    // Looking up the record before checking the index is harmless: an invalid index has row -1,
    // for which getDeviceByIndex answers null.
    const OrvaniteDevice* device = getDeviceByIndex(index.row());
    if (!index.isValid() || !device)
        return QVariant();
    switch (role) {
    case BtAddressRole:
        return device->getBtAddressString();
    case UsbPortRole:
        return device->getUsbPort();
    case BtConnRole:
        return device->getBtConnected();
    case UsbConnRole:
        return device->getUsbConnected();
    case StateRole:
        return int(device->getState());
    case StateStringRole:
        return device->getStateString();
    case DeviceSerialRole:
        // The role called "Name" carries the serial as text, the same text getDeviceIndexBySerial
        // compares; the label that users can change has a role of its own.
        return device->displayName();
    case OnlineRole:
        return device->getOnline();
    case FirmwareRole:
        return device->getFirmware();
    case BtIdentificationRole:
        return device->getBtIdentificationString();
    case BatteryVoltageRole:
        // Scaled down by 1000 and given as text with two decimals: 3700 becomes "3.70".
        return QString::number(device->getBatVoltage() / 1000.0, 'f', 2);
    case MemoryLevelRole:
        return int(device->getMemoryLevel());
    case IsChargingRole:
        return device->getIsCharging();
    case ChargingCurrentRole:
        return int(device->getChargingCurrent());
    case DeviceLabel:
        return device->getDeviceLabel();
    case DecaNID:
        // Handed out as decimal text, as is the EUI below; a JavaScript number holds whole numbers
        // exactly only up to 2^53.
        return QString::number(device->getDecaNID());
    case DecaEUI:
        return QString::number(device->getDecaEUI());
    case DeviceFeatures:
        return QVariant::fromValue(device->getDeviceFeatures());
    case DeviceRole:
        return int(device->getDeviceRole());
    case DecaAddress:
        return int(device->getDecaAddress());
    case DevicePosition:
        return device->getDevicePosition();
    case DeviceLocation:
        return QVariant::fromValue(device->getDeviceLocation());
    case WifiConnected:
        return device->getWifiConnected();
    case WifiQuality:
        return int(device->getWifiLinkQuality());
    case PingTime:
        return device->getPingTime();
    case LastCalibration:
        return device->getLastCalibration();
    case BluetoothEnabled:
        // The result is the masked feature bits, not a bool: zero when the feature is off and
        // non-zero when it is on, so QML should test it for truth and not compare it with true.
        return QVariant::fromValue(device->getDeviceFeatures() & quint64(FEATURE_BT_ENABLED));
    default:
        return QVariant();
    }
}

OrvaniteDevice* DevicesModel::getDeviceByIndex(int row) const
{
    // Rejects rows outside the list, so callers can pass a row straight from a view and need only
    // check for null. An item that is not a device gives null as well, through the cast.
    if (!dataList || row < 0 || row >= dataList->size())
        return nullptr;
    return qobject_cast<OrvaniteDevice*>(dataList->at(row));
}

OrvaniteDevice* DevicesModel::getDeviceBySerial(quint64 serial) const
{
    // A linear search in row order: the first record with the serial wins, and items of other
    // types are passed over.
    for (Storable* item : qAsConst(*dataList)) {
        auto* device = qobject_cast<OrvaniteDevice*>(item);
        if (device && device->getSerial() == serial)
            return device;
    }
    // The serial is logged in decimal here, while the texts used elsewhere in this model are
    // hexadecimal; convert it before searching for it.
    qCDebug(ovData).noquote() << "Device with serial " + QString::number(serial) + " not found.";
    return nullptr;
}

int DevicesModel::getDeviceIndexBySerial(const QString& serial) const
{
    for (int row = 0; row < dataList->size(); ++row) {
        const Storable* item = dataList->at(row);
        // The comparison is between texts, so "1A2B" does not find a record shown as "1a2b".
        if (item && item->displayName() == serial)
            return row;
    }
    return -1;
}

QString DevicesModel::getDataBySerial(QString serial, int role)
{
    const int row = getDeviceIndexBySerial(serial);
    // An unknown serial gives an empty text, which callers cannot tell from a field that is itself
    // empty.
    if (row < 0)
        return QString();
    // Everything is flattened to text on the way out; a bool role, for instance, reads "true" or
    // "false".
    return data(index(row, 0), role).toString();
}

void DevicesModel::setDataBySerial(QString deviceSerial, QVariant value, int roleName)
{
    const int row = getDeviceIndexBySerial(deviceSerial);
    if (row < 0) {
        qCDebug(ovData).noquote() << "ERROR: Device with serial " + deviceSerial
                + " not found in model";
        return;
    }
    setData(row, value, roleName);
}

void DevicesModel::setData(int row, QVariant value, int roleName)
{
    OrvaniteDevice* device = getDeviceByIndex(row);
    qCDebug(ovData) << "Set value in Devicesmodel. Role: " << roleName << " value: " << value
                    << " index: " << row << " deivce: " << device;
    if (!device)
        return;
    switch (roleName) {
    case DeviceLabel: {
        QString label = value.toString();
        // The default label takes the last four characters of the serial: "1a2b3c4d" becomes
        // "Orvanite 3c4d".
        if (label.isEmpty())
            label = QStringLiteral("Orvanite ") + device->displayName().right(4);
        device->setDeviceLabel(label);
        break;
    }
    case DeviceLocation:
        // A value that cannot be converted to a QVector3D arrives as (0, 0, 0), so it sets the
        // location to the origin and does not leave it unchanged.
        device->setDeviceLocation(value.value<QVector3D>());
        break;
    default:
        break;
    }
}

QStringList DevicesModel::getSerials()
{
    QStringList serials;
    for (const Storable* item : qAsConst(*dataList))
        serials.append(item ? item->displayName() : QString());
    // A null item contributes an empty text and is not left out, so position n in the answer is
    // always row n of the model.
    return serials;
}

QObject* DevicesModel::getMeasurementsOnDeviceModel(QString DeviceSerialString)
{
    qCDebug(ovData).noquote() << " getMeasurementsOnDeviceModel for dev serial: "
            + DeviceSerialString;
    const quint64 serial = Helper::quint64FromHexString(DeviceSerialString);
    // Zero stands for both an unreadable text and a real serial of 0, so neither reaches the
    // controller.
    if (serial == 0 || !measurementcontroller) {
        qCDebug(ovData) << " MeasurementsModel requested for invalid device serial!!! ";
        return nullptr;
    }
    QObject* list = measurementcontroller->getMeasurementsOnDeviceModel(serial);
    // QML may take ownership of a parentless object returned by an invokable and garbage-collect
    // it. The list belongs to the controller, so it goes through keepWithCpp before it is
    // returned.
    if (list)
        DataContext::current().keepWithCpp(list);
    return list;
}
