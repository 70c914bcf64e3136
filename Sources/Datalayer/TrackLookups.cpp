// The read side of a track and its repairs: single-sample lookups, ranges across chunks,
// extremes and counts, removal, clearing and the sanitiser.
#include "Track.h"

#include "Datalayer/TrackChunk.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <algorithm>

TrackChunk* Track::chunkFor(quint32 sampleNumber) const
{
    // The chunk with the greatest first sample number not above sampleNumber; past the last
    // chunk's last sample there is none.
    if (trackChunks.isEmpty())
        return nullptr;
    auto it = trackChunks.lowerBound(sampleNumber);
    if (it == trackChunks.constEnd()) {
        TrackChunk* last = trackChunks.last();
        return last->getMaxSample() < sampleNumber ? nullptr : last;
    }
    if (sampleNumber < it.key()) {
        if (it == trackChunks.constBegin())
            return nullptr;
        --it;
    }
    return it.value();
}

double Track::getScalarSample(quint32 sampleNumber, bool* exactSampleFound,
    bool* inexactSampleFound, quint32 maxSampleDistance, SearchDirection direction,
    quint32* foundSampleNumber)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    TrackChunk* chunk = chunkFor(sampleNumber);
    if (!chunk)
        return 0.0;
    chunk->lockExternal();
    const double value = chunk->getScalarSample(sampleNumber, exactSampleFound,
        inexactSampleFound, maxSampleDistance, direction, foundSampleNumber);
    chunk->unlockExternal();
    return value;
}

QList<double> Track::getVectorSample(quint32 sampleNumber, bool* exactsampleFound,
    bool* inexactsampleFound, quint32 maxSampleDistance, QList<double> result)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    TrackChunk* chunk = chunkFor(sampleNumber);
    if (!chunk)
        return result;
    return chunk->getVectorSample(
        sampleNumber, exactsampleFound, inexactsampleFound, maxSampleDistance, result);
}

QVariantMap Track::getVariantMapSample(quint32 sampleNumber, bool* exactsampleFound,
    bool* inexactsampleFound, quint32 maxSampleDistance, QVariantMap result)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    TrackChunk* chunk = chunkFor(sampleNumber);
    if (!chunk)
        return result;
    return chunk->getVariantMapSample(
        sampleNumber, exactsampleFound, inexactsampleFound, maxSampleDistance, result);
}

void Track::forChunksOfRange(
    quint32 minSample, quint32 maxSample, const std::function<void(TrackChunk*)>& visit)
{
    if (trackChunks.isEmpty() || minSample > maxSample)
        return;
    // From the chunk that holds minSample (or the one before the gap it falls in) up to the
    // last chunk that starts within the range.
    auto it = trackChunks.lowerBound(minSample);
    if (it == trackChunks.constEnd()) {
        if (trackChunks.last()->getMaxSample() < minSample)
            return;
        --it;
    } else if (minSample < it.key() && it != trackChunks.constBegin()) {
        --it;
    }
    const auto stop = trackChunks.upperBound(maxSample);
    for (; it != stop && it != trackChunks.constEnd(); ++it) {
        TrackChunk* chunk = it.value();
        chunk->lockExternal();
        visit(chunk);
        chunk->unlockExternal();
    }
}

template <typename Pairs, typename Fetch>
Pairs Track::pairsOfRange(const char* function, quint32 minSample, quint32 maxSample, Fetch fetch)
{
    ChunkListLocker locker(this, function);
    Pairs result;
    // A track without samples (a processing that found nothing, a sensor that sent none) has
    // none in any range: the empty answer is the whole answer.
    if (trackChunks.isEmpty()) {
        qCDebug(ovChunk).noquote()
            << QStringLiteral("Track %1 holds no samples: none read of %2..%3")
                   .arg(QString::number(getTrackId(), 16))
                   .arg(minSample)
                   .arg(maxSample);
        return result;
    }
    forChunksOfRange(minSample, maxSample, [&](TrackChunk* chunk) {
        const Pairs part = fetch(chunk);
        if (result.first.isEmpty()) {
            result = part; // shares the chunk's arrays when it is the whole chunk
        } else {
            result.first += part.first;
            result.second += part.second;
        }
    });
    return result;
}

ScalarSamplePairs Track::getScalarSamplePairs(quint32 minSample, quint32 maxSample)
{
    return pairsOfRange<ScalarSamplePairs>(Q_FUNC_INFO, minSample, maxSample,
        [=](TrackChunk* chunk) { return chunk->getScalarSamplePairs(minSample, maxSample); });
}

