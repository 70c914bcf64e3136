/*
 * Drives a StandinSensor inside the test process and checks its answers, its flash contents and
 * its faults. SensorProbe sends requests as framed bytes, and HostView takes the answers apart the
 * way a host would, so the sensor's encoders are not tested against themselves. Recordings follow
 * one path: configure the tracks, switch recording on, advance the clock, switch it off, then
 * upload the pages and compare them with the StandinTruth the sensor kept. Tests that count
 * samples set the time factor to 0 and move the clock with advanceTime(), which makes the counts
 * exact.
 */
#include "HostView.h"
#include "OrvaniTest.h"
#include "SensorProbe.h"
#include "StandinSensor.h"
#include "StandinTruth.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

using namespace Standin;

// QFETCH and addColumn carry values in a QVariant, which needs this type declared. The macro has
// to stand at global scope and ahead of its first use as a column.
Q_DECLARE_METATYPE(QVector<TrackRow>)

namespace {

constexpr quint64 kSerial = 0x1a2b3c4d;
// Eight different bytes, so that a swapped or shifted byte in any record shows up.
constexpr quint64 kMeasurement = 0x0123456789abcdefULL;

// The first byte is made a QByteArray so that + joins bytes; two plain chars would be added up as
// integers. Example: 3900 is 0x0F3C and gives 0f 3c.
QByteArray u16(quint16 v)
{
    return QByteArray(1, char(v >> 8)) + char(v);
}
QByteArray u32(quint32 v)
{
    return u16(quint16(v >> 16)) + u16(quint16(v));
}
QByteArray u64(quint64 v)
{
    return u32(quint32(v >> 32)) + u32(quint32(v));
}

// The first twelve characters are compared as one number, which is too large for 32 bits.
// 190513120000 lies above the limit and has the sample CRC, 170601000000 lies below and has none;
// the limit itself counts as without.
bool firmwareHasSampleCrc(const QByteArray& firmware)
{
    return firmware.left(12).toULongLong() > 170704000000ULL;
}

// What the host would make of a whole recording: every sample of every transmitted track.
struct Uploaded
{
    HostView::Header header;
    // Stays value-initialised when the table has no entry at the index asked for.
    HostView::MatEntry entry {};
    // A local track is one that the layout from the header gives values for. Tracks that are not
    // transmitted take no index here, so these indices can differ from those of the header's track
    // list.
    QVector<QVector<quint32>> numbers; // per local track
    QVector<QVector<qint64>> values; // per local track, columns flattened
    // Packets left out because their sample CRC failed, summed over the pages.
    int droppedByCrc = 0;
    int pagesEndingEarly = 0; // pages whose packets stopped at broken flags
    QVector<QByteArray> rawPages;
};

// Reads one recording the way a host does: table entry, header page, then the sample pages,
// decoded with the widths the header gives. A missing entry or an invalid header ends it early and
// leaves numbers and values empty, so callers that expect damage should read them with value() and
// not at().
Uploaded upload(SensorProbe& probe, const QByteArray& firmware, int matIndex = 0)
{
    Uploaded u;
    const auto mat = HostView::matEntries(probe.page(kMatStart));
    if (mat.size() <= matIndex)
        return u;
    u.entry = mat.at(matIndex);
    const FlashAddress start = FlashAddress::fromPacked(u.entry.start);
    u.header = HostView::header(probe.page(start));
    if (!u.header.valid)
        return u;
    const HostView::Layout layout = layoutOf(u.header.tracks);
    u.numbers.resize(layout.size());
    u.values.resize(layout.size());
    // The header has a page to itself; samples begin on the next one and run through the stop
    // page.
    u.rawPages = probe.pages(start.linear() + 1, FlashAddress::fromPacked(u.entry.stop).linear());
    for (const QByteArray& page : qAsConst(u.rawPages)) {
        // Each page is parsed on its own, so damage in one page can't shift the packets of the
        // next.
        const HostView::PageResult r
            = HostView::packets(page, layout, firmwareHasSampleCrc(firmware));
        u.droppedByCrc += r.droppedByCrc;
        for (const HostView::Sample& s : r.samples) {
            for (int i = 0; i < s.values.size(); ++i) {
                // A down-sampled track has no value in most packets. Skipping both appends keeps
                // the sample numbers in step with the values.
                if (s.values.at(i).isEmpty())
                    continue;
                u.numbers[i].append(s.number);
                u.values[i] += s.values.at(i);
            }
        }
        // The unused tail of a page also stops the parser, as erased bytes make no valid flags.
        // That is a normal end and is not counted.
        if (r.endedOnBadFlags && !r.endedOnErased)
            ++u.pagesEndingEarly;
    }
    return u;
}

// A row holds the track id, the down-sampling, whether the track is transmitted, and the config
// index. The order matters to the tests: the three accelerometer axes have indices 0 to 2 and the
// three gyroscope axes 3 to 5.
QVector<TrackRow> motionTracks(quint8 config)
{
    return {{0x0110, 0, true, config}, {0x0111, 0, true, config}, {0x0112, 0, true, config},
        {0x0120, 0, true, config}, {0x0121, 0, true, config}, {0x0122, 0, true, config}};
}

// Records `durationMs` of the given tracks and returns the recording's truth.
StandinTruth record(StandinSensor& sensor, SensorProbe& probe, quint16 f,
    const QVector<TrackRow>& tracks, qint64 durationMs)
{
    // A step the sensor refuses returns a default StandinTruth, so a test should check the result
    // before it relies on it.
    if (!probe.configure(f, tracks, kMeasurement) || !probe.feature(FeatureRecord, true))
        return {};
    sensor.advanceTime(durationMs);
    // The recording has to be stopped before its truth is taken, because the stop address and the
    // closed mark come with the stop.
    if (!probe.feature(FeatureRecord, false) || sensor.recordings().isEmpty())
        return {};
    return sensor.recordings().last();
}

// Cuts the live frames (aa 55, length, payload, bb 66) out of a stream that also carries headers,
// and joins their payloads. A frame counts only if its two end bytes stand where the length puts
// them, so a chance aa 55 elsewhere is not enough.
QByteArray liveFramesPayload(const QByteArray& stream, int* frames)
{
    QByteArray payload;
    *frames = 0;
    // The smallest frame, with an empty payload, has five bytes, so i + 4 must still lie inside
    // the stream.
    for (int i = 0; i + 4 < stream.size(); ++i) {
        if (quint8(stream.at(i)) != 0xAA || quint8(stream.at(i + 1)) != 0x55)
            continue;
        const int l = quint8(stream.at(i + 2));
        if (i + l + 4 < stream.size() && quint8(stream.at(i + l + 3)) == 0xBB
            && quint8(stream.at(i + l + 4)) == 0x66) {
            payload += stream.mid(i + 3, l);
            ++*frames;
            // Lands on the frame's last byte, and the loop's ++i then steps past it. For l = 2 the
            // frame has 7 bytes: i goes from 0 to 6 and on to 7.
            i += l + 4;
        }
    }
    return payload;
}

} // namespace

// Each test builds its own StandinSensor, so no flash contents, faults or settings pass from one
// test to another and they can run singly. Qt Test calls a slot ending in _data first to fill the
// rows of the slot it is named after.
class TestStandinSensor : public QObject
{
    Q_OBJECT
private slots:
    void queries_data();
    void queries();
    void settingsReadBack_data();
    void settingsReadBack();
    void refusals_data();
    void refusals();
    void shortRequestIsRefusedOnceTakenShort();
    void configurationLockedWhileRecording();
    void recordingNeedsATransmittedTrack();
    void recordingDecodesToTruth_data();
    void recordingDecodesToTruth();
    void recordingsFollowOneAnother();
    void openRecordingIsListedWithoutStop();
    void truthIsPhysical();
    void timedRecording();
    void eventLogEntriesCarryValidCrcs();
    void eraseBlockLeavesOnly0xFF();
    void deleteMeasurementsEmptiesTheTable();
    void flashPagesNumberEachReply();
    void comTest();
    void comTestFeatureGivesPattern();
    void currentValues();
    void liveStream();
    void liveStreamTimesOut();
    void liveStreamKeptAliveOnSensorTime();
    void btleScanPush();
    void refuseFault();
    void silentFault();
    void lostAnswerFault();
    void crcFaults_data();
    void crcFaults();
    void endTokenInsidePage_data();
    void endTokenInsidePage();
    void dropAfterPages();
    void truthFileRoundTrip();
};

