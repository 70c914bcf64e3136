/*
 * Lists either the session's kits or those of one measurement, and counts how many selected kits
 * are online, running, charged and ready. The list is filled by reloadStorables, whose scan
 * delivers kits through a signal, or by loadKitsForMeasurement, which points dataList at the
 * measurement's own list. Changes of kit rows and device rows mark cached per-kit shares as stale;
 * recountSelectedKits evaluates the stale ones again, adds up the shares and announces the
 * counters that differ. Device values are looked up in devModel by serial.
 */
#include "KitModel.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitArchive.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/VantuKit.h"
#include "DisplayTexts.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>

namespace {

// A device counts as charged above this voltage (the devices model shows volts, 2 decimals).
constexpr double kChargedVolts = 3.6;

} // namespace

KitModel::KitModel(DevicesModel* devModel, MeasurementDirectory* controller,
    bool isKitsInMeasurement, QObject* parent)
    : StandardModel(parent, true)
    , devModel(devModel)
    , measurementController(controller)
    , isKitsInMeasurement(isKitsInMeasurement)
{
    // A kit's share of the counters depends on the kit record and on its devices' rows. Any
    // change of the kit list or of the device rows' arrangement makes every share stale; a
    // changed kit row makes that kit's share stale.
    auto invalidate = [this] { invalidateKitCounts(); };
    // The model listens to its own signals, so code that changes the list through the usual begin
    // and end calls need not think of the counters.
    connect(this, &QAbstractItemModel::rowsInserted, this, invalidate);
    connect(this, &QAbstractItemModel::rowsRemoved, this, invalidate);
    connect(this, &QAbstractItemModel::modelReset, this, invalidate);
    connect(this, &QAbstractItemModel::layoutChanged, this, invalidate);
    connect(this, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            // The range is inclusive: a change from row 2 to row 4 marks three kits. Marking is
            // all that happens here; the shares are worked out at the next recountSelectedKits.
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                if (Kit* kit = getKitByIndex(row))
                    staleKits.insert(kit);
            }
        });
    if (devModel) {
        connect(devModel, &QAbstractItemModel::dataChanged, this, &KitModel::update);
        connect(devModel, &QAbstractItemModel::rowsInserted, this, invalidate);
        connect(devModel, &QAbstractItemModel::rowsRemoved, this, invalidate);
        connect(devModel, &QAbstractItemModel::rowsMoved, this, invalidate);
        connect(devModel, &QAbstractItemModel::modelReset, this, invalidate);
        connect(devModel, &QAbstractItemModel::layoutChanged, this, invalidate);
    }
}

// --- Edition hooks (base behaviour) ---

QVariant KitModel::data(const QModelIndex& index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return QVariant();
}

QHash<int, QByteArray> KitModel::roleNames() const
{
    return {};
}

void KitModel::reorder() { }

QString KitModel::kitStateToString(int state)
{
    Q_UNUSED(state)
    return tr("Unknown Kit State");
}

void KitModel::addSelectedKitsToMeasurement(QString measurementID)
{
    Q_UNUSED(measurementID)
}

void KitModel::addAllOnlineKitsToMeasurement(quint64 measurementID)
{
    Q_UNUSED(measurementID)
}

bool KitModel::isKitAvailable(Kit* kit)
{
    if (!kit)
        return false;
    // Each status must be KIT_FULLY, so a kit without devices, which gets KIT_NONE from
    // statusOfDevices, is never available.
    return isKitOnline(kit) == KIT_FULLY
        && isKitInDeviceState(kit, OrvaniteDevice::STATE_IDLE) == KIT_FULLY
        && areKitDevicesCharged(kit) == KIT_FULLY;
}

void KitModel::checkIfStateRevert(QObject* measurement)
{
    Q_UNUSED(measurement)
}

bool KitModel::isKitActive(Kit* kit)
{
    Q_UNUSED(kit)
    return false;
}

void KitModel::setData(int row, const QVariant& value, int roleName)
{
    Q_UNUSED(row)
    Q_UNUSED(value)
    Q_UNUSED(roleName)
}

void KitModel::updateKitState(Kit* kit)
{
    Q_UNUSED(kit)
}

void KitModel::setKitUploaded(Kit* kit)
{
    Q_UNUSED(kit)
}

// --- Lookups ---

