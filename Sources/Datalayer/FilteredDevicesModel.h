#pragma once

#include <QList>
#include <QSortFilterProxyModel>

class KitModel;
class MeasurementDirectory;

// One fixed view of the devices model for the screens: online, offline or unassigned sensors,
// free radio anchors, radio tags, or the sensors outside a chosen kit. Sensors built for another
// edition are hidden unless "ShowAllDeviceTypes" is on.
class FilteredDevicesModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
    // Connected sensors left out because they were built for another edition, the type letter
    // this edition lists and the file that holds "ShowAllDeviceTypes": an empty list can say why
    // it is empty and how to list them.
    Q_PROPERTY(int hiddenOtherTypes READ hiddenOtherTypes NOTIFY hiddenOtherTypesChanged)
    Q_PROPERTY(QString deviceType READ getDeviceType CONSTANT)
    Q_PROPERTY(QString settingsFile READ settingsFile CONSTANT)
public:
    enum DeviceFilter {
        SHOW_ONLINE = 0,
        SHOW_OFFLINE = 1,
        SHOW_UNASSIGNED = 2,
        SHOW_DECA_UNASSIGNED_ANCHORS = 3,
        SHOW_DECA_TAGS = 4,
        SHOW_UNASSIGNED_IN_KIT = 5
    };
    Q_ENUM(DeviceFilter)

    FilteredDevicesModel(QAbstractItemModel* source, DeviceFilter filter,
        MeasurementDirectory* measurementController, KitModel* kitModel, QObject* parent = nullptr);

    int getModelCount() const { return rowCount(); }
    int hiddenOtherTypes() const;
    QString getDeviceType() const { return deviceType; }
    static QString settingsFile();

    // "ShowAllDeviceTypes", read from the settings file once and again only after it is written.
    static bool showAllDeviceTypes();

    // Judges every sensor again (after kit assignments changed).
    Q_INVOKABLE void updateFilter();
    // Leaves out the left and right sensor of the running kit with that id.
    Q_INVOKABLE void setRilkoKitID(QString kitID);
    // Leaves out the anchors of the radio place with that id.
    Q_INVOKABLE void setDecaPlaceID(QString kitID);
    // Leaves out the sensors of the measurement with that id.
    Q_INVOKABLE void setMeasurementID(QString measurementID = QString());

signals:
    void modelCountChanged();
    void hiddenOtherTypesChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // The sensor's type letter is this edition's, or every type is shown.
    bool typeShown(const QModelIndex& sourceRow) const;

    MeasurementDirectory* measurementController = nullptr;
    KitModel* kitModel = nullptr;
    DeviceFilter thisFilter;
    QList<quint64> devsToFilter;
    QString deviceType;
};
