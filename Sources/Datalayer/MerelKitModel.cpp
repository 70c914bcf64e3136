/*
 * Shows kits to the screens, edits them, and moves them through their recording life cycle. Edits
 * arrive through createKit and setData and end up in the kits' attribute maps, while live sensor
 * data is looked up by serial. Selected or online kits are copied into a measurement, where a copy
 * starts as configured. From then on updateKitState compares the stored state with the sensors'
 * states, moves the kit on, and asks for stopping, upload and processing by signal.
 * checkIfStateRevert moves kits back when what their state claims no longer holds, after older
 * measurements have had their upload list filled in.
 */
#include "MerelKitModel.h"

#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>

#include <algorithm>

MerelKitModel::MerelKitModel(DevicesModel* devModel, MeasurementDirectory* controller,
    bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, controller, isKitsInMeasurement, parent)
{
    autoMode = Helper::getInstance()->getSetting(QStringLiteral("MEREL/AutomaticMode")).toBool();
    // The base connects the kits' state changes to its own signal; the screens listen to ours.
    connect(this, &KitModel::kitStateChanged, this, &MerelKitModel::kitStateChanged);
}

QHash<int, QByteArray> MerelKitModel::roleNames() const
{
    return {
        {KitIDRole, "KitID"},
        {KitNameRole, "KitName"},
        {KitStateRole, "KitCurrentState"},
        {HipDeviceRole, "KitHipDevice"},
        {BackpackDeviceRole, "KitBackpackDevice"},
        {HrAddressRole, "KitHrAddress"},
        {HrNameRole, "KitHrName"},
        {HrTypeRole, "KitHrType"},
        {BackpackOnlineRole, "KitBackpackOnline"},
        {HipOnlineRole, "KitHipOnline"},
        {HipBatteryRole, "KitHipBattery"},
        {BackpackBatteryRole, "KitBackpackBattery"},
        {HipChargingRole, "KitHipCharging"},
        {BackpackChargingRole, "KitBackpackCharging"},
        {SelectedRole, "KitSelected"},
        {RestingEnergyRole, "REE"},
        {KitStatsRole, "KitStats"},
    };
}

QVariant MerelKitModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return QVariant();
    auto* kit = qobject_cast<MerelKit*>(getKitByIndex(index.row()));
    if (!kit)
        return QVariant();
    switch (role) {
    case KitIDRole:
        // Lower-case hex without padding, the same text that createKitQML returns and
        // merelKitByIdString parses; id 255 gives "ff".
        return QString::number(kit->getID(), 16);
    case KitNameRole:
        return kit->getKitAttribute(MerelKit::ATTR_KIT_NAME).toString();
    case KitStateRole:
        return kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt();
    case HipDeviceRole:
        return kit->getKitAttribute(MerelKit::ATTR_HIP_SERIAL).toString();
    case BackpackDeviceRole:
        return kit->getKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL).toString();
    case HrAddressRole:
        return kit->getKitAttribute(MerelKit::ATTR_HR_ADDRESS).toString();
    case HrNameRole:
        return kit->getKitAttribute(MerelKit::ATTR_HR_NAME).toString();
    case HrTypeRole:
        return kit->getKitAttribute(MerelKit::ATTR_HR_TYPE).toString();
    case BackpackOnlineRole:
        // Online state, battery and charging are not kept in the kit: they are asked for by the
        // sensor's serial, which is 0 when none is chosen.
        return getDeviceData(kit->getBpSerial(), DevicesModel::OnlineRole);
    case HipOnlineRole:
        return getDeviceData(kit->getHipSerial(), DevicesModel::OnlineRole);
    case HipBatteryRole:
        return getDeviceData(kit->getHipSerial(), DevicesModel::BatteryVoltageRole);
    case BackpackBatteryRole:
        return getDeviceData(kit->getBpSerial(), DevicesModel::BatteryVoltageRole);
    case HipChargingRole:
        return getDeviceData(kit->getHipSerial(), DevicesModel::IsChargingRole);
    case BackpackChargingRole:
        return getDeviceData(kit->getBpSerial(), DevicesModel::IsChargingRole);
    case SelectedRole:
        return kit->isSelected();
    case RestingEnergyRole:
        return kit->getREE();
    case KitStatsRole:
        return getKitStats(kit);
    default:
        return QVariant();
    }
}

