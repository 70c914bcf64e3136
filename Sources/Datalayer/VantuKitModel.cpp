/*
 * Presents kits as rows for QML and carries sensor changes into them. A change reported by the
 * devices model enters through update(), which finds the serial, copies the live values into the
 * member copies, lets the kit state advance and then announces the kit's row. Kit states move
 * forward one step at a time from configured to running to stopped, while the uploaded state is
 * set from outside through setKitUploaded(). Sorting and row lookups work on the base's dataList.
 */
#include "VantuKitModel.h"

#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/VantuKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <algorithm>

VantuKitModel::VantuKitModel(DevicesModel* devModel, MeasurementDirectory* controller,
    bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, controller, isKitsInMeasurement, parent)
{
    // The member count follows the kits listed: a screen showing it must hear of every change.
    connect(this, &StandardModel::modelCountChanged, this, &VantuKitModel::deviceCountChanged);
}

QHash<int, QByteArray> VantuKitModel::roleNames() const
{
    return {
        {KitIDRole, "KitID"},
        {SelectedRole, "KitSelected"},
        {RangeConfig, "SensorRange"},
    };
}

QVariant VantuKitModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1 and is looked up before the validity check, so getKitByIndex()
    // has to cope with rows out of range.
    const Kit* kit = getKitByIndex(index.row());
    if (!index.isValid() || !kit)
        return QVariant();
    switch (role) {
    case KitIDRole:
        return kit->getName();
    case SelectedRole:
        return kit->isSelected();
    case RangeConfig:
        return kit->getKitAttribute(VantuKit::ATTR_KIT_SENSOR_CONFIG).toInt();
    default:
        return QVariant();
    }
}

// Gives std::sort the strict ordering it needs: two entries that are no kits compare as equal, and
// a null pointer counts as no kit. "B2" sorts after "a9" because both are lowered first.
bool orderVantuKitsOperatorCaseInsensitive(const Storable* a, const Storable* b)
{
    const auto* kitA = qobject_cast<const Kit*>(a);
    const auto* kitB = qobject_cast<const Kit*>(b);
    if (!kitA || !kitB)
        return kitA && !kitB; // anything that is no kit goes last
    return kitA->getName().toLower() < kitB->getName().toLower();
}

void VantuKitModel::reorder()
{
    qCInfo(ovData) << " Before ordering VANTU kit model";
    // Sorting changes what every row means, so views must drop their indexes; the reset calls have
    // to enclose the whole sort.
    beginResetModel();
    std::sort(dataList->begin(), dataList->end(), orderVantuKitsOperatorCaseInsensitive);
    endResetModel();
    qCInfo(ovData) << " After ordering VANTU kit model";
}

void VantuKitModel::setData(int row, const QVariant& value, int roleName)
{
    Kit* kit = getKitByIndex(row);
    qCDebug(ovData) << "Set value in VantuKitModel. Role: " << roleName << " value: " << value
                    << " index: " << row << " kit: " << kit;
    if (!kit)
        return;
    switch (roleName) {
    case SelectedRole:
        kit->setSelected(value.toBool());
        break;
    case RangeConfig:
        kit->setKitAttribute(VantuKit::ATTR_KIT_SENSOR_CONFIG, value);
        break;
    default:
        break;
    }
}

void VantuKitModel::update(
    const QModelIndex& indexStart, const QModelIndex& indexEnd, const QVector<int>& foo)
{
    Q_UNUSED(indexEnd)
    Q_UNUSED(foo)
    const quint64 serial = deviceSerialAt(indexStart);
    // The member copies are refreshed before the kit state is judged, so nothing asked of the
    // members below is one report behind.
    updateDevice(serial);
    const QList<Kit*> list = kits();
    for (Kit* kit : list) {
        if (!kit->getKitDeviceSerials().contains(serial))
            continue;
        updateKitState(kit);
        // Looked up after the state change, so the row is current; a kit that is no longer listed
        // gives -1 and is not announced.
        const int row = dataList->indexOf(kit);
        if (row >= 0) {
            const QModelIndex changed = index(row, 0);
            // An empty role list tells views that all roles may have changed.
            emit dataChanged(changed, changed, {});
        }
    }
}

