#pragma once

#include <QString>

class Kit;

// What the edition exporters read of a kit, from the kit's attribute map (the edition kit
// classes keep their values there under the same numbers), so an export works with any kit
// record the measurement holds.
namespace ExportKitValues {

// Attribute numbers shared by the edition kits.
constexpr int kAttrKitState = 0;
constexpr int kAttrName = 1;
// Activity monitoring: hip and backpack sensor; running: left and right foot sensor.
constexpr int kAttrFirstSerial = 2;
constexpr int kAttrSecondSerial = 3;
constexpr int kAttrRestingHrSystem = 7;
constexpr int kAttrRestingHrUser = 8;
constexpr int kAttrAge = 9;
constexpr int kAttrRee = 13;
constexpr int kAttrMaxHrSystem = 14;
constexpr int kAttrMaxHrUser = 15;

// The person's, athlete's or player's name (attribute 1 as text).
QString name(Kit* kit);
// A serial kept as hexadecimal text; 0 when empty or not a number.
quint64 serial(Kit* kit, int attribute);
// The activity-monitoring person values: the user's value when above 0, else the processing's
// when above 0 (for the maximum: above the age prediction), else the default.
double restingHeartRate(Kit* kit);
double maximumHeartRate(Kit* kit);
// Resting energy expenditure in kJ/min; 0 when unset.
double restingEnergyExpenditure(Kit* kit);

} // namespace ExportKitValues
