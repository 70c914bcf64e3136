/*
 * Writes one kit's activity results as separate files per kind, and statistics over all kits of a
 * measurement. ExportAllTracks runs the enabled kinds in turn: it sets type and the sample
 * tolerance, then the matching method picks its tracks and passes them to exportOneFile, which
 * narrows the black list, opens the stream and writes header and data. The overrides for folder,
 * file name, first row and extra columns all read type, so type has to be set before a file is
 * opened.
 */
#include "MerelExporter.h"

#include "BuildInfo.h"
#include "Datalayer/DataContext.h"
#include "Datalayer/Exporters/ExportKitValues.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <limits>

namespace {

// The activity-monitoring processing's id, under which a kit records its processed version.
constexpr quint16 kActivityProcessorId = 1536;
// Window lengths in samples at 64 per second: 2 * 64 = 128 and 60 * 64 = 3840. In the 2s and 60s
// files the same constant is tolerance, row step and first sample number, so these three stay in
// agreement.
constexpr quint32 kTwoSeconds = 128;
constexpr quint32 kOneMinute = 3840;

// Only an invalid QVariant takes the fallback; a stored false is valid and wins over a fallback of
// true. Calling toBool directly would turn a missing setting into false.
bool settingOr(const char* key, bool fallback)
{
    const QVariant value = Helper::getInstance()->getSetting(QString::fromLatin1(key));
    return value.isValid() ? value.toBool() : fallback;
}

} // namespace

// The settings are read once here, so a later change reaches only exporters created afterwards.
// The fallbacks repeat the member defaults: raw data and the class track off, the other three
// files on.
MerelExporter::MerelExporter(QObject* parent, Measurement* measurementToExport)
    : Exporter(parent, measurementToExport)
{
    exportFieldWidth = 50;
    decimalPlaces = 3;
    export64HzRawData = settingOr("MEREL/export64HzRawData", false);
    export2sRawData = settingOr("MEREL/export2sRawData", true);
    export60sData = settingOr("MEREL/export60sData", true);
    exportDailyReport = settingOr("MEREL/exportDailyReport", true);
    export2sClass = settingOr("MEREL/export2sClass", false);
}

// Each enabled kind runs even after an earlier one failed, because the export call stands left of
// "&& result"; the other way round, a failure would short-circuit the remaining files. If the 2s
// file fails and the 60s file succeeds, true && false keeps the result false.
bool MerelExporter::ExportAllTracks(quint64 hipSerial)
{
    startReport();
    bool result = true;
    if (export64HzRawData) {
        type = RawData;
        setEnforcedSampleTolerance(kTwoSeconds);
        result = ExportRawDataFile(hipSerial) && result;
        // Serial 0 means the kit has no second sensor, so no second raw file is tried. The type
        // and tolerance set for the hip file hold for this one too.
        const quint64 backpack = ExportKitValues::serial(getKit(), ExportKitValues::kAttrSecondSerial);
        if (backpack != 0)
            result = ExportRawDataFile(backpack) && result;
    }
    if (export2sRawData) {
        type = TwoSecondsFile;
        setEnforcedSampleTolerance(kTwoSeconds);
        result = Export2sFile(hipSerial) && result;
    }
    if (export60sData) {
        type = MinutesFile;
        setEnforcedSampleTolerance(kOneMinute);
        result = Export60sFile(hipSerial) && result;
    }
    if (exportDailyReport) {
        type = DailyReportFile;
        setEnforcedSampleTolerance(kOneMinute);
        result = ExportDailyReportFile(hipSerial) && result;
    }
    // startReport and finishReport enclose all kinds, so the backpack file is also covered by the
    // report under the hip serial.
    finishReport(hipSerial);
    return result;
}

