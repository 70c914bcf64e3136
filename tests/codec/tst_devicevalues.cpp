// The value readers and writers of the protocol and the checksum every frame and record carries.

#include "OrvaniTest.h"

#include "Codec/Crc16.h"
#include "Codec/DeviceValues.h"
#include "Codec/FrameTags.h"

namespace {

// The spaces only group the bytes for the reader and are removed before decoding, so "AA 0102"
// gives the three bytes AA, 01 and 02.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot whose name ends in _data
// fills the rows for the slot it is named after. The tests share no fields, so each one builds its
// own bytes and offsets.
class TestDeviceValues : public QObject
{
    Q_OBJECT

private slots:
    void scalarValues_data();
    void scalarValues();
    void fieldReadersStopAtTheEnd();
    void writerGrowsAndAdvances();
    void crc_data();
    void crc();
    void crcHoldsOnlyInsideTheData();
    void crcOfLongerData_data();
    void crcOfLongerData();
    void frameTags();
};

void TestDeviceValues::scalarValues_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<int>("consumed");

    // The expected values follow from big-endian bytes, then the sign, then the scale. For
    // example, 8000 as signed 16 bits is -32768, and times 0.5 that is -16384. Unsigned,
    // 0000000100000000 is 4294967296, and times 2 that is 8589934592.
    QTest::newRow("u8") << 1 << false << 1.0 << hex("FF") << 255.0 << true << 1;
    QTest::newRow("s8") << 1 << true << 1.0 << hex("FF") << -1.0 << true << 1;
    QTest::newRow("s16 scaled") << 2 << true << 0.5 << hex("8000") << -16384.0 << true << 2;
    QTest::newRow("u16") << 2 << false << 1.0 << hex("FFFE") << 65534.0 << true << 2;
    QTest::newRow("s32 scaled") << 4 << true << 0.5 << hex("FFFFFFFF") << -0.5 << true << 4;
    QTest::newRow("u32") << 4 << false << 1.0 << hex("FFFFFFFF") << 4294967295.0 << true << 4;
    // Five bytes are read as unsigned even when a signed value is asked for: 255 * 4294967296 + 1
    // = 1095216660481.
    QTest::newRow("40 bits ignore the sign")
        << 5 << true << 1.0 << hex("FF00000001") << 1095216660481.0 << true << 5;
    QTest::newRow("s64") << 8 << true << 1.0 << hex("FFFFFFFFFFFFFFFE") << -2.0 << true << 8;
    QTest::newRow("u64") << 8 << false << 2.0 << hex("0000000100000000") << 8589934592.0 << true
                         << 8;
    // Three bytes cannot fill a width of four, so the reader has to return 0, report failure and
    // consume nothing.
    QTest::newRow("short read") << 4 << false << 1.0 << hex("010203") << 0.0 << false << 0;
}

void TestDeviceValues::scalarValues()
{
    QFETCH(int, width);
    QFETCH(bool, isSigned);
    QFETCH(double, scale);
    QFETCH(QByteArray, data);
    QFETCH(double, expected);
    QFETCH(bool, expectedOk);
    QFETCH(int, consumed);

    QVERIFY(DeviceValues::isScalarWidth(width));
    // Read behind a leading byte, so the offset is honoured.
    const QByteArray stream = QByteArray(1, '\x55') + data + QByteArray(1, '\x66');
    // The short read needs data that really ends. With the trailing 0x66 of `stream`, the three
    // bytes would become four and the read would succeed.
    const QByteArray exact = QByteArray(1, '\x55') + data;
    quint64 offset = 1;
    // Starts as the opposite of the expected result, so the comparison passes only if the reader
    // really writes the flag.
    bool ok = !expectedOk;
    const double value = DeviceValues::readScalar(
        quint8(width), isSigned, scale, expectedOk ? stream : exact, offset, &ok);
    QCOMPARE(value, expected);
    QCOMPARE(ok, expectedOk);
    // After a failed read `consumed` is 0, so the offset must still be 1, where it began.
    QCOMPARE(offset, quint64(1 + consumed));
}

