// Counts and steps of the activity-monitoring pipeline.
#include "DSP/Kernels/ActivityCounts/ActivityCounts.h"
#include "DSP/Kernels/ActivityCounts/OverlappingChunks.h"
#include "DSP/Kernels/StepDetection/StepDetection.h"
#include "DSP/Kernels/VectorMagnitude/VectorMagnitude.h"
#include "DSP/KernelJobs.h"
#include "DSP/MerelProcessor.h"
#include "DSP/MerelSeriesIO.h"
#include "Datalayer/MerelKit.h"
#include "Log/LoggingCategories.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The raw source chunk by chunk through a windowed kernel into dest; the progress of dest
// follows the chunks.
bool runWindowedKernel(MerelProcessor* p, quint64 serial, Track* source, Track* dest, Kit* kit,
    const QString& key, const Dsp::OverlappingChunks::Kernel& kernel)
{
    const quint32 maxSample = source->getMaxSampleNumber();
    Dsp::OverlappingChunks runner(kernel);
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(source)) {
        if (!p->checkDoProcess())
            break;
        MerelSeriesIO::appendAll(
            dest, runner.feed(TrackRangeReader::readScalar(source, range.first, range.second)));
        // A track whose only samples lie at sample number 0 has nothing to divide by.
        p->setProgress(kit, key, Processor::percentOf(range.second, maxSample));
    }
    Q_UNUSED(serial)
    p->saveOutput(dest);
    p->setProgress(kit, key, 100);
    return true;
}


// Cuts the samples that a track is written with, in one run from empty, into the pieces its
// chunks will hold (capacity samples each, the last one shorter): a kernel that walks the
// written track chunk by chunk is fed the same buffers while the track is being written, and the
// track is not read back for it.
class ChunkCutter
{
public:
    explicit ChunkCutter(int capacity)
        : capacity(qMax(1, capacity))
    {
    }

    // Takes the next samples; answers the pieces they completed.
    QVector<Dsp::ScalarSeries> add(const Dsp::ScalarSeries& samples)
    {
        QVector<Dsp::ScalarSeries> full;
        const int count = samples.size();
        for (int at = 0; at < count;) {
            if (pending.numbers.isEmpty()) {
                pending.numbers.reserve(capacity);
                pending.values.reserve(capacity);
            }
            const int held = pending.numbers.size();
            const int take = qMin(count - at, capacity - held);
            pending.numbers.resize(held + take);
            pending.values.resize(held + take);
            std::copy_n(samples.numbers.constData() + at, take, pending.numbers.data() + held);
            std::copy_n(samples.values.constData() + at, take, pending.values.data() + held);
            at += take;
            if (held + take == capacity)
                full.append(takePending());
        }
        return full;
    }
    // The last, shorter piece; empty when the samples filled whole pieces.
    Dsp::ScalarSeries rest() { return takePending(); }
    // First and last sample number of every piece handed out so far.
    const QVector<TrackRangeReader::Range>& ranges() const { return cut; }

private:
    Dsp::ScalarSeries takePending()
    {
        if (!pending.isEmpty())
            cut.append({pending.numbers.constFirst(), pending.numbers.constLast()});
        return std::exchange(pending, Dsp::ScalarSeries());
    }

    int capacity;
    Dsp::ScalarSeries pending;
    QVector<TrackRangeReader::Range> cut;
};

Dsp::ScalarSeries countsOf(const Dsp::ScalarSeries& buffer)
{
    return Dsp::activityCounts(buffer, MerelProcessor::kFs);
}

Dsp::ScalarSeries stepsOf(const Dsp::ScalarSeries& buffer)
{
    return Dsp::stepsPerTwoSeconds(buffer, MerelProcessor::kFs);
}

using Kernel = Dsp::ScalarSeries (*)(const Dsp::ScalarSeries&);

