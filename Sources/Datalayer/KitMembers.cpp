/*
 * Collects member objects, once each, and deletes those still alive when the collection goes;
 * guarded pointers allow a member to be deleted elsewhere before that. The static helpers work on
 * a holder's own list and register nothing here, so whoever calls readDevices must delete the
 * members or add them to a collection.
 */
#include "KitMembers.h"

#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/RecordStream.h"

#include <QDataStream>
#include <QThread>

KitMembers::~KitMembers()
{
    for (const QPointer<Storable>& member : qAsConst(objects)) {
        if (!member)
            continue;
        // A member read on a pool thread lives on its holder's thread; one whose thread is not
        // this one goes through its own event loop.
        if (member->thread() == QThread::currentThread())
            delete member.data();
        else
            member->deleteLater();
    }
}

void KitMembers::add(Storable* member)
{
    for (const QPointer<Storable>& known : qAsConst(objects)) {
        if (known == member)
            return;
    }
    objects.append(member);
}

void KitMembers::add(const QList<Storable*>& members)
{
    for (Storable* member : members)
        add(member);
}

bool KitMembers::readDevices(QDataStream& stream, QList<Storable*>& members)
{
    members.clear();
    quint32 count = 0;
    if (!RecordStream::readCount(stream, count, OrvaniteDevice::kMinRecordBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        OrvaniteDevice* member = nullptr;
        stream >> member;
        if (stream.status() != QDataStream::Ok) {
            // The read can fail before or after a record was made; deleting a null pointer does
            // nothing.
            delete member;
            qDeleteAll(members);
            members.clear();
            return false;
        }
        members.append(member);
    }
    return true;
}

void KitMembers::writeDevices(QDataStream& stream, const QList<Storable*>& members)
{
    stream << quint32(members.size());
    // The cast is unchecked, so the list may hold OrvaniteDevice objects only. The same goes for
    // devices().
    for (Storable* item : members)
        stream << static_cast<const OrvaniteDevice*>(item);
}

QList<OrvaniteDevice*> KitMembers::devices(const QList<Storable*>& members)
{
    // The new list holds the same objects, not copies, and gives the caller no ownership.
    QList<OrvaniteDevice*> list;
    list.reserve(members.size());
    for (Storable* item : members)
        list.append(static_cast<OrvaniteDevice*>(item));
    return list;
}

void KitMembers::followSensor(OrvaniteDevice* member, const OrvaniteDevice& live)
{
    member->setOnline(live.getOnline());
    member->setUsbConnected(live.getUsbConnected());
    member->setBtConnected(live.getBtConnected());
    member->setBatVoltage(live.getBatVoltage());
    member->setWifiConnected(live.getWifiConnected());
    member->newWifiLinkQuality(qint8(live.getWifiLinkQuality()));
    member->newPingTime(live.getPingTime());
}

void KitMembers::moveToThreadOf(const QList<Storable*>& members, const QObject* holder)
{
    for (Storable* member : members) {
        // Qt moves an object only from the thread it lives on and only when it has no parent, so
        // this has to run on the members' current thread.
        if (member->thread() != holder->thread())
            member->moveToThread(holder->thread());
    }
}
