/*
 * Evaluates the bed's force cells along two separate paths. ProvideData() copies a block of raw
 * samples, and DetectBedOccupancy() classifies that block as empty or occupied. MeanAndVariance()
 * condenses a track and, chosen by track id, stores the position mean and variance that
 * stepDetectionStateMachine() reads, so it has to run for the position tracks before a step. When
 * the state machine comes to rest, the finished movement is compared with the last relevant one
 * and announced if it went far enough.
 */
#include "AlgoV2Library.h"

#include "BedModel.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"
#include "medianFilter.h"
#include "mixgaussProb.h"
#include "preprocessData.h"
#include "viterbiPath.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Occupancy model: state 0 bed empty, state 1 bed occupied, trained on the bed sensor's raw
// cell units. Sigma holds variances.
const float kMu[BedModel::kStates] = {230409.03f, 726037.5f};
// As standard deviations these are about 23,630 and 69,532, small against the 495,628 between the
// two means.
const float kSigma[BedModel::kStates] = {558391488.0f, 4834702336.0f};
// Both states start equally likely in each block; the result of the previous block is not carried
// over.
const float kPrior[BedModel::kStates] = {0.5f, 0.5f};
// Each row sums to 1 and strongly favours staying in the same state, so a few outlying samples
// rarely flip the path.
const float kTransmat[BedModel::kStates * BedModel::kStates]
    = {0.9969317f, 0.0030683114f, 0.00221831f, 0.9977817f};
// Occupied when at least this many samples of a block are in state 1.
constexpr int kOccupiedSamples = 25;

// Position lever of each cell along the bed's x axis.
const double kPositionLever[BedModel::kCells] = {40, 325, 325, 40, -40, -325, -325, -40};

// Level limits of the displacement, levels 1 to 9.
const double kDisplacementLimits[9] = {2, 10, 15, 20, 25, 30, 40, 50, 70};

// Running sums of the running average: one per cell.
constexpr int kAverageColumns = int(BedModel::kCells);

} // namespace

AlgoV2Library::AlgoV2Library()
    : runningAverageCurrentSum(kAverageColumns, 0.0)
{
    // The first comparisons are made against a relevant movement at position 0.
    setRelevantMovement();
}

AlgoV2Library::~AlgoV2Library()
{
    qDeleteAll(movementBuffer);
}

// Replaces the held block with a copy, so the caller keeps its own buffer. Returns 1 on success
// and 0 on failure. Unusable arguments leave the previous block in place; a failure after the
// reset leaves none, and DetectBedOccupancy() then returns 0.
quint32 AlgoV2Library::ProvideData(const qint32* data, quint32 numSensors, quint32 numSamples)
{
    if (numSamples == 0 || numSensors != BedModel::kCells || !data)
        return 0;
    pCurrentData.reset();
    iCurrentNumberOfSamples = 0;
    const quint64 values = quint64(numSamples) * BedModel::kCells;
    // Keeps the byte count of the allocation within size_t, which matters where size_t has 32
    // bits.
    if (values > quint64(std::numeric_limits<size_t>::max() / sizeof(qint32)))
        return 0;
    pCurrentData.reset(new (std::nothrow) qint32[size_t(values)]);
    if (!pCurrentData)
        return 0;
    std::copy(data, data + values, pCurrentData.get());
    iCurrentNumberOfSamples = numSamples;
    return 1;
}

// Needs a block of exactly kBlockSamples samples, otherwise returns 0 and keeps the last
// occupancy. The return value 1 means that the block was evaluated, not that the bed is occupied.
quint32 AlgoV2Library::DetectBedOccupancy()
{
    using BedModel::kBlockSamples;
    using BedModel::kStates;
    if (!pCurrentData || iCurrentNumberOfSamples != kBlockSamples)
        return 0;

    std::array<float, kBlockSamples> values {};
    std::array<float, kBlockSamples> smoothed {};
    std::array<float, kStates * kBlockSamples> likelihoods {};
    std::array<int32_t, kBlockSamples> path {};
    preprocessData(
        pCurrentData.get(), kBlockSamples * BedModel::kCells, values.data(), kBlockSamples);
    medianFilter(values.data(), kBlockSamples, smoothed.data(), kBlockSamples);
    mixgaussProb(smoothed.data(), kBlockSamples, kMu, kStates, kSigma, kStates, likelihoods.data(),
        kStates, kBlockSamples);
    viterbiPath(kPrior, kStates, kTransmat, kStates, kStates, likelihoods.data(), kStates,
        kBlockSamples, path.data(), kBlockSamples);

    // Counts the samples decoded as state 1: 24 of them leave the bed empty, 25 make it occupied.
    // The signal goes out only when this differs from the stored state.
    const auto occupiedSamples = std::count(path.begin(), path.end(), 1);
    const bool occupied = occupiedSamples >= kOccupiedSamples;
    if (occupied != bIsOccupied) {
        bIsOccupied = occupied;
        emit occupiedChanged(occupied);
    }
    return 1;
}