// The jobs of one round of a walk. Counts go two buffers to a job, whatever runners they come
// from: the band-pass recursions of the two run side by side (activityCountsOfTwo), in about the
// time of one.
class RoundJobs
{
public:
    void add(const Dsp::ScalarSeries* in, Dsp::ScalarSeries* out, Kernel kernel)
    {
        if (kernel != countsOf) {
            jobs.push_back([in, out, kernel] { *out = kernel(*in); });
        } else if (!waitingIn) {
            waitingIn = in;
            waitingOut = out;
        } else {
            const Dsp::ScalarSeries* first = std::exchange(waitingIn, nullptr);
            Dsp::ScalarSeries* firstOut = std::exchange(waitingOut, nullptr);
            jobs.push_back([first, firstOut, in, out] {
                QPair<Dsp::ScalarSeries, Dsp::ScalarSeries> both
                    = Dsp::activityCountsOfTwo(*first, *in, MerelProcessor::kFs);
                *firstOut = std::move(both.first);
                *out = std::move(both.second);
            });
        }
    }
    void run()
    {
        if (waitingIn) {
            const Dsp::ScalarSeries* in = std::exchange(waitingIn, nullptr);
            Dsp::ScalarSeries* out = std::exchange(waitingOut, nullptr);
            jobs.push_back([in, out] { *out = countsOf(*in); });
        }
        KernelJobs::runAll(jobs);
        jobs.clear();
    }

private:
    std::vector<std::function<void()>> jobs;
    const Dsp::ScalarSeries* waitingIn = nullptr;
    Dsp::ScalarSeries* waitingOut = nullptr;
};

// What one runner of a windowed kernel is given in a round of the walk: its buffers, each a job
// for the kernel, and the kernel's outputs, kept in the buffers' order once the jobs ran.
class RunnerRound
{
public:
    RunnerRound(Dsp::OverlappingChunks& runner, Kernel kernel)
        : runner(runner)
        , kernel(kernel)
    {
    }
    // The kernel over the runner's next buffer (the chunk behind the overlap) as a job.
    void queue(const Dsp::ScalarSeries& chunk, RoundJobs& jobs)
    {
        buffers.push_back(runner.nextBuffer(chunk));
        outputs.emplace_back();
        jobs.add(&buffers.back(), &outputs.back(), kernel);
    }
    // The kernel over the cutter's last, shorter piece, if any, run at once: the outputs to keep.
    Dsp::ScalarSeries runRest(ChunkCutter& cutter)
    {
        RoundJobs jobs;
        const Dsp::ScalarSeries rest = cutter.rest();
        if (!rest.isEmpty())
            queue(rest, jobs);
        jobs.run();
        return keep();
    }
    // After the jobs ran: the outputs to keep, and the round starts empty again.
    Dsp::ScalarSeries keep()
    {
        Dsp::ScalarSeries kept;
        for (const Dsp::ScalarSeries& output : outputs)
            kept.append(runner.keepNew(output));
        buffers.clear();
        outputs.clear();
        return kept;
    }

private:
    Dsp::OverlappingChunks& runner;
    Kernel kernel;
    // Deques: a queued job keeps pointing at its buffer and output while more are queued.
    std::deque<Dsp::ScalarSeries> buffers;
    std::deque<Dsp::ScalarSeries> outputs;
};

// Ranges of raw chunks walked in one round: their kernels run side by side. A range more a round
// holds about 15 MB more (three axes, their buffers and the kernels' arrays) for little speed.
constexpr int kRangesPerRound = 1;
} // namespace

