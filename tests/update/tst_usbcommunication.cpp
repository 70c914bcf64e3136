#include "FlashTestSupport.h"
#include "OrvaniTest.h"

#include "Update/Firmware/USBcommunication.h"
#include "Update/UpdateFileCheck.h"

#include "StandinBootloaderLink.h"
#include "StandinFirmwareImage.h"
#include "StandinPty.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace FlashTest;
using Standin::StandinBootloaderFaults;

Q_DECLARE_METATYPE(Standin::StandinBootloaderFaults)

namespace {
const QByteArray kNewFirmware = "190601120000V4KQ";
constexpr char kAck = 0x06;

// A terminal the test answers by hand, as a boot loader would.
struct ScriptedPort
{
    ScriptedPort()
    {
        if (!pty.open())
            qFatal("pseudo-terminal");
        QObject::connect(&pty, &Standin::StandinPty::received,
            [this](const QByteArray& bytes) { written += bytes; });
    }
    // What the host wrote since the last call, once there are `atLeast` bytes (or the wait ends).
    QByteArray take(int atLeast = 1, int waitMs = 3000)
    {
        (void)QTest::qWaitFor([&] { return written.size() >= atLeast; }, waitMs);
        const QByteArray bytes = written;
        written.clear();
        return bytes;
    }
    // What the host wrote up to and with `end` (or all when it does not come).
    QByteArray takeThrough(char end, int waitMs = 3000)
    {
        (void)QTest::qWaitFor([&] { return written.contains(end); }, waitMs);
        const int at = written.indexOf(end);
        const QByteArray bytes = at < 0 ? written : written.left(at + 1);
        written.remove(0, bytes.size());
        return bytes;
    }
    void answer(const QByteArray& bytes) { pty.write(bytes.constData(), bytes.size()); }
    // Ready, then the request for packet 1; returns the packet.
    QByteArray startTransfer()
    {
        take();
        answer("ready");
        if (!takeThrough('u').endsWith('u'))
            return QByteArray();
        answer("C");
        return take(134);
    }
    QString path() const { return pty.path(); }
    QString devicePath() const { return pty.devicePath(); }

    Standin::StandinPty pty;
    QByteArray written;
};
} // namespace

// One flashing object against the stand-in boot loader on a pseudo-terminal: every packet the
// host sends is checked there, independently of the host's code. The boot loader's faults show
// the host's answers to them; a scripted terminal shows how single answers are read.
class TestUsbCommunication : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void transfer_data();
    void transfer();
    void silentBootloaderFailsAndClosesPort();
    void unansweredWaitsFail_data();
    void unansweredWaitsFail();
    void resetIsAskedWhenItsWaitEndsFirst_data();
    void resetIsAskedWhenItsWaitEndsFirst();
    void imageNotMatchingItsChecksumIsNotSent();
    void missingFileFails();
    void destroyedDuringTransferClosesPort();
    void answersAreReadWhole();
    void closingPacketIgnoresOtherAnswers();
    void shortImageProgress();

private:
    // For a terminal the test answers by hand: no resend while the test takes its time.
    void scriptedTiming();
    QString firmwareFile(const QByteArray& image);
    // Runs a flashing object to its end.
    bool waitForEnd(USBcommunication& flashing, int timeoutMs = 60000);

    std::unique_ptr<QTemporaryDir> folder;
};

void TestUsbCommunication::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestUsbCommunication::init()
{
    USBcommunication::setTiming(shortTiming());
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestUsbCommunication::scriptedTiming()
{
    USBcommunication::Timing t = USBcommunication::timing();
    t.ackTimeoutMs = 20000;
    t.readyTimeoutMs = 20000;
    t.transferDoneTimeoutMs = 20000;
    USBcommunication::setTiming(t);
}

QString TestUsbCommunication::firmwareFile(const QByteArray& image)
{
    const QString path = folder->filePath(QStringLiteral("OrvaniteFirmware_190601120000V4KQ.bin"));
    if (!writeFile(path, image))
        qFatal("cannot write the firmware file");
    return path;
}

bool TestUsbCommunication::waitForEnd(USBcommunication& flashing, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] { return flashing.result() != USBcommunication::Result::Running; }, timeoutMs);
}

