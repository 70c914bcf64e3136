#pragma once

#include "DSP/Kernels/NumericArray/NumericArray.h"
#include "DSP/Kernels/KernelSeries.h"
#include "DSP/Processor.h"

#include <QList>

#include <functional>

// The processor base of the numeric kernels: it moves samples between tracks and the kernels'
// arrays (emxArray_real_T, NumericArray.h) and runs the kernel step pattern, in which a step
// reads its inputs one chunk of the first input at a time, calls a kernel on that chunk and
// writes the kernel's results into its output tracks. A kernel sees one chunk at a time and
// nothing carries over from one chunk to the next.
//
// Never made as itself: the general, bike-power, activity-monitoring and football processors
// derive from it and add the steps of their kernels. The caller owns every array these operations
// return and destroys it with emxDestroyArray_real_T (or the kernel's own destroy operation).
class MatlabProcessor : public Processor
{
    Q_OBJECT
public:
    explicit MatlabProcessor(QObject* parent = nullptr);
    ~MatlabProcessor() override;

    // A vector of n elements, each argInit_real_T().
    emxArray_real_T* InitMatlabDoubleArray(quint32 n);

    // --- Magnetometer steps (MatlabProcessorMagnetometer.cpp) ---

    // Sample numbers of a calibration recording that take part in the fit, and the fewest
    // samples the X track must hold.
    static constexpr quint32 kCalibrationFirstSample = 20000;
    static constexpr quint32 kCalibrationLastSample = 43000;
    static constexpr quint64 kCalibrationMinSamples = 3000;
    // Fits the ellipsoid of the device's raw magnetometer tracks (samples of the window above,
    // joined by sample number) and saves it as the device's calibration record of this
    // measurement. True only when a record was saved: missing or short tracks, a window that
    // determines no ellipsoid and a fit with a zero radius store nothing, so the device's earlier
    // calibration stays its newest; the last two are reported on the processing channel.
    bool magnetoMeterCalibration(quint64 deviceSerial);
    // The raw magnetometer tracks with the device's newest stored calibration undone, written to
    // MAG_X_COMP .. MAG_Z_COMP at the X track's sample numbers. False without a calibration or
    // without the inputs (outputs untouched).
    bool magnetoMeterCompensation(quint64 deviceSerial);
    // The same without a stored calibration: each chunk of the X track is compensated by the
    // dynamic kernel, segment by segment.
    bool magnetoMeterCompensationDynamic(quint64 deviceSerial);

    // What one chunk of a kernel step sees: the first and last sample number of the chunk of the
    // first input and, per input in the order asked for, its samples in that range.
    struct KernelChunk
    {
        quint32 first = 0;
        quint32 last = 0;
        QList<Dsp::ScalarSeries> inputs;
    };
    // What a kernel step logs: the caller text the track look-ups name, and the lines of its
    // start, its abort for missing inputs and its end, each followed by the serial in hex.
    struct KernelStepTexts
    {
        QString caller;
        QString start;
        QString aborted;
        QString done;
    };
    using KernelCompute
        = std::function<void(const KernelChunk& chunk, const QMap<quint64, Track*>& outputs)>;
    // The kernel step pattern over the chunks of the first input: outputs made anew (and
    // cleared), inputs looked up, then compute(chunk, outputs) for each chunk, and the outputs
    // saved and released. Stops at the next chunk once the processor is aborted. Answers whether
    // the inputs were found and the run was not aborted; a missing input writes nothing.
    bool runKernelStep(quint64 deviceSerial, const QList<quint64>& inputIds,
        const QList<quint64>& outputIds, const KernelStepTexts& texts,
        const KernelCompute& compute);
    // The same with the lines " Start <stepName> for device: ", " Abort ..." and " Done ...".
    bool runKernelStep(quint64 deviceSerial, const QList<quint64>& inputIds,
        const QList<quint64>& outputIds, const QString& stepName, const KernelCompute& compute);

    // --- Steps of the football edition and the user tags (MatlabProcessorSteps.cpp) ---

    // DW1000_SPEED from the horizontal radio positions (DW1000_3DPOSITION_MEDIAN_REF2), chunk by
    // chunk; the last sample number of a chunk gets no speed, and a chunk of fewer than 17
    // positions none. False without the positions (nothing written) or when aborted.
    bool calculateSpeedDeca(quint64 DeviceSerial);
    // DW1000_SPRINTS from DW1000_SPEED, chunk by chunk: the i-th sample number of a chunk holds the
    // i-th element of the chunk's sprint table (rows of first and last position within the
    // chunk, highest and mean speed, duration; column-major). False without the speeds.
    bool detectSprints(quint64 DeviceSerial);
    // USER_TAG_ONE_STAT: one map at sample number 0 from each distinct tag text ("key: value "
    // per key, ascending) of USER_TAG_ONE to its count. False without the tag track.
    bool countTagTypes(quint64 DeviceSerial);

protected:
    void emxInit_real_T(emxArray_real_T** pEmxArray, int numDimensions);
    // numDimensions extents copied from size, every element 0.0; numDimensions <= 0 gives storage
    // for one element.
    emxArray_real_T* createMatlabDoubleArray(int numDimensions, int* size);
    // The value every element of a new kernel input starts with.
    double argInit_real_T();
    void argInit_3x1_real_T(double result[3]);
    // A 3 x 3 matrix, column-major.
    void argInit_3x3_real_T(double result[9]);

    emxArray_real_T* fillMatlabArrayWithSamplesNew(QList<double> values);
    // Unsigned 32-bit values are exact as doubles.
    emxArray_real_T* fillMatlabArrayWithSamplesNew(QList<unsigned int> values);
    emxArray_real_T* fillMatlabArrayWithSamples(QList<double>* values);
    emxArray_real_T* fillMatlabArrayWithSamples(QList<unsigned int>* values);
    // The same from the arrays of a chunk.
    emxArray_real_T* fillMatlabArray(const QVector<double>& values);
};
