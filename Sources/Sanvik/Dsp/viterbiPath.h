#pragma once

#include <cstdint>

// Most likely state path of the two-state occupancy model over at most 50 values, in single
// precision with the state probabilities normalised at every step. transmat[i][j] (row-major) is
// the probability to go from state i to state j; obslik[i][t] (row-major, columnObslike values a
// row) the likelihood of value t under state i. Ties go to state 1. path receives one state
// (0 or 1) per value; with dimensions that do not fit the model nothing is written.
void viterbiPath(const float* prior, uint32_t dimPrior, const float* transmat, uint32_t rowTransmat,
    uint32_t columnTransmat, const float* obslik, uint32_t rowObslik, uint32_t columnObslike,
    int32_t* path, uint32_t dimPath);
