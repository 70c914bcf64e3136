/*
 * Turns a track identifier into a filled TrackSettings: label, unit, variable name, scale, value
 * range and, for multi-column tracks, a list of column descriptions. Construction sets fallback
 * texts built from the identifier, a sorted constant table then overrides them when it holds a
 * matching entry, and switches on the identifier add lookup tolerance, update flag and columns.
 * The table says nothing about columns, so a new vector track needs both a table entry and a case
 * in addColumns. Columns are heap objects held by raw pointer: whoever asks for full settings also
 * receives them, and deleteVectorIndices releases them.
 */
#include "TrackSettings.h"

#include "Datalayer/VectorIndex.h"
#include "DisplayTexts.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>

namespace {

// One catalogue entry. Labels marked translatable are looked up in the context "QObject" at
// every lookup; units, variable names and the other labels are fixed texts.
struct CatalogueEntry
{
    // Search key of findEntry. It has to be unique and larger than the identifier of the entry
    // before it, so a new entry goes to its sorted place in the table and not simply to the end.
    Track::TrackIDs id;
    // Copied to the settings as it stands. It does not create any columns: addColumns decides that
    // from the identifier alone, so a Vector entry without a case there would end up with a
    // VectorLength of 0.
    TrackType type;
    // Describes the track as a whole. Columns carry their own flag, and the two can differ: the
    // entry for DW1000_TOA is signed while its three columns are unsigned.
    bool isSigned;
    // Chooses between a lookup through translated() and a plain copy of the label. An entry that
    // sets this should wrap its label in QT_TRANSLATE_NOOP, because that macro is what lets Qt's
    // lupdate tool find the text; at run time the macro yields just the literal.
    bool translatable;
    // A plain C string, like the unit and the variable name, so that the whole table can be
    // constexpr and the order check can run at compile time. A QString member would rule that out.
    const char* label;
    // Replaces the "-" set by the constructor. For vector tracks it may be a description such as
    // "3D Position", while the real units sit in the columns ("m" in that case).
    const char* unit;
    // Not unique, so it cannot serve as a key: MPU9250_ACC_X_RAW and MPU9250_ACC_X_MPL both use
    // "AccX", and MS5637_ASL and DSP_ABOVE_SEA_LEVEL both use "altitude".
    const char* varName; // nullptr: the default variable name stays
    // For vector tracks the columns have a scale of their own. The magnetometer vectors state 0.15
    // here and again in addColumns, so a change has to be made in both places.
    double scale;
    // A value of -1 stands for no preferred precision, the same convention as in the columns. The
    // type is narrower than the qint16 used for columns.
    qint8 precision;
    // Lower end of the value range, copied together with maxY without any check or scaling. The
    // entries keep minY below maxY, and nothing at run time would notice a swapped pair.
    double minY;
    double maxY;
};

// Identifiers that keep every default have no entry. Ascending by identifier.
constexpr CatalogueEntry kCatalogue[] = {
    {Track::MPU9250_ACC_X_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. X"), "g",
        "AccX", 1.0, -1, -16.0, 16.0},
    {Track::MPU9250_ACC_Y_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. Y"), "g",
        "AccY", 1.0, -1, -16.0, 16.0},
    {Track::MPU9250_ACC_Z_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. Z"), "g",
        "AccZ", 1.0, -1, -16.0, 16.0},
    {Track::MPU9250_ACC_XYZ_RAW, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "Acceleration"),
        "g", nullptr, 1.0, -1, -16.0, 16.0},
    {Track::MPU9250_GYR_X_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. X"), "deg/s",
        "GyrX", 1.0, -1, -2000.0, 2000.0},
    {Track::MPU9250_GYR_Y_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. Y"), "deg/s",
        "GyrY", 1.0, -1, -2000.0, 2000.0},
    {Track::MPU9250_GYR_Z_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. Z"), "deg/s",
        "GyrZ", 1.0, -1, -2000.0, 2000.0},
    {Track::MPU9250_GYR_XYZ_RAW, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "Rotation"),
        "deg/s", nullptr, 1.0, -1, -2000.0, 2000.0},
    {Track::MPU9250_MAG_X_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. X"), "uT",
        "MagX", 0.15, -1, -4800.0, 4800.0},
    {Track::MPU9250_MAG_Y_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Y"), "uT",
        "MagY", 0.15, -1, -4800.0, 4800.0},
    {Track::MPU9250_MAG_Z_RAW, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Z"), "uT",
        "MagZ", 0.15, -1, -4800.0, 4800.0},
    {Track::MPU9250_MAG_XYZ_RAW, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "Magnetic Field"),
        "uT", nullptr, 0.15, -1, -4800.0, 4800.0},
    {Track::MPU9250_FUS_Q_DMP, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "Quat 6 Axis DMP"),
        "-", "Quat6DMP", 1.0, -1, -17.0, 17.0},
    {Track::MPU9250_FUS_Q_FUS, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis MPL"),
        "-", "Quat9MPL", 1.0, -1, -17.0, 17.0},
    {Track::MPU9250_ACC_X_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. X MPL"), "g",
        "AccX", 1.0, -1, -16.0, 16.0},
    {Track::MPU9250_ACC_Y_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. Y MPL"), "g",
        "AccY", 1.0, -1, -16.0, 16.0},
    {Track::MPU9250_ACC_Z_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. Z MPL"), "g",
        "AccZ", 1.0, -1, -16.0, 16.0},
    {Track::MPU9250_ACC_XYZ_MPL, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Acceleration MPL"), "g", nullptr, 1.0, -1, -16.0, 16.0},
    {Track::MPU9250_GYR_X_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. X MPL"),
        "deg/s", "GyrX", 1.0, -1, -2000.0, 2000.0},
    {Track::MPU9250_GYR_Y_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. Y MPL"),
        "deg/s", "GyrY", 1.0, -1, -2000.0, 2000.0},
    {Track::MPU9250_GYR_Z_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. Z MPL"),
        "deg/s", "GyrZ", 1.0, -1, -2000.0, 2000.0},
    {Track::MPU9250_GYR_XYZ_MPL, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "Rotation MPL"),
        "deg/s", nullptr, 1.0, -1, -2000.0, 2000.0},
    {Track::MPU9250_MAG_X_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. X MPL"), "uT",
        "MagX", 0.15, -1, -4800.0, 4800.0},
    {Track::MPU9250_MAG_Y_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Y MPL"), "uT",
        "MagY", 0.15, -1, -4800.0, 4800.0},
    {Track::MPU9250_MAG_Z_MPL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Z MPL"), "uT",
        "MagZ", 0.15, -1, -4800.0, 4800.0},
    {Track::MPU9250_MAG_XYZ_MPL, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Magnetic Field MPL"), "uT", nullptr, 0.15, -1, -4800.0,
        4800.0},
    {Track::MS5637_PRESS, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Pressure"), "mbar",
        "pressure", 0.01, 0, 500.0, 1200.0},
    {Track::MS5637_TEMP, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Temperature"), "celsius",
        "temperature", 0.01, -1, -20.0, 50.0},
    {Track::MS5637_ASL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Altitude"), "m asl",
        "altitude", 0.01, -1, 0.0, 4000.0},
    {Track::MS5637_PRESS_MEDIAN, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Pressure Median"), "mbar", "pressure median", 0.01, 0, 500.0,
        1200.0},
    {Track::MS5637_PRESS_FILT, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Pressure Filt"),
        "mbar", "pressure", 0.01, 0, 500.0, 1200.0},
    {Track::GPIO_BATT_VOLT, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Battery Voltage"),
        "mV", "battVoltage", 1.0, 0, 2000.0, 4300.0},
    {Track::GPIO_CHARGE_STATE, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Charging State"),
        "isCharging", "chargeState", 1.0, -1, -17.0, 17.0},
    {Track::GPIO_CHARGE_CURRENT, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Battery Charge Current"), "mA", "chargeCurrent", 1.0, 0, 0.0,
        150.0},
    {Track::GPIO_ADC_CH3, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "ADC Value Channel 3"),
        "value@3V3ref", "ADCvalueCH3", 1.0, -1, -17.0, 17.0},
    {Track::GPIO_ADC_CH4, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "ADC Value Channel 4"),
        "value@3V3ref", "ADCvalueCH4", 1.0, -1, -17.0, 17.0},
    {Track::GPIO_FRQ_CH0, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Freq Chnl0"), "Hz",
        "Frq0", 1.0, 0, 0.0, 2000.0},
    {Track::GPIO_FRQ_CH1, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Freq Chnl1"), "Samples",
        "Frq1", 1.0, 0, 0.0, 6000.0},
    {Track::GPIO_FRQ_CH2, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Freq Chnl2"), "Samples",
        "Frq2", 1.0, 0, 0.0, 6000.0},
    {Track::DW1000_RANGE, Scalar, true, false, "DecaRange", "m", "Range", 1.0, -1, 0.0, 300.0},
    {Track::DW1000_DECA_STATS, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "UWB Stats"), "dBm",
        "DecaStats", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_TOA, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "Decawave TOA"),
        "Time Of Arrival", "DecaTOA", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_TDOA, Scalar, true, false, "TDOA", "-", "TDOA", 1.0, 0, -17.0, 17.0},
    {Track::DW1000_3DPOSITION, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position"), "3D Position", "DecaPosition", 1.0, -1,
        -17.0, 17.0},
    {Track::DW1000_3DPOSITION_MEDIAN, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Median"), "3D Position",
        "DecaPositionMedian", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_TOA_PAYLOAD, DecaBlob, true, true, QT_TRANSLATE_NOOP("QObject", "Payload"),
        "Raw Payload", "DecaTOApayload", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_NETWORK_STATS, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Network Stats"), "", "DecawaveNetworkStats", 1.0, -1,
        -17.0, 17.0},
    {Track::DW1000_3DPOSITION_REF1, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 1"), "3D Position", "DecaPosition", 1.0,
        -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_REF2, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 2"), "3D Position", "DecaPosition", 1.0,
        -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_REF3, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 3"), "3D Position", "DecaPosition", 1.0,
        -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_REF4, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 4"), "3D Position", "DecaPosition", 1.0,
        -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_REF5, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 5"), "3D Position", "DecaPosition", 1.0,
        -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_REF6, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 6"), "3D Position", "DecaPosition", 1.0,
        -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_MEDIAN_REF1, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 1"), "3D Position",
        "DecaPositionMedian", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_MEDIAN_REF2, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 2"), "3D Position",
        "DecaPositionMedian", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_MEDIAN_REF3, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 3"), "3D Position",
        "DecaPositionMedian", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_MEDIAN_REF4, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 4"), "3D Position",
        "DecaPositionMedian", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_MEDIAN_REF5, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 5"), "3D Position",
        "DecaPositionMedian", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_MEDIAN_REF6, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 6"), "3D Position",
        "DecaPositionMedian", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_SPEED, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Speed Calculation Deca"), "m/s", "SpeedFromDecaPosition", 1.0,
        4, 0.0, 10.0},
    {Track::DW1000_SPRINTS, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Sprints Detection Deca"), "m/s", "SprintsDetection", 1.0, 4,
        0.0, 10.0},
    {Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position All references"), "3D Position",
        "DecaPosition", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_SMOOTH_MEDIAN, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position smoothed median"), "3D Position",
        "DecaPosition", 1.0, -1, -17.0, 17.0},
    {Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Decawave Position smoothed median average"), "3D Position",
        "DecaPosition", 1.0, -1, -17.0, 17.0},
    {Track::BLE_HEARTRATE, Scalar, false, false, "Heart Rate", "bpm", "Heart Rate", 1.0, 0, 0.0,
        300.0},
    {Track::BLE_RR_INTERVAL, Scalar, false, false, "RR Interval", "ms", "RRInterval", 1.0, 0, 200.0,
        1500.0},
    {Track::SNK_BED_SENSOR_TRACK_RAW, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "SNK BedSensor Raw"), "", "SNKBedSensor", 1.0, -1, -17.0,
        17.0},
    {Track::SNK_BED_SENSOR_TRACK, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "SNK BedSensor"),
        "", "SNKBedSensor", 1.0, -1, -17.0, 17.0},
    {Track::SNK_POSITION, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Position, COM x"), "mm",
        "CenterOfMassX", 1.0, -1, -400.0, 400.0},
    {Track::SNK_POSITION_MEAN, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Position MEAN"),
        "-", "PositionMean", 1.0, -1, -400.0, 400.0},
    {Track::SNK_POSITION_VARIANCE, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Position Variance"), "-", "PositionVariance", 1.0, -1,
        -1000.0, 1000.0},
    {Track::SNK_TOTAL_FORCE, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Total Force"), "-",
        "TotalForce", 1.0, -1, -1000.0, 1000.0},
    {Track::SNK_SUMMARY_1s, Vector, true, false, "SNK", "-", "SNK", 1.0, -1, -17.0, 17.0},
    {Track::SNK_SUMMARY_60s, Vector, true, false, "SNK", "-", "SNK", 1.0, -1, -17.0, 17.0},
    {Track::USER_TAG_ONE, VariantMap, true, false, "User Tag One", "-", "UserTagOne", 1.0, -1, 0.0,
        2000.0},
    {Track::USER_TAG_ONE_STAT, VariantMap, true, false, "Statistic user tag one", "-",
        "StatUserTagOne", 1.0, -1, 0.0, 2000.0},
    {Track::DSP_CHANNEL0, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "UserAlgo0"), "?",
        "UsrAlgoChnl0", 1.0, -1, -17.0, 17.0},
    {Track::DSP_CHANNEL1, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "UserAlgo1"), "?",
        "UsrAlgoChnl1", 1.0, -1, -17.0, 17.0},
    {Track::DSP_CHANNEL2, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "UserAlgo2"), "?",
        "UsrAlgoChnl2", 0.00048828125, -1, -17.0, 17.0},
    {Track::DSP_SQUAT_JUMP_TIME, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Jump Height"),
        "cm", "JumpHeight", 1.0, -1, -17.0, 17.0},
    {Track::DSP_SQUAT_JUMP_STATE, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Jump State"),
        "State", "JumpState", 1.0, 0, -17.0, 17.0},
    {Track::DSP_GROUND_CONTACT_TIME, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Ground Contact Time"), "ms", "GCT", 1.0, 0, 10.0, 300.0},
    {Track::DSP_GROUND_CONTACT_STATE, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Ground Contact Time State"), "State", "GCTState", 1.0, 0,
        -17.0, 17.0},
    {Track::DSP_GROUND_CONTACT_TIME_TIME, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Time"), "s", "GCTTime", 1.0, 0, -17.0,
        17.0},
    {Track::DSP_GROUND_CONTACT_TIME_LEFT, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Left"), "ms", "GCT Left", 1.0, 0, -17.0,
        17.0},
    {Track::DSP_GROUND_CONTACT_TIME_RIGHT, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Right"), "ms", "GCT Right", 1.0, 0, -17.0,
        17.0},
    {Track::DSP_GROUND_CONTACT_TIME_V2, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Ground Contact Time V2"), "ms", "GCT", 1.0, 0, 10.0, 300.0},
    {Track::DSP_GROUND_CONTACT_STATE_V2, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Ground Contact Time State V2"), "State", "GCTState", 1.0, 0,
        -17.0, 17.0},
    {Track::DSP_GROUND_CONTACT_TIME_TIME_V2, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Time V2"), "s", "GCTTime", 1.0, 0, -17.0,
        17.0},
    {Track::DSP_CADENCE, Scalar, true, false, "Cadence", "rpm", "Cadence", 1.0, -1, 0.0, 300.0},
    {Track::DSP_TORQUE, Scalar, true, false, "Torque", "Nm", "Torque", 1.0, -1, 0.0, 700.0},
    {Track::DSP_SPEED, Scalar, true, false, "Speed", "km/h", "Speed", 1.0, -1, 0.0, 100.0},
    {Track::DSP_POWER, Scalar, true, false, "Power", "watt", "Power", 1.0, -1, 0.0, 2000.0},
    {Track::DSP_POWER_AVG_PER_ROT, Scalar, true, false, "Average Power per rotation", "watt",
        "AvgPowerPerRotation", 1.0, -1, 0.0, 2000.0},
    {Track::MAG_X_COMP, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. X comp."), "uT",
        "MagX", 0.15, -1, -4800.0, 4800.0},
    {Track::MAG_Y_COMP, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Y comp."), "uT",
        "MagY", 0.15, -1, -4800.0, 4800.0},
    {Track::MAG_Z_COMP, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Z comp."), "uT",
        "MagZ", 0.15, -1, -4800.0, 4800.0},
    {Track::MAG_X_IDEAL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. X ideal"), "uT",
        "MagXideal", 0.15, -1, -4800.0, 4800.0},
    {Track::MAG_Y_IDEAL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Y ideal"), "uT",
        "MagYideal", 0.15, -1, -4800.0, 4800.0},
    {Track::MAG_Z_IDEAL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Z ideal"), "uT",
        "MagZideal", 0.15, -1, -4800.0, 4800.0},
    {Track::ACC_X_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. X earth ref."),
        "g", "AccXEarthRef", 1.0, -1, -16.0, 16.0},
    {Track::ACC_Y_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. Y earth ref."),
        "g", "AccYEarthRef", 1.0, -1, -16.0, 16.0},
    {Track::ACC_Z_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Acc. Z earth ref."),
        "g", "AccZEarthRef", 1.0, -1, -16.0, 16.0},
    {Track::GYR_X_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. X earth ref."),
        "deg/s", "GyrXearthRef", 1.0, -1, -2000.0, 2000.0},
    {Track::GYR_Y_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. Y earth ref."),
        "deg/s", "GyrYearthRef", 1.0, -1, -2000.0, 2000.0},
    {Track::GYR_Z_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Gyr. Z earth ref."),
        "deg/s", "GyrZearthRef", 1.0, -1, -2000.0, 2000.0},
    {Track::MAG_X_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. X earth ref."),
        "uT", "MagXearthRef", 0.15, -1, -4800.0, 4800.0},
    {Track::MAG_Y_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Y earth ref."),
        "uT", "MagYearthRef", 0.15, -1, -4800.0, 4800.0},
    {Track::MAG_Z_EARTH_REF, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. Z earth ref."),
        "uT", "MagZearthRef", 0.15, -1, -4800.0, 4800.0},
    {Track::MAG_EARTH_ANGLE, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Mag. field angle"),
        "-", "MagAngle", 1.0, -1, 0.0, 360.0},
    {Track::FOOTBALL_BALL_CONTACT_INDEX, Scalar, true, false, "BallContact Index", "-",
        "BallContactIndex", 1.0, -1, 0.0, 50.0},
    {Track::RUNNING_SPEED_ESTIMATION, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Speed Estination"), "m/s", "SpeedEstimation", 1.0, 4, 0.0,
        10.0},
    {Track::RUNNING_SPEED_ESTIMATION_RAW, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Speed Estination raw"), "m/s", "SpeedEstimation Raw", 1.0, 4,
        0.0, 10.0},
    {Track::FOOTBALL_BALL_CONTACT_UNIFY, Scalar, true, false, "BallContact All Players", "-",
        "BallContactAllPlayers", 1.0, -1, 0.0, 50.0},
    {Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER, Scalar, true, false, "BallContact Player Code", "-",
        "BallContactPlayerCode", 1.0, -1, 0.0, 50.0},
    {Track::FOOTBALL_PASSES, Vector, true, false, "Passes", "-", "Passes", 1.0, -1, 0.0, 50.0},
    {Track::DSP_GONIO_FOOT, Scalar, true, false, "Goniometry Foot", "degrees", "GoniometryFoot",
        1.0, -1, -360.0, 360.0},
    {Track::DSP_GONIO_KNEE, Scalar, true, false, "Goniometry Knee", "degrees", "GoniometryKnee",
        1.0, -1, -360.0, 360.0},
    {Track::DSP_GONIO_X, Scalar, true, false, "Goniometry X", "degrees", "GoniometryX", 1.0, -1,
        -360.0, 360.0},
    {Track::DSP_GONIO_VEC, Vector, true, false, "GonioMetryVector", "-", "GonioVec", 1.0, -1, -17.0,
        17.0},
    {Track::DSP_GONIO_Y, Scalar, true, false, "Goniometry Y", "degrees", "GoniometryY", 1.0, -1,
        -360.0, 360.0},
    {Track::DSP_GONIO_PITCH, Scalar, true, false, "gonio pitch", "degrees", "GoniometryPitch", 1.0,
        -1, -360.0, 360.0},
    {Track::DSP_GONIO_YAW, Scalar, true, false, "gonio yaw", "degrees", "GoniometryYaw", 1.0, -1,
        -360.0, 360.0},
    {Track::DSP_GONIO_ROLL, Scalar, true, false, "gonio roll", "degrees", "GoniometryRoll", 1.0, -1,
        -360.0, 360.0},
    {Track::DSP_TEST, Scalar, true, false, "Test Track", "-", "TestTrack", 1.0, -1, -17.0, 17.0},
    {Track::DSP_MEREL_COUNTS_X, Scalar, true, false, "Counts Hip X", "cp2s", "CountsHipX", 1.0, -1,
        0.0, 1000.0},
    {Track::DSP_MEREL_COUNTS_Y, Scalar, true, false, "Counts Hip Y", "cp2s", "CountsHipY", 1.0, -1,
        0.0, 1000.0},
    {Track::DSP_MEREL_COUNTS_Z, Scalar, true, false, "Counts Hip Z", "cp2s", "CountsHipZ", 1.0, -1,
        0.0, 1000.0},
    {Track::DSP_MEREL_STEPS, Scalar, true, false, "Steps per 2s", "steps/2s", "StepsPer2s", 1.0, 0,
        0.0, 10.0},
    {Track::DSP_MEREL_HEARTRATE_AVG_2s, Scalar, false, false, "Heart Rate", "bpm", "HeartRate2sAvg",
        1.0, 1, 0.0, 300.0},
    {Track::DSP_MEREL_HEARTRATE_RESTING_HR, Scalar, false, false, "Resting Heart Rate", "bpm",
        "RestingHeartRate", 1.0, 1, 0.0, 300.0},
    {Track::DSP_MEREL_HEARTRATE_RELATIVE_HR, Scalar, false, false, "Relative Heart Rate", "bpm",
        "RelativeHeartRate", 1.0, 1, 0.0, 300.0},
    {Track::DSP_MEREL_SPEED, Scalar, false, false, "Speed", "m/s", "Speed", 1.0, -1, 0.0, 20.0},
    {Track::DSP_MEREL_DISTANCE_PER_STEP, Scalar, false, false, "Distance per Step", "m",
        "DistancePerStep", 1.0, -1, 0.0, 3.0},
    {Track::DSP_MEREL_PAEE_BRAGE, Scalar, true, false, "PAEE_Brage", "kJ/min", "PAEE_Brage", 1.0,
        -1, 0.0, 1000.0},
    {Track::DSP_MEREL_CLASS_2s, Scalar, false, false, "Class 2s", "-", "Class2s", 1.0, 0, 0.0,
        10.0},
    {Track::DSP_MEREL_DISTANCE_ACCUMULATED, Scalar, false, false, "Distance Accumulated", "m",
        "DistanceAccumulated", 1.0, -1, 0.0, 3.0},
    {Track::DSP_MEREL_DAILY_STAT, Vector, true, false, "", "-", "DailyStat", 1.0, -1, -17.0, 17.0},
    {Track::DSP_MEREL_HR_HISTOGRAMM, Scalar, true, false, "HeartRate Histogramm", "-",
        "HeartRate Histogramm", 1.0, -1, -17.0, 17.0},
    {Track::DSP_MEREL_COUNTS_VEC_MAG, Scalar, true, false, "Counts Vector Magnitude", "cp2s",
        "CountsVectorMagnitude", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_COUNTS_BACKPACK, Scalar, true, false, "Counts Backpack Vector Sum", "cp2s",
        "CountsBackPack", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_CLASS_60s, Scalar, false, false, "Class 60s", "-", "Class60s", 1.0, 0, 0.0,
        10.0},
    {Track::DSP_MEREL_PAEE_AC_DEP, Scalar, true, false, "PAEE Activity Dependent", "kJ/min",
        "PaeeAcDep.", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_60S_STAT, Vector, true, false, "", "-", "60sStat", 1.0, -1, -17.0, 17.0},
    {Track::DSP_MEREL_DISTANCE_PER_2S, Scalar, false, false, "Distance", "m", "DistancePer2s", 1.0,
        -1, 0.0, 3.0},
    {Track::DSP_MEREL_TOTAL_EE, Scalar, true, false, "Total Energy Expenditure", "kJ/min",
        "TotalEnergyExpenditure", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_DAY_CHANGE, Scalar, true, false, "DayChange", "day number", "DayChange", 1.0,
        0, 0.0, 1000.0},
    {Track::DSP_MEREL_ACTIVITY_CLASS, Vector, true, false, "Activity Class", "-", "ActivityClass",
        1.0, -1, -17.0, 17.0},
    {Track::DSP_MEREL_PAEE_PER_ACTIVITY, Vector, true, false, "PAEE per Activity", "-",
        "PAEEperActivity", 1.0, -1, -17.0, 17.0},
    {Track::DSP_MEREL_STEPS_AVG, Scalar, true, false, "Step Frequency", "steps/2s", "StepsPer2sAvg",
        1.0, 1, 0.0, 10.0},
    {Track::DSP_MEREL_HR_ZONES, Scalar, true, false, "HeartRate Zones", "-", "HeartRate Zones", 1.0,
        -1, -17.0, 17.0},
    {Track::DSP_MEREL_COUNTS_X_TARGET, Scalar, false, false, "Counts Hip X Target", "cp2s",
        "CountsHipXTarget", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_COUNTS_Y_TARGET, Scalar, false, false, "Counts Hip Y Target", "cp2s",
        "CountsHipYTarget", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_COUNTS_Z_TARGET, Scalar, false, false, "Counts Hip Z Target", "cp2s",
        "CountsHipZTarget", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_STEPS_TARGET, Scalar, true, false, "Steps per 2s Target", "steps/2s",
        "StepsPer2sTarget", 1.0, 0, 0.0, 10.0},
    {Track::DSP_MEREL_COUNTS_RELEVANT, Scalar, false, false, "Counts Hip", "cp2s",
        "CountsHipRelevant", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_HR_VARIABILITY, Vector, true, false, "HR Variability", "-", "HR Variability",
        1.0, -1, -17.0, 17.0},
    {Track::DSP_QUAT_MADGWICK, Vector, true, true,
        QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis Madgwick"), "-", "Quat9Mgw", 1.0, -1, -17.0,
        17.0},
    {Track::DSP_QUAT_MAHONY, Vector, true, true, QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis Mahony"),
        "-", "Quat9Mhy", 1.0, -1, -17.0, 17.0},
    {Track::DSP_VEC_MAG_ACC, Scalar, true, false, "Acceleration Vector Magnitude", "-", "AccVecMag",
        1.0, -1, 0.0, 1000.0},
    {Track::DSP_VEC_MAG_MAGNETOMETER, Scalar, true, false, "Magnetometer raw Vector Magnitude", "-",
        "AccVecMagRaw", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_VEC_MAG_COMP_MAGNETOMETER, Scalar, true, false,
        "Magnetometer compensated Vector Magnitude", "-", "AccVecMagComp", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_ABOVE_SEA_LEVEL, Scalar, true, true, QT_TRANSLATE_NOOP("QObject", "Altitude"),
        "m asl", "altitude", 0.01, -1, 0.0, 4000.0},
    {Track::DSP_MEREL_DAILY_HOURS, Scalar, true, false, "MeasurementHours", "h", "MeasurementHours",
        1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_DISTANCE_PER_HOUR, Scalar, true, false, "DistanceHours", "m/h",
        "DistanceHours", 1.0, -1, 0.0, 1000.0},
    {Track::DSP_MEREL_HEARTRATE_INTERPOLATION, Scalar, false, false, "HR Interpolation", "bpm",
        "HR Interpolation", 1.0, 0, 0.0, 300.0},
    {Track::DSP_MEREL_MEASUREMENT_STATS, Vector, true, false, "Kit Statistics", "-", "KitStats",
        1.0, -1, -17.0, 17.0},
    {Track::DSP_MEREL_HEIGHTDIFF, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Vertical Height Diff"), "m", "verticalHeightDiff", 1.0, 0,
        -17.0, 17.0},
    {Track::DSP_MEREL_WALKED_INCLINATION, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Walked Inclination"), "m", "WalkedInclination", 1.0, 0, -17.0,
        17.0},
    {Track::DSP_MEREL_WALKED_DECLINATION, Scalar, true, true,
        QT_TRANSLATE_NOOP("QObject", "Walked Declination"), "m", "WalkedDeclination", 1.0, 0, -17.0,
        17.0},
};

// Walks over neighbouring pairs of the table during compilation and reports whether the
// identifiers strictly increase. It exists for the static_assert below, which protects the binary
// search in findEntry.
constexpr bool isAscending()
{
    // Starts at 1 because each step looks back at the entry before it; starting at 0 would read in
    // front of the table.
    for (std::size_t i = 1; i < std::size(kCatalogue); ++i) {
        // The comparison is >= and not >, so a duplicate fails as well as a wrong order. With
        // identifiers 5, 7, 7 the second step compares 7 >= 7 and returns false. A duplicate would
        // otherwise leave the later entry unreachable, since the search stops at the first match.
        if (kCatalogue[i - 1].id >= kCatalogue[i].id)
            return false;
    }
    return true;
}
// A misplaced or repeated entry stops the build here. Without this check the binary search could
// miss entries that are present, and those tracks would silently fall back to their "Unknown
// Track" texts.
static_assert(isAscending(), "catalogue entries must ascend by identifier");

// Finds the entry of an identifier by binary search, or returns nullptr if there is none, which is
// a normal result and not an error. The pointer refers to the constant table, so it stays valid
// for the whole run and must not be deleted.
const CatalogueEntry* findEntry(Track::TrackIDs id)
{
    const auto end = std::end(kCatalogue);
    // lower_bound gives the first entry whose identifier is not less than the key, which is not
    // necessarily a match. The lambda takes an entry and a bare identifier, so no dummy entry has
    // to be built for the search.
    const auto found = std::lower_bound(std::begin(kCatalogue), end, id,
        [](const CatalogueEntry& entry, Track::TrackIDs key) { return entry.id < key; });
    // The end test has to come first, because end must not be dereferenced. In a table holding 10,
    // 20 and 30, a search for 20 finds its entry, a search for 15 lands on 20 and is rejected by
    // the comparison, and a search for 40 returns end; the last two give nullptr.
    return found != end && found->id == id ? found : nullptr;
}

// Looks a text up in the translations installed at the moment of the call; Qt hands back the
// source text if it finds none. The context has to be the same "QObject" that the table's
// QT_TRANSLATE_NOOP marks use, otherwise the lookup would miss their translations.
QString translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// Exact matches only: these tracks hold events, not a continuous signal.
bool hasExactLookupOnly(Track::TrackIDs id)
{
    // A track listed here gets a sampleLookupTolerance of 0 in TrackSettingsFromId; the others
    // keep the default of the class. The default branch means the compiler will not point out a
    // new identifier that belongs in this list.
    switch (id) {
    case Track::SNK_BED_SENSOR_TRACK_RAW:
    case Track::SNK_BED_SENSOR_TRACK:
    case Track::USER_TAG_ONE:
    case Track::USER_TAG_ONE_STAT:
    case Track::FOOTBALL_BALL_CONTACT_INDEX:
    case Track::FOOTBALL_BALL_CONTACT_UNIFY:
    case Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER:
        return true;
    default:
        return false;
    }
}

// Live-feedback tracks.
bool emitsUpdates(Track::TrackIDs id)
{
    // The ground contact states are listed, in both versions, but the ground contact times are
    // not, so a new variant of a listed track has to be added by hand. TrackSettingsFromId stores
    // the result for both outcomes, which makes this switch the one place that decides the flag.
    switch (id) {
    case Track::DSP_SQUAT_JUMP_TIME:
    case Track::DSP_SQUAT_JUMP_STATE:
    case Track::DSP_GROUND_CONTACT_STATE:
    case Track::DSP_GROUND_CONTACT_STATE_V2:
        return true;
    default:
        return false;
    }
}

// Activity classes 0 to 8 of the activity-monitoring edition, named (and translated) by the
// edition helper.
constexpr int kActivityClasses = 9;

// The qualified call reaches the helper in DisplayTexts and not this function, which has the same
// name. Callers pass 0 to kActivityClasses - 1. As the result depends on the language, code should
// find activity columns by position and not by label.
QString activityClassName(int activity)
{
    return DisplayTexts::activityClassName(activity);
}

// Appends column descriptions to a vector owned by someone else, with shorthands for layouts that
// several tracks share. The order of the calls becomes the order of the columns, so inserting a
// call in the middle shifts the index of all columns after it.
class ColumnBuilder
{
public:
    // Keeps a reference and no copy, so the vector has to outlive the builder. In addColumns the
    // builder is a local variable and the vector belongs to the caller.
    explicit ColumnBuilder(QVector<VectorIndex*>& columns)
        : m_columns(columns)
    {
    }

    // Creates one column on the heap and appends it; the other methods of the builder all end up
    // here. Ownership goes with the pointer into the vector, and the builder never deletes
    // anything.
    void add(const QString& label, const char* unit, quint8 width, bool isSigned, double scale,
        qint16 precision)
    {
        // The argument order differs from that of add: the unit is second there but fifth in the
        // VectorIndex constructor, after the scale. Units are read as Latin-1, so a UTF-8 literal
        // with characters outside ASCII would come out garbled.
        m_columns.append(
            new VectorIndex(label, width, isSigned, scale, QString::fromLatin1(unit), precision));
    }

    // Adds X, Y and Z for sensor vectors, signed and of width 2. Unit and scale are parameters
    // because acceleration, rotation and magnetic field share this layout but differ in those two
    // values.
    void axes(const char* unit, double scale)
    {
        for (const char* axis : {"X", "Y", "Z"})
            add(QString::fromLatin1(axis), unit, 2, true, scale, -1);
    }

    // Adds four signed columns of width 4 in the order a, x, y, z. The component "a" comes first,
    // so index 0 is not x; code that uses column indices has to allow for that.
    void quaternion()
    {
        for (const char* component : {"a", "x", "y", "z"})
            add(QString::fromLatin1(component), "-", 4, true, 1.0, -1);
    }

    // Adds three columns whose labels run from "TAG POSITION X" to "TAG POSITION Z". It is
    // separate from axes() because of these labels and the precision of 1, where axes() sets -1.
    void position()
    {
        for (const char* axis : {"X", "Y", "Z"})
            add(QStringLiteral("TAG POSITION ") + QLatin1String(axis), "m", 2, true, 1.0, 1);
    }

private:
    // Refers to the vector given to the constructor. Because it is a reference, appended columns
    // appear at once in the settings being built.
    QVector<VectorIndex*>& m_columns;
};

// Appends the columns of one track in the order that defines their indices. Every track of type
// Vector in the catalogue has a case here. Existing elements of the vector are kept, so it must be
// empty on entry; a second call with the same vector would add all columns twice.
void addColumns(Track::TrackIDs id, QVector<VectorIndex*>& columns)
{
    ColumnBuilder c(columns);
    switch (id) {
    case Track::MPU9250_ACC_XYZ_RAW:
    case Track::MPU9250_ACC_XYZ_MPL:
        c.axes("g", 1.0);
        break;
    case Track::MPU9250_GYR_XYZ_RAW:
    case Track::MPU9250_GYR_XYZ_MPL:
        c.axes("deg/s", 1.0);
        break;
    // The 0.15 repeats the scale of the two catalogue entries. The column has no link to the
    // entry, so changing one does not change the other.
    case Track::MPU9250_MAG_XYZ_RAW:
    case Track::MPU9250_MAG_XYZ_MPL:
        c.axes("uT", 0.15);
        break;
    case Track::MPU9250_FUS_Q_DMP:
    case Track::MPU9250_FUS_Q_FUS:
    case Track::DSP_QUAT_MADGWICK:
    case Track::DSP_QUAT_MAHONY:
        c.quaternion();
        break;
    // Single, median, per-reference and smoothed positions share one layout, so a new position
    // track needs nothing more than another label in this group.
    case Track::DW1000_3DPOSITION:
    case Track::DW1000_3DPOSITION_MEDIAN:
    case Track::DW1000_3DPOSITION_REF1:
    case Track::DW1000_3DPOSITION_REF2:
    case Track::DW1000_3DPOSITION_REF3:
    case Track::DW1000_3DPOSITION_REF4:
    case Track::DW1000_3DPOSITION_REF5:
    case Track::DW1000_3DPOSITION_REF6:
    case Track::DW1000_3DPOSITION_MEDIAN_REF1:
    case Track::DW1000_3DPOSITION_MEDIAN_REF2:
    case Track::DW1000_3DPOSITION_MEDIAN_REF3:
    case Track::DW1000_3DPOSITION_MEDIAN_REF4:
    case Track::DW1000_3DPOSITION_MEDIAN_REF5:
    case Track::DW1000_3DPOSITION_MEDIAN_REF6:
    case Track::DW1000_3DPOSITION_MEDIAN_ALL_REF:
    case Track::DW1000_3DPOSITION_SMOOTH_MEDIAN:
    case Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG:
        c.position();
        break;
    // Mixes units and signs, which is why the columns are added one by one: the two power values
    // are signed with a scale of 0.01, while noise level and tag id are unsigned with a scale of
    // 1. The single "dBm" of the catalogue entry fits just the first two.
    case Track::DW1000_DECA_STATS:
        c.add(QStringLiteral("RX Power"), "dBm", 2, true, 0.01, 1);
        c.add(QStringLiteral("FP Power"), "dBm", 2, true, 0.01, 1);
        c.add(QStringLiteral("Noise Level"), "-", 2, false, 1.0, 1);
        c.add(QStringLiteral("TAG id"), "-", 2, false, 1.0, 1);
        break;
    // The widths here are 5, 1 and 2, so the columns are not evenly spaced; the position of a
    // value has to be worked out from the widths before it and not from its index times a fixed
    // size.
    case Track::DW1000_TOA:
        c.add(QStringLiteral("Anchor RX Timestamp"), "-", 5, false, 1.0, 1);
        c.add(QStringLiteral("Tag ID"), "-", 1, false, 1.0, 1);
        c.add(QStringLiteral("Sequence Number"), "-", 2, false, 1.0, 1);
        break;
    case Track::DW1000_NETWORK_STATS:
        c.add(QStringLiteral("TM Stats"), "packets/s", 1, false, 1.0, -1);
        // Tags count from 1 because index 0 is taken by "TM Stats". The column index therefore
        // equals the tag number: "Tag 7 Stats" is at index 7, and the last one, "Tag 22 Stats", is
        // at index 22 of 23 columns.
        for (int tag = 1; tag <= 22; ++tag)
            c.add(QStringLiteral("Tag %1 Stats").arg(tag), "packets/s", 1, false, 1.0, -1);
        break;
    case Track::SNK_BED_SENSOR_TRACK_RAW:
    case Track::SNK_BED_SENSOR_TRACK:
        // Sensors count from 0, so "Sensor0" to "Sensor7" sit at the indices with the same
        // numbers. The raw and the processed track get identical columns and differ only in their
        // catalogue entries.
        for (int sensor = 0; sensor < 8; ++sensor)
            c.add(QStringLiteral("Sensor%1").arg(sensor), "-", 3, true, 1.0, -1);
        break;
    case Track::SNK_SUMMARY_1s:
    case Track::SNK_SUMMARY_60s: {
        // Holds just what varies between the summary columns. Sign, scale and precision are the
        // same for all of them and are set once in the loop below.
        struct SummaryColumn
        {
            const char* label;
            const char* unit;
            quint8 width;
        };
        // The row order is the column order, 22 in all: "Time" is index 0 and "ErrorTimer" is
        // index 21. A new row in the middle would move the later ones. Being static, the table
        // exists once and is not rebuilt at each call.
        static const SummaryColumn summary[] = {
            {"Time", "s", 2},
            {"BedExitFunctionSetting", "on/off", 1},
            {"BedExitAlert", "-", 1},
            {"BedExitCall", "-", 1},
            {"BedExitConfirmation", "-", 1},
            {"MobilityFunctionEnabled", "on/off", 1},
            {"MobilityFunctionSettings", "-", 1},
            {"MobilityAlert", "on/off", 1},
            {"MobilityCall", "s", 2},
            {"MobilityUserInput", "-", 1},
            {"AcousticAlert", "-", 1},
            {"LockStatus", "on/off", 1},
            {"ControlSignal", "g/o/r", 1},
            {"BedEmptySince", "s", 1},
            {"IsRelevantMovement", "yes/no", 1},
            {"Displacement", "mm", 2},
            {"Variance", "-", 2},
            {"LastActivity", "s", 2},
            {"Position", "mm", 2},
            {"Mass", "10g", 2},
            {"Error", "-", 1},
            {"ErrorTimer", "-", 1},
        };
        // All of these columns are unsigned, "Displacement" and "Position" included, with a scale
        // of 1 and a precision of 1. A column that needs something else would need another field
        // in SummaryColumn.
        for (const SummaryColumn& column : summary)
            c.add(QString::fromLatin1(column.label), column.unit, column.width, false, 1.0, 1);
        break;
    }
    case Track::FOOTBALL_PASSES:
        // One row per pass, at the sample it was played: where it arrived, to whom (the
        // receiver's place in the team) and whether the team kept the ball.
        c.add(QStringLiteral("Arrived"), "-", 4, false, 1.0, -1);
        c.add(QStringLiteral("To"), "-", 1, false, 1.0, -1);
        c.add(QStringLiteral("Completed"), "-", 1, false, 1.0, -1);
        break;
    // Builds 17 columns: five angles at indices 0 to 4, then four components for each of three
    // segments. With segment s and component k both counted from 0, the index is 5 + 4 * s + k, so
    // "quatShinW" (s = 1, k = 0) is at 9.
    case Track::DSP_GONIO_VEC: {
        for (const char* angle :
            {"AlphaFoot", "AlphaShin", "AlphaUpperLeg", "AlphaDiffFootShin", "DiffShinUpperLeg"})
            c.add(QString::fromLatin1(angle), "degrees", 8, true, 1.0, -1);
        for (const char* segment : {"Foot", "Shin", "UpperLeg"}) {
            for (const char* component : {"W", "X", "Y", "Z"}) {
                const QString label
                    = QStringLiteral("quat") + QLatin1String(segment) + QLatin1String(component);
                // Two columns carry a blank on each side of their unit in every stored track.
                const bool padded = label == QLatin1String("quatShinZ")
                    || label == QLatin1String("quatUpperLegZ");
                // The padded unit goes to indices 12 ("quatShinZ") and 16 ("quatUpperLegZ"); the
                // other quaternion columns get a bare "-". A comparison of units must therefore
                // not expect one spelling for all twelve.
                c.add(label, padded ? " - " : "-", 8, true, 1.0, -1);
            }
        }
        break;
    }
    // One column per activity class, so the column index is the class number. The precision is 1
    // here, while the same class columns in the daily statistics have -1.
    case Track::DSP_MEREL_ACTIVITY_CLASS:
        for (int activity = 0; activity < kActivityClasses; ++activity)
            c.add(activityClassName(activity), "min/class", 4, false, 1.0, 1);
        break;
    // Uses the same index rule as the activity class track, so index 4 means the same class in
    // both. The prefix is a fixed text, and only the class name after it follows the language.
    case Track::DSP_MEREL_PAEE_PER_ACTIVITY:
        for (int activity = 0; activity < kActivityClasses; ++activity)
            c.add(QStringLiteral("PAEE per Class ") + activityClassName(activity), "kJ/min", 4,
                false, 1.0, -1);
        break;
    // Lays out 34 columns: two validity counts, three blocks of nine activity classes and five
    // daily totals. For class n, the minutes are at 2 + n, the average at 11 + n and the sum at 20
    // + n; class 3 is thus found at 5, 14 and 23. Changing kActivityClasses moves everything
    // behind the first block.
    case Track::DSP_MEREL_DAILY_STAT:
        c.add(QStringLiteral("Valid Counts"), "min/day", 4, false, 1.0, -1);
        c.add(QStringLiteral("Valid Heart Rate"), "min/day", 4, false, 1.0, -1);
        for (int activity = 0; activity < kActivityClasses; ++activity)
            c.add(activityClassName(activity), "min/class", 4, false, 1.0, -1);
        // The three blocks run in separate loops on purpose: one loop adding minutes, average and
        // sum per class would interleave them and give other indices.
        for (int activity = 0; activity < kActivityClasses; ++activity)
            c.add(QStringLiteral("PAEE avg ") + activityClassName(activity), "kJ/min", 4, false,
                1.0, -1);
        for (int activity = 0; activity < kActivityClasses; ++activity)
            c.add(
                QStringLiteral("PAEE sum ") + activityClassName(activity), "kJ", 4, false, 1.0, -1);
        // The daily totals take indices 29 to 33, directly after the last block (2 + 3 * 9 = 29).
        c.add(QStringLiteral("Distance per Day"), "m/day", 4, false, 1.0, -1);
        c.add(QStringLiteral("PAEE"), "kJ/day", 4, false, 1.0, -1);
        c.add(QStringLiteral("Total Energy Expenditure"), "kJ/day", 4, false, 1.0, -1);
        c.add(QStringLiteral("Walked Inclination"), "m/day", 4, false, 1.0, -1);
        c.add(QStringLiteral("Walked Declination"), "m/day", 4, false, 1.0, -1);
        break;
    case Track::DSP_MEREL_60S_STAT: {
        // Pairs of label and unit in column order, 11 in all. Width, sign and scale are common to
        // every row and are set in the loop. The loop takes its length from the array, so a row
        // can be appended without touching it.
        const char* const stats[][2] = {
            {"Heart Rate", "bpm"},
            {"Speed", "m/s"},
            {"Distance", "m"},
            {"Counts Hip X", "cpm"},
            {"Counts Hip Y", "cpm"},
            {"Counts Hip Z", "cpm"},
            {"Counts Backpack Vector Sum", "cpm"},
            {"Step Frequency", "steps/2s"},
            {"Altitude", "m asl"},
            {"Walked Inclination", "m"},
            {"Walked Declination", "m"},
        };
        // Only the heart rate has a preferred precision.
        for (std::size_t i = 0; i < std::size(stats); ++i)
            c.add(QString::fromLatin1(stats[i][0]), stats[i][1], 4, false, 1.0, i == 0 ? 1 : -1);
        break;
    }
    // "RR Differences" is the one signed column, since a difference between intervals can be
    // negative; SDNN and RMSSD are square roots and cannot fall below zero.
    case Track::DSP_MEREL_HR_VARIABILITY:
        c.add(QStringLiteral("RR Differences"), "ms", 4, true, 1.0, 1);
        c.add(QStringLiteral("SDNN"), "ms", 4, false, 1.0, 1);
        c.add(QStringLiteral("RMSSD"), "ms", 4, false, 1.0, 1);
        break;
    case Track::DSP_MEREL_MEASUREMENT_STATS:
        c.add(QStringLiteral("Active Rato"), "-", 4, false, 1.0, 1);
        c.add(QStringLiteral("Hr to Active Rato"), "-", 4, false, 1.0, 1);
        c.add(QStringLiteral("Days OK"), "-", 4, false, 1.0, 1);
        break;
    // Tracks without a case get no columns. That covers scalar tracks, the payload blob, the user
    // tags and unknown identifiers, so an empty vector is an ordinary result here.
    default:
        break;
    }
}

} // namespace

