/*
 * Lists measurements for the screens and answers their role requests from the Measurement objects
 * at the time of the call. The edition is read once in the constructor and settles both the role
 * names and what role 270 means. Row access goes through measurementAt, which turns a missing
 * list, a bad row or an item of another type into null, so callers test its result. New items
 * enter through the base's prepend functions, while sorting is left to reorder, which resets the
 * whole model.
 */
#include "MeasurementsModel.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/Measurement.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"


#include <algorithm>
#include <cmath>

namespace {

bool isRunningEdition()
{
    return DataContext::current().edition() == Edition::RILKO;
}

// MeasurementStatusRole and RILKO_RunNumberRole are both 270, and a hash holds one value per key,
// so just one of the two names may be added. The branch here has to agree with the edition test in
// data(), or a screen would read the status under the name RunNumber.
QHash<int, QByteArray> measurementRoleNames(bool runningEdition)
{
    QHash<int, QByteArray> roles {
        {MeasurementsModel::MeasurementIDRole, "MeasurementID"},
        {MeasurementsModel::UserNameRole, "UserName"},
        {MeasurementsModel::LabelRole, "LabelText"},
        {MeasurementsModel::AppNameRole, "AppName"},
        {MeasurementsModel::SetupNameRole, "SetupName"},
        {MeasurementsModel::StartTimeRole, "StartTime"},
        {MeasurementsModel::StopTimeRole, "StopTime"},
        {MeasurementsModel::BtIdentificationsRole, "BtIdentifications"},
        {MeasurementsModel::MeasurementTypeRole, "MeasurementType"},
        {MeasurementsModel::NumberKitsRole, "NumberOfKits"},
        {MeasurementsModel::NumberDevsRole, "NumberOfDevices"},
        {MeasurementsModel::MeasurementDurationRole, "Duration"},
        {MeasurementsModel::TrackIDsRole, "TrackIDs"},
    };
    if (runningEdition) {
        roles.insert(MeasurementsModel::RILKO_RunNumberRole, "RunNumber");
        roles.insert(MeasurementsModel::RILKO_RunDescriptionRole, "RunDescription");
        roles.insert(MeasurementsModel::RILKO_RunStartTime, "RunStartTime");
        roles.insert(MeasurementsModel::RILKO_RunStopTime, "RunStopTime");
    } else {
        roles.insert(MeasurementsModel::MeasurementStatusRole, "MeasurementStatus");
    }
    return roles;
}

// Whole seconds from start to stop, rounded half away from zero; the int 0 unless the stop
// comes after the start.
QVariant durationSeconds(const QDateTime& start, const QDateTime& stop)
{
    if (!(start < stop))
        return 0;
    // The division is done in double because an integer one would drop the fraction before
    // rounding: 1500 ms gives 1.5 and then 2, while 1499 ms gives 1.
    return std::round(double(start.msecsTo(stop)) / 1000.0);
}

} // namespace

// roles is built from runningEdition, which works because the header declares runningEdition
// first: members are initialised in declaration order, whatever the order written here.
MeasurementsModel::MeasurementsModel(QObject* parent)
    : StandardModel(parent, true)
    , runningEdition(isRunningEdition())
    , roles(measurementRoleNames(runningEdition))
{
    setReorder();
    setEraseFileOnRemove(true);
}

MeasurementsModel::~MeasurementsModel()
{
    qCDebug(ovData) << " Measurements model deleted.";
}

Measurement* MeasurementsModel::measurementAt(int row) const
{
    if (!dataList || row < 0 || row >= dataList->size())
        return nullptr;
    return qobject_cast<Measurement*>(dataList->at(row));
}

QVariant MeasurementsModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1, for which measurementAt gives null, so the lookup may come
    // before the validity test.
    Measurement* measurement = measurementAt(index.row());
    if (!index.isValid() || !measurement)
        return QVariant();
    // Needed ahead of the switch: in this edition 270 is the run number, yet the switch would take
    // it for MeasurementStatusRole. The range covers 270 to 273.
    if (runningEdition && role >= RILKO_RunNumberRole && role <= RILKO_RunStopTime)
        return appSpecificRoleData(measurement, role);

    switch (role) {
    case MeasurementIDRole:
        return measurement->getMeasurementIDString();
    case UserNameRole:
        return measurement->getUserName();
    case LabelRole:
        return measurement->getLabel();
    case AppNameRole:
        return measurement->getAppName();
    case SetupNameRole:
        return measurement->getSetupName();
    case StartTimeRole:
        return measurement->getStartTime();
    case StopTimeRole:
        return measurement->getStopTime();
    case BtIdentificationsRole:
        return measurement->getBtIdentificationsInMeasurement();
    case MeasurementTypeRole:
        return measurement->getMeasurementType();
    case NumberKitsRole:
        return measurement->getKitIDsInMeasurement().size();
    case NumberDevsRole:
        return measurement->getDeviceSerialsInMeasurement().size();
    case MeasurementDurationRole:
        return durationSeconds(measurement->getStartTime(), measurement->getStopTime());
    case TrackIDsRole:
        return measurement->getTrackIDsForMeasurement();
    case MeasurementStatusRole:
        return int(measurement->getStorableState());
    default:
        // In the other editions 271 to 273 end up here, as do Qt's own roles below 257, and the
        // answer is an invalid QVariant.
        return appSpecificRoleData(measurement, role);
    }
}

