#include "HostView.h"
#include "OrvaniTest.h"
#include "StandinCrc.h"
#include "StandinRecords.h"
#include "StandinRequestReader.h"

using namespace Standin;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

QByteArray withCrc(const QByteArray& covered)
{
    // High byte first, as in the records: a CRC of 0xBB3D is appended as bb 3d.
    const quint16 crc = crc16Arc(covered);
    return covered + char(crc >> 8) + char(crc & 0xFF);
}

} // namespace

class TestStandinRecords : public QObject
{
    Q_OBJECT
private slots:
    void crcCheckValue();
    void recordLayouts_data();
    void recordLayouts();
    void headerLength();
    void requestCutting_data();
    void requestCutting();
    void junkBeforeStartIsDropped();
    void bufferStaysBounded();
};

void TestStandinRecords::crcCheckValue()
{
    // 0xBB3D is the published check value of CRC-16/ARC over these nine digits; a wrong
    // polynomial, start value or bit order would miss it.
    QCOMPARE(crc16Arc(QByteArray("123456789")), quint16(0xBB3D));
    QCOMPARE(crc16Arc(QByteArray()), quint16(0));
    // A null pointer counts as no data even with a length of 5, so the pointer has to be checked
    // before a byte is read.
    QCOMPARE(crc16Arc(nullptr, 5), quint16(0));
}

void TestStandinRecords::recordLayouts_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("expected");
    // Two 2-byte values under sample number 42, with and without the sample CRC.
    QTest::newRow("packet with sample CRC") << encodeSamplePacket(0x0003, 42, hex("01020304"),
        true) << withCrc(hex("0003")) + withCrc(hex("0000002a01020304"));
    // The flags keep their own CRC when the sample CRC is left out: 2 + 2 + 4 + 4 = 12 bytes,
    // against 14 with it.
    QTest::newRow("packet without sample CRC") << encodeSamplePacket(
        0x0003, 42, hex("01020304"), false) << withCrc(hex("0003")) + hex("0000002a01020304");
    QTest::newRow("table start part")
        << encodeMatStart(5, 0x00030000) << withCrc(hex("000000000000000500030000"));
    QTest::newRow("table stop part") << encodeMatStop(0x000a003f) << withCrc(hex("000a003f"));
    // Four bytes of time, then two each for id and argument: 1000 becomes 000003e8.
    QTest::newRow("event") << encodeEvent(1000, 8, 1) << withCrc(hex("000003e800080001"));
    QTest::newRow("live frame") << encodeLiveFrame(hex("0102")) << hex("aa55020102bb66");
    // The request number travels as one raw byte, not as a digit.
    QTest::newRow("reply") << encodeFrame(7, "<SndState>", hex("02"))
                           << QByteArray("<msg>\x07<SndState>\x02</msg>\r\n");
    // The refusal code is one signed byte: -21 is sent as 256 - 21 = 235, which is eb.
    QTest::newRow("refusal") << encodeRefusal(255, -21)
                             << QByteArray("<msg>\xff<NOK>\xeb</msg>\r\n");
    // The text follows its length in two bytes. The literal is split because \x02ab would read as
    // one hex escape, and its size is given because the zero byte would end it early: 5 + 1 + 14 +
    // 2 + 2 + 8 = 32.
    QTest::newRow("scan push") << encodeBtleScanPush(3, "ab")
                               << QByteArray("<msg>\x03<PushBtleScan>\x00\x02"
                                             "ab</msg>\r\n",
                                      32);
}

// Byte for byte as the host's parsers read them (fields big-endian, CRC high byte first).
void TestStandinRecords::recordLayouts()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, expected);
    QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
}

void TestStandinRecords::headerLength()
{
    RecordingHeader h;
    h.baseFrequency = 100;
    h.measurementId = 0x1122334455667788ULL;
    h.timeStamp = 7;
    h.serial = 0xabc;
    h.tracks = {{0x0113, 6, 1, 2}, {0x0210, 0, 100, 0}};
    const QByteArray bytes = encodeHeader(h);
    QCOMPARE(bytes.size(), 20 + 10 + 2 * 6 + 2);
    // The last two of these bytes are the base frequency: 100 is 0064.
    QCOMPARE(bytes.left(6), hex("dd8800010064"));
    // Erased bytes stand on both sides, so the parser has to find the header inside the data
    // instead of at offset 0.
    const HostView::Header read
        = HostView::header(QByteArray(100, char(0xFF)) + bytes + QByteArray(50, char(0xFF)));
    QVERIFY(read.valid);
    QCOMPARE(read.measurementId, h.measurementId);
    QCOMPARE(read.serial, quint64(0xabc));
    QCOMPARE(read.tracks.size(), 2);
    QCOMPARE(read.tracks.at(1).downSampling, quint16(100));
    QCOMPARE(read.tracks.at(1).width, quint8(0));
}

