// Counts and steps of the activity-monitoring pipeline.
#include "DSP/Kernels/ActivityCounts/ActivityCounts.h"
#include "DSP/Kernels/ActivityCounts/OverlappingChunks.h"
#include "DSP/Kernels/StepDetection/StepDetection.h"
#include "DSP/MerelProcessor.h"
#include "DSP/MerelSeriesIO.h"
#include "Datalayer/MerelKit.h"
#include "Log/LoggingCategories.h"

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
    dest->saveAndReleaseData();
    p->setProgress(kit, key, 100);
    return true;
}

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
    output->saveAndReleaseData();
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
    track->saveAndReleaseData();
}