bool orderKitsOperatorCaseInsensitive(const Storable* a, const Storable* b)
{
    const auto* kitA = qobject_cast<const MerelKit*>(a);
    const auto* kitB = qobject_cast<const MerelKit*>(b);
    if (!kitA || !kitB)
        return kitA && !kitB; // anything that is no person kit goes last
    // Names that differ only in case compare as equal, so the stable sort leaves "anna" and "Anna"
    // in the order they had.
    return kitA->getName().toLower() < kitB->getName().toLower();
}

void MerelKitModel::reorder()
{
    if (ovData().isDebugEnabled())
        qCDebug(ovData) << " Before ordering Merel Kits Model";
    // A row number taken before this reset may point to another kit afterwards, so callers must
    // look rows up again; renaming a kit through setData also ends up here.
    beginResetModel();
    if (dataList)
        std::stable_sort(dataList->begin(), dataList->end(), orderKitsOperatorCaseInsensitive);
    endResetModel();
    if (ovData().isDebugEnabled())
        qCDebug(ovData) << " After ordering Merel Kits Model";
}

QString MerelKitModel::kitStateToString(int state)
{
    switch (state) {
    case MerelKit::STATE_CONFIGURED:
        return tr("Idle");
    case MerelKit::STATE_INITIALIZED:
        return tr("Initializing");
    case MerelKit::STATE_RUNNING:
        return tr("Running");
    case MerelKit::STATE_STOPPED:
        return tr("Stopped");
    case MerelKit::STATE_UPLOADED:
        return tr("Uploaded");
    case MerelKit::STATE_PROCESSED:
        return tr("Processed");
    case MerelKit::STATE_UPLOADING:
        return tr("Uploading");
    case MerelKit::STATE_PROCESSING:
        return tr("Processing");
    default:
        return tr("Unknown Kit State");
    }
}

// --- Kits and their values ---

quint64 MerelKitModel::createKit(QString kitName, QString sensorHip, QString sensorBackpack,
    QString hrAddress, QString hrName, QString hrType)
{
    const quint64 id = Helper::generateId64Bit();
    auto* kit = new MerelKit(id);
    // The order has to match the attributes ATTR_KIT_NAME to ATTR_HR_TYPE, numbered 1 to 6,
    // because the loop adds the list position to ATTR_KIT_NAME: position 3, the belt address,
    // lands on 4, ATTR_HR_ADDRESS. A refused address is stored as empty text, so the kit is still
    // created, but without a belt.
    const QStringList texts {
        kitName, sensorHip, sensorBackpack, beltAddressToStore(hrAddress), hrName, hrType};
    for (int i = 0; i < texts.size(); ++i)
        kit->setKitAttribute(MerelKit::ATTR_KIT_NAME + i, texts.at(i));
    kit->setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_CONFIGURED));
    // A kit whose texts equal the empty start has not been written by a change: it is now.
    kit->saveToDiskImmediate();
    kit->setParent(this); // the model's own (KitModel's session kits)
    addKit(kit);
    reorder();
    return id;
}

QString MerelKitModel::createKitQML(QString kitName, QString sensorHip, QString sensorBackpack,
    QString hrAddress, QString hrName, QString hrType)
{
    // The id goes out as hex text because a JavaScript number is exact only up to 2^53 and could
    // lose digits of a 64-bit id.
    return QString::number(
        createKit(kitName, sensorHip, sensorBackpack, hrAddress, hrName, hrType), 16);
}

void MerelKitModel::setData(int row, const QVariant& value, int roleName)
{
    Kit* kit = getKitByIndex(row);
    qCDebug(ovData).noquote() << "Set value in Kitsmodel. Role: " << roleName << " value: " << value
                              << " index: " << row
                              << " Kit: " << (kit ? QString::number(kit->getID(), 16) : QString());
    if (!kit)
        return;
    switch (roleName) {
    case KitNameRole:
        kit->setKitAttribute(MerelKit::ATTR_KIT_NAME, value);
        reorder();
        break;
    case HrAddressRole: {
        // A refused address leaves the kit's belt as it was.
        const QString address = beltAddressToStore(value.toString());
        // Empty text from beltAddressToStore has two causes. If nothing was entered, the belt is
        // released; if something was entered, it was refused and nothing is written.
        if (!address.isEmpty() || value.toString().isEmpty())
            kit->setKitAttribute(MerelKit::ATTR_HR_ADDRESS, address);
        break;
    }
    case HipDeviceRole:
    case BackpackDeviceRole:
    case HrNameRole:
    case HrTypeRole:
        // One line serves four roles by their distance from HipDeviceRole, which holds only while
        // the roles stand in the same order as the attributes. HrNameRole has to lie 3 above
        // HipDeviceRole to reach 2 + 3 = 5, ATTR_HR_NAME.
        kit->setKitAttribute(MerelKit::ATTR_HIP_SERIAL + (roleName - HipDeviceRole), value);
        break;
    case SelectedRole:
        setKitSelected(kit, value.toBool());
        break;
    default:
        break;
    }
}

