// The orientation processor over real tracks of a measurement: the stored quaternions are the
// filter's states (y and z negated) at the accelerometer's own sample numbers, also when the
// tracks are not numbered 0 .. N-1; the algorithm chooses the output track; a device without
// the required inputs gets nothing.
#include "DSP/QuaternionProcessor.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/TrackSettings.h"
#include "DspFixtures.h"
#include "DspTestSupport.h"
#include "OrvaniTest.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <array>
#include <cmath>

using namespace DspTest;

Q_DECLARE_METATYPE(Dsp::OrientationAlgorithm)

namespace {

// A new measurement for every case, so that no case reads what an earlier one stored.
quint64 nextMeasurementId()
{
    static quint64 id = 0x2500;
    return ++id;
}

struct Recording
{
    QVector<quint32> numbers;
    QVector<Dsp::ImuSample> samples;
};

// The fixture's motion at the given sample numbers, in the tracks' raw units (the processor
// divides the gyroscope by 60).
Recording recording(quint32 first, quint32 step)
{
    Recording r;
    const QJsonObject f = dspFixture(QStringLiteral("orientation_filters.json"));
    r.samples = orientationFixtureSamples(f, true);
    for (int i = 0; i < r.samples.size(); ++i)
        r.numbers.append(first + quint32(i) * step);
    return r;
}

// The input tracks, what each holds and its scale.
const struct InputColumn
{
    Track::TrackIDs id;
    double Dsp::ImuSample::*value;
    double scale;
} kColumns[] = {{Track::MPU9250_ACC_X_RAW, &Dsp::ImuSample::ax, 1.0},
    {Track::MPU9250_ACC_Y_RAW, &Dsp::ImuSample::ay, 1.0},
    {Track::MPU9250_ACC_Z_RAW, &Dsp::ImuSample::az, 1.0},
    {Track::MPU9250_GYR_X_RAW, &Dsp::ImuSample::gx, 60.0},
    {Track::MPU9250_GYR_Y_RAW, &Dsp::ImuSample::gy, 60.0},
    {Track::MPU9250_GYR_Z_RAW, &Dsp::ImuSample::gz, 60.0},
    {Track::MPU9250_MAG_X_RAW, &Dsp::ImuSample::mx, 1.0},
    {Track::MPU9250_MAG_Y_RAW, &Dsp::ImuSample::my, 1.0},
    {Track::MPU9250_MAG_Z_RAW, &Dsp::ImuSample::mz, 1.0}};

void addRecording(
    Measurement& m, const Recording& r, bool withMagnetometer, quint64 serial = kSerial)
{
    for (const InputColumn& c : kColumns) {
        if (!withMagnetometer && c.scale == 1.0 && c.value == &Dsp::ImuSample::mx)
            break;
        Dsp::ScalarSeries series;
        for (int i = 0; i < r.samples.size(); ++i)
            series.append(r.numbers.at(i), r.samples.at(i).*c.value * c.scale);
        addScalarTrack(m, serial, c.id, series);
    }
}

Dsp::VectorSeries vectorSamplesOf(Measurement& m, Track::TrackIDs id, quint64 serial = kSerial)
{
    Dsp::VectorSeries out;
    Track* track = trackOf(m, serial, id);
    if (!track)
        return out;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
        const Dsp::VectorSeries part = TrackRangeReader::readVector(track, range.first, range.second);
        out.numbers += part.numbers;
        out.rows += part.rows;
    }
    return out;
}

} // namespace

class TestQuaternionProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void storesTheFilterStateAtTheTracksOwnNumbers_data();
    void storesTheFilterStateAtTheTracksOwnNumbers();
    void deviceWithoutRequiredTracksGetsNothing();
    void unknownAlgorithmWritesNothing();
    void sampleFrequencyFollowsTheAccelerometersDownSampling();
    void emptyAccelerometerGivesAnEmptyOutput();
    void eachDeviceStartsAfreshWithItsOwnMagnetometer();
    void longRecordingKeepsEverySampleAcrossChunks_data();
    void longRecordingKeepsEverySampleAcrossChunks();
    void inputsChunkedOtherwiseThanTheAccelerometer_data();
    void inputsChunkedOtherwiseThanTheAccelerometer();
    void emptyOutputRecordReplacesAnOlderOneAtOnce_data();
    void emptyOutputRecordReplacesAnOlderOneAtOnce();
    void runLeavesItsOutputReadableFromDisk_data();
    void runLeavesItsOutputReadableFromDisk();
    void inputEndingEarlyReadsZeroBeyondItsEnd_data();
    void inputEndingEarlyReadsZeroBeyondItsEnd();
    void filterStepsOnTheProcessorsState_data();
    void filterStepsOnTheProcessorsState();
    void madgwickStepLogsItsRates();

