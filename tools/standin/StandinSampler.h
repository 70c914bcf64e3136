#pragma once

#include "MotionGenerator.h"
#include "StandinRecords.h"
#include "StandinTrackSpec.h"
#include "StandinTruth.h"

#include <QVector>

namespace Standin {

// One entry of the sensor's track list, as "<AddTrack>" gave it.
struct TrackConfig
{
    quint16 trackId = 0;
    quint16 downSampling = 0; // 0 and 1 both mean every sample
    bool visible = true;
    quint8 configIndex = 0;
};

// Turns the synthetic motion into sample packets for a track list. Bit i of a packet's flags
// stands for the i-th transmitted (visible) track in track-list order; tracks that are not
// transmitted take no bit.
class StandinSampler
{
public:
    StandinSampler(const QVector<TrackConfig>& tracks, quint16 baseFrequency, bool withSampleCrc);

    RecordingHeader header(quint64 serial, quint64 measurementId, quint32 timeStamp) const;
    // Every track of the list in header order, without samples.
    QVector<TruthTrack> truthTracks() const;

    // The packet of sample n, or an empty array when no transmitted track has a value at n.
    // The values go into `truth` (same order as truthTracks()) when it is given.
    QByteArray packet(quint32 n, QVector<TruthTrack>* truth = nullptr);

    quint16 baseFrequency() const { return m_baseFrequency; }
    bool withSampleCrc() const { return m_withSampleCrc; }
    // Raw first-column value of track `listIndex` at time t, for the current-values query.
    qint64 currentValue(int listIndex, double t, quint32 n);
    void setMagnetometerDistortion(const MagnetometerDistortion& distortion)
    {
        m_magnetometer = distortion;
    }

private:
    struct Entry
    {
        TrackConfig config;
        StandinTrackSpec spec;
        int bit = -1; // -1: not transmitted
    };

    QVector<Entry> m_entries;
    quint16 m_baseFrequency;
    bool m_withSampleCrc;
    MotionGenerator m_motion;
    MagnetometerDistortion m_magnetometer;
    // The motion at time t as the sensor's units read it.
    MotionState sensed(double t);
};

} // namespace Standin