QString MerelKitModel::beltAddressToStore(const QString& entered)
{
    // Empty text releases the belt. Anything else must be a belt address: the kit's address is
    // compared with the belt list's and handed to the sensors when they pair with the belt.
    if (entered.isEmpty())
        return entered;
    const QString address = HrBeltDevice::canonicalAddress(entered);
    if (address.isEmpty())
        qCWarning(ovData).noquote() << "Refused heart-rate belt address \"" + entered
                + "\": not a Bluetooth address of up to 12 hexadecimal digits";
    return address;
}

bool MerelKitModel::isHrAssigned(QString hrAddress) const
{
    for (const Kit* kit : kits()) {
        // An exact text comparison: the address must come in the stored form, upper-case
        // hexadecimal without separators, or an assigned belt is not found.
        if (kit->getKitAttribute(MerelKit::ATTR_HR_ADDRESS).toString() == hrAddress)
            return true;
    }
    return false;
}

quint8 MerelKitModel::getKitsProcessed() const
{
    return getKitNumberInState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_PROCESSED);
}

MerelKit* MerelKitModel::merelKitByIdString(const QString& kitID) const
{
    // Null for an unknown id as well as for a kit of another type; the value getters below then
    // answer with a fixed value.
    return qobject_cast<MerelKit*>(getKitByID(Helper::quint64FromHexString(kitID)));
}

namespace {

QJsonObject defaultValue(int value)
{
    return QJsonObject {
        {QStringLiteral("source"), int(MerelKit::VALUE_DEFAULT)}, {QStringLiteral("value"), value}};
}

} // namespace

QJsonObject MerelKitModel::getRestingHR(QString kitID) const
{
    const MerelKit* kit = merelKitByIdString(kitID);
    return kit ? kit->getRestingHR() : defaultValue(MerelKit::DEFAULT_SOLDIER_RESTING_HR);
}

QJsonObject MerelKitModel::getMaxHR(QString kitID) const
{
    const MerelKit* kit = merelKitByIdString(kitID);
    // The fallback 200 is what getMaxHR gives for a kit with neither age nor heart rates set: 220
    // - 20.
    return kit ? kit->getMaxHR() : defaultValue(MerelKit::DEFAULT_SOLDIER_MAXIMUM_HR);
}

QJsonObject MerelKitModel::getHeight(QString kitID) const
{
    const MerelKit* kit = merelKitByIdString(kitID);
    return kit ? kit->getHeight() : defaultValue(MerelKit::DEFAULT_SOLDIER_HEIGHT);
}

QJsonObject MerelKitModel::getWeight(QString kitID) const
{
    const MerelKit* kit = merelKitByIdString(kitID);
    return kit ? kit->getWeight() : defaultValue(MerelKit::DEFAULT_SOLDIER_WEIGHT);
}

QJsonObject MerelKitModel::getAge(QString kitID) const
{
    const MerelKit* kit = merelKitByIdString(kitID);
    return kit ? kit->getAge() : defaultValue(MerelKit::DEFAULT_SOLDIER_AGE);
}

double MerelKitModel::getREE(QString kitID) const
{
    const MerelKit* kit = merelKitByIdString(kitID);
    return kit ? kit->getREE() : 0.0;
}

// --- Measurements ---

Measurement* MerelKitModel::openMeasurement() const
{
    // Null when no measurement is open or the object is of another type, so callers have to test
    // it before use.
    return dynamic_cast<Measurement*>(currentMeasurement);
}

bool MerelKitModel::copyConfigured(Measurement* measurement, Kit* kit)
{
    Kit* copy = measurement->copyKitToMeasurement(kit);
    if (!copy)
        return false;
    copy->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_CONFIGURED);
    qCDebug(ovData).noquote() << "added kit "
            + kit->getKitAttribute(MerelKit::ATTR_KIT_NAME).toString() + " to measurement";
    return true;
}