private:
    std::unique_ptr<Session> session; // the measurements are stored in it
};

void TestQuaternionProcessor::initTestCase()
{
    session = std::make_unique<Session>();
    // Every Madgwick step logs its rates at debug level of the default category; only the test
    // of that line wants them.
    QLoggingCategory::defaultCategory()->setEnabled(QtDebugMsg, false);
}

void TestQuaternionProcessor::storesTheFilterStateAtTheTracksOwnNumbers_data()
{
    QTest::addColumn<int>("quatAlgo"); // -1: attribute absent
    QTest::addColumn<bool>("withMagnetometer");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("step");
    QTest::newRow("Madgwick (no attribute), 0 .. N-1") << -1 << true << 0u << 1u;
    QTest::newRow("Mahony, 0 .. N-1") << 1 << true << 0u << 1u;
    QTest::newRow("Madgwick without magnetometer") << 0 << false << 0u << 1u;
    // Down-sampled or later chunks: the numbers are not the indices.
    QTest::newRow("Madgwick, every second number from 1000") << 0 << true << 1000u << 2u;
    QTest::newRow("Mahony, every third number from 7") << 1 << true << 7u << 3u;
}

void TestQuaternionProcessor::storesTheFilterStateAtTheTracksOwnNumbers()
{
    QFETCH(int, quatAlgo);
    QFETCH(bool, withMagnetometer);
    QFETCH(quint32, first);
    QFETCH(quint32, step);
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    const Recording r = recording(first, step);
    addRecording(m, r, withMagnetometer);

    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    if (quatAlgo >= 0)
        processor.setAttribute(QStringLiteral("quatAlgo"), quatAlgo);
    QSignalSpy done(&processor, &Processor::AllProcessingsDone);
    processor.startProcessing();
    QCOMPARE(done.count(), 1);

    const bool mahony = quatAlgo == 1;
    const Track::TrackIDs outputId = mahony ? Track::DSP_QUAT_MAHONY : Track::DSP_QUAT_MADGWICK;
    const Track::TrackIDs otherId = mahony ? Track::DSP_QUAT_MADGWICK : Track::DSP_QUAT_MAHONY;
    QVERIFY(vectorSamplesOf(m, otherId).isEmpty());

    QVector<Dsp::ImuSample> expectedInputs = r.samples;
    if (!withMagnetometer) {
        for (Dsp::ImuSample& s : expectedInputs)
            s.mx = s.my = s.mz = 0.0;
    }
    Dsp::OrientationGains gains;
    gains.sampleFreq = 100.0;
    Dsp::OrientationState state;
    const QVector<Dsp::OrientationState> expected = Dsp::orientationSeries(
        mahony ? Dsp::OrientationAlgorithm::Mahony : Dsp::OrientationAlgorithm::Madgwick, gains,
        expectedInputs, state);

    const Dsp::VectorSeries out = vectorSamplesOf(m, outputId);
    QCOMPARE(out.numbers, r.numbers);
    for (int i = 0; i < out.size(); ++i) {
        const QList<double> row = out.rows.at(i);
        QCOMPARE(row.size(), 4);
        const Dsp::OrientationState& e = expected.at(i);
        QVERIFY2(std::abs(row.at(0) - e.q0) < 1e-12 && std::abs(row.at(1) - e.q1) < 1e-12
                && std::abs(row.at(2) + e.q2) < 1e-12 && std::abs(row.at(3) + e.q3) < 1e-12,
            qPrintable(QStringLiteral("sample %1").arg(i)));
    }
}

void TestQuaternionProcessor::deviceWithoutRequiredTracksGetsNothing()
{
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_X_RAW, Dsp::ScalarSeries {{0, 1}, {0.0, 0.1}});
    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    OrvaniTest::expectMessage(QtCriticalMsg,
        QStringLiteral("ERROR in QuaternionProcessor: Not all required input tracks available, exiting..."));
    processor.startProcessing();
    QVERIFY(!trackOf(m, kSerial, Track::DSP_QUAT_MADGWICK));
}

