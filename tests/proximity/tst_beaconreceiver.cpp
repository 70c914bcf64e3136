// The beacon receiver over loopback UDP on a port the test picks: decoding, arrival order, the
// sender's address as anchor, datagrams that are not whole; and a proximity detector fed by it,
// whose tables fill up to their cap and empty again when the tags fall silent.
#include "Communication/Network/BeaconReceiver.h"
#include "Helper.h"
#include "OrvaniTest.h"
#include "Proximity/BluetoothTag.h"
#include "Proximity/ProximityDetector.h"

#include <QDataStream>
#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>

namespace {

// What a beacon scanner sends.
QByteArray datagram(const QString& anchor, qint64 timeStamp, const QString& tag, qint8 rssi)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_12);
    stream << anchor << timeStamp << tag << rssi;
    return bytes;
}

// The receiver's reports as they reach the test's thread (queued, so the lists are only touched
// there).
struct Report
{
    QString anchor;
    QString tag;
    quint64 timeStamp;
    qint8 rssi;
};

class Collector : public QObject
{
public:
    explicit Collector(BeaconReceiver* receiver)
    {
        connect(receiver, &BeaconReceiver::newRSSI, this,
            [this](QString anchor, QString tag, quint64 timeStamp, qint8 rssi) {
                reports.append({anchor, tag, timeStamp, rssi});
            });
    }
    QList<Report> reports;
};

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

} // namespace

class TestBeaconReceiver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void decodesTheScannersBytes();
    void reportsEachDatagramInArrivalOrder();
    void datagramsThatAreNotWholeAreDropped_data();
    void datagramsThatAreNotWholeAreDropped();
    void cutReportsLeaveAFarTagFar();
    void detectorTablesFillAndExpire();

private:
    void send(const QByteArray& bytes);

    QThread* thread = nullptr;
    BeaconReceiver* receiver = nullptr;
    quint16 port = 0;
    QUdpSocket sender;
};

void TestBeaconReceiver::initTestCase()
{
    OrvaniTest::useProgramSettings();
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Proximity/thresholdNextProximity"), -70);
    helper->setSetting(QStringLiteral("Proximity/thresholdRoomLevelProximity"), -80);
    helper->setSetting(QStringLiteral("Proximity/mSecsToAverage"), 2000);
}

void TestBeaconReceiver::init()
{
    port = freeUdpPort();
    QVERIFY(port != 0);
    Helper::getInstance()->setSetting(
        QStringLiteral("Network/BeaconScannerUdpPort"), QString::number(port));
    thread = new QThread;
    receiver = new BeaconReceiver(nullptr);
    receiver->registerWorkerThread(thread, QStringLiteral("beaconReceiverWorkerThread"));
    QCOMPARE(thread->objectName(), QStringLiteral("beaconReceiverWorkerThread"));
    thread->start();
    // The socket is opened as the thread starts, before its event loop runs: a call queued to
    // the thread sees it bound.
    bool bound = false;
    BeaconReceiver* r = receiver;
    QMetaObject::invokeMethod(
        receiver,
        [r, &bound] {
            auto* socket = r->findChild<QUdpSocket*>();
            bound = socket && socket->state() == QAbstractSocket::BoundState;
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(bound);
}

void TestBeaconReceiver::cleanup()
{
    thread->quit();
    QVERIFY(thread->wait(5000));
    delete receiver;
    delete thread;
    receiver = nullptr;
    thread = nullptr;
}

void TestBeaconReceiver::send(const QByteArray& bytes)
{
    QCOMPARE(sender.writeDatagram(bytes, QHostAddress::LocalHost, port), qint64(bytes.size()));
}

void TestBeaconReceiver::decodesTheScannersBytes()
{
    // A null anchor, time stamp -1, tag "AB" in UTF-16 big-endian, RSSI -60, one byte too many.
    const QByteArray bytes = QByteArray::fromHex("ffffffff"
                                                 "ffffffffffffffff"
                                                 "00000004"
                                                 "00410042"
                                                 "c4"
                                                 "99");
    const std::optional<BeaconReceiver::Observation> observation = BeaconReceiver::decode(bytes);
    QVERIFY(observation);
    QVERIFY(observation->anchor.isNull());
    QCOMPARE(observation->timeStamp, qint64(-1));
    QCOMPARE(observation->tag, QStringLiteral("AB"));
    QCOMPARE(int(observation->rssi), -60);
}

void TestBeaconReceiver::reportsEachDatagramInArrivalOrder()
{
    Collector collector(receiver);
    send(datagram(QStringLiteral("scanner-7"), 1700000000123, QStringLiteral("AC:01"), qint8(-61)));
    send(datagram(QStringLiteral("scanner-7"), -1, QStringLiteral("AC:02"), qint8(-62)));
    QTRY_COMPARE_WITH_TIMEOUT(collector.reports.size(), 2, 5000);
    const QList<Report>& reports = collector.reports;
    QCOMPARE(reports.at(0).tag, QStringLiteral("AC:01"));
    QCOMPARE(reports.at(0).timeStamp, quint64(1700000000123));
    QCOMPARE(reports.at(0).rssi, qint8(-61));
    QCOMPARE(reports.at(1).tag, QStringLiteral("AC:02"));
    QCOMPARE(reports.at(1).timeStamp, ~quint64(0)); // -1, all bits set
    for (const Report& report : reports) {
        // The scanner's own name is replaced by its network address.
        const QHostAddress anchor(report.anchor);
        QVERIFY2(anchor.isEqual(QHostAddress::LocalHost, QHostAddress::ConvertV4MappedToIPv4),
            qPrintable(report.anchor));
    }
}

void TestBeaconReceiver::datagramsThatAreNotWholeAreDropped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray whole = datagram(QStringLiteral("s"), 42, QStringLiteral("AC:03"), qint8(-70));
    // The anchor "s" takes 4 + 2 bytes, the time stamp 8, the tag "AC:03" 4 + 10, the RSSI 1.
    QTest::newRow("last byte (the RSSI) missing") << whole.left(whole.size() - 1);
    QTest::newRow("cut inside the tag") << whole.left(6 + 8 + 4 + 3);
    QTest::newRow("cut inside the time stamp") << whole.left(6 + 5);
    QTest::newRow("cut inside the anchor's length") << whole.left(2);
    QTest::newRow("empty") << QByteArray();
    // A UTF-16 text cannot have an odd number of bytes.
    QTest::newRow("anchor of an odd byte count")
        << QByteArray::fromHex("00000003004100000000000000000100000000c4");
}

// A field cut short must not be read as 0 (an RSSI of 0 dBm is the strongest there is): the
// datagram is dropped, and the whole one sent after it is the only report.
void TestBeaconReceiver::datagramsThatAreNotWholeAreDropped()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!BeaconReceiver::decode(bytes));
    Collector collector(receiver);
    send(bytes);
    send(datagram(QStringLiteral("s"), 7, QStringLiteral("AC:04"), qint8(-71)));
    QTRY_VERIFY_WITH_TIMEOUT(!collector.reports.isEmpty(), 5000);
    QCOMPARE(collector.reports.first().tag, QStringLiteral("AC:04"));
    QCOMPARE(collector.reports.first().timeStamp, quint64(7));
    QCOMPARE(collector.reports.first().rssi, qint8(-71));
    QCOMPARE(collector.reports.size(), 1);
}

