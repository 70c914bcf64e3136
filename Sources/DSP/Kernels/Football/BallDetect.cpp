/*
 * Computes a moving sum of the sample-to-sample changes of a magnitude series and offers it on
 * array records. Both public entry points hand over to detect, which copies the inputs into
 * vectors, cuts them to a common length, calls ballContactIndex and writes the results back
 * through fillVector.
 */
#include "BallDetect.h"

#include <QtGlobal>

#include <cmath>

namespace Dsp {

QVector<double> ballContactIndex(const QVector<double>& magnitudes, int sumWidth)
{
    const int n = magnitudes.size();
    const int w = qMax(0, sumWidth);
    QVector<double> change(n, 0.0);
    for (int k = 1; k < n; ++k)
        change[k] = std::fabs(magnitudes.at(k) - magnitudes.at(k - 1));
    QVector<double> index(n, 0.0);
    double sum = 0.0;
    // A running sum avoids adding up the window again for each sample. Magnitudes 1, 4, 4, 2 have
    // the changes 0, 3, 0, 2, and with a width of 1 the index is 0, 3, 3, 2.
    for (int k = 0; k < n; ++k) {
        sum += change.at(k);
        // The change leaving the window is w + 1 back, so w + 1 changes remain in the sum.
        if (k - w - 1 >= 0)
            sum -= change.at(k - w - 1);
        index[k] = sum;
    }
    return index;
}

} // namespace Dsp

namespace {

QVector<double> values(const emxArray_real_T* array)
{
    // A null record counts as an empty one.
    const int n = array ? emxNumel_real_T(array) : 0;
    return n > 0 ? QVector<double>(array->data, array->data + n) : QVector<double>();
}

void fillVector(emxArray_real_T* array, const QVector<double>& source)
{
    if (!array || array->numDimensions < 1)
        return;
    // A row of values; a one-dimensional record holds them along its only extent.
    for (int d = 0; d < array->numDimensions; ++d)
        array->size[d] = 1;
    // The extents are set before the capacity is ensured, since they tell how many values the
    // record has to hold.
    array->size[array->numDimensions >= 2 ? 1 : 0] = source.size();
    if (!emxEnsureCapacity_real_T(array, 0)) {
        // Without storage the record is marked empty, so it does not claim values that were never
        // written.
        array->size[array->numDimensions >= 2 ? 1 : 0] = 0;
        return;
    }
    std::copy(source.cbegin(), source.cend(), array->data);
}

void detect(const emxArray_real_T* samples, const emxArray_real_T* magnitudes, double sumWidth,
    emxArray_real_T* samplesOut, emxArray_real_T* ballpossession)
{
    // Both inputs are copied before an output is written, so writing an output cannot disturb the
    // calculation.
    QVector<double> numbers = values(samples);
    QVector<double> field = values(magnitudes);
    const int n = qMin(numbers.size(), field.size());
    numbers.resize(n);
    field.resize(n);
    // Bounded while still a double, because converting an out-of-range double to int is undefined.
    // A fraction is dropped (4.9 counts as 4), and a width that is not finite becomes 0.
    const int width = std::isfinite(sumWidth) ? int(qBound(0.0, sumWidth, 1.0e6)) : 0;
    fillVector(samplesOut, numbers);
    fillVector(ballpossession, Dsp::ballContactIndex(field, width));
}

} // namespace

void ballDetect(const emxArray_real_T* samples, const emxArray_real_T* angle,
    const emxArray_real_T* magnitudes, const emxArray_real_T* speed, double threshold,
    double sumWidth, emxArray_real_T* samplesOut, emxArray_real_T* ballpossession)
{
    Q_UNUSED(angle)
    Q_UNUSED(speed)
    Q_UNUSED(threshold)
    detect(samples, magnitudes, sumWidth, samplesOut, ballpossession);
}

void ballDetectOnlyMag(const emxArray_real_T* samples, const emxArray_real_T* magnitudes,
    double threshold, double sumWidth, emxArray_real_T* samplesOut, emxArray_real_T* ballpossession)
{
    Q_UNUSED(threshold)
    detect(samples, magnitudes, sumWidth, samplesOut, ballpossession);
}
