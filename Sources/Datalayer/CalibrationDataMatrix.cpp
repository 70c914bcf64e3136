/*
 * Stores one fitted ellipsoid per measurement and device as a binary record and finds the newest
 * usable one of a device again. Saving and loading share one field order: version, the two ids,
 * then the four arrays. The file name carries the serial after an underscore, and the lookup picks
 * its candidates by that name before it opens one. The fit is checked on saving and again in the
 * lookup; tryLoadFromStream itself does not test it.
 */
#include "CalibrationDataMatrix.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace {

template <std::size_t N> void copyValues(const double (&from)[N], double (&to)[N])
{
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

template <std::size_t N> bool allFinite(const double (&values)[N])
{
    return std::all_of(
        std::begin(values), std::end(values), [](double v) { return std::isfinite(v); });
}

// Writes no element count, so readValues must be given an array of the same length at the same
// place in the record.
template <std::size_t N> void writeValues(QDataStream& s, const double (&values)[N])
{
    for (double v : values)
        s << v;
}

template <std::size_t N> void readValues(QDataStream& s, double (&values)[N])
{
    for (double& v : values)
        s >> v;
}

} // namespace

CalibrationDataMatrix::CalibrationDataMatrix()
    : Storable(nullptr)
{
}

CalibrationDataMatrix::CalibrationDataMatrix(
    quint64 MeasurementId, quint64 DeviceSerial, calibrationMatrixElipsoid matrix)
    : Storable(nullptr)
    , MeasurementId(MeasurementId)
    , DeviceSerial(DeviceSerial)
    , matrix(matrix)
{
}

QString CalibrationDataMatrix::displayName() const
{
    return Name;
}

// Measurement 255 and serial 4096 give "ff_1000" before sanitising. latestForDevice searches for
// this shape and spells out the file ending too, so a change to either must be made there as well.
QString CalibrationDataMatrix::generateFileName()
{
    return Helper::SanitizeFileName(
        QString::number(MeasurementId, 16) + QLatin1Char('_') + QString::number(DeviceSerial, 16));
}

QString CalibrationDataMatrix::storagePath()
{
    return SessionPaths::calibrationPath();
}

QString CalibrationDataMatrix::entityName()
{
    return QStringLiteral("CalibrationDataMatrix");
}

QString CalibrationDataMatrix::fileEnding()
{
    return QStringLiteral("bxcdm");
}

void CalibrationDataMatrix::getCenter(double (&center)[3])
{
    copyValues(matrix.e_center, center);
}

void CalibrationDataMatrix::getRadii(double (&radii)[3])
{
    copyValues(matrix.e_radii, radii);
}

void CalibrationDataMatrix::getEigenVecs(double (&eigenVecs)[9])
{
    copyValues(matrix.e_eigenvecs, eigenVecs);
}

void CalibrationDataMatrix::debugPrint()
{
    qCDebug(ovData).nospace() << " calibrationDataMatrix Center: " << matrix.e_center[0] << ","
                              << matrix.e_center[1] << "," << matrix.e_center[2];
    qCDebug(ovData).nospace() << " calibrationDataMatrix Radii: " << matrix.e_radii[0] << ","
                              << matrix.e_radii[1] << "," << matrix.e_radii[2];
    qCDebug(ovData) << " calibrationDataMatrix eigenvecs: ";
    for (double v : matrix.e_eigenvecs)
        qCDebug(ovData) << v;
}

// The finite test matters for the radii too, as infinity would pass r > 0.0. An empty record fails
// here because its zeroed radii are not positive.
bool CalibrationDataMatrix::isValidFit() const
{
    return allFinite(matrix.e_center) && allFinite(matrix.e_radii) && allFinite(matrix.e_eigenvecs)
        && allFinite(matrix.e_algebraic)
        && std::all_of(
            std::begin(matrix.e_radii), std::end(matrix.e_radii), [](double r) { return r > 0.0; });
}

