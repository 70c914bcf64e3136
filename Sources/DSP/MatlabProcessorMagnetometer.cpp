// The magnetometer steps of MatlabProcessor: the calibration fit of a recording, stored as the
// device's calibration record, and the static and dynamic compensation.
#include "DSP/MatlabProcessor.h"

#include "DSP/Kernels/MagnetometerCalibration/MagnetometerCalibration.h"
#include "DSP/Kernels/MagnetometerCompensation/DynamicMagCompensation.h"
#include "DSP/Kernels/MagnetometerCompensation/MagnetometerCompensation.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QDateTime>

#include <memory>

namespace {

// The order X, Y, Z is relied on by position: the axis loops below index this list and the
// compensated one alike, and the dynamic step reads chunk.inputs in the same order.
const QList<quint64> kRawMagnetometer {
    Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
const QList<quint64> kCompensatedMagnetometer {
    Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};

// The three axes of the samples whose number all three tracks hold, at the X track's numbers.
// Recordings hold the same numbers on the three axes; a sample missing on one axis (a gap, a
// cut-off end) is left out rather than paired with a neighbour's values.
struct AxisSamples
{
    // Parallel arrays: index i is the same sample in all four, so they must grow together.
    QVector<quint32> numbers;
    QVector<double> x, y, z;
};

AxisSamples joinAxes(
    const Dsp::ScalarSeries& x, const Dsp::ScalarSeries& y, const Dsp::ScalarSeries& z)
{
    AxisSamples out;
    // When the three number lists are equal, the samples pair up by position and can be copied
    // whole. Lists of different length compare unequal and go to the merge below, so taking
    // x.size() values from y and z is in range here.
    if (x.numbers.mid(0, x.size()) == y.numbers.mid(0, y.size())
        && x.numbers.mid(0, x.size()) == z.numbers.mid(0, z.size())) {
        out.numbers = x.numbers.mid(0, x.size());
        out.x = x.values.mid(0, x.size());
        out.y = y.values.mid(0, x.size());
        out.z = z.values.mid(0, x.size());
        return out;
    }
    // A merge in which j and k only move forward, so each series is walked once; this needs
    // ascending numbers. X numbers 1, 2, 3 against Y numbers 1, 3 and Z numbers 1, 2, 3 yield
    // samples 1 and 3.
    int j = 0, k = 0;
    for (int i = 0; i < x.size(); ++i) {
        const quint32 n = x.numbers.at(i);
        while (j < y.size() && y.numbers.at(j) < n)
            ++j;
        while (k < z.size() && z.numbers.at(k) < n)
            ++k;
        // The bounds come first because either index may have reached its end; from then on no
        // further X sample can match.
        if (j < y.size() && k < z.size() && y.numbers.at(j) == n && z.numbers.at(k) == n) {
            out.numbers.append(n);
            out.x.append(x.values.at(i));
            out.y.append(y.values.at(j));
            out.z.append(z.values.at(k));
        }
    }
    return out;
}

// Writes one compensated field to three tracks under the given sample numbers. The pointers are
// used without a check, so all three tracks must exist.
void writeAxes(const QVector<quint32>& numbers, const Dsp::CompensatedField& field, Track* x,
    Track* y, Track* z, bool reportZeros)
{
    // Bounded by the shorter of the two, so a field with fewer elements than there are numbers
    // leaves the remaining numbers without output.
    const int n = qMin(numbers.size(), field.x.size());
    for (int i = 0; i < n; ++i) {
        // Only the X component is looked at, and the report does not filter: the zero is written
        // to the track like any other value.
        if (reportZeros && field.x.at(i) == 0.0) {
            qCDebug(ovDsp).noquote() << " sampleNumber " + QString::number(numbers.at(i))
                    + " val: " + QString::number(field.x.at(i));
        }
        x->addScalarSample(numbers.at(i), field.x.at(i));
        y->addScalarSample(numbers.at(i), field.y.at(i));
        z->addScalarSample(numbers.at(i), field.z.at(i));
    }
}

void reportCalibrationFailure()
{
    NotificationHub::instance()->sendProgressProcess(
        QObject::tr("Magnetometer calibration failed"), -1);
}

} // namespace

// Works in stages that each can end the run: find the tracks, check the amount of data, fit the
// ellipsoid, check the radii, save. The record is saved last, so a failure at an earlier stage
// leaves the stored calibrations as they were. Failures from the fit onwards are also sent to the
// notification hub; missing, empty or short tracks are only logged.
bool MatlabProcessor::magnetoMeterCalibration(quint64 deviceSerial)
{
    Measurement* measurement = getInputMeasurement();
    const TrackListHold hold = holdTrackList(deviceSerial);
    Track* tracks[3] = {};
    for (int axis = 0; axis < 3; ++axis)
        tracks[axis] = findTrack(deviceSerial, Track::TrackIDs(kRawMagnetometer.at(axis)));
    if (!measurement || !tracks[0] || !tracks[1] || !tracks[2]) {
        qCDebug(ovDsp) << " input track of magnetoMeterCalibration not found, aborting.";
        return false;
    }
    const quint64 count = tracks[0]->getNumberOfSamples();
    if (count == 0) {
        qCDebug(ovDsp) << " input track of magnetoMeterCalibration empty, aborting.";
        return false;
    }
    // This counts the whole X track and not the calibration window, so a track that passes may
    // still supply few samples to the fit. The limit of 3000 is the 30 seconds at 100 Hz named in
    // the message.
    if (count < kCalibrationMinSamples) {
        qCCritical(ovDsp)
            << " we need at least 30 seconds of data at 100Hz for the magnetometer calibration";
        return false;
    }
    Dsp::ScalarSeries window[3];
    for (int axis = 0; axis < 3; ++axis) {
        // The window is chosen by sample number, the same for all axes; gaps on one axis are dealt
        // with by joinAxes afterwards.
        window[axis] = TrackRangeReader::readScalar(
            tracks[axis], kCalibrationFirstSample, kCalibrationLastSample);
    }
    const AxisSamples samples = joinAxes(window[0], window[1], window[2]);
    const Dsp::EllipsoidFit fit = Dsp::magnetometerCalibration(samples.x, samples.y, samples.z);
    const QString serial = QString::number(deviceSerial, 16);
    if (!fit.ok) {
        // Nothing is stored: the device keeps its earlier calibration as its newest.
        qCCritical(ovDsp).noquote() << " magnetometer calibration of device " + serial
                + " failed: " + QString::number(samples.numbers.size())
                + " samples in the window determine no ellipsoid";
        reportCalibrationFailure();
        return false;
    }
    // Zero-initialised first, then filled from the fit. The copies take their length from the
    // fit's containers, so the matrix arrays must be at least as large.
    CalibrationDataMatrix::calibrationMatrixElipsoid matrix {};
    std::copy(fit.center.begin(), fit.center.end(), matrix.e_center);
    std::copy(fit.radii.begin(), fit.radii.end(), matrix.e_radii);
    std::copy(fit.eigenvectors.begin(), fit.eigenvectors.end(), matrix.e_eigenvecs);
    std::copy(fit.algebraic.begin(), fit.algebraic.end(), matrix.e_algebraic);
    // Made and released in this thread, which may have no event loop for a deleteLater.
    std::unique_ptr<CalibrationDataMatrix> record(
        new CalibrationDataMatrix(measurement->getMeasurementID(), deviceSerial, matrix));
    record->debugPrint();
    bool zeroRadius = false;
    // Goes through all radii without stopping, so the message is logged once per zero radius while
    // the failure is reported once below.
    for (double radius : fit.radii) {
        if (radius == 0.0) {
            qCCritical(ovDsp) << " calibration went wrong...";
            zeroRadius = true;
        }
    }
    // A zero radius is no usable calibration; the record refuses to be saved.
    if (zeroRadius) {
        reportCalibrationFailure();
        return false;
    }
    if (!record->saveToDisk()) {
        // The record is written whole or not at all: the earlier calibration stays the newest.
        noteFailedSave(tr("the magnetometer calibration of device %1").arg(serial));
        reportCalibrationFailure();
        return false;
    }
    return true;
}

// Applies the newest stored calibration to the raw tracks. Unlike runKernelStep, it looks up the
// calibration and the inputs before it makes any output track, so a run that lacks either leaves
// existing results alone.
bool MatlabProcessor::magnetoMeterCompensation(quint64 deviceSerial)
{
    const QString serial = QString::number(deviceSerial, 16);
    qCDebug(ovDsp).noquote() << " Start magnetoMeterCompensation for device: " + serial;
    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> calibration(
        CalibrationDataMatrix::latestForDevice(deviceSerial, &date));
    // The date filled in by latestForDevice decides whether there is a calibration to use; the
    // record is not touched until this test has passed.
    if (!date.isValid()) {
        qCDebug(ovDsp).noquote() << " device " + serial + " has no valid calibration, aborting.";
        return false;
    }
    calibration->debugPrint();
    const TrackListHold hold = holdTrackList(deviceSerial);
    Track* inputs[3] = {};
    for (int axis = 0; axis < 3; ++axis)
        inputs[axis] = findTrack(deviceSerial, Track::TrackIDs(kRawMagnetometer.at(axis)));
    if (!inputs[0] || !inputs[1] || !inputs[2]) {
        qCDebug(ovDsp) << " input track of magnetoMeterCompensation not found, aborting.";
        return false;
    }
    // Has to stay ahead of createTrack: an empty input then ends the run with the outputs
    // untouched.
    if (inputs[0]->getNumberOfSamples() == 0) {
        qCDebug(ovDsp) << " input track of magnetoMeterCompensation empty, aborting.";
        return false;
    }
    Track* outputs[3] = {};
    for (int axis = 0; axis < 3; ++axis) {
        outputs[axis]
            = createTrack(deviceSerial, Track::TrackIDs(kCompensatedMagnetometer.at(axis)));
        if (!outputs[axis])
            return false;
    }
    std::array<double, 3> center;
    std::array<double, 3> radii;
    std::array<double, 9> axes;
    // The record's getters fill plain arrays while the kernel takes std::array, hence the copies.
    // They are made once, before the loop, because the calibration is the same for every chunk.
    double c[3], r[3], e[9];
    calibration->getCenter(c);
    calibration->getRadii(r);
    calibration->getEigenVecs(e);
    std::copy(std::begin(c), std::end(c), center.begin());
    std::copy(std::begin(r), std::end(r), radii.begin());
    std::copy(std::begin(e), std::end(e), axes.begin());
    // The X track sets the ranges, and all three axes are read over each of them. Samples of Y or
    // Z at numbers that X lacks are dropped by joinAxes.
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(inputs[0])) {
        // After an abort the loop ends early, but the chunks finished so far are still saved; the
        // caller learns of it through the false return value.
        if (!checkDoProcess())
            break;
        Dsp::ScalarSeries chunk[3];
        for (int axis = 0; axis < 3; ++axis)
            chunk[axis] = TrackRangeReader::readScalar(inputs[axis], range.first, range.second);
        const AxisSamples samples = joinAxes(chunk[0], chunk[1], chunk[2]);
        const Dsp::CompensatedField field
            = Dsp::compensateMagnetoMeter(samples.x, samples.y, samples.z, center, radii, axes);
        writeAxes(samples.numbers, field, outputs[0], outputs[1], outputs[2], false);
    }
    for (Track* output : outputs)
        saveOutput(output);
    qCDebug(ovDsp).noquote() << " Done magnetoMeterCompensation for device: " + serial;
    return !isAborted();
}

