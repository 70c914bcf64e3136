#pragma once

#include "Datalayer/Track.h"

// The track of DSP_SQUAT_JUMP_TIME: the sensor streams the flight time of a squat jump, the
// track stores the jump height.
class SquatJumpTrack : public Track
{
    Q_OBJECT
public:
    explicit SquatJumpTrack(QObject* parent = nullptr);
    explicit SquatJumpTrack(TrackSettings* settings);

public slots:
    // The height in centimetres for a flight time in milliseconds: g t² / 8.
    double postProcessScalarValue(quint32 sampleNumber, double value) override;
};
