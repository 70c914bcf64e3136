#include "DSP/QuaternionProcessor.h"
#include "Log/LoggingCategories.h"

#include "DSP/TrackRangeReader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace {

// Output samples stored per add (128 KiB of rows).
constexpr int kRowsPerAdd = 4096;

// One range of one track's samples as arrays: in the usual case decoded straight from the
// range's chunk file into arrays kept from range to range (the chunk is not loaded, so no fresh
// memory, no marks and no release pass), else the samples read the usual way. The arrays hold
// until the next load.
class TrackRange
{
public:
    void load(Track* track, quint32 first, quint32 last)
    {
        // The range before is let go first, so that its memory can take the next one.
        series = Dsp::ScalarSeries();
        numbers = nullptr;
        values = nullptr;
        count = 0;
        int parts = 0;
        bool decodedHere = false;
        TrackRangeReader::scanScalar(track, first, last, scratch,
            [&](const quint32* partNumbers, const double* partValues, int partCount) {
                ++parts;
                decodedHere = partNumbers >= scratch.numbers.data()
                    && partNumbers < scratch.numbers.data() + scratch.numbers.size();
                numbers = partNumbers;
                values = partValues;
                count = partCount;
            });
        // Only the one chunk file decoded into the kept arrays stays where it is: a range over
        // several chunks decodes each over the one before, and a chunk held in memory hands out
        // arrays that are gone after the read. Those ranges are read the usual way.
        if (parts > 1 || (parts == 1 && !decodedHere)) {
            series = TrackRangeReader::readScalar(track, first, last);
            numbers = series.numbers.constData();
            values = series.values.constData();
            count = series.size();
        }
    }

    const quint32* numbers = nullptr;
    const double* values = nullptr;
    int count = 0;

private:
    TrackChunkScratch scratch;
    Dsp::ScalarSeries series;
};

// Reads one track along the accelerometer's sample numbers as a single look-up of the track
// would (Track::getScalarSample towards lower numbers, no distance limit): the value at a number
// or, without one, at the nearest earlier sample of the same chunk; 0 before the track's first
// sample, after the last sample of a chunk until the next chunk begins, after the track's last
// sample, and without the track. A track that ends early thus stops feeding the filter instead
// of repeating its last reading (a missing magnetometer means the gravity-only step, a missing
// gyroscope axis no turn about it). The value found last carries over into the next range as
// long as its chunk lasts.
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
        samples.load(track, quint32(nextFirst), last);
        // The chunks as they are now: a recording still being written may have grown.
        chunks = TrackRangeReader::chunkRanges(track);
        chunk = 0;
        if (found)
            holdUntilChunkEnd();
        nextFirst = qint64(last) + 1;
        index = 0;
    }

    // The track's value at each of numbers, in order: the track's own array of the range when
    // it holds exactly those numbers (the usual case: every axis sampled alike), else the
    // values looked up into scratch. Walks the range once; call it once per range.
    const double* valuesAt(const quint32* numbers, int count, std::vector<double>& scratch)
    {
        if (index == 0 && samples.count > 0 && samples.count == count
            && std::equal(numbers, numbers + count, samples.numbers)) {
            index = samples.count;
            take(index - 1);
            return samples.values;
        }
        scratch.resize(size_t(count));
        for (int i = 0; i < count; ++i)
            scratch[size_t(i)] = at(numbers[i]);
        return scratch.data();
    }

private:
    double at(quint32 number)
    {
        if (index < samples.count && samples.numbers[index] <= number) {
            while (index + 1 < samples.count && samples.numbers[index + 1] <= number)
                ++index;
            take(index);
            ++index;
        }
        return found && number <= heldUntil ? current : 0.0;
    }

    void take(int i)
    {
        current = samples.values[i];
        currentNumber = samples.numbers[i];
        found = true;
        holdUntilChunkEnd();
    }

    // The last sample number of the chunk that holds the current sample.
    void holdUntilChunkEnd()
    {
        while (chunk < chunks.size() && chunks.at(chunk).second < currentNumber)
            ++chunk;
        heldUntil = chunk < chunks.size() ? chunks.at(chunk).second : currentNumber;
    }

    Track* track;
    qint64 nextFirst = 0;
    TrackRange samples;
    QVector<TrackRangeReader::Range> chunks;
    int chunk = 0;
    int index = 0;
    double current = 0.0;
    quint32 currentNumber = 0;
    quint32 heldUntil = 0;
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
    , defaultLog(QLoggingCategory::defaultCategory())
{
}

