// A record loader fed with arbitrary file contents. Built once per record kind
// (ORVANI_FUZZ_RECORD): the input is written as a record file of that kind and the kind's folder
// is scanned, in metadata-only and then in all-data mode, the way the program reads a session.
// Every loaded object is handed to a receiver that deletes it at once.

#include "FuzzSupport.h"

#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VantuKit.h"
#include "OrvaniFactory.h"

#include <QDir>
#include <QFile>

namespace {

constexpr quint64 kMeasurement = 0x1a2b;
constexpr quint64 kSerial = 0xc0ffee;

void writeInput(const QString& path, const uint8_t* data, size_t size)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), qint64(size));
}

template <typename Scanner, typename Connect>
void scanBothModes(Scanner* scanner, const uint8_t* data, size_t size, Connect connectLoaded)
{
    connectLoaded(scanner);
    for (auto mode : {Storable::MetaDataOnly, Storable::AllData}) {
        writeInput(scanner->recordFilePath(), data, size);
        scanner->setLoadMode(mode);
        scanner->scanForFilesAndLoad();
        Fuzz::settle();
    }
}

void dropList(TrackList* list)
{
    list->unloadData();
    delete list;
}

void dropTrack(Track* track, bool)
{
    track->unloadData();
    delete track;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::startSession();
    TrackChunkRegistry::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString record = QStringLiteral(ORVANI_FUZZ_RECORD);
    if (record == QLatin1String("measurement")) {
        Measurement scanner(nullptr, kMeasurement);
        scanBothModes(&scanner, data, size, [](Measurement* s) {
            QObject::connect(s, &Measurement::loadedMeasurementFromDisk, [](Measurement* m) { delete m; });
        });
    } else if (record == QLatin1String("tracklist")) {
        TrackList* scanner = OrvaniFactory::constructTrackList(kSerial, kMeasurement);
        scanBothModes(scanner, data, size, [](TrackList* s) {
            QObject::connect(s, &TrackList::loadedTrackListFromDisk, &dropList);
        });
        dropList(scanner);
    } else if (record == QLatin1String("track")) {
        Track* scanner = OrvaniFactory::constructTrackFromID(Track::MPU9250_ACC_X_RAW);
        scanner->setMeasurementId(kMeasurement);
        scanner->setDeviceSerial(kSerial);
        scanBothModes(scanner, data, size, [](Track* s) {
            QObject::connect(s, &Track::loadedTrackFromDisk, &dropTrack);
        });
        dropTrack(scanner, false);
    } else if (record == QLatin1String("chunk")) {
        TrackChunk scanner(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0,
            0xFFFFFFFF, true, false);
        scanBothModes(&scanner, data, size, [](TrackChunk* s) {
            QObject::connect(s, &TrackChunk::loadedTrackChunkFromDisk, [](TrackChunk* chunk) {
                // Whatever a chunk file holds, its samples are read through the lookups too.
                chunk->getScalarSamplePairs(0, 0xFFFFFFFF);
                chunk->getVectorSamplePairs(0, 0xFFFFFFFF);
                chunk->getVariantMapSamplePairs(0, 0xFFFFFFFF);
                delete chunk;
            });
        });
    } else if (record == QLatin1String("device")) {
        OrvaniteDevice scanner;
        scanBothModes(&scanner, data, size, [](OrvaniteDevice* s) {
            QObject::connect(s, &OrvaniteDevice::loadedDeviceFromDisk, [](OrvaniteDevice* d) { delete d; });
        });
    } else if (record == QLatin1String("kit")) {
        VantuKit scanner(0);
        scanBothModes(&scanner, data, size, [](VantuKit* s) {
            QObject::connect(s, &Kit::loadedKitFromDisk, [](Kit* k) { delete k; });
        });
    } else if (record == QLatin1String("calibration")) {
        CalibrationDataMatrix scanner;
        scanBothModes(&scanner, data, size, [](CalibrationDataMatrix* s) {
            QObject::connect(s, &CalibrationDataMatrix::loadedCalibrationDataMatrixFromDisk,
                [](CalibrationDataMatrix* c) { delete c; });
        });
    }
    Fuzz::settle();
    // Loaders write older records again in the current form: every run starts from nothing.
    Fuzz::clearSession();
    return 0;
}