// The rows expect the values of a sensor that has just been built and has recorded nothing.
void TestStandinSensor::queries_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("replyToken");
    QTest::addColumn<QByteArray>("data"); // empty: only the length is checked
    QTest::addColumn<int>("length");
    QTest::newRow("serial") << QByteArray("<GetSerial>") << QByteArray()
                            << QByteArray("<SndSerial>") << u64(kSerial) << 8;
    QTest::newRow("firmware") << QByteArray("<GetFirmware>") << QByteArray()
                              << QByteArray("<SndFirmware>") << QByteArray("190513120000V4KQ")
                              << 16;
    QTest::newRow("state idle") << QByteArray("<GetState>") << QByteArray()
                                << QByteArray("<SndState>") << QByteArray(1, char(2)) << 1;
    // Sent as the two bytes 0f 3c.
    QTest::newRow("battery 3900 mV") << QByteArray("<GetBatVoltage>") << QByteArray()
                                     << QByteArray("<SndBatVoltage>") << u16(3900) << 2;
    QTest::newRow("not charging") << QByteArray("<GetIsCharging>") << QByteArray()
                                  << QByteArray("<SndIsCharging>") << QByteArray(1, '\0') << 1;
    QTest::newRow("charging current") << QByteArray("<GetChgCurrent>") << QByteArray()
                                      << QByteArray("<SndChgCurrent>") << QByteArray(1, '\0') << 1;
    QTest::newRow("nothing recorded") << QByteArray("<GetLastAddr>") << QByteArray()
                                      << QByteArray("<SndLastAddr>") << u32(0) << 4;
    // Bits 30, 19, 13 and 9 add up to 0x40082200, sent as eight bytes with the upper four zero.
    QTest::newRow("features") << QByteArray("<GetFeatures>") << QByteArray()
                              << QByteArray("<SndFeatures>")
                              << u64((1u << 19) | (1u << 9) | (1u << 13) | (1u << 30)) << 8;
    QTest::newRow("belt address") << QByteArray("<GetBtleAddr>") << QByteArray()
                                  << QByteArray("<SndBtleAddr>") << u64(0) << 8;
    QTest::newRow("bluetooth address") << QByteArray("<GetBtAddr>") << QByteArray()
                                       << QByteArray("<SndBtAddr>") << QByteArray() << 8;
    QTest::newRow("radio eui") << QByteArray("<GetDecaEUI>") << QByteArray()
                               << QByteArray("<SndDecaEUI>") << u64(0) << 8;
    QTest::newRow("radio network")
        << QByteArray("<GetDecaNID>") << QByteArray() << QByteArray("<SndDecaNID>") << u64(0) << 8;
    QTest::newRow("no link") << QByteArray("<GetConnected>") << QByteArray()
                             << QByteArray("<SndConnected>") << QByteArray(1, '\0') << 1;
    // A setting is answered with a bare <OK>, hence the length of 0.
    QTest::newRow("setting") << QByteArray("<SetDeviceColor>") << u32(0x00FFA600)
                             << QByteArray("<OK>") << QByteArray() << 0;
    QTest::newRow("keep-alive") << QByteArray("<StreamPing>") << QByteArray() << QByteArray("<OK>")
                                << QByteArray() << 0;
    QTest::newRow("store") << QByteArray("<StoreSettings>") << QByteArray() << QByteArray("<OK>")
                           << QByteArray() << 0;
}

// Every query answers with its own token, the request's number and exactly its reply length.
void TestStandinSensor::queries()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, replyToken);
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    // A number other than the first one shows that the reply repeats the request's number and does
    // not count by itself.
    probe.setNextNumber(77);
    const HostView::Frame f = probe.one(token, payload);
    QCOMPARE(f.number, quint8(77));
    QCOMPARE(f.token, replyToken);
    QCOMPARE(f.data.size(), length);
    if (!data.isEmpty())
        QCOMPARE(f.data, data);
}

void TestStandinSensor::settingsReadBack_data()
{
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QByteArray>("get");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("belt address") << QByteArray("<SetBtleAddr>") << QByteArray("<GetBtleAddr>")
                                  << u64(0xC4A8B1E2F3010002ULL);
    QTest::newRow("radio eui") << QByteArray("<SetDecaEUI>") << QByteArray("<GetDecaEUI>")
                               << u64(0x0100);
    QTest::newRow("radio network")
        << QByteArray("<SetDecaNID>") << QByteArray("<GetDecaNID>") << u64(0xCAFE);
    // The word leaves out bits 9 and 13, which a new sensor has set. If the sensor merged the word
    // into the old one, 0x60082202 would come back instead of 0x60080002.
    QTest::newRow("feature word") << QByteArray("<SetFeatures>") << QByteArray("<GetFeatures>")
                                  << u64(0x60080002);
}

void TestStandinSensor::settingsReadBack()
{
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, get);
    QFETCH(QByteArray, value);
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    QVERIFY(probe.ok(set, value));
    QCOMPARE(probe.one(get).data, value);
}

void TestStandinSensor::refusals_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("code");
    QTest::newRow("unknown command")
        << QByteArray("<FooBarz>") << QByteArray() << int(ErrorMessageNotUnderstood);
    QTest::newRow("query with payload")
        << QByteArray("<GetState>") << QByteArray("x") << int(ErrorIncorrectArgumentLength);
    QTest::newRow("long feature payload")
        << QByteArray("<SetFeature>") << QByteArray("abc") << int(ErrorIncorrectArgumentLength);
    QTest::newRow("base frequency 0")
        << QByteArray("<SetBaseFreq>") << u16(0) << int(ErrorBaseFreqInvalid);
    // The payload is the sensor's serial in eight bytes, track id and down-sampling in two each,
    // and two single bytes, 14 in all. The length is right, so the refusal comes from the track
    // id.
    QTest::newRow("track the stand-in lacks")
        << QByteArray("<AddTrack>")
        << u64(kSerial) + u16(0x0400) + u16(1) + QByteArray("\x01\x00", 2)
        << int(ErrorTrackNotAdded);
    // The track id is one the sensor has; only the serial differs, by one.
    QTest::newRow("track of another sensor")
        << QByteArray("<AddTrack>")
        << u64(kSerial + 1) + u16(0x0110) + u16(1) + QByteArray("\x01\x00", 2)
        << int(ErrorTrackNotAdded);
    // A flash address is one byte of unit, two of block and one of page: this is unit 2, block 3,
    // page 0.
    QTest::newRow("unit 2") << QByteArray("<GetFlashPage>") << QByteArray("\x02\x00\x03\x00", 4)
                            << int(ErrorFlashAddress);
    // The block bytes 10 00 are 4096, one more than the last block, 4095.
    QTest::newRow("block 4096") << QByteArray("<GetFlashPage>") << QByteArray("\x00\x10\x00\x00", 4)
                                << int(ErrorFlashAddress);
    // Page 0x40 is 64; a block has pages 0 to 63.
    QTest::newRow("page 64") << QByteArray("<GetFlashPage>") << QByteArray("\x00\x00\x03\x40", 4)
                             << int(ErrorFlashAddress);
    // From block 5 to block 4: both addresses are valid, only their order is wrong.
    QTest::newRow("range backwards")
        << QByteArray("<GetFlashPages>") << QByteArray("\x00\x00\x05\x00\x00\x00\x04\x00", 8)
        << int(ErrorFlashAddress);
    QTest::newRow("erase past the end")
        << QByteArray("<DeleteBlock>") << QByteArray("\x01\x10\x00\x00", 4)
        << int(ErrorFlashAddress);
    QTest::newRow("power manager 2")
        << QByteArray("<SetPowerMan>") << u16(2) << int(ErrorInvalidPowermanId);
    QTest::newRow("reboot target 5")
        << QByteArray("<Reboot>") << u16(5) << int(ErrorMessageNotUnderstood);
    // The factory track list has six tracks, so seven values can't be given.
    QTest::newRow("fewer tracks than asked")
        << QByteArray("<GetCurVal>") << u16(7) << int(ErrorTrackDataNotAvailable);
}

