#include "USBcommunication.h"

#include "Log/LoggingCategories.h"
#include "Update/UpdateFileCheck.h"

#include <QDebug>
#include <QMetaEnum>
#include <QUrl>

namespace {
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kPad = 0x1A;
constexpr int kDataSize = 128;
const QByteArray kReady = QByteArrayLiteral("ready");
const QByteArray kReset = QByteArrayLiteral("Reset\r\n");
const QByteArray kTransferDone = QByteArrayLiteral("BootLoader waiting for command\r\n");

USBcommunication::Timing s_timing;
} // namespace

void USBcommunication::setTiming(const Timing& timing)
{
    s_timing = timing;
}

USBcommunication::Timing USBcommunication::timing()
{
    return s_timing;
}

USBcommunication::USBcommunication(QString portName, QString firmwareFile, QByteArray expectedSha256)
    : portName(std::move(portName))
{
    phaseTimer.setSingleShot(true);
    connect(&phaseTimer, &QTimer::timeout, this, &USBcommunication::phaseTimedOut);

    if (firmwareFile.contains(QLatin1String("file://")))
        firmwareFile = QUrl(firmwareFile).toLocalFile();
    InputFile.setFileName(firmwareFile);
    QString inert;
    if (!InputFile.open(QIODevice::ReadOnly)) {
        qCDebug(ovUpdate) << "Firmware file not found.";
        inert = QStringLiteral("firmware file %1 not found").arg(firmwareFile);
    } else {
        CryptedFirmware = InputFile.readAll();
        if (CryptedFirmware.isEmpty()) {
            qCDebug(ovUpdate) << "Firmware file invalid.";
            inert = QStringLiteral("firmware file %1 is empty").arg(firmwareFile);
        } else if (!expectedSha256.isEmpty()
            && !UpdateFileCheck::matchesSha256(CryptedFirmware, expectedSha256)) {
            // The bytes that would go out are checked, not only the download: the file may have
            // changed on disk since.
            qCDebug(ovUpdate) << "Firmware file does not match its published checksum.";
            inert = QStringLiteral("firmware image does not match its published checksum");
        }
    }
    if (!inert.isEmpty()) {
        // Nothing is opened or sent. The end is reported once the caller has connected.
        CryptedFirmware.clear();
        failure = inert;
        QTimer::singleShot(0, this, [this]() { finish(false); });
        return;
    }

    StartUpdate(this->portName);
    ackTimeOut.setInterval(s_timing.ackTimeoutMs);
    downloadInitTimer.setInterval(s_timing.readyPollMs);
    rebootTimeOut.setInterval(s_timing.resetPollMs);
    connect(&ackTimeOut, &QTimer::timeout, this, &USBcommunication::ackTimeout);
    connect(&downloadInitTimer, &QTimer::timeout, this, &USBcommunication::checkForDeviceReady);
    connect(&rebootTimeOut, &QTimer::timeout, this, &USBcommunication::rebootTimeout);
    isLastPacket = false;
    transferDone = false;
    packetNumber = 1;
}

USBcommunication::~USBcommunication()
{
    disconnected();
    delete serPort;
    qCDebug(ovUpdate).noquote() << "destroy usb update communication for " + portName;
}

void USBcommunication::StartUpdate(QString portName)
{
    qCDebug(ovUpdate).noquote() << " Starting update for device on port: " + portName;
    serPort = new QSerialPort(portName);
    connect(serPort, &QSerialPort::readyRead, this, &USBcommunication::readFromUSB);
    connect(serPort, &QSerialPort::errorOccurred, this, &USBcommunication::portError);
    if (!serPort->open(QIODevice::ReadWrite)) {
        failure = QStringLiteral("cannot open %1: %2").arg(portName, serPort->errorString());
        QTimer::singleShot(0, this, [this]() { finish(false); });
        return;
    }
    enterPhase(Phase::WaitingForReady, s_timing.readyTimeoutMs);
    downloadInitTimer.start(s_timing.readyPollMs);
}

void USBcommunication::enterPhase(Phase next, int timeoutMs)
{
    phase = next;
    pendingText.clear();
    if (timeoutMs > 0)
        phaseTimer.start(timeoutMs);
    else
        phaseTimer.stop();
}

void USBcommunication::writeToPort(const QByteArray& bytes)
{
    if (serPort && serPort->isOpen())
        serPort->write(bytes);
}

void USBcommunication::readFromUSB()
{
    if (!serPort)
        return;
    processAnswer(serPort->readAll());
}

void USBcommunication::checkForDeviceReady()
{
    writeToPort(QByteArrayLiteral("t"));
}

void USBcommunication::ackTimeout()
{
    qCDebug(ovUpdate) << "timeout waiting for ack from device, send packet again.";
    SendPacket();
}

