#pragma once

#include "Sanvik/Datalayer/Movement.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class Track;

// Turns the readings of the bed sensor's eight load cells into bed state.
//
// Occupancy: the owner hands over a block of 50 samples (ProvideData) and asks for a decision
// (DetectBedOccupancy); a two-state hidden Markov model decides whether the bed is occupied and
// occupiedChanged() reports each change.
// Movement: total force, weight and centre of mass per sample; windowed mean and variance of
// tracks (MeanAndVariance), and from the mean position and position variance a movement state
// machine (stepDetectionStateMachine) that finds where movements start and end, judges their
// relevance and grades displacement and force variance into levels 0 to 9.
//
// No thread, timer or lock of its own: it works only when its owner calls it, in the owner's
// thread, and emits its signals synchronously. It reads no settings and writes no files.
class AlgoV2Library : public QObject
{
    Q_OBJECT
public:
    enum movementDetectionStates { Init = 0, Moving = 1, Resting = 2, WaitFinishMovement = 3 };
    Q_ENUM(movementDetectionStates)

    static constexpr double kWeightFactor = 1.4144;

    AlgoV2Library();
    ~AlgoV2Library() override;

    // --- Occupancy ---

    // Copies a block of numSamples samples of numSensors (8) cells; 1 when taken, 0 when the
    // counts do not fit (the stored block then stays) or the copy cannot be allocated.
    quint32 ProvideData(const qint32* data, quint32 numSensors, quint32 numSamples);
    // Evaluates the stored block; 0 (and nothing else) unless it holds exactly 50 samples.
    quint32 DetectBedOccupancy();
    quint32 GetIsOccupied() const { return bIsOccupied ? 1 : 0; }

    // --- Force, position and movement ---

    double calcTotalForce(QVector<int> sensorData);
    double getWeightFactor() const { return kWeightFactor; }
    double getTotalWeight() const { return totalForce * kWeightFactor; }
    double centerMassPerSample(QVector<int> sensorData);
    QVector<int> quantizeSensorData(QVector<int> sensorData);
    QVector<double> runningAverage(QVector<double> sensorData, quint8 windowSize);
    void MeanAndVariance(
        Track* sourceTrack, Track* meanTrack, Track* varianceTrack, quint16 windowSize);
    void stepDetectionStateMachine();
    void detectRelevantMovement();

    double getCurrentMeanPosition() const { return currentMeanPosition; }
    double getCurrentPositionVariance() const { return currentPositionVariance; }
    quint8 getCurrentDisplacementLevel() const { return currentDisplacementLevel; }
    quint8 getCurrentForceVarianceLevel() const { return currentForceVarianceLevel; }
    quint8 quantizeForceVariance(double forceVariance) const;
    QObject* getLastRelevantMovement() { return &lastRelevantMovement; }
    double getLastRelevantDisplacement() const { return lastRelevantMovement.getDisplacement(); }
    movementDetectionStates getMovementState() const { return movemementState; }
    quint16 getNoDynamicsSince() const { return noDynamicsSince; }
    int bufferedMovementCount() const { return movementBuffer.size(); }

    // Set whenever a relevant movement is recorded; never cleared here.
    bool hasNewRelevantMovement = false;

signals:
    void occupiedChanged(bool occupied);
    void centerOfMassChanged(double position);
    void totalForceChanged(double force);
    void newRelevantMovement();
    void movementStatusChanged(QString status);

private:
    bool hasDynamic() const;
    void transitionToMoving();
    void transitionToResting();
    void setRelevantMovement();
    quint8 quantizeDisplacement(double displacement) const;

    movementDetectionStates movemementState = Init;
    movementDetectionStates nextMovemementState = Init;
    bool bIsOccupied = false;
    std::unique_ptr<qint32[]> pCurrentData;
    quint32 iCurrentNumberOfSamples = 0;
    QList<QVector<double>> sensorDataBuffer;
    QVector<double> runningAverageCurrentSum;
    const quint8 noiseBits = 5;
    double currentPositionVariance = 0.0;
    double currentMeanPosition = 0.0;
    double totalForce = 0.0;
    double EvarX = 12.2;
    double EdLarge = 40.0;
    double EdMin = 20.0;
    quint16 Ndyn = 4;
    quint16 noDynamicsSince = 0;
    Movement lastRelevantMovement;
    Movement currentMovement;
    QList<Movement*> movementBuffer;
    quint8 currentDisplacementLevel = 0;
    quint8 currentForceVarianceLevel = 0;
};