void TestStandinSensor::refusals()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, payload);
    QFETCH(int, code);
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    probe.setNextNumber(9);
    const HostView::Frame f = probe.one(token, payload);
    QCOMPARE(f.number, quint8(9));
    QCOMPARE(f.token, QByteArray("<NOK>"));
    // The code is a signed byte. Without the cast to qint8 a platform with unsigned char would
    // read eb as 235 and not as -21.
    QCOMPARE(int(qint8(f.data.at(0))), code);
}

// A page request without its address waits for its missing bytes, until the link gives up
// waiting and takes it as it is: then it is refused for its length.
void TestStandinSensor::shortRequestIsRefusedOnceTakenShort()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    // The two addresses take eight bytes, and so does the end token: what has arrived could still
    // be a payload that spells the token. The sensor therefore can't judge the request yet and
    // sends nothing.
    QVERIFY(probe.send(HostView::request(4, "<GetFlashPages>")).isEmpty());
    QVector<HostView::Frame> f;
    // The second argument makes the probe hand over what is buffered as it is, with no further
    // bytes.
    QVERIFY(HostView::frames(probe.send(QByteArray(), true), &f));
    QCOMPARE(f.size(), 1);
    QCOMPARE(f.at(0).number, quint8(4));
    QCOMPARE(f.at(0).token, QByteArray("<NOK>"));
    QCOMPARE(int(qint8(f.at(0).data.at(0))), int(ErrorIncorrectArgumentLength));
}

void TestStandinSensor::configurationLockedWhileRecording()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    // Read before the request goes out, as the probe counts on with each one; the resend below
    // needs this number.
    const quint8 startNumber = probe.nextNumber();
    QVERIFY(probe.feature(FeatureRecord, true));
    QCOMPARE(probe.refusal("<SetBaseFreq>", u16(50)), int(ErrorAlreadyRecording));
    QCOMPARE(probe.refusal("<ResetTracks>"), int(ErrorAlreadyRecording));
    QCOMPARE(probe.refusal("<SetMeasID>", u64(5)), int(ErrorAlreadyRecording));
    QCOMPARE(probe.refusal(
                 "<AddTrack>", u64(kSerial) + u16(0x0130) + u16(1) + QByteArray("\x01\x00", 2)),
        int(ErrorAlreadyRecording));
    QCOMPARE(probe.refusal("<DelMeas>"), int(ErrorAlreadyRecording));
    // Erasing is refused with another code than the configuration commands. Block 1 lies ahead of
    // the recordings and block 3 is where they begin: neither may go while the sensor records.
    QCOMPARE(
        probe.refusal("<DeleteBlock>", QByteArray("\x00\x00\x01\x00", 4)), int(ErrorDeviceNotIdle));
    QCOMPARE(
        probe.refusal("<DeleteBlock>", QByteArray("\x00\x00\x03\x00", 4)), int(ErrorDeviceNotIdle));
    // A start resent with its number (its answer was lost) is answered again; a new start while
    // it records is refused.
    const quint8 next = probe.nextNumber();
    // The number tells a resend from a new start, so the probe is set back to the first start's
    // number and afterwards forward again.
    probe.setNextNumber(startNumber);
    QVERIFY(probe.feature(FeatureRecord, true));
    probe.setNextNumber(next);
    QCOMPARE(probe.refusal("<SetFeature>", QByteArray("\x06\x01", 2)), int(ErrorAlreadyRecording));
    // Neither the resend nor the refused start has opened a second recording.
    QCOMPARE(sensor.recordings().size(), 1);
}

void TestStandinSensor::recordingNeedsATransmittedTrack()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    // The track is in the list but its transmit flag is off, so a recording would have no sample
    // data to write.
    QVERIFY(probe.configure(100, {{0x0110, 0, false, 2}}, kMeasurement));
    QCOMPARE(probe.refusal("<SetFeature>", QByteArray("\x06\x01", 2)), int(ErrorTrackNotAdded));
    // Switching on through the whole feature word meets the same refusal as switching the single
    // feature.
    QCOMPARE(probe.refusal("<SetFeatures>", u64(1u << 16)), int(ErrorTrackNotAdded));
    QCOMPARE(sensor.state(), StateIdle);
}

// The rows vary firmware, base rate, down-sampling and untransmitted tracks, since each of these
// changes the packet layout or the sample counts.
void TestStandinSensor::recordingDecodesToTruth_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<int>("baseFrequency");
    QTest::addColumn<QVector<TrackRow>>("tracks");
    QTest::addColumn<int>("durationMs");
    QVector<TrackRow> motion = motionTracks(2);
    motion
        += QVector<TrackRow> {{0x0130, 10, true, 2}, {0x0131, 10, true, 2}, {0x0132, 10, true, 2}};
    // 60 s at 100 Hz give 6001 samples for the motion tracks and 601 for the three that take each
    // tenth one.
    QTest::newRow("a minute of motion at 100 Hz")
        << QByteArray("190513120000V4KQ") << 100 << motion << 60000;
    // Track 0x0113 is added twice, first untransmitted and then transmitted. The later row changes
    // the existing entry, so the header lists four tracks and not five.
    QTest::newRow("vectors and 9-axis quaternions at 200 Hz")
        << QByteArray("190513120000V4KQ") << 200
        << QVector<TrackRow> {{0x0113, 0, false, 5}, {0x0123, 0, false, 5}, {0x0133, 0, false, 5},
               {0x0141, 0, true, 5}, {0x0113, 0, true, 5}}
        << 10000;
    // This date lies before the sample CRC came in, so packets end with their values.
    // Down-sampling 0 and 1 both mean each sample; 128 at 128 Hz gives one a second, 31 in 30 s.
    QTest::newRow("firmware without sample CRC")
        << QByteArray("170601000000M4KQ") << 128
        << QVector<TrackRow> {{0x0110, 1, false, 2}, {0x0111, 1, false, 2}, {0x0112, 1, false, 2},
               {0x80CA, 1, true, 0}, {0x80CD, 1, true, 0}, {0x0610, 0, true, 0},
               {0x0611, 0, true, 0}, {0x0210, 128, true, 0}, {0x0211, 128, true, 0}}
        << 30000;
    // 20 s at 1000 Hz are 20001 samples, while the tracks with down-sampling 1000 have 21.
    QTest::newRow("1000 Hz with pressure once a second")
        << QByteArray("190513120000V4KQ") << 1000
        << (motionTracks(4)
               + QVector<TrackRow> {{0x0130, 10, true, 4}, {0x0210, 1000, true, 0},
                   {0x0212, 1000, true, 0}, {0x0211, 1000, true, 0}})
        << 20000;
    // No track is due at an odd sample number: of the 181 base samples in 9 s, 91 carry values.
    QTest::newRow("base rate 20 Hz, every second sample")
        << QByteArray("190513120000V4KQ") << 20
        << QVector<TrackRow> {{0x0110, 2, true, 0}, {0x0120, 2, true, 0}} << 9000;
    QTest::newRow("radio tracks") << QByteArray("190513120000G5KQ") << 100
                                  << QVector<TrackRow> {{0x0512, 0, true, 0x45},
                                         {0x0511, 1, true, 1}}
                                  << 3000;
}

