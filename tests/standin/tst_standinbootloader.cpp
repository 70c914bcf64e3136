/*
 * Tests a boot loader that takes firmware in numbered 128-byte packets, first alone and then
 * behind a USB device. The first group feeds bytes straight into the loader and compares its
 * collected answers, its list of protocol violations and the image it stored. Faults can be
 * switched on to spoil packets, withhold acknowledgements or fail the image check, and the tests
 * confirm that these are not blamed on the host. The USB tests open real serial ports and follow
 * the device from sensor to boot loader and back, or to its disappearance.
 */
#include "OrvaniTest.h"
#include "StandinBootloader.h"
#include "StandinCrc.h"
#include "StandinFirmwareImage.h"
#include "StandinSensor.h"
#include "StandinUsbSensor.h"

#include <QSerialPort>
#include <QSignalSpy>

using namespace Standin;

namespace {

// ASCII control codes. The tests expect kAck for an accepted packet, kNak for a damaged one and
// kCancel for a number out of turn.
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCancel = 0x18;

// A packet as the protocol lays it out, built here by hand.
QByteArray packet(quint8 type, quint8 number, const QByteArray& data)
{
    // A packet is 134 bytes: four of header, 128 of data and two of CRC, high byte first. The
    // negative tests index into this layout, so byte 3 is the complement and byte 133 the low CRC
    // byte.
    QByteArray bytes;
    bytes += char(0x00);
    bytes += char(type);
    bytes += char(number);
    bytes += char(quint8(~number));
    // `data` must not exceed 128 bytes; shorter data is filled with 0x1A. The CRC covers the
    // filled data but not the header, so changing a header byte leaves it valid.
    const QByteArray padded = data + QByteArray(128 - data.size(), 0x1A);
    bytes += padded;
    const quint16 crc = crc16Xmodem(padded);
    bytes += char(crc >> 8);
    bytes += char(crc & 0xFF);
    return bytes;
}

// The boot loader with everything it sends collected.
struct Bootloader
{
    explicit Bootloader(const StandinBootloaderFaults& faults = {})
        : loader(0x0102030405060708ULL)
        , resets(&loader, &StandinBootloader::resetRequested)
    {
        loader.setFaults(faults);
        // The handler captures `this`, so a Bootloader must stay where it was built and not be
        // copied.
        QObject::connect(&loader, &StandinBootloader::send, [this](const QByteArray& b) { out += b; });
    }
    QByteArray take()
    {
        // Clearing here means each comparison sees only the bytes sent since the previous take().
        const QByteArray b = out;
        out.clear();
        return b;
    }
    // Sends the packets of `image` (numbers from 1) and the closing packet; collects the answers.
    void upload(const QByteArray& image)
    {
        loader.receive("u");
        int n = 1;
        // An image of 300 bytes starts packets at 0, 128 and 256, numbered 1 to 3. The loop leaves
        // n at 4, the number of the closing packet.
        for (int at = 0; at < image.size(); at += 128, ++n)
            loader.receive(packet(0x01, quint8(n), image.mid(at, 128)));
        loader.receive(packet(0x04, quint8(n), QByteArray()));
    }
    // Must be declared before `resets`: members are built in declaration order, and the spy
    // attaches to a finished loader.
    StandinBootloader loader;
    QSignalSpy resets;
    QByteArray out;
};

} // namespace

// The stand-in boot loader: the checks it makes of every packet, its faults, its image check, and
// the stand-in USB device that switches between the sensor's firmware and its boot loader.
class TestStandinBootloader : public QObject
{
    Q_OBJECT
private slots:
    void crcCheckValues();
    void commands();
    void wholeTransferIsAcceptedAndResetRestarts();
    void packetChecks_data();
    void packetChecks();
    void duplicateAfterLostAcknowledgementIsAcknowledgedOnce();
    void faults();
    void refusedImage_data();
    void refusedImage();
    void faultRules_data();
    void faultRules();
    void usbDeviceSwitchesToBootloaderAndBack();
    void usbDeviceThatNeverReturns();
};

