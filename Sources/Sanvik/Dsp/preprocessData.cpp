/*
 * Reduces each sample's eight readings to one value in two passes, first for the sum and mean,
 * then for the squared deviations.
 */
#include "preprocessData.h"

#include "BedModel.h"

#include <algorithm>
#include <cmath>

void preprocessData(
    const int32_t* rawData, uint32_t dimRawData, float* processedData, uint32_t dimProcessedData)
{
    using BedModel::kCells;
    const uint32_t samples
        = std::min({dimProcessedData, dimRawData / kCells, BedModel::kBlockSamples});
    for (uint32_t t = 0; t < samples; ++t) {
        const int32_t* cells = rawData + t * kCells;
        float sum = 0.0f;
        for (uint32_t c = 0; c < kCells; ++c)
            sum += float(cells[c]);
        const float mean = sum * 0.125f;
        float squares = 0.0f;
        for (uint32_t c = 0; c < kCells; ++c) {
            const float deviation = float(cells[c]) - mean;
            squares += deviation * deviation;
        }
        const float spread = std::sqrt(squares / 7.0f);
        // Uneven load raises the value: eight cells of 10 give 80, while one cell of 80 and seven
        // of 0 give about 164.9.
        processedData[t] = sum + 3.0f * spread;
    }
}