bool MerelProcessor::calcCounts(
    quint64 DeviceSerial, Track::TrackIDs source, Track::TrackIDs dest, Kit* kit)
{
    const TrackListHold hold = holdTrackList(DeviceSerial);
    const QString key = devTrackID(DeviceSerial, dest);
    Track* input = findTrack(DeviceSerial, source);
    Track* output = createTrack(DeviceSerial, dest);
    if (!input || !output) {
        qCDebug(ovDsp) << " input tracks of Merel Counts not found, aborting.";
        setProgress(kit, key, 100);
        return false;
    }
    if (input->getNumberOfSamples() == 0) {
        qCDebug(ovDsp) << " input track of Merel Counts empty, aborting.";
        setProgress(kit, key, 100);
        return false;
    }
    // Two chunks at a time: the band-pass recursions of their buffers run side by side. The
    // buffers and the outputs kept are those of one chunk after the other.
    const quint32 maxSample = input->getMaxSampleNumber();
    const QVector<TrackRangeReader::Range> ranges = TrackRangeReader::chunkRanges(input);
    Dsp::OverlappingChunks runner(
        [](const Dsp::ScalarSeries& buffer) { return Dsp::activityCounts(buffer, kFs); });
    for (int r = 0; r < ranges.size() && checkDoProcess(); r += 2) {
        const Dsp::ScalarSeries first = runner.nextBuffer(
            TrackRangeReader::readScalar(input, ranges.at(r).first, ranges.at(r).second));
        if (r + 1 == ranges.size()) {
            MerelSeriesIO::appendAll(output, runner.keepNew(Dsp::activityCounts(first, kFs)));
            setProgress(kit, key, percentOf(ranges.at(r).second, maxSample));
            break;
        }
        const Dsp::ScalarSeries second = runner.nextBuffer(
            TrackRangeReader::readScalar(input, ranges.at(r + 1).first, ranges.at(r + 1).second));
        const QPair<Dsp::ScalarSeries, Dsp::ScalarSeries> counts
            = Dsp::activityCountsOfTwo(first, second, kFs);
        MerelSeriesIO::appendAll(output, runner.keepNew(counts.first));
        MerelSeriesIO::appendAll(output, runner.keepNew(counts.second));
        // A track whose only samples lie at sample number 0 has nothing to divide by.
        setProgress(kit, key, percentOf(ranges.at(r + 1).second, maxSample));
    }
    saveOutput(output);
    setProgress(kit, key, 100);
    return true;
}

void MerelProcessor::calcHipCounts(MerelKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    const QString name = kit->getName();
    if (useTargetValues) {
        if (findTrack(hip, Track::DSP_MEREL_COUNTS_X_TARGET))
            CopyTrack(hip, Track::DSP_MEREL_COUNTS_X_TARGET, hip, Track::DSP_MEREL_COUNTS_RELEVANT);
        return;
    }
    const struct
    {
        Track::TrackIDs source;
        Track::TrackIDs dest;
        const char* axis;
    } axes[] = {{Track::MPU9250_ACC_X_RAW, Track::DSP_MEREL_COUNTS_X, "countsX"},
        {Track::MPU9250_ACC_Y_RAW, Track::DSP_MEREL_COUNTS_Y, "countsY"},
        {Track::MPU9250_ACC_Z_RAW, Track::DSP_MEREL_COUNTS_Z, "countsZ"}};
    for (const auto& axis : axes) {
        if (!checkDoProcess())
            continue;
        qCDebug(ovProgress).noquote() << name + " \t start " + QLatin1String(axis.axis) + " Hip";
        calcCounts(hip, axis.source, axis.dest, kit);
        setProgress(kit, devTrackID(hip, axis.dest), 100);
        qCDebug(ovProgress).noquote() << name + " \t end " + QLatin1String(axis.axis) + " Hip";
    }
    if (findTrack(hip, Track::DSP_MEREL_COUNTS_X))
        CopyTrack(hip, Track::DSP_MEREL_COUNTS_X, hip, Track::DSP_MEREL_COUNTS_RELEVANT);
}

void MerelProcessor::calcCountsBackpack(MerelKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    const quint64 backpack = kit->getBpSerial();
    const QString name = kit->getName();
    if (useTargetValues) {
        QList<Track::TrackIDs> present;
        for (Track::TrackIDs id : {Track::DSP_MEREL_COUNTS_X_TARGET,
                 Track::DSP_MEREL_COUNTS_Y_TARGET, Track::DSP_MEREL_COUNTS_Z_TARGET}) {
            if (findTrack(backpack, id))
                present.append(id);
        }
        if (!present.isEmpty())
            SumTracks(backpack, present, hip, Track::DSP_MEREL_COUNTS_BACKPACK);
        return;
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start vecMag Backpack";
        calcVecMagAcc(backpack, kit);
        setProgress(kit, devTrackID(backpack, Track::DSP_VEC_MAG_ACC), 100);
        qCDebug(ovProgress).noquote() << name + " \t end vecMag Backpack";
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start counts backpack";
        calcCounts(backpack, Track::DSP_VEC_MAG_ACC, Track::DSP_MEREL_COUNTS_VEC_MAG, kit);
        qCDebug(ovProgress).noquote() << name + " \t end counts backpack";
        qCDebug(ovProgress).noquote() << name + " \t start copy vecMag backpack";
        if (hip)
            CopyTrack(
                backpack, Track::DSP_MEREL_COUNTS_VEC_MAG, hip, Track::DSP_MEREL_COUNTS_BACKPACK);
        qCDebug(ovProgress).noquote() << name + " \t end copy vecMag backpack";
        setProgress(kit, devTrackID(backpack, Track::DSP_MEREL_COUNTS_VEC_MAG), 100);
    }
}

