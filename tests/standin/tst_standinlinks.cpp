#include "HostView.h"
#include "OrvaniTest.h"
#include "SensorProbe.h"
#include "StandinBridgeLink.h"
#include "StandinDirectLink.h"
#include "StandinPtyLink.h"
#include "StandinSensor.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>

using namespace Standin;

namespace {

constexpr quint64 kSerial = 0xbeef01;
// Bound of a wait for replies or a connection that come in well under a second on an idle
// machine. Cut into bytes of 1 to 7 on a terminal, or a hundred blocks over a socket, they take
// many seconds in an instrumented build on a busy machine; a passing run never waits for the
// bound.
constexpr int kReplyWaitMs = 30000;

// Reads from a device until `frames` reply frames are complete, or the time is up. The stand-in
// lives in this thread, so the wait runs the event loop.
QVector<HostView::Frame> readFrames(
    QIODevice& device, int frames, int* reads = nullptr, int timeoutMs = kReplyWaitMs)
{
    QByteArray bytes;
    QVector<HostView::Frame> out;
    QSignalSpy ready(&device, &QIODevice::readyRead);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (device.bytesAvailable() > 0) {
            bytes += device.readAll();
            if (reads)
                ++*reads;
        }
        out.clear();
        if ((HostView::frames(bytes, &out) && out.size() >= frames) || timer.elapsed() >= timeoutMs)
            break;
        if (device.bytesAvailable() == 0)
            ready.wait(int(qMax<qint64>(1, timeoutMs - timer.elapsed())));
    }
    return out;
}

QByteArray pagesRequest(quint8 number, FlashAddress first, FlashAddress last)
{
    return HostView::request(
        number, "<GetFlashPages>", SensorProbe::address(first) + SensorProbe::address(last));
}

struct Host
{
    QTcpServer data;
    QTcpServer heartbeat;
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
    {
        return data.listen(address) && heartbeat.listen(address);
    }
    StandinBridgeLink::Options options() const
    {
        StandinBridgeLink::Options o;
        o.host = QHostAddress(QHostAddress::LocalHost);
        o.dataPort = data.serverPort();
        o.heartbeatPort = heartbeat.serverPort();
        o.reconnectMs = 10;
        return o;
    }
    static QTcpSocket* accept(QTcpServer& server)
    {
        QSignalSpy arrived(&server, &QTcpServer::newConnection);
        if (!server.hasPendingConnections() && !arrived.wait(kReplyWaitMs))
            return nullptr;
        return server.nextPendingConnection();
    }
};

} // namespace

class TestStandinLinks : public QObject
{
    Q_OBJECT
private slots:
    void ptyAnswersLikeASerialPort();
    void chunkedRepliesReassemble_data();
    void chunkedRepliesReassemble();
    void ptyDropAfterPages();
    void ptyShortRequestIsRefused();
    void ptyCarriesTheLiveStream();
    void sensorOnAWorkerThread();
    void directLinkInOneProcess();
    void bridgeCarriesBytesBothWays();
    void bridgeAnswersHeartbeats();
    void silentHeartbeat();
    void bridgeConnectsFromBoundAddress();
    void bridgeReconnectsAfterADrop();
    void bridgeWaitsForTheHost();
};

void TestStandinLinks::ptyAnswersLikeASerialPort()
{
    StandinSensor sensor(kSerial);
    StandinPtyLink link(&sensor);
    QString error;
    QVERIFY2(link.open(&error), qPrintable(error));
    QVERIFY(link.devicePath().startsWith(QLatin1String("/dev/pts/")));
    QCOMPARE(QFileInfo(link.path()).canonicalFilePath(), link.devicePath());
    // The port's lock file is named after the link, which no other test holds: the wait is only
    // a bound.
    QSerialPort port(link.path());
    QVERIFY(QTest::qWaitFor([&port] { return port.open(QIODevice::ReadWrite); }, 30000));
    port.write(HostView::request(0, "<GetSerial>") + HostView::request(1, "<GetConnected>"));
    const QVector<HostView::Frame> f = readFrames(port, 2);
    QCOMPARE(f.size(), 2);
    QCOMPARE(f.at(0).token, QByteArray("<SndSerial>"));
    QCOMPARE(HostView::be(f.at(0).data, 0, 8), kSerial);
    QCOMPARE(f.at(1).data, QByteArray(1, char(ConnectedUsb)));
    // The terminal outlives the port being closed and opened again.
    port.close();
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write(HostView::request(2, "<GetState>"));
    QCOMPARE(readFrames(port, 1).value(0).token, QByteArray("<SndState>"));
}