QList<Kit*> KitModel::kits() const
{
    QList<Kit*> list;
    if (!dataList)
        return list;
    list.reserve(dataList->size());
    for (Storable* item : qAsConst(*dataList)) {
        // Entries that are not kits are left out, so a position in the returned list need not be
        // the model row. Use getKitIndexByID or dataList->indexOf for a row.
        if (auto* kit = qobject_cast<Kit*>(item))
            list.append(kit);
    }
    return list;
}

Kit* KitModel::getKitByIndex(int index) const
{
    if (!dataList || index < 0 || index >= dataList->size())
        return nullptr;
    return qobject_cast<Kit*>(dataList->at(index));
}

Kit* KitModel::getKitByID(quint64 kitID) const
{
    const int row = getKitIndexByID(kitID);
    return row < 0 ? nullptr : getKitByIndex(row);
}

int KitModel::getKitIndexByID(quint64 id) const
{
    for (int row = 0; dataList && row < dataList->size(); ++row) {
        const Kit* kit = qobject_cast<Kit*>(dataList->at(row));
        if (kit && kit->getID() == id)
            return row;
    }
    return -1;
}

int KitModel::getKitIndexByIdQML(QString kitID) const
{
    // Ids travel as hexadecimal text, the form Kit::getName gives: "1f" finds the kit with id 31.
    return getKitIndexByID(Helper::quint64FromHexString(kitID));
}

Kit* KitModel::getKitByIdString(QString id) const
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(id));
    if (kit)
        DataContext::current().keepWithCpp(kit);
    return kit;
}

bool KitModel::contains(QString device) const
{
    const quint64 serial = Helper::quint64FromHexString(device);
    for (Kit* kit : kits()) {
        if (kit->getKitDeviceSerials().contains(serial))
            return true;
    }
    return false;
}

QStringList KitModel::getKitIDs() const
{
    QStringList ids;
    for (const Kit* kit : kits())
        ids.append(kit->getName());
    return ids;
}

uchar KitModel::getKitNumberInState(int stateAttribute, int targetState) const
{
    uchar number = 0;
    for (const Kit* kit : kits()) {
        // An attribute that was never written converts to 0, so a kit without a state counts as
        // being in state 0.
        if (kit->getKitAttribute(stateAttribute).toInt() == targetState)
            ++number;
    }
    return number;
}

QVariant KitModel::getDataByID(QString kitID, int roleName) const
{
    const int row = kitID.isEmpty() ? -1 : getKitIndexByIdQML(kitID);
    // An unknown or empty id gives an empty text, not an invalid value.
    if (row < 0)
        return QVariant(QString());
    return data(index(row, 0), roleName);
}

void KitModel::setDataByID(QString kitID, const QVariant& value, int roleName)
{
    const int row = getKitIndexByIdQML(kitID);
    if (row >= 0)
        setData(row, value, roleName);
}

QString KitModel::getKitAttribute(quint64 kitID, int kitAttribute) const
{
    const Kit* kit = getKitByID(kitID);
    return kit ? kit->getKitAttributeQML(kitAttribute) : QString();
}

QString KitModel::getKitAttributeQML(QString kitIdStr, int kitAttribute) const
{
    return getKitAttribute(Helper::quint64FromHexString(kitIdStr), kitAttribute);
}

void KitModel::setKitAttribute(quint64 kitID, int kitAttribute, QString value)
{
    if (Kit* kit = getKitByID(kitID))
        kit->setKitAttribute(kitAttribute, QVariant(value));
}

void KitModel::setKitAttributeQML(QString kitIdStr, int kitAttribute, QString value)
{
    setKitAttribute(Helper::quint64FromHexString(kitIdStr), kitAttribute, value);
}

bool KitModel::hasDataForTrack(QString kitID, int trackID) const
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    // Sample counts come from the measurement whose kits are loaded; without one the answer is
    // false for every kit. Otherwise a single device with a sample on the track is enough.
    if (!kit || !currentMeasurement)
        return false;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        if (currentMeasurement->deviceTrackSampleCount(serial, trackID) > 0)
            return true;
    }
    return false;
}

QVariant KitModel::getDeviceData(quint64 serial, DevicesModel::DeviceRoles dataRole) const
{
    // The device model looks serials up as hexadecimal text without leading zeros, so 31 is
    // searched for as "1f".
    const int row = devModel ? devModel->getDeviceIndexBySerial(QString::number(serial, 16)) : -1;
    // The status checks convert this result: false becomes 0.0 volts and device state 0, so a
    // device without a row reads as offline and not charged.
    if (row < 0)
        return QVariant(false);
    return devModel->data(devModel->index(row, 0), dataRole);
}

