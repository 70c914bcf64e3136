// Writes the seed corpus of the frame cutter and the flash and stream record readers, made by the
// stand-in sensor's own encoders (which share no code with the host's readers). Run by hand to
// renew fuzz/corpus:
//   build-fuzz/fuzz/fuzz_seeds_flash fuzz/corpus

#include "FuzzSeeds.h"

#include "StandinRecords.h"

#include <algorithm>
#include <cstdio>

namespace {

// A byte that says "no read splits", then the bytes.
QByteArray whole(const QByteArray& bytes)
{
    // Built from a count and a character: a string literal holding just a zero byte would give an
    // empty array.
    return QByteArray(1, '\0') + bytes;
}

// The widths of the sample packet readers' local tracks (0xFF: none), ahead of their input.
QByteArray widths(const QByteArray& bytes)
{
    return QByteArray("\x02\x02\x02\x04\x01\x05\x08\xff\x02\x03\x06\x3f\xff\x07\x02\x01", 16)
        + bytes;
}

QByteArray page(QByteArray bytes)
{
    // Pads with 0xff to 2048 bytes: 48 bytes of input gain 2000. The input is expected to be no
    // longer than a page.
    bytes.append(QByteArray(2048 - bytes.size(), '\xff'));
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    Fuzz::seedFolder() = QString::fromLocal8Bit(argv[1]);
    using Fuzz::seed;

    Standin::RecordingHeader header;
    header.baseFrequency = 100;
    header.measurementId = 0x1a2b;
    header.timeStamp = 1234;
    header.serial = 0xc0ffee;
    header.tracks = {{0x0110, 2, 1, 2}, {0x0120, 2, 1, 2}, {0x0210, 4, 10, 0}};
    seed(QStringLiteral("fuzz_recordingheader"), QStringLiteral("header-page"),
        page(Standin::encodeHeader(header)));

    QByteArray packets;
    for (quint32 n = 0; n < 4; ++n) {
        QByteArray values;
        Standin::appendU16(values, quint16(n * 3));
        Standin::appendU16(values, quint16(n * 5));
        packets += Standin::encodeSamplePacket(0x0003, n, values, true);
    }
    seed(QStringLiteral("fuzz_samplepackets"), QStringLiteral("packets-with-crc"),
        widths(QByteArray(1, '\x01') + packets));
    // widths() goes outermost, so the sixteen width bytes come first, then the split byte, then
    // two equal frames back to back.
    seed(QStringLiteral("fuzz_livestream"), QStringLiteral("frames"),
        widths(whole(Standin::encodeLiveFrame(packets) + Standin::encodeLiveFrame(packets))));
    seed(QStringLiteral("fuzz_livestream"), QStringLiteral("frames-in-pieces"),
        widths(QByteArray("\x03\x05\x01\x11", 4) + Standin::encodeLiveFrame(packets)));

    // A start and stop pair, then a second start with no stop, so the page ends with a measurement
    // still open.
    seed(QStringLiteral("fuzz_measurementtable"), QStringLiteral("table-page"),
        page(Standin::encodeMatStart(0x1a2b, 0x00000140) + Standin::encodeMatStop(0x00000180)
            + Standin::encodeMatStart(0x1a2c, 0x00000181)));
    seed(QStringLiteral("fuzz_eventlog"), QStringLiteral("log-page"),
        page(Standin::encodeEvent(10, 1, 0) + Standin::encodeEvent(20, 2, 3900)));
    // The second line has neither the trailing digits nor a line end, which gives the reader an
    // unfinished last line.
    seed(QStringLiteral("fuzz_btlescan"), QStringLiteral("two-belts"),
        QByteArray("C4A8B1E2F301,t2 RSSI:-67 TYPE:CONN NAME:Belt A 0101\r\n"
                   "C4A8B1E2F302,t3 RSSI:-80 TYPE:CONN NAME:Belt B"));

    QByteArray payload;
    Standin::appendU16(payload, 7);
    Standin::appendU8(payload, 3);
    // Two bytes, one byte and at most 60 bytes of packets: the cut at 63 is an upper bound that
    // takes nothing off here.
    payload += packets.left(60);
    payload = payload.left(63);
    // The payload is turned back to front before widths() is added, so the width bytes keep their
    // order.
    std::reverse(payload.begin(), payload.end());
    seed(QStringLiteral("fuzz_radiopayload"), QStringLiteral("payload"), widths(payload));

    const QByteArray state = Standin::encodeFrame(3, "<SndState>", QByteArray(1, '\x02'));
    // The length 10 is given because the text begins with zero bytes, at which a plain literal
    // would end.
    const QByteArray serial
        = Standin::encodeFrame(4, "<SndSerial>", QByteArray("\x00\x00</msg>\r\n", 10));
    seed(QStringLiteral("fuzz_framecutter"), QStringLiteral("frames"), whole(state + serial));
    // Stray text stands before the first frame, so the input does not begin on a frame border; a
    // refusal closes it.
    seed(QStringLiteral("fuzz_framecutter"), QStringLiteral("frames-in-pieces"),
        QByteArray("\x04\x01\x07\x02\x10", 5) + QByteArray("noise") + state + serial
            + Standin::encodeRefusal(5, -21));
    return 0;
}
