/*
 * Copies the block into a zero-padded buffer, then takes the middle element of a window sliding
 * over it.
 */
#include "medianFilter.h"

#include "BedModel.h"

#include <algorithm>
#include <array>

void medianFilter(
    const float* data, uint32_t dimData, float* processedData, uint32_t dimProcessedData)
{
    constexpr uint32_t half = BedModel::kMedianWidth / 2;
    const uint32_t count = std::min({dimData, dimProcessedData, BedModel::kBlockSamples});
    // The block with four zeros on either side.
    std::array<float, BedModel::kBlockSamples + 2 * half> padded {};
    for (uint32_t i = 0; i < count; ++i)
        padded[i + half] = data[i] == -2.0f ? -1.0f : data[i];
    std::array<float, BedModel::kMedianWidth> window {};
    for (uint32_t k = 0; k < count; ++k) {
        // Value k sits at padded[k + 4], so this copy is centred on it; for k = 0 it begins with
        // the four leading zeros.
        std::copy(padded.begin() + k, padded.begin() + k + BedModel::kMedianWidth, window.begin());
        std::nth_element(window.begin(), window.begin() + half, window.end());
        processedData[k] = window[half];
    }
}