// --- Kit-state status ---

KitModel::KitStateStatus KitModel::statusOfDevices(
    Kit* kit, const std::function<bool(quint64 serial)>& meets) const
{
    if (!kit)
        return KIT_NONE;
    const QList<quint64> serials = kit->getKitDeviceSerials();
    const int meeting = int(std::count_if(serials.cbegin(), serials.cend(), meets));
    // This test comes first because a kit without devices would pass the one below with 0 == 0 and
    // count as KIT_FULLY. With three devices, two that meet the condition give KIT_PARTLY and
    // three give KIT_FULLY.
    if (serials.isEmpty() || meeting == 0)
        return KIT_NONE;
    return meeting == serials.size() ? KIT_FULLY : KIT_PARTLY;
}

KitModel::KitStateStatus KitModel::isKitOnline(Kit* kit) const
{
    return statusOfDevices(kit, [this](quint64 serial) {
        return getDeviceData(serial, DevicesModel::OnlineRole).toBool();
    });
}

KitModel::KitStateStatus KitModel::isKitOnline(quint64 kitID) const
{
    return isKitOnline(getKitByID(kitID));
}

KitModel::KitStateStatus KitModel::isKitOnlineQML(QString kitID) const
{
    return isKitOnline(Helper::quint64FromHexString(kitID));
}

KitModel::KitStateStatus KitModel::areKitDevicesCharged(Kit* kit) const
{
    return statusOfDevices(kit, [this](quint64 serial) {
        // Strictly above the limit: 3.6 V is not charged, 3.61 V is.
        return getDeviceData(serial, DevicesModel::BatteryVoltageRole).toDouble() > kChargedVolts;
    });
}

KitModel::KitStateStatus KitModel::isKitInDeviceState(
    Kit* kit, OrvaniteDevice::DeviceState state) const
{
    return statusOfDevices(kit, [this, kit, state](quint64 serial) {
        const int deviceState = getDeviceData(serial, DevicesModel::StateRole).toInt();
        qCDebug(ovData).noquote() << "Kit " + kit->getName() + " device " + QString::number(serial)
                + "is in state " + DisplayTexts::deviceState(deviceState);
        return deviceState == state;
    });
}

KitModel::KitStateStatus KitModel::isKitInDeviceStateQML(Kit* kit, int deviceState) const
{
    return isKitInDeviceState(kit, OrvaniteDevice::DeviceState(deviceState));
}

bool KitModel::isKitAvailable(quint64 kitID)
{
    return isKitAvailable(getKitByID(kitID));
}

quint8 KitModel::getFullestKitMemory(Kit* kit) const
{
    quint8 fullest = 0;
    if (!kit || !devModel)
        return fullest;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        const OrvaniteDevice* device = devModel->getDeviceBySerial(serial);
        // Levels of offline devices are left out, so a kit with no device online reports 0.
        if (device && device->getOnline())
            fullest = qMax(fullest, device->getMemoryLevel());
    }
    return fullest;
}

// --- Counters ---

void KitModel::resetSelectedKitsNumbers()
{
    // The counters are set without signals. The next recountSelectedKits compares with these zeros
    // and so announces the counters that come out different from 0.
    selectedKitsReady = 0;
    selectedKitsOnline = 0;
    selectedKitsCharged = 0;
    selectedKitsRunning = 0;
    selectedKitsNumber = 0;
    selectedKitsRunningOtherMeasurement = 0;
    selectedKitsFullestMemory = 0;
}

quint64 KitModel::deviceSerialAt(const QModelIndex& deviceIndex) const
{
    // 0 stands for "no device row". In update() it matches only a kit that lists a device with
    // serial 0.
    if (!devModel || !deviceIndex.isValid())
        return 0;
    return Helper::quint64FromHexString(
        devModel->data(devModel->index(deviceIndex.row(), 0), DevicesModel::DeviceSerialRole)
            .toString());
}

void KitModel::noteDeviceSerial(int row, quint64 serial)
{
    // A device whose serial changed leaves the kits of its old serial: they need a new look too.
    if (row < 0)
        return;
    // deviceSerials is the picture of rows and serials taken at the last full recount. If row 2
    // held serial 10 then and holds 20 now, update() finds only the kits of 20; the kits of 10 get
    // their new look through the full recount asked for here.
    if (row >= deviceSerials.size() || deviceSerials.at(row) != serial)
        invalidateKitCounts();
}

