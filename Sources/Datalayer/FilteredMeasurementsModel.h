#pragma once

#include <QDateTime>
#include <QSortFilterProxyModel>

// The measurements of a source model of one status, optionally only those started after a
// moment or carrying a label. The rows keep the source's order.
class FilteredMeasurementsModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    enum Filter { FILTER_ANYSTATE = 0, FILTER_PENDING = 1, FILTER_ACTIVE = 2, FILTER_FINISHED = 3 };
    Q_ENUM(Filter)

    FilteredMeasurementsModel(QAbstractItemModel* source, Filter filter, QObject* parent);

    int getModelCount() const { return rowCount(); }

public slots:
    // Only rows that started after the moment; an invalid moment (null from QML) shows all.
    void showFromDate(QDateTime dateTime);
    // Only rows with exactly this label; an empty name shows all.
    void showFromMeasurementName(QString name);
    void updateFilter();

signals:
    void modelCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QDateTime showFromDateTime;
    QString showName;
    const Filter thisFilter;
};
