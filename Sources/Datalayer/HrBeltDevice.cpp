#include "HrBeltDevice.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"

#include <QRegularExpression>

#include <limits>

HrBeltDevice::HrBeltDevice() = default;

HrBeltDevice::HrBeltDevice(
    QDateTime lastUpdate, quint64 btAddress, qint8 rssi, QString type, QString name)
    : lastUpdate(std::move(lastUpdate))
    , btAddress(btAddress)
    , RSSI(rssi)
    , type(std::move(type))
    , name(std::move(name))
{
    StorableId = btAddress;
}

QString HrBeltDevice::getBtAddress() const
{
    return QString::number(btAddress, 16).toUpper();
}

int HrBeltDevice::getSecondsSinceLastUpdate() const
{
    return int(lastUpdate.secsTo(QDateTime::currentDateTime()));
}

void HrBeltDevice::update(QDateTime newLastUpdate, qint8 rssi)
{
    lastUpdate = std::move(newLastUpdate);
    RSSI = rssi;
}

HrBeltDevice::BeltType HrBeltDevice::BeltTypeFromString(QString beltType)
{
    if (beltType.contains(QLatin1String("t2")))
        return T2;
    if (beltType.contains(QLatin1String("t3")))
        return T3;
    return T2;
}

QString HrBeltDevice::canonicalAddress(const QString& text)
{
    static const QRegularExpression plain(QStringLiteral("^[0-9A-Fa-f]{1,12}$"));
    static const QRegularExpression paired(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!plain.match(text).hasMatch() && !paired.match(text).hasMatch())
        return QString();
    bool ok = false;
    const quint64 address = QString(text).remove(QLatin1Char(':')).toULongLong(&ok, 16);
    return ok && address != 0 ? QString::number(address, 16).toUpper() : QString();
}

QString HrBeltDevice::displayName() const
{
    return getBtAddress();
}

QString HrBeltDevice::generateFileName()
{
    return Helper::SanitizeFileName(getBtAddress());
}

QString HrBeltDevice::storagePath()
{
    return Helper::getBasePath() + QStringLiteral("HeartRateBelts/");
}

QString HrBeltDevice::entityName()
{
    return QStringLiteral("Heart Rate Belt");
}

QString HrBeltDevice::fileEnding()
{
    return QStringLiteral("hrb");
}

void HrBeltDevice::saveToStream(QDataStream& saveStream)
{
    writeVersion(saveStream);
    saveStream << qint64(btAddress) << RSSI << type << name << lastUpdate;
}

bool HrBeltDevice::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    HrBeltDevice* target = replaceOwnValues ? this : new HrBeltDevice();
    target->setLoadMode(getLoadMode());
    qint64 version = 0;
    qint64 address = 0;
    qint8 rssi = 0;
    QString beltType;
    QString beltName;
    QDateTime seen;
    if (RecordStream::readVersion(loadStream, version))
        loadStream >> address >> rssi >> beltType >> beltName >> seen;
    const bool good = acceptLoaded(loadStream, target, !replaceOwnValues, [&] {
        target->btAddress = quint64(address);
        target->StorableId = quint64(address);
        target->RSSI = rssi;
        target->type = beltType;
        target->name = beltName;
        target->lastUpdate = seen;
    });
    if (!good)
        return false;
    emit loadedHrBeltDeviceFromDisk(target);
    *createdStorable = target;
    return true;
}

bool orderHrBeltsOperator(const Storable* a, const Storable* b)
{
    const auto* beltA = qobject_cast<const HrBeltDevice*>(a);
    const auto* beltB = qobject_cast<const HrBeltDevice*>(b);
    if (!beltA || !beltB)
        return beltA && !beltB;
    // Whole seconds of the sighting as the key, not "less than a second apart": that relation is
    // not transitive, and a sort with it may leave the list in any order or read out of bounds.
    const auto second = [](const HrBeltDevice* belt) {
        const QDateTime seen = belt->getLastUpdate();
        return seen.isValid() ? seen.toMSecsSinceEpoch() / 1000
                              : std::numeric_limits<qint64>::min();
    };
    const qint64 secondA = second(beltA);
    const qint64 secondB = second(beltB);
    if (secondA != secondB)
        return secondA > secondB;
    return beltA->getRssi() > beltB->getRssi();
}