void TestStandinBootloader::crcCheckValues()
{
    // These are the published check values for the two CRCs. They are needed because packet()
    // calls crc16Xmodem itself, so an error in that function could cancel out in the packet tests.
    QCOMPARE(crc16Xmodem("123456789"), quint16(0x31C3));
    QCOMPARE(crc32("123456789"), quint32(0xCBF43926));
}

void TestStandinBootloader::commands()
{
    Bootloader b;
    b.loader.receive("t");
    QCOMPARE(b.take(), QByteArray("ready"));
    b.loader.receive("s");
    QCOMPARE(b.take(), QByteArray::fromHex("0102030405060708"));
    b.loader.receive("u");
    QCOMPARE(b.take(), QByteArray("C"));
    QCOMPARE(b.loader.violations(), QStringList());
    // After "u" the loader is waiting for packets, and a stray byte is recorded as one violation.
    b.loader.receive("x");
    QCOMPARE(b.loader.violations().size(), 1);
}

void TestStandinBootloader::wholeTransferIsAcceptedAndResetRestarts()
{
    Bootloader b;
    const QByteArray image = StandinFirmwareImage::make("190601120000V4KQ", 300);
    b.upload(image);
    // Three data packets and the closing one give four acknowledgements; the prompt follows the
    // last.
    QCOMPARE(b.take(), QByteArray("C") + QByteArray(4, kAck) + "BootLoader waiting for command\r\n");
    QCOMPARE(b.loader.violations(), QStringList());
    // The filler of the last packet stays in the stored image, which is therefore a multiple of
    // 128 bytes, here 384. The firmware name must still be found with that filler behind it.
    QCOMPARE(b.loader.receivedImage(), image + QByteArray(384 - image.size(), 0x1A));
    QCOMPARE(b.loader.acceptedFirmware(), QByteArray("190601120000V4KQ"));
    b.loader.receive("rr");
    QCOMPARE(b.take(), QByteArray("Reset\r\n"));
    QCOMPARE(b.resets.count(), 1); // a restarting boot loader listens no more
}

void TestStandinBootloader::packetChecks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("answer");
    // Holds only the start of the expected text, since the test compares with startsWith.
    QTest::addColumn<QString>("violation"); // empty: none
    const QByteArray good = packet(0x01, 1, "data");
    QByteArray badCrc = good;
    // Flipping one bit of the last byte spoils the CRC and leaves the data intact.
    badCrc[133] = char(badCrc.at(133) ^ 1);
    QByteArray badComplement = good;
    badComplement[3] = 0x00;
    QTest::newRow("first packet") << good << QByteArray(1, kAck) << QString();
    QTest::newRow("wrong CRC") << badCrc << QByteArray(1, kNak) << QStringLiteral("packet 1: CRC");
    QTest::newRow("wrong complement") << badComplement << QByteArray(1, kNak)
                                      << QStringLiteral("packet 1: complement byte 0x00");
    QTest::newRow("unknown type") << packet(0x02, 1, "data") << QByteArray(1, kNak)
                                  << QStringLiteral("packet 1: type 0x02");
    // A skipped number cancels the transfer, while damage to a packet only brings a kNak.
    QTest::newRow("number skipped") << packet(0x01, 2, "data") << QByteArray(1, kCancel)
                                    << QStringLiteral("packet 2 where 1 was due");
    // The closing packet is still acknowledged here, so the mistake shows only in the violation
    // list.
    QTest::newRow("closing packet with data")
        << packet(0x04, 1, "data") << QByteArray(1, kAck) + "BootLoader waiting for command\r\n"
        << QStringLiteral("closing packet carries data");
}

void TestStandinBootloader::packetChecks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, answer);
    QFETCH(QString, violation);
    Bootloader b;
    b.loader.receive("u");
    // Discards the "C" that answers "u", leaving just the packet's answer to compare.
    b.take();
    // In pieces, as a serial line may deliver it.
    b.loader.receive(bytes.left(50));
    // The cut falls 46 bytes into the data, so header and CRC arrive apart. Answers are compared
    // only after both pieces, so a premature reply to the first would fail the test too.
    b.loader.receive(bytes.mid(50));
    QCOMPARE(b.take(), answer);
    QCOMPARE(b.loader.violations().size(), violation.isEmpty() ? 0 : 1);
    if (!violation.isEmpty())
        QVERIFY2(b.loader.violations().first().startsWith(violation),
            qPrintable(b.loader.violations().first()));
}