// The host's way of reading a recording (table, header, 40-page requests, packets by the widths
// the header and the track catalogue give) brings back exactly the samples the sensor generated.
void TestStandinSensor::recordingDecodesToTruth()
{
    QFETCH(QByteArray, firmware);
    QFETCH(int, baseFrequency);
    QFETCH(QVector<TrackRow>, tracks);
    QFETCH(int, durationMs);
    StandinSensor sensor(kSerial);
    // Keeps the machine's own time out of the recording, so that the counts below hold exactly.
    sensor.setTimeFactor(0);
    sensor.setFirmware(firmware);
    SensorProbe probe(&sensor);
    const StandinTruth truth = record(sensor, probe, quint16(baseFrequency), tracks, durationMs);
    QVERIFY(truth.closed);

    const Uploaded u = upload(probe, firmware);
    QVERIFY(u.entry.startValid);
    QVERIFY(u.entry.stopValid);
    QCOMPARE(u.entry.id, kMeasurement);
    QCOMPARE(u.entry.start, truth.startAddress);
    QCOMPARE(u.entry.stop, truth.stopAddress);
    QVERIFY(u.header.valid);
    QCOMPARE(u.header.serial, kSerial);
    QCOMPARE(u.header.measurementId, kMeasurement);
    QCOMPARE(int(u.header.baseFrequency), baseFrequency);
    // The sensor keeps one entry per track id, in the order the tracks were first added.
    QCOMPARE(u.header.tracks.size(), truth.tracks.size());
    // Counts transmitted tracks only, as the vectors from upload() do; i runs over the whole
    // header list.
    int local = 0;
    for (int i = 0; i < truth.tracks.size(); ++i) {
        const TruthTrack& t = truth.tracks.at(i);
        const HostView::HeaderTrack& h = u.header.tracks.at(i);
        QCOMPARE(h.id, t.trackId);
        QCOMPARE(h.downSampling, t.downSampling);
        QCOMPARE(h.config, t.configIndex);
        QCOMPARE(h.width, t.dataWidth);
        // Width 0 marks a track that is listed in the header but not transmitted. It has no
        // samples and no place in the uploaded data, so local stays as it is.
        if (t.dataWidth == 0) {
            QCOMPARE(t.sampleCount(), 0);
            continue;
        }
        const int every = t.downSampling ? t.downSampling : 1;
        // The sample at time 0 counts too: 60000 ms at 100 Hz are 6000 steps and 6001 samples.
        const int samples = durationMs * baseFrequency / 1000 + 1;
        // A down-sampled track starts with sample 0 and then takes each further one that is due:
        // for 6001 samples and 10 this is 6000 / 10 + 1 = 601.
        QCOMPARE(t.sampleCount(), (samples - 1) / every + 1);
        QCOMPARE(u.numbers.at(local), t.sampleNumbers);
        QCOMPARE(u.values.at(local), t.raw);
        ++local;
    }
    // Equal values alone would not show a page that lost packets behind the last compared one, so
    // the loss counters are checked as well.
    QCOMPARE(u.droppedByCrc, 0);
    QCOMPARE(u.pagesEndingEarly, 0);
    QVERIFY(truth.damagedSamples.isEmpty());
    // The last page written is what the sensor reports as its last address.
    QCOMPARE(probe.one("<GetLastAddr>").data, u32(truth.stopAddress));
}

void TestStandinSensor::recordingsFollowOneAnother()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    const StandinTruth first = record(sensor, probe, 100, motionTracks(2), 30000);
    QVERIFY(first.closed);
    // Rate and track differ from the first recording, so header data carried over from it would
    // spoil the decoding. The measurement id is the same; the two are told apart by their place in
    // the table.
    const StandinTruth second = record(sensor, probe, 50, {{0x0113, 0, true, 2}}, 5000);
    QVERIFY(second.closed);
    // Each recording starts on a block of its own, behind the one before.
    const FlashAddress start = FlashAddress::fromPacked(second.startAddress);
    QCOMPARE(int(start.page), 0);
    QVERIFY(start.linear() > FlashAddress::fromPacked(first.stopAddress).linear());
    const auto mat = HostView::matEntries(probe.page(kMatStart));
    QCOMPARE(mat.size(), 2);
    const Uploaded u = upload(probe, sensor.firmware(), 1);
    QCOMPARE(u.entry.start, second.startAddress);
    // value() gives an empty list when the upload failed, so the comparison fails without an index
    // out of range.
    QCOMPARE(u.values.value(0), second.tracks.at(0).raw);
}

// While a recording runs its table entry has no valid stop part, and the pages written so far
// hold the first samples.
void TestStandinSensor::openRecordingIsListedWithoutStop()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    QVERIFY(probe.configure(100, motionTracks(2), kMeasurement));
    QVERIFY(probe.feature(FeatureRecord, true));
    // 20 s at 100 Hz are 2001 samples, enough to fill several pages while the last ones are still
    // on their way to the flash.
    sensor.advanceTime(20000);
    const auto mat = HostView::matEntries(probe.page(kMatStart));
    QCOMPARE(mat.size(), 1);
    QVERIFY(mat.at(0).startValid);
    QVERIFY(!mat.at(0).stopValid);
    QCOMPARE(probe.one("<GetState>").data, QByteArray(1, char(StateRunning)));

    const StandinTruth truth = sensor.recordings().last();
    QVERIFY(!truth.closed);
    const FlashAddress start = FlashAddress::fromPacked(mat.at(0).start);
    const HostView::Header h = HostView::header(probe.page(start));
    const HostView::Layout layout = layoutOf(h.tracks);
    QVector<quint32> numbers;
    // There is no stop address to go by, so the pages are read until one holds no sample.
    for (quint32 p = start.linear() + 1;; ++p) {
        const HostView::PageResult r
            = HostView::packets(probe.page(FlashAddress::fromLinear(p)), layout, true);
        if (r.samples.isEmpty())
            break;
        for (const HostView::Sample& s : r.samples)
            numbers.append(s.number);
    }
    QVERIFY(numbers.size() > 1000);
    // Samples that are not yet in a written page are missing here, so the count stays below the
    // 2001 of the truth.
    QVERIFY(numbers.size() < truth.tracks.at(0).sampleCount());
    // What can be read must be an unbroken beginning of the truth, not merely some of its samples.
    QCOMPARE(numbers, truth.tracks.at(0).sampleNumbers.mid(0, numbers.size()));
}

