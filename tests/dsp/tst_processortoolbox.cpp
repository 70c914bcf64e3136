// The processor toolbox steps on real measurements: each step over tracks of two chunks gives
// exactly what its kernel gives over the whole arrays at once (one chunk), inputs that are
// missing fail cleanly, a step aborted between two chunks keeps what it wrote, a step never
// takes half of a sample that a writer is still adding, and a step over a 300000-sample track
// holds one chunk range of each input at a time (the chunk registry's count of chunks in use).
#include "DSP/Kernels/Average/RunningAverage.h"
#include "DSP/Kernels/Combine/CombineSeries.h"
#include "DSP/Kernels/EarthReference/EarthReference.h"
#include "DSP/Kernels/Median/WindowMedian.h"
#include "DSP/Kernels/Resampling/DownSampler.h"
#include "DSP/Kernels/RunningSpeed/RunningSpeedEstimator.h"
#include "DSP/Kernels/VectorMagnitude/VectorMagnitude.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/Kit.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "DspTestSupport.h"

#include <memory>

using namespace DspTest;

namespace {

// Ids of the measurements that recordFile later turns into a path for reading back. The tests that
// build small measurements of their own use different ids, so they don't write to the same record.
constexpr quint64 kTwoChunkMeasurement = 0x2c;
constexpr quint64 kLongMeasurement = 0x300;

// The inputs every comparison reads: three axes, the fused quaternion and a pressure track with
// a gap just before the chunk border.
struct TwoChunkInputs
{
    Dsp::ScalarSeries x = wave(kTwoChunks, 0.0);
    Dsp::ScalarSeries y = wave(kTwoChunks, 1.0);
    Dsp::ScalarSeries z = wave(kTwoChunks, 2.0);
    Dsp::VectorSeries q = turningQuaternions(kTwoChunks);
    // The gap makes sample numbers and sample positions differ from here on, so a step that mixed
    // up the two would not match its kernel after the gap.
    Dsp::ScalarSeries pressure = wave(kTwoChunks, 3.0, 99960, 300);
};

} // namespace

// Qt Test runs the slots in the order they are declared, and many of them work on the one
// measurement built in initTestCase. Several write the same output tracks (DSP_CHANNEL1 is the
// target of three copies), and each compares exactly, so they rely on a step replacing what its
// output track held before. A new test that changes an input track here would break the
// comparisons with inputs that follow.
class TestProcessorToolbox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void trackMedianOverTwoChunks();
    void runningAverageOverTwoChunks();
    void downSampleOverTwoChunks();
    void downSampleIntoVectorColumns();
    void sumCopyAndMergeOverTwoChunks();
    void magnitudeOverTwoChunks();
    void earthReferenceOverTwoChunks();
    void headingOverTwoChunks();
    void runningSpeedOverTwoChunks();
    void missingInputs_data();
    void missingInputs();
    void magnetometerMagnitudesWithoutCompensation();
    void progressOfTrackEndingAtSampleZero();
    void abortBetweenChunksKeepsWhatWasWritten();
    void stepTakesOnlyWholeSamples();
    void unloadWaitsForTheStep();
    void longTrackHoldsOneChunkRangeAtATime();
    void readScopeTakesWhatItLoadedOutOfMemory_data();
    void readScopeTakesWhatItLoadedOutOfMemory();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<TwoChunkInputs> inputs;
    std::unique_ptr<Measurement> measurement;
    // Holds a plain pointer to the measurement above. Being declared after it, the processor is
    // also destroyed before it when the test object goes away.
    std::unique_ptr<StepProcessor> processor;
};

void TestProcessorToolbox::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    // The returned instance is dropped: the call is made for its effect alone, once the track
    // thread is up and before the first track is added.
    TrackChunkRegistry::getInstance();
    inputs = std::make_unique<TwoChunkInputs>();
    measurement = std::make_unique<Measurement>(nullptr, kTwoChunkMeasurement);
    measurement->addDeviceToMeasurement(kSerial);
    addScalarTrack(*measurement, kSerial, Track::MPU9250_ACC_X_RAW, inputs->x);
    addScalarTrack(*measurement, kSerial, Track::MPU9250_ACC_Y_RAW, inputs->y);
    addScalarTrack(*measurement, kSerial, Track::MPU9250_ACC_Z_RAW, inputs->z);
    addVectorTrack(*measurement, kSerial, Track::MPU9250_FUS_Q_DMP, inputs->q);
    addScalarTrack(*measurement, kSerial, Track::MS5637_PRESS, inputs->pressure);
    // The premise of all the comparisons below: with one chunk per track no step would cross a
    // chunk border, and the tests would pass without showing anything about it.
    QCOMPARE(trackOf(*measurement, kSerial, Track::MPU9250_ACC_X_RAW)->getTrackChunks().size(), 2);
    QCOMPARE(trackOf(*measurement, kSerial, Track::MS5637_PRESS)->getTrackChunks().size(), 2);
    processor = std::make_unique<StepProcessor>();
    processor->setInputMeasurement(measurement.get());
}

