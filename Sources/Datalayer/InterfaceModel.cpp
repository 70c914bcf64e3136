/*
 * A flat list model that owns its InterfaceItem pointers: they go in at row 0 and are deleted with
 * the model. Custom roles give the address, the name and the pairing state.
 */
#include "InterfaceModel.h"

#include "InterfaceItem.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

InterfaceModel::InterfaceModel(QObject* parent)
{
    Q_UNUSED(parent)
    qCDebug(ovData) << " In InterfaceModel constructor.  pointer: " << this;
}

InterfaceModel::~InterfaceModel()
{
    qDeleteAll(items);
}

int InterfaceModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : items.size();
}

QVariant InterfaceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= items.size())
        return {};
    const InterfaceItem* item = items.at(index.row());
    switch (role) {
    case AddressRole:
        // Hexadecimal without prefix or padding: address 255 reads as "ff".
        return QString::number(item->getBtAddress(), 16);
    case NameRole:
        return item->displayName();
    case IsPairedRole:
        return item->isPaired();
    default:
        return {};
    }
}

QHash<int, QByteArray> InterfaceModel::roleNames() const
{
    return {{AddressRole, "Address"}, {NameRole, "Name"}, {IsPairedRole, "IsPaired"}};
}

void InterfaceModel::prependItem(InterfaceItem* item)
{
    beginInsertRows(QModelIndex(), 0, 0);
    // The list may change only between the begin and end calls, or attached views would keep wrong
    // row numbers. Row 0 is both first and last here, as one item goes in.
    items.prepend(item);
    endInsertRows();
}

InterfaceItem* InterfaceModel::getInterfaceItem(quint64 address) const
{
    for (int i = items.size() - 1; i >= 0; --i) {
        if (items.at(i)->getBtAddress() == address)
            return items.at(i);
    }
    return nullptr;
}