QVariant MeasurementsModel::appSpecificRoleData(Measurement* measurement, int role) const
{
    if (!runningEdition)
        return QVariant();
    switch (role) {
    case RILKO_RunNumberRole:
        return measurement->getAttribute(
            QString::number(Measurement::ATTR_RILKO_RUN_NUMBER), QVariant(0));
    case RILKO_RunDescriptionRole:
        return measurement->getAttribute(
            QString::number(Measurement::ATTR_RILKO_RUN_DESCRIPTION), QVariant(QString()));
    case RILKO_RunStartTime:
        return measurement->getAttribute(
            QString::number(Measurement::ATTR_RILKO_RUN_START_TIME), QVariant());
    case RILKO_RunStopTime:
        return measurement->getAttribute(
            QString::number(Measurement::ATTR_RILKO_RUN_STOP_TIME), QVariant());
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> MeasurementsModel::roleNames() const
{
    return roles;
}

bool orderMeasurementsOperator(const Storable* a, const Storable* b)
{
    const auto* first = qobject_cast<const Measurement*>(a);
    const auto* second = qobject_cast<const Measurement*>(b);
    if (!first || !second)
        return false;
    // Equal start times give false both ways, so the stable sort leaves such measurements in the
    // order they had.
    return second->getStartTime() < first->getStartTime();
}

void MeasurementsModel::reorder()
{
    if (!dataList || dataList->isEmpty())
        return;
    // The sort moves the pointers in place, so it has to lie inside the reset: views then drop
    // their old rows and indexes and read everything again.
    beginResetModel();
    std::stable_sort(dataList->begin(), dataList->end(), orderMeasurementsOperator);
    endResetModel();
}

void MeasurementsModel::addMeasurement(Measurement* measurement)
{
    prependItem(measurement);
}

void MeasurementsModel::addMeasurements(const QList<Measurement*>& measurements)
{
    QList<Storable*> items;
    items.reserve(measurements.size());
    for (Measurement* measurement : measurements)
        items.append(measurement);
    prependItems(items);
}

QStringList MeasurementsModel::getMeasurementNames()
{
    QStringList names;
    for (int row = 0; row < rowCount(); ++row) {
        if (Measurement* measurement = measurementAt(row)) {
            const QString label = measurement->getLabel();
            if (!names.contains(label))
                names.append(label);
        }
    }
    return names;
}

Measurement* MeasurementsModel::getByIdString(QString Id)
{
    // Ids are compared as numbers, so letter case and leading zeros in the text make no
    // difference, unlike in deleteMeasurement, which compares text.
    const quint64 id = Helper::quint64FromHexString(Id);
    for (int row = 0; row < rowCount(); ++row) {
        Measurement* measurement = measurementAt(row);
        if (measurement && measurement->getMeasurementID() == id) {
            // Qt gives the QML engine ownership of a parentless object returned from an invokable
            // method, and the engine may then delete it, so this call has to come before the
            // return.
            DataContext::current().keepWithCpp(measurement);
            return measurement;
        }
    }
    qCDebug(ovData).noquote() << " MeasurementController was asked for non-existing measurement: "
            + QString::number(id, 16);
    return nullptr;
}

void MeasurementsModel::deleteMeasurement(QString measurementID)
{
    for (int row = 0; row < rowCount(); ++row) {
        Measurement* measurement = measurementAt(row);
        if (measurement && measurement->getMeasurementIDString() == measurementID) {
            removeRow(row, QModelIndex());
            // Sent once the row is gone, and not at all when no id matched. The return that
            // follows matters too, since the rows after the removed one have moved up.
            emit measurementDeleted();
            return;
        }
    }
}

void MeasurementsModel::updateMeasurementsStatus()
{
    // A status that rises saves its measurement, which reorders the list: walk a copy.
    const QList<Storable*> items = dataList ? *dataList : QList<Storable*>();
    for (Storable* item : items) {
        auto* measurement = qobject_cast<Measurement*>(item);
        if (measurement && measurement->updateMeasurementStatus())
            emit modelCountChanged();
    }
}
