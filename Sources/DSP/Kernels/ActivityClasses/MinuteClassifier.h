#pragma once

#include "ActivityClass.h"

#include <QPair>
#include <QVector>

namespace Dsp {

// Groups 2 s classes into minutes and gives each minute its class and its energy expenditure:
// the class that fills more than two thirds of the minute (walking, marching, running), or
// material handling, else inactivity; the activity energy (kJ/min) by that class's equation on
// the mean heart rate above rest and the counts per minute; minutes inside an annotated sport
// period are sport; an inactive minute with activity energy from 2.6 up becomes low, moderate
// or intense activity. Without heart rate (or with a negative estimate) the activity energy is
// 0 and the total is the resting energy.
class MinuteClassifier
{
public:
    static constexpr int kValuesPerMinute = 30;

    struct Minute
    {
        int activityClass = ClassInactivity;
        double activityEnergy = 0.0;
        double totalEnergy = 0.0;
    };

    // ree: resting energy in kJ/min; sportPeriods: annotated (from, to) sample-number ranges,
    // both ends included.
    MinuteClassifier(double ree, QVector<QPair<quint32, quint32>> sportPeriods);

    void add(int activityClass, double counts, double relativeHeartRate);
    int valuesInMinute() const { return values; }
    // Closes the minute whose last 2 s value lies at sampleNumber.
    Minute close(quint32 sampleNumber);

private:
    bool inSportPeriod(quint32 sampleNumber) const;

    double ree;
    QVector<QPair<quint32, quint32>> sportPeriods;
    int hits[kActivityClassCount] = {};
    int values = 0;
    double countsSum = 0.0;
    double heartRateSum = 0.0;
    int heartRateValues = 0;
    int previous = ClassInactivity;
    int beforePrevious = ClassInactivity;
};

} // namespace Dsp
