#pragma once

// Host tracks for a recording, made the way the measurement builds a device's track list from
// the recording header (one track per header entry with a width, in header order), and the
// comparison of their samples with the stand-in's generated truth.

#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/Track.h"

#include "StandinTrackSpec.h"
#include "StandinTruth.h"

#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

namespace FlashTest {

struct HostTracks
{
    // Truth track index of each host track.
    QVector<int> truthIndex;
    std::vector<std::unique_ptr<Track>> tracks;

    HostTracks(const Standin::StandinTruth& truth, ParseDataStream* parser)
    {
        for (int i = 0; i < truth.tracks.size(); ++i) {
            const Standin::TruthTrack& t = truth.tracks.at(i);
            if (t.dataWidth == 0)
                continue; // not transmitted: no host track
            std::unique_ptr<Track> track(Track::constructFromID(Track::TrackIDs(t.trackId)));
            track->setDeviceSerial(truth.serial);
            track->setMeasurementId(truth.measurementId);
            track->setTrackWidth(t.dataWidth);
            track->setConfigIndex(t.configIndex);
            track->setDownSamplingFactor(t.downSampling);
            if (parser)
                parser->setLocalTrack(quint8(tracks.size()), track.get());
            truthIndex.append(i);
            tracks.push_back(std::move(track));
        }
    }
};

// The host's value of one truth sample: the physical values, and for the quaternion tracks the
// sensor's column order (-z, -y, x, w) x 2^30 turned into the unit quaternion (w, x, y, z).
inline QList<double> expectedValues(const Standin::TruthTrack& t, int sample)
{
    QList<double> v;
    for (int c = 0; c < t.columns(); ++c)
        v.append(t.physicalAt(sample, c));
    if (t.trackId == Track::MPU9250_FUS_Q_DMP || t.trackId == Track::MPU9250_FUS_Q_FUS) {
        const double one = Standin::StandinTrackSpec::kQuaternionOne;
        v = {v.at(3) / one, v.at(2) / one, -v.at(1) / one, -v.at(0) / one};
    }
    return v;
}

// Quaternions are kept as floats, everything else exactly as raw value times scale.
inline bool near(double a, double b)
{
    return std::fabs(a - b) <= 1e-6 * qMax(1.0, std::fabs(b));
}

// The truth index of each transmitted track, in header order: the order of the device's track
// list, and so of the local track indexes.
inline QVector<int> transmittedTracks(const Standin::StandinTruth& truth)
{
    QVector<int> indexes;
    for (int i = 0; i < truth.tracks.size(); ++i) {
        if (truth.tracks.at(i).dataWidth != 0)
            indexes.append(i);
    }
    return indexes;
}

// The sample numbers a host track holds, in order, and the values of each (one for a scalar).
inline void storedSamples(Track* track, QVector<quint32>* numbers, QVector<QList<double>>* values)
{
    track->requestData(0, Track::kAllSamples);
    if (track->getType() == Vector) {
        const VectorSamplePairs pairs = track->getVectorSamplePairs();
        *numbers = pairs.first;
        *values = pairs.second;
    } else {
        const ScalarSamplePairs pairs = track->getScalarSamplePairs();
        *numbers = pairs.first;
        values->clear();
        for (double value : pairs.second)
            values->append(QList<double> {value});
    }
    track->releaseData(0, Track::kAllSamples);
}

// What is wrong with the values a host track holds for sample i of truth track t: empty when
// they are the truth's.
inline QString wrongValues(const Standin::TruthTrack& t, int i, const QList<double>& got)
{
    const QString name = QString::number(t.trackId, 16);
    const quint32 n = t.sampleNumbers.at(i);
    const QList<double> want = expectedValues(t, i);
    if (got.size() != want.size())
        return QStringLiteral("track %1 sample %2: %3 columns, expected %4")
            .arg(name)
            .arg(n)
            .arg(got.size())
            .arg(want.size());
    for (int c = 0; c < want.size(); ++c) {
        if (!near(got.at(c), want.at(c)))
            return QStringLiteral("track %1 sample %2 column %3: %4, expected %5")
                .arg(name)
                .arg(n)
                .arg(c)
                .arg(got.at(c))
                .arg(want.at(c));
    }
    return QString();
}

// Every sample of every transmitted truth track is in its host track (tracks[h] holds truth
// track truthIndex[h]) with its value, and the host tracks hold nothing else. Samples in
// `missing` must be absent.
inline void compareTracks(const Standin::StandinTruth& truth, const QVector<Track*>& tracks,
    const QVector<int>& truthIndex, const QSet<quint32>& missing = QSet<quint32>())
{
    QCOMPARE(tracks.size(), truthIndex.size());
    for (int h = 0; h < tracks.size(); ++h) {
        Track* track = tracks.at(h);
        QVERIFY(track);
        const Standin::TruthTrack& t = truth.tracks.at(truthIndex.at(h));
        const QString name = QString::number(t.trackId, 16);
        QVector<quint32> numbers;
        QVector<QList<double>> values;
        storedSamples(track, &numbers, &values);

        int at = 0;
        for (int i = 0; i < t.sampleCount(); ++i) {
            const quint32 n = t.sampleNumbers.at(i);
            if (missing.contains(n) || truth.damagedSamples.contains(n))
                continue;
            QVERIFY2(at < numbers.size() && numbers.at(at) == n,
                qPrintable(QStringLiteral("track %1: sample %2 missing").arg(name).arg(n)));
            const QString wrong = wrongValues(t, i, values.at(at));
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            ++at;
        }
        QVERIFY2(at == numbers.size(),
            qPrintable(QStringLiteral("track %1 holds %2 samples more than the truth")
                           .arg(name)
                           .arg(numbers.size() - at)));
    }
}

inline void compareTracks(const Standin::StandinTruth& truth, HostTracks& host,
    const QSet<quint32>& missing = QSet<quint32>())
{
    QVector<Track*> tracks;
    for (const auto& track : host.tracks)
        tracks.append(track.get());
    compareTracks(truth, tracks, host.truthIndex, missing);
}

} // namespace FlashTest
