/*
 * Prepares a bike-power measurement for its results: startProcessing reads the calibration
 * attributes, then gives each device new result tracks and runs the step chain on it while the
 * device's track list is locked. Outside live mode it also loads the measurement first, saves it
 * afterwards and signals AllProcessingsDone; in live mode the caller gets only the measurement's
 * own completion signal.
 */
#include "DSP/BikePowerProcessor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "DisplayTexts.h"

BikePowerProcessor::BikePowerProcessor()
    : MatlabProcessor(nullptr)
{
}

QString BikePowerProcessor::SetupIdentifier()
{
    return QStringLiteral("CadenceFiltered");
}

QString BikePowerProcessor::AppIdentifier()
{
    // The application name of the measurements this processor is for.
    return QStringLiteral("RuvoVaderUzerir");
}

const QList<Track::TrackIDs>& BikePowerProcessor::resultTracks()
{
    // Built once on first use and shared by later calls, which is why a reference can be returned.
    static const QList<Track::TrackIDs> tracks {Track::DSP_ANGLE_ABS, Track::DSP_CADENCE,
        Track::DSP_TORQUE, Track::DSP_SPEED, Track::DSP_POWER, Track::DSP_POWER_AVG_PER_ROT,
        Track::DSP_POWER_AVG_PER_HALF_ROT, Track::DSP_HALF_ROT_NUMBER, Track::DSP_CADENCE_INTERPOL,
        Track::DSP_POWER_INTERPOL, Track::DSP_SPEED_INTERPOL};
    return tracks;
}

void BikePowerProcessor::startProcessing()
{
    Measurement* measurement = getInputMeasurement();
    if (!measurement) {
        // Without a measurement there is nothing to do, but whoever waits for the end of an
        // offline run must still get the signal.
        if (!getLiveMode())
            emit AllProcessingsDone(this);
        return;
    }
    const bool live = getLiveMode();
    if (!live)
        measurement->loadMeasurementDataFromDisk();
    // The second argument is the value used when the measurement lacks the attribute, so a run
    // without stored calibration still has numbers to work with.
    Offset = measurement->getAttribute(QStringLiteral("Offset"), 500).toDouble();
    Slope = measurement->getAttribute(QStringLiteral("Slope"), 39).toDouble();
    GearRatio = DisplayTexts::parseGearRatio(
        measurement->getAttribute(QStringLiteral("GearRatio"), QStringLiteral("54:17")).toString());
    WheelCircumference = measurement->getAttribute(QStringLiteral("WheelCircumference"), 2085).toDouble();

    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        // Taken before the list is fetched and kept to the end of the loop body, so it covers the
        // whole use of the list.
        const TrackListHold hold = holdTrackList(serial);
        TrackList* list = measurement->getTrackList(serial);
        if (!list)
            continue;
        // Other writers of the list wait while its tracks are replaced.
        list->lock();
        for (Track::TrackIDs id : resultTracks())
            createTrack(serial, id);
        FilterBikePower(serial);
        list->unlock();
    }
    if (!live) {
        bool saved = measurement->saveAllTrackLists();
        // saveToDisk stands first in the expression so that it runs even when saving the track
        // lists failed; with the operands swapped, && would skip it. A failure in either leaves
        // saved false.
        saved = measurement->saveToDisk() && saved;
        if (!saved)
            noteFailedSave(
                tr("the results of measurement %1").arg(measurement->getMeasurementIDString()));
    }
    // Sent after the saving, and also when a save failed, so listeners cannot take it as proof
    // that the results are on disk.
    measurement->emitSignalProcessingComplete();
    if (!live)
        emit AllProcessingsDone(this);
}

// startProcessing calls this with the track list locked, so the time the steps take is time that
// other users of that lock wait.
void BikePowerProcessor::FilterBikePower(quint64 DeviceSerial)
{
    filterTorque(DeviceSerial);
    gyroToCadenceAndSpeed(DeviceSerial);
    freqToNewtonMeter(DeviceSerial);
    power(DeviceSerial);
    averagePowerPerRotation(DeviceSerial);
    extractBmxStart(DeviceSerial);
    cadenceCorrection(DeviceSerial);
    powerInterpol(DeviceSerial);
    speedInterpol(DeviceSerial);
}

// The chain's steps have no computation in this program: the result tracks stay empty.
void BikePowerProcessor::filterTorque(quint64) {}
void BikePowerProcessor::gyroToCadenceAndSpeed(quint64) {}
void BikePowerProcessor::freqToNewtonMeter(quint64) {}
void BikePowerProcessor::power(quint64) {}
void BikePowerProcessor::averagePowerPerRotation(quint64) {}
void BikePowerProcessor::extractBmxStart(quint64) {}
void BikePowerProcessor::cadenceCorrection(quint64) {}
void BikePowerProcessor::powerInterpol(quint64) {}
void BikePowerProcessor::speedInterpol(quint64) {}
