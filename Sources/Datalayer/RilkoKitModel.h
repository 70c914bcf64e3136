#pragma once

#include "Datalayer/KitModel.h"

class Measurement;
class RilkoKit;

// The kit model of the running edition: the athletes of the session, or the kit of the open
// run. It creates athletes, adds one athlete's kit to a new run and moves the run's kit from
// configured to running to stopped as its two sensors report their states, to uploaded once
// both are uploaded, and back to stopped when a sensor's uploaded data has gone.
class RilkoKitModel : public KitModel
{
    Q_OBJECT
public:
    enum RilkoKitRole {
        KitIDRole = Qt::UserRole + 1,
        KitNameRole,
        KitStateRole,
        KitLeftDeviceRole,
        KitRightDeviceRole,
        KitLeftOnlineRole,
        KitRightOnlineRole,
        KitLeftBatteryRole,
        KitRightBatteryRole,
        KitLeftMemoryRole,
        KitRightMemoryRole,
        KitSelectedRole
    };
    Q_ENUM(RilkoKitRole)

    RilkoKitModel(DevicesModel* devModel, MeasurementDirectory* controller,
        bool isKitsInMeasurement, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setData(int row, const QVariant& value, int roleName) override;
    void updateKitState(Kit* kit) override;
    void setKitUploaded(Kit* kit) override;

    // A new athlete (configured), listed and sorted in; its id.
    quint64 createKit(QString kitName, QString sensorLeft, QString sensorRight);
    Q_INVOKABLE QString createKitQML(QString kitName, QString sensorLeft, QString sensorRight);
    // Puts the athlete into the run: the session's kit goes back to configured and the run
    // takes a copy (same id). The copy's id; "" for no measurement, a run that holds the kit
    // already, or an id that names no athlete of the model (which changes nothing).
    Q_INVOKABLE QString addKitToMeasurement(Measurement* measurement, QString kitID);

public slots:
    // By name, case-insensitive.
    void reorder() override;
    void checkIfStateRevert(QObject* measurement) override;

private:
    RilkoKit* athleteAt(int row) const;
    QVariant sensorValue(const RilkoKit* kit, bool left, DevicesModel::DeviceRoles role) const;
};