void KitModel::update(
    const QModelIndex& indexStart, const QModelIndex& indexEnd, const QVector<int>& foo)
{
    Q_UNUSED(indexEnd)
    Q_UNUSED(foo)
    const quint64 serial = deviceSerialAt(indexStart);
    if (indexStart.isValid())
        noteDeviceSerial(indexStart.row(), serial);

    // kits() builds a list of its own, so the loop keeps its footing if updateKitState or a
    // listener rearranges dataList.
    const QList<Kit*> list = kits();
    for (Kit* kit : list) {
        if (!kit->getKitDeviceSerials().contains(serial))
            continue;
        if (isKitsInMeasurement)
            updateKitState(kit);
        // Looked up after updateKitState, which may have changed the order of the rows.
        const int row = dataList->indexOf(kit);
        if (row >= 0) {
            const QModelIndex changed = index(row, 0);
            // This also reaches the constructor's slot, which marks the kit as stale. It therefore
            // has to come before the recount below, or the kit's old share would be added up
            // again.
            emit dataChanged(changed, changed, {});
        }
        emit modelCountChanged();
    }
    // Runs even when no kit lists the device, since noteDeviceSerial may have made the shares
    // stale.
    recountSelectedKits();
}

KitModel::KitShare KitModel::evaluateKit(Kit* kit)
{
    KitShare share;
    // In the model of a measurement's kits, each kit counts as selected whatever its own flag
    // says.
    share.selected = kit->isSelected() || isKitsInMeasurement;
    // A selected kit that is only partly online adds to the number of selected kits and to no
    // other counter.
    if (!share.selected || isKitOnline(kit) != KIT_FULLY)
        return share;
    share.online = true;
    // One device in either state is enough for the kit to count as running, while online, charged
    // and ready ask it of all devices.
    if (isKitInDeviceState(kit, OrvaniteDevice::STATE_RUNNING) != KIT_NONE
        || isKitInDeviceState(kit, OrvaniteDevice::STATE_WAIT_RECORD) != KIT_NONE) {
        share.running = true;
        // With the base isKitActive, which answers false, a running kit is also counted as running
        // another measurement.
        share.runningOther = !isKitActive(kit);
    }
    if (areKitDevicesCharged(kit) == KIT_FULLY) {
        share.charged = true;
        // Ready is tested inside charged: a kit that is idle but has one device at 3.5 V is
        // neither. The memory level is taken for ready kits only.
        if (isKitInDeviceState(kit, OrvaniteDevice::STATE_IDLE) == KIT_FULLY) {
            share.ready = true;
            share.memory = getFullestKitMemory(kit);
        }
    }
    return share;
}

void KitModel::recountSelectedKits()
{
    // Kept in a local because the flag is cleared before the loop below still needs its value.
    const bool all = allKitCountsStale;
    if (all) {
        // Emptied, not just overwritten: kits that left the list would keep entries under their
        // pointers, and a new kit made at the same address would find an old share.
        kitShares.clear();
        deviceSerials.clear();
        const int devices = devModel ? devModel->rowCount() : 0;
        deviceSerials.reserve(devices);
        for (int row = 0; row < devices; ++row)
            deviceSerials.append(deviceSerialAt(devModel->index(row, 0)));
        allKitCountsStale = false;
    }

    KitShare total;
    int running = 0;
    int online = 0;
    int ready = 0;
    int charged = 0;
    int number = 0;
    int runningOther = 0;
    for (Kit* kit : kits()) {
        auto cached = kitShares.find(kit);
        // With ten kits and one marked as stale, one is evaluated and nine shares are reused.
        // Evaluating is the costly part, since it looks up each device of the kit several times.
        if (all || cached == kitShares.end() || staleKits.contains(kit))
            cached = kitShares.insert(kit, evaluateKit(kit));
        const KitShare& share = cached.value();
        if (!share.selected)
            continue;
        ++number;
        qCDebug(ovData).noquote() << "***Kit" + kit->getKitAttribute(1).toString()
                + " is selected: total " + QString::number(number);
        // Each flag adds 0 or 1.
        online += share.online;
        running += share.running;
        runningOther += share.runningOther;
        charged += share.charged;
        ready += share.ready;
        // The highest level among the ready kits, not a sum: levels 20 and 45 give 45.
        if (share.ready)
            total.memory = qMax(total.memory, share.memory);
    }
    staleKits.clear();

    // Only real changes are announced, in this order.
    auto store = [this](auto& counter, auto value, void (KitModel::*notifier)()) {
        if (counter == value)
            return;
        counter = value;
        // The counter holds its new value before its signal goes out. Counters further down the
        // list below still hold their old ones at that moment, so a slot that combines several
        // sees the final picture only after the last signal.
        emit(this->*notifier)();
    };
    store(selectedKitsRunning, running, &KitModel::selectedKitsRunningChanged);
    store(selectedKitsOnline, online, &KitModel::selectedKitsOnlineChanged);
    store(selectedKitsReady, ready, &KitModel::selectedKitsReadyChanged);
    store(selectedKitsCharged, charged, &KitModel::selectedKitsChargedChanged);
    store(selectedKitsFullestMemory, total.memory, &KitModel::selectedKitsMemoryChanged);
    store(selectedKitsNumber, number, &KitModel::selectedKitsNumberChanged);
    store(selectedKitsRunningOtherMeasurement, runningOther,
        &KitModel::selectedKitsRunningOtherMeasurementChanged);
}

