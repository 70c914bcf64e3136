/*
 * Turns a stream of signal reports into nearness signals and into tag records for the screens.
 * Reports only fill the raw map; a timer tick does the rest: it drops tags not heard for too long,
 * clears the previous averages, works out new ones and compares them with two thresholds. The
 * order matters, since clearing an average also ends the tag's nearness, which the new average may
 * then start again. Tags reported with a name go into a second map that takes no part in the
 * averaging.
 */
#include "ProximityDetector.h"

#include "BluetoothTag.h"
#include "Datalayer/DataContext.h"
#include "Helper.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

ProximityDetector::ProximityDetector(QObject* parent)
    : QObject(parent)
    , now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    init();
}

ProximityDetector::~ProximityDetector()
{
    // Records are made without a parent, so the two maps own them and must free them here.
    qDeleteAll(KnownBtTagMap);
    qDeleteAll(UnknownBtTagMap);
}

// Both thresholds are read here and kept, whereas pruneReports reads the averaging window anew at
// each call.
void ProximityDetector::init()
{
    Helper* helper = Helper::getInstance();
    thresholdNextProximity
        = qint8(helper->getSetting(QStringLiteral("Proximity/thresholdNextProximity")).toInt());
    thresholdRoomLevelProximity = qint8(
        helper->getSetting(QStringLiteral("Proximity/thresholdRoomLevelProximity")).toInt());
    updateTimer = new QTimer(this);
    updateTimer->setInterval(kTickMs);
    connect(updateTimer, &QTimer::timeout, this, &ProximityDetector::update);
    updateTimer->start();
}

// The anchor plays no part: reports of one tag from several scanners land in the same map and are
// averaged together.
void ProximityDetector::newRSSI(QString MacAnchor, QString MacTag, qulonglong timeStamp, qint8 RSSI)
{
    Q_UNUSED(MacAnchor)
    newRSSI(MacTag, timeStamp, RSSI);
}

void ProximityDetector::newRSSI(QString MacTag, qulonglong timeStamp, qint8 RSSI)
{
    if (MacTag.size() > tableLimits.maxAddressLength)
        return;
    // The time stamp is whatever a scanner on the network sent. One that is negative as a
    // signed number, or further from now than a tag is kept, can never be averaged; and the
    // ages computed from it later must stay within 64 bits.
    const qint64 reportMs = qint64(timeStamp);
    const qint64 nowMs = now();
    // The sign tests come first because the difference of two non-negative numbers cannot
    // overflow. With the default limit, a report 60000 ms old passes and one 60001 ms old is
    // dropped.
    if (reportMs < 0 || nowMs < 0 || std::abs(reportMs - nowMs) > tableLimits.maxReportSkewMs)
        return;
    // Only a tag not yet held can push another out; a further report of a held tag never does.
    if (!RssiRawMap.contains(MacTag) && RssiRawMap.size() >= tableLimits.maxTags)
        dropTag(leastRecentlyHeard(lastHeard));
    QMap<quint64, qint8>& reports = RssiRawMap[MacTag];
    // The time stamp is the key, so a second report of the tag with the same stamp replaces the
    // first.
    reports.insert(timeStamp, RSSI);
    // The map is sorted by time stamp, so its first entry is the oldest report.
    while (reports.size() > tableLimits.maxReportsPerTag)
        reports.erase(reports.begin());
    // Uses the detector's clock and not the report's stamp, so a scanner whose clock is off does
    // not change how long the tag is held.
    lastHeard.insert(MacTag, now());
}

void ProximityDetector::unknownRSSI(
    QString MacTag, QString TagName, qulonglong timeStamp, qint8 RSSI)
{
    if (MacTag.size() > tableLimits.maxAddressLength)
        return;
    BluetoothTag* record = UnknownBtTagMap.value(MacTag);
    if (!record) {
        if (UnknownBtTagMap.size() >= tableLimits.maxUnknownTags)
            dropUnknown(leastRecentlyHeard(unknownLastHeard));
        // Starts blank, since the setters below fill new and existing records alike and emit their
        // signals.
        record = makeRecord(QString(), 0, 0);
        UnknownBtTagMap.insert(MacTag, record);
    }
    record->setBtAdressString(MacTag);
    // A report without a name keeps the name learnt earlier.
    if (!TagName.isEmpty())
        record->setName(TagName);
    record->setTimeStamp(timeStamp);
    record->setRSSI(RSSI);
    unknownLastHeard.insert(MacTag, now());
}

void ProximityDetector::removeUnknown(QString MacTag)
{
    dropUnknown(MacTag);
}

BluetoothTag* ProximityDetector::makeRecord(
    const QString& address, qulonglong timeStamp, qint8 rssi)
{
    auto* record = new BluetoothTag(address, timeStamp, rssi);
    // The screens show the record; the detector decides when it goes.
    DataContext::current().keepWithCpp(record);
    return record;
}

