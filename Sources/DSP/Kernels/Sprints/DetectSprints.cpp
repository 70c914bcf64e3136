/*
 * Finds stretches of speed above a threshold and lays them out as a numeric table. detectSprints
 * scans the speeds once and collects the runs that last long enough, sprintTable flattens them
 * into columns, and the global DetectSprints wraps both for callers that hold array records.
 */
#include "DetectSprints.h"

#include "DSP/Kernels/NumericArray/ArrayVector.h"

#include <cmath>

namespace Dsp {

QVector<Sprint> detectSprints(const QVector<double>& speeds, double threshold, double minDuration,
    double fs)
{
    QVector<Sprint> out;
    if (!(fs > 0.0) || !std::isfinite(fs))
        return out;
    const double dt = 1.0 / fs;
    const int n = speeds.size();
    int i = 0;
    while (i < n) {
        // Written as a negation so that NaN counts as not above the threshold; it also ends a run
        // in the loop below.
        if (!(speeds.at(i) > threshold)) {
            ++i;
            continue;
        }
        Sprint s;
        s.first = i + 1;
        double highest = speeds.at(i);
        double sum = 0.0;
        int j = i;
        for (; j < n && speeds.at(j) > threshold; ++j) {
            highest = qMax(highest, speeds.at(j));
            sum += speeds.at(j);
        }
        // j is one past the run counting from 0, which equals the last position counting from 1.
        // Speeds 1, 5, 6, 1 with threshold 4 and fs 10 give first 2, last 3, mean 5.5 and duration
        // 0.1.
        s.last = j;
        s.maxSpeed = highest;
        s.meanSpeed = sum / double(s.last - s.first + 1);
        // Counts the intervals between samples, so a single-sample run lasts 0 and is kept only if
        // minDuration is not above 0.
        s.duration = double(s.last - s.first) * dt;
        if (!(s.duration < minDuration))
            out.append(s);
        // Resumes at the sample that ended the run, so runs never overlap.
        i = j;
    }
    return out;
}

QVector<double> sprintTable(const QVector<Sprint>& sprints)
{
    const int rows = sprints.size();
    QVector<double> table(rows * 5);
    for (int r = 0; r < rows; ++r) {
        const Sprint& s = sprints.at(r);
        // Column c of row r sits at r + c * rows; the 5 here must match the column count
        // DetectSprints passes to assignArray.
        table[r] = s.first;
        table[r + rows] = s.last;
        table[r + 2 * rows] = s.maxSpeed;
        table[r + 3 * rows] = s.meanSpeed;
        table[r + 4 * rows] = s.duration;
    }
    return table;
}

} // namespace Dsp

void DetectSprints(const Array_real_TDetectSprintsDetect* V, double threshold, double minDuration,
    double fs, Array_real_TDetectSprintsDetect* table)
{
    const QVector<Dsp::Sprint> sprints
        = Dsp::detectSprints(Dsp::vectorOf(V), threshold, minDuration, fs);
    Dsp::assignArray(table, Dsp::sprintTable(sprints), sprints.size(), 5);
}

void InitArray_real_TDetectSprints(Array_real_TDetectSprintsDetect** pEmxArray, int numDimensions)
{
    emxInit_real_T(pEmxArray, numDimensions);
}

void DestroyArray_real_TDetectSprints(Array_real_TDetectSprintsDetect* emxArray)
{
    emxDestroyArray_real_T(emxArray);
}