void KitModel::forceUpdate()
{
    // Needed because the invalid index in the next call names no device: without it, update()
    // would mostly add up cached shares again.
    invalidateKitCounts();
    update(QModelIndex(), QModelIndex(), {});
}

void KitModel::updateAllKitStates()
{
    for (Kit* kit : kits())
        updateKitState(kit);
}

// --- Selection ---

void KitModel::setKitSelected(Kit* kit, bool selected)
{
    if (!kit)
        return;
    kit->setSelected(selected);
    // The kit's row and its share of the counters change with its selection, also for a kit
    // without devices (which no device update would reach).
    staleKits.insert(kit);
    const int kitRow = dataList->indexOf(kit);
    if (kitRow >= 0)
        emit dataChanged(index(kitRow, 0), index(kitRow, 0), {});
    // update() announces the rows of all kits that list the device, so a kit sharing it with this
    // one is refreshed as well.
    for (quint64 serial : kit->getKitDeviceSerials()) {
        const int row
            = devModel ? devModel->getDeviceIndexBySerial(QString::number(serial, 16)) : -1;
        const QModelIndex device = row < 0 ? QModelIndex() : devModel->index(row, 0);
        update(device, device, {});
    }
    recountSelectedKits();
}

void KitModel::setAllKitsSelected(bool selected)
{
    for (Kit* kit : kits())
        setKitSelected(kit, selected);
}

namespace {

// The ids of the kits a measurement holds; none for no measurement.
QList<quint64> kitIdsIn(QObject* measurement)
{
    MeasurementKits* holder = MeasurementKits::of(measurement);
    return holder ? holder->getKitIDsInMeasurement() : QList<quint64>();
}

} // namespace

void KitModel::setAvailableKitsSelected(QObject* measurement)
{
    const QList<quint64> inMeasurement = kitIdsIn(measurement);
    // If kit 1 is in the measurement, kit 2 is online, idle and charged, and kit 3 is offline,
    // only kit 2 ends up selected. Earlier selections are overwritten.
    for (Kit* kit : kits()) {
        if (inMeasurement.contains(kit->getID()))
            setKitSelected(kit, false);
        else
            setKitSelected(kit, isKitAvailable(kit));
    }
}

// Device states play no part here, unlike in setAvailableKitsSelected: an offline kit is selected
// too.
void KitModel::setAllKitsNotInMeasurementSelected(QObject* measurement)
{
    const QList<quint64> inMeasurement = kitIdsIn(measurement);
    for (Kit* kit : kits())
        setKitSelected(kit, !inMeasurement.contains(kit->getID()));
}

// --- Kits of one measurement ---