void USBcommunication::rebootTimeout()
{
    qCDebug(ovUpdate) << "Reboot timer: Reboot device";
    writeToPort(QByteArrayLiteral("r"));
}

void USBcommunication::disconnected()
{
    rebootTimeOut.stop();
    closePort();
}

void USBcommunication::portError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError)
        return;
    qCDebug(ovUpdate).noquote() << " Error happend on USB-communication when updating " + portName + " : "
            + QString::fromLatin1(QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error));
    if (phase == Phase::Ended || phase == Phase::Inert)
        return;
    vanished = true;
    // After a complete transfer the port goes away when the boot loader restarts the sensor,
    // whether or not its reset answer was read; whether the new firmware runs shows when the
    // sensor is back. At any other moment nobody is left to ask for a reset.
    if (phase == Phase::Resetting || phase == Phase::GivingUp) {
        restarted = true;
        finish(phase == Phase::Resetting);
        return;
    }
    if (failure.isEmpty())
        failure = QStringLiteral("the port %1 went away").arg(portName);
    finish(false);
}

// A text answer may arrive in pieces: the pieces are collected while they continue it; anything
// else starts over, so that an answer with further bytes is not taken for it.
bool USBcommunication::textAnswer(const QByteArray& answer, const QByteArray& expected)
{
    pendingText += answer;
    if (pendingText == expected) {
        pendingText.clear();
        return true;
    }
    if (!expected.startsWith(pendingText))
        pendingText.clear();
    return false;
}

void USBcommunication::processAnswer(QByteArray answer)
{
    if (answer.isEmpty())
        return;
    switch (phase) {
    case Phase::Closing:
        // While the closing packet is out only the end-of-transfer line counts; it may come in
        // pieces and after the acknowledgement of the closing packet.
        pendingText += answer;
        if (!pendingText.contains(kTransferDone)) {
            if (pendingText.size() > 4 * kTransferDone.size())
                pendingText = pendingText.right(kTransferDone.size());
            return;
        }
        qCDebug(ovUpdate) << "Transfer done.";
        transferDone = false;
        enterPhase(Phase::Resetting, s_timing.resetTimeoutMs);
        // Asked at once, then again until it answers: when the wait for its answer ends first
        // (a busy machine, a slow link), the boot loader has still been asked.
        writeToPort(QByteArrayLiteral("r"));
        rebootTimeOut.start(s_timing.resetPollMs);
        return;
    case Phase::WaitingForReady:
        if (textAnswer(answer, kReady)) {
            answered = true;
            downloadInitTimer.stop();
            enterPhase(Phase::WaitingForStart, s_timing.readyTimeoutMs);
            writeToPort(QByteArrayLiteral("u"));
        }
        return;
    case Phase::Resetting:
    case Phase::GivingUp:
        if (textAnswer(answer, kReset)) {
            rebootTimeOut.stop();
            restarted = true;
            finish(phase == Phase::Resetting);
        }
        return;
    case Phase::WaitingForStart:
        // The boot loader answers every "t": answers to polls written before "ready" was read
        // may still come, in pieces too, in front of the "C".
        pendingText += answer;
        while (pendingText.startsWith(kReady))
            pendingText.remove(0, kReady.size());
        if (pendingText == QByteArrayLiteral("C")) {
            enterPhase(Phase::Transferring, 0);
            SendPacket();
        } else if (!kReady.startsWith(pendingText)) {
            pendingText.clear();
        }
        return;
    case Phase::Transferring:
        break;
    case Phase::Inert:
    case Phase::Ended:
        return;
    }

    if (answer == QByteArrayLiteral("C"))
        SendPacket();
    if (answer.at(0) == kAck) {
        ackTimeOut.stop();
        ++packetNumber;
        sendsOfPacket = 0;
        if (isLastPacket)
            SendLastPacket();
        else
            SendPacket();
    } else if (answer.at(0) == kNak) {
        qCDebug(ovUpdate) << "Repeat packet: " << packetNumber;
        SendPacket();
    }
}

QByteArray USBcommunication::composeXModemPacket(quint8 packetNumber, QByteArray data, bool lastPacket, bool abort)
{
    if (data.size() > kDataSize) {
        qCDebug(ovUpdate) << "Data Packet for composeXModemPacket too big.";
        return QByteArray();
    }
    QByteArray packet;
    packet.reserve(4 + kDataSize + 2);
    packet += char(0x00);
    packet += char(abort ? 0x18 : (lastPacket ? 0x04 : 0x01));
    packet += char(packetNumber);
    packet += char(quint8(~packetNumber));
    packet += data;
    packet += QByteArray(kDataSize - data.size(), kPad);
    const quint16 crc = CRC_calc(reinterpret_cast<quint8*>(packet.data()) + 4,
        reinterpret_cast<quint8*>(packet.data()) + 4 + kDataSize);
    packet += char(crc >> 8);
    packet += char(crc & 0xFF);
    return packet;
}