// A tag heard far away, then three datagrams of it with the last byte missing: it stays far. A
// near tag sent last is judged in the same round as everything before it.
void TestBeaconReceiver::cutReportsLeaveAFarTagFar()
{
    ProximityDetector detector(nullptr);
    connect(receiver, &BeaconReceiver::newRSSI, &detector,
        QOverload<QString, QString, qulonglong, qint8>::of(&ProximityDetector::newRSSI));
    const QString far = QStringLiteral("AC:23:3F:00:00:F0");
    const QString near = QStringLiteral("AC:23:3F:00:00:0E");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    send(datagram(QStringLiteral("s"), now, far, qint8(-90)));
    for (int i = 1; i <= 3; ++i) {
        const QByteArray whole = datagram(QStringLiteral("s"), now + i, far, qint8(-90));
        send(whole.left(whole.size() - 1));
    }
    send(datagram(QStringLiteral("s"), now + 4, near, qint8(-50)));
    QTRY_VERIFY_WITH_TIMEOUT(detector.isNextProximity(near), 5000);
    QVERIFY(!detector.isNextProximity(far));
    QCOMPARE(detector.rawTagCount(), 2);
}

void TestBeaconReceiver::detectorTablesFillAndExpire()
{
    ProximityDetector detector(nullptr);
    ProximityDetector::TableLimits limits;
    limits.maxTags = 4;
    limits.tagExpiryMs = 3000;
    detector.setTableLimits(limits);
    connect(receiver, &BeaconReceiver::newRSSI, &detector,
        QOverload<QString, QString, qulonglong, qint8>::of(&ProximityDetector::newRSSI));

    // Six tags in a row: the table holds the four heard last.
    for (int i = 0; i < 6; ++i) {
        send(datagram(QStringLiteral("s"), QDateTime::currentMSecsSinceEpoch(),
            QStringLiteral("AC:23:3F:00:00:%1").arg(i, 2, 10, QLatin1Char('0')), qint8(-55)));
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(detector.getCurrentBtTags().size(), 4, 5000);
    QStringList held;
    for (BluetoothTag* tag : detector.getCurrentBtTags())
        held << tag->getBtAdressString().right(2);
    QCOMPARE(held, (QStringList {"02", "03", "04", "05"}));
    QCOMPARE(detector.rawTagCount(), 4);
    QVERIFY(detector.isNextProximity(QStringLiteral("AC:23:3F:00:00:05")));

    // Silence: every tag and its record goes.
    QTRY_COMPARE_WITH_TIMEOUT(detector.rawTagCount(), 0, 10000);
    QVERIFY(detector.getCurrentBtTags().isEmpty());
    QVERIFY(!detector.isNextProximity(QStringLiteral("AC:23:3F:00:00:05")));
}

ORVANI_TEST_MAIN(TestBeaconReceiver)
#include "tst_beaconreceiver.moc"
