/*
 * Presents the athletes' kits to views by role and keeps them sorted by name. Reads go through
 * data(), which takes kit values from attributes and sensor values from the devices model by
 * serial. Changes go through setData() and createKit(), which sort again when a name is set. A
 * kit's state moves from configured to running to stopped in updateKitState(), on to uploaded in
 * setKitUploaded(), and back to stopped in checkIfStateRevert() when a sensor's upload is no
 * longer there.
 */
#include "RilkoKitModel.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/RilkoKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <algorithm>

namespace {

// Ignores case, and puts entries that are not a RilkoKit last. Two such entries compare as equal,
// which std::sort needs for a consistent order.
bool orderRilkoKitsByName(const Storable* a, const Storable* b)
{
    const auto* kitA = qobject_cast<const RilkoKit*>(a);
    const auto* kitB = qobject_cast<const RilkoKit*>(b);
    if (!kitA || !kitB)
        return kitA && !kitB;
    return kitA->getName().toLower() < kitB->getName().toLower();
}

} // namespace

RilkoKitModel::RilkoKitModel(DevicesModel* devModel, MeasurementDirectory* controller,
    bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, controller, isKitsInMeasurement, parent)
{
}

// The names are what QML delegates bind to, so a renamed one breaks them without a compile error.
// The base's roles are kept.
QHash<int, QByteArray> RilkoKitModel::roleNames() const
{
    QHash<int, QByteArray> roles = KitModel::roleNames();
    roles.insert(KitIDRole, "KitID");
    roles.insert(KitNameRole, "KitName");
    roles.insert(KitStateRole, "KitCurrentState");
    roles.insert(KitLeftDeviceRole, "KitLeftSerial");
    roles.insert(KitRightDeviceRole, "KitRightSerial");
    roles.insert(KitLeftOnlineRole, "KitLeftOnline");
    roles.insert(KitRightOnlineRole, "KitRightOnline");
    roles.insert(KitLeftBatteryRole, "KitLeftBattery");
    roles.insert(KitRightBatteryRole, "KitRightBattery");
    roles.insert(KitLeftMemoryRole, "KitLeftMemory");
    roles.insert(KitRightMemoryRole, "KitRightMemory");
    roles.insert(KitSelectedRole, "KitSelected");
    return roles;
}

// Null when the row holds no kit or one of another class; callers have to check.
RilkoKit* RilkoKitModel::athleteAt(int row) const
{
    return qobject_cast<RilkoKit*>(getKitByIndex(row));
}

// The kit must not be null. A side without a sensor is looked up with serial 0.
QVariant RilkoKitModel::sensorValue(
    const RilkoKit* kit, bool left, DevicesModel::DeviceRoles role) const
{
    return getDeviceData(left ? kit->getLeftSerial() : kit->getRightSerial(), role);
}

QVariant RilkoKitModel::data(const QModelIndex& index, int role) const
{
    const RilkoKit* kit = index.isValid() ? athleteAt(index.row()) : nullptr;
    if (!kit)
        return QVariant();
    switch (role) {
    case KitIDRole:
        // Hexadecimal without leading zeros, the same form createKitQML() returns and
        // addKitToMeasurement() parses.
        return QString::number(kit->getID(), 16);
    case KitNameRole:
        return kit->getKitAttribute(RilkoKit::ATTR_KIT_NAME).toString();
    case KitStateRole:
        return kit->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toString();
    case KitLeftDeviceRole:
        return kit->getKitAttribute(RilkoKit::ATTR_LEFT_SERIAL).toString();
    case KitRightDeviceRole:
        return kit->getKitAttribute(RilkoKit::ATTR_RIGHT_SERIAL).toString();
    case KitLeftOnlineRole:
        // toBool() turns a missing value into false, so a view gets a plain yes or no; battery and
        // memory below are passed on as they come.
        return sensorValue(kit, true, DevicesModel::OnlineRole).toBool();
    case KitRightOnlineRole:
        return sensorValue(kit, false, DevicesModel::OnlineRole).toBool();
    case KitLeftBatteryRole:
        return sensorValue(kit, true, DevicesModel::BatteryVoltageRole);
    case KitRightBatteryRole:
        return sensorValue(kit, false, DevicesModel::BatteryVoltageRole);
    case KitLeftMemoryRole:
        return sensorValue(kit, true, DevicesModel::MemoryLevelRole);
    case KitRightMemoryRole:
        return sensorValue(kit, false, DevicesModel::MemoryLevelRole);
    case KitSelectedRole:
        return kit->isSelected();
    default:
        return QVariant();
    }
}

// Not the setData() of Qt's item models: it takes a row and answers nothing. The two serials and
// the name can be written; other roles are ignored.
void RilkoKitModel::setData(int row, const QVariant& value, int roleName)
{
    RilkoKit* kit = athleteAt(row);
    if (!kit)
        return;
    qCDebug(ovData) << "Set value in Kitsmodel. Role: " << roleName << " value: " << value
                    << " index: " << row << " Kit: " << QString::number(kit->getID(), 16);
    switch (roleName) {
    case KitLeftDeviceRole:
        kit->setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, value.toString());
        break;
    case KitRightDeviceRole:
        kit->setKitAttribute(RilkoKit::ATTR_RIGHT_SERIAL, value.toString());
        break;
    case KitNameRole:
        kit->setKitAttribute(RilkoKit::ATTR_KIT_NAME, value.toString());
        // The name is the sort key, so the kit may now be at another row, and the caller's row
        // number may point to a different athlete.
        reorder();
        break;
    default:
        break;
    }
}

