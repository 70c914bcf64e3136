#include "TrackRangeReader.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"

#include <QSet>

#include <algorithm>

namespace TrackRangeReader {

namespace {

// Depth of ReleaseWhatIsRead scopes on this thread, and the chunks their reads loaded that no
// read has finished yet. Only compared, never dereferenced.
thread_local int t_releaseScopes = 0;
thread_local QSet<const TrackChunk*>* t_loadedHere = nullptr;

// Calls read(first, last) for each chunk's part of [first, last], with the chunk requested, under
// the track's lock. A chunk not in memory is first offered to direct(chunk, first, last), which
// may read it without loading it and answers whether it did.
template <typename Read, typename Direct>
void forChunksOf(Track* track, quint32 first, quint32 last, Read read, Direct direct)
{
    if (!track || first > last)
        return;
    Track::ChunkListLocker locker(track, Q_FUNC_INFO);
    for (TrackChunk* chunk : track->getTrackChunks()) {
        if (chunk->getNumberOfSamples() == 0)
            continue;
        const quint32 chunkFirst = chunk->getMinSample();
        const quint32 chunkLast = chunk->getMaxSample();
        if (chunkLast < first || chunkFirst > last)
            continue;
        const quint32 from = qMax(first, chunkFirst);
        const quint32 to = qMin(last, chunkLast);
        const bool inMemory = chunk->hasSamplesInMemory();
        if (!inMemory && direct(chunk, from, to))
            continue;
        const bool releasing = t_releaseScopes > 0;
        if (releasing && !inMemory)
            t_loadedHere->insert(chunk);
        track->requestData(from, to);
        read(from, to);
        track->releaseData(from, to);
        // A read that ends inside the chunk is likely continued by the next one: the chunk stays
        // until a read reaches its end.
        if (releasing && to == chunkLast && t_loadedHere->remove(chunk)
            && chunk->getUsageCount() == 0)
            track->releaseChunk(chunk);
    }
}

template <typename Read> void forChunksOf(Track* track, quint32 first, quint32 last, Read read)
{
    forChunksOf(track, first, last, read, [](TrackChunk*, quint32, quint32) { return false; });
}

} // namespace

ReleaseWhatIsRead::ReleaseWhatIsRead()
{
    if (t_releaseScopes++ == 0)
        t_loadedHere = new QSet<const TrackChunk*>;
}

ReleaseWhatIsRead::~ReleaseWhatIsRead()
{
    if (--t_releaseScopes == 0) {
        delete t_loadedHere;
        t_loadedHere = nullptr;
    }
}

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

void scanScalar(Track* track, quint32 first, quint32 last, TrackChunkScratch& scratch,
    const ScalarTake& take)
{
    forChunksOf(
        track, first, last,
        [&](quint32 from, quint32 to) {
            const ScalarSamplePairs pairs = track->getScalarSamplePairs(from, to);
            const int count = qMin(pairs.first.size(), pairs.second.size());
            if (count > 0)
                take(pairs.first.constData(), pairs.second.constData(), count);
        },
        [&](TrackChunk* chunk, quint32 from, quint32 to) {
            int begin = 0;
            int count = 0;
            if (!chunk->readScalarsFromFile(from, to, scratch, &begin, &count))
                return false;
            if (count > 0)
                take(scratch.numbers.data() + begin, scratch.values.data() + begin, count);
            return true;
        });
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