void TestStandinRecords::requestCutting_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("tokens");
    QTest::addColumn<QByteArrayList>("payloads");
    const QByteArray state = HostView::request(1, "<GetState>");
    const QByteArray feature = HostView::request(2, "<SetFeature>", hex("0601"));
    // A measurement id whose bytes spell the end token.
    const QByteArray tricky = HostView::request(3, "<SetMeasID>", "</msg>\r\n");
    const QByteArray unknown = HostView::request(4, "<FooBarz>", "xyz");
    QByteArrayList bytewise;
    for (char c : feature)
        bytewise.append(QByteArray(1, c));
    QTest::newRow("one request") << QByteArrayList {state} << QByteArrayList {"<GetState>"}
                                 << QByteArrayList {""};
    QTest::newRow("byte by byte") << bytewise << QByteArrayList {"<SetFeature>"}
                                  << QByteArrayList {hex("0601")};
    QTest::newRow("three joined") << QByteArrayList {state + feature + state}
                                  << QByteArrayList {"<GetState>", "<SetFeature>", "<GetState>"}
                                  << QByteArrayList {"", hex("0601"), ""};
    QTest::newRow("payload holding the end token") << QByteArrayList {
        tricky} << QByteArrayList {"<SetMeasID>"} << QByteArrayList {"</msg>\r\n"};
    // Start token, number and command take 5 + 1 + 11 = 17 bytes, so a cut at 20 leaves the first
    // three payload bytes in one chunk and the other five in the next.
    QTest::newRow("payload holding the end token, split in it") << QByteArrayList {tricky.left(20),
        tricky.mid(20)} << QByteArrayList {"<SetMeasID>"} << QByteArrayList {"</msg>\r\n"};
    // An unknown command gives no payload length to go by, so the end token has to close it, and
    // the request behind it must still come out.
    QTest::newRow("unknown command")
        << QByteArrayList {unknown + state} << QByteArrayList {"<FooBarz>", "<GetState>"}
        << QByteArrayList {"xyz", ""};
    // A payload of the wrong length is handed on instead of dropped, so that the sensor can refuse
    // it by number.
    QTest::newRow("payload too long")
        << QByteArrayList {HostView::request(5, "<GetState>", "zz") + state}
        << QByteArrayList {"<GetState>", "<GetState>"} << QByteArrayList {"zz", ""};
    QTest::newRow("start token alone") << QByteArrayList {QByteArray("<msg><msg>") + state}
                                       << QByteArrayList {"<GetState>"} << QByteArrayList {""};
}

void TestStandinRecords::requestCutting()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, tokens);
    QFETCH(QByteArrayList, payloads);
    StandinRequestReader reader;
    QByteArrayList gotTokens;
    QByteArrayList gotPayloads;
    Request r;
    for (const QByteArray& chunk : chunks) {
        reader.append(chunk);
        // One chunk may complete several requests or none, so next() is called until it has no
        // more.
        while (reader.next(&r)) {
            gotTokens.append(r.token);
            gotPayloads.append(r.payload);
        }
    }
    QCOMPARE(gotTokens, tokens);
    QCOMPARE(gotPayloads, payloads);
    QCOMPARE(reader.buffered(), 0);
}

void TestStandinRecords::junkBeforeStartIsDropped()
{
    StandinRequestReader reader;
    reader.append(QByteArray(5000, 'x') + "<ms");
    Request r;
    QVERIFY(!reader.next(&r));
    // The trailing <ms may be the beginning of a start token and has to be kept. That token has
    // five bytes, so four are the most an unfinished one can hold.
    QVERIFY(reader.buffered() <= 4);
    reader.append(QByteArray("g>") + char(9) + "<GetSerial></msg>\r\n");
    QVERIFY(reader.next(&r));
    QCOMPARE(r.number, quint8(9));
    QCOMPARE(r.token, QByteArray("<GetSerial>"));
}

void TestStandinRecords::bufferStaysBounded()
{
    StandinRequestReader reader;
    // An unknown command without an end token can't be completed, yet 409600 bytes follow it: the
    // reader has to give up data to keep to its limit.
    reader.append(QByteArray("<msg>\x01<FooBarz>"));
    for (int i = 0; i < 100; ++i)
        reader.append(QByteArray(4096, 'a'));
    Request r;
    QVERIFY(!reader.next(&r));
    QVERIFY(reader.buffered() <= StandinRequestReader::kMaxBuffered);
}

ORVANI_TEST_MAIN(TestStandinRecords)
#include "tst_standinrecords.moc"
