/*
 * Builds and checks images with a magic, a length and a closing CRC. declaredSize judges the
 * header alone, and firmwareOf builds on it, then compares the real size and the CRC before it
 * returns any text.
 */
#include "StandinFirmwareImage.h"

#include "StandinCrc.h"

#include <QRandomGenerator>
#include <QtEndian>

namespace Standin {

namespace {
const QByteArray kMagic = QByteArrayLiteral("OVFW");

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}
} // namespace

QByteArray StandinFirmwareImage::make(const QByteArray& firmware, int payloadSize, quint32 seed)
{
    // Longer text is cut and shorter text zero-padded, so the length field always starts at offset
    // 20.
    QByteArray image = kMagic + firmware.left(16).leftJustified(16, '\0');
    image += bigEndian32(quint32(payloadSize));
    // The same seed and size give the same payload.
    QRandomGenerator random(seed);
    for (int i = 0; i < payloadSize; ++i)
        image += char(random.bounded(256));
    image += bigEndian32(crc32(image));
    return image;
}

int StandinFirmwareImage::declaredSize(const QByteArray& bytes)
{
    if (bytes.size() < kHeaderSize || !bytes.startsWith(kMagic))
        return -1;
    const quint32 payload = qFromBigEndian<quint32>(bytes.constData() + 20);
    // The cap also keeps the int sum below from overflowing. A payload of 100 gives 24 + 100 + 4 =
    // 128.
    if (payload > quint32(64 * 1024 * 1024))
        return -1;
    return kHeaderSize + int(payload) + kTrailerSize;
}

QByteArray StandinFirmwareImage::firmwareOf(const QByteArray& image, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QByteArray();
    };
    const int size = declaredSize(image);
    if (size < 0)
        return fail(QStringLiteral("not a firmware image"));
    // Missing and trailing bytes are both refused; past this, the trailer offset lies inside the
    // image.
    if (image.size() != size)
        return fail(QStringLiteral("image of %1 bytes, %2 declared").arg(image.size()).arg(size));
    const quint32 stored = qFromBigEndian<quint32>(image.constData() + size - kTrailerSize);
    if (stored != crc32(image.left(size - kTrailerSize)))
        return fail(QStringLiteral("image CRC does not match"));
    QByteArray firmware = image.mid(4, 16);
    const int zero = firmware.indexOf('\0');
    if (zero >= 0)
        firmware.truncate(zero);
    return firmware;
}

} // namespace Standin