VectorSamplePairs Track::getVectorSamplePairs(quint32 minSample, quint32 maxSample)
{
    return pairsOfRange<VectorSamplePairs>(Q_FUNC_INFO, minSample, maxSample,
        [=](TrackChunk* chunk) { return chunk->getVectorSamplePairs(minSample, maxSample); });
}

VariantMapSamplePairs Track::getVariantMapSamplePairs(quint32 minSample, quint32 maxSample)
{
    return pairsOfRange<VariantMapSamplePairs>(Q_FUNC_INFO, minSample, maxSample,
        [=](TrackChunk* chunk) { return chunk->getVariantMapSamplePairs(minSample, maxSample); });
}

QVector<quint32> Track::getSampleNumbers(quint32 minSample, quint32 maxSample)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    switch (Type) {
    case Scalar:
        return getScalarSamplePairs(minSample, maxSample).first;
    case Vector:
        return getVectorSamplePairs(minSample, maxSample).first;
    case VariantMap:
        return getVariantMapSamplePairs(minSample, maxSample).first;
    case DecaBlob:
        break;
    }
    return {};
}

double Track::getMaxSampleValue(quint32 from, quint32 to)
{
    double low = 0.0;
    double high = 0.0;
    getScalarExtremes(from, to, &low, &high);
    return high;
}

double Track::getMinSampleValue(quint32 from, quint32 to)
{
    double low = 0.0;
    double high = 0.0;
    getScalarExtremes(from, to, &low, &high);
    return low;
}

bool Track::getScalarExtremes(quint32 from, quint32 to, double* low, double* high)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // Chunk by chunk, each loaded and marked only while it is read: a range over the whole
    // recording (a chart's overview) needs neither a request for all its chunks at once nor a
    // copy of all its samples.
    bool found = false;
    forChunksOfRange(from, to, [&](TrackChunk* chunk) {
        const QVector<double> values = chunk->getScalarSamplePairs(from, to).second;
        if (values.isEmpty())
            return;
        const auto [least, most] = std::minmax_element(values.constBegin(), values.constEnd());
        *low = found ? qMin(*low, *least) : *least;
        *high = found ? qMax(*high, *most) : *most;
        found = true;
    });
    return found;
}

quint64 Track::getNumberOfSamples()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    quint64 count = 0;
    for (const TrackChunk* chunk : qAsConst(trackChunks))
        count += chunk->getNumberOfSamples();
    return count;
}

quint64 Track::currentSamplesLoaded()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    quint64 count = 0;
    for (const TrackChunk* chunk : qAsConst(loadedTrackChunks))
        count += chunk->getNumberOfSamples();
    return count;
}

quint32 Track::getMinSampleNumber()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return trackChunks.isEmpty() ? 0 : trackChunks.first()->getMinSample();
}

quint32 Track::getMaxSampleNumber()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return trackChunks.isEmpty() ? 0 : trackChunks.last()->getMaxSample();
}

bool Track::highestSampleNumber(quint32* number)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    bool any = false;
    quint32 highest = 0;
    for (const TrackChunk* chunk : qAsConst(trackChunks)) {
        if (chunk->getNumberOfSamples() == 0)
            continue;
        highest = any ? std::max(highest, chunk->getMaxSample()) : chunk->getMaxSample();
        any = true;
    }
    if (any && number)
        *number = highest;
    return any;
}

TrackChunk* Track::removeSample(quint32 sampleNumber)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (trackChunks.isEmpty())
        return nullptr;
    TrackChunk* chunk = chunkFor(sampleNumber);
    if (!chunk) {
        // Before the first chunk: that chunk is examined, nothing is removed.
        TrackChunk* first = trackChunks.first();
        return sampleNumber < first->getMinSample() ? first : nullptr;
    }
    // Saved at once: a chunk that is not the current one is otherwise released unsaved, and
    // the removal would not survive a restart.
    if (sampleNumber >= chunk->getMinSample() && chunk->removeSample(sampleNumber))
        chunk->saveToDisk();
    return chunk;
}

QSet<TrackChunk*> Track::removeSamples(quint32 fromSample, quint32 toSample)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    QSet<TrackChunk*> changed;
    if (toSample < fromSample)
        return changed;
    // A copy: removing a chunk's first samples moves it to a new key.
    const QList<TrackChunk*> chunks = trackChunks.values();
    for (TrackChunk* chunk : chunks) {
        if (chunk->getNumberOfSamples() == 0 || chunk->getMinSample() > toSample
            || chunk->getMaxSample() < fromSample)
            continue;
        if (chunk->removeSamples(fromSample, toSample) > 0)
            changed.insert(chunk);
    }
    return changed;
}

