#include "FilteredKitsModel.h"

#include "Datalayer/KitModel.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

FilteredKitsModel::FilteredKitsModel(QAbstractItemModel* source, KitsFilter filter,
    MeasurementDirectory* measurementController, DevicesModel* devModel, QObject* parent)
    : QSortFilterProxyModel(parent)
    , measurementController(measurementController)
    , kitModel(qobject_cast<KitModel*>(source))
    , thisFilter(filter)
{
    Q_UNUSED(devModel)
    setSourceModel(source);
    if (source)
        connect(source, SIGNAL(modelCountChanged()), this, SIGNAL(modelCountChanged()));
}

void FilteredKitsModel::setMeasurementID(QString measurementID)
{
    QObject* measurement = measurementController ? measurementController->getMeasurementOnHostById(
                               Helper::quint64FromHexString(measurementID))
                                                 : nullptr;
    MeasurementKits* holder = MeasurementKits::of(measurement);
    kitsToShow = holder ? holder->getKitIDsInMeasurement() : QList<quint64>();
    qCDebug(ovData).noquote() << "measurementID: " + measurementID + " has "
            + QString::number(kitsToShow.size()) + " kits";
    updateFilter();
}

void FilteredKitsModel::showWithIDs(QStringList ids)
{
    kitsToShow.clear();
    for (const QString& id : qAsConst(ids))
        kitsToShow.append(Helper::quint64FromHexString(id));
    updateFilter();
}

void FilteredKitsModel::updateFilter()
{
    qCDebug(ovData) << "updating device filter";
    invalidateFilter();
    emit modelCountChanged();
}

bool FilteredKitsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    Q_UNUSED(sourceParent)
    const Kit* kit = kitModel ? kitModel->getKitByIndex(sourceRow) : nullptr;
    if (!kit)
        return false;
    const quint64 id = kit->getID();
    switch (thisFilter) {
    case SHOW_ONLINE:
        return kitModel->isKitOnline(id) == KitModel::KIT_FULLY && !kitsToShow.contains(id);
    case SHOW_AVAILABLE:
        return !kitsToShow.contains(id);
    case SHOW_OFFLINE:
        // No kit model has an online role: the kits that are not fully online.
        return kitModel->isKitOnline(id) != KitModel::KIT_FULLY;
    case SHOW_WITH_IDS:
        return kitsToShow.contains(id);
    default:
        return false;
    }
}
