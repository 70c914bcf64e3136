// Pressure, altitude, speed and resting-energy stages of the activity-monitoring pipeline.
#include "DSP/Kernels/ActivityClasses/ActivityClass.h"
#include "DSP/Kernels/Altitude/Altitude.h"
#include "DSP/Kernels/RestingEnergy/RestingEnergy.h"
#include "DSP/Kernels/WalkingSpeed/WalkingSpeed.h"
#include "DSP/MerelProcessor.h"
#include "DSP/MerelSeriesIO.h"
#include "Datalayer/MerelKit.h"
#include "Log/LoggingCategories.h"

#include <QJsonObject>

namespace {
// QJsonValue::toInt gives 0 for a missing key and also for a number that is not whole.
int personValue(const QJsonObject& value)
{
    return value.value(QStringLiteral("value")).toInt();
}
} // namespace

// Smooths the raw pressure in two passes. The median pass writes an intermediate track and the
// running average reads that track, so their order is fixed. calcAboveSeaLevel takes the result as
// its input.
bool MerelProcessor::calcFilteredPressure(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    if (!findTrack(hip, Track::MS5637_PRESS)) {
        qCDebug(ovDsp) << " input tracks of Merel calcFilteredPressure not found, aborting.";
        return false;
    }
    createTrack(hip, Track::MS5637_PRESS_FILT);
    median(hip, Track::MS5637_PRESS, Track::MS5637_PRESS_MEDIAN, 640);
    runningAverage(hip, Track::MS5637_PRESS_MEDIAN, Track::MS5637_PRESS_FILT, kTwoSeconds, 5,
        OutputAtCenter, kTwoSeconds);
    return true;
}

// Converts each filtered pressure sample to an altitude at the same sample number.
// calcFilteredPressure has to run first, or the input is missing and the step returns false.
bool MerelProcessor::calcAboveSeaLevel(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    Track* pressure = findTrack(hip, Track::MS5637_PRESS_FILT);
    if (!pressure) {
        qCDebug(ovDsp) << " input tracks of Merel calcAboveSeaLevel not found, aborting.";
        return false;
    }
    Track* out = createTrack(hip, Track::DSP_ABOVE_SEA_LEVEL);
    if (!out)
        return false;
    MerelSeriesIO::mapEach(pressure, out, [](double p) { return Dsp::altitudeFromPressure(p); });
    saveOutput(out);
    return true;
}

// Writes the altitude change from sample to sample, and again separately for climbs and descents
// made while walking. It needs the altitude track and the step track. The step track is read from
// two seconds before each altitude chunk, so that the chunk's first samples also find their step
// rate; near the start of the recording the read begins at 0, because the unsigned subtraction
// would wrap around.
bool MerelProcessor::calcHeightDifferences(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    Track* altitude = findTrack(hip, Track::DSP_ABOVE_SEA_LEVEL);
    Track* steps = findTrack(hip, Track::DSP_MEREL_STEPS_AVG);
    if (!altitude || !steps) {
        qCDebug(ovDsp) << " input tracks of Merel calcHeightDifferenceWalked not found, aborting.";
        return false;
    }
    Track* difference = createTrack(hip, Track::DSP_MEREL_HEIGHTDIFF);
    Track* up = createTrack(hip, Track::DSP_MEREL_WALKED_INCLINATION);
    Track* down = createTrack(hip, Track::DSP_MEREL_WALKED_DECLINATION);
    if (!difference || !up || !down)
        return false;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(altitude)) {
        const Dsp::ScalarSeries heights
            = TrackRangeReader::readScalar(altitude, range.first, range.second);
        // The step rate at each altitude sample's own time (the tracks have different rates):
        // the value at or at most 2 s before it.
        const Dsp::ScalarSeries stepRates = MerelSeriesIO::readAll(
            steps, range.first > kTwoSeconds ? range.first - kTwoSeconds : 0, range.second);
        // The cursor keeps a reference to stepRates, so that series has to outlive it.
        MerelSeriesIO::Cursor stepsAt(stepRates, kTwoSeconds);
        Dsp::ScalarSeries differences, ups, downs;
        differences.numbers.reserve(heights.size());
        differences.values.reserve(heights.size());
        // Starts at 1 because a difference needs a predecessor within the same chunk.
        for (int i = 1; i < heights.size(); ++i) {
            const quint32 sn = heights.numbers.at(i);
            // Samples more than two seconds apart are not compared, so a gap in the recording does
            // not show up as one large climb or drop. A distance of exactly two seconds still
            // counts.
            if (sn - heights.numbers.at(i - 1) > kTwoSeconds)
                continue;
            const double diff = heights.values.at(i) - heights.values.at(i - 1);
            differences.append(sn, diff);
            // at() returns 0 when no step sample lies within the last two seconds, so missing step
            // data counts as not walking.
            if (stepsAt.at(sn) > 0) {
                // Altitudes 100.0, 100.5 and 100.2 while walking give +0.5 in ups and -0.3 in
                // downs. Descents keep their minus sign, so daily sums of them are negative. No
                // change goes into differences only.
                if (diff > 0)
                    ups.append(sn, diff);
                else if (diff < 0)
                    downs.append(sn, diff);
            }
        }
        MerelSeriesIO::appendAll(difference, differences);
        MerelSeriesIO::appendAll(up, ups);
        MerelSeriesIO::appendAll(down, downs);
    }
    saveOutput(difference);
    saveOutput(up);
    saveOutput(down);
    return true;
}