// Qt Test calls this after each test and after each data row, also when the test has failed, so
// the track thread is drained before the next one starts.
void TestProcessorToolbox::cleanup()
{
    trackThread->drain();
}

void TestProcessorToolbox::cleanupTestCase()
{
    // The order matters: the processor points at the measurement, and the tracks go before the
    // track thread that was started ahead of them.
    processor.reset();
    measurement.reset();
    trackThread.reset();
}

void TestProcessorToolbox::trackMedianOverTwoChunks()
{
    processor->median(kSerial, Track::MS5637_PRESS, Track::MS5637_PRESS_MEDIAN, 9);
    // The step takes the full window width and the kernel the number of samples on either side of
    // the middle one: 2 * 4 + 1 = 9.
    const Dsp::ScalarSeries expected = Dsp::windowMedian(inputs->pressure, 4, 0, Track::kAllSamples);
    const Dsp::ScalarSeries out = samplesOf(*measurement, kSerial, Track::MS5637_PRESS_MEDIAN);
    QVERIFY2(sameSamples(out, expected), qPrintable(describe(out, expected)));
}

void TestProcessorToolbox::runningAverageOverTwoChunks()
{
    // All three positions write to the same output track. The exact comparison in the second and
    // third pass would fail if samples of the pass before were left in it.
    for (auto position : {Processor::OutputAtFront, Processor::OutputAtCenter, Processor::OutputAtBack}) {
        QVERIFY(processor->runningAverage(
            kSerial, Track::MS5637_PRESS, Track::MS5637_PRESS_FILT, 128, 64, position, 1));
        // The cast carries the number over from one enum to the other, so Processor and
        // Dsp::RunningAverage must keep their positions in the same order.
        Dsp::RunningAverage averager(128, 64, Dsp::RunningAverage::OutputPosition(position), 1);
        const Dsp::ScalarSeries expected = asStored(averager.feed(inputs->pressure));
        const Dsp::ScalarSeries out = samplesOf(*measurement, kSerial, Track::MS5637_PRESS_FILT);
        QVERIFY2(sameSamples(out, expected), qPrintable(describe(out, expected)));
    }
}

void TestProcessorToolbox::downSampleOverTwoChunks()
{
    QList<quint32> destination;
    // Destinations are 20, 84, 148 and so on. The loop runs until 64 past the last input number,
    // so the last destination lies at or after the last sample and no input is left over behind
    // it.
    for (quint32 n = 20; n < inputs->pressure.numbers.last() + 64; n += 64)
        destination.append(n);
    Kit kit(0x51);
    // Progress is kept per output track, so the key names DSP_MEREL_COUNTS_X and not the pressure
    // track that is read.
    const QString key = Processor::devTrackID(kSerial, Track::DSP_MEREL_COUNTS_X, 0);
    processor->initProgress(&kit, key);
    processor->downSample(&kit, kSerial, &destination, Track::DSP_MEREL_COUNTS_X, Track::MS5637_PRESS,
        Processor::DownSampleAvg, Processor::BiggerZero, 0, 0.0, 0, true);
    // The settings repeat those of the step: average, values bigger than zero, limit 0.0. The true
    // given to feed marks the series as complete, as it comes in one piece here.
    Dsp::DownSampler sampler(destination.toVector(), Dsp::DownSampler::Average,
        Dsp::DownSampler::BiggerZero, 0.0);
    const Dsp::ScalarSeries expected = sampler.feed(inputs->pressure, true);
    const Dsp::ScalarSeries out = samplesOf(*measurement, kSerial, Track::DSP_MEREL_COUNTS_X);
    // With one destination per 64 numbers, 100000 numbers give about 1560 outputs. The check keeps
    // two nearly empty series from passing as equal.
    QVERIFY(out.size() > 1500);
    QVERIFY2(sameSamples(out, expected), qPrintable(describe(out, expected)));
    processor->updateProgress();
    // Kit 0x51 is listed under its id as hexadecimal text, "51", and its progress is text as well.
    QCOMPARE(processor->getCurrentlyProcessedKits(), (QMap<QString, QString> {{"51", "100"}}));
    // The processor is shared with the tests that follow, so after the reset it is given its
    // measurement again.
    processor->reset();
    processor->setInputMeasurement(measurement.get());
}

