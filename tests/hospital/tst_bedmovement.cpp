// Bed movement: force, position and centre of mass of single samples, quantisers, the running
// average, windowed statistics on tracks, and the movement state machine on a position and force
// recording worked out independently (fixtures/make_bed_fixtures.py).
#include "Datalayer/Track.h"
#include "Helper.h"
#include "OrvaniTest.h"
#include "Sanvik/Dsp/AlgoV2Library.h"
#include "Sanvik/Dsp/centerMass.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <memory>

namespace {

// The caller owns the track that constructFromID hands out as a raw pointer; the unique_ptr
// deletes it when the test ends.
std::unique_ptr<Track> makeTrack(Track::TrackIDs id)
{
    return std::unique_ptr<Track>(Track::constructFromID(id));
}

// The tracks an owner keeps for the movement machine.
struct BedTracks
{
    // Position and force each come as three tracks: samples, mean and variance. Tests append to
    // the first, and MeanAndVariance reads it and writes its results to the other two. It is given
    // raw pointers, so this struct stays the owner.
    std::unique_ptr<Track> position = makeTrack(Track::SNK_POSITION);
    std::unique_ptr<Track> positionMean = makeTrack(Track::SNK_POSITION_MEAN);
    std::unique_ptr<Track> positionVariance = makeTrack(Track::SNK_POSITION_VARIANCE);
    std::unique_ptr<Track> force = makeTrack(Track::SNK_TOTAL_FORCE);
    std::unique_ptr<Track> forceMean = makeTrack(Track::SNK_FORCE_MEAN);
    std::unique_ptr<Track> forceVariance = makeTrack(Track::SNK_FORCE_VARIANCE);
};

// Gives the enumerator's name as the meta-object system knows it, the same spelling that
// movementStatusChanged and the fixture use. A value without a registered name makes valueToKey
// return null, which becomes an empty string and so fails the comparison.
QString stateName(AlgoV2Library::movementDetectionStates state)
{
    return QString::fromLatin1(
        QMetaEnum::fromType<AlgoV2Library::movementDetectionStates>().valueToKey(state));
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows of a test from the slot with the same
// name plus _data. Tests of the library build their own AlgoV2Library, so sums, states and
// buffered movements do not carry over from one test to the next.
class TestBedMovement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void totalForceAndWeight();
    void positionOfOneSample_data();
    void positionOfOneSample();
    void centreOfMassInTwoDimensions();
    void quantisedReadings();
    void runningAverageCoversTheWindowAndOneMore();
    void runningAverageKeepsEightSums();
    void levels_data();
    void levels();
    void windowedMeanAndVariance();
    void stateMachineSteps();
    void varianceAtTheLimitIsNotDynamic();
    void recordingWorkedOutIndependently();
    void smallMovementAwayFromTheCentreIsNotRelevantAlone();

private:
    // Kept out of the slots section, because Qt Test would otherwise count it among the test
    // functions.
    void feed(
        AlgoV2Library& algo, BedTracks& tracks, const QList<double>& positions, quint32& sample);

    // The session the tracks' chunk files are named in.
    QTemporaryDir session;
};

// Runs before the other slots, so these settings are in place when the first track is constructed.
void TestBedMovement::initTestCase()
{
    // The tracks name their chunk files below the session's folder.
    Helper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(session.path()).toString());
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
}

void TestBedMovement::totalForceAndWeight()
{
    AlgoV2Library algo;
    QSignalSpy force(&algo, &AlgoV2Library::totalForceChanged);
    QCOMPARE(algo.calcTotalForce({100, 200, 300, 400, 0, 0, 0, 0}), 1000.0);
    QCOMPARE(force.count(), 1);
    QCOMPARE(force.at(0).at(0).toDouble(), 1000.0);
    QCOMPARE(algo.getWeightFactor(), 1.4144);
    // The weight is taken from the total remembered by the calcTotalForce call above: 1000 *
    // 1.4144 = 1414.4. It is read before the next call supplies another total.
    QCOMPARE(algo.getTotalWeight(), 1414.4);
    QCOMPARE(algo.calcTotalForce({-5, 3}), -2.0); // any length
}

