#include "VantuKit.h"

#include "Datalayer/DevicesModel.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QThread>

VantuKit::VantuKit(quint64 kitId)
    : Kit(kitId)
{
    init();
}

VantuKit::VantuKit(const VantuKit& original)
    : Kit(original)
{
    init();
}

VantuKit::~VantuKit()
{
    // A kit read on a pool thread and then dropped there cannot delete a model of the GUI
    // thread directly.
    if (devicesInKitModel->thread() == QThread::currentThread())
        delete devicesInKitModel;
    else
        devicesInKitModel->deleteLater();
}

void VantuKit::init()
{
    memberOwner = std::make_shared<KitMembers>();
    devicesInKitModel = new DevicesModel(nullptr);
    if (QCoreApplication::instance())
        devicesInKitModel->moveToThread(QCoreApplication::instance()->thread());
    devicesInKitModel->setDataList(&DevicesList);
}

void VantuKit::addDevice(OrvaniteDevice* deviceToAdd, OrvaniteDevice::HumanDevicePosition position)
{
    if (!deviceToAdd || DevicesList.contains(deviceToAdd))
        return;
    OrvaniteDevice* member = deviceToAdd->clone();
    memberOwner->add(member);
    member->setDevicePosition(position);
    devicesInKitModel->prependItem(member);
    emit persistentChanged(this);
}

void VantuKit::removeDevice(quint64 serial)
{
    for (OrvaniteDevice* member : getDevices()) {
        if (member->getSerial() != serial)
            continue;
        // A member copy erases no file, whatever the model asks of it.
        devicesInKitModel->removeItem(member);
        emit persistentChanged(this);
    }
}

OrvaniteDevice* VantuKit::getDevice(quint64 devSerial) const
{
    for (Storable* item : DevicesList) {
        auto* member = static_cast<OrvaniteDevice*>(item);
        if (member->getSerial() == devSerial)
            return member;
    }
    qCCritical(ovData).noquote() << "Device with id " + QString::number(devSerial, 16)
            + " not found, returing NULL";
    return nullptr;
}

bool VantuKit::hasDevice(quint64 serial) const
{
    for (Storable* item : DevicesList) {
        if (static_cast<OrvaniteDevice*>(item)->getSerial() == serial)
            return true;
    }
    return false;
}

QList<OrvaniteDevice*> VantuKit::getDevices() const
{
    QList<OrvaniteDevice*> devices;
    devices.reserve(DevicesList.size());
    for (Storable* item : DevicesList)
        devices.append(static_cast<OrvaniteDevice*>(item));
    return devices;
}

QObject* VantuKit::getDevicesModel()
{
    if (ovThreading().isDebugEnabled()) {
        qCDebug(ovThreading)
            << " VantuKit::getDevicesModel() current Thread: " << QThread::currentThread()
            << " model thread: " << devicesInKitModel->thread() << " gui thread is: "
            << (QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr);
    }
    devicesInKitModel->setDataList(&DevicesList);
    QQmlEngine::setObjectOwnership(devicesInKitModel, QQmlEngine::CppOwnership);
    return devicesInKitModel;
}

VantuKit* VantuKit::clone() const
{
    auto* copy = new VantuKit(0);
    copy->setID(getID());
    copy->DevicesList = DevicesList;
    copy->memberOwner = memberOwner;
    copy->replaceAttributeMap(getAttributeMap());
    return copy;
}

QString VantuKit::displayName() const
{
    return QStringLiteral("VANTU Kit");
}

QList<quint64> VantuKit::getKitDeviceSerials()
{
    QList<quint64> serials;
    serials.reserve(DevicesList.size());
    for (Storable* item : qAsConst(DevicesList))
        serials.append(static_cast<OrvaniteDevice*>(item)->getSerial());
    return serials;
}

QString VantuKit::fileEnding()
{
    return QStringLiteral("bxvk");
}

void VantuKit::saveToStream(QDataStream& saveStream)
{
    writeBaseRecord(saveStream);
    KitMembers::writeDevices(saveStream, DevicesList);
}

bool VantuKit::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    VantuKit* target = replaceOwnValues ? this : new VantuKit(0);
    target->setLoadMode(getLoadMode());

    // The record has no processing history; its version changes nothing in the layout.
    BaseRecord record;
    QList<Storable*> members;
    if (readBaseRecord(loadStream, record))
        KitMembers::readDevices(loadStream, members);
    const bool good = acceptLoaded(loadStream, target, !replaceOwnValues, [&] {
        target->assignBaseRecord(record);
        target->DevicesList = members;
        target->memberOwner->add(members);
    });
    if (!good) {
        qDeleteAll(members);
        return false;
    }
    KitMembers::moveToThreadOf(members, target);
    emit loadedKitFromDisk(target);
    *createdStorable = target;
    return true;
}
