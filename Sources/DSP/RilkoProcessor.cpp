/*
 * Derives stride rate and flight time from the ground contacts of a kit's two feet. The steps pass
 * their data through the measurement's tracks instead of return values: each foot's contacts are
 * merged into a track under the kit's id, cut to the run in place, then looked up again there by
 * the stride calculation. Merging and trimming therefore have to come before it. Both contact
 * variants are merged and trimmed, but only the tracks without the V2 suffix feed the stride
 * calculation. Orientation is computed in between, per sensor, and nothing later in the chain
 * reads it.
 */
#include "DSP/RilkoProcessor.h"

#include "DSP/QuaternionProcessor.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QHash>

#include <cmath>

namespace {

// startProcessing asks with this id whether a kit still needs work, and processKit finishes the
// kit with it; both places must use the same value.
constexpr quint16 kRilkoProcessorId = 257;

// Every sample of a scalar track by sample number.
QHash<quint32, double> samplesByNumber(Track* track)
{
    QHash<quint32, double> out;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
        const Dsp::ScalarSeries s = TrackRangeReader::readScalar(track, range.first, range.second);
        // A number that occurs twice keeps the value read last, because insert replaces the
        // earlier one.
        for (int i = 0; i < s.size(); ++i)
            out.insert(s.numbers.at(i), s.values.at(i));
    }
    return out;
}

// The attribute is stored under the decimal text of its enum number. A value that is no date and
// time yields an invalid QDateTime, which trimTrack takes as "no run marked".
QDateTime runMoment(Measurement* measurement, Measurement::RILKO_MeasurementAttributes attribute)
{
    return measurement->getAttribute(QString::number(int(attribute)), QString()).toDateTime();
}

} // namespace

RilkoProcessor::RilkoProcessor()
    : Processor(nullptr, 4)
{
}

RilkoProcessor::~RilkoProcessor()
{
    qCDebug(ovDsp) << " Rilko processor destroyed";
}

QString RilkoProcessor::SetupIdentifier()
{
    return QStringLiteral("Kit Processor");
}

QString RilkoProcessor::AppIdentifier()
{
    return QStringLiteral("RILKO");
}

void RilkoProcessor::startProcessing()
{
    emit processingStarted();
    Measurement* measurement = getInputMeasurement();
    if (measurement) {
        // The loop walks its own copy of the list, so a change to the measurement's list during
        // processing does not disturb it; the kits themselves are shared.
        const QList<Storable*> kits = *measurement->getKitList();
        for (Storable* item : kits) {
            auto* kit = qobject_cast<RilkoKit*>(item);
            if (kit && kit->isProcessingNeeded(kRilkoProcessorId))
                processKit(measurement, kit);
        }
        // The run's screen shows the result when the measurement says the processing is done.
        measurement->emitSignalProcessingComplete();
    }
    // Sent without a measurement too, so that a listener waiting for the end is not left hanging.
    emit AllProcessingsDone(this);
}

