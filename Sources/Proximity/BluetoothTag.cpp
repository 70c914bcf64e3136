/*
 * Stores what was last reported about one tag and tells bound screens of each change through
 * signals. It also supplies the two orderings by which tag lists are sorted; both take plain
 * QObject pointers, so they can sort the lists handed to the screens.
 */
#include "BluetoothTag.h"

BluetoothTag::BluetoothTag() = default;

BluetoothTag::BluetoothTag(QString Address, qulonglong timeStamp, qint8 RSSI)
    : BtAdressString(std::move(Address))
    , timeStamp(timeStamp)
    , RSSI(RSSI)
{
}

QDateTime BluetoothTag::getScanTime() const
{
    return QDateTime::fromSecsSinceEpoch(qint64(timeStamp), Qt::LocalTime);
}

void BluetoothTag::setBtAdressString(const QString& address)
{
    // Stored before the signal goes out, so a slot that reads the property back gets the new
    // value. The other setters keep the same order.
    BtAdressString = address;
    emit addressChanged();
}

void BluetoothTag::setName(const QString& name)
{
    Name = name;
    emit nameChanged();
}

void BluetoothTag::setTimeStamp(quint64 seconds)
{
    timeStamp = seconds;
    emit timeChanged();
}

void BluetoothTag::setRSSI(qint8 rssi)
{
    RSSI = rssi;
    emit rssiChanged();
}

bool BluetoothTag::closerThan(QObject* a, QObject* b)
{
    auto* first = qobject_cast<BluetoothTag*>(a);
    auto* second = qobject_cast<BluetoothTag*>(b);
    if (!first || !second)
        return false;
    // Strengths are negative dBm values, so the greater number is the nearer tag: -50 sorts before
    // -70.
    return first->RSSI > second->RSSI;
}

bool BluetoothTag::higherInListThan(QObject* a, QObject* b)
{
    return higherInListThan(qobject_cast<BluetoothTag*>(a), qobject_cast<BluetoothTag*>(b),
        QDateTime::currentSecsSinceEpoch());
}

bool BluetoothTag::higherInListThan(const BluetoothTag* a, const BluetoothTag* b, qint64 nowSecs)
{
    if (!a || !b)
        return false;
    // The name may contain the mark anywhere, but letter case must match.
    auto isWardBeacon = [](const BluetoothTag* tag) {
        return tag->Name.contains(QLatin1String("MiniBeacon"))
            || tag->Name.contains(QLatin1String("BlueUp"));
    };
    auto isRecent = [nowSecs](const BluetoothTag* tag) {
        // A time stamp in the future does not count as recent.
        if (tag->timeStamp > quint64(nowSecs))
            return false;
        // The test above keeps this difference from going negative. A tag reported 2999 s ago is
        // recent, one reported 3000 s ago is not.
        return nowSecs - qint64(tag->timeStamp) < kRecentSecs;
    };
    const bool beaconA = isWardBeacon(a);
    const bool beaconB = isWardBeacon(b);
    // A group decides only when the two tags differ in it; otherwise the next criterion is asked.
    // A beacon at -90 therefore sorts before any other tag at -40.
    if (beaconA != beaconB)
        return beaconA;
    const bool recentA = isRecent(a);
    const bool recentB = isRecent(b);
    if (recentA != recentB)
        return recentA;
    return a->RSSI > b->RSSI;
}
