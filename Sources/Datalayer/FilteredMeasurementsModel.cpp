#include "FilteredMeasurementsModel.h"

#include "Datalayer/MeasurementsModel.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

FilteredMeasurementsModel::FilteredMeasurementsModel(
    QAbstractItemModel* source, Filter filter, QObject* parent)
    : QSortFilterProxyModel(parent)
    , thisFilter(filter)
{
    setSourceModel(source);
    // The screens re-read Count when the source's count or a status changes.
    if (source)
        connect(source, SIGNAL(modelCountChanged()), this, SIGNAL(modelCountChanged()));
}

void FilteredMeasurementsModel::showFromDate(QDateTime dateTime)
{
    showFromDateTime = dateTime;
    updateFilter();
}

void FilteredMeasurementsModel::showFromMeasurementName(QString name)
{
    showName = name;
    updateFilter();
}

void FilteredMeasurementsModel::updateFilter()
{
    qCDebug(ovData) << "Filtered measurements model: updating filter";
    invalidateFilter();
    emit modelCountChanged();
}

bool FilteredMeasurementsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    const int status = sourceModel()->data(row, MeasurementsModel::MeasurementStatusRole).toInt();
    switch (thisFilter) {
    case FILTER_PENDING:
        if (status != 0)
            return false;
        break;
    case FILTER_ACTIVE:
        if (status != 1)
            return false;
        break;
    case FILTER_FINISHED:
        if (status != 2)
            return false;
        break;
    case FILTER_ANYSTATE:
        break;
    }
    if (showFromDateTime.isValid()) {
        const QDateTime start =
            sourceModel()->data(row, MeasurementsModel::StartTimeRole).toDateTime();
        if (!(showFromDateTime < start))
            return false;
    }
    if (!showName.isEmpty()
        && sourceModel()->data(row, MeasurementsModel::LabelRole).toString() != showName)
        return false;
    return true;
}
