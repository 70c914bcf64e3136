#pragma once

#include "StandinBootloaderFaults.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace Standin {

// A stand-in for a sensor's boot loader: the other side of the host's flashing. It answers the
// one-byte commands ("t" ready?, "s" serial, "u" upload, "r" reset), receives the image in
// numbered 134-byte packets and checks each one the way the protocol fixes it (start byte, type,
// number and its complement, CRC-16/XMODEM over the 128 data bytes, the numbers following one
// another, 0x1A padding, the closing packet). Whatever the host gets wrong is recorded in
// violations(); a test of a good transfer expects that list empty.
//
// A received image is kept as staged; after the closing packet the boot loader checks it as a
// stand-in firmware image (StandinFirmwareImage) and accepts its firmware text only when it is
// whole and intact. A reset ("r") restarts the sensor: into the accepted firmware, or into the one
// it had when no image was accepted. It knows nothing of links: bytes come in through receive()
// and go out through send().
class StandinBootloader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPacketSize = 134;
    static constexpr int kDataSize = 128;
    // A packet still incomplete after this long is thrown away and refused.
    static constexpr int kPartialPacketMs = 1000;

    struct Counters
    {
        int packets = 0; // packets received whole
        int acks = 0;
        int naks = 0;
        int duplicates = 0; // a packet again after its acknowledgement was lost
        int transfers = 0; // uploads started with "u"
    };

    explicit StandinBootloader(quint64 serial, QObject* parent = nullptr);

    void setFaults(const StandinBootloaderFaults& faults) { m_faults = faults; }
    void receive(const QByteArray& bytes);

    QStringList violations() const { return m_violations; }
    // The data of every data packet kept in the last transfer, padding included.
    QByteArray receivedImage() const { return m_image; }
    // The firmware text of the image that passed the check; empty when none did.
    QByteArray acceptedFirmware() const { return m_accepted; }
    // Why the last image was not accepted.
    QString imageError() const { return m_imageError; }
    Counters counters() const { return m_counters; }

signals:
    void send(const QByteArray& bytes);
    // "Reset\r\n" is out: the sensor restarts now.
    void resetRequested();

private:
    enum class Mode { Command, Receiving };

    void command(char c);
    void takePackets();
    void packet(const QByteArray& bytes);
    void closeTransfer();
    void reset();
    void violation(const QString& text);
    bool consume(int* packet, int* count, int number);

    quint64 m_serial;
    StandinBootloaderFaults m_faults;
    Mode m_mode = Mode::Command;
    bool m_restarting = false;
    QByteArray m_buffer;
    QByteArray m_image;
    QByteArray m_accepted;
    QString m_imageError;
    quint32 m_expected = 1; // number of the next data packet
    QStringList m_violations;
    Counters m_counters;
    QTimer m_partialTimer {this};
};

} // namespace Standin
