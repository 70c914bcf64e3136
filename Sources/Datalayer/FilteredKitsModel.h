#pragma once

#include <QList>
#include <QSortFilterProxyModel>

class DevicesModel;
class KitModel;
class MeasurementDirectory;

// One fixed view of a kit model for the screens: the fully online kits, the kits not yet in a
// chosen measurement, or the kits of a given list of ids.
class FilteredKitsModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    enum KitsFilter { SHOW_ONLINE = 0, SHOW_AVAILABLE = 1, SHOW_OFFLINE = 2, SHOW_WITH_IDS = 3 };
    Q_ENUM(KitsFilter)

    // The source is a kit model; devModel is not used.
    FilteredKitsModel(QAbstractItemModel* source, KitsFilter filter,
        MeasurementDirectory* measurementController, DevicesModel* devModel,
        QObject* parent = nullptr);

    int getModelCount() const { return rowCount(); }

    // The kits of that measurement (none for an unknown id) are the ones left out or shown.
    Q_INVOKABLE void setMeasurementID(QString measurementID = QString());
    // Ids as hexadecimal texts, in order; an unparsable id becomes 0.
    Q_INVOKABLE void showWithIDs(QStringList ids);
    Q_INVOKABLE void updateFilter();

signals:
    void modelCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    MeasurementDirectory* measurementController = nullptr;
    KitModel* kitModel = nullptr;
    KitsFilter thisFilter;
    QList<quint64> kitsToShow;
};