bool MerelProcessor::calcSteps(quint64 DeviceSerial, Kit* kit)
{
    const TrackListHold hold = holdTrackList(DeviceSerial);
    const QString key = devTrackID(DeviceSerial, Track::DSP_MEREL_STEPS);
    Track* output = createTrack(DeviceSerial, Track::DSP_MEREL_STEPS);
    Track* input = findTrack(DeviceSerial, Track::DSP_VEC_MAG_ACC);
    if (!input || !output) {
        qCDebug(ovDsp) << " input track of Merel Steps not found, aborting.";
        setProgress(kit, key, 100);
        return false;
    }
    if (input->getNumberOfSamples() == 0) {
        qCDebug(ovDsp) << " input track of Merel Steps empty, aborting.";
        setProgress(kit, key, 100);
        return false;
    }
    const bool ok = runWindowedKernel(this, DeviceSerial, input, output, kit, key,
        [](const Dsp::ScalarSeries& buffer) { return Dsp::stepsPerTwoSeconds(buffer, kFs); });
    input->releaseData(input->getMinSampleNumber(), input->getMaxSampleNumber());
    return ok;
}

void MerelProcessor::calcHipSteps(MerelKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    const QString name = kit->getName();
    if (useTargetValues) {
        runningAverage(hip, Track::DSP_MEREL_STEPS_TARGET, Track::DSP_MEREL_STEPS_AVG, kTwoSeconds,
            5, OutputAtCenter, kTwoSeconds);
        return;
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start vecMag Hip";
        calcVecMagAcc(hip, kit);
        qCDebug(ovProgress).noquote() << name + " \t end vecMag Hip";
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start steps";
        calcSteps(hip, kit);
        qCDebug(ovProgress).noquote() << name + " \t end steps";
    }
    runningAverage(hip, Track::DSP_MEREL_STEPS, Track::DSP_MEREL_STEPS_AVG, kTwoSeconds, 5,
        OutputAtCenter, kTwoSeconds);
    setProgress(kit, devTrackID(hip, Track::DSP_MEREL_STEPS), 100);
}

void MerelProcessor::fixTargetCounts(quint64 deviceSerial, Track::TrackIDs trackID)
{
    const TrackListHold hold = holdTrackList(deviceSerial);
    Track* track = findTrack(deviceSerial, trackID);
    if (!track)
        return;
    // The first 5 s of the sensor's own counts hold its filters' start.
    const Dsp::ScalarSeries first = MerelSeriesIO::readAll(track, 0, 5 * kFs);
    for (quint32 number : first.numbers)
        track->addScalarSample(number, 0.0);
    saveOutput(track);
}

