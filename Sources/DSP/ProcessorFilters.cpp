// Processor: the filter and resampling steps of the toolbox. Each reads its source one chunk
// range at a time through TrackRangeReader and feeds a kernel of DSP/Kernels; the stateful
// kernels carry what crosses a chunk border, so a track over several chunks gives what one chunk
// would give. Every step stops at the next chunk range once the processor is aborted and keeps
// what it wrote.
#include "Processor.h"

#include "DSP/Kernels/Average/MovingAverage.h"
#include "DSP/Kernels/Average/RunningAverage.h"
#include "DSP/Kernels/Combine/CombineSeries.h"
#include "DSP/Kernels/Median/ListMedian.h"
#include "DSP/Kernels/Median/WindowMedian.h"
#include "DSP/Kernels/Resampling/DownSampler.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <limits>

namespace {

// Turns a kernel's result into the pair the list methods return, sample numbers first and values
// second.
QPair<QList<quint32>, QList<double>> toLists(const Dsp::ScalarSeries& series)
{
    return {series.numbers.toList(), series.values.toList()};
}

// One run into the track: stored as the single adds would store them, under one lock a chunk.
void addSamples(Track* track, const Dsp::ScalarSeries& samples)
{
    // The run goes over as two raw pointers with one count, so numbers and values both need at
    // least size() entries.
    TrackChunk::addScalarRun(
        track, samples.numbers.constData(), samples.values.constData(), samples.size());
}

} // namespace

// Works on lists in memory: no track is looked up, no track list is held and an abort is not
// checked. The track version below shares only the name and calls another kernel.
QPair<QList<quint32>, QList<double>> Processor::median(
    QList<double> in, QList<quint32> sampleNumbers, quint16 windowSize)
{
    return toLists(Dsp::listMedian(in.toVector(), sampleNumbers.toVector(), windowSize));
}

// Like the list median, one call on the whole input. For tracks there is runningAverage, which
// carries its state from chunk to chunk.
QPair<QList<quint32>, QList<double>> Processor::movingAverage(
    QList<double> in, QList<quint32> sampleNumbers, quint16 windowSize)
{
    return toLists(Dsp::movingAverage(in.toVector(), sampleNumbers.toVector(), windowSize));
}

// Writes a windowed median of the source into the destination. Half the window, rounded down,
// reaches to either side, so a windowSize of 5 and one of 4 both give 2. An existing destination
// is used again and a missing one created.
void Processor::median(quint64 deviceSerial, Track::TrackIDs sourceTrackID,
    Track::TrackIDs destTrackID, quint32 windowSize)
{
    // Held until the method returns, whichever return that is: the hold's deleter calls endWriting
    // on the list.
    const TrackListHold hold = holdTrackList(deviceSerial);
    Track* source = findTrack(deviceSerial, sourceTrackID);
    if (!source) {
        qCInfo(ovDsp).noquote() << QStringLiteral(" input track %1 of median not found, aborting.")
                                       .arg(quint32(sourceTrackID), 0, 16);
        return;
    }
    Track* dest = findTrack(deviceSerial, destTrackID);
    if (!dest)
        dest = createTrack(deviceSerial, destTrackID);
    // With the same track on both sides, the clearing below would wipe the input before it is
    // read.
    if (!dest || dest == source)
        return;
    // A destination that was found rather than created may still hold the samples of an earlier
    // run.
    dest->clearSamples();
    const quint32 half = windowSize / 2;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(source)) {
        if (!checkDoProcess())
            break;
        // The chunk with the neighbours its windows reach into.
        const quint32 first = range.first >= half ? range.first - half : 0;
        // Compared before adding, because quint32 would wrap round. With range.second at
        // 4294967290 and half at 10 only 5 numbers are left, so last becomes 4294967295. The lower
        // side is cut off in the same way: first is 0 for a range starting at 3.
        const quint32 last = std::numeric_limits<quint32>::max() - range.second >= half
            ? range.second + half
            : std::numeric_limits<quint32>::max();
        const Dsp::ScalarSeries samples = TrackRangeReader::readScalar(source, first, last);
        // The kernel keeps nothing between calls, so the margin is read again for each chunk. It
        // also gets the range without the margin, to tell the chunk's own samples from their
        // neighbours.
        addSamples(dest, Dsp::windowMedian(samples, half, range.first, range.second));
    }
    // The result is not looked at here: saveOutput passes a failure to failedSave, which records
    // it and discards the samples of an output of this run.
    saveOutput(dest);
}