void TestProcessorToolbox::downSampleIntoVectorColumns()
{
    // Two calls fill two columns of one vector track; the first column of the quaternion track
    // is read as the source of the second call.
    QList<quint32> destination {100, 200, 300};
    // No kit is passed, so no progress is followed. This call fills column 0 and the next one
    // column 2 of the same rows. The last argument is true just for the final call into the output
    // track.
    processor->downSample(nullptr, kSerial, &destination, Track::DSP_MEREL_HR_VARIABILITY,
        Track::MS5637_PRESS, Processor::DownSampleSum, Processor::AllValid, 0, 0.0, 0, false);
    processor->downSample(nullptr, kSerial, &destination, Track::DSP_MEREL_HR_VARIABILITY,
        Track::MPU9250_FUS_Q_DMP, Processor::DownSampleFixedDivision, Processor::AllValid, 2, 100.0,
        0, true);
    Track* out = trackOf(*measurement, kSerial, Track::DSP_MEREL_HR_VARIABILITY);
    QVERIFY(out);
    // The samples are fetched between a request and a release of the same range. A request without
    // its release would keep the chunks in use.
    out->requestData(0, Track::kAllSamples);
    const VectorSamplePairs rows = out->getVectorSamplePairs();
    out->releaseData(0, Track::kAllSamples);
    QCOMPARE(rows.first, (QVector<quint32> {100, 200, 300}));
    for (int k = 0; k < 3; ++k) {
        // A destination collects the samples after the previous destination up to and including
        // its own number: 0 to 100 for the first, 101 to 200 for the second, 201 to 300 for the
        // third.
        const quint32 from = k == 0 ? 0 : rows.first.at(k - 1) + 1;
        double pressure = 0, column0 = 0;
        for (int i = 0; i < inputs->pressure.size() && inputs->pressure.numbers.at(i) <= rows.first.at(k); ++i) {
            if (inputs->pressure.numbers.at(i) >= from)
                pressure += inputs->pressure.values.at(i);
        }
        // The quaternion rows are taken by position, which works because they are numbered from 0
        // without gaps. The pressure loop above compares the stored numbers instead.
        for (int i = int(from); i <= int(rows.first.at(k)); ++i)
            column0 += inputs->q.rows.at(i).at(0);
        // QCOMPARE compares doubles with a relative tolerance. The quaternion column below gets an
        // absolute one, which also holds when a sum comes out close to zero.
        QCOMPARE(rows.second.at(k).value(0), pressure);
        // Fixed division divides by the given 100.0 and not by the number of samples: the first
        // destination sums 101 rows and is still divided by 100.
        QVERIFY(qAbs(rows.second.at(k).value(2) - column0 / 100.0) < 1e-9);
    }
}

void TestProcessorToolbox::sumCopyAndMergeOverTwoChunks()
{
    // initTestCase adds kSerial alone to the measurement, so this step also has to set up the
    // output's device.
    processor->SumTracks(kSerial, {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW}, kOtherSerial,
        Track::DSP_CHANNEL0);
    const Dsp::ScalarSeries sum = Dsp::sumByNumber({inputs->x, inputs->y});
    const Dsp::ScalarSeries summed = samplesOf(*measurement, kOtherSerial, Track::DSP_CHANNEL0);
    QVERIFY2(sameSamples(summed, sum), qPrintable(describe(summed, sum)));

    // The copy has to keep the sample numbers, with the gap in them, and not just the values.
    processor->CopyTrack(kSerial, Track::MS5637_PRESS, kOtherSerial, Track::DSP_CHANNEL1);
    const Dsp::ScalarSeries copied = samplesOf(*measurement, kOtherSerial, Track::DSP_CHANNEL1);
    QVERIFY2(sameSamples(copied, inputs->pressure), qPrintable(describe(copied, inputs->pressure)));

    // The time track: every sample's number times 2 plus a half.
    Dsp::ScalarSeries times;
    for (int i = 0; i < inputs->x.size(); ++i)
        times.append(inputs->x.numbers.at(i), inputs->x.numbers.at(i) * 2.0 + 0.5);
    addScalarTrack(*measurement, kSerial, Track::DSP_GROUND_CONTACT_TIME_TIME, times);
    // A data sample moves to the whole part of its time: sample 50000 has the time 100000.5 and
    // lands at number 100000. The merged track therefore holds even numbers up to twice the last
    // input number.
    processor->mergeDataAndTimeTrack(kSerial, Track::MPU9250_ACC_X_RAW,
        Track::DSP_GROUND_CONTACT_TIME_TIME, kOtherSerial, Track::DSP_CHANNEL2);
    const Dsp::ScalarSeries merged = samplesOf(*measurement, kOtherSerial, Track::DSP_CHANNEL2);
    const Dsp::ScalarSeries expected = Dsp::mergeDataAndTime(times.values, inputs->x.values);
    QCOMPARE(expected.numbers.last(), quint32(kTwoChunks - 1) * 2);
    QVERIFY2(sameSamples(merged, expected), qPrintable(describe(merged, expected)));

    // Reads the merged track just written, so it has to come after the merge. The range lies
    // around the chunk border of the pressure track.
    const QList<quint32> united = processor->uniteSampleNumbers(
        {trackOf(*measurement, kSerial, Track::MS5637_PRESS),
            trackOf(*measurement, kOtherSerial, Track::DSP_CHANNEL2)},
        99900, 100300);
    // The kernel unites whole lists and knows no range, so its inputs are cut first. Both ends
    // count as inside, which is what the step is held to as well.
    const auto inRange = [](const QVector<quint32>& numbers) {
        QVector<quint32> out;
        for (quint32 n : numbers) {
            if (n >= 99900 && n <= 100300)
                out.append(n);
        }
        return out;
    };
    const QVector<quint32> expectedUnion
        = Dsp::uniteSampleNumbers({inRange(inputs->pressure.numbers), inRange(expected.numbers)});
    // The even numbers from 99900 to 100300 are 201 by themselves, so a union of 200 or fewer
    // would mean that the merged track was not taken in fully.
    QVERIFY(expectedUnion.size() > 200);
    QCOMPARE(united.toVector(), expectedUnion);
}

