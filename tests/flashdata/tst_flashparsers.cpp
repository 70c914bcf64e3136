// The parsing messages called directly: recording headers reported by ParseHeader, and sample
// packets into tracks by ParseDataStream, with the firmware revision of the device record and
// radio payloads re-parsed into their tag's tracks.

#include "FlashTestSupport.h"
#include "HostTracks.h"
#include "OrvaniTest.h"

#include "Communication/Flash/RadioPayload.h"
#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/OrvaniteDevice.h"
#include "OrvaniHelper.h"

#include <QSignalSpy>

#include <algorithm>
#include <memory>

using namespace FlashTest;

namespace {

QByteArray header(quint64 id, quint16 frequency, const QVector<QPair<quint64, QByteArray>>& devices)
{
    QByteArray h;
    appendBe(h, 0xDD88, 2);
    appendBe(h, quint64(devices.size()), 2);
    appendBe(h, frequency, 2);
    appendBe(h, id, 8);
    appendBe(h, 1600000000, 4);
    appendCrc(h);
    const int dynamicStart = h.size();
    for (const auto& device : devices) {
        appendBe(h, device.first, 8);
        appendBe(h, quint64(device.second.size() / 6), 2);
        h += device.second;
    }
    appendCrc(h, dynamicStart);
    return h;
}

QByteArray trackEntry(quint16 id, quint8 width, quint16 downSampling, quint8 config)
{
    QByteArray t;
    appendBe(t, id, 2);
    appendBe(t, width, 1);
    appendBe(t, downSampling, 2);
    appendBe(t, config, 1);
    return t;
}

// A packet of one value of local track 0.
QByteArray packet(quint32 sample, const QByteArray& value, bool withSampleCrc)
{
    return FlashTest::packet(1, sample, value, withSampleCrc);
}

// A radio payload as the anchor records it: sequence number, tag id and the tag's packets
// (padded with erased bytes), turned into the order the anchor stores.
QByteArray radioPayload(quint16 sequence, quint8 tag, const QByteArray& packets)
{
    QByteArray decoded;
    appendBe(decoded, sequence, 2);
    decoded.append(char(tag));
    decoded += packets.leftJustified(RadioPayload::kSize - 3, char(0xFF));
    const char first = decoded.at(0);
    decoded[0] = decoded.at(1);
    decoded[1] = first;
    std::reverse(decoded.begin(), decoded.end());
    return decoded;
}

quint64 freshMeasurement()
{
    static quint64 next = 0x7700;
    return ++next;
}

} // namespace

class TestFlashParsers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void headersReportedInOrder();
    void headerReportsItsLastDevice();
    void headerWithoutDevices();
    void headerWithDamagedDynamicPart();

    void firmwareOfTheDeviceRecord();
    void packetsCountedWhenTheirCrcFails();

    void radioPayloadsIntoTheTagsTracks();
    void radioPayloadsBeforeTheTagsTracks();
    void radioPayloadsThatNameNoTag();
};

void TestFlashParsers::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

// --- headers ------------------------------------------------------------------------------

