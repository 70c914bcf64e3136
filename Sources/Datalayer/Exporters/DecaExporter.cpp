/*
 * Exports a football measurement as CSV files, one player kit after another and then the anchors
 * of the selected place. Preparing collects the kits and anchors and counts the reports to expect;
 * exporting then finishes exactly one report per counted item. The file name and the track
 * blacklist are shared state that each step sets before it starts a report, so their order
 * matters.
 */
#include "DecaExporter.h"

#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Exporters/ExportKitValues.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

namespace {

// The tracks of a tag's file: radio positions, raw motion, compensated magnetic field, ball
// contacts and the radio times of flight.
const QList<quint16> kTagTracks {Track::DW1000_3DPOSITION_MEDIAN_ALL_REF,
    Track::DW1000_3DPOSITION_SMOOTH_MEDIAN, Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG,
    Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
    Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW,
    Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP, Track::FOOTBALL_BALL_CONTACT_INDEX,
    Track::DW1000_TOA};

} // namespace

DecaExporter::DecaExporter(QObject* parent, Measurement* measurementToExport)
    : Exporter(parent, measurementToExport)
{
    exportFieldWidth = 50;
    decimalPlaces = 3;
}

int DecaExporter::prepareExportAll()
{
    // Preparing again starts from an empty list, so no player is exported twice. Both lists hold
    // plain pointers: the kits and anchors must stay alive until the export is over.
    players.clear();
    // A football measurement holds the player kits of its edition only.
    int reports = 0;
    for (quint64 kitId : measurementToExport->getKitIDsInMeasurement()) {
        if (Kit* kit = measurementToExport->getKit(kitId)) {
            players.append(kit);
            // One report for the player and one per tag, null tags included: a kit with two tags
            // counts 3. exportPlayer has to finish the same number.
            reports += 1 + kit->getTags().size();
        }
    }
    anchors = anchorsOfSelectedPlace();
    prepared = true;
    return reports;
}

void DecaExporter::exportAll()
{
    // Once prepared, the lists are kept, so a later exportAll reuses them; call prepareExportAll
    // again to pick up changed kits or another selected place.
    if (!prepared)
        prepareExportAll();
    for (Kit* player : qAsConst(players))
        exportPlayer(player);
    exportAnchors(anchors);
}

void DecaExporter::exportPlayer(Kit* player)
{
    if (!player)
        return;
    const QString playerName = ExportKitValues::name(player);
    // The player's own file takes all its tracks, so nothing may be left over from an earlier
    // blacklist.
    clearBlackList();
    qCDebug(ovData).noquote() << "Exporting player: " + playerName;
    ExportFileName = playerName;
    qCDebug(ovData).noquote() << "Exporting to file: " + ExportFileName;
    startReport();
    ExportAllTracksToSingleCSV(player->getID());
    finishReport(player->getID());

    for (OrvaniteDevice* tag : player->getTags()) {
        if (!tag) {
            finishReport(0); // counted as a report when the export was prepared
            continue;
        }
        // Starts again from the plain name, otherwise the suffixes of successive tags would pile
        // up. A tag at a position other than the shins keeps the player's name alone.
        ExportFileName = playerName;
        if (tag->getDevicePosition() == OrvaniteDevice::HUMAN_POS_LEFT_SHIN)
            ExportFileName += QStringLiteral("-LeftShin");
        else if (tag->getDevicePosition() == OrvaniteDevice::HUMAN_POS_RIGHT_SHIN)
            ExportFileName += QStringLiteral("-RightShin");
        qCDebug(ovData).noquote() << "Exporting to file: " + ExportFileName;
        const quint64 serial = tag->getSerial();
        // Blocking everything and then releasing the listed tracks turns the blacklist into a list
        // of permitted ones.
        addAllTracksToBlackList(serial);
        for (quint16 id : kTagTracks)
            removeOneBlacklistedTrack(id);
        startReport();
        ExportAllTracksToSingleCSV(serial);
        // Cleared for whatever comes next: exportAnchors does not touch the blacklist and would
        // otherwise inherit the last tag's.
        clearBlackList();
        finishReport(serial);
    }
}

void DecaExporter::exportAnchors(const QList<OrvaniteDevice*>& devices)
{
    for (OrvaniteDevice* device : devices) {
        // The list can also hold the place's time master, which this check leaves out.
        if (!device || device->getDeviceRole() != OrvaniteDevice::ROLE_ANCHOR)
            continue;
        ExportFileName = FileNameFromAnchor(device);
        startReport();
        ExportAllTracksToSingleCSV(device->getSerial());
        // Anchors are not counted by the measurement; a failed file is still reported.
        reportFailures(device->getSerial());
    }
}

QString DecaExporter::FileNameFromAnchor(OrvaniteDevice* anchor)
{
    return anchor ? anchor->getDeviceLabel() : QString();
}

QString DecaExporter::getExportFileName(quint64 serial, quint16 trackID)
{
    // Serial and track play no part, so ExportFileName must be set before a report starts. Label
    // "Cup" and "P7-LeftShin" give "Cup_P7-LeftShin", before sanitizing.
    Q_UNUSED(serial)
    Q_UNUSED(trackID)
    return Helper::SanitizeFileName(measurementToExport->getLabel() + QLatin1Char('_') + ExportFileName);
}

QList<OrvaniteDevice*> DecaExporter::anchorsOfSelectedPlace() const
{
    auto* players = qobject_cast<DecaKitModel*>(measurementToExport->getKitInMeasurementModel());
    // The cast gives null for any other kind of kit model, which ends in an empty list and no
    // anchor files.
    DecaPlace* place = players ? players->getPlacesModel()->getSelectedPlace() : nullptr;
    return place ? place->getAnchors() : QList<OrvaniteDevice*>();
}
