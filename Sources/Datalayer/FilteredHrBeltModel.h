#pragma once

#include <QSortFilterProxyModel>

class KitModel;
class MerelKitModel;

// The heart-rate belts for the screens: all of them, or those no person kit holds yet.
class FilteredHrBeltModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    enum HrFilter { SHOW_ALL = 0, SHOW_UNASSIGNED = 1 };
    Q_ENUM(HrFilter)

    // Keeps the kit model only when it is the activity-monitoring one.
    FilteredHrBeltModel(
        QAbstractItemModel* source, HrFilter filter, KitModel* kitModel, QObject* parent = nullptr);

    int getModelCount() const { return rowCount(); }
    // Judges every belt again (after a belt was assigned to a kit or released).
    Q_INVOKABLE void updateFilter();

signals:
    void modelCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    MerelKitModel* kitModel = nullptr;
    HrFilter thisFilter;
};
