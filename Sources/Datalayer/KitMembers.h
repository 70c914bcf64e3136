#pragma once

#include <QList>
#include <QPointer>

class QDataStream;
class QObject;
class OrvaniteDevice;
class Storable;

// The member records (copies of sensors' device records) that a kit, radio place or radio
// player shares with its copies: every member object any of them ever listed. The members go
// with the last holder, since a member one holder dropped may still be listed by a copy.
class KitMembers
{
public:
    KitMembers() = default;
    KitMembers(const KitMembers&) = delete;
    KitMembers& operator=(const KitMembers&) = delete;
    ~KitMembers();

    void add(Storable* member);
    void add(const QList<Storable*>& members);

    // The member records of a holder's file: a 32-bit count, then that many device records.
    // A stream that fails inside the list leaves the list empty (what was read is deleted).
    static bool readDevices(QDataStream& stream, QList<Storable*>& members);
    static void writeDevices(QDataStream& stream, const QList<Storable*>& members);
    static QList<OrvaniteDevice*> devices(const QList<Storable*>& members);
    // A member copy follows its sensor: online, links, battery, Wi-Fi quality and ping time of
    // the sensor's record, each through the copy's setter (so each announces its own change).
    static void followSensor(OrvaniteDevice* member, const OrvaniteDevice& live);
    // Members read on a pool thread follow their holder to its thread.
    static void moveToThreadOf(const QList<Storable*>& members, const QObject* holder);

private:
    QList<QPointer<Storable>> objects;
};
