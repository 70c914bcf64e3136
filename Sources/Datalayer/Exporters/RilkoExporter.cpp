/*
 * Exports one run as a file per foot sensor with acceleration samples plus one for the kit itself.
 * prepareExportedDevices has to come first: it stores the kit, the device list and the run's
 * number, start and description, which ExportAllTracks and the overrides for names, header, sample
 * numbers and times then read. Sample numbers are shifted by the first tag, whereas times are
 * shifted by runStart.
 */
#include "RilkoExporter.h"

#include "BuildInfo.h"
#include "Datalayer/DataContext.h"
#include "Datalayer/Exporters/ExportKitValues.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

RilkoExporter::RilkoExporter(QObject* parent, Measurement* measurementToExport)
    : Exporter(parent, measurementToExport)
{
}

// Answers the length of the device list, which is at least 1 for a valid kit because the kit's own
// ID is added unconditionally. With samples from the left sensor and a right serial of 0, the list
// holds the left serial and the kit ID, so the result is 2.
int RilkoExporter::prepareExportedDevices(Kit* exportedKit)
{
    devicesToExport.clear();
    // Forces a new search for the first tag, as the offset of a previously exported kit would not
    // fit this one.
    runOffsetKnown = false;
    if (!exportedKit) {
        qCDebug(ovData) << "RilkoExporter: No valid RilkoKit to export, aborting...";
        return 0;
    }
    kit = exportedKit;
    for (int attribute : {ExportKitValues::kAttrFirstSerial, ExportKitValues::kAttrSecondSerial}) {
        const quint64 serial = ExportKitValues::serial(kit, attribute);
        if (serial == 0)
            continue;
        Track* acc = measurementToExport->getDeviceTrack(serial, Track::MPU9250_ACC_X_RAW);
        if (acc && acc->getNumberOfSamples() > 0)
            devicesToExport.append(serial);
    }
    devicesToExport.append(kit->getID());
    const auto attribute = [this](int key) {
        return measurementToExport->getAttribute(QString::number(key), QVariant());
    };
    const QVariant number = attribute(Measurement::ATTR_RILKO_RUN_NUMBER);
    runNumber = number.isValid() ? number.toString() : QStringLiteral("0");
    runStart = attribute(Measurement::ATTR_RILKO_RUN_START_TIME).toDateTime();
    // Without a stored run start, times count from the start of the measurement. runStartTime is
    // formatted after this choice, so the folder and file names show the start that is really
    // used.
    if (!runStart.isValid())
        runStart = measurementToExport->getStartTime();
    runStartTime = runStart.toString(dateTimeFormat());
    runDescription = attribute(Measurement::ATTR_RILKO_RUN_DESCRIPTION).toString();
    if (runDescription.isEmpty())
        runDescription = QStringLiteral("(no description)");
    return devicesToExport.size();
}

bool RilkoExporter::ExportAllTracks(quint64 kitID)
{
    // Refuses a kit other than the prepared one, since the device list and run values would belong
    // to the wrong kit.
    if (kit && kitID != kit->getID()) {
        qCDebug(ovData) << "RilkoExporter: Please call prepareExportedDevices before! aborting...";
        return false;
    }
    bool result = true;
    // The qualified call runs the base export for a single device. It stands left of the && so
    // that a failed sensor does not keep the next devices from being exported.
    for (quint64 serial : qAsConst(devicesToExport))
        result = Exporter::ExportAllTracks(serial) && result;
    return result;
}

qint64 RilkoExporter::offsetSampleNumber(quint32 sampleNumber)
{
    // The run starts at the kit's first tag; found once per export.
    if (!runOffsetKnown) {
        // Set before the search, so a kit without tags is searched only once and keeps the offset
        // 0, which leaves its sample numbers unchanged. With the first tag at 640, sample 640
        // becomes 0 and sample 512 becomes -128.
        runOffsetKnown = true;
        runOffset = 0;
        Track* tags = kit ? measurementToExport->getDeviceTrack(kit->getID(), Track::USER_TAG_ONE)
                          : nullptr;
        if (tags && tags->getNumberOfSamples() > 0)
            runOffset = tags->getMinSampleNumber();
    }
    // Lines before the run's start show negative numbers.
    return qint64(sampleNumber) - runOffset;
}