void TestProcessorToolbox::magnitudeOverTwoChunks()
{
    QVERIFY(processor->calcVecMagAcc(kSerial, nullptr));
    const Dsp::ScalarSeries expected = Dsp::vectorMagnitude(inputs->x, inputs->y, inputs->z);
    const Dsp::ScalarSeries out = samplesOf(*measurement, kSerial, Track::DSP_VEC_MAG_ACC);
    QCOMPARE(out.size(), kTwoChunks);
    QVERIFY2(sameSamples(out, expected), qPrintable(describe(out, expected)));
}

void TestProcessorToolbox::earthReferenceOverTwoChunks()
{
    QVERIFY(processor->calcAccEarthReference(kSerial, nullptr));
    const Dsp::EarthVectors expected = Dsp::earthReferenced(
        Dsp::EarthFrameInput::Acceleration, inputs->x, inputs->y, inputs->z, inputs->q);
    const Dsp::ScalarSeries x = samplesOf(*measurement, kSerial, Track::ACC_X_EARTH_REF);
    const Dsp::ScalarSeries y = samplesOf(*measurement, kSerial, Track::ACC_Y_EARTH_REF);
    const Dsp::ScalarSeries z = samplesOf(*measurement, kSerial, Track::ACC_Z_EARTH_REF);
    QCOMPARE(x.size(), kTwoChunks);
    // The kernel returns one list of numbers for all three axes, so each expected series is put
    // together from that list and the values of its axis.
    QVERIFY(sameSamples(x, {expected.numbers, expected.x}));
    QVERIFY(sameSamples(y, {expected.numbers, expected.y}));
    QVERIFY(sameSamples(z, {expected.numbers, expected.z}));
}

void TestProcessorToolbox::headingOverTwoChunks()
{
    // The earth-referenced magnetometer axes, as the earth reference step leaves them.
    addScalarTrack(*measurement, kSerial, Track::MAG_X_EARTH_REF, inputs->x);
    addScalarTrack(*measurement, kSerial, Track::MAG_Y_EARTH_REF, inputs->y);
    addScalarTrack(*measurement, kSerial, Track::MAG_Z_EARTH_REF, inputs->z);
    // The accelerometer waves serve as magnetometer axes here: the comparison only needs the step
    // and the kernel to get the same numbers.
    QVERIFY(processor->calcMagEarthAngle(kSerial, nullptr));
    const Dsp::ScalarSeries expected = Dsp::magneticHeading(inputs->x, inputs->y, inputs->z);
    const Dsp::ScalarSeries out = samplesOf(*measurement, kSerial, Track::MAG_EARTH_ANGLE);
    QCOMPARE(out.size(), kTwoChunks);
    QVERIFY2(sameSamples(out, expected), qPrintable(describe(out, expected)));
}

