/*
 * Plays the device side of a firmware upload as a state machine fed byte by byte. receive() hands
 * single bytes to command() or gathers them into packets for packet(), which answers, stores the
 * data and moves m_expected on. A closing packet leads to closeTransfer(), which judges the stored
 * image, and a reset ends the conversation. Host mistakes are logged through violation(), while
 * faults set on purpose are applied after those checks, so they are not blamed on the host.
 */
#include "StandinBootloader.h"

#include "StandinCrc.h"
#include "StandinFirmwareImage.h"
#include "StandinLog.h"

#include <QtEndian>

namespace Standin {

namespace {
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCancel = 0x18;
constexpr quint8 kTypeData = 0x01;
constexpr quint8 kTypeClose = 0x04;
constexpr quint8 kTypeAbort = 0x18;
constexpr char kPad = 0x1A;
} // namespace

StandinBootloader::StandinBootloader(quint64 serial, QObject* parent)
    : QObject(parent)
    , m_serial(serial)
{
    m_partialTimer.setSingleShot(true);
    // The time runs from the last received chunk that left a packet unfinished, since receive()
    // starts the timer anew each time.
    m_partialTimer.setInterval(kPartialPacketMs);
    connect(&m_partialTimer, &QTimer::timeout, this, [this]() {
        if (m_buffer.isEmpty())
            return;
        violation(QStringLiteral("incomplete packet of %1 bytes").arg(m_buffer.size()));
        m_buffer.clear();
        ++m_counters.naks;
        emit send(QByteArray(1, kNak));
    });
}

void StandinBootloader::receive(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (m_restarting)
            return; // a restarting boot loader listens no more
        // The mode is looked at again for each byte because a packet or command inside the same
        // chunk can change it. Bytes that follow a closing packet are thus read as commands.
        if (m_mode == Mode::Command) {
            command(c);
            continue;
        }
        // Between packets a byte other than a packet start is a command: the host gives up a
        // transfer by asking for the reset.
        if (m_buffer.isEmpty() && c != '\0') {
            if (c == 'r') {
                m_mode = Mode::Command;
                command(c);
            } else {
                violation(QStringLiteral("byte 0x%1 where a packet should start")
                              .arg(quint8(c), 2, 16, QLatin1Char('0')));
            }
            continue;
        }
        m_buffer += c;
        if (m_buffer.size() == kPacketSize) {
            m_partialTimer.stop();
            // The buffer is emptied before the packet is handled, so the next byte is again judged
            // as a possible packet start.
            const QByteArray whole = m_buffer;
            m_buffer.clear();
            packet(whole);
        }
    }
    if (!m_buffer.isEmpty())
        m_partialTimer.start();
}

void StandinBootloader::command(char c)
{
    switch (c) {
    case 't':
        emit send(QByteArrayLiteral("ready"));
        break;
    case 's': {
        // Eight bytes, most significant first: serial 0x0102 goes out as six zero bytes, then 01
        // 02.
        QByteArray serial(8, '\0');
        qToBigEndian(m_serial, serial.data());
        emit send(serial);
        break;
    }
    case 'u':
        m_mode = Mode::Receiving;
        m_buffer.clear();
        m_image.clear();
        // A new upload drops the firmware accepted earlier, so a transfer that is then aborted or
        // cancelled leaves nothing accepted.
        m_accepted.clear();
        m_imageError.clear();
        m_expected = 1;
        ++m_counters.transfers;
        emit send(QByteArrayLiteral("C"));
        break;
    case 'r':
        reset();
        break;
    case '\0':
        violation(QStringLiteral("a packet outside a transfer"));
        break;
    default:
        violation(QStringLiteral("unknown command byte 0x%1").arg(quint8(c), 2, 16, QLatin1Char('0')));
        break;
    }
}

// Tells whether a fault strikes this packet and uses up one of its strikes. A count of 2 hits
// twice and then stays at 0, while a negative count is not lowered and so never runs out. The
// default packet -1 matches no real packet number.
bool StandinBootloader::consume(int* packet, int* count, int number)
{
    if (*packet != number || *count == 0)
        return false;
    if (*count > 0)
        --*count;
    return true;
}

