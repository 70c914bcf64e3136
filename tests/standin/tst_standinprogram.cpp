#include "HostView.h"
#include "OrvaniTest.h"
#include "SensorProbe.h"
#include "StandinTruth.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace Standin;

namespace {

// Bound of a wait for the program's start, its replies or its files, which take well under a
// second on an idle machine and many seconds in an instrumented build on a busy one; a passing
// run never waits for the bound.
constexpr int kWaitMs = 30000;

QVector<HostView::Frame> exchange(QIODevice& device, const QByteArray& request, int frames)
{
    device.write(request);
    QByteArray bytes;
    QVector<HostView::Frame> out;
    QSignalSpy ready(&device, &QIODevice::readyRead);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kWaitMs) {
        bytes += device.readAll();
        out.clear();
        if (HostView::frames(bytes, &out) && out.size() >= frames)
            break;
        ready.wait(100);
    }
    return out;
}

// Starts the program and collects the lines it prints first.
bool start(QProcess& process, const QStringList& arguments, int lines, QStringList* printed)
{
    process.start(QStringLiteral(ORVANI_STANDIN_PROGRAM), arguments);
    if (!process.waitForStarted(kWaitMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (printed->size() < lines && timer.elapsed() < kWaitMs) {
        if (!process.canReadLine() && !process.waitForReadyRead(200))
            continue;
        while (process.canReadLine())
            printed->append(QString::fromLocal8Bit(process.readLine()).trimmed());
    }
    return printed->size() >= lines;
}

// A failed check leaves no program running behind the test.
auto reaper(QProcess& process)
{
    return qScopeGuard([&process]() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    });
}

bool stop(QProcess& process)
{
    process.terminate();
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

class TestStandinProgram : public QObject
{
    Q_OBJECT
private slots:
    void sensorsOnPseudoTerminals();
    void fastRecordingOverABridge();
    void badOptionsStopIt_data();
    void badOptionsStopIt();
};

void TestStandinProgram::sensorsOnPseudoTerminals()
{
    QProcess process;
    const auto guard = reaper(process);
    QStringList printed;
    QVERIFY(start(process,
        {QStringLiteral("--serial"), QStringLiteral("abc,DEF1"), QStringLiteral("--firmware"),
            QStringLiteral("180101000000M4KQ"), QStringLiteral("--refuse"),
            QStringLiteral("GetState=-20")},
        2, &printed));
    const QRegularExpression line(QStringLiteral("^sensor ([0-9a-f]+) on (/\\S+)$"));
    QStringList serials;
    for (const QString& text : printed) {
        const QRegularExpressionMatch m = line.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        serials.append(m.captured(1));
        QSerialPort port(m.captured(2));
        QVERIFY(port.open(QIODevice::ReadWrite));
        const QVector<HostView::Frame> f = exchange(port,
            HostView::request(0, "<GetSerial>") + HostView::request(1, "<GetFirmware>")
                + HostView::request(2, "<GetState>"),
            3);
        QCOMPARE(f.size(), 3);
        QCOMPARE(QString::number(HostView::be(f.at(0).data, 0, 8), 16), serials.last());
        QCOMPARE(f.at(1).data, QByteArray("180101000000M4KQ"));
        QCOMPARE(f.at(2).token, QByteArray("<NOK>"));
    }
    QCOMPARE(serials, QStringList({QStringLiteral("abc"), QStringLiteral("def1")}));
    QVERIFY(stop(process));
}

// At 600 times real speed a minute of recording takes a tenth of a second; the truth file and an
// upload over the bridge agree.
void TestStandinProgram::fastRecordingOverABridge()
{
    QTcpServer data;
    QTcpServer heartbeat;
    QVERIFY(data.listen(QHostAddress::LocalHost));
    QVERIFY(heartbeat.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess process;
    const auto guard = reaper(process);
    QStringList printed;
    QVERIFY(start(process,
        {QStringLiteral("--serial"), QStringLiteral("77"), QStringLiteral("--tcp"),
            QStringLiteral("127.0.0.1"), QStringLiteral("--data-port"),
            QString::number(data.serverPort()), QStringLiteral("--heartbeat-port"),
            QString::number(heartbeat.serverPort()), QStringLiteral("--time-factor"),
            QStringLiteral("600"), QStringLiteral("--truth-dir"), dir.path(),
            QStringLiteral("--chunk"), QStringLiteral("500")},
        1, &printed));
    QVERIFY(printed.first().startsWith(QLatin1String("sensor 77 bridge to 127.0.0.1")));
    QSignalSpy arrived(&data, &QTcpServer::newConnection);
    QVERIFY(data.hasPendingConnections() || arrived.wait(kWaitMs));
    std::unique_ptr<QTcpSocket> link(data.nextPendingConnection());

    // A timed recording of one minute: the sensor starts and stops it on its own clock, so the
    // amount of data does not depend on how busy this machine is. A sensor armed after its start
    // time starts late (at 600 times, one virtual second is less than 2 ms of this machine's
    // time): so its clock is first set far before the window, the window and the feature follow,
    // and the clock is set to one second before the start last. The window then opens one
    // virtual second after the last request, however long the requests took.
    const QByteArray id = QByteArray::fromHex("00000000000000aa");
    const QByteArray longBefore = QByteArray::fromHex("00000000");
    const QByteArray t0 = QByteArray::fromHex("65000000");
    const QByteArray recStart = QByteArray::fromHex("65000001");
    const QByteArray recStop = QByteArray::fromHex("6500003d");
    const QVector<HostView::Frame> setup = exchange(*link,
        HostView::request(0, "<SetMeasID>", id) + HostView::request(1, "<SetTime>", longBefore)
            + HostView::request(2, "<SetRecEnd>", recStop)
            + HostView::request(3, "<SetRecStart>", recStart)
            + HostView::request(4, "<SetFeature>", QByteArray("\x10\x01", 2))
            + HostView::request(5, "<SetTime>", t0),
        6);
    QCOMPARE(setup.size(), 6);
    for (const HostView::Frame& f : setup)
        QCOMPARE(f.token, QByteArray("<OK>"));
    const QString path = dir.filePath(StandinTruth::defaultFileName(0x77, 0xaa));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), kWaitMs);
    StandinTruth truth;
    QString error;
    QVERIFY2(StandinTruth::readFile(path, &truth, &error), qPrintable(error));
    QCOMPARE(truth.tracks.size(), 6); // the factory track list
    QCOMPARE(truth.tracks.at(0).sampleCount(), 6001);
    QCOMPARE(truth.timeStamp, quint32(0x65000001));

    const FlashAddress first = FlashAddress::fromPacked(truth.startAddress);
    const FlashAddress last = FlashAddress::fromPacked(truth.stopAddress);
    const QVector<HostView::Frame> headerPage
        = exchange(*link, HostView::request(6, "<GetFlashPage>", SensorProbe::address(first)), 1);
    const HostView::Header h = HostView::header(headerPage.value(0).data);
    QVERIFY(h.valid);
    QVector<qint64> firstTrack;
    quint8 number = 7;
    for (quint32 from = first.linear() + 1; from <= last.linear(); from += 40) {
        const quint32 to = qMin(last.linear(), from + 39);
        const QVector<HostView::Frame> pages = exchange(*link,
            HostView::request(number, "<GetFlashPages>",
                SensorProbe::address(FlashAddress::fromLinear(from))
                    + SensorProbe::address(FlashAddress::fromLinear(to))),
            int(to - from + 1));
        QCOMPARE(pages.size(), int(to - from + 1));
        number = quint8(number + pages.size());
        for (const HostView::Frame& page : pages) {
            for (const HostView::Sample& s :
                HostView::packets(page.data, layoutOf(h.tracks), true).samples)
                firstTrack += s.values.at(0);
        }
    }
    QCOMPARE(firstTrack, truth.tracks.at(0).raw);
    QVERIFY(stop(process));
}

void TestStandinProgram::badOptionsStopIt_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("serial") << QStringList {QStringLiteral("--serial"), QStringLiteral("xyz")};
    QTest::newRow("crc target") << QStringList {
        QStringLiteral("--corrupt-crc"), QStringLiteral("everything")};
    QTest::newRow("refusal") << QStringList {
        QStringLiteral("--refuse"), QStringLiteral("GetState")};
    QTest::newRow("time factor") << QStringList {
        QStringLiteral("--time-factor"), QStringLiteral("-1")};
    QTest::newRow("address") << QStringList {QStringLiteral("--tcp"), QStringLiteral("nowhere")};
}

void TestStandinProgram::badOptionsStopIt()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(QStringLiteral(ORVANI_STANDIN_PROGRAM), arguments);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().startsWith("orvani-standin: "));
}

ORVANI_TEST_MAIN(TestStandinProgram)
#include "tst_standinprogram.moc"
