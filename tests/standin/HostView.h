#pragma once

// How the host reads what a sensor sends, written for the stand-in's tests without the
// stand-in's own encoders: reply frames, recording header, sample packets, measurement table
// and event-log entries. Only the CRC function is shared (its check value is tested).

#include "StandinCrc.h"

#include <QByteArray>
#include <QHash>
#include <QVector>

namespace HostView {

inline quint64 be(const QByteArray& b, int at, int width)
{
    quint64 v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | quint8(b.at(at + i));
    return v;
}

inline qint64 beSigned(const QByteArray& b, int at, int width)
{
    const quint64 u = be(b, at, width);
    if (width < 8 && (u >> (width * 8 - 1)) & 1)
        return qint64(u) - (qint64(1) << (width * 8));
    return qint64(u);
}

// CRC stored high byte first right after `length` covered bytes at `at`.
inline bool crcHolds(const QByteArray& b, int at, int length)
{
    if (b.size() < at + length + 2)
        return false;
    return Standin::crc16Arc(b.constData() + at, length) == be(b, at + length, 2);
}

inline QByteArray request(
    quint8 number, const QByteArray& token, const QByteArray& payload = QByteArray())
{
    return QByteArray("<msg>") + char(number) + token + payload + QByteArray("</msg>\r\n");
}

struct Frame
{
    quint8 number = 0;
    QByteArray token;
    QByteArray data;
};

// Reply data lengths as the host expects them.
inline int replyLength(const QByteArray& token)
{
    static const QHash<QByteArray, int> lengths = {
        {"<OK>", 0},
        {"<NOK>", 1},
        {"<SndSerial>", 8},
        {"<SndFirmware>", 16},
        {"<SndState>", 1},
        {"<SndBatVoltage>", 2},
        {"<SndIsCharging>", 1},
        {"<SndChgCurrent>", 1},
        {"<SndLastAddr>", 4},
        {"<SndFeatures>", 8},
        {"<SndBtleAddr>", 8},
        {"<SndBtAddr>", 8},
        {"<SndDecaEUI>", 8},
        {"<SndDecaNID>", 8},
        {"<SndConnected>", 1},
        {"<SndFlashPage>", 2048},
        {"<SndComTest>", 4096},
    };
    return lengths.value(token, -1);
}

// Cuts reply frames out of a byte stream; the data of a known token is taken by its length, of
// any other up to the end token. Bytes outside frames are skipped. Returns false on a frame that
// does not end where its length says.
inline bool frames(const QByteArray& bytes, QVector<Frame>* out, int* consumed = nullptr)
{
    int at = 0;
    for (;;) {
        const int start = bytes.indexOf("<msg>", at);
        if (start < 0 || start + 7 > bytes.size())
            break;
        const int close = bytes.indexOf('>', start + 7);
        if (close < 0)
            break;
        Frame f;
        f.number = quint8(bytes.at(start + 5));
        f.token = bytes.mid(start + 6, close - start - 5);
        int length = replyLength(f.token);
        if (f.token == "<SndCurVal>" || f.token == "<PushBtleScan>")
            length = -1;
        int end = length >= 0 ? close + 1 + length : bytes.indexOf("</msg>\r\n", close + 1);
        if (end < 0 || end + 8 > bytes.size())
            break;
        if (bytes.mid(end, 8) != "</msg>\r\n")
            return false;
        f.data = bytes.mid(close + 1, end - close - 1);
        out->append(f);
        at = end + 8;
    }
    if (consumed)
        *consumed = at;
    return true;
}

struct HeaderTrack
{
    quint16 id;
    quint8 width;
    quint16 downSampling;
    quint8 config;
};

struct Header
{
    bool valid = false;
    quint16 baseFrequency = 0;
    quint64 measurementId = 0;
    quint32 timeStamp = 0;
    quint64 serial = 0;
    QVector<HeaderTrack> tracks;
};

// The first header at or after `from` whose two CRCs hold.
inline Header header(const QByteArray& b, int from = 0)
{
    Header h;
    for (int at = from; at + 22 <= b.size(); ++at) {
        if (be(b, at, 2) != 0xDD88 || !crcHolds(b, at, 18))
            continue;
        const int devices = int(be(b, at + 2, 2));
        int p = at + 20;
        const int dynamicStart = p;
        QVector<HeaderTrack> tracks;
        quint64 serial = 0;
        for (int d = 0; d < devices && p + 10 <= b.size(); ++d) {
            serial = be(b, p, 8);
            const int n = int(be(b, p + 8, 2));
            p += 10;
            tracks.clear();
            for (int t = 0; t < n && p + 6 <= b.size(); ++t, p += 6)
                tracks.append({quint16(be(b, p, 2)), quint8(be(b, p + 2, 1)),
                    quint16(be(b, p + 3, 2)), quint8(be(b, p + 5, 1))});
        }
        if (!crcHolds(b, dynamicStart, p - dynamicStart))
            continue;
        h.valid = true;
        h.baseFrequency = quint16(be(b, at + 4, 2));
        h.measurementId = be(b, at + 6, 8);
        h.timeStamp = quint32(be(b, at + 14, 4));
        h.serial = serial;
        h.tracks = tracks;
        return h;
    }
    return h;
}

// Column layout of the transmitted tracks, as the host's catalogue gives it: widths and
// signedness of every column.
struct Column
{
    int width;
    bool isSigned;
};
using Layout = QVector<QVector<Column>>; // per local track index

struct Sample
{
    quint32 number = 0;
    QVector<QVector<qint64>> values; // per local track; empty when the track has no value
};

struct PageResult
{
    QVector<Sample> samples;
    int droppedByCrc = 0;
    bool endedOnBadFlags = false;
    bool endedOnErased = false; // the packets stopped at 0xFF 0xFF: unused space
};

// Parses the packets of one page: u16 flags, CRC, u32 sample number, values, and the sample CRC
// when `sampleCrc`. Stops at the first packet whose flags are 0 or fail their CRC.
inline PageResult packets(const QByteArray& page, const Layout& layout, bool sampleCrc)
{
    PageResult r;
    int p = 0;
    while (p + 8 <= page.size()) {
        const quint16 flags = quint16(be(page, p, 2));
        if (flags == 0 || !crcHolds(page, p, 2)) {
            r.endedOnBadFlags = true;
            r.endedOnErased = flags == 0xFFFF;
            break;
        }
        Sample s;
        s.number = quint32(be(page, p + 4, 4));
        int q = p + 8;
        s.values.resize(layout.size());
        bool cut = false;
        for (int i = 0; i < 16; ++i) {
            if (!(flags & (1u << i)))
                continue;
            if (i >= layout.size())
                return r; // a bit without a track: the layout is wrong
            for (const Column& c : layout.at(i)) {
                if (q + c.width > page.size()) {
                    cut = true;
                    break;
                }
                s.values[i].append(
                    c.isSigned ? beSigned(page, q, c.width) : qint64(be(page, q, c.width)));
                q += c.width;
            }
        }
        if (cut)
            break;
        if (sampleCrc) {
            const bool good = crcHolds(page, p + 4, q - (p + 4));
            q += 2;
            if (!good) {
                ++r.droppedByCrc;
                p = q;
                continue;
            }
        }
        r.samples.append(s);
        p = q;
    }
    return r;
}

struct MatEntry
{
    quint64 id;
    quint32 start;
    quint32 stop;
    bool startValid;
    bool stopValid;
};

inline QVector<MatEntry> matEntries(const QByteArray& page)
{
    QVector<MatEntry> out;
    for (int at = 0; at + 20 <= page.size(); at += 20) {
        MatEntry e {be(page, at, 8), quint32(be(page, at + 8, 4)), quint32(be(page, at + 14, 4)),
            crcHolds(page, at, 12), crcHolds(page, at + 14, 4)};
        if (page.mid(at, 20) != QByteArray(20, char(0xFF)))
            out.append(e);
    }
    return out;
}

struct Event
{
    quint32 time;
    quint16 id;
    quint16 argument;
    bool valid;
};

inline QVector<Event> events(const QByteArray& page)
{
    QVector<Event> out;
    for (int at = 0; at + 10 <= page.size(); at += 10) {
        if (page.mid(at, 10) == QByteArray(10, char(0xFF)))
            continue;
        out.append({quint32(be(page, at, 4)), quint16(be(page, at + 4, 2)),
            quint16(be(page, at + 6, 2)), crcHolds(page, at, 8)});
    }
    return out;
}

} // namespace HostView
