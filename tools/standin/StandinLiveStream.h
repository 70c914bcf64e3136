#pragma once

#include "StandinSampler.h"
#include "StandinTruth.h"

namespace Standin {

// The live stream: raw bytes outside the reply frames. It starts with the recording header and
// repeats it every second of stream time (so a listener that joins late still learns the
// tracks); the samples travel as live frames AA 55 <length> <whole packets> BB 66.
class StandinLiveStream
{
public:
    StandinLiveStream(const QVector<TrackConfig>& tracks, quint16 baseFrequency, bool withSampleCrc,
        quint64 serial, quint64 measurementId, quint32 timeStamp);

    // The bytes to push for the stream time up to elapsedMs.
    QByteArray advanceTo(qint64 elapsedMs);
    quint32 nextSampleNumber() const { return m_nextSample; }
    // Every sample pushed so far, as generated.
    const StandinTruth& truth() const { return m_truth; }
    StandinSampler& sampler() { return m_sampler; }

    static constexpr qint64 kHeaderRepeatMs = 1000;

private:
    StandinSampler m_sampler;
    QByteArray m_header;
    StandinTruth m_truth;
    quint32 m_nextSample = 0;
    qint64 m_nextHeaderMs = 0;
};

} // namespace Standin
