/*
 * Works out the logarithm of the normal density for each state and value and exponentiates it
 * last; the terms that depend on the state alone are computed once per row.
 */
#include "mixgaussProb.h"

#include "BedModel.h"

#include <algorithm>
#include <cmath>

void mixgaussProb(const float* data, uint32_t dimData, const float* mu, uint32_t dimMu,
    const float* Sigma, uint32_t dimSigma, float* B, uint32_t rowB, uint32_t columnB)
{
    // -ln(2*pi)/2
    constexpr double kLogNormalisation = -0.9189385332046727;
    const uint32_t states = std::min({dimMu, dimSigma, rowB, BedModel::kStates});
    const uint32_t values = std::min({dimData, columnB, BedModel::kBlockSamples});
    for (uint32_t i = 0; i < states; ++i) {
        const float inverse = 1.0f / Sigma[i];
        const float halfLogSigma = std::log(Sigma[i]) * 0.5f;
        const float meanTerm = mu[i] * mu[i] * inverse;
        for (uint32_t t = 0; t < values; ++t) {
            const float x = data[t];
            // This is (x - mu)^2 / Sigma multiplied out: x = 3, mu = 1, Sigma = 2 gives 4.5 + 0.5
            // - 3 = 2.
            const float q = x * inverse * x + meanTerm - 2.0f * x * mu[i] * inverse;
            const double exponent = kLogNormalisation - double(halfLogSigma) - 0.5 * double(q);
            B[i * columnB + t] = float(std::exp(exponent));
        }
    }
}
