#include "DSP/QuaternionProcessor.h"
#include "Log/LoggingCategories.h"

#include "DSP/TrackRangeReader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"

#include <QDebug>

#include <vector>

namespace {

// Reads one track along the accelerometer's sample numbers: the value at a number or, without
// one, at the nearest earlier sample; 0 before the track's first sample or without the track.
// Each range's samples are the chunk's own arrays (shared, not copied); the last value found
// carries over into the next range.
class FollowingTrack
{
public:
    explicit FollowingTrack(Track* track)
        : track(track)
    {
    }

    void loadUpTo(quint32 last)
    {
        if (!track || qint64(last) < nextFirst)
            return;
        // The range before is let go first, so that its memory can take the next one.
        samples = Dsp::ScalarSeries();
        samples = TrackRangeReader::readScalar(track, quint32(nextFirst), last);
        nextFirst = qint64(last) + 1;
        index = 0;
    }

    double at(quint32 number)
    {
        while (index < samples.size() && samples.numbers.at(index) <= number) {
            current = samples.values.at(index);
            found = true;
            ++index;
        }
        return found ? current : 0.0;
    }

private:
    Track* track;
    qint64 nextFirst = 0;
    Dsp::ScalarSeries samples;
    int index = 0;
    double current = 0.0;
    bool found = false;
};

// Saves and drops the output's chunks that are closed: the next chunk then fills the memory the
// last one had instead of fresh pages, and a long recording never holds all its output at once.
void releaseClosedChunks(Track* output)
{
    Track::ChunkListLocker locker(output, Q_FUNC_INFO);
    for (TrackChunk* chunk : output->getTrackChunks()) {
        // The chunk being written carries the track's own mark.
        if (chunk->getUsageCount() == 0 && chunk->hasSamplesInMemory())
            output->releaseChunk(chunk);
    }
}

} // namespace

QuaternionProcessor::QuaternionProcessor()
    : Processor(nullptr, 4)
{
}

QString QuaternionProcessor::SetupIdentifier()
{
    return QStringLiteral("Quaternion Processor");
}

QString QuaternionProcessor::AppIdentifier()
{
    return QStringLiteral("Generic");
}

void QuaternionProcessor::startProcessing()
{
    Measurement* measurement = getInputMeasurement();
    if (measurement) {
        for (quint64 device : measurement->getDeviceSerialsInMeasurement())
            calcDeviceQuaternions(device);
    }
    if (!getLiveMode())
        emit AllProcessingsDone(this);
}

void QuaternionProcessor::calcDeviceQuaternions(quint64 device)
{
    Measurement* measurement = getInputMeasurement();
    if (!measurement)
        return;
    const QList<int> required {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
        Track::MPU9250_ACC_Z_RAW, Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
        Track::MPU9250_GYR_Z_RAW};
    if (!measurement->hasDeviceTracks(QString::number(device, 16), required)) {
        qCCritical(ovDsp) << "ERROR in QuaternionProcessor: Not all required input tracks available, exiting...";
        return;
    }
    const int algo = getAttribute(QStringLiteral("quatAlgo")).toInt();
    if (algo != QUAT_MADGWICK && algo != QUAT_MAHONY) {
        qCCritical(ovDsp) << "ERROR in QuaternionProcessor: No quaternion algo chosen, exiting...";
        return;
    }
    const TrackListHold hold = holdTrackList(device);
    Track* output = createTrack(
        device, algo == QUAT_MADGWICK ? Track::DSP_QUAT_MADGWICK : Track::DSP_QUAT_MAHONY);
    Track* accX = findTrack(device, Track::MPU9250_ACC_X_RAW);
    if (!output || !accX)
        return;

    Track* magX = findTrack(device, Track::MPU9250_MAG_X_RAW);
    Track* magY = findTrack(device, Track::MPU9250_MAG_Y_RAW);
    Track* magZ = findTrack(device, Track::MPU9250_MAG_Z_RAW);
    const bool withMagnetometer = magX && magY && magZ;
    FollowingTrack followers[8] = {FollowingTrack(findTrack(device, Track::MPU9250_ACC_Y_RAW)),
        FollowingTrack(findTrack(device, Track::MPU9250_ACC_Z_RAW)),
        FollowingTrack(findTrack(device, Track::MPU9250_GYR_X_RAW)),
        FollowingTrack(findTrack(device, Track::MPU9250_GYR_Y_RAW)),
        FollowingTrack(findTrack(device, Track::MPU9250_GYR_Z_RAW)),
        FollowingTrack(withMagnetometer ? magX : nullptr),
        FollowingTrack(withMagnetometer ? magY : nullptr),
        FollowingTrack(withMagnetometer ? magZ : nullptr)};

    state.q0 = 1.0;
    state.q1 = state.q2 = state.q3 = 0.0;
    const quint16 factor = accX->getDownSamplingFactor();
    const quint16 rate = measurement->getSamplingRate();
    sampleFreq = factor != 0 ? double(rate / factor) : double(rate);
    std::vector<double> rows;
    Dsp::OrientationGains gains;
    gains.sampleFreq = sampleFreq;
    gains.beta = beta;
    gains.twoKp = twoKp;
    gains.twoKi = twoKi;

    // Each input chunk this run loads goes again once it is read: about one chunk per track in
    // memory, and every load reuses the memory of the one before.
    TrackRangeReader::ReleaseWhatIsRead releasing;
    // Every track is read by its own sample numbers, so down-sampled or gapped recordings and
    // several chunks keep their samples where they belong.
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(accX)) {
        const Dsp::ScalarSeries ax = TrackRangeReader::readScalar(accX, range.first, range.second);
        for (FollowingTrack& f : followers)
            f.loadUpTo(range.second);
        // The range's orientations go into the output track in one add.
        rows.clear();
        rows.reserve(size_t(ax.size()) * 4);
        for (int i = 0; i < ax.size(); ++i) {
            const quint32 n = ax.numbers.at(i);
            Dsp::ImuSample s;
            s.ax = ax.values.at(i);
            s.ay = followers[0].at(n);
            s.az = followers[1].at(n);
            s.gx = followers[2].at(n) / 60.0;
            s.gy = followers[3].at(n) / 60.0;
            s.gz = followers[4].at(n) / 60.0;
            s.mx = followers[5].at(n);
            s.my = followers[6].at(n);
            s.mz = followers[7].at(n);
            if (algo == QUAT_MAHONY)
                Dsp::mahonyUpdate(state, gains, s);
            else
                Dsp::madgwickUpdate(state, gains, s);
            rows.insert(rows.end(), {state.q0, state.q1, -state.q2, -state.q3});
        }
        TrackChunk::addVectorRun(output, ax.numbers.constData(), rows.data(), ax.size(), 4);
        releaseClosedChunks(output);
    }
    output->saveAndReleaseData();
}
