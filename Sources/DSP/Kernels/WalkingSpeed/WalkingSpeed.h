#pragma once

namespace Dsp {

// Walking speed from the step rate and the person's height.
struct WalkingSpeed
{
    double speed = 0.0; // m/s
    double perTwoSeconds = 0.0; // m
    double perStep = 0.0; // m

    // 1.0 from 185 cm down to 0.875 below 165 cm, in steps of 0.025 per 5 cm.
    static double heightFactor(double heightCm);
    // stepsPerSecond above 0: 1.675 f - 1.464 from 1.42 steps/s, else 0.705 f; 3 % slower when
    // marching with a backpack; then scaled by the height factor. Otherwise all 0.
    static WalkingSpeed fromStepRate(double stepsPerSecond, double heightCm, bool withBackpack);
};

} // namespace Dsp