// Returns false when a track is missing, the window is not usable or the run was aborted. A failed
// save does not change the result; it is recorded by failedSave.
bool Processor::runningAverage(quint64 DeviceSerial, Track::TrackIDs sourceTrackID,
    Track::TrackIDs destTrackID, quint32 maxGapBetweenSamples, qint32 windowLen,
    RunningAverageOutputPosition outputOption, quint32 fs)
{
    const TrackListHold hold = holdTrackList(DeviceSerial);
    Track* source = findTrack(DeviceSerial, sourceTrackID);
    Track* dest = createTrack(DeviceSerial, destTrackID);
    if (!source || !dest) {
        qCCritical(ovDsp) << "Input track not found or outputtrack could not be created for "
                             "runningAverage processing, abort.";
        return false;
    }
    dest->clearSamples();
    // One averager serves all ranges, since its window and gap check reach over chunk borders; one
    // made inside the loop would start anew at every chunk. The cast takes the position over by
    // number, so both enums must keep the same values in step.
    Dsp::RunningAverage averager(maxGapBetweenSamples, windowLen,
        Dsp::RunningAverage::OutputPosition(outputOption), fs);
    // windowLen is signed, so 0 and negative lengths can arrive here. The destination is still
    // saved, as an empty track.
    if (!averager.isValid()) {
        qCWarning(ovDsp) << "runningAverage needs a window of at least one sample, got"
                         << windowLen;
        saveOutput(dest);
        return false;
    }
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(source)) {
        if (!checkDoProcess())
            break;
        addSamples(
            dest, averager.feed(TrackRangeReader::readScalar(source, range.first, range.second)));
    }
    saveOutput(dest);
    // The samples written before an abort have been saved by now, so this result is how a caller
    // tells a partial output from a complete one.
    return !isAborted();
}

// A row too short for the column counts as 0 instead of being read past its end: with 4 values,
// column 3 gives the last one and column 4 gives 0.0.
double Processor::columnValue(const QList<double>& row, quint8 column)
{
    return column < row.size() ? row.at(column) : 0.0;
}

