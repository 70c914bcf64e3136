/*
 * Copies numbers between the array record and QVector, checking counts against the storage on the
 * way.
 */
#include "ArrayVector.h"

#include <algorithm>

namespace Dsp {

QVector<double> vectorOf(const emxArray_real_T* array)
{
    const int count = emxNumel_real_T(array);
    if (count <= 0 || !array->data)
        return {};
    return QVector<double>(array->data, array->data + std::min(count, array->allocatedSize));
}

bool assignArray(emxArray_real_T* array, const QVector<double>& values, int rows, int columns)
{
    if (!array || array->numDimensions <= 0 || !array->size || rows < 0 || columns < 0)
        return false;
    // Read before the extents change, since the growth step needs the old count to know how many
    // elements to keep.
    const int oldNumel = emxNumel_real_T(array);
    if (array->numDimensions == 1) {
        array->size[0] = rows * columns;
    } else {
        array->size[0] = rows;
        array->size[1] = columns;
        for (int d = 2; d < array->numDimensions; ++d)
            array->size[d] = 1;
    }
    if (!emxEnsureCapacity_real_T(array, oldNumel)) {
        // The new extents already stand but the storage for them does not, so they go back to 0 to
        // keep the count within allocatedSize.
        std::fill(array->size, array->size + array->numDimensions, 0);
        return false;
    }
    const int count = std::min(emxNumel_real_T(array), int(values.size()));
    std::copy(values.cbegin(), values.cbegin() + count, array->data);
    return true;
}

} // namespace Dsp
