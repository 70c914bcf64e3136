// MatlabProcessor: the radio speed, sprint and user-tag steps.
#include "MatlabProcessor.h"

#include "DSP/Kernels/RadioSpeed/RadioSpeed.h"
#include "DSP/Kernels/Sprints/DetectSprints.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

#include <functional>

namespace {

// The football edition's radio network measures 20 positions a second, whatever the
// measurement's own rate.
constexpr double kRadioSampleRate = 20.0;
constexpr double kSprintSpeedKmh = 15.0;
constexpr double kSprintMinSeconds = 1.0;

// The serial in hexadecimal is appended directly to start, aborted and done, so each must end with
// a space; caller is handed unchanged to the track lookups.
struct StepTexts
{
    QString start;
    QString caller;
    QString aborted;
    QString done;
};

// The kernel step: output made anew and cleared, input looked up (its absence ends the step
// with false and nothing written), then work(first, last, input, output) per chunk range of the
// input while the run is not aborted, and the output saved and released.
bool runChunkedStep(MatlabProcessor* p, quint64 serial, Track::TrackIDs inputId,
    Track::TrackIDs outputId, const StepTexts& texts,
    const std::function<void(quint32, quint32, Track*, Track*)>& work)
{
    const QString hex = QString::number(serial, 16);
    qCDebug(ovDsp).noquote() << texts.start + hex;
    // Held until the function returns, so the track pointers looked up below stay usable during
    // the chunk loop and the save.
    const Processor::TrackListHold hold = p->holdTrackList(serial);
    bool created = false;
    // The outputs are requested before the input is checked, so this call has already run when a
    // step ends for want of input. The created flag is only logged; a missing output shows up as a
    // null pointer below.
    const QMap<quint64, Track*> outputs = p->addOutputTracks(serial, {quint64(outputId)}, texts.caller, &created);
    qCDebug(ovDsp).noquote() << "Created outputtracks: " << created;
    bool found = false;
    const QMap<quint64, Track*> inputs = p->checkInputTracks(serial, {quint64(inputId)}, texts.caller, &found);
    Track* input = inputs.value(quint64(inputId));
    Track* output = outputs.value(quint64(outputId));
    if (!found || !input || !output) {
        qCDebug(ovDsp).noquote() << texts.aborted + hex;
        return false;
    }
    // Clearing waits until both tracks are known to exist: a step without input leaves the results
    // of an earlier run as they were.
    p->clearResultData(outputs);
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(input)) {
        // An abort takes effect between chunks. The chunk in work is finished, and what was
        // computed so far is still saved below, although the step then returns false.
        if (!p->checkDoProcess())
            break;
        work(range.first, range.second, input, output);
    }
    p->saveAndReleaseResultData(outputs);
    qCDebug(ovDsp).noquote() << texts.done + hex;
    return !p->isAborted();
}

// Copies the values into a new one-dimensional kernel array. The caller owns it and must free it
// with emxDestroyArray_real_T; an empty vector gives an array of extent 0.
emxArray_real_T* vectorArray(const QVector<double>& values)
{
    int extent = values.size();
    emxArray_real_T* array = emxCreateArray_real_T(1, &extent);
    std::copy(values.cbegin(), values.cbegin() + emxNumel_real_T(array), array->data);
    return array;
}

} // namespace

// Turns the median-filtered positions into the speed track, chunk by chunk. detectSprints reads
// that track, so this step has to run before it.
bool MatlabProcessor::calculateSpeedDeca(quint64 DeviceSerial)
{
    Array_real_TcalculateSpeedcalcu* V = nullptr;
    Array_real_TcalculateSpeedcalcu* A = nullptr;
    // V and A are set up once and passed to the kernel for every chunk, so they may only be freed
    // after runChunkedStep has returned.
    InitArray_real_TcalculateSpeed(&V, 1);
    InitArray_real_TcalculateSpeed(&A, 1);
    const StepTexts texts {QStringLiteral(" Start calculateSpeedDeca for device: "),
        QStringLiteral("bool MatlabProcessor::calculateSpeedDeca(quint64)"),
        QStringLiteral(" aborted Speed processing for device "),
        QStringLiteral(" Done speed calculation for device: ")};
    const bool ok = runChunkedStep(this, DeviceSerial, Track::DW1000_3DPOSITION_MEDIAN_REF2,
        Track::DW1000_SPEED, texts, [&](quint32 first, quint32 last, Track* input, Track* output) {
            const Dsp::VectorSeries positions = TrackRangeReader::readVector(input, first, last);
            // Grows in step with x and y, so an index into the kernel's result still finds its
            // sample number after a row was skipped. With samples 10, 11 and 12 and a short row at
            // 11, numbers holds 10 and 12, and V->data[0] is stored at 10.
            QVector<quint32> numbers;
            QVector<double> x, y;
            for (int i = 0; i < positions.size(); ++i) {
                const QList<double>& row = positions.rows.at(i);
                // A position needs both horizontal coordinates.
                if (row.size() < 2)
                    continue;
                numbers.append(positions.numbers.at(i));
                x.append(row.at(0));
                y.append(row.at(1));
            }
            emxArray_real_T* X = vectorArray(x);
            emxArray_real_T* Y = vectorArray(y);
            calculateSpeed(X, Y, kRadioSampleRate, V, A);
            // At most one speed fewer than there are positions is stored, so the last position of
            // a chunk gets none: 200 positions give up to 199 speeds. One position gives a count
            // of 0 and no position gives -1; in both cases the loop does not run.
            const int count = qMin(emxNumel_real_T(V), int(numbers.size()) - 1);
            for (int i = 0; i < count; ++i)
                output->addScalarSample(numbers.at(i), V->data[i]);
            emxDestroyArray_real_T(X);
            emxDestroyArray_real_T(Y);
        });
    DestroyArray_real_TcalculateSpeed(V);
    DestroyArray_real_TcalculateSpeed(A);
    return ok;
}

