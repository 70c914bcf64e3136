#include "SquatJumpTrack.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

namespace {

constexpr double kGravity = 9.81; // m/s²

} // namespace

SquatJumpTrack::SquatJumpTrack(QObject* parent)
    : Track(parent)
{
}

SquatJumpTrack::SquatJumpTrack(TrackSettings* settings)
    : Track(settings)
{
}

double SquatJumpTrack::postProcessScalarValue(quint32 sampleNumber, double value)
{
    Q_UNUSED(sampleNumber)
    // Rising and falling take half the flight time each: h = g (t/2)² / 2, in centimetres.
    const double seconds = value / 1000.0;
    const double height = seconds * seconds * kGravity * 0.125 * 100.0;
    qCDebug(ovData) << " Jump height: " << height;
    return height;
}
