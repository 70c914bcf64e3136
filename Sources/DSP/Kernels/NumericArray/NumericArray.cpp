/*
 * Manages the memory of a resizable double array whose record, extents and elements are separate
 * heap blocks. A record is created empty or zero-filled, gets new extents from its user, and is
 * then grown to match them. Growth therefore relies on the caller to pass the element count from
 * before the extents changed. Destruction frees the elements only when the record owns them.
 */
#include "NumericArray.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

int numelOf(const int* extents, int numDimensions)
{
    // The product is at most INT_MAX before each multiplication by an int, so 64 bits hold it
    // until the check below.
    long long product = 1;
    for (int i = 0; i < numDimensions; ++i) {
        if (extents[i] <= 0)
            return 0;
        product *= extents[i];
        if (product > INT_MAX)
            return INT_MAX;
    }
    return int(product);
}

} // namespace

void emxInit_real_T(emxArray_real_T** array, int numDimensions)
{
    auto* record = static_cast<emxArray_real_T*>(std::malloc(sizeof(emxArray_real_T)));
    const int dimensions = std::max(numDimensions, 0);
    record->data = nullptr;
    record->numDimensions = dimensions;
    record->size = dimensions > 0 ? static_cast<int*>(std::calloc(size_t(dimensions), sizeof(int)))
                                  : nullptr;
    record->allocatedSize = 0;
    record->canFreeData = true;
    *array = record;
}

emxArray_real_T* emxCreateArray_real_T(int numDimensions, const int* extents)
{
    emxArray_real_T* array = nullptr;
    emxInit_real_T(&array, numDimensions);
    // Stays 1 when there are no dimensions, which gives such a record its single element.
    int count = 1;
    if (array->numDimensions > 0) {
        for (int i = 0; i < array->numDimensions; ++i)
            array->size[i] = extents ? std::max(extents[i], 0) : 0;
        long long product = 1;
        // Stopping once the product passes INT_MAX keeps further extents from overflowing the
        // 64-bit value as well.
        for (int i = 0; i < array->numDimensions && product <= INT_MAX; ++i)
            product *= array->size[i];
        if (product > INT_MAX) {
            // No such storage exists: an empty record rather than a wrong size.
            std::fill(array->size, array->size + array->numDimensions, 0);
            product = 0;
        }
        count = int(product);
    }
    if (count > 0) {
        array->data = static_cast<double*>(std::calloc(size_t(count), sizeof(double)));
        if (!array->data) {
            std::fill(array->size, array->size + array->numDimensions, 0);
            count = 0;
        }
    }
    array->allocatedSize = count;
    return array;
}

int emxNumel_real_T(const emxArray_real_T* array)
{
    if (!array || array->numDimensions <= 0 || !array->size)
        return 0;
    return numelOf(array->size, array->numDimensions);
}

bool emxEnsureCapacity_real_T(emxArray_real_T* array, int oldNumel)
{
    if (!array)
        return false;
    const int numel = emxNumel_real_T(array);
    if (numel <= array->allocatedSize)
        return true;
    long long capacity = std::max(16, array->allocatedSize);
    // Doubling keeps repeated growth cheap: 50 elements on a capacity of 16 go through 32 to 64.
    // The cap at INT_MAX lets the result fit allocatedSize.
    while (capacity < numel)
        capacity = std::min<long long>(capacity * 2, INT_MAX);
    // Allocated before the old block is released, so a failure leaves the record as it was.
    auto* grown = static_cast<double*>(std::calloc(size_t(capacity), sizeof(double)));
    if (!grown)
        return false;
    // Limits the copy to what the old block really holds, even when oldNumel is negative or too
    // large.
    const int kept = std::clamp(oldNumel, 0, array->allocatedSize);
    if (array->data && kept > 0)
        std::memcpy(grown, array->data, size_t(kept) * sizeof(double));
    if (array->canFreeData)
        std::free(array->data);
    array->data = grown;
    array->allocatedSize = int(capacity);
    // The new block belongs to the record even if the old one was a view of the caller's storage.
    array->canFreeData = true;
    return true;
}

void emxDestroyArray_real_T(emxArray_real_T* array)
{
    if (!array)
        return;
    if (array->canFreeData)
        std::free(array->data);
    std::free(array->size);
    std::free(array);
}