namespace {

// The filter over the recording's samples from the identity, as the processor must store it.
QVector<Dsp::OrientationState> expectedStates(
    const Recording& r, bool mahony, bool withMagnetometer, double sampleFreq)
{
    QVector<Dsp::ImuSample> inputs = r.samples;
    if (!withMagnetometer) {
        for (Dsp::ImuSample& s : inputs)
            s.mx = s.my = s.mz = 0.0;
    }
    Dsp::OrientationGains gains;
    gains.sampleFreq = sampleFreq;
    Dsp::OrientationState state;
    return Dsp::orientationSeries(
        mahony ? Dsp::OrientationAlgorithm::Mahony : Dsp::OrientationAlgorithm::Madgwick, gains,
        inputs, state);
}

QString differenceFrom(const Dsp::VectorSeries& out, const QVector<Dsp::OrientationState>& expected)
{
    if (out.size() != expected.size())
        return QStringLiteral("%1 rows, expected %2").arg(out.size()).arg(expected.size());
    for (int i = 0; i < out.size(); ++i) {
        const QList<double>& row = out.rows.at(i);
        const Dsp::OrientationState& e = expected.at(i);
        if (row.size() != 4 || std::abs(row.at(0) - e.q0) > 1e-12
            || std::abs(row.at(1) - e.q1) > 1e-12 || std::abs(row.at(2) + e.q2) > 1e-12
            || std::abs(row.at(3) + e.q3) > 1e-12)
            return QStringLiteral("row %1 differs").arg(i);
    }
    return QString();
}

} // namespace

namespace {

// A motion whose orientation is known at every moment: the sensor turns from the identity at a
// constant rate about a fixed axis of its own frame, one stretch after the other. Gravity (up,
// 1 g) and the earth's field (20 uT north, 45 uT down) are seen through the orientation, so that
// every sensor reads exactly what the motion gives. The orientation q turns earth vectors into
// the sensor frame as conj(q) * v * q, the convention of both filters.
namespace Truth {

    struct Quat
    {
        double w = 1, x = 0, y = 0, z = 0;
    };

    Quat multiply(const Quat& a, const Quat& b)
    {
        return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
    }

    // v (earth frame) as the sensor of orientation q sees it.
    std::array<double, 3> inSensorFrame(const Quat& q, const std::array<double, 3>& v)
    {
        const Quat r
            = multiply(multiply(Quat {q.w, -q.x, -q.y, -q.z}, Quat {0, v[0], v[1], v[2]}), q);
        return {r.x, r.y, r.z};
    }

    struct Stretch
    {
        double seconds;
        std::array<double, 3> axis; // sensor frame; normalised here
        double degreesPerSecond;
    };

    struct Motion
    {
        QVector<Quat> orientation; // at each sample
        QVector<Dsp::ImuSample> samples; // gyroscope in rad/s
    };

    constexpr double kRate = 100.0;
    const std::array<double, 3> kUp {0, 0, 1};
    const std::array<double, 3> kField {20, 0, -45};

    Motion motion(const QVector<Stretch>& stretches)
    {
        Motion m;
        Quat start;
        for (const Stretch& s : stretches) {
            const double norm
                = std::sqrt(s.axis[0] * s.axis[0] + s.axis[1] * s.axis[1] + s.axis[2] * s.axis[2]);
            const std::array<double, 3> axis {s.axis[0] / norm, s.axis[1] / norm, s.axis[2] / norm};
            const double rate = s.degreesPerSecond * M_PI / 180.0;
            const int count = int(std::lround(s.seconds * kRate));
            for (int i = 0; i < count; ++i) {
                const double half = rate * (i / kRate) / 2;
                const Quat q = multiply(start,
                    Quat {std::cos(half), axis[0] * std::sin(half), axis[1] * std::sin(half),
                        axis[2] * std::sin(half)});
                const std::array<double, 3> a = inSensorFrame(q, kUp);
                const std::array<double, 3> f = inSensorFrame(q, kField);
                Dsp::ImuSample sample;
                sample.gx = axis[0] * rate;
                sample.gy = axis[1] * rate;
                sample.gz = axis[2] * rate;
                sample.ax = a[0];
                sample.ay = a[1];
                sample.az = a[2];
                sample.mx = f[0];
                sample.my = f[1];
                sample.mz = f[2];
                m.orientation.append(q);
                m.samples.append(sample);
            }
            const double half = rate * (count / kRate) / 2;
            start = multiply(start,
                Quat {std::cos(half), axis[0] * std::sin(half), axis[1] * std::sin(half),
                    axis[2] * std::sin(half)});
        }
        return m;
    }

