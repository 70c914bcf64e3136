#pragma once

#include <cstdint>

// One value per sample of a raw bed-sensor block (eight cell readings per sample, samples one
// after another): the sum S of the cells plus three times their sample standard deviation
// (divisor 7), in single precision. dimProcessedData is the number of samples (at most 50),
// dimRawData the number of raw values; samples beyond either are left alone.
void preprocessData(
    const int32_t* rawData, uint32_t dimRawData, float* processedData, uint32_t dimProcessedData);
