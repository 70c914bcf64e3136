#pragma once

#include <cstdint>

// Likelihood table of the occupancy model: B[i][t] (row i of columnB values, row-major) is the
// normal density of value t under state i with mean mu[i] and variance Sigma[i] (a variance,
// not a standard deviation). The quadratic term is formed in single precision, the exponential
// in double precision, the result stored in single precision (densities below its range give 0).
// At most two states and 50 values; entries beyond the given dimensions are left alone.
void mixgaussProb(const float* data, uint32_t dimData, const float* mu, uint32_t dimMu,
    const float* Sigma, uint32_t dimSigma, float* B, uint32_t rowB, uint32_t columnB);
