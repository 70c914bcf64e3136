/*
 * Tests the thresholds from running down to material handling and returns the first match, so
 * order decides where ranges overlap.
 */
#include "ActivityClass.h"

namespace Dsp {

int activityClassOfTwoSeconds(double c, double f, double bp, double r)
{
    if (c >= 220 && f >= 2.3)
        return ClassRunning;
    if (c >= 50 && f >= 1)
        return bp >= 50 ? ClassMarchWithBackpack : ClassWalking;
    if (c < 200 && f < 1 && r > 50 && r < 140)
        return ClassMaterialHandling;
    return ClassInactivity;
}

} // namespace Dsp