    // Degrees between a stored row (q0, q1, -q2, -q3) and the orientation q.
    double degreesApart(const QList<double>& row, const Quat& q)
    {
        const double dot = row.at(0) * q.w + row.at(1) * q.x - row.at(2) * q.y - row.at(3) * q.z;
        return 2.0 * std::acos(std::min(1.0, std::abs(dot))) * 180.0 / M_PI;
    }

} // namespace Truth

} // namespace

void TestQuaternionProcessor::unknownAlgorithmWritesNothing()
{
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    addRecording(m, recording(0, 1), true);
    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    processor.setAttribute(QStringLiteral("quatAlgo"), 2);
    OrvaniTest::expectMessage(QtCriticalMsg,
        QStringLiteral("ERROR in QuaternionProcessor: No quaternion algo chosen, exiting..."));
    processor.calcDeviceQuaternions(kSerial);
    QVERIFY(!trackOf(m, kSerial, Track::DSP_QUAT_MADGWICK));
    QVERIFY(!trackOf(m, kSerial, Track::DSP_QUAT_MAHONY));
}

// 1000 Hz with every third accelerometer sample kept: the filter runs at 1000 / 3 = 333 Hz
// (whole samples per second).
void TestQuaternionProcessor::sampleFrequencyFollowsTheAccelerometersDownSampling()
{
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(1000);
    m.addDeviceToMeasurement(kSerial);
    const Recording r = recording(0, 3);
    addRecording(m, r, true);
    trackOf(m, kSerial, Track::MPU9250_ACC_X_RAW)->setDownSamplingFactor(3);
    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    processor.calcDeviceQuaternions(kSerial);
    QCOMPARE(processor.sampleFreq, 333.0);
    QCOMPARE(differenceFrom(vectorSamplesOf(m, Track::DSP_QUAT_MADGWICK),
                 expectedStates(r, false, true, 333.0)),
        QString());
}

void TestQuaternionProcessor::emptyAccelerometerGivesAnEmptyOutput()
{
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    addRecording(m, Recording(), false);
    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    processor.calcDeviceQuaternions(kSerial);
    QVERIFY(trackOf(m, kSerial, Track::DSP_QUAT_MADGWICK));
    QVERIFY(vectorSamplesOf(m, Track::DSP_QUAT_MADGWICK).isEmpty());
}

// Two devices of one run: the second starts from the identity again, and without a magnetometer
// of its own it gets the gravity-only filter, never the first device's magnetometer.
void TestQuaternionProcessor::eachDeviceStartsAfreshWithItsOwnMagnetometer()
{
    const quint64 second = kSerial + 1;
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    m.addDeviceToMeasurement(second);
    const Recording r = recording(0, 1);
    addRecording(m, r, true);
    addRecording(m, r, false, second); // the same motion without magnetometer tracks
    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    processor.setAttribute(QStringLiteral("quatAlgo"), 1);
    processor.startProcessing();

    QCOMPARE(differenceFrom(vectorSamplesOf(m, Track::DSP_QUAT_MAHONY, kSerial),
                 expectedStates(r, true, true, 100.0)),
        QString());
    QCOMPARE(differenceFrom(vectorSamplesOf(m, Track::DSP_QUAT_MAHONY, second),
                 expectedStates(r, true, false, 100.0)),
        QString());
}

void TestQuaternionProcessor::longRecordingKeepsEverySampleAcrossChunks_data()
{
    QTest::addColumn<int>("quatAlgo");
    QTest::addColumn<int>("magnetometerEvery"); // the magnetometer's sample numbers apart
    QTest::newRow("Madgwick") << 0 << 5;
    QTest::newRow("Mahony") << 1 << 5;
    // Two chunks of magnetometer samples, with numbers between them that neither holds.
    QTest::newRow("Madgwick, magnetometer in two chunks") << 0 << 2;
}