void TestStandinBootloader::duplicateAfterLostAcknowledgementIsAcknowledgedOnce()
{
    Bootloader b;
    b.loader.receive("u");
    b.loader.receive(packet(0x01, 1, "one"));
    b.loader.receive(packet(0x01, 1, "one"));
    b.loader.receive(packet(0x01, 2, "two"));
    QCOMPARE(b.take(), QByteArray("C") + QByteArray(3, kAck));
    QCOMPARE(b.loader.counters().duplicates, 1);
    // Three packets were acknowledged but only two stored: the repeat of number 1 adds no data.
    QCOMPARE(b.loader.receivedImage().size(), 256);
    QCOMPARE(b.loader.violations(), QStringList());
}

void TestStandinBootloader::faults()
{
    StandinBootloaderFaults f;
    f.corruptPacket = 2;
    f.missingAckPacket = 3;
    Bootloader b(f);
    b.loader.receive("u");
    b.loader.receive(packet(0x01, 1, "a"));
    b.loader.receive(packet(0x01, 2, "b")); // spoilt on the line once
    b.loader.receive(packet(0x01, 2, "b"));
    b.loader.receive(packet(0x01, 3, "c")); // its acknowledgement is lost once
    b.loader.receive(packet(0x01, 3, "c"));
    // Answers in order: packet 1 kAck, packet 2 kNak, its repeat kAck, packet 3 nothing, its
    // repeat kAck. Each fault strikes once because its count is left at the default of 1.
    QCOMPARE(b.take(), QByteArray("C") + kAck + kNak + kAck + kAck);
    // The host did nothing wrong.
    QCOMPARE(b.loader.violations(), QStringList());
}

void TestStandinBootloader::refusedImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("badImageFault");
    QTest::addColumn<QString>("error");
    const QByteArray image = StandinFirmwareImage::make("190601120000V4KQ", 500);
    QByteArray flipped = image;
    // One changed bit keeps the length and most of the image, so the refusal must come from the
    // image CRC.
    flipped[100] = char(flipped.at(100) ^ 1);
    QTest::newRow("damaged payload") << flipped << false << QStringLiteral("image CRC does not match");
    QTest::newRow("not an image") << QByteArray(200, 'x') << false << QStringLiteral("not a firmware image");
    // The image itself is good; the fault alone produces the same error as real damage.
    QTest::newRow("flash write error") << image << true << QStringLiteral("image CRC does not match");
}

void TestStandinBootloader::refusedImage()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, badImageFault);
    QFETCH(QString, error);
    StandinBootloaderFaults f;
    f.badImage = badImageFault;
    Bootloader b(f);
    b.upload(image);
    // A refused image still ends with the normal prompt. The refusal is visible in the empty
    // firmware name and the error text.
    QVERIFY(b.take().endsWith("BootLoader waiting for command\r\n"));
    QCOMPARE(b.loader.acceptedFirmware(), QByteArray());
    QCOMPARE(b.loader.imageError(), error);
}

void TestStandinBootloader::faultRules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("corruptPacket");
    QTest::addColumn<int>("corruptCount");
    QTest::addColumn<int>("missingAckCount");
    QTest::newRow("corrupt once") << "corrupt-packet=5" << true << 5 << 1 << 1;
    // A count of -1 stands for no limit; without a suffix the count is 1, and "/2" makes it 2.
    QTest::newRow("corrupt always") << "corrupt-packet=5/*" << true << 5 << -1 << 1;
    QTest::newRow("ack lost twice") << "missing-ack=3/2" << true << -1 << 1 << 2;
    QTest::newRow("bad image") << "bad-image" << true << -1 << 1 << 1;
    // Packet numbers start at 1, so 0 is rejected. A rejected rule must leave the fields at their
    // defaults of -1, 1 and 1.
    QTest::newRow("packet 0") << "corrupt-packet=0" << false << -1 << 1 << 1;
    QTest::newRow("unknown") << "slow" << false << -1 << 1 << 1;
}