// Sets the texts that apply until something better is known. For identifier 999 without a
// translation, the label is "Unknown Track (ID=999)" and the variable name "UnkownTrack_999".
// Nothing is looked up in the catalogue here and no columns are added; that is the work of
// TrackSettingsFromId.
TrackSettings::TrackSettings(Track::TrackIDs id)
    : TrackId(id)
    , Unit(QStringLiteral("-"))
    , Label(translated("Unknown Track (ID=") + QString::number(quint32(id)) + QLatin1Char(')'))
    , VarName(QStringLiteral("UnkownTrack_") + QString::number(quint32(id)))
{
}

// Builds the complete settings in layers, later ones overriding earlier ones. An unknown
// identifier is not an error: it yields the fallback texts and the class defaults. The returned
// object carries the column pointers, so the caller has to keep them alive as long as they are
// used and release them with deleteVectorIndices afterwards.
TrackSettings TrackSettings::TrackSettingsFromId(Track::TrackIDs id)
{
    TrackSettings settings(id);
    // All overrides sit inside this block, so without an entry none of these fields change. The
    // steps after it run in either case, since they depend on the identifier alone.
    if (const CatalogueEntry* entry = findEntry(id)) {
        settings.Type = entry->type;
        settings.Signed = entry->isSigned;
        // The label is resolved now and stored as text. Settings built before a change of language
        // keep the old label; they have to be built again to show the new one.
        settings.Label
            = entry->translatable ? translated(entry->label) : QString::fromLatin1(entry->label);
        settings.Unit = QString::fromLatin1(entry->unit);
        // The check keeps the constructor's name for entries without one, such as the
        // acceleration, rotation and magnetic field vectors. Without it,
        // QString::fromLatin1(nullptr) would replace that name with a null string.
        if (entry->varName)
            settings.VarName = QString::fromLatin1(entry->varName);
        settings.ScaleFactor = entry->scale;
        settings.precisionScalar = entry->precision;
        settings.minY = entry->minY;
        settings.maxY = entry->maxY;
    }
    // Written only for the listed tracks, so the others keep the tolerance the class starts with.
    // The update flag below is different: it is overwritten for every track.
    if (hasExactLookupOnly(id))
        settings.sampleLookupTolerance = 0;
    settings.doEmitUpdates = emitsUpdates(id);
    addColumns(id, settings.VectorIndices);
    // Has to follow addColumns, because it takes the count from the finished vector. The cast to
    // quint8 holds up to 255 columns; the longest layout here has 34. The value is a snapshot and
    // does not follow later changes to the vector.
    settings.VectorLength = quint8(settings.VectorIndices.size());
    return settings;
}