void ProximityDetector::update()
{
    const qint64 nowMs = now();
    // Runs first, so that dropped tags are no longer averaged below.
    expireTables(nowMs);

    const QStringList averaged = RssiMapAverage.keys();
    for (const QString& tag : averaged) {
        QMap<quint64, qint8>& averages = RssiMapAverage[tag];
        bool stale = false;
        for (auto it = averages.constBegin(); it != averages.constEnd(); ++it) {
            // An average carries the time it was set. One made at the previous tick is about 300
            // ms old, over the 100 ms limit, and goes. A key in the future, after the clock was
            // set back, goes too.
            if (qint64(it.key()) > nowMs || nowMs - qint64(it.key()) > kStaleAverageMs)
                stale = true;
        }
        if (!stale)
            continue;
        averages.clear();
        markGone(tag);
    }

    const QDateTime nowTime = QDateTime::fromMSecsSinceEpoch(nowMs);
    const QStringList reported = RssiRawMap.keys();
    for (const QString& tag : reported) {
        const double average = filterRSSIaverage(tag, nowTime);
        // Truncation goes towards zero: reports of -70 and -71 average -70.5 and are stored as
        // -70, which still meets a threshold of -70.
        setAverage(tag, qulonglong(nowMs), qint8(std::trunc(average)));
    }
    populateProximityList();
}

QList<qint8> ProximityDetector::pruneReports(const QString& tag, qint64 nowMs)
{
    // Read at each call, so a changed setting takes effect at the next tick.
    const qint64 window
        = Helper::getInstance()->getBoundedIntSetting(QStringLiteral("Proximity/mSecsToAverage"));
    QList<qint8> counted;
    auto found = RssiRawMap.find(tag);
    if (found == RssiRawMap.end())
        return counted;
    QMap<quint64, qint8>& reports = found.value();
    for (auto it = reports.begin(); it != reports.end();) {
        const qint64 age = nowMs - qint64(it.key());
        // Both ends count. With a window of 5000 ms and now at 20000, stamps 15000 to 20000 are
        // kept, while 14999 and 20001 are deleted.
        if (age < 0 || age > window) {
            it = reports.erase(it);
        } else {
            counted.append(it.value());
            ++it;
        }
    }
    return counted;
}

double ProximityDetector::filterRSSIaverage(QString tag, QDateTime now)
{
    // A tag without usable reports yields kNoValue and not 0, because setAverage takes 0 as the
    // order to remove the tag's record.
    const QList<qint8> counted = pruneReports(tag, now.toMSecsSinceEpoch());
    if (counted.isEmpty())
        return kNoValue;
    double sum = 0.0;
    for (qint8 value : counted)
        sum += value;
    return sum / counted.size();
}

double ProximityDetector::filterRSSImedian(QString tag, QDateTime now)
{
    const QList<qint8> counted = pruneReports(tag, now.toMSecsSinceEpoch());
    if (counted.isEmpty())
        return kNoValue;
    return counted.at(counted.size() / 2);
}

void ProximityDetector::setAverage(QString MacTag, qulonglong timeStamp, qint8 RSSI)
{
    // A fresh map replaces the old one, so a tag has at most one average and last() is the current
    // one.
    QMap<quint64, qint8> average;
    average.insert(timeStamp, RSSI);
    RssiMapAverage.insert(MacTag, average);

    if (BluetoothTag* record = KnownBtTagMap.value(MacTag)) {
        if (RSSI != 0) {
            record->setRSSI(RSSI);
        } else {
            // Out of the map before the signal, so a slot that asks for the list no longer finds
            // it; the deferred deletion keeps the object valid until control is back in the event
            // loop.
            KnownBtTagMap.remove(MacTag);
            record->deleteLater();
            emit updateTagList();
        }
        return;
    }
    if (RSSI == 0)
        return;
    KnownBtTagMap.insert(MacTag, makeRecord(MacTag, 0, RSSI));
    // updateTagList tells of tags that come or go; a mere change of strength is announced by the
    // record's own signal.
    emit updateTagList();
}

void ProximityDetector::populateProximityList()
{
    // Below the threshold a tag is reported gone whether or not it was in the set; at or above
    // it, new only when it was not.
    auto verdict = [this](const QString& tag, qint8 average, qint8 threshold, QSet<QString>& set,
                       void (ProximityDetector::*entered)(QString),
                       void (ProximityDetector::*gone)(QString)) {
        if (average < threshold) {
            set.remove(tag);
            emit(this->*gone)(tag);
        } else if (!set.contains(tag)) {
            set.insert(tag);
            emit(this->*entered)(tag);
        }
    };
    for (auto it = RssiMapAverage.constBegin(); it != RssiMapAverage.constEnd(); ++it) {
        // update leaves an empty map behind when it clears an average, and last() must not be
        // called on that.
        if (it.value().isEmpty())
            continue;
        const qint8 average = it.value().last();
        // The two levels are judged independently. With thresholds of -60 and -80, an average of
        // -70 is room-level proximity but not next proximity.
        verdict(it.key(), average, thresholdNextProximity, nextProximity,
            &ProximityDetector::newNextProximity, &ProximityDetector::nextProximityGone);
        verdict(it.key(), average, thresholdRoomLevelProximity, roomLevelProximity,
            &ProximityDetector::newRoomLevelProximity, &ProximityDetector::roomLevelProximityGone);
    }
}

