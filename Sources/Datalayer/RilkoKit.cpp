/*
 * Keeps the athlete's data in the base kit's attributes, with no fields of its own. Serials are
 * stored as text and parsed on each call, and 0 stands for no serial.
 */
#include "RilkoKit.h"

#include "Helper.h"

RilkoKit::RilkoKit(quint64 kitId)
    : Kit(kitId)
{
}

QString RilkoKit::getName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

// "1A2B" gives 6699; text whose value does not fit in 64 bits fails to parse and gives 0.
quint64 RilkoKit::serialAttribute(int attribute) const
{
    bool ok = false;
    const quint64 serial = getKitAttribute(attribute).toString().toULongLong(&ok, 16);
    return ok ? serial : 0;
}

quint64 RilkoKit::getLeftSerial() const
{
    return serialAttribute(ATTR_LEFT_SERIAL);
}

quint64 RilkoKit::getRightSerial() const
{
    return serialAttribute(ATTR_RIGHT_SERIAL);
}

QList<quint64> RilkoKit::getKitDeviceSerials()
{
    QList<quint64> serials;
    for (int attribute : {ATTR_LEFT_SERIAL, ATTR_RIGHT_SERIAL}) {
        const quint64 serial = Helper::quint64FromHexString(getKitAttribute(attribute).toString());
        if (serial != 0)
            serials.append(serial);
    }
    return serials;
}

RilkoKit* RilkoKit::clone() const
{
    auto* copy = new RilkoKit(getID());
    copy->replaceAttributeMap(getAttributeMap());
    return copy;
}

QString RilkoKit::fileEnding()
{
    return QStringLiteral("rik");
}

bool RilkoKit::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    // Without replaceOwnValues the record is read into a new kit, whose id is 0 until then.
    return loadKitRecord(
        loadStream, replaceOwnValues ? this : new RilkoKit(0), replaceOwnValues, createdStorable);
}
