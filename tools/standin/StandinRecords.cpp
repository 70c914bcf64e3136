/*
 * Builds the sensor's records and frames as byte arrays from a few shared big-endian helpers. The
 * encoders append their fields in storage order, and appendCrc() closes a block by covering
 * everything from a given offset to the current end. A field must therefore be appended before the
 * CRC meant to cover it. Nothing is kept between calls.
 */
#include "StandinRecords.h"

#include "StandinCrc.h"
#include "StandinProtocol.h"

namespace Standin {

void appendU8(QByteArray& out, quint8 v)
{
    out.append(char(v));
}

void appendU16(QByteArray& out, quint16 v)
{
    appendSized(out, v, 2);
}

void appendU32(QByteArray& out, quint32 v)
{
    appendSized(out, v, 4);
}

void appendU64(QByteArray& out, quint64 v)
{
    appendSized(out, v, 8);
}

void appendSized(QByteArray& out, quint64 v, int width)
{
    // For width 2 and v = 0x1234 the shifts are 8 and 0, which gives the bytes 12 34. Higher bytes
    // of v are dropped.
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.append(char(quint8(v >> shift)));
}

void appendCrc(QByteArray& out, int from)
{
    // The CRC is computed before appendU16() grows the array, so it does not cover itself.
    appendU16(out, crc16Arc(out.constData() + from, out.size() - from));
}

quint16 readU16(const QByteArray& in, int at)
{
    // The quint8 casts stop a byte such as 0x80 from being sign-extended where char is signed.
    return quint16(quint8(in.at(at)) << 8 | quint8(in.at(at + 1)));
}

quint32 readU32(const QByteArray& in, int at)
{
    return quint32(readU16(in, at)) << 16 | readU16(in, at + 2);
}

quint64 readU64(const QByteArray& in, int at)
{
    return quint64(readU32(in, at)) << 32 | readU32(in, at + 4);
}

void spoilCrc(QByteArray& bytes, int at)
{
    // XOR with a non-zero mask changes a byte whatever its value. Spoiling the same CRC twice
    // would restore it.
    bytes[at] = char(quint8(bytes.at(at)) ^ 0x5A);
    bytes[at + 1] = char(quint8(bytes.at(at + 1)) ^ 0xA5);
}

QByteArray encodeHeader(const RecordingHeader& header)
{
    QByteArray out;
    appendU16(out, kHeaderStartPattern);
    appendU16(out, 1); // one dynamic header: the sensor records only its own tracks
    appendU16(out, header.baseFrequency);
    appendU64(out, header.measurementId);
    appendU32(out, header.timeStamp);
    appendCrc(out, 0);
    // The second CRC covers only what follows the 20 static bytes. With two tracks that is 10 + 12
    // bytes, so it lands at offset 42, matching dynamicCrcOffset(2).
    const int dynamicStart = out.size();
    appendU64(out, header.serial);
    appendU16(out, quint16(header.tracks.size()));
    for (const HeaderTrack& t : header.tracks) {
        appendU16(out, t.trackId);
        appendU8(out, t.dataWidth);
        appendU16(out, t.downSampling);
        appendU8(out, t.configIndex);
    }
    appendCrc(out, dynamicStart);
    return out;
}

QByteArray encodeSamplePacket(
    quint16 flags, quint32 sampleNumber, const QByteArray& values, bool withSampleCrc)
{
    QByteArray out;
    // Flags 2, their CRC 2, sample number 4 and the optional closing CRC 2 make up the 10.
    out.reserve(10 + values.size());
    appendU16(out, flags);
    appendCrc(out, 0);
    const int sampleStart = out.size();
    appendU32(out, sampleNumber);
    out.append(values);
    if (withSampleCrc)
        appendCrc(out, sampleStart);
    return out;
}

QByteArray encodeMatStart(quint64 measurementId, quint32 startAddress)
{
    QByteArray out;
    appendU64(out, measurementId);
    appendU32(out, startAddress);
    appendCrc(out, 0);
    return out;
}

// The stop part has a CRC of its own, so it can be written later without touching the start part.
QByteArray encodeMatStop(quint32 stopAddress)
{
    QByteArray out;
    appendU32(out, stopAddress);
    appendCrc(out, 0);
    return out;
}

QByteArray encodeEvent(quint32 time, quint16 eventId, quint16 argument)
{
    QByteArray out;
    appendU32(out, time);
    appendU16(out, eventId);
    appendU16(out, argument);
    appendCrc(out, 0);
    return out;
}

QByteArray encodeLiveFrame(const QByteArray& payload)
{
    QByteArray out;
    out.reserve(payload.size() + 5);
    out.append(char(0xAA)).append(char(0x55));
    // The single length byte limits the payload to kMaxLiveFramePayload; 256 bytes would be
    // announced as 0.
    appendU8(out, quint8(payload.size()));
    out.append(payload);
    out.append(char(0xBB)).append(char(0x66));
    return out;
}

QByteArray encodeFrame(quint8 number, const QByteArray& token, const QByteArray& data)
{
    QByteArray out;
    out.reserve(14 + token.size() + data.size());
    out.append(startToken());
    appendU8(out, number);
    out.append(token).append(data).append(endToken());
    return out;
}

QByteArray encodeRefusal(quint8 number, qint8 errorCode)
{
    // The signed code travels as its two's complement byte: -1 becomes 0xFF.
    return encodeFrame(number, QByteArrayLiteral("<NOK>"), QByteArray(1, char(errorCode)));
}

QByteArray encodeBtleScanPush(quint8 number, const QByteArray& text)
{
    QByteArray data;
    appendU16(data, quint16(text.size()));
    data.append(text);
    return encodeFrame(number, QByteArrayLiteral("<PushBtleScan>"), data);
}

} // namespace Standin