void TestDeviceValues::fieldReadersStopAtTheEnd()
{
    // Widths other than 1, 2, 4, 5 and 8 read nothing and leave `ok` alone.
    for (int width : {0, 3, 6, 7, 9, 255}) {
        QVERIFY(!DeviceValues::isScalarWidth(width));
        // Both starting values are needed: with one alone, a reader that always wrote that value
        // would pass as one that leaves the flag untouched.
        for (bool before : {true, false}) {
            quint64 offset = 0;
            bool ok = before;
            QCOMPARE(DeviceValues::readScalar(
                         quint8(width), false, 1.0, hex("0102030405060708090A"), offset, &ok),
                0.0);
            QCOMPARE(ok, before);
            QCOMPARE(offset, quint64(0));
        }
    }

    // Index 2 of three bytes leaves one byte for a two-byte read. The failed read must keep the
    // index at 2, because the next call goes on from there with longer data.
    quint64 index = 2;
    bool ok = true;
    QCOMPARE(DeviceValues::readUInt16(hex("AA BB CC"), index, &ok), quint16(0));
    QVERIFY(!ok);
    QCOMPARE(index, quint64(2));
    // The success flag is optional: null is accepted. CC DD is read high byte first and the index
    // moves to 4.
    QCOMPARE(DeviceValues::readUInt16(hex("AA BB CC DD"), index, nullptr), quint16(0xCCDD));
    QCOMPARE(index, quint64(4));

    index = 0;
    // `ok` is still false from the failed read above, so the check after this shows that success
    // sets it again.
    QCOMPARE(DeviceValues::readUnsigned5Bytes(hex("0102030405"), index, &ok), 0x0102030405ULL);
    QVERIFY(ok);

    index = 0;
    // A firmware field takes 16 bytes. With 15 the reader gives the placeholder "-" and leaves the
    // index in place.
    QCOMPARE(DeviceValues::readFirmware(QByteArray(15, 'a'), index, &ok), QStringLiteral("-"));
    QVERIFY(!ok);
    QCOMPARE(index, quint64(0));
    QCOMPARE(DeviceValues::readFirmware(QByteArray("170608104229V4KQ") + "xy", index, &ok),
        QStringLiteral("170608104229V4KQ"));
    QCOMPARE(index, quint64(16));
    index = 0;
    // A shorter name is padded with zero bytes, and the padding must not end up in the string.
    QCOMPARE(DeviceValues::readFirmware(QByteArray("V4KQ") + QByteArray(12, '\0'), index, &ok),
        QStringLiteral("V4KQ"));
}

void TestDeviceValues::writerGrowsAndAdvances()
{
    // The index starts at the end of the one-byte array, so each write has to enlarge it: to 3
    // bytes, then to 8.
    QByteArray data = hex("AA");
    int index = 1;
    DeviceValues::writeBigEndian(data, 0x0102, 2, index);
    DeviceValues::writeBigEndian(data, 0x0A0B0C0D0E, 5, index);
    QCOMPARE(data, hex("AA 0102 0A0B0C0D0E"));
    QCOMPARE(index, 8);
    index = 0;
    DeviceValues::writeBigEndian(data, 0xFFFF, 1, index); // only the low byte
    // Byte 1 still holds the 01 of the first write, so a write inside the array replaces only its
    // own width.
    QCOMPARE(data.left(2), hex("FF01"));

    quint64 read = 3;
    QCOMPARE(DeviceValues::readUnsigned5Bytes(data, read, nullptr), 0x0A0B0C0D0EULL);
}