void TestStandinBootloader::faultRules()
{
    QFETCH(QString, rule);
    QFETCH(bool, ok);
    QFETCH(int, corruptPacket);
    QFETCH(int, corruptCount);
    QFETCH(int, missingAckCount);
    StandinBootloaderFaults f;
    QString error;
    QCOMPARE(f.add(rule, &error), ok);
    // An error text is expected exactly when the rule is rejected.
    QCOMPARE(error.isEmpty(), ok);
    QCOMPARE(f.corruptPacket, corruptPacket);
    QCOMPARE(f.corruptCount, corruptCount);
    QCOMPARE(f.missingAckCount, missingAckCount);
}

// The sensor restarts into its boot loader on "<Reboot>" 1 and comes back after the reset with
// the firmware of the image its boot loader accepted.
void TestStandinBootloader::usbDeviceSwitchesToBootloaderAndBack()
{
    StandinSensor sensor(0xabcdef);
    sensor.setFirmware("190513120000V4KQ");
    StandinUsbSensor usb(&sensor);
    usb.setRestartDelayMs(20);
    QVERIFY(usb.start());
    QCOMPARE(usb.port().productId, StandinUsbSensor::kSensorProductId);
    QCOMPARE(usb.port().vendorId, StandinUsbSensor::kVendorId);

    QSerialPort port(usb.port().path);
    QVERIFY(port.open(QIODevice::ReadWrite));
    // The length is given because the request contains a zero byte, where a plain C string would
    // end. It counts 5 + 1 + 8 + 2 + 6 + 2 = 24.
    port.write(QByteArray("<msg>\x01<Reboot>\x00\x01</msg>\r\n", 24));
    QTRY_VERIFY(usb.inBootloader());
    QCOMPARE(usb.port().productId, StandinUsbSensor::kBootloaderProductId);
    port.close();

    // The path is read again, as the device now presents itself as another product.
    QSerialPort loader(usb.port().path);
    QVERIFY(loader.open(QIODevice::ReadWrite));
    const QByteArray image = StandinFirmwareImage::make("190601120000V4KQ", 100);
    QByteArray answers;
    // The image has to fit in a single packet, hence the small size. Everything is written at
    // once, without waiting for the "C" or the first acknowledgement.
    loader.write("u" + packet(0x01, 1, image) + packet(0x04, 2, QByteArray()));
    QTRY_VERIFY((answers += loader.readAll()).endsWith("BootLoader waiting for command\r\n"));
    loader.write("r");
    QTRY_VERIFY((answers += loader.readAll()).endsWith("Reset\r\n"));
    // Both conditions are needed: the path can be empty while the device is away, and leaving the
    // boot loader does not yet mean that the sensor is back.
    QTRY_VERIFY(!usb.port().path.isEmpty() && !usb.inBootloader());
    QCOMPARE(sensor.firmware(), QByteArray("190601120000V4KQ"));
    QCOMPARE(usb.port().productId, StandinUsbSensor::kSensorProductId);
    QCOMPARE(usb.bootloaderSessions(), 1);
    QCOMPARE(usb.bootloaderViolations(), QStringList());
}

void TestStandinBootloader::usbDeviceThatNeverReturns()
{
    StandinSensor sensor(0xabcdef);
    StandinUsbSensor usb(&sensor);
    StandinBootloaderFaults f;
    f.neverReturns = true;
    usb.setBootloaderFaults(f);
    usb.setRestartDelayMs(20);
    QVERIFY(usb.start());
    QSerialPort port(usb.port().path);
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write(QByteArray("<msg>\x01<Reboot>\x00\x01</msg>\r\n", 24));
    QTRY_VERIFY(usb.inBootloader());
    QSerialPort loader(usb.port().path);
    QVERIFY(loader.open(QIODevice::ReadWrite));
    QSignalSpy changes(&usb, &StandinUsbSensor::portChanged);
    loader.write("r");
    QTRY_VERIFY(usb.port().path.isEmpty());
    // Ten times the restart delay of 20 ms, so a device that did come back would have shown up by
    // now.
    QTest::qWait(200);
    QVERIFY(usb.port().path.isEmpty());
    // No image was uploaded, so the reset must leave the firmware as it was.
    QCOMPARE(sensor.firmware(), StandinSensor::defaultFirmware());
}

ORVANI_TEST_MAIN(TestStandinBootloader)
#include "tst_standinbootloader.moc"
