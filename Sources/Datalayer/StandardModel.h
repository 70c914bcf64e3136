#pragma once

#include <QAbstractTableModel>
#include <QList>

class Storable;

// The table model through which every list of stored records reaches the screens: one row per
// record of an ordered list of Storable pointers. A record's change signals refresh its row;
// removing a row erases the record's file (unless switched off). The model never deletes the
// records it lists, and a list handed in by setDataList stays its giver's.
//
// Models take no QObject parent: whoever creates one deletes it.
class StandardModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getCount NOTIFY modelCountChanged)
public:
    // The parent is not used. Without createLocalList the model has no list until setDataList.
    StandardModel(QObject* parent, bool createLocalList);
    ~StandardModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;

    // Re-sorts the list; the base orders by display name, descending.
    virtual void reorder();

    QList<Storable*>* getDataList() const { return dataList; }
    // Adopts the list (no copy) and registers every element.
    void setDataList(QList<Storable*>* list);
    // New records appear at the top.
    void prependItem(Storable* item);
    // The records in one insertion, in the order prepending each in turn would leave them (the
    // last one on top).
    void prependItems(const QList<Storable*>& items);
    // Connects the record's change signals to this model, once however often it is called.
    void registerItem(Storable* item);
    // Removes the first occurrence of the record; with erasing on, its file goes too, listed
    // or not.
    void removeItem(Storable* item);
    // Empties the list; records and their files stay.
    void clear();

    Q_INVOKABLE bool removeRow(int row, const QModelIndex& parent = QModelIndex());
    // The last row whose value of the named role reads as SearchValue; an unknown role name
    // searches role 0. -1 when no row matches.
    Q_INVOKABLE int getIndexOfValue(QString SearchValue, QString Role);

    void setEraseFileOnRemove(bool erase) { eraseFileOnRemove = erase; }
    void setUpdateFileOnChange(bool update) { updateFileOnChange = update; }
    void setReorder() { doReorderOnItemChanged = true; }
    void resetReorder() { doReorderOnItemChanged = false; }

    int getCount() const { return rowCount(); }

public slots:
    void ItemChanged(Storable* item);
    void updateOnDisk(Storable* item);

signals:
    void modelCountChanged();

protected:
    // The list the model made for itself; null when it was built without one.
    QList<Storable*>* localList() const { return ownList; }

    bool doReorderOnItemChanged = false;
    QList<Storable*>* dataList = nullptr;
    bool eraseFileOnRemove = true;
    bool updateFileOnChange = true;

private:
    QList<Storable*>* ownList = nullptr; // the list the model made for itself, if any
};

// Sort order of the base reorder: a before b when b's display name is less than a's. Null
// entries go last, so the order stays a strict weak ordering.
bool orderStorableOperator(const Storable* a, const Storable* b);
