#pragma once

#include <cstdint>

// Centred running median of width 9 over at most 50 values: output k is the median of the
// values k-4 to k+4, with zeros where the index falls outside the block. A value of exactly -2
// counts as -1 (as the sensor firmware's filter treats it).
void medianFilter(
    const float* data, uint32_t dimData, float* processedData, uint32_t dimProcessedData);