void TestProcessorToolbox::runningSpeedOverTwoChunks()
{
    QVERIFY(processor->calcRunningSpeedEstimation(kSerial, nullptr));
    Dsp::RunningSpeedEstimator estimator;
    Dsp::ScalarSeries raw, filtered;
    // One feed over the whole series is the reference. The step must carry the estimator's state
    // from chunk to chunk to arrive at the same values.
    estimator.feed(inputs->q, &raw, &filtered);
    const Dsp::ScalarSeries outRaw = samplesOf(*measurement, kSerial, Track::RUNNING_SPEED_ESTIMATION_RAW);
    const Dsp::ScalarSeries outFiltered = samplesOf(*measurement, kSerial, Track::RUNNING_SPEED_ESTIMATION);
    QVERIFY2(sameSamples(outRaw, raw), qPrintable(describe(outRaw, raw)));
    const Dsp::ScalarSeries stored = asStored(filtered);
    QVERIFY2(sameSamples(outFiltered, stored), qPrintable(describe(outFiltered, stored)));
}

void TestProcessorToolbox::missingInputs_data()
{
    // The number picks the case in the switch of missingInputs. An empty message means that the
    // row expects none; the texts are given with their leading spaces.
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("message");
    QTest::newRow("running average") << 0
                                     << "Input track not found or outputtrack could not be created "
                                        "for runningAverage processing, abort.";
    QTest::newRow("down-sampling") << 1 << " Input tracks of downSample not found, aborting. ";
    QTest::newRow("sum of nothing") << 2 << " no input tracks to SumTrack, aborting";
    QTest::newRow("sum with a missing track")
        << 3 << " Warning: Not all inputtrack to SumTracks were found, ignoring missing tracks";
    QTest::newRow("magnitude") << 4 << "";
    QTest::newRow("earth reference") << 5 << "";
    QTest::newRow("copy") << 6 << "";
    QTest::newRow("running speed") << 7 << "";
}

void TestProcessorToolbox::missingInputs()
{
    QFETCH(int, step);
    QFETCH(QString, message);
    // A device without any track (a measurement of its own for each row).
    Measurement empty(nullptr, 0x3e00 + quint64(step));
    // The device is there but has no tracks, so the steps fail at looking up a track and not
    // already at the device.
    empty.addDeviceToMeasurement(kSerial);
    StepProcessor stepper;
    stepper.setInputMeasurement(&empty);
    Kit kit(0x7);
    const QString key = Processor::devTrackID(kSerial, Track::DSP_MEREL_STEPS, 0);
    stepper.initProgress(&kit, key);
    if (!message.isEmpty())
        OrvaniTest::expectMessage(step == 0 || step == 1 ? QtCriticalMsg : QtWarningMsg, message);
    switch (step) {
    case 0:
        QVERIFY(!stepper.runningAverage(kSerial, Track::MS5637_PRESS, Track::DSP_CHANNEL0, 1, 4,
            Processor::OutputAtBack, 1));
        break;
    case 1: {
        QList<quint32> destination {1, 2};
        stepper.downSample(&kit, kSerial, &destination, Track::DSP_MEREL_STEPS, Track::MS5637_PRESS,
            Processor::DownSampleSum, Processor::AllValid, 0, 0, 0, true);
        stepper.updateProgress();
        // A down-sampling that gives up still has to bring its progress to 100, otherwise the kit
        // would stay listed as unfinished.
        QCOMPARE(stepper.getCurrentlyProcessedKits().value("7"), QStringLiteral("100"));
        break;
    }
    case 2:
        stepper.SumTracks(kSerial, {}, kSerial, Track::DSP_CHANNEL0);
        break;
    case 3:
        // One of the two inputs exists. The missing one counts as nothing, so the sum is the
        // existing track unchanged: 3 and 4 at the numbers 1 and 2.
        addScalarTrack(empty, kSerial, Track::DSP_CHANNEL1, Dsp::ScalarSeries {{1, 2}, {3, 4}});
        stepper.SumTracks(kSerial, {Track::DSP_CHANNEL1, Track::DSP_CHANNEL2}, kSerial, Track::DSP_CHANNEL0);
        QVERIFY(sameSamples(samplesOf(empty, kSerial, Track::DSP_CHANNEL0), {{1, 2}, {3, 4}}));
        break;
    case 4:
        QVERIFY(!stepper.calcVecMagAcc(kSerial, &kit));
        break;
    case 5:
        QVERIFY(!stepper.calcAccEarthReference(kSerial, nullptr));
        QVERIFY(samplesOf(empty, kSerial, Track::ACC_X_EARTH_REF).isEmpty());
        break;
    case 6:
        stepper.CopyTrack(kSerial, Track::MS5637_PRESS, kSerial, Track::DSP_CHANNEL0);
        break;
    case 7:
        QVERIFY(!stepper.calcRunningSpeedEstimation(kSerial, nullptr));
        break;
    }
    // Nothing is written where an input was missing.
    if (step != 3)
        QVERIFY(samplesOf(empty, kSerial, Track::DSP_CHANNEL0).isEmpty());
    empty.unloadAllData();
}

