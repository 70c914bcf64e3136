// Makes the sample data that comes with the program: stand-in sensor recordings stored as the
// host stores uploaded measurements, packed as "sampledata.zip" with paths relative to the
// session's data folder. Run by the build; the same input always gives the same measurements.
//
//   orvani-make-sampledata <output.zip>
#include "Controller/ProcessorController.h"
#include "DSP/MerelProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/ZipFolder.h"
#include "Helper.h"
#include "MotionGenerator.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"
#include "StandinFlash.h"
#include "StandinRecorder.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <quazip/quazipfile.h>

#include <cmath>
#include <cstdio>

namespace {

struct Sample
{
    quint64 measurementId;
    int type; // the edition index that shows it
    const char* label;
    quint64 serial;
    quint16 frequency;
    int seconds;
    QVector<Standin::TrackConfig> tracks;
};

// The track lists of every device with their tracks' samples; a save that fails (a full disk)
// fails the sample, with a word on the error output.
bool saveTracks(Measurement& measurement)
{
    if (measurement.saveAllTrackLists())
        return true;
    std::fprintf(stderr, "could not save the tracks of %s\n", qPrintable(measurement.getLabel()));
    return false;
}

// One stand-in recording, stored into the measurement as an upload would store it.
bool record(const Sample& sample)
{
    Standin::StandinFlash flash;
    Standin::StandinRecorder::Setup setup;
    setup.serial = sample.serial;
    setup.firmware = "190513120000V4KQ";
    setup.measurementId = sample.measurementId;
    setup.timeStamp = 1615714200; // 2021-03-14 09:30:00 UTC
    setup.baseFrequency = sample.frequency;
    setup.tracks = sample.tracks;
    setup.start = Standin::FlashAddress(0, 3, 0);
    Standin::StandinRecorder recorder(&flash, setup, [](Standin::StandinFaults::CrcTarget) {
        return false;
    });
    recorder.advanceTo(qint64(sample.seconds) * 1000);
    recorder.finish();
    const Standin::StandinTruth& truth = recorder.truth();

    Measurement measurement(nullptr, sample.measurementId);
    measurement.setMeasurementType(sample.type);
    measurement.setLabel(QString::fromUtf8(sample.label));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(setup.timeStamp, Qt::UTC);
    measurement.setStartTime(start);
    measurement.setStopTime(start.addSecs(sample.seconds));
    measurement.setSamplingRate(sample.frequency);
    measurement.addDeviceToMeasurement(sample.serial);
    for (const Standin::TruthTrack& track : truth.tracks) {
        if (track.sampleCount() == 0)
            continue;
        Track* stored = measurement.AddTrackFromID(
            sample.serial, Track::TrackIDs(track.trackId), track.configIndex);
        if (!stored)
            return false;
        for (int i = 0; i < track.sampleCount(); ++i) {
            if (track.columns() == 1) {
                stored->addScalarSample(track.sampleNumbers.at(i), track.physicalAt(i, 0));
                continue;
            }
            QList<double> values;
            for (int c = 0; c < track.columns(); ++c)
                values.append(track.physicalAt(i, c));
            stored->AddVectorSample(track.sampleNumbers.at(i), values);
        }
    }
    measurement.addUploadedDevice(sample.serial);
    if (!saveTracks(measurement))
        return false;
    measurement.unloadAllData();
    return measurement.saveToDiskImmediate();
}

// The activity-monitoring sample: one person's kit (hip and backpack sensor, heart-rate belt)
// over an hour: twenty minutes at rest, twenty minutes of walking, twenty minutes of
// marching with the backpack, the heart rate rising with it. The kit is processed as after an
// upload, so the sample opens with its subject and its dashboard like any finished measurement.
constexpr quint64 kActivityMeasurement = 0x5a3d000000000002ULL;
constexpr quint64 kActivityKit = 0x5a3d0010;
constexpr quint64 kActivityHip = 0x5a3d0002;
constexpr quint64 kActivityBackpack = 0x5a3d0003;
constexpr int kActivityRate = 64;
constexpr int kActivitySeconds = 60 * 60;

// One axis of a walk at about two steps a second: a sway on x, a little roll on y, gravity with
// a step pulse on z; strength 0 is standing still.
double walking(int axis, int i, double strength)
{
    const double t = i / double(kActivityRate);
    if (axis == 0)
        return strength * 0.45 * std::sin(2 * M_PI * 1.9 * t);
    if (axis == 1)
        return 0.02 + 0.1 * strength * std::sin(2 * M_PI * 0.3 * t);
    const int d = i % 32 - 16;
    return 1.0 + strength * 0.9 * std::exp(-0.5 * (d / 2.0) * (d / 2.0));
}

bool recordActivity()
{
    // Stored and processed as the activity-monitoring edition does it (its kind of kit).
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::MEREL));
    Measurement measurement(nullptr, kActivityMeasurement);
    measurement.setMeasurementType(OrvaniHelper::MEREL);
    measurement.setLabel(QStringLiteral("Sample activity"));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1615714200, Qt::UTC); // 2021-03-14 09:30
    measurement.setStartTime(start);
    measurement.setStopTime(start.addSecs(kActivitySeconds));
    measurement.setSamplingRate(kActivityRate);

    MerelKit kit(kActivityKit);
    kit.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Sample subject"));
    kit.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(kActivityHip, 16));
    kit.setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QString::number(kActivityBackpack, 16));
    kit.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_UPLOADED));
    kit.setKitAttribute(MerelKit::ATTR_AGE, 27);
    kit.setKitAttribute(MerelKit::ATTR_GENDER, QStringLiteral("male"));
    kit.setKitAttribute(MerelKit::ATTR_WEIGHT, 78);
    kit.setKitAttribute(MerelKit::ATTR_HEIGHT, 181);
    measurement.addDeviceToMeasurement(kActivityHip);
    measurement.addDeviceToMeasurement(kActivityBackpack);
    if (!measurement.copyKitToMeasurement(&kit))
        return false;

    const int samples = kActivitySeconds * kActivityRate;
    const Track::TrackIDs axes[] = {
        Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    for (quint64 serial : {kActivityHip, kActivityBackpack}) {
        for (int axis = 0; axis < 3; ++axis) {
            Track* track = measurement.AddTrackFromID(serial, axes[axis], 0);
            if (!track)
                return false;
            for (int i = 0; i < samples; ++i) {
                const int third = i * 3 / samples;
                const double strength = third == 0 ? 0.0 : third == 1 ? 0.4 : 1.0;
                track->addScalarSample(quint32(i), walking(axis, i, strength));
            }
            if (!track->saveAndReleaseData())
                return false;
        }
        measurement.addUploadedDevice(serial);
    }
    Track* hr = measurement.AddTrackFromID(kActivityHip, Track::BLE_HEARTRATE, 0);
    Track* rr = measurement.AddTrackFromID(kActivityHip, Track::BLE_RR_INTERVAL, 0);
    Track* pressure = measurement.AddTrackFromID(kActivityHip, Track::MS5637_PRESS, 0);
    if (!hr || !rr || !pressure)
        return false;
    for (int s = 0; s < kActivitySeconds; ++s) {
        const int third = s * 3 / kActivitySeconds;
        const double bpm = (third == 0 ? 62.0 : third == 1 ? 105.0 : 145.0) + (s % 7) - 3;
        hr->addScalarSample(quint32(s * kActivityRate), bpm);
        rr->addScalarSample(quint32(s * kActivityRate + 3), std::round(60000.0 / bpm));
    }
    // The air pressure falls slowly while marching uphill.
    for (int i = 0; i < samples; i += 8)
        pressure->addScalarSample(quint32(i), 965.0 - (i > 2 * samples / 3 ? (i - 2 * samples / 3) * 2e-5 : 0));
    if (!hr->saveAndReleaseData() || !rr->saveAndReleaseData() || !pressure->saveAndReleaseData())
        return false;
    if (!measurement.saveToDiskImmediate())
        return false;

    // Processed as the program processes an uploaded kit; the sample holds the raw motion
    // only (no counts computed by the sensor), so the processor works from it.
    Kit::setProcessorVersionLookup(&ProcessorController::getProcessorVersion);
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("MEREL/PreferTargetValues"), false);
    MerelProcessor processor;
    processor.setInputMeasurement(&measurement);
    QEventLoop loop;
    bool done = false;
    QObject::connect(&processor, &Processor::AllProcessingsDone, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    processor.startProcessingAllKits(false);
    if (!done)
        loop.exec();
    QThreadPool::globalInstance()->waitForDone();
    if (!done)
        return false;
    // The kit's new state is set in this thread, posted by the processor.
    QCoreApplication::sendPostedEvents();
    bool processed = false;
    for (Storable* item : *measurement.getKitList()) {
        auto* stored = qobject_cast<MerelKit*>(item);
        if (!stored)
            continue;
        processed = stored->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt() == MerelKit::STATE_PROCESSED;
        if (!processed || !stored->saveToDiskImmediate())
            return false;
    }
    if (!processed)
        return false;
    measurement.updateMeasurementStatus();
    if (!saveTracks(measurement))
        return false;
    measurement.unloadAllData();
    return measurement.saveToDiskImmediate();
}

