// The listeners on a sensor's pushed bytes, registered with a controller and run on its parse
// thread: the recording header in the live stream, the live frames into tracks, and the
// Bluetooth LE scan result.

#include "FlashTestSupport.h"
#include "HostTracks.h"
#include "Helper.h"
#include "OrvaniTest.h"
#include "SensorGateway.h"

#include "Communication/Messages/LiveStreamParseHeader.h"
#include "Communication/Messages/ParseBtleScan.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Communication/Messages/StartBtleScan.h"

#include "StandinLiveStream.h"
#include "StandinRecords.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace FlashTest;

namespace {

// The upper limit of the polling checks, in milliseconds. QTRY macros return as soon as their
// condition holds, so the full time is spent only when a check fails.
constexpr int kWaitMs = 20000;

// Every gateway in these tests takes its serial from here, so no two cases share one. The counter
// is static and raised before it is returned, so the first serial ends in 1.
quint64 freshSerial()
{
    static quint64 next = 0x5C00000000000000ULL;
    return ++next;
}

// `seconds` of a live stream of the track set: the header (repeated every second) and frames.
QByteArray liveStream(const TrackSet& set, bool withSampleCrc, quint64 serial, quint64 id,
    int ms, quint32* samples)
{
    Standin::StandinLiveStream stream(set.tracks, set.baseFrequency, withSampleCrc, serial, id, 7);
    // The stream has to be advanced before its next sample number is read: that number is then the
    // count of samples generated, since they are numbered from 0. The tests pass it on to
    // liveTruth().
    const QByteArray bytes = stream.advanceTo(ms);
    *samples = stream.nextSampleNumber();
    return bytes;
}

// What the stream's generator produced for samples 0 .. count-1.
Standin::StandinTruth liveTruth(
    const TrackSet& set, bool withSampleCrc, quint64 serial, quint64 id, quint32 count)
{
    // Set, base frequency and CRC choice must be the ones given to liveStream(), or the truth
    // describes other samples than those sent.
    Standin::StandinSampler sampler(set.tracks, set.baseFrequency, withSampleCrc);
    Standin::StandinTruth truth;
    truth.serial = serial;
    truth.measurementId = id;
    truth.baseFrequency = set.baseFrequency;
    truth.tracks = sampler.truthTracks();
    // packet() is called for what it adds to truth.tracks; the packet it returns is not needed
    // here.
    for (quint32 n = 0; n < count; ++n)
        sampler.packet(n, &truth.tracks);
    return truth;
}

// Hands the bytes to the controller as raw chunks of 1..maxChunk bytes.
int feed(SensorGateway& gateway, const QByteArray& bytes, int maxChunk, quint32 seed)
{
    // A fixed seed cuts the chunks at the same places in each run, so a failure can be repeated.
    QRandomGenerator random(seed);
    int chunks = 0;
    for (int at = 0; at < bytes.size(); ++chunks) {
        // bounded() draws 0 to maxChunk-1, so adding 1 means a chunk is never empty and the loop
        // always moves on. The last chunk is trimmed to what is left: with maxChunk 7, a draw of 5
        // and 3 bytes remaining, 3 are sent.
        const int size = qMin(bytes.size() - at, 1 + int(random.bounded(maxChunk)));
        emit gateway.receivedDataFromDevice(gateway.serial, bytes.mid(at, size));
        at += size;
    }
    // liveFramesIntoTracks() compares this with the number of PacketComplete signals.
    return chunks;
}

// A scan push as the sensor frames it. The announced length is separate from the text, so that a
// case can announce more than it carries.
QByteArray push(quint16 announced, const QByteArray& text, quint8 number = 9)
{
    QByteArray data;
    appendBe(data, announced, 2);
    // The number goes in as one raw byte, not as a digit, and the two length bytes stand between
    // the tag and the text.
    return QByteArray("<msg>") + char(number) + "<PushBtleScan>" + data + text
        + "</msg>\r\n";
}

} // namespace