bool KitModel::loadKitsForMeasurement(QObject* measurement)
{
    // Without this, loading the same measurement again would connect the signal twice and run
    // deviceUploaded twice for one upload. The connection is made by signature text, as the
    // measurement is known here as a QObject; the text must match the one in the connect call
    // below.
    if (currentMeasurementObject) {
        disconnect(currentMeasurementObject, SIGNAL(deviceUploaded(qulonglong, Measurement*)), this,
            SLOT(deviceUploaded(qulonglong, Measurement*)));
    }
    // The list is exchanged as a whole, so the exchange is wrapped in a reset and views drop the
    // rows they know.
    beginResetModel();
    MeasurementKits* holder = MeasurementKits::of(measurement);
    if (holder) {
        // If the former measurement stayed connected, its destruction would run
        // measurementDestroyed and empty the list of the new one. For the same measurement the
        // connection stays, and UniqueConnection below prevents a second.
        if (currentMeasurementObject && currentMeasurementObject != measurement)
            disconnect(currentMeasurementObject, &QObject::destroyed, this, nullptr);
        currentMeasurement = holder;
        currentMeasurementObject = measurement;
        connect(measurement, SIGNAL(deviceUploaded(qulonglong, Measurement*)), this,
            SLOT(deviceUploaded(qulonglong, Measurement*)));
        connect(measurement, &QObject::destroyed, this, &KitModel::measurementDestroyed,
            Qt::UniqueConnection);
        holder->loadKitsForMeasurement();
        // From here on the rows come from a list that belongs to the measurement.
        // measurementDestroyed is what takes the model off it again.
        dataList = holder->getKitList();
        holder->setKitInMeasurementModel(this);
        resetSelectedKitsNumbers();
        for (Kit* kit : kits()) {
            registerItem(kit);
            // UniqueConnection keeps a repeated load from doubling the signal for kits that are
            // still connected.
            connect(
                kit, &Kit::kitStateChanged, this, &KitModel::kitStateChanged, Qt::UniqueConnection);
        }
        checkIfStateRevert(measurement);
    }
    endResetModel();
    // Re-sorting resets the view again, so it follows the reset of the list.
    reorder();
    emit modelCountChanged();
    emit kitStateChanged();
    return true;
}

void KitModel::measurementDestroyed(QObject* measurement)
{
    Q_UNUSED(measurement)
    // The list shown was the measurement's own; it is gone with it.
    beginResetModel();
    // destroyed is emitted from QObject's destructor, when the measurement's own class parts are
    // already gone, so the holder is only forgotten here and must not be called.
    currentMeasurement = nullptr;
    // Back to the model's own list, before anything reads through the pointer into the destroyed
    // measurement.
    dataList = localList();
    dataList->clear();
    endResetModel();
    emit modelCountChanged();
}

void KitModel::clearKitsInMeasurementList()
{
    // Done before clear(), since kits() finds the kits through the list that clear() empties.
    for (Kit* kit : kits())
        disconnect(kit, &Kit::kitStateChanged, this, &KitModel::kitStateChanged);
    clear();
}

void KitModel::deviceUploaded(qulonglong deviceSerial, Measurement* measurement)
{
    // The holder comes from sender(), the object that emitted the signal, so this works only as a
    // slot; the measurement argument is merely tested for null.
    MeasurementKits* holder = measurement ? MeasurementKits::of(sender()) : nullptr;
    if (!holder)
        return;
    // A copy of the list, so setKitUploaded may change the measurement's list while the loop runs.
    const QList<Storable*> kitList = *holder->getKitList();
    for (Storable* item : kitList) {
        auto* kit = qobject_cast<Kit*>(item);
        if (!kit)
            continue;
        const QList<quint64> serials = kit->getKitDeviceSerials();
        if (!serials.contains(deviceSerial))
            continue;
        // A kit with serials 5 and 7 is not marked when 5 arrives alone, but when the second of
        // the two is there.
        const bool allUploaded = std::all_of(serials.cbegin(), serials.cend(),
            [holder](quint64 serial) { return holder->isDeviceUploaded(serial); });
        if (allUploaded)
            setKitUploaded(kit);
    }
}

// --- Session kits ---
//
// The session's model owns the kits it makes (an edition's createKit) or reads from the
// session's kit folder: they are its children. Such a kit is deleted, deferred (a screen may
// still be reading it), when a reload replaces it or the screens delete it, and at once with the
// model. A kit handed in through addKit stays its giver's; a measurement's kits are the
// measurement's.