quint16 USBcommunication::CRC_calc(quint8* start, quint8* end)
{
    quint16 crc = 0;
    for (quint8* p = start; p < end; ++p) {
        crc = quint16((crc >> 8) | (crc << 8));
        crc ^= *p;
        crc ^= quint16((crc & 0xFF) >> 4);
        crc ^= quint16(crc << 12);
        crc ^= quint16((crc & 0xFF) << 5);
    }
    return crc;
}

void USBcommunication::SendPacket()
{
    if (phase != Phase::Transferring)
        return;
    if (sendsOfPacket >= s_timing.maxPacketTries) {
        fail(QStringLiteral("packet %1 was not acknowledged after %2 tries")
                 .arg(packetNumber)
                 .arg(sendsOfPacket));
        return;
    }
    ++sendsOfPacket;
    const double size = CryptedFirmware.size();
    emit progress(portName, kDataSize * double(packetNumber) / size);
    if (quint64(packetNumber) * kDataSize >= quint64(CryptedFirmware.size()))
        isLastPacket = true;
    const QByteArray data = CryptedFirmware.mid(int((packetNumber - 1) * kDataSize), kDataSize);
    Packet = composeXModemPacket(quint8(packetNumber), data, false, false);
    writeToPort(Packet);
    ackTimeOut.start(s_timing.ackTimeoutMs);
}

void USBcommunication::SendLastPacket()
{
    Packet = composeXModemPacket(quint8(packetNumber), QByteArray(), true, false);
    enterPhase(Phase::Closing, s_timing.transferDoneTimeoutMs);
    writeToPort(Packet);
    transferDone = true;
    qCDebug(ovUpdate) << "Sent last packet. " << packetNumber;
}

void USBcommunication::phaseTimedOut()
{
    switch (phase) {
    case Phase::WaitingForReady:
        fail(QStringLiteral("the boot loader did not report ready"));
        break;
    case Phase::WaitingForStart:
        fail(QStringLiteral("the boot loader did not ask for the first packet"));
        break;
    case Phase::Closing:
        fail(QStringLiteral("no end-of-transfer line after the last packet"));
        break;
    case Phase::Resetting:
        failure = QStringLiteral("the boot loader did not answer the reset");
        finish(false);
        break;
    case Phase::GivingUp:
        finish(false);
        break;
    case Phase::Transferring:
    case Phase::Inert:
    case Phase::Ended:
        break;
    }
}

void USBcommunication::fail(const QString& reason)
{
    if (phase == Phase::Ended || phase == Phase::GivingUp)
        return;
    qCDebug(ovUpdate).noquote() << "Update on port " + portName + " failed: " + reason;
    failure = reason;
    ackTimeOut.stop();
    downloadInitTimer.stop();
    if (!isPortOpen()) {
        finish(false);
        return;
    }
    // The transfer is abandoned and the boot loader asked to restart the sensor, which then runs
    // the firmware it still has.
    if (phase == Phase::Transferring || phase == Phase::Closing)
        writeToPort(composeXModemPacket(quint8(packetNumber), QByteArray(), false, true));
    transferDone = false;
    enterPhase(Phase::GivingUp, s_timing.resetTimeoutMs);
    writeToPort(QByteArrayLiteral("r"));
    rebootTimeOut.start(s_timing.resetPollMs);
}

void USBcommunication::finish(bool succeeded)
{
    if (phase == Phase::Ended)
        return;
    phase = Phase::Ended;
    phaseTimer.stop();
    ackTimeOut.stop();
    downloadInitTimer.stop();
    rebootTimeOut.stop();
    closePort();
    outcome = succeeded ? Result::Succeeded : Result::Failed;
    emit UpgradeDone(portName);
    if (succeeded)
        emit UpgradeDoneSuccessful(portName);
    else
        emit UpgradeDoneFailed(portName);
}

void USBcommunication::closePort()
{
    if (!serPort || !serPort->isOpen())
        return;
    qCDebug(ovUpdate).noquote() << "Close USB Port " + portName;
    // What was written is still in the port's buffer until the event loop hands it over; a
    // reset request written just before a wait ended must not be thrown away with the port.
    // Signals are off first: a port that has gone reports its error here, and the end (or the
    // destruction) under way must not be reported again from inside it.
    serPort->blockSignals(true);
    serPort->flush();
    serPort->close();
}

QString USBcommunication::decodeAnwser(QByteArray answer)
{
    if (answer.isEmpty())
        return QStringLiteral(" unknown anser code ");
    switch (quint8(answer.at(0))) {
    case 0x06:
        return QStringLiteral("acknowledged");
    case 0x15:
        return QStringLiteral("not acknowledged");
    case 0x18:
        return QStringLiteral("cancelled");
    case 0x43:
        return QStringLiteral("next packet");
    default:
        return QStringLiteral(" unknown anser code ");
    }
}
