#pragma once

// The dynamic double array in which every numeric kernel of the processors takes and returns
// numbers: elements in column-major order (element (r, c) of an array with R rows is
// data[r + c * R]) and the extent of each dimension. Kernels declare the same record under names
// of their own with the same fields in the same order and take it unchanged.
//
// Invariants: allocatedSize is at least the element count (the product of the extents); data is
// null only while allocatedSize is 0. canFreeData is false for a record that only views storage
// of its caller, which destroying the record leaves alone.
struct emxArray_real_T
{
    double* data;
    int* size;
    int allocatedSize;
    int numDimensions;
    bool canFreeData;
};

// An empty record (no storage, every extent 0, owning) stored through array.
void emxInit_real_T(emxArray_real_T** array, int numDimensions);

// A record of the given extents with every element 0.0. With numDimensions <= 0 the storage holds
// one element. Extents below 0 count as 0; a product beyond the largest int gives an empty record.
emxArray_real_T* emxCreateArray_real_T(int numDimensions, const int* extents);

// The product of the extents (0 when one is 0 or below; capped at the largest int).
int emxNumel_real_T(const emxArray_real_T* array);

// Makes room for the element count that the extents now give: when it exceeds allocatedSize,
// the new capacity starts at the larger of 16 and allocatedSize and doubles until it holds the
// count (capped at the largest int); the first oldNumel elements stay, the rest of the new
// storage is 0.0, the old storage is freed when the record owned it, and the record owns its
// storage from then on. Capacity never shrinks. Answers false (record unchanged) when the
// storage cannot be had.
bool emxEnsureCapacity_real_T(emxArray_real_T* array, int oldNumel);

// Frees data when the record owns it, then the extents, then the record; null is ignored.
void emxDestroyArray_real_T(emxArray_real_T* array);
