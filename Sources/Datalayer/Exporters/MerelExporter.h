#pragma once

#include "Datalayer/Exporters/Exporter.h"

// Export of an activity-monitoring kit: up to five files below one folder per export (raw
// 64 Hz data of the hip and backpack sensors, the 2-second and 1-minute results and the daily
// report), each with a header of the person's values; and, by a separate exporter, the
// measurement-wide statistics.csv. The processed tracks come from the activity-monitoring
// processing; sample numbers count 64 Hz samples.
class MerelExporter : public Exporter
{
    Q_OBJECT
public:
    enum ExportType { NoFile = -1, RawData = 0, TwoSecondsFile = 1, MinutesFile = 2, DailyReportFile = 3 };
    Q_ENUM(ExportType)

    MerelExporter(QObject* parent, Measurement* measurementToExport);

    // The enabled files of the kit, then exportDone with the hip serial.
    bool ExportAllTracks(quint64 hipSerial) override;
    void exportMeasurementStatistics() override;

    bool ExportRawDataFile(quint64 serial);
    bool Export2sFile(quint64 serial);
    bool Export60sFile(quint64 serial);
    bool ExportDailyReportFile(quint64 serial);
    // Takes the track off the black list only when the device has it with samples.
    void RemoveTrackFromBlackListIfExists(TrackList* trackList, quint16 trackID);

protected:
    QString getExportFileName(quint64 serial, quint16 trackID) override;
    QString getExportDirectory() override;
    void ExportMetaData(quint64 serial, QString label) override;
    void findMinMaxSampleNumber(quint32 unused) override;
    void outputAdditionalColumnHeaders() override;
    void outputAdditionalColumnValues() override;

private:
    bool exportOneFile(quint64 serial, EXPORT_MODE fileMode, quint16 step, const QString& header,
        const QList<quint16>& plainTracks, const QList<quint16>& tracksWithSamples);

    ExportType type = NoFile;
    bool export64HzRawData = false;
    bool export2sRawData = true;
    bool export60sData = true;
    bool exportDailyReport = true;
    bool export2sClass = false;
};