// Brings the source, whatever its type, into scalar form range by range, feeds it to one
// DownSampler and stores each sample that returns. Every way out sets the progress to 100, so the
// entry does not stay open after an early return.
void Processor::downSample(Kit* kit, quint64 DeviceSerial, QList<quint32>* sampleNumbersDest,
    Track::TrackIDs destTrackID, Track::TrackIDs sourceTrackID, DownSampleMode mode,
    SampleValidationModes sampleValidationMode, quint8 destVectorIndex, double fixedDivisor,
    quint8 sourceVectorIndex, bool releaseDestTrack)
{
    // The column is part of the key, so calls that fill different columns of one vector track
    // report their progress apart.
    const QString key = devTrackID(DeviceSerial, destTrackID, destVectorIndex);
    const TrackListHold hold = holdTrackList(DeviceSerial);
    Track* source = findTrack(DeviceSerial, sourceTrackID);
    Track* dest = findTrack(DeviceSerial, destTrackID);
    // A destination that exists keeps its samples. This lets several calls fill one vector track,
    // each its own destVectorIndex.
    if (!dest)
        dest = createTrack(DeviceSerial, destTrackID);
    if (!source || !dest) {
        qCCritical(ovDsp) << " Input tracks of downSample not found, aborting. ";
        setProgress(kit, key, 100);
        return;
    }
    const quint64 total = source->getNumberOfSamples();
    if (total == 0) {
        qCCritical(ovDsp) << " Source sample numbers of downSample are empty, aborting. ";
        setProgress(kit, key, 100);
        return;
    }
    // A null sampleNumbersDest is passed on as an empty vector. Mode and validation are cast by
    // number, so these enums have to match those of the kernel.
    Dsp::DownSampler sampler(sampleNumbersDest ? sampleNumbersDest->toVector() : QVector<quint32>(),
        Dsp::DownSampler::Mode(mode), Dsp::DownSampler::Validation(sampleValidationMode),
        fixedDivisor);
    const bool vectorDest = dest->getType() == Vector;
    const QVector<TrackRangeReader::Range> ranges = TrackRangeReader::chunkRanges(source);
    quint64 done = 0;
    // Counts by index because feed must be told which range is the last. The loop also ends early,
    // once the sampler is done or the processor is aborted.
    for (int r = 0; r < ranges.size() && !sampler.isDone() && checkDoProcess(); ++r) {
        const TrackRangeReader::Range& range = ranges.at(r);
        Dsp::ScalarSeries samples;
        switch (source->getType()) {
        case Scalar:
            samples = TrackRangeReader::readScalar(source, range.first, range.second);
            break;
        case Vector: {
            const Dsp::VectorSeries rows
                = TrackRangeReader::readVector(source, range.first, range.second);
            // Cut to the row count, so that numbers and values end up equally long.
            samples.numbers = rows.numbers.mid(0, rows.size());
            samples.values.reserve(rows.size());
            for (int i = 0; i < rows.size(); ++i)
                samples.values.append(columnValue(rows.rows.at(i), sourceVectorIndex));
            break;
        }
        default:
            // Samples without a number value count as 0.
            samples.numbers = TrackRangeReader::readNumbers(source, range.first, range.second);
            samples.values.fill(0.0, samples.numbers.size());
            break;
        }
        // The flag is true for the last range only, with three ranges at r == 2. After an abort it
        // is never passed, so what the sampler still holds open is not written.
        const Dsp::ScalarSeries closed = sampler.feed(samples, r == ranges.size() - 1);
        for (int i = 0; i < closed.size(); ++i) {
            if (vectorDest)
                dest->AddVectorSample(closed.numbers.at(i), destVectorIndex, closed.values.at(i));
            else
                dest->addScalarSample(closed.numbers.at(i), closed.values.at(i));
            qCDebug(ovDsp).noquote() << QStringLiteral("DS %1 DestSampleNumber: %2 result:  %3")
                                            .arg(source->getLabel())
                                            .arg(closed.numbers.at(i))
                                            .arg(closed.values.at(i));
        }
        // Counts the source samples read, not the results written: 250 of 1000 read is 25 percent,
        // however few samples came out.
        done += quint64(samples.size());
        setProgress(kit, key, percentOf(done, total));
    }
    // Otherwise the track is neither saved nor released here and that is left to the caller, for
    // instance after the last column.
    if (releaseDestTrack)
        saveOutput(dest);
    setProgress(kit, key, 100);
    qCDebug(ovDsp).noquote() << " dest track in downsample: " + dest->displayName();
}

