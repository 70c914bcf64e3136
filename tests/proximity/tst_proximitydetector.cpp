// Proximity detection on synthetic beacon sequences, with a clock the test turns and the ticks
// the test calls: averages, verdicts in and out, records for the screens, the closest
// whitelisted tag, unknown tags, and the bounds of the tables.
#include "Helper.h"
#include "OrvaniTest.h"
#include "Proximity/BluetoothTag.h"
#include "Proximity/ProximityDetector.h"

#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

// Milliseconds since the epoch. Being fixed, it makes every age in the tests exact, whatever the
// real time is.
constexpr qint64 kStart = 1700000000000;
const QString kTag = QStringLiteral("AC:23:3F:00:00:01");

// Signals of one tag's verdicts, in the order they came, as "next+", "next-", "room+", "room-".
class Verdicts : public QObject
{
public:
    // Detector and collector live in the same thread, so the slots run inside the emit and the
    // lists are complete as soon as a tick returns.
    explicit Verdicts(ProximityDetector* detector)
    {
        connect(detector, &ProximityDetector::newNextProximity, this,
            [this](QString t) { add(t, "next+"); });
        connect(detector, &ProximityDetector::nextProximityGone, this,
            [this](QString t) { add(t, "next-"); });
        connect(detector, &ProximityDetector::newRoomLevelProximity, this,
            [this](QString t) { add(t, "room+"); });
        connect(detector, &ProximityDetector::roomLevelProximityGone, this,
            [this](QString t) { add(t, "room-"); });
    }
    // Hands out the verdicts of one tag and forgets them, so the next call shows only what came in
    // between. A tag without verdicts gives an empty list.
    QStringList take(const QString& tag)
    {
        const QStringList list = seen.value(tag);
        seen.remove(tag);
        return list;
    }

private:
    void add(const QString& tag, const char* what) { seen[tag].append(QString::fromLatin1(what)); }
    QMap<QString, QStringList> seen;
};

} // namespace

// Each test gets a fresh detector from init, feeds it reports stamped relative to the test's
// clock, and calls tick to have them judged. Nothing moves by itself: without a change to the
// clock no report ages, and without a tick no average is taken.
class TestProximityDetector : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nearTagIsReportedAtEveryTick();
    void thresholds_data();
    void thresholds();
    void tagFallsSilent();
    void averageOfZeroRemovesTheRecord();
    void reportsReplaceAndExpire();
    void timeStampsFarFromNowAreDropped_data();
    void timeStampsFarFromNowAreDropped();
    void closestWhitelistedTag();
    void unknownTags();
    void listsForTheScreens();
    void tagTableIsCapped();
    void reportsPerTagAreCapped();
    void silentTagsExpire();
    void longAddressesAreIgnored();
    void unknownTagTableIsBounded();

private:
    // Calls the detector's update by name through the meta-object. The direct connection runs it
    // before returning, so its results can be checked on the next line.
    void tick() { QMetaObject::invokeMethod(detector.get(), "update", Qt::DirectConnection); }

    // The detector reads this member through the function set in init, so a change takes effect at
    // its next look at the time.
    qint64 clock = kStart;
    std::unique_ptr<ProximityDetector> detector;
};

void TestProximityDetector::initTestCase()
{
    OrvaniTest::useProgramSettings();
    Helper* helper = Helper::getInstance();
    // Set before init builds the first detector. The tests rely on these numbers: near from -70,
    // same room from -80, and averages over the last 2000 ms.
    helper->setSetting(QStringLiteral("Proximity/thresholdNextProximity"), -70);
    helper->setSetting(QStringLiteral("Proximity/thresholdRoomLevelProximity"), -80);
    helper->setSetting(QStringLiteral("Proximity/mSecsToAverage"), 2000);
}

void TestProximityDetector::init()
{
    clock = kStart;
    detector = std::make_unique<ProximityDetector>(nullptr);
    detector->setClock([this] { return clock; });
    // The test calls the ticks itself.
    QTimer* tickTimer = detector->findChild<QTimer*>();
    QVERIFY(tickTimer && tickTimer->isActive());
    QCOMPARE(tickTimer->interval(), 300);
    // Otherwise a tick in real time could slip in whenever an event loop runs, and add verdicts
    // the test did not ask for.
    tickTimer->stop();
}