double AlgoV2Library::calcTotalForce(QVector<int> sensorData)
{
    // Summed as double, so large cell values cannot overflow an int.
    double sum = 0.0;
    for (int value : qAsConst(sensorData))
        sum += value;
    totalForce = sum;
    emit totalForceChanged(totalForce);
    return totalForce;
}

// Force-weighted mean of the cell levers. With 300 on cell 1, 100 on cell 5 and 0 elsewhere, the
// position is (325 * 300 - 325 * 100) / 400 = 162.5. A wrong number of cells gives 0 without a
// signal; a zero sum gives 0 with one, avoiding the division.
double AlgoV2Library::centerMassPerSample(QVector<int> sensorData)
{
    if (sensorData.size() != int(BedModel::kCells))
        return 0.0;
    double weighted = 0.0;
    double sum = 0.0;
    for (int c = 0; c < sensorData.size(); ++c) {
        weighted += kPositionLever[c] * sensorData.at(c);
        sum += sensorData.at(c);
    }
    const double position = sum == 0.0 ? 0.0 : weighted / sum;
    emit centerOfMassChanged(position);
    return position;
}

QVector<int> AlgoV2Library::quantizeSensorData(QVector<int> sensorData)
{
    QVector<int> quantized(sensorData.size());
    // An arithmetic shift: division by 32 rounded towards minus infinity, also for negatives.
    for (int i = 0; i < sensorData.size(); ++i)
        quantized[i] = int(std::floor(sensorData.at(i) / double(1 << noiseBits)));
    // With the divisor 32, 31 becomes 0, 64 becomes 2 and -1 becomes -1, where integer division
    // would give 0.
    return quantized;
}

QVector<double> AlgoV2Library::runningAverage(QVector<double> sensorData, quint8 windowSize)
{
    // Eight running sums: values beyond the eighth are not averaged.
    const int columns = std::min(sensorData.size(), kAverageColumns);
    // Trimming comes before the new row is added, so the average covers up to windowSize + 1 rows:
    // with 4, up to five. Until then it is taken over the rows held so far.
    while (sensorDataBuffer.size() > int(windowSize)) {
        const QVector<double> oldest = sensorDataBuffer.takeLast();
        for (int i = 0; i < std::min(columns, oldest.size()); ++i)
            runningAverageCurrentSum[i] -= oldest.at(i);
    }
    sensorDataBuffer.prepend(sensorData);
    for (int i = 0; i < columns; ++i)
        runningAverageCurrentSum[i] += sensorData.at(i);
    QVector<double> average(columns);
    const double held = sensorDataBuffer.size();
    for (int i = 0; i < columns; ++i)
        average[i] = runningAverageCurrentSum.at(i) / held;
    return average;
}

void AlgoV2Library::MeanAndVariance(
    Track* sourceTrack, Track* meanTrack, Track* varianceTrack, quint16 windowSize)
{
    if (!sourceTrack || !meanTrack || !varianceTrack || sourceTrack->getNumberOfSamples() == 0)
        return;
    const quint32 last = sourceTrack->getMaxSampleNumber();
    // Avoids unsigned wrap-around near the start of a track: last 5 with a window of 10 begins at
    // 0.
    const quint32 first = last > windowSize ? last - windowSize : 0;
    const ScalarSamplePairs samples = sourceTrack->getScalarSamplePairs(first, last);
    if (samples.second.isEmpty())
        return;
    double sum = 0.0;
    double squares = 0.0;
    for (double value : samples.second) {
        sum += value;
        squares += value * value;
    }
    const double n = samples.second.size();
    const double mean = sum / n;
    // Population variance, divided by n: for 2, 4 and 6 the sum is 12 and the squares 56, giving
    // (56 - 48) / 3, about 2.67.
    const double variance = (squares - sum * sum / n) / n;
    const quint32 at = samples.first.last();
    meanTrack->addScalarSample(at, mean);
    varianceTrack->addScalarSample(at, variance);

    if (varianceTrack->getTrackId() == Track::SNK_FORCE_VARIANCE)
        currentForceVarianceLevel = quantizeForceVariance(variance);
    if (varianceTrack->getTrackId() == Track::SNK_POSITION_VARIANCE)
        currentPositionVariance = variance;
    if (meanTrack->getTrackId() == Track::SNK_POSITION_MEAN)
        currentMeanPosition = mean;
}

quint8 AlgoV2Library::quantizeForceVariance(double forceVariance) const
{
    // Searched from the top, so the highest level exceeded wins. The limits are 25, 100, 225 and
    // so on up to 2025, and are exclusive: a variance of 100 is level 1, 101 is level 2.
    for (int level = 9; level >= 1; --level) {
        const double limit = double(5 * level) * double(5 * level);
        if (forceVariance > limit)
            return quint8(level);
    }
    return 0;
}

quint8 AlgoV2Library::quantizeDisplacement(double displacement) const
{
    // The direction does not count: -22 exceeds 20 but not 25 and gives level 4.
    const double magnitude = std::fabs(displacement);
    for (int level = 9; level >= 1; --level) {
        if (magnitude > kDisplacementLimits[level - 1])
            return quint8(level);
    }
    return 0;
}

