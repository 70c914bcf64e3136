// Activity classes and energy expenditure of the activity-monitoring pipeline.
#include "DSP/Kernels/ActivityClasses/ActivityClass.h"
#include "DSP/Kernels/ActivityClasses/MinuteClassifier.h"
#include "DSP/MerelProcessor.h"
#include "DSP/MerelSeriesIO.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Log/LoggingCategories.h"

// Turns the hip's movement and heart rate tracks into activity classes every two seconds, then
// into minute classes with their energy. calcClass2s runs first: its class track is an input of
// calcClass60sAndEnergyExpenditure, which feeds it value by value to a MinuteClassifier along with
// the counts and heart rate at the same sample numbers. Input and output tracks sit under the
// hip's serial, while the annotated periods that the classifier also receives come from the
// measurement's own tag track through getKitAnnotations.
bool MerelProcessor::calcClass2s(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    Track* counts = findTrack(hip, Track::DSP_MEREL_COUNTS_RELEVANT);
    Track* steps = findTrack(hip, Track::DSP_MEREL_STEPS_AVG);
    if (!counts || !steps) {
        qCDebug(ovDsp) << " input tracks of Merel 2s classes not found, aborting.";
        return false;
    }
    // Missing heart rate or backpack counts read as 0.
    Track* relativeHr = findTrack(hip, Track::DSP_MEREL_HEARTRATE_RELATIVE_HR);
    Track* backpack = findTrack(hip, Track::DSP_MEREL_COUNTS_BACKPACK);
    Track* out = createTrack(hip, Track::DSP_MEREL_CLASS_2s);
    Measurement* measurement = getInputMeasurement();
    if (!out || !measurement)
        return false;
    const qint64 seconds = measurement->getStartTime().secsTo(measurement->getStopTime());
    // A stop time at or before the start gives end 0, and the loop then still writes one class at
    // sample 0.
    const quint64 end = seconds > 0 ? quint64(seconds) * kFs : 0;
    for (quint64 start = 0; start <= end; start += processingChunkSize) {
        const quint32 blockEnd = quint32(qMin<quint64>(start + processingChunkSize, end));
        // The read reaches two seconds back so the cursors also have the samples just before the
        // block's first grid point; near 0 it is clamped, since the unsigned subtraction would
        // wrap.
        const quint32 from = start > kTwoSeconds ? quint32(start - kTwoSeconds) : 0;
        const Dsp::ScalarSeries c = MerelSeriesIO::readAll(counts, from, blockEnd);
        const Dsp::ScalarSeries f = MerelSeriesIO::readAll(steps, from, blockEnd);
        const Dsp::ScalarSeries r = MerelSeriesIO::readAll(relativeHr, from, blockEnd);
        const Dsp::ScalarSeries bp = MerelSeriesIO::readAll(backpack, from, blockEnd);
        MerelSeriesIO::Cursor countsAt(c), stepsAt(f), hrAt(r), backpackAt(bp);
        // The grid starts again at every block (100000 is no multiple of 128).
        Dsp::ScalarSeries block;
        // Both ends are inclusive. With blocks of 100000 and steps of 128, the first block's last
        // point is 99968 and the next block opens at 100000, 32 samples later. A block size that
        // is a multiple of the step would class each shared boundary twice.
        for (quint64 g = start; g <= blockEnd; g += kTwoSeconds) {
            const quint32 sn = quint32(g);
            // The step track holds steps per two seconds, so halving gives steps per second: 4
            // becomes 2.
            block.append(sn,
                Dsp::activityClassOfTwoSeconds(
                    countsAt.at(sn), 0.5 * stepsAt.at(sn), backpackAt.at(sn), hrAt.at(sn)));
        }
        MerelSeriesIO::appendAll(out, block);
    }
    saveOutput(out);
    return true;
}

