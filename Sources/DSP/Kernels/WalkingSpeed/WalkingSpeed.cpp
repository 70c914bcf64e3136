/*
 * Estimates walking speed from step rate using a two-part linear formula, then corrects it for
 * backpack and height.
 */
#include "WalkingSpeed.h"

namespace Dsp {

double WalkingSpeed::heightFactor(double c)
{
    if (c >= 185)
        return 1.0;
    if (c >= 180)
        return 0.975;
    if (c >= 175)
        return 0.95;
    if (c >= 170)
        return 0.925;
    if (c >= 165)
        return 0.9;
    return 0.875;
}

WalkingSpeed WalkingSpeed::fromStepRate(double f, double heightCm, bool withBackpack)
{
    WalkingSpeed out;
    // The negated test also sends NaN here and keeps the division by f below from meeting zero.
    if (!(f > 0.0))
        return out;
    // At 2 steps/s and 180 cm without backpack: 1.886 * 0.975 gives about 1.84 m/s and 0.92 m per
    // step.
    double v = f >= 1.42 ? 1.675 * f - 1.464 : 0.705 * f;
    if (withBackpack)
        v *= 0.97;
    out.speed = v * heightFactor(heightCm);
    out.perTwoSeconds = 2.0 * out.speed;
    out.perStep = out.speed / f;
    return out;
}

} // namespace Dsp