// Sorting can move every row, so the change is announced as a full reset, with the sort between
// begin and end. Views lose their current index, and row numbers taken before are no longer valid.
void RilkoKitModel::reorder()
{
    qCDebug(ovData) << " Before ordering RILKO Kits Model";
    beginResetModel();
    std::sort(dataList->begin(), dataList->end(), orderRilkoKitsByName);
    endResetModel();
    qCDebug(ovData) << " After ordering RILKO Kits Model";
}

// Returns the id rather than a row, since the sort decides where the new kit ends up. Names are
// not compared with existing ones, so two athletes may share one.
quint64 RilkoKitModel::createKit(QString kitName, QString sensorLeft, QString sensorRight)
{
    auto* kit = new RilkoKit(Helper::generateId64Bit());
    kit->setKitAttribute(RilkoKit::ATTR_KIT_NAME, kitName);
    kit->setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, sensorLeft);
    kit->setKitAttribute(RilkoKit::ATTR_RIGHT_SERIAL, sensorRight);
    setNewKitState(kit, RilkoKit::ATTR_KIT_STATE, RilkoKit::STATE_CONFIGURED);
    kit->setParent(this); // the model's own (KitModel's session kits)
    addKit(kit);
    reorder();
    return kit->getID();
}

QString RilkoKitModel::createKitQML(QString kitName, QString sensorLeft, QString sensorRight)
{
    return QString::number(createKit(kitName, sensorLeft, sensorRight), 16);
}

// Takes the hexadecimal id of a kit in this model and returns the id of the copy in the
// measurement, or an empty text when there is no such kit, no measurement or no copy.
QString RilkoKitModel::addKitToMeasurement(Measurement* measurement, QString kitID)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    if (!kit) {
        qCWarning(ovData).noquote()
            << "No athlete with the id " + kitID + ": nothing added to the run";
        return QString();
    }
    qCDebug(ovData).noquote() << "adding kit "
            + kit->getKitAttribute(RilkoKit::ATTR_KIT_NAME).toString() + " to measurement";
    // Set before copying, so that the kit is already back at configured when the measurement takes
    // it, whatever state an earlier run left.
    kit->setKitAttribute(RilkoKit::ATTR_KIT_STATE, int(RilkoKit::STATE_CONFIGURED));
    if (!measurement)
        return QString();
    Kit* copy = measurement->copyKitToMeasurement(kit);
    return copy ? QString::number(copy->getID(), 16) : QString();
}

// Moves a kit at most one state per call, so it has to be called again as the devices change. A
// kit without a state attribute reads as 0, which is configured.
void RilkoKitModel::updateKitState(Kit* kit)
{
    if (!kit)
        return;
    switch (kit->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt()) {
    case RilkoKit::STATE_CONFIGURED: {
        // Both are asked (each logs its devices) before the decision.
        const bool recording = isKitInDeviceState(kit, OrvaniteDevice::STATE_RUNNING) == KIT_FULLY;
        const bool waiting
            = isKitInDeviceState(kit, OrvaniteDevice::STATE_WAIT_RECORD) == KIT_FULLY;
        // Each test has to give KIT_FULLY by itself; partial results of the two are not added up.
        if (recording || waiting)
            setNewKitState(kit, RilkoKit::ATTR_KIT_STATE, RilkoKit::STATE_RUNNING);
        break;
    }
    case RilkoKit::STATE_RUNNING:
        if (isKitInDeviceState(kit, OrvaniteDevice::STATE_IDLE) == KIT_FULLY)
            setNewKitState(kit, RilkoKit::ATTR_KIT_STATE, RilkoKit::STATE_STOPPED);
        break;
    // Stopped and later states do not follow from what the devices are doing, so they are left
    // alone here.
    default:
        break;
    }
}

void RilkoKitModel::setKitUploaded(Kit* kit)
{
    setNewKitState(kit, RilkoKit::ATTR_KIT_STATE, RilkoKit::STATE_UPLOADED);
}

// Relies on the numeric order of KitState: uploaded (3) and processed (4) are checked, lower
// states skipped.
void RilkoKitModel::checkIfStateRevert(QObject* measurementObject)
{
    auto* measurement = qobject_cast<Measurement*>(measurementObject);
    if (!measurement)
        return;
    measurement->checkForDeletedMeasurements();
    for (Kit* kit : kits()) {
        auto* athlete = qobject_cast<RilkoKit*>(kit);
        if (!athlete
            || athlete->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt()
                < RilkoKit::STATE_UPLOADED)
            continue;
        const quint64 left = athlete->getLeftSerial();
        const quint64 right = athlete->getRightSerial();
        // A side without a serial counts as complete. With a left sensor uploaded and no right one
        // the kit keeps its state; with a right one set but not uploaded it goes back to stopped
        // (2).
        const bool complete = (left == 0 || measurement->isDeviceUploaded(left))
            && (right == 0 || measurement->isDeviceUploaded(right));
        if (!complete)
            setNewKitState(athlete, RilkoKit::ATTR_KIT_STATE, RilkoKit::STATE_STOPPED);
    }
}