void ProximityDetector::getClosestTag(QString* mac, qint8* rssi, QStringList MacWhiteList)
{
    QString winner;
    // Starting at kNoValue with a strict comparison means that a tag without a value cannot win.
    // With no winner the caller gets an empty address and -127. On a tie, the address that sorts
    // first wins.
    qint8 best = kNoValue;
    for (auto it = RssiMapAverage.constBegin(); it != RssiMapAverage.constEnd(); ++it) {
        if (it.value().isEmpty() || !MacWhiteList.contains(it.key(), Qt::CaseSensitive))
            continue;
        const qint8 average = it.value().last();
        if (average > best) {
            winner = it.key();
            best = average;
        }
    }
    if (mac)
        *mac = winner;
    if (rssi)
        *rssi = best;
}

QList<QObject*> ProximityDetector::getUnknownTags()
{
    QList<BluetoothTag*> records = UnknownBtTagMap.values();
    // Taken once for the whole sort; if the time moved on between comparisons, a tag could change
    // group midway and the order would contradict itself.
    const qint64 nowSecs = now() / 1000;
    std::stable_sort(records.begin(), records.end(), [nowSecs](BluetoothTag* a, BluetoothTag* b) {
        return BluetoothTag::higherInListThan(a, b, nowSecs);
    });
    QList<QObject*> list;
    for (BluetoothTag* record : qAsConst(records))
        list.append(record);
    return list;
}

QList<QObject*> ProximityDetector::getTagListSortedByProximity()
{
    QList<QObject*> list;
    for (BluetoothTag* record : qAsConst(KnownBtTagMap))
        list.append(record);
    // The map yields records in address order and the sort is stable, so tags of equal strength
    // keep that order and do not jump about on the screens.
    std::stable_sort(list.begin(), list.end(), &BluetoothTag::closerThan);
    return list;
}

QList<BluetoothTag*> ProximityDetector::getCurrentBtTags()
{
    return KnownBtTagMap.values();
}

void ProximityDetector::markGone(const QString& tag)
{
    // remove() is true only for a tag that was in the set, so a tag not counted as near gives no
    // signal here.
    if (nextProximity.remove(tag))
        emit nextProximityGone(tag);
    if (roomLevelProximity.remove(tag))
        emit roomLevelProximityGone(tag);
}

// Clears each table that holds the tag, so no average or nearness outlives its reports.
void ProximityDetector::dropTag(const QString& tag)
{
    RssiRawMap.remove(tag);
    RssiMapAverage.remove(tag);
    lastHeard.remove(tag);
    markGone(tag);
    if (BluetoothTag* record = KnownBtTagMap.take(tag)) {
        record->deleteLater();
        emit updateTagList();
    }
}

void ProximityDetector::dropUnknown(const QString& tag)
{
    unknownLastHeard.remove(tag);
    if (BluetoothTag* record = UnknownBtTagMap.take(tag))
        record->deleteLater();
}

void ProximityDetector::expireTables(qint64 nowMs)
{
    auto expired = [nowMs](QHash<QString, qint64>& heard, qint64 limit) {
        // Collected first and dropped by the caller afterwards, because dropping removes entries
        // from the very hash walked here.
        QStringList tags;
        for (auto it = heard.begin(); it != heard.end(); ++it) {
            // A clock set back makes a tag count as heard now, never as heard in the future.
            if (it.value() > nowMs)
                it.value() = nowMs;
            if (nowMs - it.value() > limit)
                tags.append(it.key());
        }
        return tags;
    };
    for (const QString& tag : expired(lastHeard, tableLimits.tagExpiryMs))
        dropTag(tag);
    for (const QString& tag : expired(unknownLastHeard, tableLimits.unknownTagExpiryMs))
        dropUnknown(tag);
}

QString ProximityDetector::leastRecentlyHeard(const QHash<QString, qint64>& heard)
{
    QString oldest;
    qint64 oldestTime = 0;
    for (auto it = heard.constBegin(); it != heard.constEnd(); ++it) {
        // The hash has no fixed order, so equal times are settled by the smaller address; the
        // choice is then the same on each run.
        if (oldest.isEmpty() || it.value() < oldestTime
            || (it.value() == oldestTime && it.key() < oldest)) {
            oldest = it.key();
            oldestTime = it.value();
        }
    }
    return oldest;
}