void KitModel::reloadStorables()
{
    // The kits this model read or made go with the list that held them; the scan lists them
    // anew. A screen may still be reading one: deferred.
    QList<Kit*> replaced;
    // Collected before clear(), after which the list no longer leads to them. The parent tells the
    // model's own kits from those handed in through addKit.
    for (Kit* kit : kits()) {
        if (kit->parent() == this)
            replaced.append(kit);
    }
    clear();
    for (Kit* kit : qAsConst(replaced))
        kit->deleteLater();
    // An instance of the edition's kit class that runs the scan and emits its signals; it is not
    // itself put in the list.
    Kit* scanner = nullptr;
    switch (Helper::getInstance()->getSetting(QStringLiteral("selectedApp")).toUInt()) {
    case Edition::VANTU:
        scanner = new VantuKit(0);
        break;
    case Edition::GORAL:
        scanner = new DecaKit(0);
        break;
    case Edition::MEREL:
        scanner = new MerelKit(0);
        break;
    case Edition::RILKO:
        scanner = new RilkoKit(0);
        break;
    default:
        // The other editions keep no kits of their own.
        break;
    }
    // Counted up before the check for a scanner, so an edition without kits also turns away
    // results of a scan that is still under way.
    const quint32 generation = ++scanGeneration;
    if (!scanner)
        return;
    // The generation is captured by value: if scan 3 is still delivering when a reload starts scan
    // 4, its kits find 3 != 4 and are discarded. The thread is compared first because Qt allows a
    // parent only on the child's own thread.
    connect(scanner, &Kit::loadedKitFromDisk, this, [this, generation](Kit* kit) {
        if (generation == scanGeneration) {
            // The scan hands its kits over to this thread; the model owns what it read.
            if (kit && kit->thread() == thread())
                kit->setParent(this);
            addKit(kit);
        } else if (kit) {
            kit->deleteLater(); // a newer scan lists this file's kit itself
        }
    });
    // addKit puts each kit at the front as it arrives, so the order is settled once, when the scan
    // has ended.
    connect(scanner, &Storable::scanFinished, this, [this, generation] {
        if (generation == scanGeneration)
            reorder();
    });
    // Started after both connections are made, so no early result goes unheard.
    scanner->scanForFilesAndLoadParallel(true);
}

void KitModel::addKit(Kit* kit)
{
    prependItem(kit);
}

void KitModel::deleteKitByIdQML(QString kitID)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    if (!kit)
        return;
    // Taken out of the list before the deferred deletion, so no row is left pointing at the kit.
    removeItem(kit);
    if (kit->parent() == this)
        kit->deleteLater(); // a screen may still be reading it
}

void KitModel::setNewKitState(Kit* kit, int stateAttribute, int stateValue)
{
    // setKitState saves and announces even an unchanged state, so repeats are stopped here. A
    // state never written reads as 0, which means that setting 0 on a new kit writes nothing.
    if (kit && kit->getKitAttribute(stateAttribute).toInt() != stateValue)
        kit->setKitState(stateAttribute, stateValue);
}

// --- Export and import ---

namespace {

// The local path of a file URL; empty for any other URL, so nothing is written where the user
// did not point.
QString localPathOf(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isLocalFile() ? parsed.toLocalFile() : QString();
}

} // namespace

bool KitModel::exportKitsTo(QString targetPath)
{
    const QString folder = localPathOf(targetPath);
    if (folder.isEmpty()) {
        qCWarning(ovData).noquote() << "Kits not exported: not a local folder: " + targetPath;
        return false;
    }
    const QString kitFolder = SessionPaths::kitPath();
    QString error;
    const QString archive
        = KitArchive::exportFolder(kitFolder, folder, QDateTime::currentDateTime(), &error);
    qCDebug(ovData).noquote() << "export kits in " + kitFolder + " to " + archive;
    if (archive.isEmpty()) {
        qCWarning(ovData).noquote() << "Kits not exported: " + error;
        return false;
    }
    return true;
}

bool KitModel::importKitsFrom(QString zipFile)
{
    const QString archive = localPathOf(zipFile);
    clear();
    const QString kitFolder = SessionPaths::kitPath();
    QString error;
    const int imported = archive.isEmpty()
        ? -1
        : KitArchive::importArchive(archive, kitFolder, &error);
    if (archive.isEmpty())
        error = QStringLiteral("not a local file: ") + zipFile;
    qCDebug(ovData).noquote() << "imported << " + QString::number(qMax(imported, 0)) + " kits to "
            + kitFolder + " from " + archive;
    if (imported < 0)
        qCWarning(ovData).noquote() << "Kits not imported: " + error;
    // Also runs after a failed import, because the list was emptied above and has to be filled
    // again from the kit folder.
    reloadStorables();
    // An archive without entries imports 0 files and still counts as a success; only -1 is a
    // failure.
    return imported >= 0;
}