// The generated samples are one consistent motion: gravity and the magnetic field keep their
// size, and integrating the gyroscope predicts what the accelerometer and magnetometer see.
void TestStandinSensor::truthIsPhysical()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    QVector<TrackRow> tracks = motionTracks(4);
    // The magnetometer axes follow the six motion tracks and so have indices 6 to 8. Without
    // down-sampling index i is the same instant in all nine.
    tracks += QVector<TrackRow> {{0x0130, 0, true, 4}, {0x0131, 0, true, 4}, {0x0132, 0, true, 4}};
    const StandinTruth truth = record(sensor, probe, 100, tracks, 24000);
    QVERIFY(truth.closed);
    const int n = truth.tracks.at(0).sampleCount();
    // Takes the x, y and z tracks that begin at index `first` as one vector, in physical units.
    auto v = [&](int first, int i) {
        return QVector<double> {truth.tracks.at(first).physicalAt(i, 0),
            truth.tracks.at(first + 1).physicalAt(i, 0),
            truth.tracks.at(first + 2).physicalAt(i, 0)};
    };
    auto norm = [](const QVector<double>& a) {
        return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    };
    // Orientation integrated from the gyroscope, sensor to world.
    double qw = 1, qx = 0, qy = 0, qz = 0;
    // One sample at 100 Hz lasts 0.01 s; this has to follow the rate given to record().
    const double dt = 0.01;
    double worstAccel = 0;
    double worstMag = 0;
    for (int i = 0; i < n; ++i) {
        const QVector<double> a = v(0, i);
        const QVector<double> m = v(6, i);
        // The accelerometer reads in g, and gravity alone has length 1.
        QVERIFY(std::fabs(norm(a) - 1.0) < 0.002);
        // The field's length is the root of 20² + 45² = 2425, about 49.24.
        QVERIFY(std::fabs(norm(m) - std::sqrt(20.0 * 20.0 + 45.0 * 45.0)) < 0.3);
        // Gravity (0, 0, 1) seen in the sensor frame: the third row of the rotation matrix.
        const double gx = 2 * (qx * qz - qw * qy), gy = 2 * (qy * qz + qw * qx),
                     gz = 1 - 2 * (qx * qx + qy * qy);
        // Compared before the gyroscope step below: the orientation at sample i comes from the
        // rates of samples 0 to i - 1. The error is the sum over the three axes, and the worst
        // sample counts.
        worstAccel
            = qMax(worstAccel, std::fabs(gx - a[0]) + std::fabs(gy - a[1]) + std::fabs(gz - a[2]));
        // The field (20, 0, -45) seen in the sensor frame.
        const double mx = 20 * (1 - 2 * (qy * qy + qz * qz)) - 45 * 2 * (qx * qz - qw * qy);
        const double my = 20 * 2 * (qx * qy - qw * qz) - 45 * 2 * (qy * qz + qw * qx);
        const double mz = 20 * 2 * (qx * qz + qw * qy) - 45 * (1 - 2 * (qx * qx + qy * qy));
        worstMag
            = qMax(worstMag, std::fabs(mx - m[0]) + std::fabs(my - m[1]) + std::fabs(mz - m[2]));
        const QVector<double> w = v(3, i);
        // The rate is in degrees per second: 90 turns the sensor by 90 * pi / 180 * 0.01 = 0.0157
        // rad in one step.
        const double angle = norm(w) * M_PI / 180 * dt;
        // At rest the length of w is 0 and the division below would give NaN, which would spoil
        // each later orientation; no turn is needed then.
        if (angle > 0) {
            // Dividing by the length here makes w * s the rotation axis times the sine of the half
            // angle.
            const double s = std::sin(angle / 2) / norm(w), c = std::cos(angle / 2);
            const double rx = w[0] * s, ry = w[1] * s, rz = w[2] * s;
            // The step is multiplied on the right because the gyroscope measures in the sensor's
            // own frame; on the left it would turn about the world's axes.
            const double nw = qw * c - qx * rx - qy * ry - qz * rz,
                         nx = qw * rx + qx * c + qy * rz - qz * ry;
            const double ny = qw * ry - qx * rz + qy * c + qz * rx,
                         nz = qw * rz + qx * ry - qy * rx + qz * c;
            // The four new components are worked out first and stored together, as each of them
            // uses all four old ones.
            qw = nw, qx = nx, qy = ny, qz = nz;
        }
    }
    // Integration errors add up over the 2401 samples, so the bounds are wider than those on the
    // lengths above.
    QVERIFY2(worstAccel < 0.02, qPrintable(QString::number(worstAccel)));
    QVERIFY2(worstMag < 1.0, qPrintable(QString::number(worstMag)));
}

void TestStandinSensor::timedRecording()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    QVERIFY(probe.configure(100, {{0x0110, 0, true, 2}}, kMeasurement));
    // The window runs from 10 s to 70 s after this time.
    const quint32 t0 = 1700000000;
    QVERIFY(probe.ok("<SetTime>", u32(t0)));
    QVERIFY(probe.ok("<SetRecEnd>", u32(t0 + 70)));
    QVERIFY(probe.ok("<SetRecStart>", u32(t0 + 10)));
    QVERIFY(probe.feature(FeatureRecOnTime, true));
    QCOMPARE(probe.one("<GetState>").data, QByteArray(1, char(StateWaitRecord)));
    // One millisecond short of the start: the sensor must still wait, and the single millisecond
    // after it must start the recording.
    sensor.advanceTime(9999);
    QCOMPARE(sensor.state(), StateWaitRecord);
    QVERIFY(sensor.recordings().isEmpty());
    sensor.advanceTime(1);
    QCOMPARE(sensor.state(), StateRunning);
    sensor.advanceTime(30000);
    QCOMPARE(probe.one("<GetState>").data, QByteArray(1, char(StateRunning)));
    // 30 s and 40 s after the start make 70 s, 10 s more than the window is long.
    sensor.advanceTime(40000); // past the stop time
    QCOMPARE(probe.one("<GetState>").data, QByteArray(1, char(StateIdle)));
    QCOMPARE(sensor.recordings().size(), 1);
    const StandinTruth truth = sensor.recordings().first();
    QVERIFY(truth.closed);
    QCOMPARE(truth.timeStamp, t0 + 10);
    // The recording has to end at the stop time, not when the clock is moved on: 60 s give 6001
    // samples, while 70 s would give 7001.
    QCOMPARE(truth.tracks.at(0).sampleCount(), 60 * 100 + 1);
    // The window is used up: no second recording although the feature is still on.
    sensor.advanceTime(100000);
    QCOMPARE(sensor.recordings().size(), 1);
}

void TestStandinSensor::eventLogEntriesCarryValidCrcs()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    // The clock is set before the recording, so its events can be checked against 1000; the two
    // boot events are older.
    QVERIFY(probe.ok("<SetTime>", u32(1000)));
    QVERIFY(record(sensor, probe, 100, motionTracks(2), 5000).closed);
    const QVector<HostView::Event> events = HostView::events(probe.page(kEventLogStart));
    QCOMPARE(events.size(), 6);
    // The stop logs its two events in the reverse order of the start.
    const QVector<QPair<quint16, quint16>> expected = {{EventDeviceBooted, 0}, {EventBattery, 3900},
        {EventRecording, 1}, {EventMpuMode, 1}, {EventMpuMode, 0}, {EventRecording, 0}};
    for (int i = 0; i < events.size(); ++i) {
        QVERIFY(events.at(i).valid);
        QCOMPARE(events.at(i).id, expected.at(i).first);
        QCOMPARE(events.at(i).argument, expected.at(i).second);
    }
    QCOMPARE(events.at(2).time, quint32(1000));
    // The recording lasts 5 s, so its last event has the time 1000 + 5.
    QCOMPARE(events.at(5).time, quint32(1005));
}

void TestStandinSensor::eraseBlockLeavesOnly0xFF()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    // 60001 samples of six tracks fill more than two blocks, so block 4 has written pages on both
    // sides.
    const StandinTruth truth = record(sensor, probe, 1000, motionTracks(4), 60000);
    QVERIFY(FlashAddress::fromPacked(truth.stopAddress).block > 4); // spans several blocks
    // The address names block 4, page 17.
    QVERIFY(probe.ok(
        "<DeleteBlock>", QByteArray("\x00\x00\x04\x11", 4))); // the page part does not matter
    const QByteArray erased(2048, char(0xFF));
    for (int page = 0; page < 64; ++page)
        QCOMPARE(probe.page(FlashAddress(0, 4, quint8(page))), erased);
    // The last page ahead of the block and the first one behind it have to survive.
    QVERIFY(probe.page(FlashAddress(0, 3, 63)) != erased);
    QVERIFY(probe.page(FlashAddress(0, 5, 0)) != erased);
    // The event log block, as the host erases it.
    QVERIFY(probe.ok("<DeleteBlock>", QByteArray("\x00\x00\x02\x00", 4)));
    QCOMPARE(probe.page(kEventLogStart), erased);
    // The recording's table entry lies outside the event log's block and must still be there.
    QVERIFY(HostView::matEntries(probe.page(kMatStart)).size() == 1);
}

