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
#include <QTemporaryDir>
#include <QThreadPool>

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// Puts an unpacked file or folder where it belongs in the data folder, replacing what lies
// there under its name (an earlier import of the same sample).
bool moveIntoPlace(const QString& from, const QString& to)
{
    const QFileInfo existing(to);
    if (existing.isDir() && !existing.isSymLink()) {
        if (!QDir(to).removeRecursively())
            return false;
    } else if (existing.exists() || existing.isSymLink()) {
        if (!QFile::remove(to))
            return false;
    }
    return QDir().rename(from, to);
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
    notificationHub->sendProgressIO(translated("Importing..."), -1);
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
    if (imported) {
        // Each measurement is its record "<id>.bxm" and its folder "<id>": the folder goes
        // first, and a record that cannot follow takes its folder back out.
        QDir top(unpacked.path());
        const QStringList folders = top.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        const QStringList files = top.entryList(QDir::Files, QDir::Name);
        for (const QString& name : folders) {
            if (!moveIntoPlace(top.filePath(name), dataFolder + name)) {
                imported = false;
                error = QStringLiteral("cannot place ") + name;
                QDir(dataFolder + name).removeRecursively();
            }
        }
        for (const QString& name : files) {
            if (moveIntoPlace(top.filePath(name), dataFolder + name))
                continue;
            imported = false;
            error = QStringLiteral("cannot place ") + name;
            const QString id = QFileInfo(name).completeBaseName();
            if (folders.contains(id))
                QDir(dataFolder + id).removeRecursively();
        }
    }
    if (imported) {
        // Remembered, so that the welcome does not offer to bring back sample data the user
        // deleted since.
        Helper::getInstance()->setSetting(QStringLiteral("Gui/SampleDataImported"), true);
        // The reload runs in the controller's thread and ends with its own "Ready".
        emit extractedSampleData();
        notificationHub->sendProgressIO(translated("Ready"), 1);
        qCInfo(ovData) << "sample data copied, reloading...";
    } else {
        // Nothing changed in the data folder: no reload, whose "Ready" would hide the failure.
        qCInfo(ovData).noquote() << "sample data not imported: " + error;
        notificationHub->sendProgressIO(translated("Sample data could not be imported: ") + error, -1);
    }
    return imported;
}