QVector<QPair<quint32, quint32>> MerelProcessor::getKitAnnotations(MerelKit* kit)
{
    QVector<QPair<quint32, quint32>> periods;
    Measurement* measurement = getInputMeasurement();
    if (!measurement)
        return periods;
    // The tag lists kits as lowercase hex text and the match is exact: kit 255 is found as "ff".
    const QString id = QString::number(kit->getID(), 16);
    const quint64 own = measurement->getMeasurementID();
    const TrackListHold hold = holdTrackList(own);
    Track* tags = findTrack(own, Track::USER_TAG_ONE);
    if (!tags)
        return periods;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(tags)) {
        const auto maps = TrackRangeReader::readVariantMaps(tags, range.first, range.second);
        for (int i = 0; i < maps.first.size() && i < maps.second.size(); ++i) {
            const QVariantMap& map = maps.second.at(i);
            if (!map.value(QStringLiteral("kitIDs")).toStringList().contains(id))
                continue;
            const quint32 from = maps.first.at(i);
            // The duration is added to a sample number, so it counts samples, not seconds. A tag
            // without one yields a period whose start and end coincide.
            periods.append({from, from + map.value(QStringLiteral("duration")).toUInt()});
        }
    }
    return periods;
}

bool MerelProcessor::calcClass60sAndEnergyExpenditure(MerelKit* kit, quint16 countsTrackId)
{
    const double ree = kit->getKitAttribute(MerelKit::ATTR_REE).toDouble();
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    const QString key = devTrackID(hip, Track::DSP_MEREL_TOTAL_EE);
    Track* relativeHr = findTrack(hip, Track::DSP_MEREL_HEARTRATE_RELATIVE_HR);
    Track* counts = findTrack(hip, Track::TrackIDs(countsTrackId));
    Track* classes = findTrack(hip, Track::DSP_MEREL_CLASS_2s);
    // Heart rate is required here, whereas calcClass2s goes on without it.
    if (!relativeHr || !counts || !classes) {
        qCDebug(ovDsp) << " input tracks of Merel calcClass60s not found, aborting.";
        setProgress(kit, key, 100);
        return false;
    }
    Track* minuteClass = createTrack(hip, Track::DSP_MEREL_CLASS_60s);
    Track* activityEnergy = createTrack(hip, Track::DSP_MEREL_PAEE_AC_DEP);
    Track* totalEnergy = createTrack(hip, Track::DSP_MEREL_TOTAL_EE);
    if (!minuteClass || !activityEnergy || !totalEnergy)
        return false;
    // The classifier outlives the chunk loop, so a minute begun in one chunk is completed by the
    // next. No annotations simply means an empty list.
    Dsp::MinuteClassifier classifier(ree, getKitAnnotations(kit));
    const quint64 total = classes->getNumberOfSamples();
    quint64 position = 0;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(classes)) {
        const Dsp::ScalarSeries cls
            = TrackRangeReader::readScalar(classes, range.first, range.second);
        const quint32 from = range.first > kTwoSeconds ? range.first - kTwoSeconds : 0;
        const Dsp::ScalarSeries c = MerelSeriesIO::readAll(counts, from, range.second);
        const Dsp::ScalarSeries r = MerelSeriesIO::readAll(relativeHr, from, range.second);
        MerelSeriesIO::Cursor countsAt(c), hrAt(r);
        for (int i = 0; i < cls.size(); ++i, ++position) {
            const quint32 sn = cls.numbers.at(i);
            classifier.add(int(cls.values.at(i)), countsAt.at(sn), hrAt.at(sn));
            // A minute is a number of values, not a span of samples. The track's last value closes
            // whatever has gathered: at 30 values a minute, 65 classes close after the 30th, 60th
            // and 65th, the last minute holding 5. position runs across chunks, so a chunk's end
            // closes nothing by itself.
            if (classifier.valuesInMinute() < Dsp::MinuteClassifier::kValuesPerMinute
                && position + 1 < total)
                continue;
            const Dsp::MinuteClassifier::Minute minute = classifier.close(sn);
            // All three outputs carry the number of the minute's last class, not its first, and so
            // stay aligned sample for sample.
            minuteClass->addScalarSample(sn, minute.activityClass);
            activityEnergy->addScalarSample(sn, minute.activityEnergy);
            totalEnergy->addScalarSample(sn, minute.totalEnergy);
        }
        setProgress(kit, key, percentOf(position, total));
    }
    saveOutput(minuteClass);
    saveOutput(activityEnergy);
    saveOutput(totalEnergy);
    setProgress(kit, key, 100);
    return true;
}
