#pragma once

#include "FirmwareCommon/common.h"

#include <QString>

class Helper;

// The texts the program shows and logs for the sensor's numbers (states, features, error codes,
// events), activity classes and heart-rate zones, durations and the user's date formats. Texts
// shown to the user are translated under the screens' facade's context ("OrvaniHelper").
namespace DisplayTexts {

QString deviceState(int state);
// The feature's firmware name; "UNKNOWN_FEATURE" for an index without one.
QString featureName(FeatureFlagIndex index);
// The firmware's name of the code; "ERROR CODE <n> NOT UNDERSTOOD" for any other number.
QString fwError(FW_ERROR_CODES code);
QString mpuMode(MPU_MODES mode);
QString activityState(ActivityStates state);
// The translated name of an activity class; empty for a number without one.
QString activityClassName(int index);
QString hrZone(quint8 heartZone);
QString eventName(EventIDs event);
QString connected(bool connected);
QString scanStatus(bool scanning);

// "hh:mm:ss:fff", hours not limited to 24.
QString msToTimeString(quint32 ms);
// "52:13" gives 4.0; anything unusable gives 1.0.
double parseGearRatio(const QString& ratio);

// The settings' "dateFormat", "timeFormat" and both joined by a blank.
QString dateFormat(Helper& settings);
QString timeFormat(Helper& settings);
QString dateTimeFormat(Helper& settings);
// The date-time format with ".", "/", ":" turned into "-" and blanks into "_".
QString dateTimeFilenameFormat(Helper& settings);

} // namespace DisplayTexts
