#pragma once

#include "Datalayer/StandardModel.h"

class HrBeltDevice;

// The heart-rate belts the sensors' scans have found, most recently seen first. A new belt is
// stored at once; a known one only takes the latest time and signal strength in memory.
// The model owns the belts it finds or reads from the session (its children: deleted, deferred,
// when a reload or deleteHrBelt drops them, and with the model); a belt handed in through
// addHrBelt stays its giver's.
class HrBeltModel : public StandardModel
{
    Q_OBJECT
public:
    enum HrRole {
        BtAddressRole = Qt::UserRole + 1,
        NameRole,
        RssiRole,
        TypeRole,
        LastUpdateRole,
        SecondsSinceLastUpdate,
        DisplayRole
    };
    Q_ENUM(HrRole)

    // The parent is not used.
    explicit HrBeltModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // An invalid value when no belt has the address text.
    Q_INVOKABLE QVariant getDataByBtAddress(QString btAddr, int role) const;
    int getIndexByBtAddress(QString btAddr) const;
    QVariant getDataByIndex(int row, int role) const;
    HrBeltDevice* getDeviceByIndex(int row) const;
    // Null, with a critical log line, when no belt has the address.
    HrBeltDevice* getDeviceBySerial(quint64 address) const;

public slots:
    // One belt of a sensor's scan: address with or without ":" separators, type text, signal
    // strength in dBm as decimal text, advertised name.
    void HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name);
    void reloadStorables();
    void addHrBelt(HrBeltDevice* belt);
    // Removes and erases the belt of that address (as the model shows it, case ignored); names
    // are not unique, addresses are.
    void deleteHrBelt(QString hrBeltAddress);
    void reorder() override;
};
