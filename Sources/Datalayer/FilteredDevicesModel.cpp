/*
 * Filters a list of sensors by the edition's device type and then by one of several views, such as
 * online, offline or not yet assigned. The setters for kit, place and measurement fill one shared
 * serial list, devsToFilter, and refresh the filter, after which filterAcceptsRow decides anew for
 * the rows. Because the list is shared, the latest setter call replaces the result of the one
 * before. hiddenOtherTypes counts the online sensors that the type check alone keeps out of view.
 */
#include "FilteredDevicesModel.h"

#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/RilkoKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SettingsSnapshot.h"

namespace {

// The first letter of the edition's sensor type code ("V4KQ", "M4KQ", "G5KQ", "L4KQ"), which
// follows the 12 date digits of a sensor's firmware text.
QString editionDeviceLetter()
{
    // Settings 0 and 5 share the letter V. An unlisted value gives N, which is the first letter of
    // none of the four type codes.
    switch (Helper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt()) {
    case 0:
    case 5:
        return QStringLiteral("V");
    case 1:
        return QStringLiteral("M");
    case 2:
        return QStringLiteral("G");
    case 3:
        return QStringLiteral("L");
    default:
        return QStringLiteral("N");
    }
}

} // namespace

// Asked for every row of every filter and on every refresh of the connected sensors.
bool FilteredDevicesModel::showAllDeviceTypes()
{
    // The static is created on the first call and shared by all filter models, so they follow the
    // same setting.
    static SettingsSnapshot showAll({QStringLiteral("ShowAllDeviceTypes")}, [](Helper& settings) {
        return QVariant(settings.getSetting(QStringLiteral("ShowAllDeviceTypes")).toBool());
    });
    return showAll.value(*Helper::getInstance()).toBool();
}

FilteredDevicesModel::FilteredDevicesModel(QAbstractItemModel* source, DeviceFilter filter,
    MeasurementDirectory* measurementController, KitModel* kitModel, QObject* parent)
    : QSortFilterProxyModel(parent)
    , measurementController(measurementController)
    , kitModel(kitModel)
    , thisFilter(filter)
    , deviceType(editionDeviceLetter())
{
    setSourceModel(source);
    if (source) {
        // The string form of connect is needed because QAbstractItemModel does not declare
        // modelCountChanged; the signal is looked up by name in the actual source class at run
        // time.
        connect(source, SIGNAL(modelCountChanged()), this, SIGNAL(modelCountChanged()));
        // A hidden sensor going on or off line changes no row of this view.
        connect(source, &QAbstractItemModel::dataChanged, this,
            &FilteredDevicesModel::hiddenOtherTypesChanged);
        connect(source, &QAbstractItemModel::rowsInserted, this,
            &FilteredDevicesModel::hiddenOtherTypesChanged);
        connect(source, &QAbstractItemModel::rowsRemoved, this,
            &FilteredDevicesModel::hiddenOtherTypesChanged);
        connect(source, &QAbstractItemModel::modelReset, this,
            &FilteredDevicesModel::hiddenOtherTypesChanged);
    }
}

// Position 12 is the character right after the 12 digits: "123456789012V4KQ" yields "V". A
// firmware text of 12 characters or fewer yields an empty string, matches no letter and is hidden
// unless all types are shown.
bool FilteredDevicesModel::typeShown(const QModelIndex& sourceRow) const
{
    return showAllDeviceTypes()
        || sourceRow.data(DevicesModel::FirmwareRole).toString().mid(12, 1) == deviceType;
}

QString FilteredDevicesModel::settingsFile()
{
    return Helper::getInstance()->settingsFileName();
}

// Offline sensors of another type are not counted. With two online sensors of the edition's type,
// one online and one offline sensor of another type, the result is 1. When all types are shown
// nothing is hidden by type, so the count is 0 without a walk through the rows.
int FilteredDevicesModel::hiddenOtherTypes() const
{
    if (!sourceModel() || showAllDeviceTypes())
        return 0;
    int hidden = 0;
    for (int row = 0; row < sourceModel()->rowCount(); ++row) {
        const QModelIndex index = sourceModel()->index(row, 0);
        if (index.data(DevicesModel::OnlineRole) == QVariant(true) && !typeShown(index))
            ++hidden;
    }
    return hidden;
}

