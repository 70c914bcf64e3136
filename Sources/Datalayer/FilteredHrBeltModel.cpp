#include "FilteredHrBeltModel.h"

#include "Datalayer/HrBeltModel.h"
#include "Datalayer/MerelKitModel.h"
#include "Log/LoggingCategories.h"

FilteredHrBeltModel::FilteredHrBeltModel(
    QAbstractItemModel* source, HrFilter filter, KitModel* kitModel, QObject* parent)
    : QSortFilterProxyModel(parent)
    , kitModel(qobject_cast<MerelKitModel*>(kitModel))
    , thisFilter(filter)
{
    setSourceModel(source);
    if (source)
        connect(source, SIGNAL(modelCountChanged()), this, SIGNAL(modelCountChanged()));
}

void FilteredHrBeltModel::updateFilter()
{
    qCDebug(ovData) << "updating heartrate filter";
    invalidateFilter();
    emit modelCountChanged();
}

bool FilteredHrBeltModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (thisFilter != SHOW_UNASSIGNED || !kitModel)
        return true;
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    return !kitModel->isHrAssigned(row.data(HrBeltModel::BtAddressRole).toString());
}
