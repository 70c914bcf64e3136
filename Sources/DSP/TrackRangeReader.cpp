#include "TrackRangeReader.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"

#include <algorithm>

namespace TrackRangeReader {

namespace {

// Calls read(first, last) for each chunk's part of [first, last], with the chunk requested, under
// the track's lock.
template <typename Read> void forChunksOf(Track* track, quint32 first, quint32 last, Read read)
{
    if (!track || first > last)
        return;
    Track::ChunkListLocker locker(track, Q_FUNC_INFO);
    for (const Range& chunk : chunkRanges(track)) {
        if (chunk.second < first || chunk.first > last)
            continue;
        const quint32 from = qMax(first, chunk.first);
        const quint32 to = qMin(last, chunk.second);
        track->requestData(from, to);
        read(from, to);
        track->releaseData(from, to);
    }
}

} // namespace

QVector<Range> chunkRanges(Track* track)
{
    QVector<Range> ranges;
    if (!track)
        return ranges;
    Track::ChunkListLocker locker(track, Q_FUNC_INFO);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    ranges.reserve(chunks.size());
    for (TrackChunk* chunk : chunks) {
        if (chunk->getNumberOfSamples() > 0)
            ranges.append({chunk->getMinSample(), chunk->getMaxSample()});
    }
    return ranges;
}

Dsp::ScalarSeries readScalar(Track* track, quint32 first, quint32 last)
{
    // The chunks' arrays are collected first (shared, not copied) and joined once into arrays
    // of the final size: growing the result chunk by chunk copied it again at every chunk.
    QVector<ScalarSamplePairs> parts;
    int total = 0;
    forChunksOf(track, first, last, [&](quint32 from, quint32 to) {
        parts.append(track->getScalarSamplePairs(from, to));
        total += qMin(parts.constLast().first.size(), parts.constLast().second.size());
    });
    Dsp::ScalarSeries out;
    if (parts.size() == 1) {
        out.numbers = parts.constFirst().first;
        out.values = parts.constFirst().second;
        return out;
    }
    out.numbers.resize(total);
    out.values.resize(total);
    quint32* numbers = out.numbers.data();
    double* values = out.values.data();
    for (const ScalarSamplePairs& part : qAsConst(parts)) {
        const int count = qMin(part.first.size(), part.second.size());
        numbers = std::copy_n(part.first.constData(), count, numbers);
        values = std::copy_n(part.second.constData(), count, values);
    }
    return out;
}

Dsp::VectorSeries readVector(Track* track, quint32 first, quint32 last)
{
    Dsp::VectorSeries out;
    forChunksOf(track, first, last, [&](quint32 from, quint32 to) {
        const VectorSamplePairs pairs = track->getVectorSamplePairs(from, to);
        const int count = qMin(pairs.first.size(), pairs.second.size());
        out.numbers += pairs.first.mid(0, count);
        out.rows += pairs.second.mid(0, count);
    });
    return out;
}

QPair<QVector<quint32>, QVector<QVariantMap>> readVariantMaps(Track* track, quint32 first, quint32 last)
{
    QPair<QVector<quint32>, QVector<QVariantMap>> out;
    forChunksOf(track, first, last, [&](quint32 from, quint32 to) {
        const VariantMapSamplePairs pairs = track->getVariantMapSamplePairs(from, to);
        const int count = qMin(pairs.first.size(), pairs.second.size());
        out.first += pairs.first.mid(0, count);
        out.second += pairs.second.mid(0, count);
    });
    return out;
}

QVector<quint32> readNumbers(Track* track, quint32 first, quint32 last)
{
    QVector<quint32> out;
    forChunksOf(track, first, last,
        [&](quint32 from, quint32 to) { out += track->getSampleNumbers(from, to); });
    return out;
}

qint64 commonLastSample(const QList<Track*>& tracks)
{
    if (tracks.isEmpty())
        return -1;
    qint64 last = Track::kAllSamples;
    for (Track* track : tracks) {
        if (!track || track->getNumberOfSamples() == 0)
            return -1;
        last = qMin<qint64>(last, track->getMaxSampleNumber());
    }
    return last;
}

} // namespace TrackRangeReader
