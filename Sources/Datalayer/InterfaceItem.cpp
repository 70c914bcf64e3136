/*
 * Keeps the name and 64-bit address of one Bluetooth device and moves them to and from a versioned
 * record. Pairing is not part of the record: isPaired asks the Blueman object at the time of the
 * call.
 */
#include "InterfaceItem.h"

#include "Blueman.h"
#include "Helper.h"
#include "RecordStream.h"
#include "SessionPaths.h"

InterfaceItem::InterfaceItem() = default;

InterfaceItem::InterfaceItem(quint64 BtAdress, QString Name, Blueman* blueman)
    : BtAdress(BtAdress)
    , Name(std::move(Name))
    , blueman(blueman)
{
}

bool InterfaceItem::isPaired() const
{
    // An item without a Blueman, such as a default-constructed one, reads as not paired.
    return blueman && blueman->isPaired(BtAdress);
}

QString InterfaceItem::generateFileName()
{
    return Helper::SanitizeFileName(Name);
}

QString InterfaceItem::storagePath()
{
    return SessionPaths::interfacesPath();
}

void InterfaceItem::saveToStream(QDataStream& saveStream)
{
    writeVersion(saveStream);
    // tryLoadFromStream reads in this same order: version, name, address.
    saveStream << Name << BtAdress;
}

bool InterfaceItem::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    InterfaceItem* target = replaceOwnValues ? this : new InterfaceItem();
    target->setLoadMode(getLoadMode());
    qint64 version = 0;
    QString name;
    quint64 address = 0;
    RecordStream::readVersion(loadStream, version);
    loadStream >> name >> address;
    // The values sit in locals until acceptLoaded runs this callback; only then does the target
    // change.
    const bool good = acceptLoaded(loadStream, target, !replaceOwnValues, [&] {
        target->Name = name;
        target->BtAdress = address;
        target->blueman = blueman;
    });
    if (good && createdStorable)
        *createdStorable = target;
    return good;
}