// The filter is invalidated before the signals go out, so a receiver that reads the count sees the
// new rows.
void FilteredDevicesModel::updateFilter()
{
    qCDebug(ovData) << "updating device filter";
    invalidateFilter();
    emit modelCountChanged();
    emit hiddenOtherTypesChanged();
}

// Takes the kit's ID as hexadecimal text. An unknown kit, or one that is no RilkoKit, leaves the
// list empty, so no sensor is excluded for being in the kit. An unset foot has serial 0 and is
// skipped.
void FilteredDevicesModel::setRilkoKitID(QString kitID)
{
    devsToFilter.clear();
    auto* kit = kitModel
        ? qobject_cast<RilkoKit*>(kitModel->getKitByID(Helper::quint64FromHexString(kitID)))
        : nullptr;
    if (kit) {
        for (quint64 serial : {kit->getLeftSerial(), kit->getRightSerial()}) {
            if (serial != 0)
                devsToFilter.append(serial);
        }
    }
    updateFilter();
}

void FilteredDevicesModel::setDecaPlaceID(QString kitID)
{
    devsToFilter.clear();
    // The places belong to the football edition's kit model; an anchor that stands at the place
    // already is not offered for another of its slots.
    auto* players = qobject_cast<DecaKitModel*>(kitModel);
    // The cast gives null for another kind of kit model as well as for none, and then no place is
    // looked up and no anchor is excluded.
    DecaPlace* place = players && players->getPlacesModel()
        ? players->getPlacesModel()->getPlaceByID(Helper::quint64FromHexString(kitID))
        : nullptr;
    if (place) {
        for (const OrvaniteDevice* anchor : place->getAnchors())
            devsToFilter.append(anchor->getSerial());
    }
    qCDebug(ovData) << "place" << kitID << "has" << devsToFilter.size() << "anchors";
    updateFilter();
}

// Collects the serials of the devices in a measurement, given its ID as hexadecimal text. If there
// is no such measurement, the list stays empty after the clear and no row is excluded by it.
void FilteredDevicesModel::setMeasurementID(QString measurementID)
{
    devsToFilter.clear();
    auto* measurement = measurementController
        ? qobject_cast<Measurement*>(measurementController->getMeasurementOnHostById(
            Helper::quint64FromHexString(measurementID)))
        : nullptr;
    if (measurement)
        devsToFilter = measurement->getDeviceSerialsInMeasurement();
    qCDebug(ovData).noquote() << "measurementID: " + measurementID + " has "
            + QString::number(devsToFilter.size()) + " devices";
    updateFilter();
}

bool FilteredDevicesModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    const bool online = row.data(DevicesModel::OnlineRole) == QVariant(true);
    // The type check comes before the views, so a sensor of another type is hidden in each of
    // them, the default one included.
    if (!typeShown(row))
        return false;
    const QString name = row.data(DevicesModel::DeviceSerialRole).toString();
    const int role = row.data(DevicesModel::DeviceRole).toInt();
    switch (thisFilter) {
    case SHOW_ONLINE:
        return online;
    case SHOW_OFFLINE:
        return !online;
    case SHOW_UNASSIGNED:
        // Without a kit model no sensor counts as assigned, so each online one is accepted.
        return online && !(kitModel && kitModel->contains(name));
    case SHOW_DECA_UNASSIGNED_ANCHORS:
        // Anchors and time masters are both offered, but only while online and not already in
        // devsToFilter. The row's serial is hexadecimal text and has to be converted before it can
        // be compared with the numbers in the list.
        return online
            && (role == OrvaniteDevice::ROLE_ANCHOR || role == OrvaniteDevice::ROLE_TIMEMASTER)
            && !devsToFilter.contains(Helper::quint64FromHexString(name));
    case SHOW_DECA_TAGS:
        return online && role == OrvaniteDevice::ROLE_TAG;
    case SHOW_UNASSIGNED_IN_KIT:
        // Does not ask for the online state, so offline sensors can be chosen here too; only those
        // in devsToFilter are left out.
        return !devsToFilter.contains(Helper::quint64FromHexString(name));
    default:
        return true;
    }
}