void TestProcessorToolbox::magnetometerMagnitudesWithoutCompensation()
{
    // The raw magnitude is written although the compensated axes are missing.
    Measurement m(nullptr, 0x3f);
    m.addDeviceToMeasurement(kSerial);
    addScalarTrack(m, kSerial, Track::MPU9250_MAG_X_RAW, {{1, 2}, {3, 1}});
    addScalarTrack(m, kSerial, Track::MPU9250_MAG_Y_RAW, {{1, 2}, {4, 2}});
    addScalarTrack(m, kSerial, Track::MPU9250_MAG_Z_RAW, {{1, 2}, {0, 2}});
    StepProcessor stepper;
    stepper.setInputMeasurement(&m);
    // The step reports failure because the compensated half could not be done, so false does not
    // mean that nothing was written. The raw axes give (3, 4, 0) with magnitude 5 and (1, 2, 2)
    // with magnitude 3.
    QVERIFY(!stepper.calcVecMagMagnetometer(kSerial, nullptr));
    QVERIFY(sameSamples(samplesOf(m, kSerial, Track::DSP_VEC_MAG_MAGNETOMETER), {{1, 2}, {5, 3}}));
    QVERIFY(samplesOf(m, kSerial, Track::DSP_VEC_MAG_COMP_MAGNETOMETER).isEmpty());
    m.unloadAllData();
}

void TestProcessorToolbox::progressOfTrackEndingAtSampleZero()
{
    // Progress is the last chunk's end over the track's last sample number: 0 here.
    Measurement m(nullptr, 0x40);
    m.addDeviceToMeasurement(kSerial);
    // A single sample with number 0 makes the progress fraction 0 over 0, which has to come out as
    // 100. The magnitude of (6, 0, 8) is 10.
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_X_RAW, {{0}, {6}});
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Y_RAW, {{0}, {0}});
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Z_RAW, {{0}, {8}});
    StepProcessor stepper;
    stepper.setInputMeasurement(&m);
    Kit kit(0x9);
    stepper.initProgress(&kit, Processor::devTrackID(kSerial, Track::DSP_VEC_MAG_ACC));
    QVERIFY(stepper.calcVecMagAcc(kSerial, &kit));
    QVERIFY(sameSamples(samplesOf(m, kSerial, Track::DSP_VEC_MAG_ACC), {{0}, {10}}));
    stepper.updateProgress();
    QCOMPARE(stepper.getCurrentlyProcessedKits(), (QMap<QString, QString> {{"9", "100"}}));
    m.unloadAllData();
}

void TestProcessorToolbox::abortBetweenChunksKeepsWhatWasWritten()
{
    StepProcessor stepper;
    stepper.setInputMeasurement(measurement.get());
    stepper.abortAtCheck = 1; // after the first chunk range
    // The same target held a full copy after sumCopyAndMergeOverTwoChunks. Finding just the first
    // chunk in it below shows that the old samples were removed before the step wrote.
    stepper.CopyTrack(kSerial, Track::MS5637_PRESS, kOtherSerial, Track::DSP_CHANNEL1);
    QVERIFY(stepper.isAborted());
    const int firstChunk = trackOf(*measurement, kSerial, Track::MS5637_PRESS)
                               ->getTrackChunks()
                               .first()
                               ->getNumberOfSamples();
    // Pins the border, so that a changed chunk size shows up here and not as a puzzling mismatch
    // further down.
    QCOMPARE(firstChunk, 99968);

    // What was written is saved: a measurement read anew from disk has it.
    measurement->saveSingleTrackList(kOtherSerial);
    // A second Measurement object filled from the record file, so the comparison sees what reached
    // the disk and not what measurement still has in memory.
    Measurement reread(nullptr, 0);
    QVERIFY(reread.loadManualFromDisk(recordFile(kTwoChunkMeasurement)));
    reread.loadMeasurementDataFromDisk();
    const Dsp::ScalarSeries kept = samplesOf(reread, kOtherSerial, Track::DSP_CHANNEL1);
    const Dsp::ScalarSeries firstPart {
        inputs->pressure.numbers.mid(0, firstChunk), inputs->pressure.values.mid(0, firstChunk)};
    QVERIFY2(sameSamples(kept, firstPart), qPrintable(describe(kept, firstPart)));
    reread.unloadAllData();

    stepper.reset();
    stepper.abortAtCheck = 1;
    // The count has to start from 0 again for abortAtCheck = 1 to mean the first chunk range of
    // this second step. The input measurement is also set anew after the reset.
    stepper.checks = 0;
    stepper.setInputMeasurement(measurement.get());
    // An aborted step returns false and still leaves its output: with these settings one average
    // per input sample, so as many as the first chunk holds.
    QVERIFY(!stepper.runningAverage(
        kSerial, Track::MS5637_PRESS, Track::DSP_CHANNEL1, 128, 4, Processor::OutputAtBack, 1));
    QCOMPARE(samplesOf(*measurement, kSerial, Track::DSP_CHANNEL1).size(), firstChunk);
}