void VantuKitModel::updateDevice(quint64 deviceSerial)
{
    // Without a devices model or a live sensor of this serial, the members keep the values they
    // last had.
    const OrvaniteDevice* live = devModel ? devModel->getDeviceBySerial(deviceSerial) : nullptr;
    if (!live)
        return;
    for (Kit* kit : kits()) {
        auto* vantuKit = qobject_cast<VantuKit*>(kit);
        // hasDevice() is asked first because getDevice() logs a critical line for each miss, and
        // most sensors need not be in every kit.
        if (!vantuKit || !vantuKit->hasDevice(deviceSerial))
            continue;
        OrvaniteDevice* member = vantuKit->getDevice(deviceSerial);
        member->setState(live->getState());
        member->setOnline(live->getOnline());
        member->setUsbConnected(live->getUsbConnected());
        member->setBtConnected(live->getBtConnected());
        member->setBatVoltage(live->getBatVoltage());
        member->setWifiConnected(live->getWifiConnected());
        member->newWifiLinkQuality(qint8(live->getWifiLinkQuality()));
        member->newPingTime(live->getPingTime());
        member->setFeatures(live->getDeviceFeatures());
        member->setMemoryLevel(live->getMemoryLevel());
    }
}

void VantuKitModel::updateAllDevices()
{
    // updateDevice() walks all kits itself, so a serial listed once in each of three kits is
    // copied nine times; the repeats write the same live values. Kit states and dataChanged are
    // left to update().
    for (Kit* kit : kits()) {
        for (quint64 serial : kit->getKitDeviceSerials())
            updateDevice(serial);
    }
}

void VantuKitModel::updateKitState(Kit* kit)
{
    if (!kit)
        return;
    // A value that does not convert to a number reads as 0, which is STATE_CONFIGURED. Each call
    // moves at most one step: a configured kit whose sensors are all idle stays configured, as it
    // has to pass through running first. Stopped, uploaded and exported kits fall to the default
    // and stay put.
    switch (kit->getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt()) {
    case VantuKit::STATE_CONFIGURED:
        advanceWhenAllIn(kit, OrvaniteDevice::STATE_RUNNING, OrvaniteDevice::STATE_WAIT_RECORD,
            VantuKit::STATE_RUNNING);
        break;
    case VantuKit::STATE_RUNNING:
        advanceWhenAllIn(kit, OrvaniteDevice::STATE_IDLE, OrvaniteDevice::STATE_LOW_BATTERY,
            VantuKit::STATE_STOPPED);
        break;
    default:
        break;
    }
}

void VantuKitModel::advanceWhenAllIn(
    Kit* kit, OrvaniteDevice::DeviceState first, OrvaniteDevice::DeviceState second, int kitState)
{
    // Both questions are always asked: each logs its devices.
    const bool allInFirst = isKitInDeviceState(kit, first) == KIT_FULLY;
    const bool allInSecond = isKitInDeviceState(kit, second) == KIT_FULLY;
    // The two states are not pooled: with one sensor in the first state and another in the second,
    // neither answer is KIT_FULLY and the kit state stays.
    if (allInFirst || allInSecond)
        setNewKitState(kit, VantuKit::ATTR_KIT_STATE, kitState);
}

void VantuKitModel::setKitUploaded(Kit* kit)
{
    // Applies from any earlier state; updateKitState() then leaves the kit alone.
    setNewKitState(kit, VantuKit::ATTR_KIT_STATE, VantuKit::STATE_UPLOADED);
}

QString VantuKitModel::addKitToMeasurement(QString kitID, QString measurementID)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    QObject* measurement = (kit && measurementController)
        ? measurementController->getMeasurementOnHostById(
            Helper::quint64FromHexString(measurementID))
        : nullptr;
    // A missing kit, controller or measurement arrives here as null, so this one check covers all
    // three, and of() must accept null.
    MeasurementKits* holder = MeasurementKits::of(measurement);
    if (!holder)
        return QString();
    Kit* copy = holder->copyKitToMeasurement(kit);
    return copy ? copy->getName() : QString();
}

QString VantuKitModel::getFirstKitID() const
{
    const Kit* kit = getKitByIndex(0);
    return kit ? kit->getName() : QStringLiteral("0");
}

int VantuKitModel::getDevicesCount() const
{
    // Counts memberships, not distinct sensors: kits of three and two members that share one
    // sensor give 5.
    int count = 0;
    for (Kit* kit : kits())
        count += kit->getKitDeviceSerials().size();
    return count;
}
