/*
 * Reads a person's values and sensor serials out of the kit's attribute map and fills gaps with
 * built-in defaults. A person value is fetched through intAttribute, tested, and wrapped by
 * personValue together with its source, so a screen can tell an entered number from a default.
 * Life-cycle states are compared by rank and not by their stored numbers. Because clone copies the
 * whole map, a new attribute needs no extra code there.
 */
#include "MerelKit.h"

#include "Helper.h"

namespace {

QJsonObject personValue(MerelKit::SoldierValueSource source, int value)
{
    return QJsonObject {{QStringLiteral("source"), int(source)}, {QStringLiteral("value"), value}};
}

} // namespace

MerelKit::MerelKit(quint64 kitId)
    : Kit(kitId)
{
    // Ranks give the life-cycle order that the stored numbers lack: STATE_UPLOADING is stored as 6
    // but ranks 5, below STATE_UPLOADED, which is stored as 4 and ranks 6. They start at 1 because
    // rank() gives 0 for a state not listed here.
    kitStateValues = {
        {STATE_CONFIGURED, 1},
        {STATE_INITIALIZED, 2},
        {STATE_RUNNING, 3},
        {STATE_STOPPED, 4},
        {STATE_UPLOADING, 5},
        {STATE_UPLOADED, 6},
        {STATE_PROCESSING, 7},
        {STATE_PROCESSED, 8},
    };
}

QString MerelKit::getName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

quint64 MerelKit::serialAttribute(int attribute) const
{
    return Helper::quint64FromHexString(getKitAttribute(attribute).toString());
}

quint64 MerelKit::getHipSerial() const
{
    return serialAttribute(ATTR_HIP_SERIAL);
}

quint64 MerelKit::getBpSerial() const
{
    return serialAttribute(ATTR_BACKPACK_SERIAL);
}

QList<quint64> MerelKit::getKitDeviceSerials()
{
    QList<quint64> serials;
    for (quint64 serial : {getHipSerial(), getBpSerial()}) {
        if (serial != 0)
            serials.append(serial);
    }
    return serials;
}

bool MerelKit::isMinimumKitState(int equalOrHigher, int than)
{
    return rank(equalOrHigher) >= rank(than);
}

MerelKit* MerelKit::clone() const
{
    auto* copy = new MerelKit(getID());
    copy->replaceAttributeMap(getAttributeMap());
    return copy;
}

bool MerelKit::intAttribute(int attribute, int& value) const
{
    const QVariant stored = getKitAttribute(attribute);
    if (!stored.isValid())
        return false;
    bool ok = false;
    value = stored.toInt(&ok);
    return ok;
}

double MerelKit::getREE() const
{
    return getKitAttribute(ATTR_REE).toDouble();
}

QJsonObject MerelKit::getRestingHR() const
{
    int value = 0;
    // An entered value wins over the system's one, and 0 or a negative number counts as unset in
    // both.
    if (intAttribute(ATTR_RESTING_HR_USER, value) && value > 0)
        return personValue(VALUE_USER, value);
    if (intAttribute(ATTR_RESTING_HR_SYSTEM, value) && value > 0)
        return personValue(VALUE_SYSTEM, value);
    return personValue(VALUE_DEFAULT, DEFAULT_SOLDIER_RESTING_HR);
}

QJsonObject MerelKit::getWeight() const
{
    int value = 0;
    if (intAttribute(ATTR_WEIGHT, value) && value > 0)
        return personValue(VALUE_USER, value);
    return personValue(VALUE_DEFAULT, DEFAULT_SOLDIER_WEIGHT);
}

QJsonObject MerelKit::getHeight() const
{
    int value = 0;
    if (intAttribute(ATTR_HEIGHT, value) && value > 0)
        return personValue(VALUE_USER, value);
    return personValue(VALUE_DEFAULT, DEFAULT_SOLDIER_HEIGHT);
}

QJsonObject MerelKit::getAge() const
{
    // Any number the user entered is taken as it is, 0 and negative ones too.
    int value = 0;
    if (intAttribute(ATTR_AGE, value))
        return personValue(VALUE_USER, value);
    return personValue(VALUE_DEFAULT, DEFAULT_SOLDIER_AGE);
}

QJsonObject MerelKit::getMaxHR() const
{
    // With no age set this is 220 - 20 = 200. At age 40 it is 180: a system estimate of 175 is
    // passed over, one of 190 is returned, and a positive user value beats both.
    const int predicted = 220 - getAge().value(QStringLiteral("value")).toInt();
    int user = 0;
    if (intAttribute(ATTR_MAX_HEART_RATE_USER, user) && user > 0)
        return personValue(VALUE_USER, user);
    // The processing's estimate counts only when it lies above the age's prediction.
    int system = 0;
    if (intAttribute(ATTR_MAX_HEART_RATE_SYSTEM, system) && system > qMax(predicted, 0))
        return personValue(VALUE_SYSTEM, system);
    return personValue(VALUE_DEFAULT, predicted);
}

QString MerelKit::fileEnding()
{
    return QStringLiteral("bxk");
}

bool MerelKit::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    // Either this kit takes the record's values or a new kit with id 0 does.
    return loadKitRecord(
        loadStream, replaceOwnValues ? this : new MerelKit(0), replaceOwnValues, createdStorable);
}
