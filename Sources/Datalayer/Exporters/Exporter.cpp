#include "Exporter.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"

#include <utility>

namespace {

QMutex makerMutex;
Exporter::Maker& registeredMaker()
{
    static Exporter::Maker maker;
    return maker;
}

} // namespace

void Exporter::setMaker(Maker maker)
{
    QMutexLocker locker(&makerMutex);
    registeredMaker() = std::move(maker);
}

Exporter* Exporter::make(Measurement* measurement, int measurementType)
{
    Maker maker;
    {
        QMutexLocker locker(&makerMutex);
        maker = registeredMaker();
    }
    return maker ? maker(measurement, measurementType) : nullptr;
}

Exporter::Exporter(QObject* parent, Measurement* measurement)
    : QObject(parent)
    , measurement(measurement)
{
}

void Exporter::setExportMode(const EXPORT_MODE& exportMode)
{
    QMutexLocker locker(&fieldMutex);
    mode = exportMode;
}

Exporter::EXPORT_MODE Exporter::getExportMode() const
{
    QMutexLocker locker(&fieldMutex);
    return mode;
}

void Exporter::setEnforcedSampleTolerance(const qint64& tolerance)
{
    QMutexLocker locker(&fieldMutex);
    enforcedSampleTolerance = tolerance;
}

qint64 Exporter::getEnforcedSampleTolerance() const
{
    QMutexLocker locker(&fieldMutex);
    return enforcedSampleTolerance;
}

void Exporter::addAllTracksToBlackList(quint64 deviceSerial)
{
    TrackList* list = measurement ? measurement->getTrackListConst(deviceSerial) : nullptr;
    if (!list)
        return;
    const QList<Track*> tracks = list->getAllTracks();
    QMutexLocker locker(&fieldMutex);
    for (Track* track : tracks)
        blackList.insert(quint32(track->getTrackId()));
}

void Exporter::removeOneBlacklistedTrack(quint32 trackId)
{
    QMutexLocker locker(&fieldMutex);
    blackList.remove(trackId);
}

bool Exporter::isBlacklisted(quint32 trackId) const
{
    QMutexLocker locker(&fieldMutex);
    return blackList.contains(trackId);
}

QSet<quint32> Exporter::getBlackList() const
{
    QMutexLocker locker(&fieldMutex);
    return blackList;
}

void Exporter::setKit(Kit* exportedKit)
{
    QMutexLocker locker(&fieldMutex);
    kit = exportedKit;
}

Kit* Exporter::getKit() const
{
    QMutexLocker locker(&fieldMutex);
    return kit;
}

void Exporter::setExportDateTime(QDateTime dateTime)
{
    QMutexLocker locker(&fieldMutex);
    exportDateTime = std::move(dateTime);
}

QDateTime Exporter::getExportDateTime() const
{
    QMutexLocker locker(&fieldMutex);
    return exportDateTime;
}

int Exporter::prepareExportedDevices(Kit* exportedKit)
{
    Q_UNUSED(exportedKit)
    return 0;
}

void Exporter::exportAll() {}

void Exporter::exportMeasurementStatistics() {}