// Turns the black list into a list of permitted tracks: all are barred first, then the wanted ones
// are let in again. Plain tracks are let in unconditionally, the others only if the device has
// samples of them. False means that there is no track list, that the stream did not open or that
// finishFile failed.
bool MerelExporter::exportOneFile(quint64 serial, EXPORT_MODE fileMode, quint16 step,
    const QString& header, const QList<quint16>& plainTracks, const QList<quint16>& tracksWithSamples)
{
    setExportMode(fileMode);
    TrackList* list = measurementToExport->getTrackListConst(serial);
    if (!list) {
        qCDebug(ovData) << "Measurement to export contains no data";
        return false;
    }
    // Has to come before the two loops, since it would bar again what they let in.
    addAllTracksToBlackList(serial);
    for (quint16 id : plainTracks)
        removeOneBlacklistedTrack(id);
    for (quint16 id : tracksWithSamples)
        RemoveTrackFromBlackListIfExists(list, id);
    // A device without a track list has already returned, so no file is opened for it.
    if (!openTextStream(serial, 0))
        return false;
    ExportMetaData(serial, header);
    setSampleNumberIncreasePerRow(step);
    ExportData(serial);
    return finishFile();
}

// Serves both raw sensors. The heart tracks are let in only for the kit's first serial, so the
// backpack file is limited to the three acceleration axes.
bool MerelExporter::ExportRawDataFile(quint64 serial)
{
    QList<quint16> withSamples {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
        Track::MPU9250_ACC_Z_RAW};
    if (serial == ExportKitValues::serial(getKit(), ExportKitValues::kAttrFirstSerial))
        withSamples << Track::BLE_HEARTRATE << Track::BLE_RR_INTERVAL << Track::DSP_MEREL_HR_VARIABILITY;
    return exportOneFile(serial, EXPORT_SPARSE, 1, QStringLiteral("Raw Data File"), {}, withSamples);
}

// The plain tracks are let in whether or not they have samples, while those in withSamples stay
// barred when the device recorded none; a device without pressure samples, for instance, gets no
// MS5637_PRESS. The class track depends on its setting alone.
bool MerelExporter::Export2sFile(quint64 serial)
{
    QList<quint16> plain {Track::DSP_MEREL_COUNTS_BACKPACK, Track::DSP_MEREL_STEPS_AVG,
        Track::DSP_MEREL_HEARTRATE_AVG_2s, Track::DSP_MEREL_HEARTRATE_RELATIVE_HR,
        Track::DSP_MEREL_SPEED, Track::DSP_MEREL_DISTANCE_PER_2S};
    if (export2sClass)
        plain << Track::DSP_MEREL_CLASS_2s;
    const QList<quint16> withSamples {Track::DSP_MEREL_COUNTS_X, Track::DSP_MEREL_COUNTS_Y,
        Track::DSP_MEREL_COUNTS_Z, Track::DSP_MEREL_STEPS, Track::DSP_MEREL_COUNTS_X_TARGET,
        Track::DSP_MEREL_COUNTS_Y_TARGET, Track::DSP_MEREL_COUNTS_Z_TARGET,
        Track::DSP_MEREL_STEPS_TARGET, Track::DSP_MEREL_HR_ZONES, Track::MS5637_PRESS,
        Track::MS5637_PRESS_FILT, Track::DSP_ABOVE_SEA_LEVEL, Track::MS5637_TEMP,
        Track::DSP_MEREL_HEIGHTDIFF, Track::DSP_MEREL_WALKED_INCLINATION,
        Track::DSP_MEREL_WALKED_DECLINATION, Track::BLE_RR_INTERVAL,
        Track::DSP_MEREL_HR_VARIABILITY};
    return exportOneFile(serial, EXPORT_NON_SPARSE, kTwoSeconds, QStringLiteral("2s File"), plain,
        withSamples);
}

// No track is checked for samples here, so the same four are let in for each kit.
bool MerelExporter::Export60sFile(quint64 serial)
{
    return exportOneFile(serial, EXPORT_NON_SPARSE, kOneMinute, QStringLiteral("60s File"),
        {Track::DSP_MEREL_CLASS_60s, Track::DSP_MEREL_PAEE_AC_DEP, Track::DSP_MEREL_TOTAL_EE,
            Track::DSP_MEREL_60S_STAT},
        {});
}

// This kind alone gets the measurement and subject columns, since both column overrides test for
// DailyReportFile.
bool MerelExporter::ExportDailyReportFile(quint64 serial)
{
    return exportOneFile(serial, EXPORT_SPARSE, 1, QStringLiteral("Daily Statistics File"),
        {Track::DSP_MEREL_DAILY_STAT}, {});
}