// Runs the sprint kernel on each chunk of the speed track, so calculateSpeedDeca must have filled
// that track first.
bool MatlabProcessor::detectSprints(quint64 DeviceSerial)
{
    Array_real_TDetectSprintsDetect* table = nullptr;
    InitArray_real_TDetectSprints(&table, 2);
    const StepTexts texts {QStringLiteral(" Start sprints detection for device: "),
        QStringLiteral("bool MatlabProcessor::detectSprints(quint64)"),
        QStringLiteral(" aborted sprints for device "),
        QStringLiteral(" Done sprints detection for device: ")};
    const bool ok = runChunkedStep(this, DeviceSerial, Track::DW1000_SPEED, Track::DW1000_SPRINTS,
        texts, [&](quint32 first, quint32 last, Track* input, Track* output) {
            const Dsp::ScalarSeries speeds = TrackRangeReader::readScalar(input, first, last);
            emxArray_real_T* V = vectorArray(speeds.values.mid(0, speeds.size()));
            DetectSprints(V, kSprintSpeedKmh, kSprintMinSeconds, kRadioSampleRate, table);
            // The table has two dimensions, and emxNumel_real_T counts its elements over both.
            // They are taken in storage order, and the limit keeps the index inside both the table
            // and the sample numbers.
            const int count = qMin(emxNumel_real_T(table), speeds.size());
            for (int i = 0; i < count; ++i)
                output->addScalarSample(speeds.numbers.at(i), table->data[i]);
            emxDestroyArray_real_T(V);
        });
    DestroyArray_real_TDetectSprints(table);
    return ok;
}

// Counts how often each distinct tag occurs and stores the totals as a single map. It does the
// lookups itself instead of using runChunkedStep, because equal tags must be added up over the
// whole track.
bool MatlabProcessor::countTagTypes(quint64 DeviceSerial)
{
    const QString hex = QString::number(DeviceSerial, 16);
    const QString caller = QStringLiteral("bool MatlabProcessor::countTagTypes(quint64)");
    qCDebug(ovDsp).noquote() << " Start counting Tag Types for device: " + hex;
    const TrackListHold hold = holdTrackList(DeviceSerial);
    bool created = false;
    const QMap<quint64, Track*> outputs
        = addOutputTracks(DeviceSerial, {quint64(Track::USER_TAG_ONE_STAT)}, caller, &created);
    qCDebug(ovDsp).noquote() << "Created outputtracks: " << created;
    bool found = false;
    const QMap<quint64, Track*> inputs
        = checkInputTracks(DeviceSerial, {quint64(Track::USER_TAG_ONE)}, caller, &found);
    Track* input = inputs.value(quint64(Track::USER_TAG_ONE));
    Track* output = outputs.value(quint64(Track::USER_TAG_ONE_STAT));
    if (!found || !input || !output) {
        qCDebug(ovDsp).noquote() << " aborted counting tags for device " + hex;
        return false;
    }
    // Tags are sparse: the whole track is read as one range.
    QMap<QString, quint32> counts;
    // An empty track has no sample range to read; the step then still writes an empty map.
    if (input->getNumberOfSamples() > 0) {
        const auto tags = TrackRangeReader::readVariantMaps(
            input, input->getMinSampleNumber(), input->getMaxSampleNumber());
        for (const QVariantMap& tag : tags.second) {
            qCDebug(ovDsp) << " Tag: " << tag;
            QString text;
            // The text of all fields is the counting key. QVariantMap iterates in key order, so
            // tags with equal content give equal text: a = 1 and b = x become "a: 1 b: x ", and
            // two such tags count as 2.
            for (auto it = tag.cbegin(); it != tag.cend(); ++it)
                text += it.key() + QStringLiteral(": ") + it.value().toString() + QLatin1Char(' ');
            // A text seen for the first time is inserted with 0 and then raised to 1.
            ++counts[text];
        }
    }
    QVariantMap result;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        result.insert(it.key(), QVariant::fromValue<uint>(it.value()));
    // The totals belong to the whole recording rather than to a moment in it, so they go into one
    // sample at number 0.
    output->AddVariantMapSample(0, result);
    saveAndReleaseResultData(outputs);
    qCDebug(ovDsp).noquote() << " Done counting tags for device: " + hex;
    // The abort flag is not consulted in this step: true means that both tracks were found and the
    // totals were passed on for saving.
    return true;
}
