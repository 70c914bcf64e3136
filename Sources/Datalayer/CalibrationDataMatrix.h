#pragma once

#include "Datalayer/Storable.h"

#include <QDateTime>

// The result of one magnetometer calibration of one device: the ellipsoid fitted to the
// magnetometer samples of a calibration recording. One small record file per measurement and
// device in the session's calibration folder; the compensation step asks for the newest usable
// record of a device.
class CalibrationDataMatrix : public Storable
{
    Q_OBJECT
public:
    struct calibrationMatrixElipsoid
    {
        double e_center[3]; // centre x, y, z
        double e_radii[3]; // radii
        double e_eigenvecs[9]; // 3 × 3 eigenvector matrix, in the fit's element order
        double e_algebraic[9]; // coefficients of the algebraic form, in the fit's order
    };

    // An empty record with ids 0, to be filled from a file.
    CalibrationDataMatrix();
    CalibrationDataMatrix(
        quint64 MeasurementId, quint64 DeviceSerial, calibrationMatrixElipsoid matrix);

    QString displayName() const override;
    // Measurement id, "_", device serial, lower-case hexadecimal.
    QString generateFileName() override;

    quint64 getMeasurementId() const { return MeasurementId; }
    quint64 getDeviceSerial() const { return DeviceSerial; }
    void getCenter(double (&center)[3]);
    void getRadii(double (&radii)[3]);
    void getEigenVecs(double (&eigenVecs)[9]);
    void debugPrint();

    // A fit is usable when every value is finite and every radius positive. An unusable fit is
    // never written: its save fails and leaves any earlier file as it was.
    bool isValidFit() const;

    // The newest usable record of the device in the session's calibration folder (or in the
    // given folder): files named "<measurement>_<serial>.bxcdm" for exactly this serial, newest
    // modification first, skipping files that do not load or hold an unusable fit. Without one,
    // an empty record and calibrationDate untouched. The caller owns the record.
    static CalibrationDataMatrix* latestForDevice(quint64 DeviceSerial, QDateTime* calibrationDate);
    static CalibrationDataMatrix* latestForDevice(
        const QString& folder, quint64 DeviceSerial, QDateTime* calibrationDate);

signals:
    void loadedCalibrationDataMatrixFromDisk(CalibrationDataMatrix* calibration);

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    QString Name; // never set: the display name stays empty
    quint64 MeasurementId = 0;
    quint64 DeviceSerial = 0;
    calibrationMatrixElipsoid matrix {};
};

// Per-axis sensor calibration (offsets, and scales where 32768 is 1.0). Defined for the sensors'
// calibration data; nothing in the host uses it yet.
struct CalibrationData
{
    quint16 accOffsetX = 0, accOffsetY = 0, accOffsetZ = 0;
    quint16 accScaleX = 32768, accScaleY = 32768, accScaleZ = 32768;
    quint16 gyrOffsetX = 0, gyrOffsetY = 0, gyrOffsetZ = 0;
    quint16 gyrScaleX = 32768, gyrScaleY = 32768, gyrScaleZ = 32768;
    quint16 magOffsetX = 0, magOffsetY = 0, magOffsetZ = 0;
    quint16 magScaleX = 32768, magScaleY = 32768, magScaleZ = 32768;
};