void CalibrationDataMatrix::saveToStream(QDataStream& saveStream)
{
    // A failed fit must never become a device's newest calibration.
    if (!isValidFit()) {
        qCWarning(ovData).noquote()
            << "Calibration of device" << QString::number(DeviceSerial, 16) << "in measurement"
            << QString::number(MeasurementId, 16) << "is not a usable fit; not stored";
        // This method returns nothing, so the stream's status carries the refusal; it is set
        // before this method writes its first byte.
        saveStream.setStatus(QDataStream::WriteFailed);
        return;
    }
    writeVersion(saveStream);
    // The casts keep all 64 bits: a serial with the top bit set is stored as a negative number,
    // and the cast back on loading restores it.
    saveStream << qint64(MeasurementId) << qint64(DeviceSerial);
    writeValues(saveStream, matrix.e_center);
    writeValues(saveStream, matrix.e_radii);
    writeValues(saveStream, matrix.e_eigenvecs);
    writeValues(saveStream, matrix.e_algebraic);
}

bool CalibrationDataMatrix::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    CalibrationDataMatrix* target = replaceOwnValues ? this : new CalibrationDataMatrix();
    target->setLoadMode(getLoadMode());

    qint64 version = 0;
    qint64 measurementId = 0;
    qint64 deviceSerial = 0;
    calibrationMatrixElipsoid read {};
    RecordStream::readVersion(loadStream, version);
    loadStream >> measurementId >> deviceSerial;
    readValues(loadStream, read.e_center);
    readValues(loadStream, read.e_radii);
    readValues(loadStream, read.e_eigenvecs);
    readValues(loadStream, read.e_algebraic);

    // The values read above sit in locals and reach the target only when acceptLoaded runs this
    // lambda, so the reads themselves cannot leave a half-filled record.
    const bool good = acceptLoaded(loadStream, target, !replaceOwnValues, [&] {
        target->MeasurementId = quint64(measurementId);
        target->DeviceSerial = quint64(deviceSerial);
        target->matrix = read;
    });
    if (!good)
        return false;
    emit loadedCalibrationDataMatrixFromDisk(target);
    *createdStorable = target;
    return true;
}

CalibrationDataMatrix* CalibrationDataMatrix::latestForDevice(
    quint64 DeviceSerial, QDateTime* calibrationDate)
{
    return latestForDevice(SessionPaths::calibrationPath(), DeviceSerial, calibrationDate);
}

CalibrationDataMatrix* CalibrationDataMatrix::latestForDevice(
    const QString& folder, quint64 DeviceSerial, QDateTime* calibrationDate)
{
    // "_" + serial: a device whose serial ends in the same digits is another device.
    const QString pattern
        = QStringLiteral("*_") + QString::number(DeviceSerial, 16) + QStringLiteral(".bxcdm");
    // For serial 0x1a2b the pattern is "*_1a2b.bxcdm", which takes "7_1a2b.bxcdm" but not
    // "7_f1a2b.bxcdm".
    QFileInfoList candidates
        = QDir(folder).entryInfoList({pattern}, QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const QFileInfo& a, const QFileInfo& b) {
            const qint64 ta = a.lastModified().toMSecsSinceEpoch();
            const qint64 tb = b.lastModified().toMSecsSinceEpoch();
            // Files with the same time in milliseconds are ordered by name, descending, so the
            // choice does not depend on the order in which the folder was listed.
            return ta != tb ? ta > tb : a.fileName() > b.fileName();
        });
    for (const QFileInfo& candidate : qAsConst(candidates)) {
        auto record = std::make_unique<CalibrationDataMatrix>();
        if (record->loadManualFromDisk(candidate.absoluteFilePath()) && record->isValidFit()) {
            if (calibrationDate)
                *calibrationDate = candidate.lastModified();
            // Ownership passes to the caller here; a skipped record is deleted when its pass of
            // the loop ends.
            return record.release();
        }
        qCDebug(ovData).noquote() << "Skipping calibration file" << candidate.fileName();
    }
    // The result is never null: this record has ids 0 and zero radii, so isValidFit tells the
    // caller that nothing usable was found.
    return new CalibrationDataMatrix();
}
