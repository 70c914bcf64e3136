// Processor: vector magnitudes, earth-referenced vectors, the magnetometer heading value and the
// running speed estimate of one device. The steps read the first input chunk range by chunk
// range; the other inputs follow it (AlignedTrackReader), so lookups near a chunk border find
// what they would find in the whole track.
#include "Processor.h"

#include "DSP/AlignedTrackReader.h"
#include "DSP/Kernels/EarthReference/EarthReference.h"
#include "DSP/Kernels/RunningSpeed/RunningSpeedEstimator.h"
#include "DSP/Kernels/VectorMagnitude/VectorMagnitude.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

namespace {

// One run into the track: stored as the single adds would store them, under one lock a chunk.
void addSamples(Track* track, const Dsp::ScalarSeries& samples)
{
    // Both pointers are read for the same count, so the series needs as many values as numbers.
    TrackChunk::addScalarRun(
        track, samples.numbers.constData(), samples.values.constData(), samples.size());
}

// Stores one axis of a result whose axes share their sample numbers. The shorter vector sets the
// length, so neither is read past its end: 100 numbers with 98 values store 98 samples.
void addColumn(Track* track, const QVector<quint32>& numbers, const QVector<double>& values)
{
    TrackChunk::addScalarRun(
        track, numbers.constData(), values.constData(), qMin(numbers.size(), values.size()));
}

// For the log lines: 255 becomes ff, without a prefix.
QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

} // namespace

// Combines three scalar tracks into one magnitude track, led by the chunk ranges of x. The
// destination is only looked up, so the caller must create it first; if it or an input is missing,
// the result is false.
bool Processor::calcVecMagFast(quint64 DeviceSerial, Track::TrackIDs sourceX,
    Track::TrackIDs sourceY, Track::TrackIDs sourceZ, Track::TrackIDs dest, Kit* kit)
{
    // One progress entry for every magnitude of the device.
    const QString key = devTrackID(DeviceSerial, Track::DSP_VEC_MAG_ACC, 0);
    // The callers in this file already hold the list. This second hold ends with the method and
    // theirs goes on.
    const TrackListHold hold = holdTrackList(DeviceSerial);
    Track* x = findTrack(DeviceSerial, sourceX);
    Track* y = findTrack(DeviceSerial, sourceY);
    Track* z = findTrack(DeviceSerial, sourceZ);
    Track* out = findTrack(DeviceSerial, dest);
    if (!x || !y || !z || !out) {
        qCInfo(ovDsp) << " input tracks of Vector Magnitude not found, aborting.";
        setProgress(kit, key, 100);
        return false;
    }
    out->clearSamples();
    // Progress is measured by sample number, not by count: with 2000 as the last number, a range
    // ending at 500 stands for 25 percent.
    const quint32 lastSample = x->getMaxSampleNumber();
    qCDebug(ovDsp).noquote() << QStringLiteral("Calulate vector magnitude for: %1 number of samples: %2")
                                    .arg(DeviceSerial)
                                    .arg(x->getNumberOfSamples());
    quint32 previousFirst = 0;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(x)) {
        if (!checkDoProcess())
            break;
        // Only logged; the range is still processed. The first range cannot trigger it, as
        // previousFirst starts at 0.
        if (range.first < previousFirst)
            qCCritical(ovChunk) << " Input samples out of order...";
        previousFirst = range.first;
        const Dsp::ScalarSeries xs = TrackRangeReader::readScalar(x, range.first, range.second);
        const Dsp::ScalarSeries ys = TrackRangeReader::readScalar(y, range.first, range.second);
        const Dsp::ScalarSeries zs = TrackRangeReader::readScalar(z, range.first, range.second);
        addSamples(out, Dsp::vectorMagnitude(xs, ys, zs));
        // A track whose last sample is number 0 is done at once.
        setProgress(kit, key, percentOf(range.second, lastSample));
    }
    // Also reached after an abort, so the progress entry is closed in that case too.
    setProgress(kit, key, 100);
    saveOutput(out);
    return !isAborted();
}

// Creates the output and lets calcVecMagFast fill it, with one hold over both steps. The pointer
// from createTrack can be ignored: if creation fails, calcVecMagFast does not find the track and
// returns false.
bool Processor::calcVecMagAcc(quint64 DeviceSerial, Kit* kit)
{
    const TrackListHold hold = holdTrackList(DeviceSerial);
    createTrack(DeviceSerial, Track::DSP_VEC_MAG_ACC);
    return calcVecMagFast(DeviceSerial, Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
        Track::MPU9250_ACC_Z_RAW, Track::DSP_VEC_MAG_ACC, kit);
}

