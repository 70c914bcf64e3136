/*
 * Lists a player's tag copies in TagList while a shared KitMembers, memberOwner, keeps the
 * objects, so that clones can list the same tags. Lookups walk that list and compare serials.
 * Changes of the tags go out as persistentChanged, changes of location and ball possession as
 * volatileChanged. Loading reads the record into locals first and hands it to the target once it
 * is accepted.
 */
#include "DecaKit.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QMutex>

namespace {

// Guards the listener, which one thread may set while another reads it in setPlayerLocation.
QMutex listenerMutex;
DecaKit::LocationListener& locationListener()
{
    static DecaKit::LocationListener listener;
    return listener;
}

} // namespace

void DecaKit::setLocationListener(LocationListener listener)
{
    QMutexLocker locker(&listenerMutex);
    locationListener() = std::move(listener);
}

DecaKit::DecaKit(quint64 kitId)
    : Kit(0)
    , memberOwner(std::make_shared<KitMembers>())
{
    StorableId = kitId;
    init();
}

void DecaKit::init()
{
    playerLocation = QVector3D(1.0f, 2.0f, 3.0f);
}

QList<OrvaniteDevice*> DecaKit::getTags()
{
    return KitMembers::devices(TagList);
}

QList<quint64> DecaKit::getTagSerials() const
{
    QList<quint64> serials;
    serials.reserve(TagList.size());
    for (Storable* item : TagList)
        serials.append(static_cast<OrvaniteDevice*>(item)->getSerial());
    return serials;
}

QList<quint64> DecaKit::getKitDeviceSerials()
{
    return getTagSerials();
}

OrvaniteDevice* DecaKit::getTag(quint64 tagID) const
{
    for (Storable* item : TagList) {
        auto* tag = static_cast<OrvaniteDevice*>(item);
        if (tag->getSerial() == tagID)
            return tag;
    }
    qCCritical(ovData).noquote() << "Tag with id " + QString::number(tagID, 16)
            + " not found, returing NULL";
    return nullptr;
}

bool DecaKit::hasTag(quint64 serial) const
{
    return getTagSerials().contains(serial);
}

bool DecaKit::hasDevice(QString device) const
{
    for (quint64 serial : getTagSerials()) {
        // The number is written without prefix or leading zeros: serial 0xAB matches "ab", but
        // neither "AB" nor "0xab".
        if (QString::number(serial, 16) == device)
            return true;
    }
    return false;
}

bool DecaKit::isOnline() const
{
    for (Storable* item : TagList) {
        if (static_cast<OrvaniteDevice*>(item)->getOnline())
            return true;
    }
    return false;
}

void DecaKit::addTag(OrvaniteDevice* tagToAdd, OrvaniteDevice::HumanDevicePosition position)
{
    if (!tagToAdd)
        return;
    // Position and role are set on a clone, so the device passed in keeps its own.
    OrvaniteDevice* tag = tagToAdd->clone();
    memberOwner->add(tag);
    tag->setDevicePosition(position);
    tag->setDeviceRole(OrvaniteDevice::ROLE_TAG);
    TagList.append(tag);
    emit persistentChanged(this);
}

void DecaKit::removeTag(OrvaniteDevice::HumanDevicePosition postition)
{
    // Walks a copy, because removeOne changes TagList inside the loop.
    const QList<Storable*> tags = TagList;
    for (Storable* item : tags) {
        if (static_cast<OrvaniteDevice*>(item)->getDevicePosition() != postition)
            continue;
        TagList.removeOne(item);
        emit persistentChanged(this);
    }
}

void DecaKit::setPlayerLocation(const QVector3D& location)
{
    // An unchanged location tells nobody, so a first location of exactly (1, 2, 3), the starting
    // value, raises no signal.
    if (location.x() == playerLocation.x() && location.y() == playerLocation.y()
        && location.z() == playerLocation.z())
        return;
    playerLocation = location;
    emit playerLocationChanged(StorableId, location);
    // The listener is copied under the lock and called after its release; it may therefore call
    // setLocationListener itself without a deadlock, and a slow one does not block other threads
    // here.
    LocationListener listener;
    {
        QMutexLocker locker(&listenerMutex);
        listener = locationListener();
    }
    if (listener)
        listener(StorableId, location);
    emit volatileChanged(this);
}

void DecaKit::setBallPossession(quint8 hasBall)
{
    if (ballPossession == hasBall)
        return;
    ballPossession = hasBall;
    emit volatileChanged(this);
}

QString DecaKit::getPlayerName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

QString DecaKit::playerFileName() const
{
    return Helper::SanitizeFileName(getPlayerName());
}

QString DecaKit::tagFileName(const DecaKit* player, const OrvaniteDevice* tag)
{
    // A null player gives an empty name, and a tag at another position adds nothing. Player "Kim"
    // with a left shin tag becomes "Kim-LeftShin" before the sanitiser runs.
    QString name = player ? player->getPlayerName() : QString();
    if (tag && tag->getDevicePosition() == OrvaniteDevice::HUMAN_POS_LEFT_SHIN)
        name += QStringLiteral("-LeftShin");
    else if (tag && tag->getDevicePosition() == OrvaniteDevice::HUMAN_POS_RIGHT_SHIN)
        name += QStringLiteral("-RightShin");
    return Helper::SanitizeFileName(name);
}

DecaKit* DecaKit::clone() const
{
    auto* copy = new DecaKit(getID());
    // Copies pointers, not devices: a live value written to a tag shows in both players. The
    // shared memberOwner must come along, or the tags could go with the original while the clone
    // still lists them.
    copy->TagList = TagList;
    copy->memberOwner = memberOwner;
    copy->replaceAttributeMap(getAttributeMap());
    return copy;
}

QString DecaKit::displayName() const
{
    return QStringLiteral("Deca Kit");
}

QString DecaKit::fileEnding()
{
    return QStringLiteral("bxdk");
}

void DecaKit::saveToStream(QDataStream& saveStream)
{
    // The attribute map comes before the tags; there is no processing history.
    writeBaseRecord(saveStream);
    // tryLoadFromStream reads the same two parts in the same order, so a change here needs its
    // counterpart there.
    KitMembers::writeDevices(saveStream, TagList);
}

bool DecaKit::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    DecaKit* target = replaceOwnValues ? this : new DecaKit(0);
    target->setLoadMode(getLoadMode());

    BaseRecord record;
    QList<Storable*> tags;
    if (readBaseRecord(loadStream, record))
        KitMembers::readDevices(loadStream, tags);
    const bool good = acceptLoaded(loadStream, target, !replaceOwnValues, [&] {
        target->assignBaseRecord(record);
        target->TagList = tags;
        target->memberOwner->add(tags);
    });
    if (!good) {
        // The refused tags were never handed to memberOwner, so they are deleted here.
        qDeleteAll(tags);
        return false;
    }
    KitMembers::moveToThreadOf(tags, target);
    emit loadedKitFromDisk(target);
    *createdStorable = target;
    return true;
}