void QuaternionProcessor::MadgwickAHRSupdate(double gx, double gy, double gz, double ax, double ay,
    double az, double mx, double my, double mz)
{
    // Formatted only when debug output of the category is on: the step runs once a sample.
    if (defaultLog && defaultLog->isDebugEnabled()) {
        QMessageLogger(
            QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, defaultLog->categoryName())
                .debug()
                .nospace()
            << "MAD Gyr: " << gx << " / " << gy << " / " << gz;
    }
    Dsp::madgwickUpdate(state, gains(), Dsp::ImuSample {gx, gy, gz, ax, ay, az, mx, my, mz});
}

void QuaternionProcessor::MadgwickAHRSupdateIMU(
    double gx, double gy, double gz, double ax, double ay, double az)
{
    Dsp::madgwickUpdateImu(state, gains(), Dsp::ImuSample {gx, gy, gz, ax, ay, az, 0, 0, 0});
}

void QuaternionProcessor::MahonyAHRSupdate(double gx, double gy, double gz, double ax, double ay,
    double az, double mx, double my, double mz)
{
    Dsp::mahonyUpdate(state, gains(), Dsp::ImuSample {gx, gy, gz, ax, ay, az, mx, my, mz});
}

double QuaternionProcessor::invSqrt(double x)
{
    return Dsp::invSqrt(x);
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
    // The output is saved once, at the end of the run (below).
    Track* output
        = createTrack(device, algo == QUAT_MADGWICK ? Track::DSP_QUAT_MADGWICK : Track::DSP_QUAT_MAHONY,
            EmptyRecord::OnlyOverAnOlder);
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

    // An input chunk this run has to load (see TrackRange) goes again once it is read: about one
    // chunk per track in memory, and every load reuses the memory of the one before.
    TrackRangeReader::ReleaseWhatIsRead releasing;
    // The output's chunk files are waited for once, when its record is saved at the end: the
    // record names them only then, and the run does not stop for the disk at every chunk.
    TrackChunk::DeferredSync deferring;
    std::vector<double> scratch[8];
    // Every track is read by its own sample numbers, so down-sampled or gapped recordings and
    // several chunks keep their samples where they belong.
    TrackRange ax;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(accX)) {
        ax.load(accX, range.first, range.second);
        const int count = ax.count;
        const double* columns[8];
        for (int k = 0; k < 8; ++k) {
            followers[k].loadUpTo(range.second);
            columns[k] = followers[k].valuesAt(ax.numbers, count, scratch[k]);
        }
        // The range's orientations go into the output track a block at a time: the rows of a
        // block stay in memory already in use, where a chunk's worth of rows would cost fresh
        // pages on every run.
        rows.resize(size_t(qMin(count, kRowsPerAdd)) * 4);
        const double* axValues = ax.values;
        for (int first = 0; first < count; first += kRowsPerAdd) {
            const int end = qMin(count, first + kRowsPerAdd);
            for (int i = first; i < end; ++i) {
                const double gx = columns[2][i] / 60.0;
                const double gy = columns[3][i] / 60.0;
                const double gz = columns[4][i] / 60.0;
                if (algo == QUAT_MAHONY) {
                    MahonyAHRSupdate(gx, gy, gz, axValues[i], columns[0][i], columns[1][i],
                        columns[5][i], columns[6][i], columns[7][i]);
                } else {
                    MadgwickAHRSupdate(gx, gy, gz, axValues[i], columns[0][i], columns[1][i],
                        columns[5][i], columns[6][i], columns[7][i]);
                }
                double* row = rows.data() + size_t(i - first) * 4;
                row[0] = state.q0;
                row[1] = state.q1;
                row[2] = -state.q2;
                row[3] = -state.q3;
            }
            TrackChunk::addVectorRun(output, ax.numbers + first, rows.data(), end - first, 4);
        }
        releaseClosedChunks(output);
    }
    saveOutput(output);
}