void RilkoProcessor::processKit(Measurement* measurement, RilkoKit* kit)
{
    const quint64 kitId = kit->getID();
    const quint64 left = kit->getLeftSerial();
    const quint64 right = kit->getRightSerial();
    // Both feet use the same source track ids and differ by sensor serial. The merged tracks all
    // land under the kit's id, so there each foot and variant needs a track id of its own.
    const struct {
        quint64 sensor;
        Track::TrackIDs data, time, merged;
    } contacts[] = {
        {left, Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
            Track::DSP_GROUND_CONTACT_TIME_LEFT},
        {right, Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
            Track::DSP_GROUND_CONTACT_TIME_RIGHT},
        {left, Track::DSP_GROUND_CONTACT_TIME_V2, Track::DSP_GROUND_CONTACT_TIME_TIME_V2,
            Track::DSP_GROUND_CONTACT_TIME_LEFT_V2},
        {right, Track::DSP_GROUND_CONTACT_TIME_V2, Track::DSP_GROUND_CONTACT_TIME_TIME_V2,
            Track::DSP_GROUND_CONTACT_TIME_RIGHT_V2},
    };
    for (const auto& c : contacts) {
        // A foot without contact data is passed over; the other rows are still merged.
        if (!findTrack(c.sensor, c.data))
            continue;
        mergeDataAndTimeTrack(c.sensor, c.data, c.time, kitId, c.merged);
        trimTrack(measurement, kitId, c.merged);
    }

    QuaternionProcessor orientation;
    orientation.setAttribute(QStringLiteral("quatAlgo"), int(QUAT_MAHONY));
    orientation.setInputMeasurement(measurement);
    const QList<int> imu {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
        Track::MPU9250_ACC_Z_RAW, Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
        Track::MPU9250_GYR_Z_RAW};
    // calcDeviceQuaternions makes the same track check but logs a critical error when it fails;
    // testing here keeps a foot without these tracks quiet.
    for (quint64 sensor : {left, right}) {
        if (sensor != 0 && measurement->hasDeviceTracks(QString::number(sensor, 16), imu))
            orientation.calcDeviceQuaternions(sensor);
    }
    orientation.saveOutputLists();
    takeFailedSave(orientation);

    calcStrideRateFlightRatio(measurement, kit);
    finishKit(kit, kRilkoProcessorId);
}

void RilkoProcessor::trimTrack(Measurement* measurement, quint64 device, Track::TrackIDs trackID)
{
    if (!measurement)
        return;
    const TrackListHold hold = holdTrackList(device);
    Track* track = measurement->getDeviceTrack(device, trackID);
    if (!track)
        return;
    const QDateTime runStart = runMoment(measurement, Measurement::ATTR_RILKO_RUN_START_TIME);
    const QDateTime runStop = runMoment(measurement, Measurement::ATTR_RILKO_RUN_STOP_TIME);
    if (!runStart.isValid() || !runStop.isValid())
        return;
    const QDateTime start = measurement->getStartTime();
    const qint64 msStart = start.msecsTo(runStart);
    const qint64 msStop = start.msecsTo(runStop);
    const qint64 fs = measurement->getSamplingRate();
    // Multiplied in 64 bits before dividing. At 200 Hz, a run from 2500 ms to 10000 ms gives 500
    // and 2000: samples 0 to 499 and those from 2001 on go, both limits stay.
    const qint32 firstValid = qint32(msStart * fs / 1000);
    const qint32 lastValid = qint32(msStop * fs / 1000);

    QSet<TrackChunk*> touched;
    if (track->getNumberOfSamples() > 0) {
        // A run starting at or before sample 0 has nothing ahead of it to cut; the test also keeps
        // firstValid - 1 from wrapping to a huge unsigned number.
        if (firstValid >= 1)
            touched += track->removeSamples(0, quint32(firstValid - 1));
        // A stop before the measurement's start leaves nothing of the run.
        const qint64 firstAfter = qMax<qint64>(qint64(lastValid) + 1, 0);
        // Read after the first cut, which may have emptied the track; hence the count is tested
        // again as well.
        const quint32 largest = track->getMaxSampleNumber();
        if (track->getNumberOfSamples() > 0 && firstAfter <= qint64(largest))
            touched += track->removeSamples(quint32(firstAfter), largest);
    }
    bool emptied = false;
    for (TrackChunk* chunk : qAsConst(touched))
        emptied = emptied || chunk->getNumberOfSamples() == 0;
    if (emptied) {
        // A chunk without samples cannot be stored (nor would its file go): the track is
        // written anew with what is left of it.
        Dsp::ScalarSeries kept;
        for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track))
            kept.append(TrackRangeReader::readScalar(track, range.first, range.second));
        // The remaining samples must already be in kept, since this drops them from the track.
        track->clearSamples();
        for (int i = 0; i < kept.size(); ++i)
            track->addScalarSample(kept.numbers.at(i), kept.values.at(i));
    } else {
        // The track's own save writes only its current chunk and those it closed.
        bool saved = true;
        // saveToDisk stands first so that every touched chunk is still written after one has
        // failed.
        for (TrackChunk* chunk : qAsConst(touched))
            saved = chunk->saveToDisk() && saved;
        if (!saved) {
            failedSave(track);
            return;
        }
    }
    saveOutput(track);
}

