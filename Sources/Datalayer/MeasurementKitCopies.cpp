// Measurement: the copies of its kits and the status they give it.

#include "Measurement.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/Kit.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/VantuKit.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The kit class of the selected edition: a new kit of it, or null for an edition whose kit
// class is not part of this build. The activity-monitoring kits join here when they are built.
Kit* newEditionKit(quint64 kitId)
{
    switch (DataContext::current().edition()) {
    case Edition::VANTU:
        return new VantuKit(kitId);
    case Edition::MEREL:
        return new MerelKit(kitId);
    case Edition::RILKO:
        return new RilkoKit(kitId);
    case Edition::GORAL:
        return new DecaKit(kitId);
    default:
        return nullptr;
    }
}

// A copy of the kit as the selected edition's kit class; null when the edition has no kit
// class or the kit is not of it.
Kit* cloneAsEditionKit(const Kit* kit)
{
    switch (DataContext::current().edition()) {
    case Edition::VANTU:
        if (const auto* vantuKit = qobject_cast<const VantuKit*>(kit))
            return vantuKit->clone();
        return nullptr;
    case Edition::MEREL:
        if (const auto* merelKit = qobject_cast<const MerelKit*>(kit))
            return merelKit->clone();
        return nullptr;
    case Edition::RILKO:
        if (const auto* rilkoKit = qobject_cast<const RilkoKit*>(kit))
            return rilkoKit->clone();
        return nullptr;
    case Edition::GORAL:
        if (const auto* player = qobject_cast<const DecaKit*>(kit))
            return player->clone();
        return nullptr;
    default:
        return nullptr;
    }
}

// The kit as the kit class whose states the status summary reads; null for any other object
// and for the editions whose states it does not read (the football edition among them).
Kit* asSummaryKit(Storable* item)
{
    switch (DataContext::current().edition()) {
    case Edition::VANTU:
        return qobject_cast<VantuKit*>(item);
    case Edition::MEREL:
        return qobject_cast<MerelKit*>(item);
    case Edition::RILKO:
        return qobject_cast<RilkoKit*>(item);
    default:
        return nullptr;
    }
}

// The running and stopped kit states of the selected edition's kit class: each class numbers
// its states its own way (the activity-monitoring kits have an initialized state before
// running). Editions without a kit class use the general-recording numbers; their kits are
// skipped anyway.
QPair<int, int> runningAndStoppedStates()
{
    if (DataContext::current().edition() == Edition::MEREL)
        return {MerelKit::STATE_RUNNING, MerelKit::STATE_STOPPED};
    if (DataContext::current().edition() == Edition::RILKO)
        return {RilkoKit::STATE_RUNNING, RilkoKit::STATE_STOPPED};
    return {VantuKit::STATE_RUNNING, VantuKit::STATE_STOPPED};
}

} // namespace

void Measurement::addKit(Kit* kit)
{
    if (!kit)
        return;
    kit->setIsInMeasurement(true);
    kit->setStoragePath(measurementFolder());
    // The measurement owns its kits. One that leaves the list (removed, or the list cleared by
    // a screen) stays while the measurement lives, since processors and screens may still hold
    // it, and goes with the next reload of the kits or with the measurement.
    if (!kit->parent() && kit->thread() == thread())
        kit->setParent(this);
    // A change of the kit saves the measurement too.
    connect(kit, &Storable::persistentChanged, this, &Storable::persistentChanged,
        Qt::UniqueConnection);
    kitsList.prepend(kit);
    const QList<quint64> members = kit->getKitDeviceSerials();
    QMutexLocker locker(&fieldMutex);
    kitMembers.insert(kit->getID(), members);
}