// Sums scalar tracks of one device into a new track, which may belong to another device. Input ids
// that are not found are skipped with a warning, so the sum can cover fewer tracks than were asked
// for.
void Processor::SumTracks(quint64 deviceSource, QList<Track::TrackIDs> inputTrackIds,
    quint64 deviceDest, Track::TrackIDs destTrackID)
{
    if (inputTrackIds.isEmpty()) {
        qCWarning(ovDsp) << " no input tracks to SumTrack, aborting";
        return;
    }
    // If both serials are the same, one list is held twice and ended twice, so its begin and end
    // calls have to nest.
    const TrackListHold holdSource = holdTrackList(deviceSource);
    const TrackListHold holdDest = holdTrackList(deviceDest);
    QList<Track*> inputs;
    for (Track::TrackIDs id : qAsConst(inputTrackIds)) {
        if (Track* track = findTrack(deviceSource, id))
            inputs.append(track);
        else
            qCWarning(ovDsp) << " Warning: Not all inputtrack to SumTracks were found, ignoring "
                                "missing tracks";
    }
    Track* dest = createTrack(deviceDest, destTrackID);
    if (!dest)
        return;
    // Without any input nothing can be summed: the destination stays empty.
    if (!inputs.isEmpty()) {
        // The chunk ranges of the first track only: samples of the others outside them are not
        // summed.
        for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(inputs.first())) {
            if (!checkDoProcess())
                break;
            QList<Dsp::ScalarSeries> parts;
            for (Track* input : qAsConst(inputs))
                parts.append(TrackRangeReader::readScalar(input, range.first, range.second));
            // There is one series for each input found, all read over the same range; they may
            // differ in length or be empty.
            addSamples(dest, Dsp::sumByNumber(parts));
        }
    }
    saveOutput(dest);
}

// Copies through readScalar, thus as scalar samples, into a newly created track that takes the
// place of an older one with that id.
void Processor::CopyTrack(quint64 deviceSource, Track::TrackIDs sourceTrackID, quint64 deviceDest,
    Track::TrackIDs destTrackID)
{
    const TrackListHold holdSource = holdTrackList(deviceSource);
    const TrackListHold holdDest = holdTrackList(deviceDest);
    Track* source = findTrack(deviceSource, sourceTrackID);
    Track* dest = createTrack(deviceDest, destTrackID);
    if (!source) {
        qCInfo(ovDsp) << " input track of CopyTrack not found, aborting.";
        return;
    }
    if (!dest || dest == source)
        return;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(source)) {
        if (!checkDoProcess())
            break;
        addSamples(dest, TrackRangeReader::readScalar(source, range.first, range.second));
    }
    saveOutput(dest);
}

// Joins two tracks of one device, walking the chunk ranges of the data track. Times outside those
// ranges are not read.
void Processor::mergeDataAndTimeTrack(quint64 deviceSource, Track::TrackIDs sourceTrackDataID,
    Track::TrackIDs sourceTrackTimeID, quint64 deviceDest, Track::TrackIDs destTrackID)
{
    const TrackListHold holdSource = holdTrackList(deviceSource);
    const TrackListHold holdDest = holdTrackList(deviceDest);
    Track* data = findTrack(deviceSource, sourceTrackDataID);
    Track* time = findTrack(deviceSource, sourceTrackTimeID);
    Track* dest = createTrack(deviceDest, destTrackID);
    if (!data || !time) {
        qCDebug(ovDsp) << " input tracks of mergeDataAndTimeTrack not found, aborting.";
        return;
    }
    if (!dest || dest == data || dest == time)
        return;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(data)) {
        if (!checkDoProcess())
            break;
        const Dsp::ScalarSeries times = TrackRangeReader::readScalar(time, range.first, range.second);
        const Dsp::ScalarSeries values = TrackRangeReader::readScalar(data, range.first, range.second);
        // Only the values are passed, without their sample numbers, so the kernel can pair them by
        // position alone. Both tracks therefore need the same sample numbers within a range.
        addSamples(dest, Dsp::mergeDataAndTime(times.values, values.values));
    }
    saveOutput(dest);
}

// Reads just the sample numbers, not the values, and skips null tracks. It takes no hold itself:
// the caller has to keep the tracks alive during the call.
QList<quint32> Processor::uniteSampleNumbers(
    QList<Track*> sourceTracks, quint32 minSample, quint32 maxSample)
{
    QList<QVector<quint32>> lists;
    for (Track* track : qAsConst(sourceTracks)) {
        if (track)
            lists.append(TrackRangeReader::readNumbers(track, minSample, maxSample));
    }
    return Dsp::uniteSampleNumbers(lists).toList();
}
