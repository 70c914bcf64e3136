#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class BluetoothTag;
class QDateTime;
class QTimer;

// Tag address -> (time stamp in ms since the epoch -> RSSI).
using MacTimeRssi = QMap<QString, QMap<quint64, qint8>>;

// Decides which Bluetooth LE tags are near this bed. Beacon scanners report each tag's signal
// strength (newRSSI); every 300 ms the detector averages each tag's reports of the last
// "Proximity/mSecsToAverage" ms and reports, per tag, next proximity (average at or above
// "Proximity/thresholdNextProximity") and room-level proximity (at or above
// "Proximity/thresholdRoomLevelProximity"). The verdicts are renewed at every tick: a tag that
// stays near is reported gone and new again each time. It keeps one BluetoothTag record per tag
// for the screens, and a second list of tags reported with their names (unknown tags).
//
// The tables are bounded: a tag address longer than TableLimits::maxAddressLength is ignored, and
// so is a report whose time stamp is negative (as a signed number) or lies further than
// maxReportSkewMs from now; a tag keeps at most maxReportsPerTag reports, at most maxTags tags
// (and maxUnknownTags unknown tags) are held, the one heard least recently making room for a new
// one, and a tag not heard for tagExpiryMs (unknown tags: unknownTagExpiryMs) is dropped with its
// record.
//
// Everything lives in the detector's thread; reports from the beacon receiver's thread arrive
// as queued calls, so no lock is needed.
class ProximityDetector : public QObject
{
    Q_OBJECT
public:
    struct TableLimits
    {
        int maxTags = 256;
        int maxReportsPerTag = 256;
        qint64 tagExpiryMs = 60000;
        int maxUnknownTags = 256;
        qint64 unknownTagExpiryMs = 3600000;
        int maxAddressLength = 64;
        // A report whose time stamp lies further than this from now, either way, is dropped.
        qint64 maxReportSkewMs = 60000;
    };

    // Milliseconds since 1970-01-01 UTC.
    using Clock = std::function<qint64()>;

    static constexpr int kTickMs = 300;
    // An average older than this is stale: shorter than the tick, so each tick drops the last.
    static constexpr qint64 kStaleAverageMs = 100;
    static constexpr qint8 kNoValue = -127;

    explicit ProximityDetector(QObject* parent = nullptr);
    ~ProximityDetector() override;

    void setTableLimits(const TableLimits& limits) { tableLimits = limits; }
    TableLimits limits() const { return tableLimits; }
    // Tests replace the clock.
    void setClock(Clock clock) { now = std::move(clock); }

    void setAverage(QString MacTag, qulonglong timeStamp, qint8 RSSI);
    void getClosestTag(QString* mac, qint8* rssi, QStringList MacWhiteList);

    // Table sizes, for the screens' diagnostics and the tests.
    int rawTagCount() const { return RssiRawMap.size(); }
    int rawReportCount(const QString& tag) const { return RssiRawMap.value(tag).size(); }
    int unknownTagCount() const { return UnknownBtTagMap.size(); }
    bool isNextProximity(const QString& tag) const { return nextProximity.contains(tag); }
    bool isRoomLevelProximity(const QString& tag) const { return roomLevelProximity.contains(tag); }

public slots:
    void newRSSI(QString MacAnchor, QString MacTag, qulonglong timeStamp, qint8 RSSI);
    void newRSSI(QString MacTag, qulonglong timeStamp, qint8 RSSI);
    // timeStamp in seconds since the epoch.
    void unknownRSSI(QString MacTag, QString TagName, qulonglong timeStamp, qint8 RSSI);
    void init();
    void removeUnknown(QString MacTag);
    QList<QObject*> getUnknownTags();
    QList<QObject*> getTagListSortedByProximity();
    QList<BluetoothTag*> getCurrentBtTags();

signals:
    void newNextProximity(QString tag);
    void nextProximityGone(QString tag);
    void newRoomLevelProximity(QString tag);
    void roomLevelProximityGone(QString tag);
    void updateTagList();

private slots:
    void update();

private:
    void populateProximityList();
    double filterRSSIaverage(QString tag, QDateTime now);
    double filterRSSImedian(QString tag, QDateTime now);
    // The reports of the tag within the averaging window, oldest first; older and future ones
    // are deleted.
    QList<qint8> pruneReports(const QString& tag, qint64 nowMs);
    BluetoothTag* makeRecord(const QString& address, qulonglong timeStamp, qint8 rssi);
    void markGone(const QString& tag);
    void dropTag(const QString& tag);
    void dropUnknown(const QString& tag);
    void expireTables(qint64 nowMs);
    // The tag of the map heard least recently.
    static QString leastRecentlyHeard(const QHash<QString, qint64>& lastHeard);

    QMap<QString, BluetoothTag*> KnownBtTagMap;
    QMap<QString, BluetoothTag*> UnknownBtTagMap;
    MacTimeRssi RssiRawMap;
    MacTimeRssi RssiMapAverage;
    QTimer* updateTimer = nullptr;
    QSet<QString> nextProximity;
    QSet<QString> roomLevelProximity;
    qint8 thresholdNextProximity = 0;
    qint8 thresholdRoomLevelProximity = 0;

    TableLimits tableLimits;
    // When each tag was last reported, on the detector's clock.
    QHash<QString, qint64> lastHeard;
    QHash<QString, qint64> unknownLastHeard;
    Clock now;
};