// Two and a half chunks of every input (the run lets each input chunk and each full output chunk
// go as soon as it is done with it), and a magnetometer recorded at every fifth (or second)
// number only: its last value carries over to the numbers between, also across the
// accelerometer's chunk borders, as long as the magnetometer chunk that holds it lasts. After
// the last sample of a magnetometer chunk, until the next one begins, and after its last sample
// it reads 0 (the gravity-only step). Every stored state is read back from the chunk files, and
// again from a measurement read anew from disk, and compared with the filter over the same
// inputs.
void TestQuaternionProcessor::longRecordingKeepsEverySampleAcrossChunks()
{
    QFETCH(int, quatAlgo);
    QFETCH(int, magnetometerEvery);
    const bool mahony = quatAlgo == 1;
    const int count = int(TrackSettings::kSamplesPerChunk) * 5 / 2;
    const Recording fixture = recording(0, 1);
    Recording r;
    for (int i = 0; i < count; ++i) {
        r.numbers.append(quint32(i));
        r.samples.append(fixture.samples.at(i % fixture.samples.size()));
    }
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    addRecording(m, r, false);
    const Track::TrackIDs magnetometer[3]
        = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
    for (int axis = 0; axis < 3; ++axis) {
        Dsp::ScalarSeries series;
        for (int i = 0; i < count; i += magnetometerEvery) {
            const Dsp::ImuSample& s = r.samples.at(i);
            series.append(quint32(i), axis == 0 ? s.mx : axis == 1 ? s.my : s.mz);
        }
        addScalarTrack(m, kSerial, magnetometer[axis], series);
    }
    // A chunk holds kSamplesPerChunk samples: magnetometer sample k lies in chunk k / that.
    const int perChunk = int(TrackSettings::kSamplesPerChunk);
    const int lastSample = (count - 1) / magnetometerEvery;
    QCOMPARE(TrackRangeReader::chunkRanges(trackOf(m, kSerial, Track::MPU9250_MAG_X_RAW)).size(),
        lastSample / perChunk + 1);
    Recording expectedInputs = r;
    int zeroed = 0;
    for (int i = 0; i < count; ++i) {
        const int held = i / magnetometerEvery;
        const int chunkEnd = std::min((held / perChunk + 1) * perChunk - 1, lastSample);
        const bool beyondChunk = i > chunkEnd * magnetometerEvery;
        const Dsp::ImuSample& source = r.samples.at(held * magnetometerEvery);
        expectedInputs.samples[i].mx = beyondChunk ? 0.0 : source.mx;
        expectedInputs.samples[i].my = beyondChunk ? 0.0 : source.my;
        expectedInputs.samples[i].mz = beyondChunk ? 0.0 : source.mz;
        zeroed += beyondChunk ? 1 : 0;
    }
    // Past the end (every fifth: 4 numbers; every second: 1), and between the chunks (1).
    QCOMPARE(zeroed, magnetometerEvery == 5 ? 4 : 2);

    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    processor.setAttribute(QStringLiteral("quatAlgo"), quatAlgo);
    processor.calcDeviceQuaternions(kSerial);

    const Track::TrackIDs outputId = mahony ? Track::DSP_QUAT_MAHONY : Track::DSP_QUAT_MADGWICK;
    Track* output = trackOf(m, kSerial, outputId);
    QVERIFY(output);
    QCOMPARE(TrackRangeReader::chunkRanges(output).size(), 3);
    const Dsp::VectorSeries out = vectorSamplesOf(m, outputId);
    QCOMPARE(out.numbers, r.numbers);
    const QVector<Dsp::OrientationState> expected
        = expectedStates(expectedInputs, mahony, true, 100.0);
    QCOMPARE(differenceFrom(out, expected), QString());

    // The run's record and chunk files on their own: a measurement read anew from disk holds
    // every stored state (the chunk files were written without waiting for the disk one by one,
    // and the record that names them came last).
    m.saveSingleTrackList(kSerial);
    QVERIFY(m.saveToDisk());
    Measurement reread(nullptr, 0);
    QVERIFY(reread.loadManualFromDisk(recordFile(m.getMeasurementID())));
    reread.loadMeasurementDataFromDisk();
    const Dsp::VectorSeries again = vectorSamplesOf(reread, outputId);
    QCOMPARE(again.numbers, r.numbers);
    QCOMPARE(differenceFrom(again, expected), QString());
    reread.unloadAllData();
}