// Every file below the data folder, under its path relative to it, in name order. Whole or not
// there: a disk that fills up leaves no archive that the build would take as made.
bool pack(const QString& dataFolder, const QString& output, QString* error)
{
    QStringList files;
    QDirIterator it(dataFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(dataFolder.size()));
    files.sort();
    QFile::remove(output);
    ZipFolder::WholeArchive archive(output);
    if (!archive.open(error))
        return false;
    for (const QString& name : qAsConst(files)) {
        QFile in(dataFolder + name);
        if (!in.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read ") + in.fileName();
            return false;
        }
        QuaZipFile entry(archive.zip());
        // A fixed time stamp: the archive depends on the recordings only.
        QuaZipNewInfo info(name);
        info.dateTime = QDateTime(QDate(2021, 3, 14), QTime(9, 30));
        const bool packed
            = entry.open(QIODevice::WriteOnly, info) && entry.write(in.readAll()) == in.size();
        entry.close();
        if (!packed || entry.getZipError() != 0) {
            *error = QStringLiteral("cannot pack ") + name + QStringLiteral(": ")
                + archive.writeError(QStringLiteral("QuaZip error"));
            return false;
        }
    }
    return archive.commit(error);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvani-make-sampledata <output.zip>\n");
        return 2;
    }
    // A home of its own: the user's settings and sessions are never touched.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    OrvaniHelper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("sessions"),
        QStringList {QUrl::fromLocalFile(home.path() + QStringLiteral("/Session")).toString()});
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
    QThread trackThread;
    OrvaniFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();

    // Motion, pressure and temperature of one sensor: a general recording at 100 Hz.
    const QVector<Standin::TrackConfig> motion {{0x0113, 1, true, 2}, {0x0123, 1, true, 2},
        {0x0133, 1, true, 0}, {0x0210, 1, true, 0}, {0x0211, 1, true, 0}};
    const Sample general {
        0x5a3d000000000001ULL, OrvaniHelper::VANTU, "Sample recording", 0x5a3d0001, 100, 60, motion};
    bool ok = true;
    if (!record(general)) {
        std::fprintf(stderr, "could not store the sample %s\n", general.label);
        ok = false;
    }
    if (!recordActivity()) {
        std::fprintf(stderr, "could not store the activity sample\n");
        ok = false;
    }
    trackThread.quit();
    trackThread.wait();
    OrvaniFactory::instance()->registerWorkerThread(nullptr, QString());
    QString error;
    if (ok && !pack(OrvaniHelper::getDataPath(), output, &error)) {
        std::fprintf(stderr, "could not write %s: %s\n", qPrintable(output), qPrintable(error));
        ok = false;
    }
    return ok ? 0 : 1;
}
