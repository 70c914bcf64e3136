/*
 * Turns a simulated motion state into the bytes of one track sample. lookup() must succeed first,
 * since it sets the quantity, axis and column layout that the other methods rely on. For each
 * sample number that emitsAt() accepts, rawValues() scales the physical values, rounds and limits
 * them, and pack() turns the result into bytes. The scale used there is also available through
 * columnScale(), so that a raw value can be turned back into its physical one.
 */
#include "StandinTrackSpec.h"

#include "StandinRecords.h"

#include <cmath>
#include <limits>

namespace Standin {

namespace {

    double axisOf(const Vec3& v, int axis)
    {
        return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
    }

} // namespace

// Builds the result in a local object, so on an unknown id `spec` keeps what it had.
bool StandinTrackSpec::lookup(quint16 trackId, StandinTrackSpec* spec)
{
    StandinTrackSpec s;
    s.m_trackId = trackId;
    auto columns = [&s](int count, int width, bool isSigned) {
        s.m_widths = QVector<int>(count, width);
        s.m_signed = QVector<bool>(count, isSigned);
    };
    // For the motion tracks the low digit picks the axis, with 3 meaning all of them: 0x0112 is
    // family 0x0110, axis 2 (z), one 2-byte column, while 0x0113 has three such columns, 6 bytes a
    // sample.
    const int family = trackId & 0xFFF0;
    const int low = trackId & 0x000F;
    if ((family == 0x0110 || family == 0x0150 || family == 0x0120 || family == 0x0160
            || family == 0x0130 || family == 0x0170)
        && low <= 3) {
        s.m_quantity = (family == 0x0110 || family == 0x0150) ? Quantity::Accel
            : (family == 0x0120 || family == 0x0160)          ? Quantity::Gyro
                                                              : Quantity::Mag;
        s.m_axis = low == 3 ? -1 : low;
        columns(low == 3 ? 3 : 1, 2, true);
    } else if (trackId == 0x0140 || trackId == 0x0141) {
        s.m_quantity = trackId == 0x0140 ? Quantity::QuaternionDmp : Quantity::QuaternionFusion;
        columns(4, 4, true);
    } else if (trackId == 0x0210) {
        s.m_quantity = Quantity::Pressure;
        columns(1, 4, true);
    } else if (trackId == 0x0211) {
        s.m_quantity = Quantity::Temperature;
        columns(1, 2, true);
    } else if (trackId == 0x0212) {
        s.m_quantity = Quantity::Altitude;
        columns(1, 4, true);
    } else if (trackId == 0x0350 || trackId == 0x0360 || trackId == 0x0370) {
        s.m_quantity = Quantity::Frequency;
        columns(1, 2, true);
    } else if (trackId == 0x0610) {
        s.m_quantity = Quantity::HeartRate;
        columns(1, 1, false);
    } else if (trackId == 0x0611) {
        s.m_quantity = Quantity::RrInterval;
        columns(1, 2, false);
    } else if (trackId >= 0x80CA && trackId <= 0x80CC) {
        s.m_quantity = Quantity::Counts;
        s.m_axis = trackId - 0x80CA;
        columns(1, 2, false);
    } else if (trackId == 0x80CD) {
        s.m_quantity = Quantity::Steps;
        columns(1, 1, true);
    } else if (trackId == 0x0511) {
        s.m_quantity = Quantity::RadioStats;
        s.m_widths = {2, 2, 2, 2};
        s.m_signed = {true, true, false, false};
    } else if (trackId == 0x0512) {
        s.m_quantity = Quantity::RadioTimeOfArrival;
        s.m_widths = {5, 1, 2};
        s.m_signed = {false, false, false};
    } else if (trackId == 0x8014) {
        s.m_quantity = Quantity::GroundContactTime;
        columns(1, 2, false);
    } else if (trackId == 0x8015) {
        s.m_quantity = Quantity::GroundContactState;
        columns(1, 1, false);
    } else if (trackId == 0x8016) {
        s.m_quantity = Quantity::GroundContactSample;
        columns(1, 4, false);
    } else {
        return false;
    }
    *spec = s;
    return true;
}

bool StandinTrackSpec::emitsAt(quint32 n) const
{
    switch (m_quantity) {
    case Quantity::GroundContactTime:
    case Quantity::GroundContactState:
    case Quantity::GroundContactSample:
        // The first test must come first: the subtraction is unsigned and would wrap for n below
        // kFirstContact. Contacts fall on samples 300, 1020, 1740 and so on.
        return n >= kFirstContact && (n - kFirstContact) % kStrideSamples == 0;
    default:
        return true;
    }
}

int StandinTrackSpec::width() const
{
    int sum = 0;
    for (int w : m_widths)
        sum += w;
    return sum;
}

// In a signed 2-byte column the first group reaches just under 2 g and the second just under 16 g.
// At index 0, 1.5 g becomes 24576, but 3 g would be 49152 and is held at 32767 by limit().
double StandinTrackSpec::accelScale(quint8 configIndex)
{
    switch (configIndex) {
    case 0:
    case 1:
    case 3:
    case 5:
        return 1.0 / 16384.0;
    case 2:
    case 4:
    case 6:
        return 1.0 / 2048.0;
    default:
        return 1.0;
    }
}

// At index 0 a rate of 1000 degrees per second would be 32800 and is cut to 32767; at index 2 it
// is 16400 and fits.
double StandinTrackSpec::gyroScale(quint8 configIndex)
{
    if (configIndex <= 1)
        return 1.0 / 32.8;
    if (configIndex <= 6)
        return 1.0 / 16.4;
    return 1.0;
}

double StandinTrackSpec::columnScale(int column, quint8 configIndex) const
{
    switch (m_quantity) {
    case Quantity::Accel:
        return accelScale(configIndex);
    case Quantity::Gyro:
        return gyroScale(configIndex);
    case Quantity::Mag:
        return 0.15;
    case Quantity::Pressure:
    case Quantity::Temperature:
    case Quantity::Altitude:
        return 0.01;
    case Quantity::RadioStats:
        return column < 2 ? 0.01 : 1.0;
    // Quaternion columns come here too, so their scale leaves the factor kQuaternionOne in the
    // value.
    default:
        return 1.0;
    }
}

// Rounds to the nearest integer first, then saturates instead of wrapping. A signed 1-byte column
// holds -128 to 127, and an unsigned one turns negative values into 0.
qint64 StandinTrackSpec::limit(int column, double value) const
{
    const int bits = m_widths.at(column) * 8;
    const qint64 r = std::llround(value);
    qint64 lo = 0;
    qint64 hi = 0;
    if (m_signed.at(column)) {
        hi = (qint64(1) << (bits - 1)) - 1;
        lo = -hi - 1;
    } else {
        // The shift would leave the range of qint64 from 63 bits on, so such wide columns are
        // capped at its maximum. The widest column in lookup() is 5 bytes, giving 2^40 - 1.
        hi = bits >= 63 ? std::numeric_limits<qint64>::max() : (qint64(1) << bits) - 1;
    }
    return qBound<qint64>(lo, r, hi);
}

// Each case must yield as many values as lookup() gave the track columns, because the loop at the
// end looks up the width and sign of a column by the value's index.
QVector<qint64> StandinTrackSpec::rawValues(
    const MotionState& m, quint32 n, quint8 configIndex) const
{
    QVector<double> v;
    switch (m_quantity) {
    case Quantity::Accel:
    case Quantity::Gyro:
    case Quantity::Mag: {
        const Vec3& src = m_quantity == Quantity::Accel ? m.accelG
            : m_quantity == Quantity::Gyro              ? m.rateDps
                                                        : m.magUt;
        // One scale serves all three axes, since columnScale() ignores the column for these
        // quantities.
        const double scale = columnScale(0, configIndex);
        if (m_axis < 0)
            v = {src.x / scale, src.y / scale, src.z / scale};
        else
            v = {axisOf(src, m_axis) / scale};
        break;
    }
    case Quantity::QuaternionDmp:
    case Quantity::QuaternionFusion: {
        // Columns as the motion unit delivers them: (-z, -y, x, w). The host turns them back
        // into (w, x, y, z).
        const Quat& q = m.orientation;
        v = {-q.z * kQuaternionOne, -q.y * kQuaternionOne, q.x * kQuaternionOne,
            q.w * kQuaternionOne};
        break;
    }
    case Quantity::Pressure:
        v = {m.pressureMbar / 0.01};
        break;
    case Quantity::Temperature:
        v = {m.temperatureC / 0.01};
        break;
    case Quantity::Altitude:
        v = {m.altitudeM / 0.01};
        break;
    case Quantity::HeartRate:
        v = {m.heartRateBpm};
        break;
    case Quantity::RrInterval:
        // Beats per minute to milliseconds between beats: 60 bpm gives 1000.
        v = {60000.0 / m.heartRateBpm};
        break;
    case Quantity::Frequency:
        v = {50.0};
        break;
    case Quantity::Counts:
        // The column is unsigned, so without the absolute value a negative acceleration would be
        // limited to 0. 1 g in either direction gives 500.
        v = {std::fabs(axisOf(m.accelG, m_axis)) * 500.0};
        break;
    case Quantity::Steps:
        v = {double(n % 5)};
        break;
    case Quantity::RadioStats:
        // Fixed values; with the scales from columnScale() the first two read as -80.0 and -83.0,
        // the others as they stand.
        v = {-8000.0, -8300.0, 120.0, 2.0};
        break;
    case Quantity::RadioTimeOfArrival:
        // The product is formed in 64 bits and masked to the 5 bytes of its column, so it wraps to
        // small values; without the mask limit() would hold it at the maximum. The last column
        // wraps likewise, after sample 65535.
        v = {double((quint64(n) * 15650ULL) & 0xFFFFFFFFFFULL), 2.0, double(n & 0xFFFF)};
        break;
    case Quantity::GroundContactTime: // ms, varying from stride to stride
        // The first contact, at sample 300, gives 210, the next, at 1020, gives 217. The remainder
        // keeps the time between 210 and 259.
        v = {210.0 + double((n / kStrideSamples) * 7 % 50)};
        break;
    case Quantity::GroundContactState:
        v = {1.0};
        break;
    case Quantity::GroundContactSample:
        v = {double(n)};
        break;
    }
    QVector<qint64> raw(v.size());
    for (int c = 0; c < v.size(); ++c)
        raw[c] = limit(c, v.at(c));
    return raw;
}

QByteArray StandinTrackSpec::pack(const QVector<qint64>& raw) const
{
    QByteArray out;
    // The cast keeps a negative value in two's complement, so its low bytes are already the
    // narrower form: -2 in a 2-byte column is FF FE. `raw` needs a value for every column.
    for (int c = 0; c < m_widths.size(); ++c)
        appendSized(out, quint64(raw.at(c)), m_widths.at(c));
    return out;
}

} // namespace Standin
