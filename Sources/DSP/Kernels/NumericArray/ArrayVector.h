#pragma once

#include "DSP/Kernels/NumericArray/NumericArray.h"

#include <QVector>

// Moving numbers between the numeric array record and the kernels' vectors.
namespace Dsp {

// Every element of the record, in storage order; nothing for null.
QVector<double> vectorOf(const emxArray_real_T* array);
// Sets the record to the shape rows x columns (a vector of rows * columns values when it has one
// dimension) with the values in column-major order; false when the storage cannot be had.
bool assignArray(emxArray_real_T* array, const QVector<double>& values, int rows, int columns);
inline bool assignVector(emxArray_real_T* array, const QVector<double>& values)
{
    return assignArray(array, values, values.size(), 1);
}

} // namespace Dsp
