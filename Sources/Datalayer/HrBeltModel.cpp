#include "HrBeltModel.h"

#include "Datalayer/HrBeltDevice.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <algorithm>

HrBeltModel::HrBeltModel(QObject* parent)
    : StandardModel(parent, true)
{
}

QHash<int, QByteArray> HrBeltModel::roleNames() const
{
    return {
        {BtAddressRole, "BtAddress"},
        {NameRole, "Name"},
        {RssiRole, "Rssi"},
        {TypeRole, "Type"},
        {LastUpdateRole, "LastUpdate"},
        {SecondsSinceLastUpdate, "SecondsSinceLastUpdate"},
        {DisplayRole, "DisplayName"},
    };
}

HrBeltDevice* HrBeltModel::getDeviceByIndex(int row) const
{
    if (!dataList || row < 0 || row >= dataList->size())
        return nullptr;
    return qobject_cast<HrBeltDevice*>(dataList->at(row));
}

QVariant HrBeltModel::data(const QModelIndex& index, int role) const
{
    const HrBeltDevice* belt
        = index.isValid() && index.column() == 0 ? getDeviceByIndex(index.row()) : nullptr;
    if (!belt)
        return QVariant();
    switch (role) {
    case BtAddressRole:
        return belt->getBtAddress();
    case NameRole:
        return belt->getName();
    case RssiRole:
        return int(belt->getRssi());
    case TypeRole:
        return belt->getType();
    case LastUpdateRole:
        return belt->getLastUpdate();
    case SecondsSinceLastUpdate:
        return belt->getSecondsSinceLastUpdate();
    case DisplayRole:
        return belt->getName() + QLatin1Char('_') + belt->getBtAddress() + QLatin1Char('_')
            + belt->getType();
    default:
        return QVariant();
    }
}

int HrBeltModel::getIndexByBtAddress(QString btAddr) const
{
    for (int row = 0; dataList && row < dataList->size(); ++row) {
        const HrBeltDevice* belt = getDeviceByIndex(row);
        if (belt && belt->getBtAddress() == btAddr)
            return row;
    }
    return -1;
}

QVariant HrBeltModel::getDataByBtAddress(QString btAddr, int role) const
{
    const int row = getIndexByBtAddress(btAddr);
    return row < 0 ? QVariant() : getDataByIndex(row, role);
}

QVariant HrBeltModel::getDataByIndex(int row, int role) const
{
    return data(index(row, 0), role);
}

HrBeltDevice* HrBeltModel::getDeviceBySerial(quint64 address) const
{
    const QString text = QString::number(address, 16).toUpper();
    for (int row = 0; dataList && row < dataList->size(); ++row) {
        HrBeltDevice* belt = getDeviceByIndex(row);
        if (belt && belt->getBtAddress().toUpper() == text)
            return belt;
    }
    qCCritical(ovData).noquote() << "HR Belt Device with Bluetooth Adress " + text + " not found.";
    return nullptr;
}

void HrBeltModel::HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name)
{
    const qint8 rssi = qint8(Rssi.toInt());
    const QDateTime now = QDateTime::currentDateTime();
    const quint64 address = Helper::quint64FromHexString(BtAddress.remove(QLatin1Char(':')));
    if (address == 0) {
        qCWarning(ovData).noquote() << "Invalid heartrate belt, adress 0: " + Name;
        return;
    }
    if (HrBeltDevice* belt = getDeviceBySerial(address)) {
        belt->update(now, rssi);
        ItemChanged(belt);
    } else {
        auto* added = new HrBeltDevice(now, address, rssi, ConnType, Name);
        added->setParent(this);
        added->saveToDisk();
        prependItem(added);
        qCInfo(ovData) << "Storing new Heartrate belt";
    }
    reorder();
}

void HrBeltModel::reloadStorables()
{
    // The belts this model found or read go with the list that held them; the scan lists them
    // anew. A screen may still be reading one: deferred.
    QList<HrBeltDevice*> replaced;
    for (int row = 0; row < rowCount(); ++row) {
        HrBeltDevice* belt = getDeviceByIndex(row);
        if (belt && belt->parent() == this)
            replaced.append(belt);
    }
    clear();
    for (HrBeltDevice* belt : qAsConst(replaced))
        belt->deleteLater();
    auto* scanner = new HrBeltDevice();
    connect(scanner, &HrBeltDevice::loadedHrBeltDeviceFromDisk, this, [this](HrBeltDevice* belt) {
        // The scan hands its belts over to this thread; the model owns what it read.
        if (belt && belt->thread() == thread())
            belt->setParent(this);
        addHrBelt(belt);
    });
    scanner->scanForFilesAndLoadParallel(true);
}

void HrBeltModel::addHrBelt(HrBeltDevice* belt)
{
    prependItem(belt);
    reorder();
}

void HrBeltModel::deleteHrBelt(QString hrBeltAddress)
{
    const QString address = hrBeltAddress.remove(QLatin1Char(':')).toUpper();
    for (int row = rowCount() - 1; row >= 0; --row) {
        HrBeltDevice* belt = getDeviceByIndex(row);
        if (belt && belt->getBtAddress() == address) {
            removeItem(belt);
            if (belt->parent() == this)
                belt->deleteLater(); // a screen may still be reading it
        }
    }
}

void HrBeltModel::reorder()
{
    qCInfo(ovData) << " Before ordering HeartRateBelt Model";
    beginResetModel();
    if (dataList)
        std::sort(dataList->begin(), dataList->end(), orderHrBeltsOperator);
    endResetModel();
    qCInfo(ovData) << " After ordering HeartRateBelt Model";
}