void TestStandinSensor::deleteMeasurementsEmptiesTheTable()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    QVERIFY(record(sensor, probe, 100, motionTracks(2), 10000).closed);
    QVERIFY(record(sensor, probe, 100, motionTracks(2), 10000).closed);
    QVERIFY(probe.ok("<DelMeas>"));
    QCOMPARE(probe.page(kMatStart), QByteArray(2048, char(0xFF)));
    // The same answer as from a sensor that has recorded nothing.
    QCOMPARE(probe.one("<GetLastAddr>").data, u32(0));
    // -1 means that no page from the first recording page onwards is written, so the sample data
    // is gone and not just its table entries.
    QCOMPARE(sensor.flash().highestProgrammedPage(kFirstRecordingPage), qint64(-1));
    // The event log stays.
    QVERIFY(!HostView::events(probe.page(kEventLogStart)).isEmpty());
    // The next recording starts at the beginning again.
    QCOMPARE(record(sensor, probe, 100, motionTracks(2), 1000).startAddress,
        kFirstRecordingPage.packed());
}

void TestStandinSensor::flashPagesNumberEachReply()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    // Close to 255, so that the reply numbers wrap inside the range.
    probe.setNextNumber(250);
    QVector<HostView::Frame> f;
    QVERIFY(HostView::frames(
        probe.ask("<GetFlashPages>", QByteArray("\x00\x00\x07\x3f\x00\x00\x08\x08", 8)), &f));
    QCOMPARE(f.size(), 10); // (0,7,63) to (0,8,8) crosses a block border
    for (int i = 0; i < f.size(); ++i) {
        // Each page uses up one number, and the count wraps in eight bits: the last of the ten is
        // 250 + 9 = 259, sent as 3.
        QCOMPARE(f.at(i).number, quint8(250 + i));
        QCOMPARE(f.at(i).token, QByteArray("<SndFlashPage>"));
        QCOMPARE(f.at(i).data.size(), 2048);
    }
}

void TestStandinSensor::comTest()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    probe.setNextNumber(200);
    QVector<HostView::Frame> f;
    QVERIFY(HostView::frames(probe.ask("<GetComTest>"), &f));
    QCOMPARE(f.size(), 100);
    for (int i = 0; i < f.size(); ++i) {
        // The numbers wrap here too: the hundredth reply has 299 - 256 = 43.
        QCOMPARE(f.at(i).number, quint8(200 + i));
        QCOMPARE(f.at(i).token, QByteArray("<SndComTest>"));
        QCOMPARE(f.at(i).data, QByteArray(4096, '{'));
    }
}

void TestStandinSensor::comTestFeatureGivesPattern()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    QVERIFY(probe.feature(FeatureComTest, true));
    const QByteArray page = probe.page(FlashAddress(0, 3, 0));
    QCOMPARE(page.size(), 2048);
    // The bytes count from 0 to 255 and begin again, eight times in a page.
    for (int i = 0; i < page.size(); ++i)
        QCOMPARE(quint8(page.at(i)), quint8(i % 256));
    QVERIFY(probe.feature(FeatureComTest, false));
    // With the feature off the same page reads as erased: the pattern is made for the reply and
    // not written to flash.
    QCOMPARE(probe.page(FlashAddress(0, 3, 0)), QByteArray(2048, char(0xFF)));
}

void TestStandinSensor::currentValues()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    // Track 0x0111 is not transmitted. The two values asked for must therefore come from the
    // tracks behind it.
    QVERIFY(probe.configure(
        100, {{0x0111, 0, false, 2}, {0x0112, 0, true, 4}, {0x0210, 0, true, 0}}, kMeasurement));
    QVERIFY(probe.feature(FeatureRecord, true));
    sensor.advanceTime(1500);
    const HostView::Frame f = probe.one("<GetCurVal>", u16(2));
    QCOMPARE(f.token, QByteArray("<SndCurVal>"));
    // The sample number takes four bytes, and each track two for its id and four for its value.
    // The ids stand at 4 and 10, the second value at 12.
    QCOMPARE(f.data.size(), 4 + 2 * 6);
    // 1500 ms at 100 Hz reach sample 150, counted from 0.
    QCOMPARE(HostView::be(f.data, 0, 4), quint64(150));
    QCOMPARE(HostView::be(f.data, 4, 2), quint64(0x0112));
    QCOMPARE(HostView::be(f.data, 10, 2), quint64(0x0210));
    // One unit is 0.01: a raw 101325, for example, is 1013.25.
    const double pressure = double(HostView::beSigned(f.data, 12, 4)) * 0.01;
    QVERIFY(pressure > 1012 && pressure < 1014);
}

// Live frames carry whole packets of consecutive samples; the header comes first and again
// every second, so a listener that joins late still finds it.
void TestStandinSensor::liveStream()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    // Has to listen before the stream is switched on, or it could miss the first header.
    QSignalSpy pushed(&sensor, &StandinSensor::pushed);
    QVERIFY(probe.configure(
        100, motionTracks(2) + QVector<TrackRow> {{0x0141, 0, true, 5}}, kMeasurement));
    QVERIFY(probe.feature(FeatureLiveUsb, true));
    QVERIFY(sensor.isStreaming());
    sensor.advanceTime(2500);
    QByteArray stream;
    for (const QList<QVariant>& args : qAsConst(pushed))
        stream += args.at(0).toByteArray();
    const HostView::Header h = HostView::header(stream);
    QVERIFY(h.valid);
    QCOMPARE(h.measurementId, kMeasurement);
    QCOMPARE(h.tracks.size(), 7);
    // The headers fall at 0, 1000 and 2000 ms. The pattern is their first four bytes; its length
    // is given because of the zero byte in it.
    QCOMPARE(stream.count(QByteArray("\xDD\x88\x00\x01", 4)), 3);
    int frames = 0;
    const QByteArray payload = liveFramesPayload(stream, &frames);
    QVERIFY(frames > 10);
    // The frames carry whole packets, so their joined payloads can be parsed like one long page.
    const HostView::PageResult r = HostView::packets(payload, layoutOf(h.tracks), true);
    QCOMPARE(r.droppedByCrc, 0);
    // Samples 0 to 250 fall within 2500 ms at 100 Hz.
    QCOMPARE(r.samples.size(), 251);
    for (int i = 0; i < r.samples.size(); ++i)
        QCOMPARE(r.samples.at(i).number, quint32(i));

    QVERIFY(probe.feature(FeatureLiveUsb, false));
    QVERIFY(!sensor.isStreaming());
    // Drops what was pushed so far, so that the count below covers only the time after the stream
    // was switched off.
    pushed.clear();
    sensor.advanceTime(2000);
    QCOMPARE(pushed.count(), 0);
}

void TestStandinSensor::liveStreamTimesOut()
{
    StandinSensor sensor(kSerial);
    // The time factor is left alone here, so the sensor's clock runs by itself and the stream has
    // to end without advanceTime().
    sensor.setStreamTimeoutMs(30);
    SensorProbe probe(&sensor);
    QVERIFY(probe.feature(FeatureStreamTimeout, true));
    QVERIFY(probe.feature(FeatureLiveBt, true));
    QVERIFY(sensor.isStreaming());
    QTRY_VERIFY_WITH_TIMEOUT(!sensor.isStreaming(), 5000);
    // Bits 4 and 5 are clear as well, so a host that reads the feature word sees the live stream
    // as off.
    QCOMPARE(HostView::be(probe.one("<GetFeatures>").data, 0, 8) & 0x30, quint64(0));
}

