// Makes the sample data that comes with the program: stand-in sensor recordings stored as the
// host stores uploaded measurements, packed as "sampledata.zip" with paths relative to the
// session's data folder. Run by the build; the same input always gives the same measurements.
//
//   orvani-make-sampledata <output.zip>
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"
#include "MotionGenerator.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"
#include "StandinFlash.h"
#include "StandinRecorder.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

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
    measurement.saveAllTrackLists();
    measurement.unloadAllData();
    return measurement.saveToDiskImmediate();
}

// Every file below the data folder, under its path relative to it, in name order.
bool pack(const QString& dataFolder, const QString& output)
{
    QStringList files;
    QDirIterator it(dataFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(dataFolder.size()));
    files.sort();
    QFile::remove(output);
    QuaZip zip(output);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const QString& name : qAsConst(files)) {
        QFile in(dataFolder + name);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        QuaZipFile entry(&zip);
        // A fixed time stamp: the archive depends on the recordings only.
        QuaZipNewInfo info(name);
        info.dateTime = QDateTime(QDate(2021, 3, 14), QTime(9, 30));
        if (!entry.open(QIODevice::WriteOnly, info) || entry.write(in.readAll()) != in.size())
            return false;
        entry.close();
        if (entry.getZipError() != 0)
            return false;
    }
    zip.close();
    return zip.getZipError() == 0;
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

    // Motion, pressure and temperature of one sensor: a general recording at 100 Hz, and the
    // same sensor worn at the hip for the activity monitoring at 64 Hz.
    const QVector<Standin::TrackConfig> motion {{0x0113, 1, true, 2}, {0x0123, 1, true, 2},
        {0x0133, 1, true, 0}, {0x0210, 1, true, 0}, {0x0211, 1, true, 0}};
    const QVector<Standin::TrackConfig> hip {{0x0110, 1, true, 2}, {0x0111, 1, true, 2},
        {0x0112, 1, true, 2}, {0x0210, 1, true, 0}, {0x0211, 1, true, 0}};
    const QList<Sample> samples {
        {0x5a3d000000000001ULL, OrvaniHelper::VANTU, "Sample recording", 0x5a3d0001, 100, 60, motion},
        {0x5a3d000000000002ULL, OrvaniHelper::MEREL, "Sample activity", 0x5a3d0002, 64, 120, hip},
    };
    bool ok = true;
    for (const Sample& sample : samples) {
        if (!record(sample)) {
            std::fprintf(stderr, "could not store the sample %s\n", sample.label);
            ok = false;
        }
    }
    trackThread.quit();
    trackThread.wait();
    OrvaniFactory::instance()->registerWorkerThread(nullptr, QString());
    if (ok && !pack(OrvaniHelper::getDataPath(), output)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(output));
        ok = false;
    }
    return ok ? 0 : 1;
}