void TestUsbCommunication::transfer_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<StandinBootloaderFaults>("faults");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QString>("error"); // empty: the transfer succeeds
    QTest::addColumn<bool>("accepted"); // the boot loader runs the new firmware after the reset

    const QByteArray image = Standin::StandinFirmwareImage::make(kNewFirmware, 2000);
    StandinBootloaderFaults none;
    QTest::newRow("firmware image") << image << none << 0 << QString() << true;
    // Images that are no stand-in firmware still go out byte for byte; the packets are compared
    // below.
    QTest::newRow("two whole packets") << QByteArray(256, 'a') << none << 0 << QString() << false;
    QTest::newRow("one byte more than a packet")
        << QByteArray(129, 'b') << none << 0 << QString() << false;
    QTest::newRow("packet numbers wrap after 255")
        << Standin::StandinFirmwareImage::make(kNewFirmware, 257 * 128 - 20) << none << 0
        << QString() << true;
    QTest::newRow("answers in pieces of 1 to 3 bytes") << image << none << 3 << QString() << true;

    StandinBootloaderFaults corruptOnce;
    corruptOnce.corruptPacket = 3;
    QTest::newRow("corrupted packet, once") << image << corruptOnce << 0 << QString() << true;
    StandinBootloaderFaults corruptAlways = corruptOnce;
    corruptAlways.corruptCount = -1;
    QTest::newRow("corrupted packet, every time")
        << image << corruptAlways << 0
        << QStringLiteral("packet 3 was not acknowledged after 5 tries") << false;
    StandinBootloaderFaults ackLostOnce;
    ackLostOnce.missingAckPacket = 5;
    QTest::newRow("acknowledgement lost, once") << image << ackLostOnce << 0 << QString() << true;
    StandinBootloaderFaults ackLostAlways = ackLostOnce;
    ackLostAlways.missingAckCount = -1;
    QTest::newRow("acknowledgement lost, every time")
        << image << ackLostAlways << 0
        << QStringLiteral("packet 5 was not acknowledged after 5 tries") << false;
    StandinBootloaderFaults bad;
    bad.badImage = true;
    // The host cannot tell: the boot loader keeps the old firmware, which shows when the sensor
    // is back (the updater's tests).
    QTest::newRow("image the boot loader refuses") << image << bad << 0 << QString() << false;
}

void TestUsbCommunication::transfer()
{
    QFETCH(QByteArray, image);
    QFETCH(StandinBootloaderFaults, faults);
    QFETCH(int, chunk);
    QFETCH(QString, error);
    QFETCH(bool, accepted);

    Standin::StandinBootloaderLink bootloader(0x1a2b3c4dULL);
    bootloader.bootloader().setFaults(faults);
    bootloader.setMaxChunk(chunk);
    QVERIFY(bootloader.open());
    const QString port = bootloader.path();
    const QString device = bootloader.devicePath();
    QSignalSpy reset(&bootloader.bootloader(), &Standin::StandinBootloader::resetRequested);
    QCOMPARE(openCount(device), 1);

    USBcommunication flashing(port, firmwareFile(image), UpdateFileCheck::sha256Hex(image));
    QSignalSpy progress(&flashing, &USBcommunication::progress);
    QSignalSpy succeeded(&flashing, &USBcommunication::UpgradeDoneSuccessful);
    QSignalSpy failed(&flashing, &USBcommunication::UpgradeDoneFailed);
    QVERIFY(waitForEnd(flashing));

    QCOMPARE(flashing.errorString(), error);
    QCOMPARE(succeeded.count(), error.isEmpty() ? 1 : 0);
    QCOMPARE(failed.count(), error.isEmpty() ? 0 : 1);
    QCOMPARE(bootloader.bootloader().violations(), QStringList());
    // Restarted in either case: a failed transfer is aborted and the sensor reset.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(flashing.bootloaderRestarted(), true);
    QCOMPARE(bootloader.bootloader().acceptedFirmware(), accepted ? kNewFirmware : QByteArray());
    // The host's descriptor is gone; the boot loader's terminal closes with its restart.
    QVERIFY(!flashing.isPortOpen());
    QTRY_COMPARE(openCount(device), 0);

    const int packets = (image.size() + 127) / 128;
    if (error.isEmpty()) {
        // Every packet went out, the last one padded with 0x1A.
        QCOMPARE(bootloader.bootloader().receivedImage(),
            image + QByteArray(packets * 128 - image.size(), 0x1A));
        QCOMPARE(progress.last().at(0).toString(), port);
        QVERIFY(progress.last().at(1).toDouble() >= 1.0);
        QVERIFY(progress.last().at(1).toDouble() <= double(image.size() + 127) / image.size());
    }
    const Standin::StandinBootloader::Counters counters = bootloader.bootloader().counters();
    if (faults.missingAckPacket > 0 && faults.missingAckCount == 1)
        QCOMPARE(counters.duplicates, 1);
    if (faults.corruptPacket > 0 && error.isEmpty())
        QCOMPARE(counters.naks, 1);
    // One progress report per data packet sent, resends included (the closing or the abort
    // packet is the one without).
    QCOMPARE(progress.count(), counters.packets - 1);
}