// The time-out runs on the sensor's clock: pings within it keep the stream however much stand-in
// time passes, and a stretch without one longer than it ends the stream.
void TestStandinSensor::liveStreamKeptAliveOnSensorTime()
{
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    sensor.setStreamTimeoutMs(3000);
    SensorProbe probe(&sensor);
    QVERIFY(probe.feature(FeatureStreamTimeout, true));
    QVERIFY(probe.feature(FeatureLiveUsb, true));
    for (int minute = 0; minute < 5; ++minute) {
        for (int step = 0; step < 30; ++step) {
            // Each step stays 1000 ms below the time-out, but the 30 steps of a minute are far
            // beyond it: the stream lives only if each ping starts the wait anew.
            sensor.advanceTime(2000);
            QVERIFY(probe.ok("<StreamPing>"));
        }
        QVERIFY(sensor.isStreaming());
    }
    QCOMPARE(sensor.streamPingsReceived(), 150);
    // The last ping came right before. 2900 ms later the stream still runs, and 200 ms more make
    // 3100, beyond the 3000 allowed.
    sensor.advanceTime(2900);
    QVERIFY(sensor.isStreaming());
    sensor.advanceTime(200);
    QVERIFY(!sensor.isStreaming());
}

void TestStandinSensor::btleScanPush()
{
    StandinSensor sensor(kSerial);
    sensor.setBtleScanDelayMs(10);
    SensorProbe probe(&sensor);
    QSignalSpy pushed(&sensor, &StandinSensor::pushed);
    QVERIFY(probe.ok("<StartBtleScan>"));
    // No event loop runs between the two requests, so the first scan can't have ended yet.
    QCOMPARE(probe.refusal("<StartBtleScan>"), int(ErrorBtleNotIdle));
    QVERIFY(pushed.wait(5000));
    QVector<HostView::Frame> f;
    QVERIFY(HostView::frames(pushed.first().at(0).toByteArray(), &f));
    QCOMPARE(f.size(), 1);
    QCOMPARE(f.at(0).token, QByteArray("<PushBtleScan>"));
    // The text's length stands in front of it in two bytes and has to match what follows.
    const int length = int(HostView::be(f.at(0).data, 0, 2));
    const QByteArray text = f.at(0).data.mid(2);
    QCOMPARE(text.size(), length);
    // Matches lines of connectable t2 or t3 devices: twelve hex digits, type, signal strength and
    // name. The name's character set has no line break, so a name ends with its line.
    const QRegularExpression belt(
        QStringLiteral(
            "([A-F0-9]{12}),(t2|t3)\\s*RSSI:(-\\d*)\\s*TYPE:CONN\\s*NAME:([A-Za-z0-9 -_]*)"),
        QRegularExpression::MultilineOption);
    QStringList names;
    auto it = belt.globalMatch(QString::fromLatin1(text));
    while (it.hasNext())
        names.append(it.next().captured(4));
    QCOMPARE(names, QStringList({QStringLiteral("Belt A 0101"), QStringLiteral("Belt B 0202")}));
    QVERIFY(probe.ok("<StartBtleScan>")); // the scan is over: a new one may start
    QVERIFY(pushed.wait(5000));
}

void TestStandinSensor::refuseFault()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    StandinFaults faults;
    QString error;
    // Refuses the next two <GetState> with -20 and then lets them through. The name may be given
    // with or without its angle brackets.
    QVERIFY(faults.addRefusal(QStringLiteral("GetState=-20/2"), &error));
    QVERIFY(faults.addRefusal(QStringLiteral("<SetRecStart>=-19"), &error));
    // A refusal needs a code, and the code has to be a number; both wrong forms must be reported
    // and not taken as a default.
    QVERIFY(!faults.addRefusal(QStringLiteral("GetState"), &error));
    QVERIFY(!faults.addRefusal(QStringLiteral("GetState=x"), &error));
    sensor.setFaults(faults);
    QCOMPARE(probe.refusal("<GetState>"), int(ErrorDeviceNotIdle));
    QCOMPARE(probe.refusal("<GetState>"), int(ErrorDeviceNotIdle));
    QCOMPARE(probe.one("<GetState>").token, QByteArray("<SndState>"));
    // Without a count the refusal does not wear off.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(probe.refusal("<SetRecStart>", u32(5)), int(ErrorStartTimeInvalid));
}

void TestStandinSensor::silentFault()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    QSignalSpy unanswered(&sensor, &StandinSensor::requestUnanswered);
    StandinFaults faults;
    QString error;
    // The count of 1 leaves only the first request without an answer.
    QVERIFY(faults.addSilence(QStringLiteral("GetSerial/1"), &error));
    sensor.setFaults(faults);
    QVERIFY(probe.ask("<GetSerial>").isEmpty());
    QCOMPARE(probe.one("<GetSerial>").data, u64(kSerial)); // the resend is answered
    QCOMPARE(unanswered.size(), 1);
    QCOMPARE(unanswered.at(0).at(0).toByteArray(), QByteArray("<GetSerial>"));
    // The star stands for any command.
    QVERIFY(faults.addSilence(QStringLiteral("*"), &error));
    sensor.setFaults(faults);
    QVERIFY(probe.ask("<GetState>").isEmpty());
    QVERIFY(probe.ask("<GetFlashPage>", QByteArray(4, '\0')).isEmpty());
    // Silent means not carried out either.
    QVERIFY(probe.ask("<SetFeature>", QByteArray("\x0f\x01", 2)).isEmpty());
    QVERIFY(!(sensor.features() & featureMask(FeatureLedIdentify)));
}

// A lost answer: the command is carried out, only its answer never leaves.
void TestStandinSensor::lostAnswerFault()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    QSignalSpy unanswered(&sensor, &StandinSensor::requestUnanswered);
    StandinFaults faults;
    QString error;
    QVERIFY(faults.addAnswerLoss(QStringLiteral("SetFeature/1"), &error));
    // A count that is not a number is turned down.
    QVERIFY(!faults.addAnswerLoss(QStringLiteral("SetFeature/x"), &error));
    sensor.setFaults(faults);
    QVERIFY(probe.ask("<SetFeature>", QByteArray("\x0f\x01", 2)).isEmpty());
    // No answer came, yet the feature is on. This is what sets a lost answer apart from a silent
    // sensor, which leaves the command undone.
    QVERIFY(sensor.features() & featureMask(FeatureLedIdentify));
    QCOMPARE(unanswered.size(), 1);
    QCOMPARE(unanswered.at(0).at(0).toByteArray(), QByteArray("<SetFeature>"));
    // The single loss is used up, so this request is carried out and answered.
    QCOMPARE(probe.one("<SetFeature>", QByteArray("\x0f\x00", 2)).token, QByteArray("<OK>"));
    QVERIFY(!(sensor.features() & featureMask(FeatureLedIdentify)));
    QCOMPARE(unanswered.size(), 1);
}

void TestStandinSensor::crcFaults_data()
{
    QTest::addColumn<QString>("target");
    // The rows come from the list of targets itself, so a target added there is tested here as
    // well.
    for (const QString& name : StandinFaults::crcTargetNames())
        QTest::newRow(qPrintable(name)) << name;
}