void TestStandinLinks::chunkedRepliesReassemble_data()
{
    QTest::addColumn<int>("maxChunk");
    QTest::newRow("as produced") << 0;
    QTest::newRow("1 to 7 bytes") << 7;
    QTest::newRow("1 to 3000 bytes") << 3000;
}

// However the bytes are cut, the host gets the same frames back.
void TestStandinLinks::chunkedRepliesReassemble()
{
    QFETCH(int, maxChunk);
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    QVERIFY(probe.configure(100, {{0x0113, 0, true, 2}}, 7));
    QVERIFY(probe.feature(FeatureRecord, true));
    sensor.advanceTime(10000);
    QVERIFY(probe.feature(FeatureRecord, false));
    StandinPtyLink link(&sensor);
    link.setShaping({maxChunk, 42});
    QVERIFY(link.open());
    // The port's lock file is named after the link, which no other test holds: the wait is only
    // a bound.
    QSerialPort port(link.path());
    QVERIFY(QTest::qWaitFor([&port] { return port.open(QIODevice::ReadWrite); }, 30000));
    const FlashAddress first = kFirstRecordingPage;
    const FlashAddress last = FlashAddress::fromLinear(first.linear() + 7);
    port.write(pagesRequest(10, first, last) + HostView::request(18, "<GetFirmware>"));
    int reads = 0;
    const QVector<HostView::Frame> f = readFrames(port, 9, &reads);
    QCOMPARE(f.size(), 9);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(f.at(i).number, quint8(10 + i));
        QCOMPARE(f.at(i).data,
            sensor.flash().readPage(FlashAddress::fromLinear(first.linear() + quint32(i))));
    }
    QCOMPARE(f.at(8).data.left(12), QByteArray("190513120000"));
    if (maxChunk == 7)
        QVERIFY(reads > 100);
}

void TestStandinLinks::ptyDropAfterPages()
{
    StandinSensor sensor(kSerial);
    StandinFaults faults;
    faults.dropLinkAfterPages = 3;
    sensor.setFaults(faults);
    StandinPtyLink link(&sensor);
    QSignalSpy detached(&link, &StandinLink::detached);
    QVERIFY(link.open());
    // The port's lock file is named after the link, which no other test holds: the wait is only
    // a bound.
    QSerialPort port(link.path());
    QVERIFY(QTest::qWaitFor([&port] { return port.open(QIODevice::ReadWrite); }, 30000));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("QSocketNotifier|Input/output error|Resource")));
    port.write(pagesRequest(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 9)));
    QCOMPARE(readFrames(port, 3).size(), 3);
    QVERIFY(detached.count() == 1 || detached.wait(5000));
    QVERIFY(!link.isAttached());
    // The host side sees the port fail: reading now gives an error instead of bytes.
    QTRY_VERIFY_WITH_TIMEOUT(
        port.error() != QSerialPort::NoError || !port.waitForReadyRead(10), 5000);
}

void TestStandinLinks::ptyShortRequestIsRefused()
{
    StandinSensor sensor(kSerial);
    StandinPtyLink link(&sensor);
    QVERIFY(link.open());
    // The port's lock file is named after the link, which no other test holds: the wait is only
    // a bound.
    QSerialPort port(link.path());
    QVERIFY(QTest::qWaitFor([&port] { return port.open(QIODevice::ReadWrite); }, 30000));
    port.write(HostView::request(6, "<GetFlashPages>", QByteArray(4, '\0')));
    const QVector<HostView::Frame> f = readFrames(port, 1);
    QCOMPARE(f.value(0).number, quint8(6));
    QCOMPARE(f.value(0).token, QByteArray("<NOK>"));
    QCOMPARE(int(qint8(f.value(0).data.at(0))), int(ErrorIncorrectArgumentLength));
}

void TestStandinLinks::ptyCarriesTheLiveStream()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(5);
    StandinPtyLink link(&sensor);
    QVERIFY(link.open());
    // The port's lock file is named after the link, which no other test holds: the wait is only
    // a bound.
    QSerialPort port(link.path());
    QVERIFY(QTest::qWaitFor([&port] { return port.open(QIODevice::ReadWrite); }, 30000));
    port.write(HostView::request(0, "<SetFeature>", QByteArray("\x04\x01", 2)));
    QByteArray stream;
    QTRY_VERIFY_WITH_TIMEOUT(
        (stream += port.readAll(), stream.count(QByteArray("\xBB\x66", 2)) > 20), 5000);
    QVERIFY(stream.startsWith(QByteArray("<msg>\x00<OK></msg>\r\n", 18)));
    const HostView::Header h = HostView::header(stream);
    QVERIFY(h.valid);
    QCOMPARE(h.serial, kSerial);
    port.write(HostView::request(1, "<SetFeature>", QByteArray("\x04\x00", 2)));
    QTRY_VERIFY_WITH_TIMEOUT(!sensor.isStreaming(), 5000);
}