bool MatlabProcessor::magnetoMeterCompensationDynamic(quint64 deviceSerial)
{
    const KernelStepTexts texts {
        QStringLiteral("bool MatlabProcessor::magnetoMeterCompensationDynamic(quint64)"),
        QStringLiteral(" Start magnetoMeterCompensationDynamic for device: "),
        QStringLiteral(" aborted Football processing for device "),
        QStringLiteral(" Done magnetoMeterCompensation for device: ")};
    // The callback captures nothing, so each chunk is compensated from its own samples alone.
    // Lookup, clearing, chunking and saving are left to runKernelStep, which makes the output
    // tracks before it checks the inputs.
    return runKernelStep(deviceSerial, kRawMagnetometer, kCompensatedMagnetometer, texts,
        [](const KernelChunk& chunk, const QMap<quint64, Track*>& outputs) {
            const AxisSamples samples
                = joinAxes(chunk.inputs.at(0), chunk.inputs.at(1), chunk.inputs.at(2));
            const Dsp::CompensatedField field
                = Dsp::dynamicMagCompensation(samples.x, samples.y, samples.z);
            // The outputs are fetched by track ID, so these IDs must be the ones listed in
            // kCompensatedMagnetometer; value() would give a null pointer for an ID that is not in
            // the map. Here zeros in the X component are logged, which the static compensation
            // leaves off.
            writeAxes(samples.numbers, field, outputs.value(Track::MAG_X_COMP),
                outputs.value(Track::MAG_Y_COMP), outputs.value(Track::MAG_Z_COMP), true);
        });
}