void MerelKitModel::addSelectedKitsToMeasurement(QString measurementID)
{
    auto* measurement = measurementController
        ? qobject_cast<Measurement*>(measurementController->getMeasurementOnHostById(
            Helper::quint64FromHexString(measurementID)))
        : nullptr;
    if (!measurement)
        return;
    for (Kit* kit : kits()) {
        if (!kit->isSelected())
            continue;
        // Done before the copy is tried, so the selection is cleared even when the copy fails.
        setKitSelected(kit, false);
        if (!copyConfigured(measurement, kit))
            qCDebug(ovData) << "ERROR: kit already in measurment!!!";
    }
    measurement->saveToDisk();
}

void MerelKitModel::addAllOnlineKitsToMeasurement(quint64 measurementID)
{
    auto* measurement = measurementController
        ? qobject_cast<Measurement*>(measurementController->getMeasurementOnHostById(measurementID))
        : nullptr;
    for (Kit* kit : kits()) {
        // Every kit loses its selection here, also when the measurement was not found;
        // addSelectedKitsToMeasurement returns early in that case and leaves the selection alone.
        setKitSelected(kit, false);
        if (measurement && isKitOnline(kit) == KIT_FULLY)
            copyConfigured(measurement, kit);
    }
}

bool MerelKitModel::isKitAvailable(Kit* kit)
{
    if (!KitModel::isKitAvailable(kit))
        return false;
    // The "0" is STATE_CONFIGURED. In a measurement a kit counts as available only while it is
    // still configured; for kits outside one the base's answer is enough.
    return !isKitsInMeasurement
        || kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toString() == QLatin1String("0");
}

bool MerelKitModel::isKitActive(Kit* kit)
{
    return kit && kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt() != 0;
}

// --- The life cycle ---

bool MerelKitModel::stopTimePassed() const
{
    const Measurement* measurement = openMeasurement();
    // False in manual mode whatever the time, which keeps updateKitState from asking for a stop or
    // starting the upload by itself.
    return measurement && autoMode && measurement->getStopTime() < QDateTime::currentDateTime();
}

bool MerelKitModel::noDeviceBusy(Kit* kit) const
{
    // A disconnected sensor may still be recording: it blocks the stop as a recording one does.
    for (auto state : {OrvaniteDevice::STATE_WAIT_RECORD, OrvaniteDevice::STATE_RUNNING,
             OrvaniteDevice::STATE_INIT, OrvaniteDevice::STATE_NOT_CONNECTED}) {
        // Anything but KIT_NONE blocks, so the kit counts as busy as soon as part of it is in one
        // of these states.
        if (isKitInDeviceState(kit, state) != KIT_NONE)
            return false;
    }
    return true;
}

void MerelKitModel::startProcessing(Kit* kit)
{
    Measurement* measurement = openMeasurement();
    if (!measurement)
        return;
    // Set before the signal, so a directly connected slot already finds the kit processing. With
    // no open measurement neither happens, and the kit keeps its state.
    kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_PROCESSING);
    emit startProcessKit(measurement->getMeasurementID(), kit, kMerelProcessor);
}

void MerelKitModel::updateKitState(Kit* kit)
{
    if (!kit)
        return;
    const int state = kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt();
    qCDebug(ovData).noquote() << "Kit " + kit->getKitAttribute(MerelKit::ATTR_KIT_NAME).toString()
            + "is in state " + kitStateToString(state);
    Measurement* measurement = openMeasurement();
    // Acts on the state read at the top, so this switch takes one step per call: a kit that
    // becomes STATE_STOPPED here starts uploading in a later call at the earliest.
    switch (state) {
    case MerelKit::STATE_INITIALIZED:
        if (isKitInDeviceState(kit, OrvaniteDevice::STATE_RUNNING) == KIT_FULLY
            || isKitInDeviceState(kit, OrvaniteDevice::STATE_WAIT_RECORD) == KIT_FULLY)
            setNewKitState(kit, MerelKit::ATTR_KIT_STATE, MerelKit::STATE_RUNNING);
        break;
    case MerelKit::STATE_RUNNING:
        // The stop request leaves the state as it is, so with the stop time passed stopKit is
        // emitted again on each call until no device is busy and the first branch applies.
        if (noDeviceBusy(kit))
            setNewKitState(kit, MerelKit::ATTR_KIT_STATE, MerelKit::STATE_STOPPED);
        else if (stopTimePassed())
            emit stopKit(kit);
        break;
    case MerelKit::STATE_STOPPED:
        // stopTimePassed is true only with an open measurement, which is why measurement is used
        // below without a null test. The devices are asked again, since a sensor may have been
        // started or lost after the kit stopped.
        if (stopTimePassed() && noDeviceBusy(kit)) {
            kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_UPLOADING);
            emit startUploadKit(measurement->getMeasurementID(), kit);
        }
        break;
    case MerelKit::STATE_UPLOADED:
        if (measurement && autoMode)
            startProcessing(kit);
        break;
    case MerelKit::STATE_PROCESSED:
        // A newer processor reprocesses whether or not the mode is automatic.
        if (measurement && kit->isProcessingNeeded(kMerelProcessor))
            startProcessing(kit);
        break;
    // The other states wait for something outside this switch: setKitUploaded, for one, moves a
    // kit on from uploading.
    default:
        break;
    }
}