// Calculates two magnitudes, from the raw axes and from the compensated ones. The compensated axis
// tracks must exist beforehand.
bool Processor::calcVecMagMagnetometer(quint64 DeviceSerial, Kit* kit)
{
    qCDebug(ovDsp).noquote() << " Start calcVecMagMagnetometer for device: " + hex(DeviceSerial);
    const TrackListHold hold = holdTrackList(DeviceSerial);
    createTrack(DeviceSerial, Track::DSP_VEC_MAG_MAGNETOMETER);
    const bool raw = calcVecMagFast(DeviceSerial, Track::MPU9250_MAG_X_RAW,
        Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW, Track::DSP_VEC_MAG_MAGNETOMETER, kit);
    createTrack(DeviceSerial, Track::DSP_VEC_MAG_COMP_MAGNETOMETER);
    // Runs even if the raw magnitude failed. Joining the two calls directly with && would skip
    // this one in that case.
    const bool compensated = calcVecMagFast(DeviceSerial, Track::MAG_X_COMP, Track::MAG_Y_COMP,
        Track::MAG_Z_COMP, Track::DSP_VEC_MAG_COMP_MAGNETOMETER, kit);
    qCDebug(ovDsp).noquote() << "Done calcVecMagMagnetometer for device: " + hex(DeviceSerial);
    // False if either part failed, so a device without compensated axes returns false although its
    // raw magnitude has been saved.
    return raw && compensated;
}

namespace {

// Describes one run of earthReferenceStep. The track ids are taken by position, so their order
// must be kept: the quaternion is at index 3 of the inputs, and each output stands at the index of
// its axis. The name is held as a bare pointer and must outlive the step, as a string literal
// does.
struct EarthStep
{
    Dsp::EarthFrameInput input;
    QList<quint64> inputs; // x, y, z, quaternion
    QList<quint64> outputs; // x, y, z
    const char* name;
};

} // namespace

// The shared body of the two earth reference steps. It creates the outputs, looks up the inputs,
// turns the vectors range by range with the quaternions and saves the three result axes. As a free
// function it reaches the processor only through its public methods.
static bool earthReferenceStep(Processor* processor, quint64 serial, const EarthStep& step)
{
    const QString name = QLatin1String(step.name);
    qCDebug(ovDsp).noquote() << " Start " + name + " for device: " + hex(serial);
    const Processor::TrackListHold hold = processor->holdTrackList(serial);
    bool created = false;
    const QMap<quint64, Track*> outputs
        = processor->addOutputTracks(serial, step.outputs, name, &created);
    qCDebug(ovDsp).noquote() << "Created outputtracks: " << created;
    bool found = false;
    const QMap<quint64, Track*> inputs = processor->checkInputTracks(serial, step.inputs, name, &found);
    // Both flags have to be checked before the maps are used: collectTracks stops at the first
    // track it cannot get, so a map may be incomplete and value() would give null for the rest.
    if (!found || !created) {
        qCDebug(ovDsp).noquote() << " Abort " + name + " for device: " + hex(serial);
        return false;
    }
    Track* x = inputs.value(step.inputs.at(0));
    Track* y = inputs.value(step.inputs.at(1));
    Track* z = inputs.value(step.inputs.at(2));
    // Only samples whose three axes are all stored: a writer adds one axis after the other.
    const qint64 whole = TrackRangeReader::commonLastSample({x, y, z});
    // The followers live outside the loop because they go along with x from range to range and are
    // told only how far to read. The quaternion track is followed as well, but has no part in the
    // common last sample above.
    AlignedTrackReader followY(y);
    AlignedTrackReader followZ(z);
    AlignedTrackReader followQ(inputs.value(step.inputs.at(3)));
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(x)) {
        // The 64-bit signed comparison also copes with a negative bound: the loop then ends before
        // anything is read.
        if (!processor->checkDoProcess() || qint64(range.first) > whole)
            break;
        // Cuts the range at the last common sample. With whole at 1500, the range 1000 to 1999 is
        // read up to 1500 and one starting at 2000 ends the loop. The cast back loses nothing,
        // since whole is at least range.first here.
        const quint32 last = quint32(qMin<qint64>(range.second, whole));
        const Dsp::EarthVectors turned = Dsp::earthReferenced(step.input,
            TrackRangeReader::readScalar(x, range.first, last), followY.scalarUpTo(last),
            followZ.scalarUpTo(last), followQ.vectorUpTo(last));
        // The three axes are stored under the same sample numbers, so they can be read together
        // again.
        addColumn(outputs.value(step.outputs.at(0)), turned.numbers, turned.x);
        addColumn(outputs.value(step.outputs.at(1)), turned.numbers, turned.y);
        addColumn(outputs.value(step.outputs.at(2)), turned.numbers, turned.z);
    }
    // Tries every output even when one cannot be saved; such a failure is recorded by failedSave
    // and does not change the result below.
    processor->saveAndReleaseResultData(outputs);
    qCDebug(ovDsp).noquote() << " Done " + name + " for device: " + hex(serial);
    return !processor->isAborted();
}

// Turns the raw accelerometer axes with the quaternion track. All four inputs must exist,
// otherwise the step returns false.
bool Processor::calcAccEarthReference(quint64 DeviceSerial, Kit* kit)
{
    Q_UNUSED(kit)
    return earthReferenceStep(this, DeviceSerial,
        {Dsp::EarthFrameInput::Acceleration,
            {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                Track::MPU9250_FUS_Q_DMP},
            {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF},
            "calcAccEarthReference"});
}

