#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSet>

#include <functional>

class Kit;
class Measurement;

// Base of the CSV exporters of one measurement. The measurement makes the exporter of the
// edition that recorded it (through the maker the export code registers), sets it up with the
// calls below and starts its exports; every finished export of a device (or kit) reports
// exportDone, which reaches the measurement queued in its own thread.
//
// The base keeps what every exporter shares: the mode, the sample-lookup tolerance, the black
// list of tracks and the kit and date-time of the activity-monitoring export. The edition
// exporters supply the exports themselves.
class Exporter : public QObject
{
    Q_OBJECT
public:
    enum EXPORT_MODE { EXPORT_SPARSE = 0, EXPORT_NON_SPARSE = 1 };
    Q_ENUM(EXPORT_MODE)

    // Makes the exporter for a measurement of that type (the edition index that recorded it),
    // with the measurement as parent; null when none is known for the type.
    using Maker = std::function<Exporter*(Measurement* measurement, int measurementType)>;
    // The export code registers its exporters here; an empty maker removes them.
    static void setMaker(Maker maker);
    static Exporter* make(Measurement* measurement, int measurementType);

    Exporter(QObject* parent, Measurement* measurement);

    Measurement* getMeasurement() const { return measurement; }

    void setExportMode(const EXPORT_MODE& mode);
    EXPORT_MODE getExportMode() const;
    // The sample-lookup tolerance used for every track.
    void setEnforcedSampleTolerance(const qint64& tolerance);
    qint64 getEnforcedSampleTolerance() const;

    // Black-listed tracks are not exported. Puts every track the device has in the measurement
    // on the list.
    void addAllTracksToBlackList(quint64 deviceSerial);
    void removeOneBlacklistedTrack(quint32 trackId);
    bool isBlacklisted(quint32 trackId) const;
    QSet<quint32> getBlackList() const;

    // The kit and the date-time that name the folders and files of a kit's export.
    void setKit(Kit* kit);
    Kit* getKit() const;
    void setExportDateTime(QDateTime dateTime);
    QDateTime getExportDateTime() const;

    // Runs the export of one device (the running edition: one kit) on the global thread pool
    // and answers at once; it ends with exportDone.
    virtual void parallelExport(quint64 deviceSerial) = 0;
    // The running edition: prepares the export of one kit and answers how many exportDone
    // reports that export will send.
    virtual int prepareExportedDevices(Kit* kit);
    // The football edition: exports every player kit and anchor in the calling thread.
    virtual void exportAll();
    // The activity-monitoring edition: writes the measurement's statistics file at once.
    virtual void exportMeasurementStatistics();

signals:
    void exportDone(Measurement* measurement, quint64 deviceSerial);

private:
    Measurement* measurement = nullptr;
    mutable QMutex fieldMutex; // the exports read the settings on pool threads
    EXPORT_MODE mode = EXPORT_SPARSE;
    qint64 enforcedSampleTolerance = 0;
    QSet<quint32> blackList;
    Kit* kit = nullptr;
    QDateTime exportDateTime;
};
