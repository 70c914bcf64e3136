/*
 * Turns device codes, states and user settings into text for display, logs and file names. Codes
 * that run without gaps are looked up in tables after a bounds check, the others go through a
 * switch, and nearly every lookup has a fallback text for values it does not know. Some texts pass
 * through Qt's translation, while firmware and feature names stay as they are. The date functions
 * build on each other and read the settings anew at each call, so a changed format shows at the
 * next one.
 */
#include "DisplayTexts.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QStringList>

namespace DisplayTexts {

namespace {

// The position is the state number, so 2 gives "Idle", and a new text inserted in the middle would
// shift all that follow. The macro only marks the text for translation; its context has to match
// the one screenText() looks up, or the English text is shown.
const char* const kDeviceStates[] = {
    QT_TRANSLATE_NOOP("OrvaniHelper", "Initializing"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Hardware Error"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Idle"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Waiting To Record"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Running"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Paused"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Low Battery"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Not Connected"),
};

// Indexed by FeatureFlagIndex.
const char* const kFeatureNames[] = {
    "FEATURE_TIMED_IDENTIFY",
    "FEATURE_IDLE_SHUTDOWN",
    "FEATURE_SENSOR_TEST",
    "FEATURE_DEBUG_MESSAGES",
    "FEATURE_LIVE_USB",
    "FEATURE_LIVE_BT",
    "FEATURE_RECORD",
    "FEATURE_ENTER_BT_OTA_MODE",
    "FEATURE_FREQ_MEAS",
    "FEATURE_EVENT_LOGGER",
    "FEATURE_LED_ALIVE_DEVCOLOR",
    "FEATURE_LED_RECORDING",
    "FEATURE_LED_SAMPLING",
    "FEATURE_LED_ALIVE_BLINK",
    "FEATURE_LED_BT_ACTIVITY",
    "FEATURE_LED_IDENTIFY",
    "FEATURE_REC_ON_TIME",
    "FEATURE_DISABLE_CHARGING",
    "FEATURE_BTLE_ADVERTISING",
    "FEATURE_BT_ENABLED",
    "FEATURE_RECORDING_PAUSABLE",
    "FEATURE_BTLE_HR_SLEEPABLE",
    "FEATURE_COM_TEST",
    "FEATURE_POWER_MANAGER",
    "FEATURE_SAMPLE",
    "FEATURE_STREAM_TIMEOUT",
    "FEATURE_DECA_ALWAYS_ACTIVE",
    "FEATURE_DECA_ROLE",
    "FEATURE_DECA_TIMEMASTER",
    "FEATURE_SYNC_ON_START",
    "FEATURE_CHARGE_ANIMATION",
    "FEATURE_LOW_POWER_MODE",
};

// Indexed by the negated FW_ERROR_CODES value.
const char* const kFwErrorNames[] = {
    "COMMAND_RESULT_SUCCESS",
    "ERROR_ALREADY_RECORDING",
    "ERROR_PARTLY_FAILED",
    "ERROR_BASE_FREQ_INVALID",
    "ERROR_NOT_SAMPLING",
    "ERROR_TRACK_NOT_ADDED",
    "ERROR_LOW_BATTERY",
    "ERROR_DELETE_FLASH_PAGE",
    "ERROR_GET_FLASH_PAGE",
    "ERROR_COMMAND_NOT_IMPLEMENTED",
    "ERROR_READ_SETTINGS_FAILED",
    "ERROR_TRACK_DATA_NOT_AVAILABLE",
    "ERROR_FLASH_ADDRESS",
    "ERROR_ALREADY_UPLOADING",
    "ERROR_INCORRECT_ARGUMENT_LENGTH",
    "ERROR_NO_MESSAGE_FOUND",
    "ERROR_ALREADY_SAMPLING",
    "ERROR_INVALID_POWERMAN_ID",
    "ERROR_BTLE_NOT_IDLE",
    "ERROR_START_TIME_INVALID",
    "ERROR_DEVICE_NOT_IDLE",
    "ERROR_MESSAGE_NOT_UNDERSTOOD",
};

// Indexed by MERELclasses.
const char* const kActivityClasses[] = {
    QT_TRANSLATE_NOOP("QObject", "Inactivity"),
    QT_TRANSLATE_NOOP("QObject", "Low Activity"),
    QT_TRANSLATE_NOOP("QObject", "Walking"),
    QT_TRANSLATE_NOOP("QObject", "March With Backpack"),
    QT_TRANSLATE_NOOP("QObject", "Material Handling"),
    QT_TRANSLATE_NOOP("QObject", "Moderate Activity"),
    QT_TRANSLATE_NOOP("QObject", "Running"),
    QT_TRANSLATE_NOOP("QObject", "Sport"),
    QT_TRANSLATE_NOOP("QObject", "Intense Activity"),
};

const char* const kHeartRateZones[] = {
    QT_TRANSLATE_NOOP("OrvaniHelper", "Resting"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Very Light"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Light"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Moderate"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Hard"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Maximum"),
};

// Takes the array by reference, so passing a plain pointer fails to compile instead of giving a
// wrong count. The int result compares with signed indexes without a sign conversion.
template <typename T, int N> constexpr int countOf(T (&)[N])
{
    return N;
}

QString screenText(const char* text)
{
    return QCoreApplication::translate("OrvaniHelper", text);
}

} // namespace

QString deviceState(int state)
{
    if (state >= 0 && state < countOf(kDeviceStates))
        return screenText(kDeviceStates[state]);
    return screenText("Unknown Device State");
}

QString featureName(FeatureFlagIndex index)
{
    const int i = int(index);
    if (i >= 0 && i < countOf(kFeatureNames))
        return QString::fromLatin1(kFeatureNames[i]);
    return QStringLiteral("UNKNOWN_FEATURE");
}

QString fwError(FW_ERROR_CODES code)
{
    const int value = int(code);
    // Error codes count downwards from zero: -6 gives index 6, ERROR_LOW_BATTERY, and -21 is the
    // last one with a name. The sign test has to stay, since a code of 3 would pass the second
    // test as -3 and read before the table.
    if (value <= 0 && -value < countOf(kFwErrorNames))
        return QString::fromLatin1(kFwErrorNames[-value]);
    return QStringLiteral("ERROR CODE ") + QString::number(value)
        + QStringLiteral(" NOT UNDERSTOOD");
}

QString mpuMode(MPU_MODES mode)
{
    // Without a default label the compiler can warn when a new mode has no case. A number outside
    // the enumeration drops out of the switch and is shown in the fallback.
    switch (mode) {
    case MPU_MODE_MOTION_IRQ:
        return QStringLiteral("Motion IRQ");
    case MPU_MODE_SAMPLING:
        return QStringLiteral("Sampling");
    }
    return QStringLiteral("Unknown MPU mode: ") + QString::number(int(mode));
}

QString activityState(ActivityStates state)
{
    switch (state) {
    case Sleeping:
        return QStringLiteral("Sleeping");
    case Active:
        return QStringLiteral("Active");
    case AboutToSleep:
        return QStringLiteral("AboutToSleep");
    case DeepSleep:
        return QStringLiteral("DeepSleep");
    }
    return QStringLiteral("Unknown Activity State");
}

QString activityClassName(int index)
{
    // These texts use the "QObject" context, so "Running" here is translated separately from the
    // device state of the same name. An index out of range gives an empty string, not a fallback
    // text.
    if (index >= 0 && index < countOf(kActivityClasses))
        return QCoreApplication::translate("QObject", kActivityClasses[index]);
    return QString();
}

QString hrZone(quint8 heartZone)
{
    // The type is unsigned, so the upper bound is enough: 5 gives "Maximum", 6 gives "Unknown".
    if (heartZone < countOf(kHeartRateZones))
        return screenText(kHeartRateZones[heartZone]);
    return screenText("Unknown");
}

QString eventName(EventIDs event)
{
    switch (event) {
    case EVENT_DEVICE_BOOTED:
        return QStringLiteral("Device Booted");
    case EVENT_HW_TEST_FINISHED:
        return QStringLiteral("Hardware test finished");
    case EVENT_RECORDING:
        return QStringLiteral("Recording changed");
    case EVENT_POWERMAN_STATE:
        return QStringLiteral("PowerState changed");
    case EVENT_BATTERY:
        return QStringLiteral("Battery Voltage");
    case EVENT_MPU_MODE:
        return QStringLiteral("MPU mode changed");
    case EVENT_INTERRUPT_PIN:
        return QStringLiteral("GPIO Interrupt");
    case EVENT_SPI:
        return QStringLiteral("SPI Event");
    case EVENT_BTLE_STATE: // has no text of its own
        break;
    }
    return QStringLiteral("Unknown Event");
}

QString connected(bool connected)
{
    return connected ? QCoreApplication::translate("QObject", "connected")
                     : QCoreApplication::translate("QObject", "disconnected");
}

QString scanStatus(bool scanning)
{
    return scanning ? QCoreApplication::translate("QObject", "Scanning")
                    : QCoreApplication::translate("QObject", "Scan");
}

// Hours, minutes, seconds and milliseconds, padded with zeros: 3723045 gives "01:02:03:045". The
// widths are minimums and hours do not roll over into days, so the largest input, 4294967295,
// gives "1193:02:47:295".
QString msToTimeString(quint32 ms)
{
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3:%4")
        .arg(ms / 3600000, 2, 10, zero)
        .arg((ms % 3600000) / 60000, 2, 10, zero)
        .arg((ms % 60000) / 1000, 2, 10, zero)
        .arg(ms % 1000, 3, 10, zero);
}

double parseGearRatio(const QString& ratio)
{
    // Empty parts are kept: "3:" yields two parts and is caught by the zero test below, while "3"
    // and "1:2:3" stop here.
    const QStringList parts = ratio.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        qCDebug(ovApp).noquote() << "GearRatio to parse had incorrect format: " + ratio;
        return 1.0;
    }
    const double first = parts.at(0).toDouble();
    const double second = parts.at(1).toDouble();
    if (first == 0.0 || second == 0.0) {
        qCDebug(ovApp).noquote() << " Gearratio cotainted zero " + ratio;
        return 1.0;
    }
    return first / second;
}

QString dateFormat(Helper& settings)
{
    return settings.getSetting(QStringLiteral("dateFormat")).toString();
}

QString timeFormat(Helper& settings)
{
    return settings.getSetting(QStringLiteral("timeFormat")).toString();
}

QString dateTimeFormat(Helper& settings)
{
    return dateFormat(settings) + QLatin1Char(' ') + timeFormat(settings);
}

QString dateTimeFilenameFormat(Helper& settings)
{
    // Works on a copy, so the stored formats keep their separators. The result is still a pattern,
    // not a finished name: "dd.MM.yy hh:mm:ss" becomes "dd-MM-yy_hh-mm-ss". A slash would
    // otherwise split the path, and Windows does not allow colons in file names.
    QString format = dateTimeFormat(settings);
    format.replace(QLatin1Char('.'), QLatin1Char('-'));
    format.replace(QLatin1Char('/'), QLatin1Char('-'));
    format.replace(QLatin1Char(':'), QLatin1Char('-'));
    format.replace(QLatin1Char(' '), QLatin1Char('_'));
    return format;
}

} // namespace DisplayTexts