void TestFlashParsers::headersReportedInOrder()
{
    const QByteArray tracks = trackEntry(0x0113, 6, 1, 2) + trackEntry(0x0210, 0, 10, 0);
    const QByteArray data = page(QByteArray(100, char(0xFF)) + header(0xA1, 100, {{5, tracks}})
        + QByteArray(7, char(0)) + header(0xA2, 200, {{5, tracks}}));
    ParseHeader parser(5);
    QSignalSpy frequency(&parser, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(&parser, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(&parser, &ParseHeader::deviceTracksComplete);
    // Every report of one header comes before those of the next.
    QStringList order;
    connect(&parser, &ParseHeader::BaseFrequencyFound, this,
        [&order](quint64, quint64 id) { order.append("frequency " + QString::number(id, 16)); });
    connect(&parser, &ParseHeader::DeviceTrackFound, this,
        [&order](quint64, quint64 id, quint16 track) {
            order.append("track " + QString::number(id, 16) + " " + QString::number(track, 16));
        });
    connect(&parser, &ParseHeader::deviceTracksComplete, this,
        [&order](quint64, quint64 id) { order.append("complete " + QString::number(id, 16)); });

    QVERIFY(parser.FindAndParseStaticHeaders(data));
    QCOMPARE(order,
        QStringList({"frequency a1", "track a1 113", "track a1 210", "complete a1", "frequency a2",
            "track a2 113", "track a2 210", "complete a2"}));
    QCOMPARE(found.at(1),
        (QVariantList {quint64(5), quint64(0xA1), QVariant::fromValue(quint16(0x0210)),
            QVariant::fromValue(quint8(0)), QVariant::fromValue(quint16(10)),
            QVariant::fromValue(quint8(0))}));
    QCOMPARE(frequency.at(1).at(2).value<quint16>(), quint16(200));

    QVERIFY(!parser.FindAndParseStaticHeaders(page()));
    QVERIFY(!parser.FindAndParseStaticHeaders(data.mid(100, 16)));
    QCOMPARE(complete.count(), 2);
}

void TestFlashParsers::headerReportsItsLastDevice()
{
    // Two dynamic headers: the reports carry the serial and tracks of the second, and they are
    // the header's, not those of the device the bytes came from.
    const QByteArray data = header(0xB1, 50,
        {{0xA, trackEntry(0x0113, 6, 1, 2)},
            {0xB, trackEntry(0x0123, 6, 1, 2) + trackEntry(0x0133, 6, 1, 2)}});
    ParseHeader parser(0xC);
    QSignalSpy frequency(&parser, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(&parser, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(&parser, &ParseHeader::deviceTracksComplete);
    QVERIFY(parser.FindAndParseStaticHeaders(page(data)));
    QCOMPARE(frequency.at(0).at(0).toULongLong(), quint64(0xB));
    QCOMPARE(found.count(), 2);
    QCOMPARE(found.at(0).at(0).toULongLong(), quint64(0xB));
    QCOMPARE(found.at(0).at(2).value<quint16>(), quint16(0x0123));
    QCOMPARE(found.at(1).at(2).value<quint16>(), quint16(0x0133));
    QCOMPARE(complete.at(0), (QVariantList {quint64(0xB), quint64(0xB1)}));
}

void TestFlashParsers::headerWithoutDevices()
{
    ParseHeader parser(0xD);
    QSignalSpy frequency(&parser, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(&parser, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(&parser, &ParseHeader::deviceTracksComplete);
    QVERIFY(parser.FindAndParseStaticHeaders(page(header(0xC1, 25, {}))));
    QCOMPARE(frequency.at(0),
        (QVariantList {quint64(0xD), quint64(0xC1), QVariant::fromValue(quint16(25))}));
    QCOMPARE(found.count(), 0);
    QCOMPARE(complete.at(0), (QVariantList {quint64(0xD), quint64(0xC1)}));
}

void TestFlashParsers::headerWithDamagedDynamicPart()
{
    QByteArray data = header(0xD1, 100, {{0xA, trackEntry(0x0113, 6, 1, 2)}});
    data[data.size() - 1] = char(data.at(data.size() - 1) ^ 1);
    ParseHeader parser(0xA);
    QSignalSpy frequency(&parser, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(&parser, &ParseHeader::DeviceTrackFound);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ndefault.debug=true"));
    auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); });
    QTest::ignoreMessage(QtDebugMsg,
        QRegularExpression(QStringLiteral("^Nr of dynamic headers parsed:\\s+1\\s+Headers ok\\?:\\s+false$")));
    QVERIFY(!parser.FindAndParseStaticHeaders(page(data)));
    QCOMPARE(frequency.count(), 0);
    QCOMPARE(found.count(), 0);
}

// --- sample packets into tracks -----------------------------------------------------------

void TestFlashParsers::firmwareOfTheDeviceRecord()
{
    // The device's record says whether its packets carry the sample CRC.
    OrvaniTest::useProgramSettings();
    std::unique_ptr<OrvaniteDevice> newer(new OrvaniteDevice(0xE1, QStringLiteral("-")));
    std::unique_ptr<OrvaniteDevice> older(new OrvaniteDevice(0xE2, QStringLiteral("-")));
    newer->setFirmware(QStringLiteral("190513120000V4KQ"));
    older->setFirmware(QStringLiteral("170704000000V4KQ"));
    DevicesModel model; // lists the records, never owns them
    model.prependItem(newer.get());
    model.prependItem(older.get());
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    helper->setDevicesModel(&model);
    auto unset = qScopeGuard([helper] { helper->setDevicesModel(nullptr); });

    QCOMPARE(helper->getDeviceFw(0xE1), QStringLiteral("190513120000V4KQ"));
    QCOMPARE(helper->getDeviceFw(0xE9), QStringLiteral("DEVICE_OFFLINE"));
    QCOMPARE(helper->getDeviceFwRevision(0xE9), quint64(0));

    for (quint64 serial : {quint64(0xE1), quint64(0xE2)}) {
        const bool crc = serial == 0xE1;
        ParseDataStream parser(serial, freshMeasurement());
        std::unique_ptr<Track> track(Track::constructFromID(Track::MS5637_TEMP));
        track->setTrackWidth(2);
        parser.setLocalTrack(0, track.get());
        const QByteArray data = page(packet(3, hex("09 c4"), crc) + packet(4, hex("09 c5"), crc));
        QVERIFY(parser.ParsePacket(data, 0, data.size()));
        QCOMPARE(parser.getFirmwareRevision(), crc ? 190513120000ULL : 170704000000ULL);
        QCOMPARE(track->getNumberOfSamples(), quint64(2));
        bool exact = false;
        QCOMPARE(track->getScalarSample(4, &exact, nullptr, 0), 25.01);
        QVERIFY(exact);
    }
}

void TestFlashParsers::packetsCountedWhenTheirCrcFails()
{
    ParseDataStream parser(0xE3, freshMeasurement());
    parser.setFirmwareRevision(190513120000ULL);
    std::unique_ptr<Track> track(Track::constructFromID(Track::MS5637_TEMP));
    track->setTrackWidth(2);
    parser.setLocalTrack(0, track.get());
    QByteArray damaged = packet(2, hex("00 02"), true);
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x10);
    const QByteArray data = page(packet(1, hex("00 01"), true) + damaged + packet(3, hex("00 03"), true));
    OrvaniTest::expectMessage(QtCriticalMsg, QStringLiteral("sample dropped due to crc16 mismatch!"));
    QVERIFY(parser.ParsePacket(data, 0, data.size()));
    QCOMPARE(parser.getPacketsDroppedByCrc(), quint32(1));
    QCOMPARE(track->getSampleNumbers(), (QVector<quint32> {1, 3}));
}

// --- radio payloads ---------------------------------------------------------------------

namespace {

// An anchor whose first track records radio payloads, and the tag's standalone parser.
struct RadioSetup
{
    quint64 measurement = freshMeasurement();
    quint64 anchorSerial = 0xA0;
    quint64 tagSerial = 0x7A6;
    std::unique_ptr<ParseDataStream> anchor;
    std::unique_ptr<Track> payloads;
    std::unique_ptr<Track> tagTrack;

    RadioSetup()
    {
        anchor.reset(new ParseDataStream(anchorSerial, measurement));
        anchor->setFirmwareRevision(190513120000ULL);
        payloads.reset(Track::constructFromID(Track::DW1000_TOA_PAYLOAD));
        payloads->setTrackWidth(RadioPayload::kSize);
        anchor->setLocalTrack(0, payloads.get());
        tagTrack.reset(Track::constructFromID(Track::MS5637_PRESS));
        tagTrack->setTrackWidth(4);
        tagParser()->setFirmwareRevision(170101000000ULL); // the tag's packets carry no CRC
        const quint64 measurementId = measurement;
        const quint64 tag = tagSerial;
        ParseDataStream::setTagSerialLookup([measurementId, tag](quint64 m, quint8 id) {
            return m == measurementId && id == 3 ? tag : quint64(0);
        });
    }
    ~RadioSetup() { ParseDataStream::setTagSerialLookup({}); }

    ParseDataStream* tagParser() const
    {
        return OrvaniHelper::getInstance()->getParseDataStream(measurement, tagSerial);
    }

    // An anchor page holding one payload per sample 0..count-1, each with two tag packets.
    QByteArray anchorPage(int count, quint8 tag = 3) const
    {
        QByteArray packets;
        for (int i = 0; i < count; ++i) {
            QByteArray tagPackets;
            for (int k = 0; k < 2; ++k) {
                QByteArray value;
                appendBe(value, quint64(100000 + 10 * i + k), 4);
                tagPackets += packet(quint32(2 * i + k), value, false);
            }
            packets += packet(quint32(i), radioPayload(quint16(i), tag, tagPackets), true);
        }
        return page(packets);
    }
};

QVector<double> valuesOf(Track* track)
{
    track->requestData(0, Track::kAllSamples);
    const ScalarSamplePairs pairs = track->getScalarSamplePairs();
    track->releaseData(0, Track::kAllSamples);
    return pairs.second;
}

QVector<double> expectedTagValues(int count)
{
    QVector<double> v;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 2; ++k)
            v.append((100000 + 10 * i + k) * 0.01);
    return v;
}

} // namespace

void TestFlashParsers::radioPayloadsIntoTheTagsTracks()
{
    RadioSetup radio;
    radio.tagParser()->setLocalTrack(0, radio.tagTrack.get());
    // Announced again, as every change of the track list does: still one connection.
    radio.anchor->setLocalTrack(0, radio.payloads.get());
    const QByteArray page = radio.anchorPage(20);
    QVERIFY(radio.anchor->ParsePacket(page, 0, page.size()));
    QCOMPARE(valuesOf(radio.tagTrack.get()), expectedTagValues(20));
    QCOMPARE(radio.tagTrack->getSampleNumbers().last(), quint32(39));
}

void TestFlashParsers::radioPayloadsBeforeTheTagsTracks()
{
    // The anchor's pages come before the tag's header: its packets wait for the tag's tracks
    // and are parsed, in order, as soon as the tracks are there.
    RadioSetup radio;
    const QByteArray first = radio.anchorPage(20);
    QVERIFY(radio.anchor->ParsePacket(first, 0, first.size()));
    QCOMPARE(radio.tagParser()->pendingTagPackets(), 20);
    QCOMPARE(radio.tagTrack->getNumberOfSamples(), quint64(0));

    radio.tagParser()->setLocalTrack(0, radio.tagTrack.get());
    QCOMPARE(radio.tagParser()->pendingTagPackets(), 0);
    QCOMPARE(valuesOf(radio.tagTrack.get()), expectedTagValues(20));
}

void TestFlashParsers::radioPayloadsThatNameNoTag()
{
    RadioSetup radio;
    radio.tagParser()->setLocalTrack(0, radio.tagTrack.get());
    for (quint8 tag : {quint8(0), quint8(9)}) {
        const QByteArray page = radio.anchorPage(5, tag);
        QVERIFY(radio.anchor->ParsePacket(page, 0, page.size()));
    }
    QCOMPARE(radio.tagTrack->getNumberOfSamples(), quint64(0));
    // A payload too short for its sequence number and tag id.
    radio.anchor->parseDecaBlob(hex("07 00"));
    QCOMPARE(radio.tagTrack->getNumberOfSamples(), quint64(0));
}

ORVANI_TEST_MAIN(TestFlashParsers)
#include "tst_flashparsers.moc"