// A sensor and its link moved to a thread of their own keep answering while the test's thread
// blocks in its reads, as host code under test may do.
void TestStandinLinks::sensorOnAWorkerThread()
{
    QThread thread;
    auto* sensor = new StandinSensor(kSerial);
    auto* link = new StandinPtyLink(sensor);
    QVERIFY(link->open());
    const QString path = link->path();
    sensor->moveToThread(&thread);
    link->moveToThread(&thread);
    connect(&thread, &QThread::finished, link, &QObject::deleteLater);
    connect(&thread, &QThread::finished, sensor, &QObject::deleteLater);
    thread.start();
    QSerialPort port(path);
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write(HostView::request(3, "<SetFeature>", QByteArray("\x04\x01", 2)));
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (bytes.count(QByteArray("\xBB\x66", 2)) < 10 && timer.elapsed() < 5000) {
        if (port.waitForReadyRead(100))
            bytes += port.readAll();
    }
    QVERIFY(bytes.startsWith(QByteArray("<msg>\x03<OK></msg>\r\n", 18)));
    QVERIFY(HostView::header(bytes).valid);
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void TestStandinLinks::directLinkInOneProcess()
{
    StandinSensor sensor(kSerial);
    StandinFaults faults;
    faults.dropLinkAfterPages = 2;
    sensor.setFaults(faults);
    StandinDirectLink link(&sensor);
    link.setShaping({16, 5});
    QSignalSpy received(&link, &StandinDirectLink::received);
    QSignalSpy detached(&link, &StandinLink::detached);
    link.write(HostView::request(0, "<GetSerial>")
        + pagesRequest(1, FlashAddress(0, 3, 0), FlashAddress(0, 3, 9)));
    QVERIFY(detached.wait(5000));
    QByteArray bytes;
    for (const QList<QVariant>& chunk : qAsConst(received)) {
        QVERIFY(chunk.at(0).toByteArray().size() <= 16);
        bytes += chunk.at(0).toByteArray();
    }
    QVector<HostView::Frame> f;
    QVERIFY(HostView::frames(bytes, &f));
    QCOMPARE(f.size(), 3);
    QCOMPARE(HostView::be(f.at(0).data, 0, 8), kSerial);
    // Bytes written while dropped go nowhere; after reattaching the sensor answers again.
    received.clear();
    link.write(HostView::request(4, "<GetState>"));
    link.reattach();
    link.write(HostView::request(5, "<GetState>"));
    QByteArray again;
    QTRY_VERIFY_WITH_TIMEOUT(
        (again += received.isEmpty() ? QByteArray() : received.takeFirst().at(0).toByteArray())
            .endsWith("</msg>\r\n"),
        5000);
    QCOMPARE(again, QByteArray("<msg>\x05<SndState>\x02</msg>\r\n", 25));
}

void TestStandinLinks::bridgeCarriesBytesBothWays()
{
    Host host;
    QVERIFY(host.listen());
    StandinSensor sensor(kSerial);
    StandinBridgeLink bridge(&sensor, host.options());
    bridge.setShaping({1000, 3});
    bridge.start();
    std::unique_ptr<QTcpSocket> data(Host::accept(host.data));
    QVERIFY(data);
    QCOMPARE(data->peerAddress(), QHostAddress(QHostAddress::LocalHost));
    data->write(HostView::request(0, "<GetSerial>"));
    data->write(HostView::request(1, "<GetComTest>"));
    const QVector<HostView::Frame> f = readFrames(*data, 101);
    QCOMPARE(f.size(), 101);
    QCOMPARE(HostView::be(f.at(0).data, 0, 8), kSerial);
    QCOMPARE(f.at(100).number, quint8(100));
    QCOMPARE(f.at(100).data, QByteArray(4096, '{'));
}

void TestStandinLinks::bridgeAnswersHeartbeats()
{
    Host host;
    QVERIFY(host.listen());
    StandinSensor sensor(kSerial);
    StandinBridgeLink::Options options = host.options();
    options.linkQuality = -1;
    StandinBridgeLink bridge(&sensor, options);
    bridge.start();
    std::unique_ptr<QTcpSocket> heartbeat(Host::accept(host.heartbeat));
    QVERIFY(heartbeat);
    heartbeat->write("HEARTBEAT");
    QTRY_COMPARE_WITH_TIMEOUT(
        heartbeat->bytesAvailable() + 0 >= 10 ? heartbeat->peek(10) : QByteArray(),
        QByteArray("HEARTBEAT\xFF", 10), 5000);
    heartbeat->readAll();
    // Two requests in one piece and one split in two give three answers.
    heartbeat->write("HEARTBEATHEARTBEATHEART");
    heartbeat->flush();
    QSignalSpy answered(&bridge, &StandinBridgeLink::heartbeatAnswered);
    QTRY_VERIFY_WITH_TIMEOUT(bridge.heartbeatsAnswered() == 3, 5000);
    heartbeat->write("BEAT");
    QTRY_VERIFY_WITH_TIMEOUT(bridge.heartbeatsAnswered() == 4, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(heartbeat->bytesAvailable(), qint64(30), 5000);
    QCOMPARE(heartbeat->readAll(), QByteArray("HEARTBEAT\xFF", 10).repeated(3));
}

void TestStandinLinks::silentHeartbeat()
{
    Host host;
    QVERIFY(host.listen());
    StandinSensor sensor(kSerial);
    StandinBridgeLink::Options options = host.options();
    options.heartbeatSilent = true;
    StandinBridgeLink bridge(&sensor, options);
    QSignalSpy received(&bridge, &StandinBridgeLink::heartbeatReceived);
    bridge.start();
    std::unique_ptr<QTcpSocket> heartbeat(Host::accept(host.heartbeat));
    std::unique_ptr<QTcpSocket> data(Host::accept(host.data));
    QVERIFY(heartbeat && data);
    heartbeat->write("HEARTBEAT");
    QVERIFY(received.wait(5000));
    // A round trip on the data connection after the heartbeat was seen: no answer came meanwhile.
    data->write(HostView::request(0, "<GetState>"));
    QCOMPARE(readFrames(*data, 1).size(), 1);
    QCOMPARE(heartbeat->bytesAvailable(), qint64(0));
    QCOMPARE(bridge.heartbeatsAnswered(), 0);
}

void TestStandinLinks::bridgeConnectsFromBoundAddress()
{
    Host host;
    QVERIFY(host.listen(QHostAddress::AnyIPv4));
    StandinSensor sensor(kSerial);
    StandinBridgeLink::Options options = host.options();
    options.bindAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    StandinBridgeLink bridge(&sensor, options);
    bridge.start();
    std::unique_ptr<QTcpSocket> data(Host::accept(host.data));
    std::unique_ptr<QTcpSocket> heartbeat(Host::accept(host.heartbeat));
    QVERIFY(data && heartbeat);
    QCOMPARE(data->peerAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
    QCOMPARE(heartbeat->peerAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
}

void TestStandinLinks::bridgeReconnectsAfterADrop()
{
    Host host;
    QVERIFY(host.listen());
    StandinSensor sensor(kSerial);
    StandinFaults faults;
    faults.dropLinkAfterPages = 2;
    sensor.setFaults(faults);
    StandinBridgeLink bridge(&sensor, host.options());
    QSignalSpy detached(&bridge, &StandinLink::detached);
    bridge.start();
    std::unique_ptr<QTcpSocket> data(Host::accept(host.data));
    QVERIFY(data);
    data->write(pagesRequest(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 39)));
    QCOMPARE(readFrames(*data, 2).size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(data->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(detached.count(), 1);
    // The bridge comes back with a new data connection, and the sensor answers in full again.
    std::unique_ptr<QTcpSocket> again(Host::accept(host.data));
    QVERIFY(again);
    again->write(pagesRequest(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 39)));
    QCOMPARE(readFrames(*again, 40).size(), 40);
}

void TestStandinLinks::bridgeWaitsForTheHost()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    StandinSensor sensor(kSerial);
    StandinBridgeLink::Options options;
    options.dataPort = port;
    options.heartbeatPort = port;
    options.reconnectMs = 20;
    StandinBridgeLink bridge(&sensor, options);
    QSignalSpy connected(&bridge, &StandinBridgeLink::dataConnected);
    bridge.start();
    QTcpServer late;
    QVERIFY(late.listen(QHostAddress::LocalHost, port));
    QVERIFY(connected.wait(5000));
}

ORVANI_TEST_MAIN(TestStandinLinks)
#include "tst_standinlinks.moc"
