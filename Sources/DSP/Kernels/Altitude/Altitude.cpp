/*
 * Turns one pressure into a height by a single closed formula, cut off at zero.
 */
#include "Altitude.h"

#include <cmath>

namespace Dsp {

double altitudeFromPressure(double pressureMbar)
{
    constexpr double kReferencePressure = 1015.7;
    constexpr double kExponent = 0.1902630958;
    constexpr double kReferenceTemperature = 298.15;
    constexpr double kLapseRate = 0.0065;
    // Written as a negation so that NaN also returns here.
    if (!(pressureMbar > 0.0))
        return 0.0;
    const double altitude = (std::pow(kReferencePressure / pressureMbar, kExponent) - 1.0)
        * kReferenceTemperature / kLapseRate;
    return altitude < 0.0 ? 0.0 : altitude;
}

} // namespace Dsp