void TestProximityDetector::cleanup()
{
    detector.reset();
    // Records the detector dropped go with the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestProximityDetector::nearTagIsReportedAtEveryTick()
{
    Verdicts verdicts(detector.get());
    // Reports with and without an anchor count for the same tag: -60 and -66 average to -63, which
    // is above both thresholds.
    detector->newRSSI(QStringLiteral("10.0.0.9"), kTag, quint64(clock - 500), qint8(-60));
    detector->newRSSI(kTag, quint64(clock - 100), qint8(-66));
    tick();
    QCOMPARE(verdicts.take(kTag), (QStringList {"next+", "room+"}));
    QVERIFY(detector->isNextProximity(kTag) && detector->isRoomLevelProximity(kTag));
    QCOMPARE(detector->getCurrentBtTags().size(), 1);
    QCOMPARE(detector->getCurrentBtTags().first()->getRSSI(), -63);

    // Still near 300 ms later: gone and new again.
    clock += 300;
    tick();
    // Each tick first withdraws the verdicts of the tick before and then gives the new ones, so an
    // unchanged tag still yields all four signals.
    QCOMPARE(verdicts.take(kTag), (QStringList {"next-", "room-", "next+", "room+"}));

    // Silent for more than the window: out, and reported out at every tick.
    clock += 2000;
    tick();
    // The newest report is now 2400 ms old. The first pair withdraws the earlier verdicts, the
    // second reports the tag as out.
    QCOMPARE(verdicts.take(kTag), (QStringList {"next-", "room-", "next-", "room-"}));
    QVERIFY(!detector->isNextProximity(kTag) && !detector->isRoomLevelProximity(kTag));
    clock += 300;
    tick();
    // There was nothing left to withdraw, so only the pair for being out comes.
    QCOMPARE(verdicts.take(kTag), (QStringList {"next-", "room-"}));

    // Back in range.
    detector->newRSSI(kTag, quint64(clock - 10), qint8(-75));
    clock += 300;
    tick();
    // -75 lies between the thresholds: not near, but in the same room.
    QCOMPARE(verdicts.take(kTag), (QStringList {"next-", "room+"}));
    QVERIFY(!detector->isNextProximity(kTag) && detector->isRoomLevelProximity(kTag));
}

void TestProximityDetector::thresholds_data()
{
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<int>("average");
    QTest::addColumn<bool>("next");
    QTest::addColumn<bool>("room");
    // Both thresholds include their own value: -70 is still near and -80 still in the room, while
    // one less is out.
    QTest::newRow("-70") << QList<int> {-70} << -70 << true << true;
    QTest::newRow("-71") << QList<int> {-71} << -71 << false << true;
    // The sum is -212, and a third of it is cut towards zero. Rounding to the nearest would give
    // -71 and take the tag out of near.
    QTest::newRow("-70.67 truncates to -70") << QList<int> {-70, -71, -71} << -70 << true << true;
    QTest::newRow("-80") << QList<int> {-80} << -80 << false << true;
    QTest::newRow("-81") << QList<int> {-81} << -81 << false << false;
    QTest::newRow("strong") << QList<int> {-30, -40} << -35 << true << true;
}

void TestProximityDetector::thresholds()
{
    QFETCH(QList<int>, reports);
    QFETCH(int, average);
    QFETCH(bool, next);
    QFETCH(bool, room);
    qint64 stamp = clock - 1000;
    // Every report gets a time stamp of its own, because a second one with the same stamp would
    // replace the first.
    for (int rssi : reports)
        detector->newRSSI(kTag, quint64(stamp++), qint8(rssi));
    tick();
    QCOMPARE(detector->getCurrentBtTags().first()->getRSSI(), average);
    QCOMPARE(detector->isNextProximity(kTag), next);
    QCOMPARE(detector->isRoomLevelProximity(kTag), room);
}

void TestProximityDetector::tagFallsSilent()
{
    Verdicts verdicts(detector.get());
    // Taken in, but at 2500 ms already older than the averaging window.
    detector->newRSSI(kTag, quint64(clock - 2500), qint8(-50));
    tick();
    BluetoothTag* record = detector->getCurrentBtTags().value(0);
    QVERIFY(record);
    // -127 is the value of a tag that has no report left to average.
    QCOMPARE(record->getRSSI(), -127);
    QCOMPARE(record->getRSSIString(), QStringLiteral("-127"));
    QCOMPARE(detector->rawReportCount(kTag), 0);
    // The tag was never near, yet a tag that is out is reported as out, here and at the next tick.
    QCOMPARE(verdicts.take(kTag), (QStringList {"next-", "room-"}));
    clock += 300;
    tick();
    QCOMPARE(verdicts.take(kTag), (QStringList {"next-", "room-"}));
    QCOMPARE(detector->getCurrentBtTags().size(), 1); // the record stays while the tag is known
}

void TestProximityDetector::averageOfZeroRemovesTheRecord()
{
    QSignalSpy listChanged(detector.get(), &ProximityDetector::updateTagList);
    detector->newRSSI(kTag, quint64(clock - 100), qint8(-50));
    tick();
    QCOMPARE(listChanged.count(), 1);
    // Were the -50 still counted, the average with 1 and -1 would be -16 instead of 0.
    clock += 3000; // the -50 leaves the window
    detector->newRSSI(kTag, quint64(clock - 200), qint8(1));
    detector->newRSSI(kTag, quint64(clock - 100), qint8(-1));
    tick();
    // The count rises once when the record is made and once when it is removed.
    QCOMPARE(listChanged.count(), 2);
    QVERIFY(detector->getCurrentBtTags().isEmpty());
    // An average of 0 for a tag without record makes none.
    clock += 300;
    // The 1 and -1 from before are still in the window; together with 2 and -2 the average is
    // again 0.
    detector->newRSSI(kTag, quint64(clock - 150), qint8(2));
    detector->newRSSI(kTag, quint64(clock - 50), qint8(-2));
    tick();
    QVERIFY(detector->getCurrentBtTags().isEmpty());
}

void TestProximityDetector::reportsReplaceAndExpire()
{
    // The same time stamp twice: the second replaces the first.
    detector->newRSSI(kTag, quint64(clock - 100), qint8(-90));
    detector->newRSSI(kTag, quint64(clock - 100), qint8(-60));
    QCOMPARE(detector->rawReportCount(kTag), 1);
    // Stamped in the future: discarded at the next average.
    detector->newRSSI(kTag, quint64(clock + 5000), qint8(-10));
    tick();
    QCOMPARE(detector->getCurrentBtTags().first()->getRSSI(), -60);
    QCOMPARE(detector->rawReportCount(kTag), 1);
}

void TestProximityDetector::timeStampsFarFromNowAreDropped_data()
{
    QTest::addColumn<quint64>("stamp");
    QTest::addColumn<bool>("kept");
    // Read from the default limits, so the rows at and just beyond the bound follow if the default
    // changes.
    const qint64 bound = ProximityDetector::TableLimits().maxReportSkewMs;
    QTest::newRow("now") << quint64(kStart) << true;
    QTest::newRow("at the bound, before") << quint64(kStart - bound) << true;
    QTest::newRow("at the bound, after") << quint64(kStart + bound) << true;
    QTest::newRow("beyond the bound, before") << quint64(kStart - bound - 1) << false;
    QTest::newRow("beyond the bound, after") << quint64(kStart + bound + 1) << false;
    QTest::newRow("zero") << quint64(0) << false;
    // Negative as the scanner's signed number: the age computed from it overflowed.
    QTest::newRow("-1") << ~quint64(0) << false;
    // Only the top bit is set, the lowest number a signed 64-bit value holds. Subtracting it from
    // the present time gives a result that does not fit in 64 bits.
    QTest::newRow("most negative") << (quint64(1) << 63) << false;
    QTest::newRow("next to the most negative") << ((quint64(1) << 63) + 1) << false;
    QTest::newRow("largest positive") << ((quint64(1) << 63) - 1) << false;
}

// The time stamp comes from any host of the local network; only one near now takes part.
void TestProximityDetector::timeStampsFarFromNowAreDropped()
{
    QFETCH(quint64, stamp);
    QFETCH(bool, kept);
    detector->newRSSI(QStringLiteral("10.0.0.9"), kTag, stamp, qint8(-60));
    // Checked before the tick: a stamp out of bounds is turned away on arrival and does not even
    // enter its tag in the table.
    QCOMPARE(detector->rawTagCount(), kept ? 1 : 0);
    QCOMPARE(detector->rawReportCount(kTag), kept ? 1 : 0);
    tick();
    // Nothing is asked of the list for the kept rows, because a stamp within the bound may still
    // lie outside the averaging window.
    if (!kept)
        QVERIFY(detector->getCurrentBtTags().isEmpty());
}

void TestProximityDetector::closestWhitelistedTag()
{
    const QString a = QStringLiteral("AA:00"), b = QStringLiteral("BB:00"),
                  c = QStringLiteral("CC:00");
    detector->newRSSI(a, quint64(clock - 10), qint8(-60));
    detector->newRSSI(b, quint64(clock - 10), qint8(-60));
    detector->newRSSI(c, quint64(clock - 10), qint8(-40));
    detector->newRSSI(QStringLiteral("DD:00"), quint64(clock - 5000), qint8(-20)); // silent: -127
    tick();
    // A value that cannot be a result, so the call with an empty whitelist is seen to overwrite
    // it.
    QString mac = QStringLiteral("unchanged");
    qint8 rssi = 0;
    detector->getClosestTag(&mac, &rssi, {});
    QCOMPARE(mac, QString());
    QCOMPARE(int(rssi), -127);
    // The whitelist names b first, which shows that the tie is settled by address and not by
    // position in the list.
    detector->getClosestTag(&mac, &rssi, {b, a});
    QCOMPARE(mac, a); // equal averages: the lower address
    QCOMPARE(int(rssi), -60);
    // The tag at -40 is the strongest, but the whitelist holds its address in lower case and so
    // does not match it.
    detector->getClosestTag(&mac, &rssi, {a, c.toLower(), QStringLiteral("DD:00")});
    QCOMPARE(mac, a); // exact match only; a silent tag never wins
    // A whitelist with only a silent tag gives the same answer as an empty one.
    detector->getClosestTag(&mac, &rssi, {QStringLiteral("DD:00")});
    QCOMPARE(mac, QString());
    QCOMPARE(int(rssi), -127);
}

void TestProximityDetector::unknownTags()
{
    // Unknown tags are stamped in seconds, unlike the milliseconds of newRSSI.
    const qint64 nowSecs = clock / 1000;
    detector->unknownRSSI(
        QStringLiteral("11"), QStringLiteral("Phone"), quint64(nowSecs - 10), qint8(-40));
    detector->unknownRSSI(
        QStringLiteral("22"), QStringLiteral("BlueUp-7"), quint64(nowSecs - 10), qint8(-90));
    detector->unknownRSSI(
        QStringLiteral("33"), QStringLiteral("Watch"), quint64(nowSecs - 3600), qint8(-30));
    detector->unknownRSSI(QStringLiteral("44"), QStringLiteral("Old MiniBeacon"),
        quint64(nowSecs - 3600), qint8(-80));
    detector->unknownRSSI(
        QStringLiteral("55"), QStringLiteral("Tablet"), quint64(nowSecs + 100), qint8(-20));
    detector->unknownRSSI(
        QStringLiteral("66"), QStringLiteral("Laptop"), quint64(nowSecs - 5), qint8(-70));
    QStringList order;
    for (QObject* record : detector->getUnknownTags())
        order << qobject_cast<BluetoothTag*>(record)->getBtAdressString();
    // Ward beacons first (recent before old), then recent ones, stronger first; a time stamp in
    // the future is not recent.
    QCOMPARE(order, (QStringList {"22", "44", "11", "66", "55", "33"}));

    QSignalSpy named(
        qobject_cast<BluetoothTag*>(detector->getUnknownTags().at(0)), &BluetoothTag::nameChanged);
    // A report without a name updates strength and time but keeps the known name, so nameChanged
    // must not be sent.
    detector->unknownRSSI(QStringLiteral("22"), QString(), quint64(nowSecs), qint8(-50));
    auto* record = qobject_cast<BluetoothTag*>(detector->getUnknownTags().at(0));
    QCOMPARE(record->getName(), QStringLiteral("BlueUp-7"));
    QCOMPARE(record->getRSSI(), -50);
    QCOMPARE(record->getTimeStamp(), quint64(nowSecs));
    QCOMPARE(record->getScanTime(), QDateTime::fromSecsSinceEpoch(nowSecs));
    QCOMPARE(named.count(), 0);
    // The second report of 22 updated its entry and did not add a seventh.
    QCOMPARE(detector->unknownTagCount(), 6);
    detector->removeUnknown(QStringLiteral("22"));
    QCOMPARE(detector->unknownTagCount(), 5);
    QVERIFY(detector->getCurrentBtTags().isEmpty()); // unknown tags are another list
}

void TestProximityDetector::listsForTheScreens()
{
    detector->newRSSI(QStringLiteral("BB"), quint64(clock - 10), qint8(-80));
    detector->newRSSI(QStringLiteral("AA"), quint64(clock - 10), qint8(-60));
    detector->newRSSI(QStringLiteral("CC"), quint64(clock - 10), qint8(-40));
    tick();
    QStringList byAddress;
    for (BluetoothTag* record : detector->getCurrentBtTags())
        byAddress << record->getBtAdressString();
    // The reports came as BB, AA, CC, so this order is by address and not by arrival.
    QCOMPARE(byAddress, (QStringList {"AA", "BB", "CC"}));
    QStringList byStrength;
    // Read by property name through the meta-object, so renaming the property breaks this test
    // without a compile error.
    for (QObject* record : detector->getTagListSortedByProximity())
        byStrength << record->property("Address").toString();
    QCOMPARE(byStrength, (QStringList {"CC", "AA", "BB"}));
    QCOMPARE(detector->getCurrentBtTags().first()->property("RSSIString").toString(),
        QStringLiteral("-60"));
}

void TestProximityDetector::tagTableIsCapped()
{
    ProximityDetector::TableLimits limits;
    limits.maxTags = 3;
    detector->setTableLimits(limits);
    Verdicts verdicts(detector.get());
    QSignalSpy listChanged(detector.get(), &ProximityDetector::updateTagList);
    for (int i = 0; i < 3; ++i) {
        detector->newRSSI(QStringLiteral("T%1").arg(i), quint64(clock - 10), qint8(-50));
        // Moves the clock between reports, so that T0 is the tag heard longest ago, then T1, then
        // T2.
        clock += 1;
    }
    tick();
    QCOMPARE(detector->getCurrentBtTags().size(), 3);
    QVERIFY(detector->isNextProximity(QStringLiteral("T0")));
    // Throws away the verdicts so far, so that the next take shows only what the eviction sends.
    verdicts.take(QStringLiteral("T0"));

    // Two new tags push out the two heard least recently.
    detector->newRSSI(QStringLiteral("T2"), quint64(clock - 5), qint8(-50));
    clock += 1;
    detector->newRSSI(QStringLiteral("T3"), quint64(clock - 5), qint8(-50));
    detector->newRSSI(QStringLiteral("T4"), quint64(clock - 5), qint8(-50));
    QCOMPARE(detector->rawTagCount(), 3);
    // Sent while the new tags are taken in, before the next tick: a tag pushed out does not stay
    // near until then.
    QCOMPARE(verdicts.take(QStringLiteral("T0")), (QStringList {"next-", "room-"}));
    QVERIFY(!detector->isNextProximity(QStringLiteral("T0")));
    tick();
    QStringList held;
    for (BluetoothTag* record : detector->getCurrentBtTags())
        held << record->getBtAdressString();
    QCOMPARE(held, (QStringList {"T2", "T3", "T4"}));
    // A lower bound only, so further list signals do not fail the test.
    QVERIFY(listChanged.count() >= 3 + 2 + 2); // three made, two dropped, two made
}

void TestProximityDetector::reportsPerTagAreCapped()
{
    ProximityDetector::TableLimits limits;
    limits.maxReportsPerTag = 4;
    detector->setTableLimits(limits);
    // The first six reports are -100 and the last four -50. A cap of four that kept any older one
    // would pull the average below -50; with all ten it would be -80.
    for (int i = 0; i < 10; ++i)
        detector->newRSSI(kTag, quint64(clock - 1000 + i), qint8(i < 6 ? -100 : -50));
    QCOMPARE(detector->rawReportCount(kTag), 4);
    tick();
    QCOMPARE(detector->getCurrentBtTags().first()->getRSSI(), -50); // the newest four
}

void TestProximityDetector::silentTagsExpire()
{
    ProximityDetector::TableLimits limits;
    limits.tagExpiryMs = 10000;
    detector->setTableLimits(limits);
    QSignalSpy listChanged(detector.get(), &ProximityDetector::updateTagList);
    detector->newRSSI(kTag, quint64(clock - 10), qint8(-50));
    detector->newRSSI(QStringLiteral("other"), quint64(clock - 10), qint8(-50));
    tick();
    QCOMPARE(detector->getCurrentBtTags().size(), 2);

    // The tag falls silent; the other one keeps reporting.
    for (int i = 0; i < 40; ++i) {
        clock += 300;
        detector->newRSSI(QStringLiteral("other"), quint64(clock - 10), qint8(-50));
        tick();
    }
    QCOMPARE(detector->rawTagCount(), 1);
    QCOMPARE(detector->getCurrentBtTags().size(), 1);
    QCOMPARE(detector->getCurrentBtTags().first()->getBtAdressString(), QStringLiteral("other"));
    // Two records made and one dropped. The forty ticks that only refreshed the other tag sent no
    // list signal.
    QCOMPARE(listChanged.count(), 3);

    // A clock set back expires nothing at once.
    clock -= 3600 * 1000;
    // The tag was last heard an hour ahead of the clock now, so its age is negative and must not
    // count as expired.
    tick();
    QCOMPARE(detector->rawTagCount(), 1);
}

void TestProximityDetector::longAddressesAreIgnored()
{
    // One character over the longest address accepted; the same limit holds for known and unknown
    // tags. An address of exactly 64 is taken further down.
    const QString longAddress(65, QLatin1Char('A'));
    detector->newRSSI(longAddress, quint64(clock - 10), qint8(-50));
    detector->unknownRSSI(longAddress, QStringLiteral("x"), quint64(clock / 1000), qint8(-50));
    tick();
    QCOMPARE(detector->rawTagCount(), 0);
    QCOMPARE(detector->unknownTagCount(), 0);
    detector->newRSSI(QString(64, QLatin1Char('A')), quint64(clock - 10), qint8(-50));
    QCOMPARE(detector->rawTagCount(), 1);
}

void TestProximityDetector::unknownTagTableIsBounded()
{
    ProximityDetector::TableLimits limits;
    limits.maxUnknownTags = 2;
    limits.unknownTagExpiryMs = 60000;
    detector->setTableLimits(limits);
    // All reports carry the same second, so the order in which tags were heard can come only from
    // the detector's clock.
    const quint64 secs = quint64(clock / 1000);
    detector->unknownRSSI(QStringLiteral("U1"), QStringLiteral("a"), secs, qint8(-50));
    clock += 1;
    detector->unknownRSSI(QStringLiteral("U2"), QStringLiteral("b"), secs, qint8(-50));
    clock += 1;
    detector->unknownRSSI(
        QStringLiteral("U1"), QStringLiteral("a"), secs, qint8(-50)); // heard again
    clock += 1;
    detector->unknownRSSI(QStringLiteral("U3"), QStringLiteral("c"), secs, qint8(-50));
    QStringList held;
    for (QObject* record : detector->getUnknownTags())
        held << record->property("Address").toString();
    held.sort();
    // U1 was heard again after U2, which makes U2 the one to go when U3 arrives.
    QCOMPARE(held, (QStringList {"U1", "U3"}));

    // U3 was heard last, at the present clock, so this goes one millisecond past the expiry even
    // for it. Removal happens in the tick.
    clock += 60001;
    tick();
    QCOMPARE(detector->unknownTagCount(), 0);
}

ORVANI_TEST_MAIN(TestProximityDetector)
#include "tst_proximitydetector.moc"