void TestQuaternionProcessor::inputsChunkedOtherwiseThanTheAccelerometer_data()
{
    QTest::addColumn<QList<int>>("denseTracks");
    QTest::newRow("gyroscope") << QList<int> {
        Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
    QTest::newRow("accelerometer y and z")
        << QList<int> {Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    QTest::newRow("magnetometer") << QList<int> {
        Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
}

// The accelerometer at every second number, some inputs at every number: their samples fill
// twice as many chunks, so that each of the accelerometer's chunks spans parts of two of theirs.
// The filter must see their values at the accelerometer's numbers, from whichever chunk holds
// them; the values at the numbers between are far off and must never reach it.
void TestQuaternionProcessor::inputsChunkedOtherwiseThanTheAccelerometer()
{
    QFETCH(QList<int>, denseTracks);
    const int count = int(TrackSettings::kSamplesPerChunk) * 3 / 2;
    const Recording fixture = recording(0, 1);
    Recording r;
    for (int i = 0; i < count; ++i) {
        r.numbers.append(quint32(2 * i));
        r.samples.append(fixture.samples.at(i % fixture.samples.size()));
    }
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    for (const InputColumn& c : kColumns) {
        const bool dense = denseTracks.contains(int(c.id));
        Dsp::ScalarSeries series;
        for (int i = 0; i < count; ++i) {
            series.append(r.numbers.at(i), r.samples.at(i).*c.value * c.scale);
            if (dense)
                series.append(r.numbers.at(i) + 1, 1000.0);
        }
        Track* track = addScalarTrack(m, kSerial, c.id, series);
        QCOMPARE(TrackRangeReader::chunkRanges(track).size(), dense ? 3 : 2);
    }

    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    processor.calcDeviceQuaternions(kSerial);
    const Dsp::VectorSeries out = vectorSamplesOf(m, Track::DSP_QUAT_MADGWICK);
    QCOMPARE(out.numbers, r.numbers);
    QCOMPARE(differenceFrom(out, expectedStates(r, false, true, 100.0)), QString());
}

void TestQuaternionProcessor::emptyOutputRecordReplacesAnOlderOneAtOnce_data()
{
    QTest::addColumn<bool>("savedAtOnce"); // createTrack's mode: Saved, else OnlyOverAnOlder
    QTest::addColumn<QString>("before"); // "", "run" (same list), "record" (a new list)
    QTest::addColumn<bool>("recordOnDisk");
    QTest::newRow("new to the device") << false << QString() << false;
    QTest::newRow("in place of the list's track") << false << QStringLiteral("run") << true;
    QTest::newRow("in place of a record no list holds") << false << QStringLiteral("record") << true;
    QTest::newRow("saved at once when asked") << true << QString() << true;
}

// A new output's empty record must be on the disk before the run writes its first chunk file
// wherever an older record of the id would otherwise still name the chunk files being written
// over; a track new to the device has no such record and waits for its samples.
void TestQuaternionProcessor::emptyOutputRecordReplacesAnOlderOneAtOnce()
{
    QFETCH(bool, savedAtOnce);
    QFETCH(QString, before);
    QFETCH(bool, recordOnDisk);
    const quint64 id = nextMeasurementId();
    auto m = std::make_unique<Measurement>(nullptr, id);
    m->setSamplingRate(100);
    m->addDeviceToMeasurement(kSerial);
    addRecording(*m, recording(0, 1), true);
    if (!before.isEmpty()) {
        QuaternionProcessor earlier;
        earlier.setInputMeasurement(m.get());
        earlier.calcDeviceQuaternions(kSerial);
        QVERIFY(!vectorSamplesOf(*m, Track::DSP_QUAT_MADGWICK).isEmpty());
    }
    if (before == QLatin1String("record")) {
        m->unloadAllData();
        m = std::make_unique<Measurement>(nullptr, id);
        m->setSamplingRate(100);
        m->addDeviceToMeasurement(kSerial);
    }

    QuaternionProcessor processor;
    processor.setInputMeasurement(m.get());
    Track* output = processor.createTrack(kSerial, Track::DSP_QUAT_MADGWICK,
        savedAtOnce ? Processor::EmptyRecord::Saved : Processor::EmptyRecord::OnlyOverAnOlder);
    QVERIFY(output);
    QCOMPARE(trackOf(*m, kSerial, Track::DSP_QUAT_MADGWICK), output);
    const QString path = output->recordFilePath();
    QCOMPARE(QFile::exists(path), recordOnDisk);
    if (recordOnDisk) {
        std::unique_ptr<Track> stored(Track::constructFromID(Track::DSP_QUAT_MADGWICK));
        stored->setMeasurementId(id);
        stored->setDeviceSerial(kSerial);
        stored->setLoadMode(Storable::MetaDataOnly);
        QVERIFY(stored->loadManualFromDisk(path));
        QCOMPARE(stored->getNumberOfSamples(), quint64(0));
        QVERIFY(TrackRangeReader::chunkRanges(stored.get()).isEmpty());
    }
    m->unloadAllData();
}

void TestQuaternionProcessor::runLeavesItsOutputReadableFromDisk_data()
{
    QTest::addColumn<int>("quatAlgo");
    QTest::addColumn<bool>("again"); // a second run in place of the first
    QTest::newRow("Madgwick, first run") << 0 << false;
    QTest::newRow("Mahony, first run") << 1 << false;
    QTest::newRow("Madgwick, run again") << 0 << true;
}

// What a run leaves on the disk on its own (the list that names the output, the output's record
// and chunk files), with nothing saved after it but the measurement's own record: a measurement
// read anew holds every state of the last run.
void TestQuaternionProcessor::runLeavesItsOutputReadableFromDisk()
{
    QFETCH(int, quatAlgo);
    QFETCH(bool, again);
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    const Recording r = recording(0, 1);
    addRecording(m, r, true);
    for (int run = 0; run < (again ? 2 : 1); ++run) {
        QuaternionProcessor processor;
        processor.setInputMeasurement(&m);
        processor.setAttribute(QStringLiteral("quatAlgo"), quatAlgo);
        processor.calcDeviceQuaternions(kSerial);
    }
    QVERIFY(m.saveToDisk());

    const Track::TrackIDs outputId = quatAlgo == 1 ? Track::DSP_QUAT_MAHONY : Track::DSP_QUAT_MADGWICK;
    Measurement reread(nullptr, 0);
    QVERIFY(reread.loadManualFromDisk(recordFile(m.getMeasurementID())));
    reread.loadMeasurementDataFromDisk();
    const Dsp::VectorSeries out = vectorSamplesOf(reread, outputId);
    QCOMPARE(out.numbers, r.numbers);
    QCOMPARE(differenceFrom(out, expectedStates(r, quatAlgo == 1, true, 100.0)), QString());
    reread.unloadAllData();
    m.unloadAllData();
}

void TestQuaternionProcessor::inputEndingEarlyReadsZeroBeyondItsEnd_data()
{
    QTest::addColumn<int>("quatAlgo");
    QTest::addColumn<QList<int>>("shortTracks"); // end 10 s before the accelerometer
    QTest::addColumn<bool>("withMagnetometer");
    QTest::addColumn<bool>("aboutVertical"); // the last 10 s turn about the earth's vertical
    const QList<int> magnetometer {
        Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
    const QList<int> gyroscopeZ {Track::MPU9250_GYR_Z_RAW};
    QTest::newRow("Madgwick, magnetometer short") << 0 << magnetometer << true << true;
    QTest::newRow("Mahony, magnetometer short") << 1 << magnetometer << true << true;
    QTest::newRow("Madgwick, gyroscope z short") << 0 << gyroscopeZ << true << false;
    QTest::newRow("Madgwick six-axis, gyroscope z short") << 0 << gyroscopeZ << false << false;
    QTest::newRow("Mahony six-axis, gyroscope z short") << 1 << gyroscopeZ << false << false;
}

// A minute of known motion at 100 Hz with some inputs ending 10 s early. Beyond its last sample a
// track reads 0: a missing magnetometer means the gravity-only step, a missing gyroscope axis no
// rate about it. The motion is made so that those are the truth over the last 10 s (the sensor
// turns about the earth's vertical, where the last magnetometer reading is stale at once; or
// about its x axis after turning fast about z up to the end of the z track), and the stored
// orientation has to stay with the true one throughout.
void TestQuaternionProcessor::inputEndingEarlyReadsZeroBeyondItsEnd()
{
    QFETCH(int, quatAlgo);
    QFETCH(QList<int>, shortTracks);
    QFETCH(bool, withMagnetometer);
    QFETCH(bool, aboutVertical);
    QVector<Truth::Stretch> stretches {{10, {1, 0, 0}, 9}, {10, {0, 1, 0}, -12},
        {10, {1, 1, 1}, 10}, {10, {0, 1, 0}, 6}, {10, {0, 0, 1}, 30}};
    if (aboutVertical) {
        const Truth::Motion before = Truth::motion(stretches);
        const Truth::Quat& q = before.orientation.last();
        const double half = 30.0 * M_PI / 180.0 / Truth::kRate / 2; // the last step of the z turn
        const Truth::Quat end
            = Truth::multiply(q, Truth::Quat {std::cos(half), 0, 0, std::sin(half)});
        stretches.append({10, Truth::inSensorFrame(end, Truth::kUp), 18});
    } else {
        stretches.append({10, {1, 0, 0}, 15});
    }
    const Truth::Motion truth = Truth::motion(stretches);
    QCOMPARE(truth.samples.size(), 6000);
    const int shortCount = 5000;

    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(quint16(Truth::kRate));
    m.addDeviceToMeasurement(kSerial);
    for (const InputColumn& c : kColumns) {
        const bool magnetometer = c.id == Track::MPU9250_MAG_X_RAW
            || c.id == Track::MPU9250_MAG_Y_RAW || c.id == Track::MPU9250_MAG_Z_RAW;
        if (magnetometer && !withMagnetometer)
            continue;
        const int count = shortTracks.contains(int(c.id)) ? shortCount : truth.samples.size();
        Dsp::ScalarSeries series;
        for (int i = 0; i < count; ++i)
            series.append(quint32(i), truth.samples.at(i).*c.value * c.scale);
        addScalarTrack(m, kSerial, c.id, series);
    }

    QuaternionProcessor processor;
    processor.setInputMeasurement(&m);
    processor.setAttribute(QStringLiteral("quatAlgo"), quatAlgo);
    processor.calcDeviceQuaternions(kSerial);
    const Dsp::VectorSeries out
        = vectorSamplesOf(m, quatAlgo == 1 ? Track::DSP_QUAT_MAHONY : Track::DSP_QUAT_MADGWICK);
    QCOMPARE(out.size(), truth.samples.size());
    double before = 0, after = 0;
    for (int i = 0; i < out.size(); ++i) {
        const double apart = Truth::degreesApart(out.rows.at(i), truth.orientation.at(i));
        (i < shortCount ? before : after) = std::max(i < shortCount ? before : after, apart);
    }
    qInfo("largest error %.2f degrees while every input lasts, %.2f after", before, after);
    QVERIFY2(before < 5.0, qPrintable(QString::number(before)));
    QVERIFY2(after < 5.0, qPrintable(QString::number(after)));
}

void TestQuaternionProcessor::filterStepsOnTheProcessorsState_data()
{
    QTest::addColumn<int>("step"); // 0 Madgwick, 1 Madgwick gravity-only, 2 Mahony
    QTest::newRow("Madgwick") << 0;
    QTest::newRow("Madgwick gravity-only") << 1;
    QTest::newRow("Mahony") << 2;
}

// The filter steps as the processor offers them work on its own state at its sampleFreq: the
// same states as the filters themselves over the fixture's samples.
void TestQuaternionProcessor::filterStepsOnTheProcessorsState()
{
    QFETCH(int, step);
    const QVector<Dsp::ImuSample> samples = recording(0, 1).samples;
    QuaternionProcessor processor;
    processor.sampleFreq = 50.0;
    Dsp::OrientationGains gains;
    gains.sampleFreq = 50.0;
    Dsp::OrientationState expected;
    for (int i = 0; i < samples.size(); ++i) {
        const Dsp::ImuSample& s = samples.at(i);
        switch (step) {
        case 0:
            processor.MadgwickAHRSupdate(s.gx, s.gy, s.gz, s.ax, s.ay, s.az, s.mx, s.my, s.mz);
            Dsp::madgwickUpdate(expected, gains, s);
            break;
        case 1:
            processor.MadgwickAHRSupdateIMU(s.gx, s.gy, s.gz, s.ax, s.ay, s.az);
            Dsp::madgwickUpdateImu(expected, gains, s);
            break;
        default:
            processor.MahonyAHRSupdate(s.gx, s.gy, s.gz, s.ax, s.ay, s.az, s.mx, s.my, s.mz);
            Dsp::mahonyUpdate(expected, gains, s);
            break;
        }
        const Dsp::OrientationState& got = processor.filterState();
        QVERIFY2(got.q0 == expected.q0 && got.q1 == expected.q1 && got.q2 == expected.q2
                && got.q3 == expected.q3,
            qPrintable(QStringLiteral("sample %1").arg(i)));
    }
    QCOMPARE(QuaternionProcessor::invSqrt(0.25), 2.0);
}

// Each Madgwick step first logs its gyroscope rates at debug level of the default category.
void TestQuaternionProcessor::madgwickStepLogsItsRates()
{
    QLoggingCategory::defaultCategory()->setEnabled(QtDebugMsg, true);
    QuaternionProcessor processor;
    processor.sampleFreq = 100.0;
    QTest::ignoreMessage(QtDebugMsg, "MAD Gyr: 0.25 / -1.5 / 3");
    processor.MadgwickAHRSupdate(0.25, -1.5, 3.0, 0.0, 0.0, 1.0, 20.0, 0.0, -45.0);
    QLoggingCategory::defaultCategory()->setEnabled(QtDebugMsg, false);
}

ORVANI_TEST_MAIN(TestQuaternionProcessor)
#include "tst_quaternionprocessor.moc"
