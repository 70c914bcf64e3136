/*
 * Samples one motion source for a list of tracks and packs the due values into sample packets. The
 * constructor fixes each track's flag bit. header() and truthTracks() describe the same list in
 * the same order, which lets packet() find truth entries by index. packet() and currentValue()
 * both read the motion through sensed(), so the magnetometer distortion reaches both.
 */
#include "StandinSampler.h"

namespace Standin {

StandinSampler::StandinSampler(
    const QVector<TrackConfig>& tracks, quint16 baseFrequency, bool withSampleCrc)
    : m_baseFrequency(baseFrequency ? baseFrequency : 1)
    , m_withSampleCrc(withSampleCrc)
{
    // Visible, hidden, visible gives bits 0, -1 and 1: a hidden track leaves no gap.
    int nextBit = 0;
    for (const TrackConfig& t : tracks) {
        Entry e;
        e.config = t;
        StandinTrackSpec::lookup(t.trackId, &e.spec);
        if (t.visible)
            e.bit = nextBit++;
        m_entries.append(e);
    }
}

RecordingHeader StandinSampler::header(
    quint64 serial, quint64 measurementId, quint32 timeStamp) const
{
    RecordingHeader h;
    h.baseFrequency = m_baseFrequency;
    h.measurementId = measurementId;
    h.timeStamp = timeStamp;
    h.serial = serial;
    for (const Entry& e : m_entries)
        h.tracks.append({e.config.trackId, quint8(e.bit >= 0 ? e.spec.width() : 0),
            e.config.downSampling, e.config.configIndex});
    return h;
}

QVector<TruthTrack> StandinSampler::truthTracks() const
{
    QVector<TruthTrack> out;
    for (const Entry& e : m_entries) {
        TruthTrack t;
        t.trackId = e.config.trackId;
        t.dataWidth = quint8(e.bit >= 0 ? e.spec.width() : 0);
        t.downSampling = e.config.downSampling;
        t.configIndex = e.config.configIndex;
        for (int c = 0; c < e.spec.columns(); ++c)
            t.scales.append(e.spec.columnScale(c, e.config.configIndex));
        out.append(t);
    }
    return out;
}

QByteArray StandinSampler::packet(quint32 n, QVector<TruthTrack>* truth)
{
    quint16 flags = 0;
    QByteArray values;
    bool haveMotion = false;
    MotionState motion;
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries.at(i);
        // Down-sampling 4 allows values at n = 0, 4, 8 and so on. 0 counts as 1, which also keeps
        // the modulo defined.
        const quint32 every = e.config.downSampling ? e.config.downSampling : 1;
        if (e.bit < 0 || n % every != 0 || !e.spec.emitsAt(n))
            continue;
        // The motion is read once, at the first due track, so that all values of a packet belong
        // to the same instant.
        if (!haveMotion) {
            motion = sensed(double(n) / m_baseFrequency);
            haveMotion = true;
        }
        const QVector<qint64> raw = e.spec.rawValues(motion, n, e.config.configIndex);
        flags |= quint16(1u << e.bit);
        values += e.spec.pack(raw);
        if (truth) {
            // The caller's list must come from truthTracks() of this sampler, since i indexes both
            // lists.
            TruthTrack& t = (*truth)[i];
            t.sampleNumbers.append(n);
            t.raw += raw;
        }
    }
    if (!flags)
        return QByteArray();
    return encodeSamplePacket(flags, n, values, m_withSampleCrc);
}

qint64 StandinSampler::currentValue(int listIndex, double t, quint32 n)
{
    const Entry& e = m_entries.at(listIndex);
    // Visibility and down-sampling play no part here, and value(0) yields 0 when the track gives
    // no values.
    return e.spec.rawValues(sensed(t), n, e.config.configIndex).value(0);
}

MotionState StandinSampler::sensed(double t)
{
    MotionState m = m_motion.at(t);
    m.magUt = m_magnetometer.apply(m.magUt);
    return m;
}

} // namespace Standin