// The position is the sum of each cell's reading times its lever arm, divided by the sum of the
// readings. A single loaded cell therefore yields its own arm, 40 for cell 0 and -325 for cell 5,
// whatever the load. An unloaded bed has no such quotient and is defined as position 0, which is
// still signalled.
void TestBedMovement::positionOfOneSample_data()
{
    QTest::addColumn<QVector<int>>("cells");
    QTest::addColumn<double>("position");
    QTest::addColumn<int>("emitted");
    QTest::newRow("all zero") << QVector<int> {0, 0, 0, 0, 0, 0, 0, 0} << 0.0 << 1;
    QTest::newRow("cell 0") << QVector<int> {1, 0, 0, 0, 0, 0, 0, 0} << 40.0 << 1;
    QTest::newRow("cell 5") << QVector<int> {0, 0, 0, 0, 0, 1, 0, 0} << -325.0 << 1;
    QTest::newRow("even") << QVector<int> {5, 5, 5, 5, 5, 5, 5, 5} << 0.0 << 1;
    // Cells 1 and 2 carry 30 and their arms add up to 650, giving 19500; the six cells with 10
    // contribute 400 - 400 - 6500. The sum 13000 over a total load of 120 is about 108.3, on the
    // positive side.
    QTest::newRow("head end") << QVector<int> {10, 30, 30, 10, 10, 10, 10, 10}
                              << (400 + 19500 - 400 - 6500) / 120.0 << 1;
    // With a cell missing the sample is rejected: the result is also 0, but no signal goes out.
    // The emitted column is what tells this row from the all zero one.
    QTest::newRow("seven cells") << QVector<int> {1, 1, 1, 1, 1, 1, 1} << 0.0 << 0;
}

void TestBedMovement::positionOfOneSample()
{
    QFETCH(QVector<int>, cells);
    QFETCH(double, position);
    QFETCH(int, emitted);
    AlgoV2Library algo;
    QSignalSpy spy(&algo, &AlgoV2Library::centerOfMassChanged);
    QCOMPARE(algo.centerMassPerSample(cells), position);
    QCOMPARE(spy.count(), emitted);
}

