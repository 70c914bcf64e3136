// MeasurementController: the export requests of the screens and the import of the sample data.
#include "MeasurementController.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/ZipFolder.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "SessionPaths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// The measurement a top-level entry of the sample archive belongs to: a record "<id>.bxm" and a
// folder "<id>" are one measurement.
QString measurementOf(const QString& entry)
{
    return entry.endsWith(QLatin1String(".bxm")) ? entry.chopped(4) : entry;
}

bool occupied(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

void MeasurementController::exportMeasurement(Measurement* measurement)
{
    if (!exportMutex.tryLock())
        return;
    if (measurement) {
        qCDebug(ovData).noquote() << " Measurement to export: " + measurement->generateFileName();
        measurement->Export(QSet<quint64>(), QSet<int>());
    }
    exportMutex.unlock();
}

void MeasurementController::exportMeasurement(
    Measurement* measurement, QVariantList devsToExport, QVariantList tracksToExport)
{
    qCDebug(ovData) << "about to export devices " << devsToExport << " and tracks " << tracksToExport;
    if (!exportMutex.tryLock())
        return;
    if (measurement) {
        qCDebug(ovData).noquote() << " Measurement to export: " + measurement->generateFileName();
        QSet<quint64> devices;
        for (const QVariant& device : qAsConst(devsToExport))
            devices.insert(Helper::quint64FromHexString(device.toString()));
        QSet<int> tracks;
        for (const QVariant& track : qAsConst(tracksToExport))
            tracks.insert(track.toString().toInt(nullptr, 10));
        measurement->Export(devices, tracks);
    }
    exportMutex.unlock();
}

QString MeasurementController::sampleDataArchive()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sampledata.zip");
}

void MeasurementController::loadSampleData()
{
    qCInfo(ovData) << "Orvani loads sample data";
    const QString path = sampleDataArchive();
    if (!QFileInfo::exists(path)) {
        // Asked for by the user: a missing archive is an outcome the screens must show.
        qCInfo(ovData) << "sample data not available!";
        notificationHub->sendProgressIO(translated("Sample data not available"), -1);
        return;
    }
    connect(this, &MeasurementController::extractedSampleData, this,
        &MeasurementController::reloadStorables, Qt::UniqueConnection);
    QThreadPool::globalInstance()->start([this, path] { extractSampleData(path); });
    // A task under way (2), as the export's: -1 is shown as a failure.
    notificationHub->sendProgressIO(translated("Importing..."), 2);
}

bool MeasurementController::extractSampleData(const QString& path)
{
    const QString dataFolder = SessionPaths::dataPath();
    // Unpacked beside the data folder first (the same disk, so the moves are renames): an
    // archive that fails half way leaves nothing in the data folder.
    const QString staging = SessionPaths::tempPath();
    QString error;
    bool imported = SessionPaths::assureDirectoryExists(dataFolder)
        && SessionPaths::assureDirectoryExists(staging);
    if (!imported)
        error = QStringLiteral("cannot make the data folder");
    QTemporaryDir unpacked(staging + QStringLiteral("sampledata-XXXXXX"));
    if (imported && !unpacked.isValid()) {
        imported = false;
        error = QStringLiteral("cannot make a folder in ") + staging;
    }
    if (imported)
        imported = ZipFolder::extractChecked(path, unpacked.path(),
            {kMaxSampleDataBytes, kMaxSampleDataBytes, ZipFolder::kMaxInflateRatio}, &error);
    if (!imported) {
        // Nothing changed in the data folder: no reload, whose "Ready" would hide the failure.
        qCInfo(ovData).noquote() << "sample data not imported: " + error;
        notificationHub->sendProgressIO(translated("Sample data could not be imported: ") + error, -1);
        return false;
    }

    // Each measurement is its record "<id>.bxm" and its folder "<id>": both go in, folder
    // first, or neither. A measurement whose name the data folder holds already is left out:
    // what lies there is the user's (an earlier import may have been worked on since), and it
    // is never replaced. The renames do not replace either, should a name appear meanwhile.
    QDir top(unpacked.path());
    QMap<QString, QStringList> measurements;
    const QStringList entries = top.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name | QDir::DirsFirst);
    for (const QString& entry : entries)
        measurements[measurementOf(entry)].append(entry);
    QStringList kept;
    for (auto it = measurements.cbegin(); it != measurements.cend(); ++it) {
        const QString& name = it.key();
        if (occupied(dataFolder + name) || occupied(dataFolder + name + QStringLiteral(".bxm"))) {
            kept.append(name);
            continue;
        }
        QStringList placed;
        for (const QString& entry : it.value()) {
            if (!QDir().rename(top.filePath(entry), dataFolder + entry))
                break;
            placed.append(entry);
        }
        if (placed.size() == it.value().size())
            continue;
        imported = false;
        error = QStringLiteral("cannot place ") + name;
        for (const QString& entry : qAsConst(placed))
            QDir().rename(dataFolder + entry, top.filePath(entry));
    }

    QString note;
    if (!imported) {
        note = translated("Sample data could not be imported: ") + error;
    } else if (!kept.isEmpty()) {
        note = translated("Sample data imported; measurements of the same name were already "
                          "there and are kept as they are: ")
            + kept.join(QStringLiteral(", "));
    }
    if (imported) {
        // Remembered, so that the welcome does not offer to bring back sample data the user
        // deleted since.
        Helper::getInstance()->setSetting(QStringLiteral("Gui/SampleDataImported"), true);
    }
    if (!note.isEmpty()) {
        qCInfo(ovData).noquote() << note;
        // Told once the reload below has ended; before it, its own progress would cover it.
        QMetaObject::invokeMethod(
            this,
            [this, note] {
                auto shown = std::make_shared<QMetaObject::Connection>();
                *shown = connect(this, &MeasurementController::measurementsChanged, this,
                    [this, note, shown] {
                        disconnect(*shown);
                        notificationHub->sendProgressIO(note, -1);
                    });
            },
            Qt::QueuedConnection);
    }
    // The reload runs in the controller's thread and ends with its own "Ready".
    emit extractedSampleData();
    if (note.isEmpty())
        notificationHub->sendProgressIO(translated("Ready"), 1);
    qCInfo(ovData) << "sample data copied, reloading...";
    return imported;
}