QList<quint64> Measurement::kitIDsSnapshot() const
{
    QMutexLocker locker(&fieldMutex);
    QList<quint64> ids;
    for (quint64 id : kitsInMeasurement) {
        if (kitMembers.contains(id))
            ids.append(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<quint64> Measurement::kitDeviceSerialsSnapshot(quint64 kitId) const
{
    QMutexLocker locker(&fieldMutex);
    return kitsInMeasurement.contains(kitId) ? kitMembers.value(kitId) : QList<quint64>();
}

Kit* Measurement::copyKitToMeasurement(Kit* kit)
{
    if (!kit)
        return nullptr;
    {
        QMutexLocker locker(&fieldMutex);
        if (kitsInMeasurement.contains(kit->getID()))
            return nullptr;
        kitsInMeasurement.insert(kit->getID());
    }
    emit numberOfKitsChanged();
    Kit* copy = cloneAsEditionKit(kit);
    if (!copy) {
        qCCritical(ovData) << "FATAL: kit for application not defined! aborting...";
        return nullptr;
    }
    addKit(copy);
    copy->saveToDiskImmediate();
    return copy;
}

Kit* Measurement::getKit(quint64 kitId)
{
    for (Storable* item : qAsConst(kitsList)) {
        auto* kit = qobject_cast<Kit*>(item);
        if (kit && kit->getID() == kitId)
            return kit;
    }
    qCCritical(ovData).noquote() << "Returning Null, Kit with id " + QString::number(kitId, 16)
            + " not found in measurement " + getMeasurementIDString();
    return nullptr;
}

QList<Storable*>* Measurement::getKitList()
{
    return &kitsList;
}

void Measurement::removeKit(QString kitIdString)
{
    const quint64 kitId = Helper::quint64FromHexString(kitIdString);
    {
        QMutexLocker locker(&fieldMutex);
        if (!kitsInMeasurement.remove(kitId))
            return;
        kitMembers.remove(kitId);
    }
    // The id leaves the measurement even when its copy could not be read (no kit object).
    const auto removed = std::remove_if(kitsList.begin(), kitsList.end(), [kitId](Storable* item) {
        const auto* kit = qobject_cast<Kit*>(item);
        return kit && kit->getID() == kitId;
    });
    kitsList.erase(removed, kitsList.end());
    emit persistentChanged(this);
    emit numberOfKitsChanged();
    emit kitInMeasurementDeleted();
}

void Measurement::releaseKits()
{
    QSet<QObject*> kits;
    for (Storable* item : qAsConst(kitsList)) {
        if (qobject_cast<Kit*>(item))
            kits.insert(item);
    }
    for (Kit* kit : findChildren<Kit*>(QString(), Qt::FindDirectChildrenOnly))
        kits.insert(kit);
    kitsList.clear();
    // Deferred: a kit model may show a kit until it hears that the list changed.
    for (QObject* kit : qAsConst(kits)) {
        if (kit->parent() == this)
            kit->setParent(nullptr);
        kit->deleteLater();
    }
}

bool Measurement::loadKitsForMeasurement()
{
    releaseKits();
    const QList<quint64> ids = getKitIDsInMeasurement();
    qCDebug(ovData).noquote() << "Measurement " + getLabel() + " has "
            + QString::number(ids.size()) + " kits to load";
    for (quint64 id : ids) {
        Kit* kit = newEditionKit(0);
        if (!kit)
            continue;
        connect(kit, &Kit::loadedKitFromDisk, this, &Measurement::addKit);
        const QString file = measurementFolder() + QLatin1Char('/') + QString::number(id, 16)
            + QLatin1Char('.') + QFileInfo(kit->recordFilePath()).suffix();
        // A copy that cannot be read stays out of the list; its id stays in the measurement.
        if (!kit->loadManualFromDisk(file))
            delete kit;
    }
    return true;
}

QList<quint64> Measurement::getKitIDsInMeasurement()
{
    QMutexLocker locker(&fieldMutex);
    QList<quint64> ids = kitsInMeasurement.values();
    std::sort(ids.begin(), ids.end());
    return ids;
}

int Measurement::getNumberOfKitsInMeasurement() const
{
    QMutexLocker locker(&fieldMutex);
    return kitsInMeasurement.size();
}

QString Measurement::getFirstKitIdInMeasurementString()
{
    const QList<quint64> ids = getKitIDsInMeasurement();
    return ids.isEmpty() ? QStringLiteral("0") : QString::number(ids.first(), 16);
}

void Measurement::setKitInMeasurementModel(KitModel* model)
{
    kitInMeasurementModel = model;
}

KitModel* Measurement::getKitInMeasurementModel() const
{
    return kitInMeasurementModel;
}

Measurement::StateStatus Measurement::isInKitState(int state)
{
    if (kitsList.isEmpty())
        return STATUS_NONE;
    bool fully = true;
    bool partly = false;
    for (Storable* item : qAsConst(kitsList)) {
        Kit* kit = asSummaryKit(item);
        if (!kit)
            continue;
        const int kitState = kit->getKitAttribute(0).toInt();
        const bool reached = kit->isMinimumKitState(kitState, state);
        fully = fully && reached;
        partly = partly || reached;
    }
    if (fully)
        return STATUS_COMPLETELY;
    return partly ? STATUS_PARTLY : STATUS_NONE;
}

int Measurement::isInKitStateQML(int state)
{
    return int(isInKitState(state));
}

bool Measurement::updateMeasurementStatus()
{
    const QPair<int, int> states = runningAndStoppedStates();
    const StateStatus running = isInKitState(states.first);
    const StateStatus stopped = isInKitState(states.second);
    quint8 status = MEASUREMENT_FINISHED;
    if (running == STATUS_NONE)
        status = MEASUREMENT_PENDING;
    else if (stopped == STATUS_NONE)
        status = MEASUREMENT_ACTIVE;
    {
        QMutexLocker locker(&fieldMutex);
        if (status <= measurementStatus)
            return false;
        measurementStatus = status;
    }
    emit measurementStatusChanged();
    emit persistentChanged(this);
    return true;
}
