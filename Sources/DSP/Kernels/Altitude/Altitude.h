#pragma once

namespace Dsp {

// Altitude in metres of a barometric pressure in mbar by the standard atmosphere's formula with
// a fixed reference of 1015.7 mbar at 298.15 K and a lapse rate of 0.0065 K/m. Pressures above
// the reference (below "sea level") and pressures that are not positive give 0.
double altitudeFromPressure(double pressureMbar);

} // namespace Dsp
