/*
 * Presents a list of record pointers to Qt views and keeps them in step with it. Every change of
 * the list runs between a begin and an end call of the model, followed, except in a re-sort, by
 * the count signal. Records enter through registerItem, which ties their change signals to
 * ItemChanged; from there a change refreshes one row and, if switched on, re-sorts the whole list.
 */
#include "StandardModel.h"

#include "Datalayer/Storable.h"
#include "Log/LoggingCategories.h"

#include <algorithm>

StandardModel::StandardModel(QObject* parent, bool createLocalList)
    : QAbstractTableModel(nullptr)
{
    Q_UNUSED(parent)
    if (createLocalList) {
        ownList = new QList<Storable*>();
        dataList = ownList;
    }
}

StandardModel::~StandardModel()
{
    // Only the model's own list goes; dataList may by now point to one handed in by setDataList.
    delete ownList;
}

int StandardModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children.
    if (parent.isValid() || !dataList)
        return 0;
    return dataList->size();
}

int StandardModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // At least one column, so that every row has the index (row, 0) its updates name.
    return qMax(1, roleNames().size());
}

void StandardModel::setDataList(QList<Storable*>* list)
{
    beginResetModel();
    dataList = list;
    if (dataList) {
        for (Storable* item : qAsConst(*dataList))
            registerItem(item);
    }
    endResetModel();
    emit modelCountChanged();
}

void StandardModel::prependItem(Storable* item)
{
    beginInsertRows(QModelIndex(), 0, 0);
    dataList->prepend(item);
    registerItem(item);
    endInsertRows();
    emit modelCountChanged();
}

void StandardModel::prependItems(const QList<Storable*>& items)
{
    if (items.isEmpty())
        return;
    // The announced range must match what the loop inserts: A and B prepended to a list holding X
    // give B, A, X, with rows 0 to 1 new.
    beginInsertRows(QModelIndex(), 0, items.size() - 1);
    for (Storable* item : items) {
        dataList->prepend(item);
        registerItem(item);
    }
    endInsertRows();
    emit modelCountChanged();
}

void StandardModel::registerItem(Storable* item)
{
    if (!item)
        return;
    connect(item, &Storable::persistentChanged, this, &StandardModel::ItemChanged,
        Qt::UniqueConnection);
    connect(
        item, &Storable::volatileChanged, this, &StandardModel::ItemChanged, Qt::UniqueConnection);
}

void StandardModel::removeItem(Storable* item)
{
    beginResetModel();
    dataList->removeOne(item);
    if (eraseFileOnRemove && item)
        item->eraseFromDisk();
    endResetModel();
    emit modelCountChanged();
}

bool StandardModel::removeRow(int row, const QModelIndex& parent)
{
    // rowCount is 0 without a list and under a valid parent, so this check also keeps dataList
    // from being used when null.
    if (row < 0 || row >= rowCount(parent))
        return false;
    beginRemoveRows(parent, row, row);
    Storable* item = dataList->at(row);
    if (eraseFileOnRemove && item)
        item->eraseFromDisk();
    dataList->removeAt(row);
    endRemoveRows();
    emit modelCountChanged();
    return true;
}

void StandardModel::clear()
{
    // Empties the list in place, so a list handed in by setDataList is emptied for its giver too.
    beginResetModel();
    if (dataList)
        dataList->clear();
    endResetModel();
    emit modelCountChanged();
}

void StandardModel::ItemChanged(Storable* item)
{
    // Removing a record does not disconnect it, so a signal may come from one that is no longer
    // listed; it then finds no row.
    const int row = dataList ? dataList->indexOf(item) : -1;
    if (row >= 0) {
        const QModelIndex changed = index(row, 0);
        // An empty role list tells views that every role may have changed.
        emit dataChanged(changed, changed, {});
    }
    if (doReorderOnItemChanged)
        reorder();
}

void StandardModel::updateOnDisk(Storable* item)
{
    if (updateFileOnChange && item)
        item->saveToDisk();
}

int StandardModel::getIndexOfValue(QString SearchValue, QString Role)
{
    const QByteArray name = Role.toUtf8();
    const QHash<int, QByteArray> roles = roleNames();
    int role = 0;
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (it.value() == name) {
            role = it.key();
            break;
        }
    }
    // No early exit: with matches in rows 1 and 4 the answer is 4.
    int found = -1;
    for (int row = 0; row < rowCount(); ++row) {
        if (data(index(row, 0), role).toString() == SearchValue)
            found = row;
    }
    return found;
}

void StandardModel::reorder()
{
    qCInfo(ovData) << " Before ordering Standard Model";
    beginResetModel();
    if (dataList)
        std::sort(dataList->begin(), dataList->end(), orderStorableOperator);
    endResetModel();
    qCInfo(ovData) << " After ordering Standard Model";
}

bool orderStorableOperator(const Storable* a, const Storable* b)
{
    // Two nulls compare false both ways and so count as equal, as std::sort requires.
    if (!a || !b)
        return a && !b; // every record before every null entry
    return b->displayName() < a->displayName();
}