// Turns a clock time into the time elapsed since runStart. With a start at 10:00:00.000,
// 10:01:30.250 becomes 00:01:30.250; the date 2000-01-01 is only a carrier for that time of day.
// Without a valid start the time is returned unchanged.
QDateTime RilkoExporter::offsetSampleTime(QDateTime time)
{
    if (!runStart.isValid())
        return time;
    const QTime zero = QTime::fromString(QStringLiteral("00:00:00:000"), QStringLiteral("hh:mm:ss:zzz"));
    return QDateTime(QDate(2000, 1, 1), zero.addMSecs(int(runStart.msecsTo(time))));
}

// A tag whose text is a whole number is written as a split: "3" becomes "Split 3", while "Finish"
// stays as it is. Both are put in double quotes.
void RilkoExporter::outputVariantMapSample(quint32 trackID, const QVariantMap& sample)
{
    Q_UNUSED(trackID)
    QString text = sample.value(QStringLiteral("text")).toString();
    bool isNumber = false;
    text.toLongLong(&isNumber);
    if (isNumber)
        text = QStringLiteral("Split ") + text;
    outputStringSample(QLatin1Char('"') + fieldText(text) + QLatin1Char('"'));
}

// Shared by folder and file names so that both name the same run, as in kit name, "_Run3_" and the
// start time. The result is not sanitized; both callers do that.
QString RilkoExporter::runPart() const
{
    return ExportKitValues::name(kit) + QStringLiteral("_Run") + runNumber + QLatin1Char('_')
        + runStartTime;
}

QString RilkoExporter::getExportDirectory()
{
    return SessionPaths::exportPath()
        + Helper::SanitizeFileName(QStringLiteral("Export_") + runPart());
}

// A serial that matches neither foot, as for the kit's own file, gets no side suffix. This keeps
// the files of one run apart within their common folder.
QString RilkoExporter::getExportFileName(quint64 serial, quint16 trackID)
{
    if (!kit)
        return QStringLiteral("NoKit");
    QString name = runPart();
    if (serial == ExportKitValues::serial(kit, ExportKitValues::kAttrFirstSerial))
        name += QStringLiteral("_Left");
    else if (serial == ExportKitValues::serial(kit, ExportKitValues::kAttrSecondSerial))
        name += QStringLiteral("_Right");
    if (trackID != 0)
        name += QLatin1Char('_') + TrackSettings::VarNameFromId(Track::TrackIDs(trackID));
    return Helper::SanitizeFileName(name);
}

void RilkoExporter::ExportMetaData(quint64 serial, QString label)
{
    Q_UNUSED(serial)
    Q_UNUSED(label)
    const QString hyphens = QStringLiteral("--------------------------");
    write(hyphens);
    writeLineEnd();
    write(QStringLiteral("Export") + separator + Edition::title(DataContext::current().edition()) + separator
        + QStringLiteral("SW Rev. ") + BuildInfo::revision().left(7));
    writeLineEnd();
    write(hyphens);
    writeLineEnd();
    write(QStringLiteral("Athlete:") + separator + fieldText(measurementToExport->getLabel()));
    writeLineEnd();
    write(QStringLiteral("Date:") + separator
        + measurementToExport->getStartTime().toString(dateTimeFormat()));
    writeLineEnd();
    // Serials are written in hexadecimal, left before right, so 255 appears as ff. A foot without
    // a sensor appears as 0.
    write(QStringLiteral("Sensors (L/R):") + separator + QLatin1Char('(')
        + QString::number(ExportKitValues::serial(kit, ExportKitValues::kAttrFirstSerial), 16)
        + QLatin1Char('/')
        + QString::number(ExportKitValues::serial(kit, ExportKitValues::kAttrSecondSerial), 16)
        + QLatin1Char(')'));
    writeLineEnd();
    write(QStringLiteral("Sampling rate:") + separator + QString::number(samplingRate)
        + QStringLiteral("Hz"));
    writeLineEnd();
    write(QStringLiteral("Run Description:") + separator + fieldText(runDescription));
    writeLineEnd();
    write(hyphens);
    writeLineEnd();
}