// Nothing answers on the port: the readiness poll ends, and so does the reset attempt.
void TestUsbCommunication::silentBootloaderFailsAndClosesPort()
{
    ScriptedPort port;
    USBcommunication flashing(port.path(), firmwareFile(QByteArray(300, 'c')));
    QTRY_COMPARE(openCount(port.devicePath()), 2);
    QVERIFY(waitForEnd(flashing));
    QCOMPARE(flashing.errorString(), QStringLiteral("the boot loader did not report ready"));
    QVERIFY(port.take().startsWith("tt"));
    QCOMPARE(openCount(port.devicePath()), 1);
}

void TestUsbCommunication::unansweredWaitsFail_data()
{
    QTest::addColumn<int>("steps"); // how far the boot loader goes before it falls silent
    QTest::addColumn<QString>("error");
    QTest::newRow("no first packet asked for") << 0 << QStringLiteral("the boot loader did not ask for the first packet");
    QTest::newRow("no end-of-transfer line") << 1 << QStringLiteral("no end-of-transfer line after the last packet");
    QTest::newRow("no reset answer") << 2 << QStringLiteral("the boot loader did not answer the reset");
}

// A boot loader that falls silent part-way: each wait ends, the boot loader is asked to reset,
// and the port is closed.
void TestUsbCommunication::unansweredWaitsFail()
{
    QFETCH(int, steps);
    QFETCH(QString, error);
    USBcommunication::Timing t = shortTiming();
    t.ackTimeoutMs = 20000;
    t.readyTimeoutMs = t.transferDoneTimeoutMs = t.resetTimeoutMs = 2000;
    USBcommunication::setTiming(t);
    ScriptedPort port;
    USBcommunication flashing(port.path(), firmwareFile(QByteArray(100, 'd')));
    port.take();
    port.answer("ready");
    QVERIFY(port.takeThrough('u').endsWith('u'));
    if (steps >= 1) {
        port.answer("C");
        QCOMPARE(port.take(134).size(), 134);
        port.answer(QByteArray(1, kAck));
        QCOMPARE(port.take(134).at(1), char(0x04));
    }
    if (steps >= 2)
        port.answer("BootLoader waiting for command\r\n");
    QVERIFY(waitForEnd(flashing));
    QCOMPARE(flashing.errorString(), error);
    const QByteArray after = port.take();
    // Abandoned with an abort packet when packets were under way, then the reset poll.
    QCOMPARE(after.startsWith(QByteArray::fromHex("0018")), steps == 1);
    QVERIFY(after.endsWith("rr"));
    QCOMPARE(openCount(port.devicePath()), 1);
}

void TestUsbCommunication::resetIsAskedWhenItsWaitEndsFirst_data()
{
    QTest::addColumn<bool>("complete"); // the transfer was complete, else it is abandoned
    QTest::addColumn<QString>("error");
    QTest::newRow("complete transfer") << true << QStringLiteral("the boot loader did not answer the reset");
    QTest::newRow("abandoned transfer") << false << QStringLiteral("no end-of-transfer line after the last packet");
}

// The wait for the reset answer ends before the reset poll is due, as on a machine too busy to
// run the poll in time: the boot loader has still been asked to reset (else it stays in the
// boot loader and holds its port for ever), and the request left before the port closed.
void TestUsbCommunication::resetIsAskedWhenItsWaitEndsFirst()
{
    QFETCH(bool, complete);
    QFETCH(QString, error);
    USBcommunication::Timing t = shortTiming();
    t.ackTimeoutMs = t.readyTimeoutMs = 20000;
    t.transferDoneTimeoutMs = complete ? 20000 : 1;
    t.resetPollMs = 600000;
    t.resetTimeoutMs = 1;
    USBcommunication::setTiming(t);
    ScriptedPort port;
    USBcommunication flashing(port.path(), firmwareFile(QByteArray(100, 'r')));
    QCOMPARE(port.startTransfer().size(), 134);
    port.answer(QByteArray(1, kAck));
    QCOMPARE(port.take(134).at(1), char(0x04));
    if (complete)
        port.answer("BootLoader waiting for command\r\n");
    QVERIFY(waitForEnd(flashing));
    QCOMPARE(flashing.errorString(), error);
    QVERIFY(!flashing.isPortOpen());
    // Nothing more after the request (the abort packet of an abandoned transfer before it).
    QTRY_COMPARE(port.written.size(), complete ? 1 : 135);
    QCOMPARE(port.written.at(1 % port.written.size()), complete ? 'r' : char(0x18));
    QVERIFY(port.written.endsWith('r'));
}