void StandinBootloader::packet(const QByteArray& bytes)
{
    ++m_counters.packets;
    // Layout: start byte, type, number, complement, 128 data bytes and a big-endian CRC, 134 bytes
    // in all. The complement of number 1 is 0xFE.
    const quint8 type = quint8(bytes.at(1));
    const quint8 number = quint8(bytes.at(2));
    QByteArray data = bytes.mid(4, kDataSize);
    const quint16 crc = qFromBigEndian<quint16>(bytes.constData() + 4 + kDataSize);
    // What the host sent, before the line spoils anything.
    if (quint8(bytes.at(3)) != quint8(~number))
        violation(QStringLiteral("packet %1: complement byte 0x%2").arg(number).arg(quint8(bytes.at(3)), 2, 16, QLatin1Char('0')));
    if (crc != crc16Xmodem(data))
        violation(QStringLiteral("packet %1: CRC 0x%2, data give 0x%3").arg(number).arg(crc, 4, 16, QLatin1Char('0')).arg(crc16Xmodem(data), 4, 16, QLatin1Char('0')));
    if (type != kTypeData && type != kTypeClose && type != kTypeAbort) {
        violation(QStringLiteral("packet %1: type 0x%2").arg(number).arg(type, 2, 16, QLatin1Char('0')));
        ++m_counters.naks;
        emit send(QByteArray(1, kNak));
        return;
    }
    // An abort is obeyed before the CRC decides anything, so even a damaged one ends the transfer.
    if (type == kTypeAbort) {
        qCDebug(lcStandin) << "boot loader: transfer aborted by the host";
        m_mode = Mode::Command;
        m_image.clear();
        ++m_counters.acks;
        emit send(QByteArray(1, kAck));
        return;
    }
    // The fault is matched against the full count, not the one-byte number on the wire: packet 300
    // travels as 44 but is still found as 300. Repeats of an earlier packet do not use up the
    // fault.
    if (type == kTypeData && number == quint8(m_expected)
        && consume(&m_faults.corruptPacket, &m_faults.corruptCount, int(m_expected))) {
        data[17] = char(data.at(17) ^ 0x5A);
    }
    // The CRC is computed again because the fault may have changed the data since the first check.
    // A refused packet leaves m_expected alone, so the host can send it again.
    if (crc != crc16Xmodem(data) || quint8(bytes.at(3)) != quint8(~number)) {
        ++m_counters.naks;
        emit send(QByteArray(1, kNak));
        return;
    }
    const quint8 expected = quint8(m_expected);
    const quint8 previous = quint8(m_expected - 1);
    // A wrong number or stray data in the closing packet is recorded but does not stop the
    // transfer from closing. The acknowledgement must go out before closeTransfer() sends its
    // text.
    if (type == kTypeClose) {
        if (number != expected)
            violation(QStringLiteral("closing packet %1 after data packet %2").arg(number).arg(previous));
        if (data != QByteArray(kDataSize, kPad))
            violation(QStringLiteral("closing packet carries data"));
        ++m_counters.acks;
        emit send(QByteArray(1, kAck));
        closeTransfer();
        return;
    }
    if (number == expected) {
        m_image += data;
        const bool lost = consume(&m_faults.missingAckPacket, &m_faults.missingAckCount, int(m_expected));
        // The count moves on even when the acknowledgement is withheld, so the host's repeat is
        // recognised below as the previous packet and its data are not stored twice.
        ++m_expected;
        if (!lost) {
            ++m_counters.acks;
            emit send(QByteArray(1, kAck));
        }
        return;
    }
    // Without the second condition, a packet numbered 0 at the very start would pass for a repeat,
    // as the number before 1 is 0.
    if (number == previous && m_expected > 1) {
        // The host did not hear the acknowledgement and sent the packet again.
        ++m_counters.duplicates;
        // Repeats draw on the same fault count: with missing-ack=3/2, packet 3 and its first
        // repeat go unanswered and the second repeat is acknowledged.
        if (!consume(&m_faults.missingAckPacket, &m_faults.missingAckCount, int(m_expected - 1))) {
            ++m_counters.acks;
            emit send(QByteArray(1, kAck));
        }
        return;
    }
    violation(QStringLiteral("packet %1 where %2 was due").arg(number).arg(expected));
    // A gap in the numbers cannot be mended, so the transfer ends here and the host must start
    // over with "u".
    m_mode = Mode::Command;
    emit send(QByteArray(1, kCancel));
}

void StandinBootloader::closeTransfer()
{
    m_mode = Mode::Command;
    const int size = StandinFirmwareImage::declaredSize(m_image);
    if (size >= 0) {
        // Rounds up to whole packets: 300 bytes need 3 packets, or 384 bytes, and the last 84 must
        // be padding.
        const int packets = (size + kDataSize - 1) / kDataSize;
        if (m_image.size() != packets * kDataSize)
            violation(QStringLiteral("%1 data packets for an image of %2 bytes").arg(m_image.size() / kDataSize).arg(size));
        else if (m_image.mid(size) != QByteArray(m_image.size() - size, kPad))
            violation(QStringLiteral("the last packet is not padded with 0x1A"));
    }
    // Works on a copy without the padding, so the damage done below does not show in
    // receivedImage(). When no size can be read, the check gets all that arrived.
    QByteArray image = size >= 0 ? m_image.left(size) : m_image;
    if (m_faults.badImage && image.size() > StandinFirmwareImage::kHeaderSize)
        image[StandinFirmwareImage::kHeaderSize] = char(image.at(StandinFirmwareImage::kHeaderSize) ^ 0xFF);
    m_accepted = StandinFirmwareImage::firmwareOf(image, &m_imageError);
    if (m_accepted.isEmpty())
        qCDebug(lcStandin) << "boot loader: image refused:" << m_imageError;
    emit send(QByteArrayLiteral("BootLoader waiting for command\r\n"));
}

void StandinBootloader::reset()
{
    // Nothing in this class clears the flag again, so the object handles one reset and then
    // ignores its input.
    m_restarting = true;
    m_mode = Mode::Command;
    m_buffer.clear();
    m_partialTimer.stop();
    if (m_faults.silentResetMs > 0) {
        QTimer::singleShot(m_faults.silentResetMs, this, &StandinBootloader::resetRequested);
        return;
    }
    // The text has to go out before resetRequested(), because StandinBootloaderLink takes no more
    // output once that signal has reached it.
    emit send(QByteArrayLiteral("Reset\r\n"));
    emit resetRequested();
}

void StandinBootloader::violation(const QString& text)
{
    qCDebug(lcStandin) << "boot loader: host error:" << text;
    m_violations.append(text);
}

} // namespace Standin