void TestBedMovement::centreOfMassInTwoDimensions()
{
    const int32_t even[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float point[2] = {};
    // An even load gives the mean of the cell coordinates, (36, 8), so this origin is not the
    // middle of the bed as it is in centerMassPerSample.
    centerMass(even, 8, point, 2);
    QCOMPARE(point[0], 36.0f);
    QCOMPARE(point[1], 8.0f);
    const int32_t corner[8] = {0, 4, 0, 0, 0, 0, 0, 0};
    // One loaded cell gives that cell's own coordinates; the load of 4 cancels out.
    centerMass(corner, 8, point, 2);
    QCOMPARE(point[0], 67.0f);
    QCOMPARE(point[1], 14.0f);
    const int32_t zero[8] = {};
    // Without load the division is 0 / 0 and both coordinates become NaN, whereas
    // centerMassPerSample answers 0 for the same readings. Callers have to check for it.
    centerMass(zero, 8, point, 2);
    QVERIFY(std::isnan(point[0]) && std::isnan(point[1]));
}

void TestBedMovement::quantisedReadings()
{
    AlgoV2Library algo;
    // Readings are divided by 32 and rounded down, not towards zero: -1 becomes -1 and -33 becomes
    // -2, while 31 becomes 0.
    QCOMPARE(algo.quantizeSensorData({-1, 31, 32, -33}), (QVector<int> {-1, 0, 1, -2}));
    // The extremes of int must not overflow. The smallest is written as a subtraction because
    // 2147483648 does not fit an int literal and would not convert inside the braces.
    QCOMPARE(algo.quantizeSensorData({-2147483647 - 1, 2147483647}),
        (QVector<int> {-67108864, 67108863}));
}

void TestBedMovement::runningAverageCoversTheWindowAndOneMore()
{
    AlgoV2Library algo;
    QList<double> averages;
    // The second channel carries ten times the first, which would show channels being mixed up.
    // The first result is collected here; the second is checked with the fifth sample.
    for (double value : {1.0, 2.0, 3.0, 4.0})
        averages << algo.runningAverage({value, 10 * value}, 2).at(0);
    // A window of 2 averages the newest sample and the two before it, fewer at the start: 1, (1 +
    // 2) / 2, (1 + 2 + 3) / 3, then (2 + 3 + 4) / 3 once the 1 has dropped out.
    QCOMPARE(averages, (QList<double> {1.0, 1.5, 2.0, 3.0}));
    QCOMPARE(algo.runningAverage({5.0, 50.0}, 2), (QVector<double> {4.0, 40.0}));
}

void TestBedMovement::runningAverageKeepsEightSums()
{
    AlgoV2Library algo;
    // Values beyond the eighth are not averaged; nothing is read or written beyond the sums.
    const QVector<double> nine {1, 2, 3, 4, 5, 6, 7, 8, 9};
    QCOMPARE(algo.runningAverage(nine, 1), (QVector<double> {1, 2, 3, 4, 5, 6, 7, 8}));
    // The result is as long as the input, up to eight. Window 1 averages two samples, so the 1
    // from the previous call and this 3 give 2.
    QCOMPARE(algo.runningAverage({3}, 1), (QVector<double> {2}));
}

void TestBedMovement::levels_data()
{
    QTest::addColumn<bool>("force"); // else displacement
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("level");
    // Each limit still belongs to the level below it: 25 is level 0 and 2025 is level 8, and just
    // above them come 1 and 9. Level 9 has no upper limit, and negative values fall into level 0.
    QTest::newRow("force 25") << true << 25.0 << 0;
    QTest::newRow("force 25.5") << true << 25.5 << 1;
    QTest::newRow("force 2025") << true << 2025.0 << 8;
    QTest::newRow("force above 2025") << true << 2025.01 << 9;
    QTest::newRow("force negative") << true << -100.0 << 0;
    // Displacements are graded by their size without the sign, so -2.5 and -71 get the levels of
    // 2.5 and 71.
    QTest::newRow("displacement 2") << false << 2.0 << 0;
    QTest::newRow("displacement -2.5") << false << -2.5 << 1;
    QTest::newRow("displacement 70") << false << 70.0 << 8;
    QTest::newRow("displacement -71") << false << -71.0 << 9;
}

// Force levels come straight from quantizeForceVariance. Displacement levels are read through the
// state machine, which has to complete a movement of the wanted length first.
void TestBedMovement::levels()
{
    QFETCH(bool, force);
    QFETCH(double, value);
    QFETCH(int, level);
    AlgoV2Library algo;
    if (force) {
        QCOMPARE(int(algo.quantizeForceVariance(value)), level);
        return;
    }
    // The displacement level of a movement from 0 to value, read when it ends.
    BedTracks tracks;
    quint32 sample = 0;
    QList<double> positions;
    for (int i = 0; i < 25; ++i)
        positions << 0.0;
    feed(algo, tracks, positions, sample); // Init -> Moving (start 0)
    // Quiet steps at the new mean: WaitFinishMovement, then Resting after four more.
    for (int step = 0; step < 5; ++step) {
        QList<double> still;
        for (int i = 0; i < 25; ++i)
            still << value;
        feed(algo, tracks, still, sample);
    }
    // Guards the next check: the level belongs to this movement only once the movement has ended.
    QCOMPARE(stateName(algo.getMovementState()), QStringLiteral("Resting"));
    QCOMPARE(int(algo.getCurrentDisplacementLevel()), level);
}

// Adds the positions to the position track, updates the windowed statistics (window 20) and
// steps the machine once.
void TestBedMovement::feed(
    AlgoV2Library& algo, BedTracks& tracks, const QList<double>& positions, quint32& sample)
{
    // The sample number runs on across calls through the reference, so consecutive feeds form one
    // continuous recording.
    for (double position : positions)
        tracks.position->addScalarSample(sample++, position);
    // The statistics have to be refreshed before the step, because the machine decides on the mean
    // and variance that this call leaves in algo. Window 20 covers the newest sample and the 20
    // before it.
    algo.MeanAndVariance(
        tracks.position.get(), tracks.positionMean.get(), tracks.positionVariance.get(), 20);
    algo.stepDetectionStateMachine();
}

void TestBedMovement::windowedMeanAndVariance()
{
    AlgoV2Library algo;
    BedTracks tracks;
    // No samples: nothing written, nothing changed.
    algo.MeanAndVariance(
        tracks.position.get(), tracks.positionMean.get(), tracks.positionVariance.get(), 4);
    QCOMPARE(tracks.positionMean->getNumberOfSamples(), 0u);

    for (quint32 i = 0; i < 10; ++i)
        tracks.position->addScalarSample(i, double(i * i));
    // Window 4 at sample 9: samples 5 to 9.
    algo.MeanAndVariance(
        tracks.position.get(), tracks.positionMean.get(), tracks.positionVariance.get(), 4);
    // The mean is 255 / 5 = 51 and the population variance 14979 / 5 - 2601 = 394.8. Squares as
    // input make a window that is off by one sample show up in both.
    const double mean = (25 + 36 + 49 + 64 + 81) / 5.0;
    const double variance = (25.0 * 25 + 36 * 36 + 49 * 49 + 64 * 64 + 81 * 81) / 5.0 - mean * mean;
    const ScalarSamplePairs means = tracks.positionMean->getScalarSamplePairs();
    // One call writes one pair, numbered like the newest sample of the window, and not one per
    // sample in the track.
    QCOMPARE(means.first, QVector<quint32> {9});
    QCOMPARE(means.second.at(0), mean);
    QVERIFY(
        std::fabs(tracks.positionVariance->getScalarSamplePairs().second.at(0) - variance) < 1e-9);
    QCOMPARE(algo.getCurrentMeanPosition(), mean);
    QVERIFY(std::fabs(algo.getCurrentPositionVariance() - variance) < 1e-9);

    // A window longer than the track starts at sample 0; the force variance gives a level.
    for (quint32 i = 0; i < 3; ++i)
        tracks.force->addScalarSample(i, i == 1 ? 100.0 : 0.0);
    // The three samples 0, 100, 0 have mean 33.3 and variance 3333.3 - 1111.1 = 2222.2.
    algo.MeanAndVariance(
        tracks.force.get(), tracks.forceMean.get(), tracks.forceVariance.get(), 50);
    QCOMPARE(tracks.forceMean->getScalarSamplePairs().second.at(0), 100.0 / 3);
    QCOMPARE(int(algo.getCurrentForceVarianceLevel()), 9); // 2222.2 > 2025
    QCOMPARE(algo.getCurrentMeanPosition(), mean); // the force does not touch the position
}

void TestBedMovement::stateMachineSteps()
{
    AlgoV2Library algo;
    QSignalSpy status(&algo, &AlgoV2Library::movementStatusChanged);
    BedTracks tracks;
    quint32 sample = 0;
    const QList<double> still {1.0, 1.0, 1.0, 1.0, 1.0};
    // The first step leaves Init for Moving even though the positions are perfectly still.
    feed(algo, tracks, still, sample);
    QCOMPARE(status.takeFirst().at(0).toString(), QStringLiteral("Moving"));
    feed(algo, tracks, still, sample);
    QCOMPARE(status.takeFirst().at(0).toString(), QStringLiteral("WaitFinishMovement"));
    // These quiet steps are counted but change no state. The fourth one, after the loop, brings
    // Resting, six feeds after the start.
    for (int quiet = 1; quiet <= 3; ++quiet) {
        feed(algo, tracks, still, sample);
        QCOMPARE(algo.getNoDynamicsSince(), quint16(quiet));
        QVERIFY(status.isEmpty());
    }
    // takeFirst removes the signal it checks, so the isEmpty checks also prove that no second one
    // was sent.
    feed(algo, tracks, still, sample);
    QCOMPARE(status.takeFirst().at(0).toString(), QStringLiteral("Resting"));
    QCOMPARE(stateName(algo.getMovementState()), QStringLiteral("Resting"));
    feed(algo, tracks, still, sample);
    QVERIFY(status.isEmpty());
    // Dynamics in Resting: a new movement.
    feed(algo, tracks, {0, 30, 0, 30, 0}, sample);
    QCOMPARE(status.takeFirst().at(0).toString(), QStringLiteral("Moving"));
    // Quiet steps in Resting do not raise the count beyond 4, and the step that starts the
    // movement leaves it alone. It goes back to 0 at the next dynamic step, made while already
    // Moving.
    QCOMPARE(algo.getNoDynamicsSince(), quint16(4));
    feed(algo, tracks, {30, 0, 30, 0, 30}, sample);
    QCOMPARE(algo.getNoDynamicsSince(), quint16(0));
}

void TestBedMovement::varianceAtTheLimitIsNotDynamic()
{
    auto stateAfter = [](const QList<double>& positions) {
        AlgoV2Library algo;
        BedTracks t;
        quint32 sample = 0;
        for (double position : positions)
            t.position->addScalarSample(sample++, position);
        // A window of size - 1 covers exactly all the samples given, so the variance is that of
        // the whole list.
        algo.MeanAndVariance(t.position.get(), t.positionMean.get(), t.positionVariance.get(),
            quint16(positions.size() - 1));
        // Both steps use the same statistics. The first leaves Init regardless of the variance, so
        // the second is the one that tests the limit.
        algo.stepDetectionStateMachine(); // Init -> Moving
        algo.stepDetectionStateMachine(); // quiet: WaitFinishMovement; dynamic: stays Moving
        return stateName(algo.getMovementState());
    };
    // Population variance exactly 12.2 (as computed): not dynamic; 12.25: dynamic.
    QCOMPARE(stateAfter({-8.0, -8.0, -4.0, -4.0, 1.5}), QStringLiteral("WaitFinishMovement"));
    // Mean 0 and squares of 12.25 give a variance of 12.25. The list above has mean -4.5 and
    // variance 162.25 / 5 - 20.25 = 12.2.
    QCOMPARE(stateAfter({-3.5, 3.5}), QStringLiteral("Moving"));
}

void TestBedMovement::recordingWorkedOutIndependently()
{
    QFile file(QStringLiteral(ORVANI_HOSPITAL_FIXTURES "/bed_movement.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject fixture = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray positions = fixture.value("position").toArray();
    const QJsonArray forces = fixture.value("force").toArray();
    const QJsonArray steps = fixture.value("steps").toArray();
    const auto window = quint16(fixture.value("window").toInt());
    const int perStep = fixture.value("samplesPerStep").toInt();
    // Without this an empty or malformed fixture would leave nothing to loop over, and the
    // comparisons would pass unseen.
    QVERIFY(steps.size() > 100);

    AlgoV2Library algo;
    BedTracks tracks;
    QSignalSpy status(&algo, &AlgoV2Library::movementStatusChanged);
    QSignalSpy relevant(&algo, &AlgoV2Library::newRelevantMovement);
    // Position and force get the same sample numbers, and both statistics are brought up to date
    // before the single step, in the order an expected entry describes.
    for (int k = 0; k < steps.size(); ++k) {
        for (int i = k * perStep; i < (k + 1) * perStep; ++i) {
            tracks.position->addScalarSample(quint32(i), positions.at(i).toDouble());
            tracks.force->addScalarSample(quint32(i), forces.at(i).toDouble());
        }
        algo.MeanAndVariance(tracks.position.get(), tracks.positionMean.get(),
            tracks.positionVariance.get(), window);
        algo.MeanAndVariance(
            tracks.force.get(), tracks.forceMean.get(), tracks.forceVariance.get(), window);
        algo.stepDetectionStateMachine();

        const QJsonObject expected = steps.at(k).toObject();
        const QString where = QStringLiteral("step %1").arg(k);
        // QCOMPARE allows doubles a tiny relative difference, but an expected 0 has to be met
        // exactly.
        QCOMPARE(algo.getCurrentMeanPosition(), expected.value("mean").toDouble());
        QCOMPARE(algo.getCurrentPositionVariance(), expected.value("variance").toDouble());
        QVERIFY2(stateName(algo.getMovementState()) == expected.value("state").toString(),
            qPrintable(where));
        QStringList emitted;
        for (const QList<QVariant>& arguments : qAsConst(status))
            emitted << arguments.at(0).toString();
        // Cleared at each step, so emitted holds the changes of this step alone. The relevant spy
        // is not cleared, as the fixture counts those events from the start.
        status.clear();
        QStringList statuses;
        for (const QJsonValue& s : expected.value("statuses").toArray())
            statuses << s.toString();
        QVERIFY2(emitted == statuses, qPrintable(where));
        // The constructor's relevant zero movement is the first event; it came before the spy.
        QVERIFY2(
            relevant.count() + 1 == expected.value("relevantEvents").toInt(), qPrintable(where));
        auto* last = qobject_cast<Movement*>(algo.getLastRelevantMovement());
        QCOMPARE(last->getMovementStart(), expected.value("lastRelevantStart").toDouble());
        QCOMPARE(last->getMovementEnd(), expected.value("lastRelevantEnd").toDouble());
        QCOMPARE(algo.getLastRelevantDisplacement(),
            expected.value("lastRelevantDisplacement").toDouble());
        QVERIFY2(
            int(algo.getCurrentDisplacementLevel()) == expected.value("displacementLevel").toInt(),
            qPrintable(where));
        QVERIFY2(int(algo.getCurrentForceVarianceLevel())
                == expected.value("forceVarianceLevel").toInt(),
            qPrintable(where));
        QVERIFY2(int(algo.getNoDynamicsSince()) == expected.value("noDynamicsSince").toInt(),
            qPrintable(where));
        QVERIFY2(algo.bufferedMovementCount() == expected.value("bufferedMovements").toInt(),
            qPrintable(where));
    }
    QVERIFY(algo.hasNewRelevantMovement);
    // Counted without the constructor's event, so the fixture's own count ends at 5.
    QCOMPARE(relevant.count(), 4); // the large one, the drift of small ones, a medium one, the last
}

// A person lying well away from the centre makes one small movement right after a relevant
// one: that alone is not relevant. (Measured from the centre, or against small movements from
// before the relevant one, it would be.)
void TestBedMovement::smallMovementAwayFromTheCentreIsNotRelevantAlone()
{
    AlgoV2Library algo;
    BedTracks tracks;
    quint32 sample = 0;
    QSignalSpy relevant(&algo, &AlgoV2Library::newRelevantMovement);
    // Ten steps of five samples outlast both the 21 samples of the window and the quiet steps
    // needed for Resting. After the ramp to 100, the window is free of it at the fourth step and
    // Resting follows at the eighth.
    auto hold = [&](double at) {
        for (int step = 0; step < 10; ++step)
            feed(algo, tracks, {at, at, at, at, at}, sample);
    };
    hold(0.0); // Init: a movement of 0 that ends at 0 (small, buffered)
    feed(algo, tracks, {20, 40, 60, 80, 100}, sample);
    hold(100.0); // a large movement to 100: relevant
    QCOMPARE(relevant.count(), 1);
    // The relevant movement also empties the buffer, so the movement of 0 from the start no longer
    // counts towards a drift.
    QCOMPARE(algo.bufferedMovementCount(), 0);
    // With sixteen samples at 100 still in the window the variance is about 15.7, just over the
    // limit of 12.2. The machine does see a movement, though a small one.
    feed(algo, tracks, {103, 106, 109, 112, 112}, sample);
    hold(112.0); // a small one
    QCOMPARE(stateName(algo.getMovementState()), QStringLiteral("Resting"));
    QCOMPARE(relevant.count(), 1);
    // The movement from 100 to 112 waits in the buffer, where further small ones could add up with
    // it.
    QCOMPARE(algo.bufferedMovementCount(), 1);
}

ORVANI_TEST_MAIN(TestBedMovement)
#include "tst_bedmovement.moc"