bool MerelProcessor::hipMotionInOneWalk(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    Track* const axes[3] = {findTrack(hip, Track::MPU9250_ACC_X_RAW),
        findTrack(hip, Track::MPU9250_ACC_Y_RAW), findTrack(hip, Track::MPU9250_ACC_Z_RAW)};
    if (!checkDoProcess())
        return false;
    for (Track* axis : axes) {
        if (!axis || axis->getNumberOfSamples() == 0)
            return false;
    }
    // The counts of each axis run over that axis's own chunks, the magnitude over the x axis's:
    // one walk serves them all only where the three axes are cut alike.
    const QVector<TrackRangeReader::Range> ranges = TrackRangeReader::chunkRanges(axes[0]);
    if (TrackRangeReader::chunkRanges(axes[1]) != ranges
        || TrackRangeReader::chunkRanges(axes[2]) != ranges)
        return false;

    // Made in the order in which the stages one by one make them.
    const Track::TrackIDs countIds[3]
        = {Track::DSP_MEREL_COUNTS_X, Track::DSP_MEREL_COUNTS_Y, Track::DSP_MEREL_COUNTS_Z};
    Track* counts[3] = {};
    for (int a = 0; a < 3; ++a)
        counts[a] = createTrack(hip, countIds[a]);
    Track* relevant = createTrack(hip, Track::DSP_MEREL_COUNTS_RELEVANT);
    Track* magnitude = createTrack(hip, Track::DSP_VEC_MAG_ACC);
    Track* steps = createTrack(hip, Track::DSP_MEREL_STEPS);
    if (!counts[0] || !counts[1] || !counts[2] || !relevant || !magnitude || !steps)
        return false;

    const QString magnitudeKey = devTrackID(hip, Track::DSP_VEC_MAG_ACC);
    const QString stepsKey = devTrackID(hip, Track::DSP_MEREL_STEPS);
    const quint32 maxSample = axes[0]->getMaxSampleNumber();
    std::vector<Dsp::OverlappingChunks> countRunners(3, Dsp::OverlappingChunks(countsOf));
    Dsp::OverlappingChunks stepRunner(stepsOf);
    std::deque<RunnerRound> countRounds;
    for (Dsp::OverlappingChunks& runner : countRunners)
        countRounds.emplace_back(runner, countsOf);
    RunnerRound stepRound(stepRunner, stepsOf);
    ChunkCutter magnitudeChunks(int(magnitude->getMaxNumberOfSamplesPerChunk()));
    bool aborted = false;
    for (int r = 0; r < ranges.size(); r += kRangesPerRound) {
        if (!checkDoProcess()) {
            aborted = true;
            break;
        }
        RoundJobs jobs;
        Dsp::ScalarSeries magnitudes;
        const int last = qMin(r + kRangesPerRound, ranges.size()) - 1;
        for (int k = r; k <= last; ++k) {
            Dsp::ScalarSeries raw[3];
            for (int a = 0; a < 3; ++a) {
                raw[a] = TrackRangeReader::readScalar(
                    axes[a], ranges.at(k).first, ranges.at(k).second);
                countRounds[size_t(a)].queue(raw[a], jobs);
            }
            const Dsp::ScalarSeries range = Dsp::vectorMagnitude(raw[0], raw[1], raw[2]);
            for (const Dsp::ScalarSeries& piece : magnitudeChunks.add(range))
                stepRound.queue(piece, jobs);
            magnitudes.append(range);
        }
        jobs.run();
        for (int a = 0; a < 3; ++a) {
            const Dsp::ScalarSeries kept = countRounds[size_t(a)].keep();
            MerelSeriesIO::appendAll(counts[a], kept);
            // The relevant counts are the x axis's.
            if (a == 0)
                MerelSeriesIO::appendAll(relevant, kept);
        }
        MerelSeriesIO::appendAll(magnitude, magnitudes);
        MerelSeriesIO::appendAll(steps, stepRound.keep());
        // A track whose only samples lie at sample number 0 has nothing to divide by.
        const quint8 percent = percentOf(ranges.at(last).second, maxSample);
        for (Track::TrackIDs id : countIds)
            setProgress(kit, devTrackID(hip, id), percent);
        setProgress(kit, magnitudeKey, percent);
        setProgress(kit, stepsKey, percent);
    }
    if (!aborted)
        MerelSeriesIO::appendAll(steps, stepRound.runRest(magnitudeChunks));
    for (int a = 0; a < 3; ++a) {
        saveOutput(counts[a]);
        setProgress(kit, devTrackID(hip, countIds[a]), 100);
    }
    saveOutput(relevant);
    saveOutput(magnitude);
    setProgress(kit, magnitudeKey, 100);
    if (!aborted && TrackRangeReader::chunkRanges(magnitude) != magnitudeChunks.ranges()) {
        // The magnitude was stored in other chunks than foreseen: the steps follow the stored
        // chunks, read back.
        qCWarning(ovDsp).noquote() << "Magnitude chunks of " + QString::number(hip, 16)
                + " not as foreseen; steps read back";
        calcSteps(hip, kit);
    } else {
        saveOutput(steps);
    }
    runningAverage(hip, Track::DSP_MEREL_STEPS, Track::DSP_MEREL_STEPS_AVG, kTwoSeconds, 5,
        OutputAtCenter, kTwoSeconds);
    setProgress(kit, stepsKey, 100);
    return true;
}

