#pragma once

#include "Datalayer/KitModel.h"

class VantuKit;

// The kit model of the general-recording edition, for both the session's kits and the kits of
// the open measurement. It keeps the member copies inside each kit up to date with the live
// sensors, moves the kit state from configured to running to stopped as the sensors report
// their states, marks a kit uploaded once all its sensors are, and lists the kits by id. It
// does not compute the base's counters.
class VantuKitModel : public KitModel
{
    Q_OBJECT
    Q_PROPERTY(int DevicesCount READ getDevicesCount NOTIFY deviceCountChanged)
public:
    enum VantuKitRole { KitIDRole = Qt::UserRole + 1, SelectedRole, RangeConfig };
    Q_ENUM(VantuKitRole)

    VantuKitModel(DevicesModel* devModel, MeasurementDirectory* controller,
        bool isKitsInMeasurement, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // By id text, ascending.
    void reorder() override;
    void setData(int row, const QVariant& value, int roleName) override;
    void updateKitState(Kit* kit) override;
    void setKitUploaded(Kit* kit) override;

    // The measurement takes a copy of the kit; the copy's id, or an empty text when the kit or
    // the measurement is unknown or the measurement holds the kit already.
    Q_INVOKABLE QString addKitToMeasurement(QString kitID, QString measurementID);
    // The id of row 0, or "0" for an empty model.
    Q_INVOKABLE QString getFirstKitID() const;
    // Member serials over all kits.
    int getDevicesCount() const;
    // Copies the live values of the sensor into its member copies.
    void updateDevice(quint64 deviceSerial);

public slots:
    void updateAllDevices();

signals:
    void deviceCountChanged();

protected slots:
    void update(const QModelIndex& indexStart, const QModelIndex& indexEnd,
        const QVector<int>& foo = QVector<int>()) override;

private:
    // Sets the kit state when every device of the kit is in one of the two device states.
    void advanceWhenAllIn(Kit* kit, OrvaniteDevice::DeviceState first,
        OrvaniteDevice::DeviceState second, int kitState);
};

// Sort order of the kits: by the lower-case id text.
bool orderVantuKitsOperatorCaseInsensitive(const Storable* a, const Storable* b);