// Each kind of record can be written with a broken CRC, and the host's checks see exactly that.
void TestStandinSensor::crcFaults()
{
    QFETCH(QString, target);
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    StandinFaults faults;
    QString error;
    // The targets for sample packets take the number of the sample to damage; the others stand for
    // a whole kind of record and take none.
    const bool perPacket = target.startsWith(QLatin1String("sample"));
    QVERIFY(faults.setCrcFault(target + (perPacket ? QStringLiteral("/5") : QString()), &error));
    sensor.setFaults(faults);
    const StandinTruth truth = record(sensor, probe, 100, motionTracks(2), 10000);
    QVERIFY(truth.closed);
    const Uploaded u = upload(probe, sensor.firmware());
    const auto mat = HostView::matEntries(probe.page(kMatStart));
    const QVector<HostView::Event> events = HostView::events(probe.page(kEventLogStart));
    int validEvents = 0;
    for (const HostView::Event& e : events)
        validEvents += e.valid ? 1 : 0;

    // A broken CRC in one part of the table entry must leave the other part valid, as each has its
    // own.
    QCOMPARE(mat.at(0).startValid, target != QLatin1String("mat-start"));
    QCOMPARE(mat.at(0).stopValid, target != QLatin1String("mat-stop"));
    const bool headerBroken = target.startsWith(QLatin1String("header"));
    QCOMPARE(HostView::header(probe.page(FlashAddress::fromPacked(truth.startAddress))).valid,
        !headerBroken);
    // The boot events were written before the fault was chosen.
    QCOMPARE(validEvents, target == QLatin1String("event") ? 2 : events.size());
    // Damage outside the packets leaves the samples as they are. With a broken header upload()
    // returns no values, so there is nothing to compare then.
    if (!perPacket) {
        QVERIFY(truth.damagedSamples.isEmpty());
        if (!headerBroken && target != QLatin1String("mat-start"))
            QCOMPARE(u.values.value(0), truth.tracks.at(0).raw);
        return;
    }
    // The truth names the damaged sample, so a comparison can tell a wanted loss from a real one.
    QCOMPARE(truth.damagedSamples, QSet<quint32>({5}));
    if (target == QLatin1String("sample-data")) {
        // Only the damaged packet is lost.
        QCOMPARE(u.droppedByCrc, 1);
        QVector<quint32> expected = truth.tracks.at(0).sampleNumbers;
        expected.removeAll(5);
        QCOMPARE(u.numbers.value(0), expected);
    } else {
        // Broken flags end the parse of that page.
        QCOMPARE(u.pagesEndingEarly, 1);
        // The flags tell the parser how long a packet is. With those of sample 5 broken it can't
        // find the next packet and keeps only 0 to 4 from that page.
        QCOMPARE(u.numbers.value(0).mid(0, 5), QVector<quint32>({0, 1, 2, 3, 4}));
        // The sixth number found belongs to the page after. If no further page was decoded,
        // value() gives 0 and the check fails.
        QVERIFY(u.numbers.value(0).value(5) > 5); // the rest of that page is lost
    }
}

void TestStandinSensor::endTokenInsidePage_data()
{
    // Counted from the recording's first page, so 0 is the header and samples begin at 1.
    QTest::addColumn<int>("page");
    QTest::newRow("header page") << 0;
    QTest::newRow("first sample page") << 1;
    QTest::newRow("third sample page") << 3;
}

// The end token inside a page's data does not cost a sample: it sits in the page's unused tail.
void TestStandinSensor::endTokenInsidePage()
{
    QFETCH(int, page);
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    SensorProbe probe(&sensor);
    StandinFaults faults;
    faults.endTokenPage = page;
    sensor.setFaults(faults);
    const StandinTruth truth = record(sensor, probe, 100, motionTracks(2), 20000);
    const QByteArray bytes = probe.page(FlashAddress::fromLinear(
        FlashAddress::fromPacked(truth.startAddress).linear() + quint32(page)));
    QCOMPARE(bytes.size(), 2048);
    // The token has eight bytes and ends the page: 2048 - 8 = 2040. A host that looks for the
    // token to end a reply would cut this one short; it has to go by the length.
    QCOMPARE(bytes.indexOf("</msg>\r\n"), 2040);
    const Uploaded u = upload(probe, sensor.firmware());
    QVERIFY(u.header.valid);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(u.values.value(i), truth.tracks.at(i).raw);
}

void TestStandinSensor::dropAfterPages()
{
    StandinSensor sensor(kSerial);
    SensorProbe probe(&sensor);
    StandinFaults faults;
    // Counted over several requests: the first one takes 40 pages, which leaves 5 for the second.
    faults.dropLinkAfterPages = 45;
    sensor.setFaults(faults);
    QVector<HostView::Frame> f;
    // Pages 0 to 39 (0x27) of block 3.
    QVERIFY(HostView::frames(
        probe.ask("<GetFlashPages>", QByteArray("\x00\x00\x03\x00\x00\x00\x03\x27", 8)), &f));
    QCOMPARE(f.size(), 40);
    QVERIFY(!probe.lastDropped());
    f.clear();
    probe.setNextNumber(100);
    // From block 3, page 40 to block 4, page 15: 24 + 16 = 40 pages, of which the first five still
    // get out, numbered 100 to 104.
    QVERIFY(HostView::frames(
        probe.ask("<GetFlashPages>", QByteArray("\x00\x00\x03\x28\x00\x00\x04\x0f", 8)), &f));
    QCOMPARE(f.size(), 5);
    QCOMPARE(f.last().number, quint8(104));
    QVERIFY(probe.lastDropped());
    f.clear();
    QVERIFY(HostView::frames(
        probe.ask("<GetFlashPages>", QByteArray("\x00\x00\x03\x28\x00\x00\x04\x0f", 8)), &f));
    QCOMPARE(f.size(), 40); // only once
    QVERIFY(!probe.lastDropped());
}

void TestStandinSensor::truthFileRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandinSensor sensor(kSerial);
    sensor.setTimeFactor(0);
    sensor.setTruthDirectory(dir.path());
    SensorProbe probe(&sensor);
    StandinFaults faults;
    QString error;
    QVERIFY(faults.setCrcFault(QStringLiteral("sample-data/3"), &error));
    sensor.setFaults(faults);
    // Three kinds of track in one file: a vector, one that is not transmitted, and one with a
    // value a second, which has 6 of the 1001 samples.
    const StandinTruth truth = record(sensor, probe, 200,
        {{0x0113, 0, true, 2}, {0x0110, 0, false, 2}, {0x0210, 200, true, 0}}, 5000);
    StandinTruth read;
    // The file's name is built from serial and measurement id, so the test finds it without being
    // told the path.
    const QString path = dir.filePath(StandinTruth::defaultFileName(kSerial, kMeasurement));
    QVERIFY2(StandinTruth::readFile(path, &read, &error), qPrintable(error));
    QCOMPARE(read.serial, truth.serial);
    QCOMPARE(read.firmware, truth.firmware);
    QCOMPARE(read.measurementId, kMeasurement);
    QCOMPARE(read.baseFrequency, quint16(200));
    QCOMPARE(read.startAddress, truth.startAddress);
    QCOMPARE(read.stopAddress, truth.stopAddress);
    QCOMPARE(read.timeStamp, truth.timeStamp);
    QVERIFY(read.closed);
    // Damage is part of the file too; without it a reader would take the missing sample for a
    // fault of the upload.
    QCOMPARE(read.damagedSamples, QSet<quint32>({3}));
    QCOMPARE(read.tracks.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(read.tracks.at(i).trackId, truth.tracks.at(i).trackId);
        QCOMPARE(read.tracks.at(i).dataWidth, truth.tracks.at(i).dataWidth);
        QCOMPARE(read.tracks.at(i).scales, truth.tracks.at(i).scales);
        QCOMPARE(read.tracks.at(i).sampleNumbers, truth.tracks.at(i).sampleNumbers);
        QCOMPARE(read.tracks.at(i).raw, truth.tracks.at(i).raw);
    }
    // The vector's three axes have to come back as columns of one track and not as a single long
    // one.
    QCOMPARE(read.tracks.at(0).columns(), 3);
    QVERIFY(!StandinTruth::readFile(dir.filePath(QStringLiteral("missing.csv")), &read, &error));
}

ORVANI_TEST_MAIN(TestStandinSensor)
#include "tst_standinsensor.moc"
