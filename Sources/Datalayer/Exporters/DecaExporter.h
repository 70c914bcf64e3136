#pragma once

#include "Datalayer/Exporters/Exporter.h"

class DecaKit;
class OrvaniteDevice;

// Export of a football measurement with radio localisation, in the calling thread, straight
// into the export folder: a file per player with the player's own tracks, a file per radio tag
// of the player (positions, motion, radio times) and a file per anchor of the selected place.
// Names that meet (two players of one name, a tag at another body position, a repeated export)
// get numbered files instead of overwriting each other.
class DecaExporter : public Exporter
{
    Q_OBJECT
public:
    DecaExporter(QObject* parent, Measurement* measurementToExport);

    // Takes the player kits of the measurement and the anchors of the selected place (in the
    // measurement's thread); answers one report per player and per tag.
    int prepareExportAll() override;
    // Every prepared player (all player kits when nothing was prepared), then the anchors.
    void exportAll() override;
    // One player and its tags; exportDone per player and per tag.
    void exportPlayer(Kit* player);
    // The anchors among the devices (the radio role decides); no exportDone for them.
    void exportAnchors(const QList<OrvaniteDevice*>& devices);
    static QString FileNameFromAnchor(OrvaniteDevice* anchor);

protected:
    QString getExportFileName(quint64 serial, quint16 trackID) override;

private:
    // The anchors and time master of the radio place selected in the measurement's football
    // kit model; none without such a model or place.
    QList<OrvaniteDevice*> anchorsOfSelectedPlace() const;

    bool prepared = false;
    QList<Kit*> players;
    QList<OrvaniteDevice*> anchors;
};