void RilkoProcessor::calcStrideRateFlightRatio(Measurement* measurement, RilkoKit* kit)
{
    if (!measurement || !kit)
        return;
    const quint64 kitId = kit->getID();
    const TrackListHold hold = holdTrackList(kitId);
    Track* gctLeft = measurement->getDeviceTrack(kitId, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    Track* gctRight = measurement->getDeviceTrack(kitId, Track::DSP_GROUND_CONTACT_TIME_RIGHT);
    if (!gctLeft || !gctRight)
        return;
    Track* strideRate = createTrack(kitId, Track::DSP_STRIDE_RATE);
    Track* flightTime = createTrack(kitId, Track::DSP_FLIGHT_TIME);
    if (!strideRate || !flightTime)
        return;
    // Both outputs start empty, so a repeated run cannot mix old samples with new ones.
    strideRate->clearSamples();
    flightTime->clearSamples();

    const QList<quint32> numbers = uniteSampleNumbers({gctLeft, gctRight}, 0, 0xFFFFFFFF);
    if (numbers.size() < 2) {
        saveOutput(strideRate);
        saveOutput(flightTime);
        return;
    }
    const QHash<quint32, double> leftContacts = samplesByNumber(gctLeft);
    const QHash<quint32, double> rightContacts = samplesByNumber(gctRight);
    // Example: a left contact 1000 with value 250, then a right contact 1350 with value 240. The
    // step is (1350 - 240) - (1000 - 250) = 360 and the rate 1000 / 360, about 2.78, stored at
    // 1350.
    for (int k = 0; k + 1 < numbers.size(); ++k) {
        const quint32 s1 = numbers.at(k);
        const quint32 s2 = numbers.at(k + 1);
        double gct1 = 0.0, gct2 = 0.0;
        // Only a contact that follows a contact of the other foot closes a stride half.
        if (rightContacts.contains(s2)) {
            if (!leftContacts.contains(s1))
                continue;
            gct2 = rightContacts.value(s2);
            gct1 = leftContacts.value(s1);
        } else {
            if (!leftContacts.contains(s2) || !rightContacts.contains(s1))
                continue;
            gct2 = leftContacts.value(s2);
            gct1 = rightContacts.value(s1);
        }
        // From the end of one contact to the end of the next.
        const double step = (double(s2) - gct2) - (double(s1) - gct1);
        // Two contacts ending together have no rate; the flight time still counts.
        if (step != 0.0 && std::isfinite(step))
            strideRate->addScalarSample(s2, 1000.0 / step);
        // In the same example 1350 - 1000 - 240 = 110. A contact longer than the distance between
        // the two numbers gives a negative value, which is stored as it is.
        flightTime->addScalarSample(s2, double(quint32(s2 - s1)) - gct2);
    }
    saveOutput(strideRate);
    saveOutput(flightTime);

    const quint32 fs = measurement->getSamplingRate();
    // The means look up their input by track id, so both tracks are filled and saved first. With
    // fewer than two contacts the early return above skips them.
    runningAverage(kitId, Track::DSP_STRIDE_RATE, Track::DSP_STRIDE_RATE_FILTERED, 0xFFFFFFFF, 4,
        OutputAtCenter, fs);
    runningAverage(kitId, Track::DSP_FLIGHT_TIME, Track::DSP_FLIGHT_TIME_FILTERED, 0xFFFFFFFF, 8,
        OutputAtCenter, fs);
}
