/*
 * Computes daily energy in kilocalories from body data and converts it to kilojoules per minute.
 */
#include "RestingEnergy.h"

namespace Dsp {

double restingEnergyKjPerMinute(int weightKg, int heightCm, int ageYears, bool male)
{
    const double kcalPerDay
        = 9.99 * weightKg + 6.25 * heightCm - 4.92 * ageYears + 166.0 * (male ? 1 : 0) - 161.0;
    // 4.184 kJ per kcal, 1440 minutes per day: 1650.45 kcal per day gives about 4.8.
    return kcalPerDay * 4.184 / 1440.0;
}

} // namespace Dsp
