/*
 * Runs the Viterbi recursion forward over the likelihood columns, keeping in delta the score of
 * the best path into each state and in psi the predecessor it came from. It then follows psi
 * backwards from the better final state to fill path.
 */
#include "viterbiPath.h"

#include "BedModel.h"

#include <algorithm>
#include <array>

void viterbiPath(const float* prior, uint32_t dimPrior, const float* transmat, uint32_t rowTransmat,
    uint32_t columnTransmat, const float* obslik, uint32_t rowObslik, uint32_t columnObslike,
    int32_t* path, uint32_t dimPath)
{
    using BedModel::kStates;
    const uint32_t steps = std::min({dimPath, columnObslike, BedModel::kBlockSamples});
    if (steps == 0 || dimPrior < kStates || rowTransmat < kStates || columnTransmat < kStates
        || rowObslik < kStates)
        return;

    std::array<std::array<float, BedModel::kBlockSamples>, kStates> delta {};
    std::array<std::array<int32_t, BedModel::kBlockSamples>, kStates> psi {};
    // Keeps long products from underflowing in float. Dividing both states by the same number
    // leaves their comparison as it was, and a column of two zeros stays zero instead of becoming
    // not a number.
    auto normalise = [&delta](uint32_t t) {
        float norm = delta[0][t] + delta[1][t];
        if (norm == 0.0f)
            norm = 1.0f;
        delta[0][t] /= norm;
        delta[1][t] /= norm;
    };

    for (uint32_t i = 0; i < kStates; ++i)
        delta[i][0] = prior[i] * obslik[i * columnObslike];
    normalise(0);

    for (uint32_t t = 1; t < steps; ++t) {
        for (uint32_t j = 0; j < kStates; ++j) {
            const float fromEmpty = delta[0][t - 1] * transmat[0 * columnTransmat + j];
            const float fromOccupied = delta[1][t - 1] * transmat[1 * columnTransmat + j];
            float best;
            // With delta 0.6 and 0.4 and transitions into j of 0.1 and 0.9, 0.06 loses to 0.36, so
            // psi records state 1.
            if (fromEmpty > fromOccupied) {
                psi[j][t] = 0;
                best = fromEmpty;
            } else {
                psi[j][t] = 1;
                best = fromOccupied;
            }
            delta[j][t] = best * obslik[j * columnObslike + t];
        }
        normalise(t);
    }

    const uint32_t last = steps - 1;
    path[last] = delta[0][last] > delta[1][last] ? 0 : 1;
    // psi[j][t] names the state at t-1, so path can only be filled from its end.
    for (uint32_t t = last; t > 0; --t)
        path[t - 1] = psi[path[t]][t];
}
