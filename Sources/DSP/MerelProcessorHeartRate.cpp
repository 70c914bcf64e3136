// Heart-rate stages of the activity-monitoring pipeline.
#include "DSP/Kernels/HeartRate/HeartRateMeasures.h"
#include "DSP/Kernels/HeartRate/HeartRateVariability.h"
#include "DSP/Kernels/HeartRate/TwoSecondHeartRate.h"
#include "DSP/MerelProcessor.h"
#include "DSP/MerelSeriesIO.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Log/LoggingCategories.h"

#include <QJsonObject>

namespace {
// Logged when a step of the 2 s average finds no input: an empty track takes its place, so the
// classification after it still runs.
const char* const kNoTwoSecondsInput = " input tracks of Merel calc HR Average not found, adding "
                                       "empty track for remainder of classification to work.";

double personValue(const QJsonObject& value)
{
    return value.value(QStringLiteral("value")).toDouble();
}

// The estimates into the kit; a resting heart rate of 0 (none found) leaves the person's own or
// the default value in effect.
void storeSystemHeartRates(MerelKit* kit, double resting, double highest)
{
    // Both branches write the attribute, so an estimate from an earlier run does not survive a run
    // that found none.
    if (resting > 0)
        kit->setKitAttribute(MerelKit::ATTR_RESTING_HR_SYSTEM, resting);
    else
        kit->setKitAttribute(MerelKit::ATTR_RESTING_HR_SYSTEM, 0);
    kit->setKitAttribute(MerelKit::ATTR_MAX_HEART_RATE_SYSTEM, highest);
}

// The resting heart rate in effect now, as a flat line through the given sample numbers.
bool writeRestingLine(Processor* p, Track* flat, MerelKit* kit, const QVector<quint32>& numbers)
{
    // A track that could not be created ends the step with false, but the estimates the callers
    // have stored in the kit by then stay there.
    if (!flat)
        return false;
    // Both callers store the new estimate before they come here. Reading the value earlier would
    // draw the line at the level that was in effect before this run.
    const double rest = personValue(kit->getRestingHR());
    for (quint32 number : numbers)
        flat->addScalarSample(number, rest);
    p->saveOutput(flat);
    return true;
}
} // namespace

// Shared opening of the heart-rate steps. The braces evaluate from left to right, so the track
// list is held before the track is looked up. The hold travels back inside the StepInput, so each
// caller has to keep its step variable for as long as it uses the track. A missing track is logged
// here but left for the caller to handle, since some steps abort and others carry on with an empty
// one.
MerelProcessor::StepInput MerelProcessor::openStep(
    quint64 deviceSerial, Track::TrackIDs input, const char* missingText)
{
    StepInput step {holdTrackList(deviceSerial), findTrack(deviceSerial, input)};
    if (!step.track)
        qCDebug(ovDsp) << missingText;
    return step;
}

// Reduces the belt's heart rate to the 2 s track that the other heart-rate steps read. Without a
// belt track it creates an empty one and returns false without creating the 2 s track;
// calcInterpolatedHeartrate2s makes up for that. A belt track with no chunks skips the loop, and
// an empty result is saved with true.
bool MerelProcessor::calcHrAverage2s(quint64 deviceSerial)
{
    const StepInput step = openStep(deviceSerial, Track::BLE_HEARTRATE, kNoTwoSecondsInput);
    Track* belt = step.track;
    if (!belt) {
        createTrack(deviceSerial, Track::BLE_HEARTRATE);
        return false;
    }
    Track* out = createTrack(deviceSerial, Track::DSP_MEREL_HEARTRATE_AVG_2s);
    if (!out)
        return false;
    const QVector<TrackRangeReader::Range> ranges = TrackRangeReader::chunkRanges(belt);
    // One averager serves the whole track, so it must stay outside the loop and get the chunks in
    // order.
    Dsp::TwoSecondHeartRate averager(belt->getMaxSampleNumber());
    for (int r = 0; r < ranges.size(); ++r) {
        const Dsp::ScalarSeries chunk
            = TrackRangeReader::readScalar(belt, ranges.at(r).first, ranges.at(r).second);
        // The flag marks the final chunk: with three chunks the calls pass false, false, true.
        // Each call may hand back values, which are appended at once.
        MerelSeriesIO::appendAll(out, averager.feed(chunk, r == ranges.size() - 1));
    }
    saveOutput(out);
    return true;
}