// Each test builds its own gateway and controller, registers one listener and sends bytes through
// the gateway's signal. Listeners run on another thread, so the tests settle the controller or
// poll before they look at results.
class TestStreamListeners : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void headerInTheStream();
    void headerWithTracksThatCannotBeRead_data();
    void headerWithTracksThatCannotBeRead();
    void liveFramesIntoTracks_data();
    void liveFramesIntoTracks();
    void liveFramesBeforeTheTracks_data();
    void liveFramesBeforeTheTracks();

    void scanPushFromTheSensor();
    void scanPushCases_data();
    void scanPushCases();
    void scanAnswerTimePasses();

private:
    // The session the tracks' chunk files are named in.
    QTemporaryDir session;
};

void TestStreamListeners::initTestCase()
{
    // Only debug output is switched off; warnings must still come through, as some cases wait for
    // one.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // The tracks name their chunk files below the session's folder.
    Helper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(session.path()).toString());
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
}

void TestStreamListeners::headerInTheStream()
{
    SensorGateway gateway(freshSerial());
    TestController controller(&gateway);
    quint32 samples = 0;
    const QByteArray stream = liveStream(trackSets().at(1), true, gateway.serial, 0x31, 3500, &samples);
    // The split below counts from the start of the stream, so the header's marker has to be at
    // byte 0 for 25 bytes to end inside the header.
    const int header = stream.indexOf(QByteArray::fromHex("dd88"));
    QCOMPARE(header, 0);

    auto* listener = new LiveStreamParseHeader(gateway.serial);
    // Once registered, the listener is deleted by the controller's side when it is done. The
    // QPointer turns null then, which lets the test see the deletion without touching a dead
    // object.
    QPointer<LiveStreamParseHeader> guard(listener);
    // The spies are attached before the listener is registered, because from then on it may report
    // from the parse thread.
    QSignalSpy frequency(listener, &ParseHeader::BaseFrequencyFound);
    QSignalSpy tracks(listener, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(listener, &ParseHeader::deviceTracksComplete);
    controller.addListeningMessage(listener);
    QVERIFY(listener->thread() != QThread::currentThread());

    // The header split over two chunks: found with the second.
    emit gateway.receivedDataFromDevice(gateway.serial, stream.left(25));
    controller.settle();
    QCOMPARE(frequency.count(), 0);
    // Bytes 25 to 424: the rest of the first header and the start of what follows. The last feed
    // goes on at 425, so the listener sees an unbroken stream.
    emit gateway.receivedDataFromDevice(gateway.serial, stream.mid(25, 400));
    controller.settle();
    QCOMPARE(frequency.count(), 1);
    // The quint16 is wrapped by fromValue() so that the expected variant has the type the signal
    // carries.
    QCOMPARE(frequency.at(0),
        (QVariantList {gateway.serial, quint64(0x31), QVariant::fromValue(quint16(50))}));
    QCOMPARE(tracks.count(), trackSets().at(1).tracks.size());
    QCOMPARE(complete.count(), 1);
    // Done: taken out and disposed of; the repeated headers later in the stream report nothing.
    QVERIFY(controller.listeningMessages(gateway.serial)->isEmpty());
    feed(gateway, stream.mid(425), 200, 1);
    controller.settle();
    QCOMPARE(frequency.count(), 1);
    // The deletion happens some time after the listener is taken out of the list, so it is polled
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
}

void TestStreamListeners::headerWithTracksThatCannotBeRead_data()
{
    // The header's track entries, and the warning that refuses it (none: it is reported).
    QTest::addColumn<QByteArray>("tracks");
    // A regular expression for the warning. An empty one marks the header as acceptable, and the
    // test derives its expected counts from that.
    QTest::addColumn<QString>("warning");
    // The first track is readable, yet the whole header is refused because of the second. The
    // recording and track numbers in the message are hexadecimal: 0x34 appears as 34 and 0x0210 as
    // 210.
    QTest::newRow("a scalar track of 3 bytes")
        << trackEntry(0x0110, 2, 1, 2) + trackEntry(0x0210, 3, 10, 0)
        << "Recording 34 of device [0-9a-f]+ announces track 210 with samples of 3 bytes, which "
           "cannot be read; the device's live samples are not read";
    QTest::newRow("a vector track of 5 bytes, its columns take 6")
        << trackEntry(0x0113, 5, 1, 2) << "announces track 113 with samples of 5 bytes";
    // Its values are passed over by their announced width.
    QTest::newRow("a track this program does not know, of 6 bytes")
        << trackEntry(0x0110, 2, 1, 2) + trackEntry(0x7777, 6, 1, 0) + trackEntry(0x0111, 2, 1, 2)
        << QString();
}

// A header announcing a track whose samples would be read from the wrong places is refused
// once, though the sensor repeats it: nothing is reported and the listener is done.
void TestStreamListeners::headerWithTracksThatCannotBeRead()
{
    QFETCH(QByteArray, tracks);
    QFETCH(QString, warning);
    SensorGateway gateway(freshSerial());
    TestController controller(&gateway);
    auto* listener = new LiveStreamParseHeader(gateway.serial);
    QPointer<LiveStreamParseHeader> guard(listener);
    QSignalSpy frequency(listener, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(listener, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(listener, &ParseHeader::deviceTracksComplete);
    controller.addListeningMessage(listener);
    // The expectation has to be in place before the first header is sent, since the warning comes
    // while it is parsed.
    if (!warning.isEmpty())
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(warning));

    const QByteArray header = recordingHeader(0x34, 100, {{gateway.serial, tracks}});
    // Three copies of the header, each followed by 40 filler bytes, stand for the sensor's
    // repeats. Only the first may have an effect.
    for (int repeat = 0; repeat < 3; ++repeat)
        emit gateway.receivedDataFromDevice(gateway.serial, header + QByteArray(40, char(0x11)));
    controller.settle();
    QVERIFY(controller.listeningMessages(gateway.serial)->isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
    const int reports = warning.isEmpty() ? 1 : 0;
    QCOMPARE(frequency.count(), reports);
    // The 3 is the number of tracks in the one accepted row, the unknown track included; it is not
    // the number of repeats. A new accepted row with another number of tracks would need this
    // changed.
    QCOMPARE(found.count(), reports * 3);
    QCOMPARE(complete.count(), reports);
}

void TestStreamListeners::liveFramesIntoTracks_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<bool>("withSampleCrc");
    QTest::addColumn<int>("maxChunk");
    QTest::newRow("vectors, sample CRC, small chunks") << 0 << true << 7;
    QTest::newRow("scalars, older firmware, larger chunks") << 1 << false << 300;
    QTest::newRow("quaternions, sample CRC, bursts beyond the buffer") << 2 << true << 5000;
}

void TestStreamListeners::liveFramesIntoTracks()
{
    QFETCH(int, set);
    QFETCH(bool, withSampleCrc);
    QFETCH(int, maxChunk);
    SensorGateway gateway(freshSerial());
    TestController controller(&gateway);
    quint32 samples = 0;
    const QByteArray stream
        = liveStream(trackSets().at(set), withSampleCrc, gateway.serial, 0x32, 4000, &samples);
    const Standin::StandinTruth truth
        = liveTruth(trackSets().at(set), withSampleCrc, gateway.serial, 0x32, samples);

    auto* listener = new ParseLiveStream(gateway.serial, 0x32);
    // The revision tells the parser whether frames carry a sample CRC, so it must agree with how
    // the stream was generated.
    listener->setFirmwareRevision(withSampleCrc ? 190513120000ULL : 170101000000ULL);
    // The tracks are entered before the listener is registered, so the first frames already find
    // them. liveFramesBeforeTheTracks() covers the other order.
    HostTracks host(truth, listener);
    QSignalSpy complete(listener, &ParseLiveStream::PacketComplete);
    controller.addListeningMessage(listener);

    const int chunks = feed(gateway, stream, maxChunk, quint32(set + 1));
    controller.settle();
    // The signal comes once for each chunk received, however many frames or parts of frames the
    // chunk holds.
    QCOMPARE(complete.count(), chunks);
    // It listens on until its controller removes it.
    QCOMPARE(controller.listeningMessages(gateway.serial)->size(), 1);
    QCOMPARE(listener->getPacketsDroppedByCrc(), quint32(0));
    compareTracks(truth, host);
}

void TestStreamListeners::liveFramesBeforeTheTracks_data()
{
    QTest::addColumn<quint32>("duration");
    QTest::addColumn<bool>("allKept");
    // The sensor's first frames travel with its header, before the host has entered the tracks.
    QTest::newRow("first frames") << quint32(2000) << true;
    // A stream whose tracks never came for longer than the parser holds: the newest bytes wait.
    QTest::newRow("more than is held") << quint32(60000) << false;
}

void TestStreamListeners::liveFramesBeforeTheTracks()
{
    QFETCH(quint32, duration);
    QFETCH(bool, allKept);
    SensorGateway gateway(freshSerial());
    TestController controller(&gateway);
    quint32 samples = 0;
    const QByteArray stream
        = liveStream(trackSets().at(0), true, gateway.serial, 0x33, duration, &samples);
    const Standin::StandinTruth truth
        = liveTruth(trackSets().at(0), true, gateway.serial, 0x33, samples);
    auto* listener = new ParseLiveStream(gateway.serial, 0x33);
    listener->setFirmwareRevision(190513120000ULL);
    controller.addListeningMessage(listener);
    if (!allKept) {
        OrvaniTest::allowMessage(
            QRegularExpression(QStringLiteral("no tracks yet; dropped the oldest")));
    }

    const int half = stream.size() / 2;
    // Checks the rows themselves: half of the short stream must fit in 64 KiB and half of the long
    // one must exceed it, or they would not test keeping and dropping.
    QCOMPARE(half > 64 * 1024, !allKept);
    feed(gateway, stream.left(half), 100, 3);
    // The first half has to be parsed before the tracks are entered below; otherwise some of it
    // could reach them directly.
    controller.settle();
    HostTracks host(truth, listener);
    feed(gateway, stream.mid(half), 100, 4);
    controller.settle();
    Track* first = host.tracks.front().get();
    const quint64 stored = first->getNumberOfSamples();
    // Whatever was dropped at the front, the newest sample must have arrived.
    QCOMPARE(first->getMaxSampleNumber(), samples - 1);
    if (allKept) {
        QCOMPARE(stored, quint64(samples));
        compareTracks(truth, host);
        return;
    }
    // The second half arrives with the tracks in place and part of the first half was held, so
    // more than half the samples are stored, but not all.
    QVERIFY(stored > samples / 2 && stored < quint64(samples));
    // Only the oldest samples may be missing, without gaps later on. With 1000 samples and 700
    // stored, the set holds 0 to 299. This relies on the first track having a value for every
    // sample number.
    QSet<quint32> early;
    for (quint32 n = 0; n < samples - quint32(stored); ++n)
        early.insert(n);
    compareTracks(truth, host, early);
}

void TestStreamListeners::scanPushFromTheSensor()
{
    SensorGateway gateway(freshSerial(), 13);
    gateway.sensor.setBtleScanDelayMs(0);
    TestController controller(&gateway);
    auto* listener = new ParseBtleScan(gateway.serial);
    QPointer<ParseBtleScan> guard(listener);
    QSignalSpy belts(listener, &ParseBtleScan::HeartBeltFound);
    QSignalSpy done(listener, &Message::messageDone);
    // The listener is registered before the scan is started, so the push cannot arrive unheard.
    controller.addListeningMessage(listener);
    QVERIFY(controller.scheduleMessage(new StartBtleScan(gateway.serial), false));
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
    QCOMPARE(done.count(), 1);
    QCOMPARE(belts.count(), 2);
    // All four values are passed as text, the signal strength included.
    QCOMPARE(belts.at(0),
        (QVariantList {"C4A8B1E2F301", "t2", "-67", "Belt A 0101"}));
    QCOMPARE(belts.at(1),
        (QVariantList {"D0F3E2A1B4C5", "t3", "-81", "Belt B 0202"}));
}

void TestStreamListeners::scanPushCases_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QStringList>("belts");
    QTest::addColumn<bool>("done");
    const QByteArray one("C4A8B1E2F301,t2 RSSI:-67 TYPE:CONN NAME:Belt A 0101");
    const QByteArray two("D0F3E2A1B4C5,t3 RSSI:-81 TYPE:CONN NAME:Belt B 0202");
    const QString a = "C4A8B1E2F301 t2 -67 Belt A 0101";
    const QString b = "D0F3E2A1B4C5 t3 -81 Belt B 0202";

    QTest::newRow("one belt") << QByteArrayList {push(quint16(one.size()), one)}
                              << QStringList {a} << true;
    // Each belt's text is 51 bytes and the line break adds one, so 103 are announced.
    QTest::newRow("two belts in text order")
        << QByteArrayList {push(quint16(one.size() + two.size() + 1), one + "\n" + two)}
        << QStringList {a, b} << true;
    // 60 bytes are announced but 48 of text follow. Even with the 8 bytes of the closing tag and
    // line end only 56 are there, so the listener stays registered.
    QTest::newRow("text shorter than announced: waits")
        << QByteArrayList {push(60, one.left(48))} << QStringList {} << false;
    QTest::newRow("no belt in the text: done all the same")
        << QByteArrayList {push(5, "nope!")} << QStringList {} << true;
    const QByteArray whole = push(quint16(one.size()), one);
    // The first 30 bytes are 22 of framing, up to and including the length, and 8 of the text, so
    // the cut falls inside the first address.
    QTest::newRow("in two blocks") << QByteArrayList {whole.left(30), whole.mid(30)}
                                   << QStringList {a} << true;
    QTest::newRow("behind a reply frame of another command")
        << QByteArrayList {QByteArray("<msg>\x05<OK></msg>\r\n") + whole} << QStringList {a} << true;
}

void TestStreamListeners::scanPushCases()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, belts);
    QFETCH(bool, done);
    SensorGateway gateway(freshSerial());
    TestController controller(&gateway);
    auto* listener = new ParseBtleScan(gateway.serial);
    QPointer<ParseBtleScan> guard(listener);
    QStringList found;
    // With this object as context, the lambda runs on the test's thread although the signal is
    // emitted on the parse thread. The list therefore needs no lock, but it fills only while
    // events are processed.
    connect(listener, &ParseBtleScan::HeartBeltFound, this,
        [&found](QString address, QString type, QString rssi, QString name) {
            found.append(QStringList {address, type, rssi, name}.join(' '));
        });
    controller.addListeningMessage(listener);
    for (const QByteArray& chunk : qAsConst(chunks))
        emit gateway.receivedDataFromDevice(gateway.serial, chunk);
    controller.settle();
    // Where no belt is expected this holds at once, and the check on the listener list below
    // decides the case.
    QTRY_COMPARE_WITH_TIMEOUT(found, belts, kWaitMs);
    QCOMPARE(controller.listeningMessages(gateway.serial)->isEmpty(), done);
    if (done)
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
}

void TestStreamListeners::scanAnswerTimePasses()
{
    SensorGateway gateway(freshSerial());
    TestController controller(&gateway);
    auto* listener = new ParseBtleScan(gateway.serial);
    QPointer<ParseBtleScan> guard(listener);
    // No bytes are sent in this test, so the time can only run out.
    listener->setAnswerTime(50);
    QSignalSpy aborted(listener, &Message::messageAborted);
    // The listener only reports that its time has passed; it is this connection that removes it.
    // The controller is the context, so the removal runs on the controller's thread. The removal
    // then leads to the one abort and the deletion checked below.
    connect(listener, &ParseBtleScan::answerTimePassed, &controller,
        [&controller](Message* m) { controller.removeListeningMessage(m); });
    controller.addListeningMessage(listener);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
    QCOMPARE(aborted.count(), 1);
    QVERIFY(controller.listeningMessages(gateway.serial)->isEmpty());
}

ORVANI_TEST_MAIN(TestStreamListeners)
#include "tst_streamlisteners.moc"
