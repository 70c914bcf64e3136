/*
 * Turns elapsed stream time into bytes: each call produces the samples that have come due since
 * the last one, groups whole packets into frames and inserts the header when due. Elapsed time
 * must not start over, since the sample counter only moves forward.
 */
#include "StandinLiveStream.h"

#include "StandinRecords.h"

namespace Standin {

StandinLiveStream::StandinLiveStream(const QVector<TrackConfig>& tracks, quint16 baseFrequency,
    bool withSampleCrc, quint64 serial, quint64 measurementId, quint32 timeStamp)
    : m_sampler(tracks, baseFrequency, withSampleCrc)
    , m_header(encodeHeader(m_sampler.header(serial, measurementId, timeStamp)))
{
    m_truth.serial = serial;
    m_truth.measurementId = measurementId;
    m_truth.baseFrequency = baseFrequency;
    m_truth.timeStamp = timeStamp;
    m_truth.tracks = m_sampler.truthTracks();
}

QByteArray StandinLiveStream::advanceTo(qint64 elapsedMs)
{
    QByteArray out;
    QByteArray payload;
    auto flush = [&]() {
        if (!payload.isEmpty())
            out += encodeLiveFrame(payload);
        payload.clear();
    };
    const qint64 f = m_sampler.baseFrequency();
    // Multiplying instead of dividing avoids rounding: at 100 Hz, 20 ms covers samples 0, 1 and 2.
    while (qint64(m_nextSample) * 1000 <= elapsedMs * f) {
        const qint64 sampleMs = qint64(m_nextSample) * 1000 / f;
        if (sampleMs >= m_nextHeaderMs) {
            // Closes the open frame first, keeping earlier samples ahead of the header.
            flush();
            out += m_header;
            m_nextHeaderMs += kHeaderRepeatMs;
        }
        const QByteArray packet = m_sampler.packet(m_nextSample++, &m_truth.tracks);
        // The sample number is already used up, so skipping leaves a gap.
        if (packet.size() > kMaxLiveFramePayload)
            continue; // cannot travel in a live frame
        if (payload.size() + packet.size() > kMaxLiveFramePayload)
            flush();
        payload += packet;
    }
    flush();
    return out;
}

} // namespace Standin
