/*
 * Supplies what processing steps need to run numeric kernels: helpers that copy Qt lists into
 * newly made kernel arrays, and runKernelStep, which drives a whole step. That method prepares the
 * output tracks, looks up the inputs, passes the samples to a compute callback chunk by chunk and
 * saves the results. The array helpers all build on InitMatlabDoubleArray, and the caller must
 * destroy what they return.
 */
#include "MatlabProcessor.h"

#include "DSP/TrackRangeReader.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"

#include <climits>

MatlabProcessor::MatlabProcessor(QObject* parent)
    : Processor(parent, 4)
{
}

MatlabProcessor::~MatlabProcessor() = default;

void MatlabProcessor::emxInit_real_T(emxArray_real_T** pEmxArray, int numDimensions)
{
    ::emxInit_real_T(pEmxArray, numDimensions);
}

emxArray_real_T* MatlabProcessor::createMatlabDoubleArray(int numDimensions, int* size)
{
    return emxCreateArray_real_T(numDimensions, size);
}

double MatlabProcessor::argInit_real_T()
{
    return 0.0;
}

void MatlabProcessor::argInit_3x1_real_T(double result[3])
{
    for (int i = 0; i < 3; ++i)
        result[i] = argInit_real_T();
}

void MatlabProcessor::argInit_3x3_real_T(double result[9])
{
    for (int i = 0; i < 9; ++i)
        result[i] = argInit_real_T();
}

emxArray_real_T* MatlabProcessor::InitMatlabDoubleArray(quint32 n)
{
    // More elements than an int can count cannot be had.
    int extent = n > quint32(INT_MAX) ? 0 : int(n);
    emxArray_real_T* array = createMatlabDoubleArray(1, &extent);
    // The loop bound comes from the array and not from n, because the extent may have been set to
    // 0 above.
    const int count = emxNumel_real_T(array);
    for (int i = 0; i < count; ++i)
        array->data[i] = argInit_real_T();
    return array;
}

emxArray_real_T* MatlabProcessor::fillMatlabArray(const QVector<double>& values)
{
    emxArray_real_T* array = InitMatlabDoubleArray(quint32(values.size()));
    const int count = emxNumel_real_T(array);
    for (int i = 0; i < count; ++i)
        array->data[i] = values.at(i);
    return array;
}

emxArray_real_T* MatlabProcessor::fillMatlabArrayWithSamplesNew(QList<double> values)
{
    return fillMatlabArray(values.toVector());
}

emxArray_real_T* MatlabProcessor::fillMatlabArrayWithSamplesNew(QList<unsigned int> values)
{
    emxArray_real_T* array = InitMatlabDoubleArray(quint32(values.size()));
    const int count = emxNumel_real_T(array);
    for (int i = 0; i < count; ++i)
        array->data[i] = double(values.at(i));
    return array;
}

// A null list is treated as an empty one, so the caller still gets an array that it has to
// destroy.
emxArray_real_T* MatlabProcessor::fillMatlabArrayWithSamples(QList<double>* values)
{
    return fillMatlabArrayWithSamplesNew(values ? *values : QList<double>());
}

emxArray_real_T* MatlabProcessor::fillMatlabArrayWithSamples(QList<unsigned int>* values)
{
    return fillMatlabArrayWithSamplesNew(values ? *values : QList<unsigned int>());
}

bool MatlabProcessor::runKernelStep(quint64 deviceSerial, const QList<quint64>& inputIds,
    const QList<quint64>& outputIds, const QString& stepName, const KernelCompute& compute)
{
    return runKernelStep(deviceSerial, inputIds, outputIds,
        {stepName, QStringLiteral(" Start ") + stepName + QStringLiteral(" for device: "),
            QStringLiteral(" Abort ") + stepName + QStringLiteral(" for device: "),
            QStringLiteral(" Done ") + stepName + QStringLiteral(" for device: ")},
        compute);
}

bool MatlabProcessor::runKernelStep(quint64 deviceSerial, const QList<quint64>& inputIds,
    const QList<quint64>& outputIds, const KernelStepTexts& texts, const KernelCompute& compute)
{
    const QString serial = QString::number(deviceSerial, 16);
    qCDebug(ovDsp).noquote() << texts.start + serial;
    // The hold stays in scope until the method returns, covering the whole time in which the Track
    // pointers below are used.
    const TrackListHold hold = holdTrackList(deviceSerial);
    bool created = false;
    const QMap<quint64, Track*> outputs
        = addOutputTracks(deviceSerial, outputIds, texts.caller, &created);
    qCDebug(ovDsp).noquote() << "Created outputtracks: " << created;
    bool found = false;
    const QMap<quint64, Track*> inputs
        = checkInputTracks(deviceSerial, inputIds, texts.caller, &found);
    // One exit for every failed precondition. The test for an empty input list must come before
    // inputIds.first() below, and the outputs are not cleared until all of these conditions are
    // met.
    if (!found || inputIds.isEmpty() || !created) {
        qCDebug(ovDsp).noquote() << texts.aborted + serial;
        return false;
    }
    clearResultData(outputs);
    Track* first = inputs.value(inputIds.first());
    // Only the first input decides how the work is cut up, so the order of inputIds matters beyond
    // the order in chunk.inputs.
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(first)) {
        // An abort leaves the loop but not the method: chunks already computed are still saved and
        // released below, and the return value reports the abort.
        if (!checkDoProcess())
            break;
        KernelChunk chunk;
        chunk.first = range.first;
        chunk.last = range.second;
        // Every input is read over the first input's range. The series may still differ in length
        // or sample numbers, so compute must join them by number where it needs matching samples.
        for (quint64 id : inputIds)
            chunk.inputs.append(TrackRangeReader::readScalar(inputs.value(id), range.first, range.second));
        compute(chunk, outputs);
    }
    saveAndReleaseResultData(outputs);
    qCDebug(ovDsp).noquote() << texts.done + serial;
    return !isAborted();
}