// A null list, a track the device lacks and a track with no samples all leave the black list
// unchanged. The method only lifts a bar and never sets one, so it relies on exportOneFile having
// barred all tracks before.
void MerelExporter::RemoveTrackFromBlackListIfExists(TrackList* trackList, quint16 trackID)
{
    Track* track = trackList ? trackList->getTrackById(trackID, false) : nullptr;
    if (track && track->getNumberOfSamples() > 0)
        removeOneBlacklistedTrack(trackID);
}

// The base method has to run first, as it would otherwise overwrite the minimum chosen here; the
// maximum stays as the base left it. The 2s file starts at 128 and with its step of 128 goes on to
// 256 and 384, the 60s file starts at 3840. The raw and daily files start at 0 even if their first
// sample comes later.
void MerelExporter::findMinMaxSampleNumber(quint32 unused)
{
    Exporter::findMinMaxSampleNumber(unused);
    switch (type) {
    case TwoSecondsFile:
        minSampleNumber = kTwoSeconds;
        break;
    case MinutesFile:
        minSampleNumber = kOneMinute;
        break;
    default:
        minSampleNumber = 0;
        break;
    }
}

// Each title ends with a separator, so whatever follows starts in the next cell.
// outputAdditionalColumnValues has to write the same number of cells under the same condition, or
// values and titles shift against each other.
void MerelExporter::outputAdditionalColumnHeaders()
{
    if (type != DailyReportFile)
        return;
    write(QStringLiteral("Measurement Name ") + separator + QStringLiteral("Subject Name ") + separator);
}

void MerelExporter::outputAdditionalColumnValues()
{
    if (type != DailyReportFile)
        return;
    write(fieldText(measurementToExport->getLabel()) + separator
        + fieldText(ExportKitValues::name(getKit())) + separator);
}

// The label and export time form the main folder and the type adds a subfolder. Only the main
// folder's name goes through SanitizeFileName; the subfolder is appended afterwards, so its slash
// remains a path separator. NoFile adds nothing, which puts the statistics beside the subfolders.
QString MerelExporter::getExportDirectory()
{
    QString folder = SessionPaths::exportPath()
        + Helper::SanitizeFileName(QStringLiteral("Export_") + measurementToExport->getLabel()
            + QLatin1Char('_') + getExportDateTime().toString(dateTimeFileNameFormat()));
    switch (type) {
    case RawData:
        folder += QStringLiteral("/Raw_64Hz");
        break;
    case TwoSecondsFile:
        folder += QStringLiteral("/2seconds");
        break;
    case MinutesFile:
        folder += QStringLiteral("/60seconds");
        break;
    case DailyReportFile:
        folder += QStringLiteral("/DailyReport");
        break;
    case NoFile:
        break;
    }
    return folder;
}

// Joins label, start time, kit name, kind and, for a trackID other than 0, the track's name. A raw
// hip file of kit K1 ends in "_K1_raw_hip"; without the sensor suffix both raw files of a kit
// would get the same name in the same folder. The whole name is sanitized last, because label and
// kit name are free text.
QString MerelExporter::getExportFileName(quint64 serial, quint16 trackID)
{
    Kit* kit = getKit();
    QString name = measurementToExport->getLabel() + QLatin1Char('_')
        + measurementToExport->getStartTimeFileName() + QLatin1Char('_')
        + ExportKitValues::name(kit);
    switch (type) {
    case RawData:
        name += QStringLiteral("_raw");
        if (serial == ExportKitValues::serial(kit, ExportKitValues::kAttrFirstSerial))
            name += QStringLiteral("_hip");
        else if (serial == ExportKitValues::serial(kit, ExportKitValues::kAttrSecondSerial))
            name += QStringLiteral("_backpack");
        break;
    case TwoSecondsFile:
        name += QStringLiteral("_2s");
        break;
    case MinutesFile:
        name += QStringLiteral("_60s");
        break;
    case DailyReportFile:
        name += QStringLiteral("_daily");
        break;
    case NoFile:
        break;
    }
    if (trackID != 0)
        name += QLatin1Char('_') + TrackSettings::VarNameFromId(Track::TrackIDs(trackID));
    return Helper::SanitizeFileName(name);
}

