#pragma once

#include <QObject>

// One movement of a person in bed: the mean position when it began and when it ended, the
// displacement between them and whether it was judged relevant. No parent; the bed-sensor
// processing keeps its movements by value or owns them.
class Movement : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRelevant READ getIsRelevant)
    Q_PROPERTY(double displacement READ getDisplacement)
public:
    Movement();

    double getMovementStart() const { return movementStart; }
    void setMovementStart(double value) { movementStart = value; }
    double getMovementEnd() const { return movementEnd; }
    // Also sets the displacement: end minus start.
    void setMovementEnd(double value);
    double getDisplacement() const { return displacement; }
    bool getIsRelevant() const { return isRelevant; }
    void setIsRelevant(bool value) { isRelevant = value; }

    void clear();
    void assign(const Movement& other);

private:
    double movementStart = 0.0;
    double movementEnd = 0.0;
    double displacement = 0.0;
    bool isRelevant = false;
};
