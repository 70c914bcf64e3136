#pragma once

#include "MotionGenerator.h"

#include <QVector>

namespace Standin {

// How the sensor produces one track: which quantity, how many columns of which byte width, and
// the factor from a raw value to the physical unit as the host reads it (it depends on the
// sampling mode for the accelerometer and gyroscope).
class StandinTrackSpec
{
public:
    enum class Quantity {
        Accel,
        Gyro,
        Mag,
        QuaternionDmp,
        QuaternionFusion,
        Pressure,
        Temperature,
        Altitude,
        HeartRate,
        RrInterval,
        Frequency,
        Counts,
        Steps,
        RadioStats,
        RadioTimeOfArrival,
        // A running sensor's own ground contacts: one sample per contact of the foot.
        GroundContactTime,
        GroundContactState,
        GroundContactSample
    };

    // A running foot touches the ground every kStrideSamples samples, first at sample
    // kFirstContact (720 ms and 300 ms at the running edition's 1000 Hz).
    static constexpr quint32 kStrideSamples = 720;
    static constexpr quint32 kFirstContact = 300;

    // False for a track id the stand-in cannot produce.
    static bool lookup(quint16 trackId, StandinTrackSpec* spec);

    quint16 trackId() const { return m_trackId; }
    Quantity quantity() const { return m_quantity; }
    // Whether the track has a sample at sample number n: every sample but for the event tracks.
    bool emitsAt(quint32 n) const;
    int columns() const { return m_widths.size(); }
    int columnWidth(int column) const { return m_widths.at(column); }
    bool columnSigned(int column) const { return m_signed.at(column); }
    int width() const;
    double columnScale(int column, quint8 configIndex) const;

    // Raw column values at sample `sampleNumber` of a motion state, already limited to what the
    // column's width and signedness can hold.
    QVector<qint64> rawValues(const MotionState& m, quint32 sampleNumber, quint8 configIndex) const;
    // The value bytes of one sample, big-endian, column after column.
    QByteArray pack(const QVector<qint64>& raw) const;

    static double accelScale(quint8 configIndex);
    static double gyroScale(quint8 configIndex);
    static constexpr double kQuaternionOne = 1073741824.0; // 2^30

private:
    qint64 limit(int column, double value) const;

    quint16 m_trackId = 0;
    Quantity m_quantity = Quantity::Accel;
    int m_axis = -1; // -1: all three axes as a vector
    QVector<int> m_widths;
    QVector<bool> m_signed;
};

} // namespace Standin