// Derives speed, distance per step, distance per 2 s and the running distance from the step rate
// and body height. The activity class only tells marching with a backpack apart from other
// walking. It is optional: without that track readAll returns an empty series and no sample counts
// as marching.
bool MerelProcessor::calcSpeedAndDistance(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    const double height = personValue(kit->getHeight());
    Track* steps = findTrack(hip, Track::DSP_MEREL_STEPS_AVG);
    if (!steps) {
        qCDebug(ovDsp) << " input tracks of Merel calc calcSpeed not found, aborting.";
        return false;
    }
    Track* classes = findTrack(hip, Track::DSP_MEREL_CLASS_2s);
    Track* speed = createTrack(hip, Track::DSP_MEREL_SPEED);
    Track* perStep = createTrack(hip, Track::DSP_MEREL_DISTANCE_PER_STEP);
    Track* perTwoSeconds = createTrack(hip, Track::DSP_MEREL_DISTANCE_PER_2S);
    Track* accumulated = createTrack(hip, Track::DSP_MEREL_DISTANCE_ACCUMULATED);
    if (!speed || !perStep || !perTwoSeconds || !accumulated)
        return false;
    // Declared outside the chunk loop so that the running distance continues from one chunk to the
    // next.
    double total = 0.0;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(steps)) {
        const Dsp::ScalarSeries chunk
            = TrackRangeReader::readScalar(steps, range.first, range.second);
        const Dsp::ScalarSeries classChunk
            = MerelSeriesIO::readAll(classes, range.first, range.second);
        MerelSeriesIO::Cursor classAt(classChunk);
        // Every output has a value at each step sample: the numbers are the input's.
        const int count = chunk.size();
        QVector<double> speeds(count), perSteps(count), perTwoSecondsValues(count), totals(count);
        for (int i = 0; i < count; ++i) {
            const quint32 sn = chunk.numbers.at(i);
            // exactly() writes cls only on a match. Without a class sample at this very number the
            // test stops at its first half and marching stays false.
            double cls = -1;
            const bool marching
                = classAt.exactly(sn, &cls) && int(cls) == Dsp::ClassMarchWithBackpack;
            // The stored step value is halved on the way in, so 4 reaches the kernel as 2.
            const Dsp::WalkingSpeed v
                = Dsp::WalkingSpeed::fromStepRate(0.5 * chunk.values.at(i), height, marching);
            // Added before the total is stored, so each value includes its own two seconds:
            // distances 2, 1.5 and 2.5 give totals 2, 3.5 and 6.
            total += v.perTwoSeconds;
            speeds[i] = v.speed;
            perSteps[i] = v.perStep;
            perTwoSecondsValues[i] = v.perTwoSeconds;
            totals[i] = total;
        }
        // The sample numbers must match the four value vectors in length, since appendAll passes
        // both as raw pointers with one count.
        const QVector<quint32> numbers = chunk.numbers.mid(0, count);
        MerelSeriesIO::appendAll(speed, {numbers, speeds});
        MerelSeriesIO::appendAll(perStep, {numbers, perSteps});
        MerelSeriesIO::appendAll(perTwoSeconds, {numbers, perTwoSecondsValues});
        MerelSeriesIO::appendAll(accumulated, {numbers, totals});
    }
    saveOutput(speed);
    saveOutput(perStep);
    saveOutput(perTwoSeconds);
    saveOutput(accumulated);
    return true;
}

// Computes resting energy from the person's data alone, so it needs no track and no hold on the
// track list.
bool MerelProcessor::calcRestingEnergyExpenditure(MerelKit* kit)
{
    // Only the exact text "female" selects the female case; an empty or different entry is
    // calculated as male.
    const bool male
        = kit->getKitAttribute(MerelKit::ATTR_GENDER).toString() != QLatin1String("female");
    const int weight = personValue(kit->getWeight());
    const int age = personValue(kit->getAge());
    const int height = personValue(kit->getHeight());
    // The kernel takes height before age. Both are plain ints, so swapping them would compile and
    // silently change the result.
    const double ree = Dsp::restingEnergyKjPerMinute(weight, height, age, male);
    // Stored as text with six significant digits, for example 5.123456789 as "5.12346".
    kit->setKitAttribute(MerelKit::ATTR_REE, QString::number(ree, 'g', 6));
    qCDebug(ovDsp).noquote() << "Resting EnergyExpenditure [kJ/min]: " + QString::number(ree)
            + " weight: " + QString::number(weight) + " age: " + QString::number(age) + " size: "
            + QString::number(height) + " gender (1=male) : " + QString::number(male ? 1 : 0);
    return true;
}
