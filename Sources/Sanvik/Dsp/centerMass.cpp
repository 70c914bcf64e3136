/*
 * Adds up the force and its two lever-weighted moments in one pass over the cells, then divides
 * each moment by the force.
 */
#include "centerMass.h"

#include "BedModel.h"

#include <algorithm>
#include <cassert>

void centerMass(const int32_t* rawData, uint32_t dimRawData, float* point, uint32_t dimPoint)
{
    // Entry c belongs to rawData[c], so both tables must keep the cell order; load on cell 0 alone
    // gives (41, 14).
    static const float xLever[BedModel::kCells] = {41, 67, 67, 41, 31, 5, 5, 31};
    static const float yLever[BedModel::kCells] = {14, 14, 2, 2, 2, 2, 14, 14};
    assert(dimPoint == 2);
    if (dimPoint != 2)
        return;
    const uint32_t cells = std::min(dimRawData, BedModel::kCells);
    float sum = 0.0f;
    float xSum = 0.0f;
    float ySum = 0.0f;
    for (uint32_t c = 0; c < cells; ++c) {
        const float value = float(rawData[c]);
        sum += value;
        xSum += xLever[c] * value;
        ySum += yLever[c] * value;
    }
    point[0] = xSum / sum;
    point[1] = ySum / sum;
}