// Builds the full settings just to read the label, which keeps one source for labels at the cost
// of creating the columns and deleting them again. Code that needs several fields should call
// TrackSettingsFromId once instead of combining these helpers.
QString TrackSettings::LabelFromId(Track::TrackIDs id)
{
    TrackSettings settings = TrackSettingsFromId(id);
    // Frees the columns before the local object goes away, since this function has no use for
    // them. The label is a separate QString and is not affected by the deletion.
    settings.deleteVectorIndices();
    return settings.Label;
}

// Works like LabelFromId, including the release of the columns. The result is not translated, and
// it can be the numbered fallback name even for a catalogued track, if its entry has no variable
// name.
QString TrackSettings::VarNameFromId(Track::TrackIDs id)
{
    TrackSettings settings = TrackSettingsFromId(id);
    settings.deleteVectorIndices();
    return settings.VarName;
}

// Deletes the column objects and empties the list. Any pointer taken from VectorIndices before the
// call is invalid afterwards, including those in another QVector copied from it, so just one
// holder may do the release. VectorLength is not reset and still shows the old count.
void TrackSettings::deleteVectorIndices()
{
    qDeleteAll(VectorIndices);
    // qDeleteAll destroys the objects but leaves their pointers in the vector. Clearing it removes
    // them, so a second call finds an empty list and does nothing instead of deleting the same
    // objects twice.
    VectorIndices.clear();
}
