#pragma once

#include "Datalayer/Exporters/Exporter.h"

// Export of one run of the running edition: a file per foot sensor that recorded acceleration
// and a file of the kit's own tracks (the running results and the split tags), all in one
// folder per run. Sample numbers and times count from the run's start, the kit's first tag.
class RilkoExporter : public Exporter
{
    Q_OBJECT
public:
    RilkoExporter(QObject* parent, Measurement* measurementToExport);

    // Fixes the kit, the devices that get a file and the run's values; answers the number of
    // exportDone reports the export will send (0 without a kit).
    int prepareExportedDevices(Kit* kit) override;
    // The base export of each prepared device (left, right, kit); false for another kit.
    bool ExportAllTracks(quint64 kitID) override;

protected:
    QString getExportFileName(quint64 serial, quint16 trackID) override;
    QString getExportDirectory() override;
    void ExportMetaData(quint64 serial, QString label) override;
    void outputVariantMapSample(quint32 trackID, const QVariantMap& sample) override;
    QDateTime offsetSampleTime(QDateTime time) override;
    qint64 offsetSampleNumber(quint32 sampleNumber) override;

private:
    QString runPart() const;

    Kit* kit = nullptr;
    QList<quint64> devicesToExport;
    QDateTime runStart;
    QString runStartTime;
    QString runNumber;
    QString runDescription;
    bool runOffsetKnown = false;
    qint64 runOffset = 0;
};