bool AlgoV2Library::hasDynamic() const
{
    return currentPositionVariance > EvarX;
}

// Takes one step per call. The transitions write nextMovemementState, which is adopted at the end,
// so a directly connected slot runs while movemementState still holds the old state.
void AlgoV2Library::stepDetectionStateMachine()
{
    switch (movemementState) {
    case Init:
        transitionToMoving();
        break;
    case Moving:
        // Restarts the quiet count, so WaitFinishMovement begins at 0. The call that leaves Moving
        // is not counted: with Ndyn = 3, rest comes on the third quiet call after it.
        noDynamicsSince = 0;
        if (!hasDynamic()) {
            nextMovemementState = WaitFinishMovement;
            emit movementStatusChanged(QStringLiteral("WaitFinishMovement"));
            qCDebug(ovDsp) << " WaitFinishMovement";
        }
        break;
    case WaitFinishMovement:
        if (hasDynamic()) {
            transitionToMoving();
        } else {
            ++noDynamicsSince;
            if (noDynamicsSince >= Ndyn)
                transitionToResting();
        }
        break;
    case Resting:
        if (hasDynamic())
            transitionToMoving();
        break;
    }
    movemementState = nextMovemementState;
}

// Also entered from WaitFinishMovement, so a movement that resumes before rest is measured from
// where it resumes.
void AlgoV2Library::transitionToMoving()
{
    nextMovemementState = Moving;
    currentMovement.setMovementStart(currentMeanPosition);
    emit movementStatusChanged(QStringLiteral("Moving"));
    qCDebug(ovDsp) << " Moving";
}

void AlgoV2Library::transitionToResting()
{
    nextMovemementState = Resting;
    // The end must be set first: detectRelevantMovement() and the displacement level both work on
    // the finished movement.
    currentMovement.setMovementEnd(currentMeanPosition);
    detectRelevantMovement();
    currentDisplacementLevel = quantizeDisplacement(currentMovement.getDisplacement());
    emit movementStatusChanged(QStringLiteral("Resting"));
    qCDebug(ovDsp) << " Resting";
}

// Sorts the finished movement by size: beyond EdLarge it is relevant at once, between EdMin and
// EdLarge it is compared with the last relevant movement, and up to EdMin it is collected in the
// buffer.
void AlgoV2Library::detectRelevantMovement()
{
    const double displacement = currentMovement.getDisplacement();
    qCDebug(ovDsp) << " Displacement: " << displacement << " Limit: " << EdLarge;
    if (std::fabs(displacement) > EdLarge) {
        setRelevantMovement();
        return;
    }
    const double end = currentMovement.getMovementEnd();
    if (std::fabs(displacement) > EdMin) {
        const double distLastStart = std::fabs(lastRelevantMovement.getMovementStart() - end);
        const double distLastEnd = std::fabs(lastRelevantMovement.getMovementEnd() - end);
        qCDebug(ovDsp) << " min movement detected: " << displacement
                 << " distLastStart: " << distLastStart << " distLastEnd: " << distLastEnd;
        // Ignored only if the end lies within EdLarge of both the start and the end of the last
        // relevant movement. Were EdLarge 50 and that movement from 0 to 60, an end at 30 would be
        // ignored and one at 55 would count.
        if (distLastEnd > EdLarge || distLastStart > EdLarge)
            setRelevantMovement();
        return;
    }
    // Small movements since the last relevant one count together: once their end positions
    // spread wider than the large limit, the person has moved as far as one large movement
    // would take them. The spread is that of the buffered ends themselves, so lying away from
    // the bed's centre does not by itself make a small movement relevant.
    auto* copy = new Movement;
    // currentMovement is reused for the next movement, so the buffer needs its own copy, which it
    // owns until the next relevant movement or destruction.
    copy->assign(currentMovement);
    movementBuffer.append(copy);
    double lowest = movementBuffer.first()->getMovementEnd();
    double highest = lowest;
    for (const Movement* movement : qAsConst(movementBuffer)) {
        lowest = std::min(lowest, movement->getMovementEnd());
        highest = std::max(highest, movement->getMovementEnd());
    }
    // Were EdLarge 50, ends at 10, 35 and 65 would spread over 55 and make the third movement
    // relevant.
    if (highest - lowest > EdLarge)
        setRelevantMovement();
}

void AlgoV2Library::setRelevantMovement()
{
    currentMovement.setIsRelevant(true);
    lastRelevantMovement.assign(currentMovement);
    // The buffer holds the small movements since the last relevant one: a new relevant
    // movement starts it afresh, whatever kind it was.
    qDeleteAll(movementBuffer);
    movementBuffer.clear();
    // Emitted after the copy and the clearing, so a directly connected slot finds both done, but
    // before the flag is set. The emission during construction reaches no listener; the flag
    // remains set.
    emit newRelevantMovement();
    hasNewRelevantMovement = true;
}