// Apart from label, which names the kind of file, the lines are the same for each file of a kit:
// the values come from the kit and the measurement, not from the serial. Without a kit the
// processor version is written as 0.
void MerelExporter::ExportMetaData(quint64 serial, QString label)
{
    Q_UNUSED(serial)
    Kit* kit = getKit();
    const QString space = QStringLiteral(" ");
    write(Edition::title(DataContext::current().edition()) + QStringLiteral(" Export: ") + separator + label);
    writeLineEnd();
    write(QStringLiteral("Program Version:") + separator + BuildInfo::buildStamp() + space);
    writeLineEnd();
    write(QStringLiteral("Processor Version:") + separator
        + generalNumber(kit ? kit->getProcessedVersion(kActivityProcessorId) : 0.0) + space);
    writeLineEnd();
    write(QStringLiteral("Measurement Name:") + separator + fieldText(measurementToExport->getLabel()));
    writeLineEnd();
    write(QStringLiteral("Start Time:") + separator
        + measurementToExport->getStartTime().toString(dateTimeFormat()));
    writeLineEnd();
    write(QStringLiteral("Stop Time:") + separator
        + measurementToExport->getStopTime().toString(dateTimeFormat()));
    writeLineEnd();
    write(QStringLiteral("Kit Name:") + separator + fieldText(ExportKitValues::name(kit)) + space);
    writeLineEnd();
    write(QStringLiteral("Resting Heart Rate: [bpm]") + separator
        + generalNumber(ExportKitValues::restingHeartRate(kit)));
    writeLineEnd();
    write(QStringLiteral("Maximum Heart Rate [bpm]:") + separator
        + generalNumber(ExportKitValues::maximumHeartRate(kit)));
    writeLineEnd();
    write(QStringLiteral("Resting Energy Expenditure [kJ/min]:") + separator
        + generalNumber(ExportKitValues::restingEnergyExpenditure(kit)));
    writeLineEnd();
    // The second line end leaves an empty line between the header and the data.
    writeLineEnd();
}

void MerelExporter::exportMeasurementStatistics()
{
    // An earlier ExportAllTracks leaves type at its last kind; without this reset the statistics
    // would land in that kind's subfolder.
    type = NoFile;
    startReport();
    if (openExportFile(getExportDirectory(), QStringLiteral("statistics"))) {
        write(QStringLiteral("Measurement Statistics:") + separator
            + fieldText(measurementToExport->getLabel()));
        writeLineEnd();
        write(QStringLiteral("Start Time:") + separator
            + measurementToExport->getStartTime().toString(dateTimeFormat()));
        writeLineEnd();
        write(QStringLiteral("Stop Time:") + separator
            + measurementToExport->getStopTime().toString(dateTimeFormat()));
        writeLineEnd();
        write(QStringLiteral("Kit Name") + separator + QStringLiteral("Active Ratio") + separator
            + QStringLiteral("HR to Active Ratio") + separator + QStringLiteral("Days OK Ratio"));
        writeLineEnd();
        const QList<Storable*> kits = *measurementToExport->getKitList();
        // A kit without a statistics track or with a sample of another length gets no row, and the
        // loop goes on with the next kit.
        for (Storable* storable : kits) {
            Kit* kit = qobject_cast<Kit*>(storable);
            if (!kit)
                continue;
            const quint64 hip = ExportKitValues::serial(kit, ExportKitValues::kAttrFirstSerial);
            Track* stats = measurementToExport->getDeviceTrack(hip, Track::DSP_MEREL_MEASUREMENT_STATS);
            if (!stats)
                continue;
            const QList<double> values = stats->getVectorSample(
                1, nullptr, nullptr, std::numeric_limits<quint32>::max(), {});
            // The three values belong by position to the ratio columns Active, HR to Active and
            // Days OK. A shorter list would put at() out of range, a longer one would not fit the
            // heading.
            if (values.size() != 3)
                continue;
            write(fieldText(ExportKitValues::name(kit)) + separator + generalNumber(values.at(0))
                + separator + generalNumber(values.at(1)) + separator + generalNumber(values.at(2)));
            writeLineEnd();
        }
        closeTextStream();
    }
    // The statistics belong to no device: a failure is reported under serial 0.
    reportFailures(0);
}
