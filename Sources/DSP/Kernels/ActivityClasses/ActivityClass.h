#pragma once

namespace Dsp {

// The activity classes of the activity monitoring, as stored in the class tracks.
enum ActivityClass {
    ClassInactivity = 0,
    ClassLowActivity = 1,
    ClassWalking = 2,
    ClassMarchWithBackpack = 3,
    ClassMaterialHandling = 4,
    ClassModerateActivity = 5,
    ClassRunning = 6,
    ClassSport = 7,
    ClassIntenseActivity = 8,
};
constexpr int kActivityClassCount = 9;

// The class of 2 s of activity from the hip counts, the step rate (steps per second), the
// backpack counts and the heart rate above rest: running, walking (marching when the backpack
// moves too), material handling (moving without steps with the heart rate raised), else
// inactivity.
int activityClassOfTwoSeconds(
    double counts, double stepsPerSecond, double backpackCounts, double relativeHeartRate);

} // namespace Dsp