void Track::clearSamples()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    requestOrReleaseData(0, kAllSamples, false);
    const QString folder = chunkFolder();
    qCDebug(ovData).noquote() << "Track clear samples, about to delete: " + folder;
    if (!Helper::DeleteDirectoryIfExists(folder))
        qCDebug(ovData).noquote() << " could not delete track chunk dir: " + folder;
    deleteAllChunks();
    numberOfChunks = 0;
}

namespace {

enum class TrimResult { Removed, RemovedLast, WasEmpty, Unloadable };

// Removes the first or last sample of a chunk and saves it.
TrimResult trimChunk(Track* track, TrackChunk* chunk, bool first)
{
    chunk->lockExternal();
    TrimResult result = TrimResult::Unloadable;
    if (track->loadChunk(chunk)) {
        const bool removed = first ? chunk->removeFirstSample() : chunk->removeLastSample();
        if (removed)
            chunk->saveToDisk();
        if (!removed)
            result = TrimResult::WasEmpty;
        else
            result = chunk->getNumberOfSamples() > 0 ? TrimResult::Removed : TrimResult::RemovedLast;
    }
    chunk->unlockExternal();
    return result;
}

QString chunkNumbers(const char* which, TrackChunk* chunk, bool lastSample)
{
    return QStringLiteral("%1 chunkNumber:%2 %3 Sample: %4")
        .arg(QLatin1String(which))
        .arg(chunk->getChunkNumber())
        .arg(lastSample ? QStringLiteral("max") : QStringLiteral("min"))
        .arg(lastSample ? chunk->getMaxSample() : chunk->getMinSample());
}

} // namespace

void Track::sanitizeSamples()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const QString name = generateFileName();
    quint64 deleted = 0;
    bool stopped = false;
    auto report = [&](TrimResult result, TrackChunk* chunk) {
        if (result == TrimResult::Removed) {
            ++deleted;
            return;
        }
        if (result == TrimResult::RemovedLast)
            ++deleted;
        // Removing samples cannot restore the order: the rest stays as it is.
        stopped = true;
        qCWarning(ovSanitizer).noquote()
            << QStringLiteral("SanityChecker stops in track %1: chunk %2 %3")
                   .arg(name, chunk->generateFileName(),
                       result == TrimResult::Unloadable ? QStringLiteral("cannot be loaded")
                                                        : QStringLiteral("ran empty"));
    };

    // Chunks are numbered in order of creation; a chunk that sits before an older one got
    // stray early samples. Its first samples go until it sits where its number says.
    while (!stopped) {
        const QList<TrackChunk*> chunks = trackChunks.values();
        QVector<quint32> numbers;
        for (TrackChunk* chunk : chunks)
            numbers.append(chunk->getChunkNumber());
        std::sort(numbers.begin(), numbers.end());
        TrackChunk* misplaced = nullptr;
        for (int i = 0; i < chunks.size() && !misplaced; ++i) {
            if (chunks.at(i)->getChunkNumber() != numbers.at(i))
                misplaced = chunks.at(i);
        }
        if (!misplaced)
            break;
        qCDebug(ovChunk).noquote() << "-------SanityChecker found issue in track --- " + name
                + " chunk: " + misplaced->generateFileName();
        report(trimChunk(this, misplaced, true), misplaced);
    }

    // A chunk that starts before its predecessor ends overlaps it: the predecessor's last
    // samples go until it ends where the chunk starts.
    while (!stopped) {
        const QList<TrackChunk*> chunks = trackChunks.values();
        TrackChunk* previous = nullptr;
        TrackChunk* current = nullptr;
        for (int i = 1; i < chunks.size() && !previous; ++i) {
            if (chunks.at(i)->getMinSample() < chunks.at(i - 1)->getMaxSample()) {
                previous = chunks.at(i - 1);
                current = chunks.at(i);
            }
        }
        if (!previous)
            break;
        const QString found = "-------SanityChecker found issue in track --- " + name
            + " chunk: " + current->generateFileName();
        qCDebug(ovSanitizer).noquote() << found;
        qCDebug(ovSanitizer).noquote() << chunkNumbers("previous", previous, true);
        qCDebug(ovSanitizer).noquote() << chunkNumbers("current", current, false);
        qCDebug(ovSanitizer).noquote() << "-------SanityChecker fixed issue in track --- " + name
                + " -----";
        report(trimChunk(this, previous, false), previous);
    }

    qCDebug(ovSanitizer) << " Number of samples deleted in sanitize TrackChunks: " << deleted;
}
