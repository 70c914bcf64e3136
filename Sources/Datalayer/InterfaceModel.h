#pragma once

#include <QAbstractListModel>
#include <QList>

class InterfaceItem;

// The Bluetooth devices discovery has reported, newest first. The interface manager owns it;
// no screen shows it.
class InterfaceModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { AddressRole = 257, NameRole, IsPairedRole };

    // The parent is not used: the creator keeps the model.
    explicit InterfaceModel(QObject* parent = nullptr);
    ~InterfaceModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void prependItem(InterfaceItem* item);
    // The item with that address (the one nearest the end when several share it), or null.
    InterfaceItem* getInterfaceItem(quint64 address) const;

private:
    QList<InterfaceItem*> items;
};