void TestDeviceValues::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");

    // The CRC starts at 0, which is why empty data and a single zero byte both give 0. The byte 01
    // goes through eight shifts, A001, F001, D801, CC01, C601, C301, C181 and C0C1.
    QTest::newRow("check value") << QByteArray("123456789") << 0xBB3D;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0x0000;
    QTest::newRow("0x01") << hex("01") << 0xC0C1;
    QTest::newRow("0xff") << hex("ff") << 0x4040;
    QTest::newRow("frame") << QByteArray("<msg>1;GetState</msg>\r\n") << 0xFAC7;
    QTest::newRow("binary") << hex("00ff7f80aa55") << 0xB7B2;
}

void TestDeviceValues::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(Crc16::arc(data.constData(), data.size())), crc);
    // The CRC is stored directly behind its data, high byte first. The two leading bytes make the
    // data start at offset 2. In the empty row only the CRC 0000 follows them, so a length of 0
    // must be accepted as well.
    const QByteArray stored = QByteArray("xy") + data + char(crc >> 8) + char(crc & 0xFF);
    QVERIFY(Crc16::holds(stored, 2, data.size()));
    QByteArray spoiled = stored;
    spoiled[spoiled.size() - 1] = char(spoiled.at(spoiled.size() - 1) ^ 1);
    QVERIFY(!Crc16::holds(spoiled, 2, data.size()));
}

// The CRC taken several bytes per step must equal the plain bit-by-bit one at every length
// around the step's width and from any alignment, over bytes of every value.
void TestDeviceValues::crcOfLongerData_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    for (int offset : {0, 1, 3, 7}) {
        for (int length : {2, 7, 8, 9, 10, 15, 16, 17, 24, 31, 2048, 2051}) {
            QTest::addRow("offset %d, %d bytes", offset, length) << offset << length;
        }
    }
}

void TestDeviceValues::crcOfLongerData()
{
    QFETCH(int, offset);
    QFETCH(int, length);
    QByteArray data(offset + length, '\0');
    // The seed is fixed for each length, so a failing row can be repeated with the same bytes. The
    // unsigned arithmetic wraps at 32 bits, which is well defined.
    quint32 state = 0x2545F491u + quint32(length);
    for (char& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 23);
    }
    // The reference takes one bit at a time, lowest first, from a start value of 0. It skips the
    // bytes before `offset`, which are filled too, so a wrong start address would change the
    // result.
    quint16 expected = 0;
    for (int i = offset; i < data.size(); ++i) {
        expected ^= quint8(data.at(i));
        for (int bit = 0; bit < 8; ++bit)
            expected = (expected & 1) ? quint16((expected >> 1) ^ 0xA001) : quint16(expected >> 1);
    }
    QCOMPARE(Crc16::arc(data.constData() + offset, length), expected);
}

void TestDeviceValues::crcHoldsOnlyInsideTheData()
{
    QCOMPARE(Crc16::arc(nullptr, 10), quint16(0));
    const QByteArray stream = QByteArray("123456789") + hex("BB3D");
    QVERIFY(Crc16::holds(stream, 0, 9));
    QVERIFY(!Crc16::holds(stream, 0, 10)); // its CRC would lie beyond the end
    // Nine data bytes and two CRC bytes make 11. Cut to 10, the stream holds only half of the CRC.
    QVERIFY(!Crc16::holds(stream.left(10), 0, 9));
    QVERIFY(!Crc16::holds(stream, -1, 9));
    QVERIFY(!Crc16::holds(stream, 0, -1));
    QByteArray shifted = QByteArray("x") + stream;
    QVERIFY(Crc16::holds(shifted, 1, 9));
    // From offset 2, nine bytes and the CRC would need 13 bytes, but `shifted` has 12.
    QVERIFY(!Crc16::holds(shifted, 2, 9));
}

void TestDeviceValues::frameTags()
{
    QCOMPARE(FrameTags::start(), QByteArray("<msg>"));
    // The line break belongs to the end tag, and the frame row of crc_data counts it in the
    // checksum.
    QCOMPARE(FrameTags::end(), QByteArray("</msg>\r\n"));
}

ORVANI_TEST_MAIN(TestDeviceValues)
#include "tst_devicevalues.moc"