// Fills gaps in the 2 s track and puts the result back under the same track ID, so the later steps
// read the filled series. The filled samples are also kept in a track of their own, from which
// calcRestingHeartRateNew learns which values were not measured. It has to run after
// calcHrAverage2s and before the steps that use the 2 s track.
bool MerelProcessor::calcInterpolatedHeartrate2s(quint64 deviceSerial)
{
    const StepInput step
        = openStep(deviceSerial, Track::DSP_MEREL_HEARTRATE_AVG_2s, kNoTwoSecondsInput);
    Track* twoSeconds = step.track;
    // An empty track stands in for a missing one; fillGaps then gets an empty series and the
    // outputs are still created.
    if (!twoSeconds)
        twoSeconds = createTrack(deviceSerial, Track::DSP_MEREL_HEARTRATE_AVG_2s);
    Track* filledOnly = createTrack(deviceSerial, Track::DSP_MEREL_HEARTRATE_INTERPOLATION);
    Track* work = createTrack(deviceSerial, Track::DSP_TEST);
    if (!twoSeconds || !filledOnly || !work)
        return false;
    // The whole 2 s track at once (a week is about 300000 values), so a gap is filled whatever
    // chunk its two ends were stored in.
    const Dsp::HeartRateMeasures::FilledHeartRate filled
        = Dsp::HeartRateMeasures::fillGaps(MerelSeriesIO::readAll(twoSeconds));
    MerelSeriesIO::appendAll(work, filled.all);
    MerelSeriesIO::appendAll(filledOnly, filled.filled);
    qCDebug(ovDsp) << "*** totally interpolated " << filled.filled.size() << " samples ";
    saveOutput(work);
    // The complete series is built in the work track and saved first, then copied over the 2 s
    // track that served as input.
    CopyTrack(deviceSerial, Track::DSP_TEST, deviceSerial, Track::DSP_MEREL_HEARTRATE_AVG_2s);
    saveOutput(filledOnly);
    return true;
}

// Heart rate above rest, for each 2 s value. The resting value has to be settled in the kit
// beforehand, because a later change does not touch the track written here.
bool MerelProcessor::calcRelativeHr(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const StepInput step = openStep(hip, Track::DSP_MEREL_HEARTRATE_AVG_2s,
        " input tracks of Merel calc HR Averag not found, aborting.");
    Track* twoSeconds = step.track;
    if (!twoSeconds)
        return false;
    const double rest = personValue(kit->getRestingHR());
    qCDebug(ovDsp) << " Resting heart rate for calculating relative heart rate: " << rest;
    Track* out = createTrack(hip, Track::DSP_MEREL_HEARTRATE_RELATIVE_HR);
    if (!out)
        return false;
    // Values below rest are cut to 0: with a rest of 60, a rate of 90 gives 30 and a rate of 55
    // gives 0.
    MerelSeriesIO::mapEach(twoSeconds, out, [rest](double hr) { return qMax(0.0, hr - rest); });
    saveOutput(out);
    return true;
}

// Estimates resting and highest heart rate from the 2 s track, telling the kernel which samples
// were filled in. Unlike calcRestingHeartRate, it finds the highest value itself and draws the
// line over the measurement's duration, not between the first and last heart-rate sample.
bool MerelProcessor::calcRestingHeartRateNew(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const StepInput step = openStep(hip, Track::DSP_MEREL_HEARTRATE_AVG_2s,
        " input tracks of Merel calcRestingHeartRate not found, aborting.");
    Track* twoSeconds = step.track;
    if (!twoSeconds)
        return false;
    if (twoSeconds->getNumberOfSamples() <= 1) {
        qCDebug(ovDsp)
            << " number of samples of ble heart rate track too low, calcRestingHeartRate aborting.";
        return false;
    }
    const Dsp::ScalarSeries heartRate = MerelSeriesIO::readAll(twoSeconds);
    // If there is no interpolation track, readAll returns an empty series and no sample counts as
    // filled.
    const QVector<quint32> filled
        = MerelSeriesIO::readAll(findTrack(hip, Track::DSP_MEREL_HEARTRATE_INTERPOLATION)).numbers;
    // The scan covers filled samples too. It starts at 0, so a track without positive values
    // reports 0.
    double highest = 0.0;
    for (double v : heartRate.values)
        highest = qMax(highest, v);
    storeSystemHeartRates(
        kit, Dsp::HeartRateMeasures::restingHeartRate(heartRate, filled), highest);

    QVector<quint32> line {0};
    // The line starts at sample number 0. Its end point is added only when the measurement is
    // known and stops after it starts; otherwise the line is that single point.
    Measurement* measurement = getInputMeasurement();
    if (measurement) {
        const qint64 seconds = measurement->getStartTime().secsTo(measurement->getStopTime());
        if (seconds > 0)
            line.append(quint32(seconds * kFs));
    }
    return writeRestingLine(
        this, createTrack(hip, Track::DSP_MEREL_HEARTRATE_RESTING_HR), kit, line);
}