void TestProcessorToolbox::stepTakesOnlyWholeSamples()
{
    // A writer (the live stream) has stored x and y of sample 10 but not z yet: the earth
    // reference of sample 10 would take z from sample 9. It waits for the whole sample.
    Measurement m(nullptr, 0x41);
    m.addDeviceToMeasurement(kSerial);
    const Dsp::ScalarSeries ten = wave(10, 0.5);
    Track* x = addScalarTrack(m, kSerial, Track::MPU9250_ACC_X_RAW, ten);
    Track* y = addScalarTrack(m, kSerial, Track::MPU9250_ACC_Y_RAW, ten);
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Z_RAW, ten);
    // Eleven rows, 0 to 10: the quaternion of sample 10 is present, so z is the one input that
    // holds sample 10 back.
    addVectorTrack(m, kSerial, Track::MPU9250_FUS_Q_DMP, turningQuaternions(11));
    x->addScalarSample(10, 1.0);
    y->addScalarSample(10, 2.0);
    StepProcessor stepper;
    stepper.setInputMeasurement(&m);
    QVERIFY(stepper.calcAccEarthReference(kSerial, nullptr));
    const Dsp::ScalarSeries earthX = samplesOf(m, kSerial, Track::ACC_X_EARTH_REF);
    // x and y end at 10 and z at 9, so the output must stop at 9, the last number that all inputs
    // have.
    QCOMPARE(earthX.numbers, ten.numbers);
    m.unloadAllData();
}

void TestProcessorToolbox::unloadWaitsForTheStep()
{
    // A screen closes the measurement while a step writes into it: the device's list stays (saved
    // and released) until the step ends, and what the step wrote is complete.
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("a writer still holds it")));
    StepProcessor stepper;
    stepper.setInputMeasurement(measurement.get());
    // Starts as true so that the check below also fails when the callback never got to the unload.
    bool unloaded = true;
    // The callback does its own counting. At count 1 the first chunk range has been written and
    // the second is still to come, so the unload meets a step in the middle of its work.
    stepper.atCheck = [&] {
        if (stepper.checks == 1)
            unloaded = measurement->unloadAllDataForDevice(kOtherSerial);
        ++stepper.checks;
    };
    stepper.CopyTrack(kSerial, Track::MS5637_PRESS, kOtherSerial, Track::DSP_CHANNEL1);
    QVERIFY(!unloaded);
    const Dsp::ScalarSeries copied = samplesOf(*measurement, kOtherSerial, Track::DSP_CHANNEL1);
    QVERIFY2(sameSamples(copied, inputs->pressure), qPrintable(describe(copied, inputs->pressure)));
}

// Three raw axes of samples each written to disk and read anew into m: nothing of the samples
// is in memory.
static bool writeAndReopenLongMeasurement(Measurement& m, int samples)
{
    {
        // Lives in a block of its own, so that it is saved, unloaded and destroyed before m opens
        // the same record. Both long tests come through here and write that record again.
        Measurement written(nullptr, kLongMeasurement);
        written.addDeviceToMeasurement(kSerial);
        addScalarTrack(written, kSerial, Track::MPU9250_ACC_X_RAW, wave(samples, 0.1));
        addScalarTrack(written, kSerial, Track::MPU9250_ACC_Y_RAW, wave(samples, 0.2));
        addScalarTrack(written, kSerial, Track::MPU9250_ACC_Z_RAW, wave(samples, 0.3));
        written.saveSingleTrackList(kSerial);
        written.saveToDisk();
        written.unloadAllData();
    }
    // A record that can't be opened is reported to the caller, which stops the test before any
    // track of m is looked up.
    if (!m.loadManualFromDisk(recordFile(kLongMeasurement)))
        return false;
    m.loadMeasurementDataFromDisk();
    return true;
}

