#pragma once

#include "DSP/Kernels/NumericArray/NumericArray.h"

#include <QVector>

// Sprints of a radio tag: stretches where its speed stays above a threshold for at least a
// minimum time.
namespace Dsp {

struct Sprint
{
    // Positions of the first and last sample in the searched speeds, counting from 1.
    int first = 0;
    int last = 0;
    double maxSpeed = 0.0;
    double meanSpeed = 0.0;
    // (last - first) / fs.
    double duration = 0.0;
};

// Every run of consecutive speeds strictly above threshold (NaN never is) whose duration is at
// least minDuration, in order. No speed above the threshold, or fs not above 0, gives none.
QVector<Sprint> detectSprints(const QVector<double>& speeds, double threshold, double minDuration,
    double fs);

// The sprints as the table of five columns (first, last, highest, mean, duration), one row per
// sprint, column-major.
QVector<double> sprintTable(const QVector<Sprint>& sprints);

} // namespace Dsp

// The kernel on the numeric array record: V a vector of speeds, table made (sprints x 5) (0 x 5
// without a sprint). table is reused across calls.
using Array_real_TDetectSprintsDetect = emxArray_real_T;
void DetectSprints(const Array_real_TDetectSprintsDetect* V, double threshold, double minDuration,
    double fs, Array_real_TDetectSprintsDetect* table);
void InitArray_real_TDetectSprints(Array_real_TDetectSprintsDetect** pEmxArray, int numDimensions);
void DestroyArray_real_TDetectSprints(Array_real_TDetectSprintsDetect* emxArray);