// Takes both the resting and the highest heart rate from a single kernel call and makes no use of
// the interpolation track.
bool MerelProcessor::calcRestingHeartRate(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const StepInput step = openStep(hip, Track::DSP_MEREL_HEARTRATE_AVG_2s,
        " input tracks of Merel calcRestingHeartRate not found, aborting.");
    Track* twoSeconds = step.track;
    if (!twoSeconds)
        return false;
    // The pairs run over the whole track, so where its chunks were cut does not matter.
    const Dsp::ScalarSeries heartRate = MerelSeriesIO::readAll(twoSeconds);
    if (heartRate.size() <= 1) {
        qCDebug(ovDsp)
            << " number of samples of ble heart rate track too low, calcRestingHeartRate aborting.";
        return false;
    }
    const Dsp::HeartRateMeasures::HeartRateExtremes found
        = Dsp::HeartRateMeasures::restingHeartRateByCandidates(heartRate);
    storeSystemHeartRates(kit, found.resting, found.highest);
    // The size check above guarantees at least two samples, which first() and last() rely on, as
    // they must not be called on an empty vector.
    return writeRestingLine(this, createTrack(hip, Track::DSP_MEREL_HEARTRATE_RESTING_HR), kit,
        {heartRate.numbers.first(), heartRate.numbers.last()});
}

// Writes the zone number of each 2 s value, judged against the resting and maximum heart rate in
// effect when the step starts. Both are read once, so a single pair of limits applies to the whole
// track.
bool MerelProcessor::calcHeartRateZones(quint64 DeviceSerial, MerelKit* kit)
{
    const StepInput step = openStep(DeviceSerial, Track::DSP_MEREL_HEARTRATE_AVG_2s,
        " input tracks of Merel calc HR Zones not found, aborting.");
    Track* twoSeconds = step.track;
    if (!twoSeconds)
        return false;
    const double maximum = personValue(kit->getMaxHR());
    const double rest = personValue(kit->getRestingHR());
    Track* out = createTrack(DeviceSerial, Track::DSP_MEREL_HR_ZONES);
    if (!out)
        return false;
    MerelSeriesIO::mapEach(twoSeconds, out, [rest, maximum](double hr) {
        return double(Dsp::HeartRateMeasures::zone(hr, rest, maximum));
    });
    saveOutput(out);
    return true;
}

// Turns the RR intervals into rows of variability values. Not every interval yields a row: an
// empty list from add() means there is nothing to store, and a row is stored at the sample number
// of the interval that produced it.
bool MerelProcessor::calcHeartRateVariability(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const StepInput step = openStep(hip, Track::BLE_RR_INTERVAL,
        " input tracks of calcHeartRateVariability not found, aborting.");
    Track* rr = step.track;
    if (!rr)
        return false;
    Track* out = createTrack(hip, Track::DSP_MEREL_HR_VARIABILITY);
    if (!out)
        return false;
    // Kept across chunks, so a chunk border does not restart the calculation.
    Dsp::HeartRateVariability variability;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(rr)) {
        const Dsp::ScalarSeries chunk = TrackRangeReader::readScalar(rr, range.first, range.second);
        for (int i = 0; i < chunk.size(); ++i) {
            const QList<double> row = variability.add(chunk.numbers.at(i), chunk.values.at(i));
            if (!row.isEmpty())
                out->AddVectorSample(chunk.numbers.at(i), row);
        }
    }
    saveOutput(out);
    return true;
}
