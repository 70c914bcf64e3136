#pragma once

namespace Dsp {

// Resting energy expenditure in kJ per minute by the Mifflin-St Jeor equation (kcal per day):
// 9.99 weight + 6.25 height - 4.92 age + 166 male - 161.
double restingEnergyKjPerMinute(int weightKg, int heightCm, int ageYears, bool male);

} // namespace Dsp
