#pragma once

#include <cstdint>

// Two-dimensional centre of mass of up to eight load cells, weighted by their positions on the
// bed frame, in single precision: point[0] = x, point[1] = y. No cells or a zero sum give the
// floating-point quotient (not a number or infinite). dimPoint must be 2.
void centerMass(const int32_t* rawData, uint32_t dimRawData, float* point, uint32_t dimPoint);