bool MerelProcessor::backpackCountsInOneWalk(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const quint64 backpack = kit->getBpSerial();
    const TrackListHold hold = holdTrackList(backpack);
    const TrackListHold hipHold = hip ? holdTrackList(hip) : TrackListHold();
    Track* const axes[3] = {findTrack(backpack, Track::MPU9250_ACC_X_RAW),
        findTrack(backpack, Track::MPU9250_ACC_Y_RAW),
        findTrack(backpack, Track::MPU9250_ACC_Z_RAW)};
    if (!checkDoProcess())
        return false;
    for (Track* axis : axes) {
        if (!axis || axis->getNumberOfSamples() == 0)
            return false;
    }
    Track* magnitude = createTrack(backpack, Track::DSP_VEC_MAG_ACC);
    Track* counts = createTrack(backpack, Track::DSP_MEREL_COUNTS_VEC_MAG);
    // The hip's copy: nothing else is made in the hip's list before the copy would be.
    Track* copy = hip ? createTrack(hip, Track::DSP_MEREL_COUNTS_BACKPACK) : nullptr;
    if (!magnitude || !counts || (hip && !copy))
        return false;

    const QString magnitudeKey = devTrackID(backpack, Track::DSP_VEC_MAG_ACC);
    const QString countsKey = devTrackID(backpack, Track::DSP_MEREL_COUNTS_VEC_MAG);
    // The magnitude runs over the x axis's chunks, the other axes read over the same ranges.
    const QVector<TrackRangeReader::Range> ranges = TrackRangeReader::chunkRanges(axes[0]);
    const quint32 maxSample = axes[0]->getMaxSampleNumber();
    Dsp::OverlappingChunks countRunner(countsOf);
    RunnerRound countRound(countRunner, countsOf);
    ChunkCutter magnitudeChunks(int(magnitude->getMaxNumberOfSamplesPerChunk()));
    // The backpack has one kernel a chunk: twice the ranges a round.
    const int perRound = 2 * kRangesPerRound;
    bool aborted = false;
    for (int r = 0; r < ranges.size(); r += perRound) {
        if (!checkDoProcess()) {
            aborted = true;
            break;
        }
        RoundJobs jobs;
        const int last = qMin(r + perRound, ranges.size()) - 1;
        for (int k = r; k <= last; ++k) {
            Dsp::ScalarSeries raw[3];
            for (int a = 0; a < 3; ++a)
                raw[a] = TrackRangeReader::readScalar(
                    axes[a], ranges.at(k).first, ranges.at(k).second);
            const Dsp::ScalarSeries range = Dsp::vectorMagnitude(raw[0], raw[1], raw[2]);
            MerelSeriesIO::appendAll(magnitude, range);
            for (const Dsp::ScalarSeries& piece : magnitudeChunks.add(range))
                countRound.queue(piece, jobs);
        }
        jobs.run();
        const Dsp::ScalarSeries kept = countRound.keep();
        MerelSeriesIO::appendAll(counts, kept);
        MerelSeriesIO::appendAll(copy, kept);
        const quint8 percent = percentOf(ranges.at(last).second, maxSample);
        setProgress(kit, magnitudeKey, percent);
        setProgress(kit, countsKey, percent);
    }
    if (!aborted) {
        const Dsp::ScalarSeries kept = countRound.runRest(magnitudeChunks);
        MerelSeriesIO::appendAll(counts, kept);
        MerelSeriesIO::appendAll(copy, kept);
    }
    saveOutput(magnitude);
    setProgress(kit, magnitudeKey, 100);
    if (!aborted && TrackRangeReader::chunkRanges(magnitude) != magnitudeChunks.ranges()) {
        // The magnitude was stored in other chunks than foreseen: the counts follow the stored
        // chunks, read back.
        qCWarning(ovDsp).noquote() << "Magnitude chunks of " + QString::number(backpack, 16)
                + " not as foreseen; counts read back";
        calcCounts(backpack, Track::DSP_VEC_MAG_ACC, Track::DSP_MEREL_COUNTS_VEC_MAG, kit);
        if (hip)
            CopyTrack(backpack, Track::DSP_MEREL_COUNTS_VEC_MAG, hip, Track::DSP_MEREL_COUNTS_BACKPACK);
    } else {
        saveOutput(counts);
        if (copy)
            saveOutput(copy);
    }
    setProgress(kit, countsKey, 100);
    return true;
}
