/*
 * Keeps the sensors of one recording as device copies, shows them through a model, and writes and
 * reads the kit's record. DevicesList holds the order, the model works on that same list through
 * its address, and memberOwner keeps the objects alive. A new member must therefore reach
 * memberOwner as well as the list, or nothing here would delete it. clone() copies the list but
 * shares memberOwner, so related kits may list different members of one common pool.
 */
#include "VantuKit.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/RecordStream.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

// Held through a shared_ptr, so the destructor runs on whichever thread drops the last kit; that
// is why each member's thread is checked there.
class VantuKit::Members
{
public:
    ~Members()
    {
        for (const QPointer<Storable>& member : qAsConst(objects)) {
            if (!member)
                continue;
            // A member read on a pool thread lives on the kit's thread; one whose thread is not
            // this one goes through its own event loop.
            if (member->thread() == QThread::currentThread())
                delete member.data();
            else
                member->deleteLater();
        }
    }
    void add(Storable* member)
    {
        // A QPointer turns null when its object dies, so the entry of a dead member cannot be
        // mistaken for a new object at the same address.
        for (const QPointer<Storable>& known : qAsConst(objects)) {
            if (known == member)
                return;
        }
        objects.append(member);
    }

private:
    QList<QPointer<Storable>> objects;
};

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
    memberOwner = std::make_shared<Members>();
    devicesInKitModel = new DevicesModel(nullptr);
    // moveToThread() works only from the thread the object lives in, so the move is made here, by
    // the thread that has just created the model. Without an application object the model stays on
    // that thread.
    if (QCoreApplication::instance())
        devicesInKitModel->moveToThread(QCoreApplication::instance()->thread());
    devicesInKitModel->setDataList(&DevicesList);
}

void VantuKit::own(const QList<Storable*>& list)
{
    for (Storable* member : list)
        memberOwner->add(member);
}

void VantuKit::addDevice(OrvaniteDevice* deviceToAdd, OrvaniteDevice::HumanDevicePosition position)
{
    // The comparison is by pointer, not by serial: a different record with the same serial is
    // added as a second member.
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
    // getDevices() returns a separate list, so removing items from DevicesList does not disturb
    // this loop. With serials 7, 9, 7, removing 7 leaves 9 and emits the signal twice.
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
    // The same search as getDevice(), but a miss logs nothing, so callers that expect misses ask
    // here first.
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
    // clone() and loading assign DevicesList directly, without telling the model; setting the list
    // again brings it up to date.
    devicesInKitModel->setDataList(&DevicesList);
    // QML may take ownership of a parentless object returned by an invokable method, and its
    // garbage collector could then delete a model the kit still uses.
    DataContext::current().keepWithCpp(devicesInKitModel);
    return devicesInKitModel;
}

VantuKit* VantuKit::clone() const
{
    auto* copy = new VantuKit(0);
    copy->setID(getID());
    copy->DevicesList = DevicesList;
    // Replaces the empty owner made by init(). From here on, a member added to either kit lives
    // until both are gone, even though only one lists it.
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
    // The cast fixes the count at 32 bits, matching the quint32 that loading reads; the order of
    // base record, count and devices must match there too.
    saveStream << quint32(DevicesList.size());
    for (Storable* item : qAsConst(DevicesList))
        saveStream << static_cast<const OrvaniteDevice*>(item);
}

bool VantuKit::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    VantuKit* target = replaceOwnValues ? this : new VantuKit(0);
    target->setLoadMode(getLoadMode());

    // The record has no processing history; its version changes nothing in the layout.
    BaseRecord record;
    // Members collect in this local list first, so the target's DevicesList stays as it was until
    // the lambda below assigns it.
    QList<Storable*> members;
    quint32 count = 0;
    if (readBaseRecord(loadStream, record)
        && RecordStream::readCount(loadStream, count, OrvaniteDevice::kMinRecordBytes)) {
        for (quint32 i = 0; i < count; ++i) {
            OrvaniteDevice* member = nullptr;
            loadStream >> member;
            if (loadStream.status() != QDataStream::Ok) {
                // The half-read record is not in members yet, so it is deleted here; a null
                // pointer does no harm. If the second of three records fails, members holds just
                // the first.
                delete member;
                break;
            }
            members.append(member);
        }
    }
    const bool good = acceptLoaded(loadStream, target, !replaceOwnValues, [&] {
        target->assignBaseRecord(record);
        target->DevicesList = members;
        // When a kit replaces its own values, its former members stay in memberOwner, because a
        // clone may still list them.
        target->own(members);
    });
    if (!good) {
        // Still owned by this function, as the lambda has not handed them over. acceptLoaded()
        // must not return false after running it, or listed members would be deleted here.
        // *createdStorable is left unwritten.
        qDeleteAll(members);
        return false;
    }
    // The members follow their kit to the thread that started the read.
    for (Storable* member : qAsConst(members)) {
        if (member->thread() != target->thread())
            member->moveToThread(target->thread());
    }
    emit loadedKitFromDisk(target);
    *createdStorable = target;
    return true;
}
