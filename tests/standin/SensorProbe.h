/*
 * Drives a sensor object in the same process by direct calls, with no link or event loop in
 * between. Request bytes pass through a reader that splits them into requests, the sensor handles
 * each in turn, and the replies come back joined as one byte array. The command helpers build on
 * that path, numbering each request and checking the frames that return. The reader and the
 * running request number belong to the probe, so one call influences the next. A separate function
 * turns a header's tracks into a list of column widths.
 */
#pragma once

// Talks to an in-process stand-in sensor the way the host does, and reads its flash back through
// page requests.

#include "HostView.h"
#include "StandinFlashAddress.h"
#include "StandinRequestReader.h"
#include "StandinSensor.h"

#include <QtTest>

// Callers fill this by position, as in {0x0113, 0, true, 2}, so reordering the fields changes what
// their rows mean.
struct TrackRow
{
    quint16 id;
    quint16 downSampling;
    bool visible;
    quint8 config;
};

class SensorProbe
{
public:
    explicit SensorProbe(Standin::StandinSensor* sensor)
        : m_sensor(sensor)
    {
    }

    quint8 nextNumber() const { return m_number; }
    void setNextNumber(quint8 n) { m_number = n; }
    // Covers the whole of the last send(): one dropping reply among several is enough. After
    // pages() it reflects the last batch only.
    bool lastDropped() const { return m_dropped; }

    // Sends raw request bytes; returns everything the sensor answered.
    QByteArray send(const QByteArray& bytes, bool takeShort = false)
    {
        m_reader.append(bytes);
        QByteArray out;
        Standin::Request r;
        m_dropped = false;
        // One append may complete several requests, so this runs until the reader yields none. It
        // carries on after a reply that drops the link.
        while (m_reader.next(&r, takeShort)) {
            const auto reply = m_sensor->handleRequest(r);
            out += reply.bytes;
            m_dropped = m_dropped || reply.dropLink;
        }
        return out;
    }

    QByteArray ask(const QByteArray& token, const QByteArray& payload = QByteArray())
    {
        // The number advances even when the request is refused, and wraps from 255 to 0.
        return send(HostView::request(m_number++, token, payload));
    }

    // The single reply frame to a request; an empty token when there was not exactly one.
    HostView::Frame one(const QByteArray& token, const QByteArray& payload = QByteArray())
    {
        QVector<HostView::Frame> f;
        if (!HostView::frames(ask(token, payload), &f) || f.size() != 1)
            return {};
        return f.first();
    }

    bool ok(const QByteArray& token, const QByteArray& payload = QByteArray())
    {
        const HostView::Frame f = one(token, payload);
        return f.token == "<OK>" && f.data.isEmpty();
    }

    // The error code of a refusal, or 0 when the request was not refused.
    int refusal(const QByteArray& token, const QByteArray& payload = QByteArray())
    {
        const HostView::Frame f = one(token, payload);
        // The byte is read as signed, so 0xFF comes back as -1.
        return f.token == "<NOK>" && f.data.size() == 1 ? int(qint8(f.data.at(0))) : 0;
    }

    static QByteArray address(Standin::FlashAddress a)
    {
        // The block goes high byte first: block 0x0123 is sent as lun, 0x01, 0x23, page.
        return QByteArray(1, char(a.lun)) + char(a.block >> 8) + char(a.block & 0xFF)
            + char(a.page);
    }

    QByteArray page(Standin::FlashAddress a)
    {
        const HostView::Frame f = one("<GetFlashPage>", address(a));
        return f.token == "<SndFlashPage>" ? f.data : QByteArray();
    }

    // Pages first..last (linear numbers, both included), 40 per request like an upload.
    QVector<QByteArray> pages(quint32 first, quint32 last)
    {
        QVector<QByteArray> out;
        // Pages 0 to 99 go out as 0..39, 40..79 and 80..99; the last batch expects 20 frames.
        for (quint32 from = first; from <= last; from += 40) {
            const quint32 to = qMin(last, from + 39);
            QVector<HostView::Frame> f;
            const QByteArray bytes = ask("<GetFlashPages>",
                address(Standin::FlashAddress::fromLinear(from))
                    + address(Standin::FlashAddress::fromLinear(to)));
            if (!HostView::frames(bytes, &f) || quint32(f.size()) != to - from + 1)
                return {};
            // Each reply frame takes a number of its own, counting up from the request's. ask()
            // has already moved on by one, so 40 frames add 39 more.
            m_number = quint8(m_number + f.size() - 1);
            for (const HostView::Frame& frame : f)
                out.append(frame.data);
        }
        return out;
    }

    bool configure(quint16 baseFrequency, const QVector<TrackRow>& tracks, quint64 measurementId)
    {
        // Old tracks are cleared before new ones are added. The first refused step ends the
        // sequence, and the steps before it are not undone.
        if (!ok("<ResetTracks>"))
            return false;
        QByteArray f;
        f.append(char(baseFrequency >> 8)).append(char(baseFrequency));
        if (!ok("<SetBaseFreq>", f))
            return false;
        for (const TrackRow& t : tracks) {
            QByteArray p;
            // The payload is 14 bytes, high bytes first: serial (8), id (2), down-sampling (2),
            // visible (1), config (1).
            for (int s = 56; s >= 0; s -= 8)
                p.append(char(m_sensor->serial() >> s));
            p.append(char(t.id >> 8))
                .append(char(t.id))
                .append(char(t.downSampling >> 8))
                .append(char(t.downSampling));
            p.append(char(t.visible ? 1 : 0)).append(char(t.config));
            if (!ok("<AddTrack>", p))
                return false;
        }
        QByteArray id;
        for (int s = 56; s >= 0; s -= 8)
            id.append(char(measurementId >> s));
        return ok("<SetMeasID>", id);
    }

    bool feature(int index, bool on)
    {
        return ok("<SetFeature>", QByteArray(1, char(index)) + char(on ? 1 : 0));
    }

private:
    Standin::StandinSensor* m_sensor;
    Standin::StandinRequestReader m_reader;
    quint8 m_number = 0;
    bool m_dropped = false;
};

// Column layout of a header's transmitted tracks, from the host's track catalogue.
inline HostView::Layout layoutOf(const QVector<HostView::HeaderTrack>& tracks)
{
    HostView::Layout layout;
    for (const HostView::HeaderTrack& t : tracks) {
        if (t.width == 0)
            continue;
        const int low = t.id & 0xF;
        const int family = t.id & 0xFFF0;
        // Id 0x0113 has low digit 3 and family 0x0110, giving three two-byte columns. Family
        // 0x0140 is not listed, so 0x0143 ends in the last branch as one column of its full width.
        if (low == 3
            && (family == 0x0110 || family == 0x0120 || family == 0x0130 || family == 0x0150
                || family == 0x0160 || family == 0x0170))
            layout.append({{2, true}, {2, true}, {2, true}});
        else if (t.id == 0x0140 || t.id == 0x0141)
            layout.append({{4, true}, {4, true}, {4, true}, {4, true}});
        else if (t.id == 0x0511)
            layout.append({{2, true}, {2, true}, {2, false}, {2, false}});
        else if (t.id == 0x0512)
            layout.append({{5, false}, {1, false}, {2, false}});
        else
            layout.append({{t.width,
                !(t.id == 0x0610 || t.id == 0x0611 || (t.id >= 0x80CA && t.id <= 0x80CC))}});
    }
    return layout;
}