void MerelKitModel::setKitUploaded(Kit* kit)
{
    if (!kit)
        return;
    setNewKitState(kit, MerelKit::ATTR_KIT_STATE, MerelKit::STATE_UPLOADED);
    // In automatic mode with an open measurement the kit goes straight on to processing; otherwise
    // it stays uploaded.
    updateKitState(kit);
}

void MerelKitModel::resetKitProcessed(QString kitID)
{
    auto* kit = qobject_cast<MerelKit*>(getKitByIdString(kitID));
    if (!kit
        || kit->getKitAttribute(MerelKit::ATTR_KIT_STATE)
            != QVariant(int(MerelKit::STATE_PROCESSED)))
        return;
    kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_UPLOADED);
    updateKitState(kit);
}

void MerelKitModel::checkIfStateRevert(QObject* measurementObject)
{
    auto* measurement = qobject_cast<Measurement*>(measurementObject);
    if (!measurement)
        return;
    // Has to come before the loop: old measurements do not store their uploaded devices, and
    // without this step their finished kits would look as if sensors were missing and fall back to
    // stopped.
    populateDevicesUploadedLegacy(measurement);
    measurement->checkForDeletedMeasurements();
    for (Kit* item : kits()) {
        auto* kit = qobject_cast<MerelKit*>(item);
        if (!kit)
            continue;
        const int state = kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt();
        // Serial 0 means no sensor was chosen, so it cannot be missing.
        const auto missing = [measurement](quint64 serial) {
            return serial != 0 && !measurement->isDeviceUploaded(serial);
        };
        // Compared by rank, so uploading (5) does not pass as uploaded (6) although its stored
        // number is higher. A processed kit whose hip sensor is no longer listed as uploaded goes
        // back to stopped, from where it can be uploaded again.
        if (kit->isMinimumKitState(state, MerelKit::STATE_UPLOADED)
            && (missing(kit->getHipSerial()) || missing(kit->getBpSerial())))
            kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_STOPPED);
        switch (state) {
        // updateKitState has no case for uploading, so a kit interrupted there would not move on
        // by it; stopped lets the upload start again.
        case MerelKit::STATE_UPLOADING:
            kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_STOPPED);
            break;
        case MerelKit::STATE_PROCESSING:
            kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_UPLOADED);
            break;
        // From running, updateKitState looks at the sensors again and stops the kit if none is
        // busy.
        case MerelKit::STATE_INITIALIZED:
            kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_RUNNING);
            break;
        default:
            break;
        }
    }
}

void MerelKitModel::populateDevicesUploadedLegacy(Measurement* measurement)
{
    // Measurements of this version and later store their uploaded devices themselves.
    constexpr quint64 kVersionUploadedDevices = 20170706;
    if (!measurement || measurement->getSerializationVersion() >= kVersionUploadedDevices)
        return;
    const QList<Storable*> list = *measurement->getKitList();
    for (Storable* item : list) {
        auto* kit = qobject_cast<MerelKit*>(item);
        if (!kit
            || !kit->isMinimumKitState(
                kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), MerelKit::STATE_UPLOADED))
            continue;
        // The kit's state serves as the evidence here: a kit that reached uploaded or later is
        // taken to have delivered both of its sensors, so their serials are entered for it.
        for (quint64 serial : {kit->getHipSerial(), kit->getBpSerial()}) {
            if (serial != 0 && !measurement->isDeviceUploaded(serial))
                measurement->addUploadedDevice(serial);
        }
    }
}
