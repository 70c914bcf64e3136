#pragma once

#include <QByteArray>
#include <QString>

namespace Standin {

// The firmware images the stand-in boot loader accepts. The host sends an image byte for byte
// without looking into it; only the boot loader decides whether it is a firmware it can run:
//
//   offset  size  content
//   0       4     "OVFW"
//   4       16    firmware text (12-digit revision, 4-letter device type), zero-padded
//   20      4     payload length L, big-endian
//   24      L     payload (stands for the program)
//   24 + L  4     CRC-32 over bytes 0 to 23 + L, big-endian
struct StandinFirmwareImage
{
    static constexpr int kHeaderSize = 24;
    static constexpr int kTrailerSize = 4;

    // An image carrying `firmware` with `payloadSize` bytes of payload drawn from `seed`.
    static QByteArray make(const QByteArray& firmware, int payloadSize, quint32 seed = 1);
    // The image's size when it starts like an image (its declared length), else -1.
    static int declaredSize(const QByteArray& bytes);
    // The firmware text of a whole, intact image; empty, with the reason in `error`, otherwise.
    static QByteArray firmwareOf(const QByteArray& image, QString* error = nullptr);
};

} // namespace Standin
