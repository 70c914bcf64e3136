/*
 * Collects two-second values in sums and counters per class, which close turns into one minute and
 * then resets. The shares pick a class together with its energy equation, a sport period replaces
 * the class but not the energy, and the energy may raise an inactive minute. The last two classes
 * outlive the reset because they can rule out material handling, so minutes must be closed in time
 * order.
 */
#include "MinuteClassifier.h"

namespace Dsp {

MinuteClassifier::MinuteClassifier(double ree, QVector<QPair<quint32, quint32>> sportPeriods)
    : ree(ree)
    , sportPeriods(std::move(sportPeriods))
{
}

void MinuteClassifier::add(int activityClass, double counts, double relativeHeartRate)
{
    // Only positive heart rates enter the mean, which has its own counter, so missing ones do not
    // lower it.
    if (relativeHeartRate > 0) {
        heartRateSum += relativeHeartRate;
        ++heartRateValues;
    }
    countsSum += counts;
    // A class out of range is still counted in values, which lowers each share.
    if (activityClass >= 0 && activityClass < kActivityClassCount)
        ++hits[activityClass];
    ++values;
}

bool MinuteClassifier::inSportPeriod(quint32 sampleNumber) const
{
    for (const auto& period : sportPeriods) {
        if (period.first <= sampleNumber && sampleNumber <= period.second)
            return true;
    }
    return false;
}

MinuteClassifier::Minute MinuteClassifier::close(quint32 sampleNumber)
{
    Minute minute;
    // An empty minute divides by 1, so its shares are 0 and it ends as inactivity.
    const double n = values > 0 ? values : 1;
    const double hr = heartRateValues > 0 ? heartRateSum / heartRateValues : 0.0;
    // Scales a partly filled minute up: 20 values that sum to 400 give 400 / 20 * 30 = 600.
    const double cpm = countsSum / n * kValuesPerMinute;
    auto share = [&](int k) { return hits[k] / n; };
    double ee = 0.0;
    // Of 30 values 21 are enough (0.70), while 20 are not (0.667).
    if (share(ClassWalking) > 0.67) {
        minute.activityClass = ClassWalking;
        ee = 0.5859 * hr - 5.1508;
    } else if (share(ClassMarchWithBackpack) > 0.67) {
        minute.activityClass = ClassMarchWithBackpack;
        ee = 0.781 * hr - 15.9337;
    } else if (share(ClassRunning) > 0.67) {
        minute.activityClass = ClassRunning;
        ee = 0.7542 * hr - 8.78;
    } else if ((share(ClassMaterialHandling) > 0.35
                   && (share(ClassWalking) > 0.25 || share(ClassRunning) > 0.25)
                   && previous != ClassRunning && beforePrevious != ClassRunning)
        || (share(ClassMaterialHandling) > 0.67 && cpm > 0)) {
        minute.activityClass = ClassMaterialHandling;
        ee = 0.0023 * cpm + 0.4485 * hr - 1.5166;
    } else {
        minute.activityClass = ClassInactivity;
        ee = 0.001 * cpm + 0.484 * hr - 4.7964;
    }
    if (inSportPeriod(sampleNumber))
        minute.activityClass = ClassSport;
    if (ee < 0 || hr == 0) {
        minute.activityEnergy = 0.0;
        minute.totalEnergy = ree;
    } else {
        minute.activityEnergy = ee;
        minute.totalEnergy = ee + ree;
        // Sport is set before this test, so a sport minute keeps its class.
        if (minute.activityClass == ClassInactivity && ee >= 2.6) {
            if (ee > 26.2)
                minute.activityClass = ClassIntenseActivity;
            else if (ee > 10.5)
                minute.activityClass = ClassModerateActivity;
            else
                minute.activityClass = ClassLowActivity;
        }
    }
    for (int& hit : hits)
        hit = 0;
    values = 0;
    countsSum = 0.0;
    heartRateSum = 0.0;
    heartRateValues = 0;
    // The older class must be moved on before previous is overwritten.
    beforePrevious = previous;
    previous = minute.activityClass;
    return minute;
}

} // namespace Dsp