// Works on the compensated magnetometer axes, not the raw ones, so the compensation has to have
// written its tracks before.
bool Processor::calcMagEarthReference(quint64 DeviceSerial, Kit* kit)
{
    Q_UNUSED(kit)
    return earthReferenceStep(this, DeviceSerial,
        {Dsp::EarthFrameInput::Magnetometer,
            {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP, Track::MPU9250_FUS_Q_DMP},
            {Track::MAG_X_EARTH_REF, Track::MAG_Y_EARTH_REF, Track::MAG_Z_EARTH_REF},
            "calcMagEarthReference"});
}

// Derives one heading value track from the earth-referenced magnetometer axes. These are the
// outputs of calcMagEarthReference, which therefore has to run first; without them this step
// returns false.
bool Processor::calcMagEarthAngle(quint64 DeviceSerial, Kit* kit)
{
    Q_UNUSED(kit)
    const QString name = QStringLiteral("calcMagEarthAngle");
    qCDebug(ovDsp).noquote() << " Start calcMagEarthAngle for device: " + hex(DeviceSerial);
    const TrackListHold hold = holdTrackList(DeviceSerial);
    bool created = false;
    const QMap<quint64, Track*> outputs
        = addOutputTracks(DeviceSerial, {Track::MAG_EARTH_ANGLE}, name, &created);
    bool found = false;
    const QMap<quint64, Track*> inputs = checkInputTracks(DeviceSerial,
        {Track::MAG_X_EARTH_REF, Track::MAG_Y_EARTH_REF, Track::MAG_Z_EARTH_REF}, name, &found);
    if (!found || !created)
        return false;
    clearResultData(outputs);
    Track* x = inputs.value(Track::MAG_X_EARTH_REF);
    Track* y = inputs.value(Track::MAG_Y_EARTH_REF);
    Track* z = inputs.value(Track::MAG_Z_EARTH_REF);
    Track* angle = outputs.value(Track::MAG_EARTH_ANGLE);
    // The same bound as in earthReferenceStep: x, y and z are used only as far as all three are
    // stored.
    const qint64 whole = TrackRangeReader::commonLastSample({x, y, z});
    AlignedTrackReader followY(y);
    AlignedTrackReader followZ(z);
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(x)) {
        if (!checkDoProcess() || qint64(range.first) > whole)
            break;
        const quint32 last = quint32(qMin<qint64>(range.second, whole));
        // All three series end at the same last sample; x is read by its own range while y and z
        // follow it.
        addSamples(angle,
            Dsp::magneticHeading(TrackRangeReader::readScalar(x, range.first, last),
                followY.scalarUpTo(last), followZ.scalarUpTo(last)));
    }
    saveAndReleaseResultData(outputs);
    qCDebug(ovDsp).noquote() << "Done calcMagEarthAngle for device: " + hex(DeviceSerial);
    return !isAborted();
}

// Estimates the running speed from the quaternion track alone and stores two outputs, the raw
// estimate and the filtered one. With a single input there is nothing to align, so the ranges are
// read whole.
bool Processor::calcRunningSpeedEstimation(quint64 DeviceSerial, Kit* kit)
{
    Q_UNUSED(kit)
    const QString name = QStringLiteral("calcRunningSpeedEstimation");
    qCDebug(ovDsp).noquote() << " Start calcRunningSpeedEstimation for device: " + hex(DeviceSerial);
    const TrackListHold hold = holdTrackList(DeviceSerial);
    bool created = false;
    const QMap<quint64, Track*> outputs = addOutputTracks(DeviceSerial,
        {Track::RUNNING_SPEED_ESTIMATION, Track::RUNNING_SPEED_ESTIMATION_RAW}, name, &created);
    bool found = false;
    const QMap<quint64, Track*> inputs
        = checkInputTracks(DeviceSerial, {Track::MPU9250_FUS_Q_DMP}, name, &found);
    if (!found || !created)
        return false;
    clearResultData(outputs);
    Track* quaternions = inputs.value(Track::MPU9250_FUS_Q_DMP);
    Track* filtered = outputs.value(Track::RUNNING_SPEED_ESTIMATION);
    Track* raw = outputs.value(Track::RUNNING_SPEED_ESTIMATION_RAW);
    // Made once for the whole track, so that what it carries over a chunk border is not lost.
    Dsp::RunningSpeedEstimator estimator;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(quaternions)) {
        if (!checkDoProcess())
            break;
        // New series for each range, so that no sample of the range before can be added a second
        // time.
        Dsp::ScalarSeries rawPart;
        Dsp::ScalarSeries filteredPart;
        // Raw comes first, then filtered. Both pointers have the same type, so swapping them would
        // still compile and put each result into the other's track.
        estimator.feed(TrackRangeReader::readVector(quaternions, range.first, range.second),
            &rawPart, &filteredPart);
        addSamples(raw, rawPart);
        addSamples(filtered, filteredPart);
    }
    saveAndReleaseResultData(outputs);
    qCDebug(ovDsp).noquote() << " Done calcRunningSpeedEstimation for device: " + hex(DeviceSerial);
    // An aborted run has saved the ranges done so far but returns false.
    return !isAborted();
}
