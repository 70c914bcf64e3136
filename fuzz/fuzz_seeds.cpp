// Writes the seed corpus of the record-loader fuzz targets: records of a small measurement made
// by the host's own writers. Run by hand to renew fuzz/corpus:
//   build-fuzz/fuzz/fuzz_seeds fuzz/corpus

#include "FuzzSupport.h"
#include "FuzzSeeds.h"

#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VantuKit.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

// A file that cannot be opened gives an empty array, just as an empty file does, so the caller
// cannot tell the two apart.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every record file of the session with that ending.
void seedRecords(const QString& target, const QString& ending)
{
    // QDirIterator gives no sorted order, so the number in a seed's name says nothing lasting
    // about which record it holds.
    QDirIterator it(Helper::getBasePath(), {QStringLiteral("*.") + ending}, QDir::Files,
        QDirIterator::Subdirectories);
    int n = 0;
    // The counter starts at 0 for each call: two .bxm files become bxm-0 and bxm-1. An ending
    // without files writes no seed and reports nothing.
    while (it.hasNext())
        Fuzz::seed(target, QStringLiteral("%1-%2").arg(ending).arg(n++), fileBytes(it.next()));
}

void recordSeeds()
{
    Fuzz::startSession();
    TrackChunkRegistry::getInstance();
    constexpr quint64 kMeasurement = 0x1a2b;
    constexpr quint64 kSerial = 0xc0ffee;
    {
        Measurement measurement(nullptr, kMeasurement);
        measurement.setLabel(QStringLiteral("seed"));
        measurement.addDeviceToMeasurement(kSerial);
        TrackList* list = measurement.getTrackList(kSerial);
        list->AddTrack(Track::MPU9250_ACC_X_RAW, 1, 2, 2);
        Track* acc = list->getTrackById(Track::MPU9250_ACC_X_RAW);
        Track* quaternion = list->getTrackById(Track::MPU9250_FUS_Q_DMP, true);
        // Samples 0 to 5 on both tracks: the scalars run from 0 to 1.25 in steps of 0.25, the
        // vector stays the same.
        for (quint32 n = 0; n < 6; ++n) {
            acc->addScalarSample(n, n * 0.25);
            quaternion->AddVectorSample(n, QList<double> {1.0, 0.0, 0.0, 0.0});
        }
        measurement.insertUserAnnotation(
            kSerial, Track::USER_TAG_ONE, 3, QVariantMap {{QStringLiteral("text"), QStringLiteral("a")}});
        // Saving has to come before unloadAllData(), since the seeds are taken from the files and
        // not from memory.
        measurement.saveAllTrackLists();
        measurement.saveToDisk();
        measurement.unloadAllData();
    }
    OrvaniteDevice device(kSerial, QStringLiteral("00:11:22:33:44:55"));
    device.saveToDisk();
    VantuKit kit(0x77);
    kit.saveToDisk();
    CalibrationDataMatrix::calibrationMatrixElipsoid matrix {};
    matrix.e_radii[0] = matrix.e_radii[1] = matrix.e_radii[2] = 40.0;
    CalibrationDataMatrix calibration(kMeasurement, kSerial, matrix);
    calibration.saveToDisk();
    // Stands between the last save and the first search for files; a record written later would be
    // missing from the corpus.
    Fuzz::settle();

    // The pattern has to match the whole name, so *.bxt does not also pick up the .bxtc files.
    seedRecords(QStringLiteral("fuzz_measurement"), QStringLiteral("bxm"));
    seedRecords(QStringLiteral("fuzz_tracklist"), QStringLiteral("bxt"));
    seedRecords(QStringLiteral("fuzz_track"), QStringLiteral("bxst"));
    seedRecords(QStringLiteral("fuzz_chunk"), QStringLiteral("bxtc"));
    seedRecords(QStringLiteral("fuzz_device"), QStringLiteral("bxd"));
    seedRecords(QStringLiteral("fuzz_kit"), QStringLiteral("bxvk"));
    seedRecords(QStringLiteral("fuzz_calibration"), QStringLiteral("bxcdm"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // seedFolder() hands out a reference, so this assignment sets the folder for later seed()
    // calls; it must come before recordSeeds().
    Fuzz::seedFolder() = QString::fromLocal8Bit(argv[1]);
    Fuzz::startQuietApplication();
    recordSeeds();
    return 0;
}