void TestUsbCommunication::imageNotMatchingItsChecksumIsNotSent()
{
    ScriptedPort port;
    const QByteArray image = Standin::StandinFirmwareImage::make(kNewFirmware, 500);
    QByteArray other = image;
    other[100] = char(other.at(100) ^ 1);
    USBcommunication flashing(port.path(), firmwareFile(other), UpdateFileCheck::sha256Hex(image));
    QSignalSpy progress(&flashing, &USBcommunication::progress);
    QSignalSpy failed(&flashing, &USBcommunication::UpgradeDoneFailed);
    QVERIFY(failed.wait(5000));
    QCOMPARE(flashing.errorString(), QStringLiteral("firmware image does not match its published checksum"));
    QCOMPARE(openCount(port.devicePath()), 1); // never opened
    QCOMPARE(port.take(1, 200), QByteArray());
    QCOMPARE(progress.count(), 0);
}

void TestUsbCommunication::missingFileFails()
{
    USBcommunication flashing(QStringLiteral("/dev/null"), folder->filePath(QStringLiteral("none.bin")));
    QSignalSpy failed(&flashing, &USBcommunication::UpgradeDoneFailed);
    QVERIFY(failed.wait(5000));
    QVERIFY(flashing.errorString().contains(QLatin1String("not found")));
}

void TestUsbCommunication::destroyedDuringTransferClosesPort()
{
    scriptedTiming();
    ScriptedPort port;
    auto flashing = std::make_unique<USBcommunication>(port.path(), firmwareFile(QByteArray(1000, 'h')));
    QCOMPARE(port.startTransfer().size(), 134);
    QCOMPARE(openCount(port.devicePath()), 2);
    flashing.reset();
    QCOMPARE(openCount(port.devicePath()), 1);
}

// Text answers are taken whole, whichever way the reads cut them; an answer with further bytes
// is not the answer, while late answers to the readiness poll in front of one are dropped. A "C"
// sends the current packet again, each time with a progress report.
void TestUsbCommunication::answersAreReadWhole()
{
    scriptedTiming();
    ScriptedPort port;
    USBcommunication flashing(port.path(), firmwareFile(QByteArray(300, 'e')));
    QSignalSpy progress(&flashing, &USBcommunication::progress);
    QVERIFY(port.take().startsWith('t'));
    port.answer("ready\r\n");
    QTest::qWait(150);
    QVERIFY(!port.take(1, 0).contains('u'));
    port.answer("rea");
    QTest::qWait(20);
    port.answer("dy");
    QVERIFY(port.takeThrough('u').endsWith('u'));

    port.answer("Cx");
    QTest::qWait(100);
    QCOMPARE(port.take(1, 0), QByteArray());
    // The first "C" behind the answer to a readiness poll still on its way.
    for (int i = 0; i < 3; ++i) {
        port.answer(i == 0 ? QByteArray("readyC") : QByteArray("C"));
        const QByteArray packet = port.take(134);
        QCOMPARE(packet.size(), 134);
        QCOMPARE(packet.mid(1, 3), QByteArray::fromHex("0101fe"));
    }
    QCOMPARE(progress.count(), 3);
    // An acknowledgement with more bytes behind it is still one.
    port.answer("\x06\x06\x15");
    QCOMPARE(port.take(134).mid(1, 3), QByteArray::fromHex("0102fd"));
}

// While the closing packet is out, only the end-of-transfer line counts.
void TestUsbCommunication::closingPacketIgnoresOtherAnswers()
{
    scriptedTiming();
    ScriptedPort port;
    USBcommunication flashing(port.path(), firmwareFile(QByteArray(128, 'f')));
    QCOMPARE(port.startTransfer().size(), 134);
    port.answer(QByteArray(1, kAck));
    const QByteArray closing = port.take(134);
    QCOMPARE(closing.mid(0, 4), QByteArray::fromHex("000402fd"));
    QCOMPARE(closing.mid(4, 128), QByteArray(128, 0x1A));
    for (const QByteArray& other : {QByteArray(1, kAck), QByteArray("C"), QByteArray("ready")}) {
        port.answer(other);
        QTest::qWait(100);
        QCOMPARE(port.take(1, 0), QByteArray());
    }
    // The acknowledgement and the line may come together, the line in pieces.
    port.answer("\x06" "BootLoader wait");
    QTest::qWait(20);
    port.answer("ing for command\r\n");
    QVERIFY(port.take().startsWith('r'));
    port.answer("Reset\r\n");
    QVERIFY(waitForEnd(flashing));
    QCOMPARE(flashing.result(), USBcommunication::Result::Succeeded);
}

void TestUsbCommunication::shortImageProgress()
{
    Standin::StandinBootloaderLink bootloader(0x1a2b3c4dULL);
    QVERIFY(bootloader.open());
    USBcommunication flashing(bootloader.path(), firmwareFile(QByteArray(64, 'g')));
    QSignalSpy progress(&flashing, &USBcommunication::progress);
    QVERIFY(waitForEnd(flashing));
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(1).toDouble(), 2.0);
}

ORVANI_TEST_MAIN(TestUsbCommunication)
#include "tst_usbcommunication.moc"