void TestProcessorToolbox::longTrackHoldsOneChunkRangeAtATime()
{
    constexpr int kSamples = 300000;
    // Read anew: nothing of the samples is in memory.
    Measurement m(nullptr, 0);
    QVERIFY(writeAndReopenLongMeasurement(m, kSamples));
    const int chunksPerInput = trackOf(m, kSerial, Track::MPU9250_ACC_X_RAW)->getTrackChunks().size();
    // The first chunk in the abort test holds 99968 samples. At that size three chunks take 299904
    // samples, and the remaining 96 open a fourth.
    QCOMPARE(chunksPerInput, 4);
    // The registry counts chunks of all measurements, so the peak is judged against what was in
    // use before. The reset comes after writing the long measurement, whose own use would
    // otherwise be part of the peak.
    const int before = TrackChunkRegistry::chunksInUse();
    TrackChunkRegistry::resetPeakChunksInUse();

    StepProcessor stepper;
    stepper.setInputMeasurement(&m);
    QVERIFY(stepper.calcVecMagAcc(kSerial, nullptr));

    // At most one chunk of each of the three inputs and the output's current chunk at once;
    // reading whole tracks would hold all twelve input chunks.
    const int peak = TrackChunkRegistry::peakChunksInUse() - before;
    qInfo().noquote() << QStringLiteral("Chunks in use at once: %1 (inputs hold %2 chunks)")
                             .arg(peak)
                             .arg(3 * chunksPerInput);
    QVERIFY2(peak <= 3 + 1, qPrintable(QStringLiteral("%1 chunks in use at once").arg(peak)));
    // A peak of 0 would mean that the registry counted nothing, and the upper limit would then
    // pass without proving anything.
    QVERIFY(peak >= 1);
    // Every range the step asked for was given back.
    QCOMPARE(TrackChunkRegistry::chunksInUse(), before);
    // Read after the count has been compared, because samplesOf requests chunks itself.
    QCOMPARE(samplesOf(m, kSerial, Track::DSP_VEC_MAG_ACC).size(), kSamples);
    m.unloadAllData();
}

void TestProcessorToolbox::readScopeTakesWhatItLoadedOutOfMemory_data()
{
    QTest::addColumn<bool>("scope");
    // Without the scope the chunks stay until the registry's next pass: a step over days of
    // samples that runs within one pass holds every chunk it read.
    QTest::newRow("plain reads keep what they loaded") << false;
    QTest::newRow("reads in a release scope") << true;
}

void TestProcessorToolbox::readScopeTakesWhatItLoadedOutOfMemory()
{
    QFETCH(bool, scope);
    constexpr int kSamples = 300000;
    Measurement m(nullptr, 0);
    QVERIFY(writeAndReopenLongMeasurement(m, kSamples));
    Track* x = trackOf(m, kSerial, Track::MPU9250_ACC_X_RAW);
    // Somebody else has the second chunk of x in memory already: it stays either way.
    TrackChunk* loadedBefore = x->getTrackChunks().at(1);
    // Asking for a single sample number loads the chunk it lies in. It is given back at once, yet
    // its samples stay in memory, which the check after it makes sure of.
    x->requestData(loadedBefore->getMinSample(), loadedBefore->getMinSample());
    x->releaseData(loadedBefore->getMinSample(), loadedBefore->getMinSample());
    QVERIFY(loadedBefore->hasSamplesInMemory());

    StepProcessor stepper;
    stepper.setInputMeasurement(&m);
    {
        // A pointer lets the data row decide whether the scope exists at all. It ends with this
        // block, so the release has happened before the chunks are counted.
        std::unique_ptr<TrackRangeReader::ReleaseWhatIsRead> release;
        if (scope)
            release = std::make_unique<TrackRangeReader::ReleaseWhatIsRead>();
        QVERIFY(stepper.calcVecMagAcc(kSerial, nullptr));
    }
    // Counts the loaded chunks among the twelve of the three inputs. With the scope just the chunk
    // loaded beforehand may remain; without it at least three per track, 3 * 3 = 9.
    int inMemory = 0;
    for (Track::TrackIDs id :
        {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW}) {
        for (TrackChunk* chunk : trackOf(m, kSerial, id)->getTrackChunks())
            inMemory += chunk->hasSamplesInMemory() ? 1 : 0;
    }
    QVERIFY(loadedBefore->hasSamplesInMemory());
    // A release pass meanwhile leaves at least three loaded chunks to each track.
    if (scope)
        QCOMPARE(inMemory, 1);
    else
        QVERIFY2(inMemory >= 9, qPrintable(QString::number(inMemory)));
    // Taking the inputs out of memory must not cost any output: the magnitude track still has a
    // value for each of the 300000 samples.
    QCOMPARE(samplesOf(m, kSerial, Track::DSP_VEC_MAG_ACC).size(), kSamples);
    m.unloadAllData();
}

// The moc include has to follow because the Q_OBJECT class is defined in this source file and not
// in a header.
ORVANI_TEST_MAIN(TestProcessorToolbox)
#include "tst_processortoolbox.moc"
