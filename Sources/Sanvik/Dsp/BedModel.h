#pragma once

#include <cstdint>

// Sizes shared by the bed-sensor routines: eight load cells per sample, blocks of 50 samples,
// two occupancy states (0 bed empty, 1 bed occupied).
namespace BedModel {
constexpr uint32_t kCells = 8;
constexpr uint32_t kBlockSamples = 50;
constexpr uint32_t kStates = 2;
constexpr uint32_t kMedianWidth = 9;
} // namespace BedModel
