/*
 * Turns the contact index of each tag into contacts per player and then into passes, handing the
 * data on through tracks. A run holds processingMutex, does the per-tag steps that the attribute
 * selects, merges the tags' indices into one contact track per player, and reads those tracks back
 * to pair touches into passes. The stages must run in this order, because each reads the samples
 * that the one before it left behind. Both team-wide stages end in saveResults, which writes their
 * outputs, the track lists and the measurement.
 */
#include "FootballProcessor.h"

#include "DSP/Kernels/Football/BallDetect.h"
#include "DSP/Kernels/Football/DetectPasses.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QRegularExpression>

namespace {

// The largest quint32, so no difference between two sample numbers can exceed it when it is passed
// as the distance limit of the arrival lookup.
constexpr quint32 kAnyDistance = 0xFFFFFFFF;

// KFootballPasses has no case in the per-tag switch, so a run with it goes straight to the
// contacts.
enum StepId : quint32 { KFootball = 2561, KSpeedEst = 2562, KFootballPasses = 2564 };

// The shin a tag is worn on: 1 left, 2 right, 0 anywhere else.
double shinCode(const OrvaniteDevice* tag)
{
    // The result becomes the value of a unified contact. A tag worn elsewhere still contributes
    // its contacts, with the value 0.
    switch (tag->getDevicePosition()) {
    case OrvaniteDevice::HUMAN_POS_LEFT_SHIN:
        return 1.0;
    case OrvaniteDevice::HUMAN_POS_RIGHT_SHIN:
        return 2.0;
    default:
        return 0.0;
    }
}

} // namespace

FootballProcessor::FootballProcessor()
    : MatlabProcessor(nullptr)
{
}

FootballProcessor::~FootballProcessor()
{
    qCDebug(ovProcessing) << " Destroy football Processor";
}

QString FootballProcessor::SetupIdentifier()
{
    return QStringLiteral("Passes ");
}

QString FootballProcessor::AppIdentifier()
{
    return QStringLiteral("Football");
}

void FootballProcessor::initProcessing()
{
    qCDebug(ovProcessing) << "Init Deca processor";
}

// The outer loop runs over the ids, so the list follows their order and not that of the kit list.
// A position in this list is the row that a pass stores for its receiver, so a change of order
// changes the meaning of stored passes. Without a measurement the list is empty.
QList<DecaKit*> FootballProcessor::players() const
{
    QList<DecaKit*> list;
    Measurement* measurement = getInputMeasurement();
    if (!measurement)
        return list;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        const QList<Storable*> kits = *measurement->getKitList();
        for (Storable* item : kits) {
            // The cast gives null for a kit of another type, which leaves it out of the team.
            auto* player = qobject_cast<DecaKit*>(item);
            if (player && player->getID() == kitId)
                list.append(player);
        }
    }
    return list;
}

// Text that is not a number converts to 0 and so selects all players' tags, as an explicit 0 does.
// A given serial is returned without a check that a player wears it. unifyBallContacts takes its
// sample range from this list too.
QList<quint64> FootballProcessor::getDevicesToProcess()
{
    const quint64 only = getAttribute(QStringLiteral("deviceSerial")).toULongLong();
    if (only != 0)
        return {only};
    QList<quint64> serials;
    for (DecaKit* player : players())
        serials += player->getTagSerials();
    return serials;
}

void FootballProcessor::startProcessing()
{
    qCDebug(ovProcessing) << "Try to lock Football processor";
    // The locker frees the mutex on each way out, including the early return below.
    QMutexLocker locker(&processingMutex);
    Measurement* measurement = getInputMeasurement();
    if (!measurement)
        return;
    const QList<quint64> devices = getDevicesToProcess();
    // In live mode the samples already in memory are used and nothing is loaded.
    if (!getLiveMode())
        measurement->loadMeasurementDataFromDisk();
    const quint32 step = getAttribute(QStringLiteral("ProcessorId")).toUInt();
    for (quint64 serial : devices) {
        switch (step) {
        case KSpeedEst:
            calcRunningSpeedEstimation(serial, nullptr);
            break;
        case KFootball:
            // The contact index is computed from the magnitude of the compensated field, so
            // compensation and magnitude have to come first.
            magnetoMeterCompensationDynamic(serial);
            calcVecMagMagnetometer(serial, nullptr);
            calcBallContactOnlyMag(serial);
            break;
        default:
            break;
        }
    }
    // This runs whatever the step was, after the loop, because it needs the indices of all tags
    // together.
    unifyBallContacts();
    if (step == KFootball || step == KFootballPasses)
        detectPasses();
    measurement->emitSignalProcessingComplete();
    qCDebug(ovProcessing) << "Unlocked Football processor";
}

// Both public contact steps end here and differ only in their inputs and the name they pass on.
// The output track is filled chunk by chunk inside the callback.
bool FootballProcessor::contactStep(
    quint64 serial, const QList<quint64>& inputs, const QString& name)
{
    return runKernelStep(serial, inputs, {quint64(Track::FOOTBALL_BALL_CONTACT_INDEX)}, name,
        [](const KernelChunk& chunk, const QMap<quint64, Track*>& outputs) {
            // The magnitude is the first input; the others take no part in the index.
            const Dsp::ScalarSeries& magnitude = chunk.inputs.first();
            // The values are cut to the size of the series, so that entry k of the index belongs
            // to sample k and can be stored under its number.
            const QVector<double> index
                = Dsp::ballContactIndex(magnitude.values.mid(0, magnitude.size()), kSumWidth);
            Track* output = outputs.value(quint64(Track::FOOTBALL_BALL_CONTACT_INDEX));
            for (int k = 0; k < index.size(); ++k)
                output->addScalarSample(magnitude.numbers.at(k), index.at(k));
        });
}

bool FootballProcessor::calcBallContactOnlyMag(quint64 serial)
{
    return contactStep(serial, {quint64(Track::DSP_VEC_MAG_COMP_MAGNETOMETER)},
        QStringLiteral("bool FootballProcessor::calcBallContactOnlyMag(quint64)"));
}

// The magnitude has to stay first in the list, since contactStep computes the index from the first
// input alone.
bool FootballProcessor::calcBallContact(quint64 serial)
{
    return contactStep(serial,
        {quint64(Track::DSP_VEC_MAG_COMP_MAGNETOMETER), quint64(Track::MAG_EARTH_ANGLE),
            quint64(Track::RUNNING_SPEED_ESTIMATION_RAW)},
        QStringLiteral("bool FootballProcessor::calcBallContact(quint64)"));
}

// Empties one contact track per player, finds the range of sample numbers that the indices cover,
// and then visits each number once for all players' tags. A player whose track cannot be had is
// skipped. Without a measurement there is nothing to do, which counts as success.
bool FootballProcessor::unifyBallContacts()
{
    Measurement* measurement = getInputMeasurement();
    if (!measurement)
        return true;
    const QList<DecaKit*> team = players();
    QMap<quint64, Track*> unified;
    for (DecaKit* player : team) {
        TrackList* list = measurement->getTrackList(player->getID());
        Track* track
            = list ? list->getTrackById(Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER, true) : nullptr;
        if (!track)
            continue;
        // Clearing first makes a repeated run replace the contacts instead of adding to them.
        track->clearSamples();
        adoptOutput(track);
        unified.insert(player->getID(), track);
    }

    // The range of every tag's contact index.
    quint32 lo = 0xFFFFFFFF;
    // The starting values are the wrong way round on purpose: if no tag has an index, lo stays
    // above hi, the loop below does not run, and the emptied tracks are saved as they are.
    quint32 hi = 0;
    for (quint64 serial : getDevicesToProcess()) {
        Track* index = measurement->getDeviceTrack(serial, Track::FOOTBALL_BALL_CONTACT_INDEX);
        if (!index || index->getNumberOfSamples() == 0)
            continue;
        lo = qMin(lo, index->getMinSampleNumber());
        hi = qMax(hi, index->getMaxSampleNumber());
    }

    for (quint32 i = lo; i < hi && lo < hi; ++i) {
        // Both variables are shared by all tags at this sample number, and t only grows. If two
        // touching tags have the arrival times 498 and 503, in that order, the first contact is
        // stored at 498 and the second at 503; in the reverse order both are stored at 503.
        quint32 t = 0;
        bool timed = false;
        for (DecaKit* player : team) {
            Track* target = unified.value(player->getID());
            for (OrvaniteDevice* tag : player->getTags()) {
                Track* index = measurement->getDeviceTrack(
                    tag->getSerial(), Track::FOOTBALL_BALL_CONTACT_INDEX);
                bool exact = false;
                const double value = index ? index->getScalarSample(i, &exact, nullptr, 0) : 0.0;
                // Only a value stored at exactly this number counts, so one index sample cannot
                // give contacts at its neighbours too. The negated comparison also rejects NaN,
                // and an index of exactly 20 is not a touch.
                if (!exact || !(value > kContactThreshold) || !target)
                    continue;
                Track* toa = measurement->getDeviceTrack(tag->getSerial(), Track::DW1000_TOA);
                bool toaExact = false;
                bool toaNear = false;
                const QList<double> arrival = toa
                    ? toa->getVectorSample(i, &toaExact, &toaNear, kAnyDistance, {})
                    : QList<double>();
                // The third element is the time used as sample number, so a result of another
                // size, such as the empty list of a tag without an arrival track, is ignored.
                if (arrival.size() == 3) {
                    t = qMax(t, quint32(arrival.at(2)));
                    timed = true;
                }
                // Without any time of arrival for this sample the tag's own sample number
                // stands for it (rather than piling every such contact on sample 0).
                target->addScalarSample(timed ? t : i, shinCode(tag));
            }
        }
    }
    return saveResults(unified, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER);
}

bool FootballProcessor::detectPasses()
{
    Measurement* measurement = getInputMeasurement();
    if (!measurement)
        return false;
    qCDebug(ovDsp) << " start detectPasses processing";
    const QList<DecaKit*> team = players();
    QVector<Dsp::BallContact> contacts;
    // The row is the position in the team list. It travels through the contacts into the from and
    // to of each pass, so the same list must serve to look the players up again below.
    for (int row = 0; row < team.size(); ++row) {
        // The unified contacts are filed under the player's id, which takes the place of a device
        // serial here.
        Track* unified = measurement->getDeviceTrack(
            team.at(row)->getID(), Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER);
        if (!unified || unified->getNumberOfSamples() == 0)
            continue;
        const int teamNumber = team.at(row)->getKitAttribute(DecaKit::ATTR_TEAM).toInt();
        const ScalarSamplePairs samples = unified->getScalarSamplePairs();
        // Contacts are added player by player, so the list as a whole is not ordered by sample
        // number. Only the sample numbers are used; the shin codes stay behind.
        for (quint32 sample : samples.first)
            contacts.append({sample, row, teamNumber});
    }
    if (contacts.isEmpty()) {
        qCDebug(ovDsp) << " aborted Football processing: no ball contacts";
        return false;
    }
    const QVector<Dsp::BallPass> passes = Dsp::detectPasses(contacts, kMaxPassGap);

    QMap<quint64, Track*> outputs;
    for (DecaKit* player : team) {
        TrackList* list = measurement->getTrackList(player->getID());
        if (Track* track = list ? list->getTrackById(Track::FOOTBALL_PASSES, true) : nullptr) {
            // All players' tracks are emptied, also those of players without a pass in this run.
            track->clearSamples();
            adoptOutput(track);
            outputs.insert(player->getID(), track);
        }
    }
    for (const Dsp::BallPass& pass : passes) {
        qCDebug(ovDsp) << " pass sent: " << pass.sent << " arrived: " << pass.arrived
                       << " from: " << pass.from << " to : " << pass.to;
        // A pass sent at 1200 from row 0 that reaches team-mate row 2 at 1350 becomes sample 1200
        // of player 0 with the values (1350, 2, 1). It is left out if the sender has no output
        // track.
        if (Track* track = outputs.value(team.at(pass.from)->getID()))
            track->AddVectorSample(pass.sent,
                QList<double> {double(pass.arrived), double(pass.to), pass.completed ? 1.0 : 0.0});
    }
    const bool saved = saveResults(outputs, Track::FOOTBALL_PASSES);
    qCDebug(ovDsp) << " done detectPasses processing";
    return saved;
}

// Needs a measurement; both callers return early without one.
bool FootballProcessor::saveResults(const QMap<quint64, Track*>& outputs, Track::TrackIDs id)
{
    // The outputs first, each on its own (their samples stay: the passes read the contacts):
    // one that does not save is emptied, never left with part of its samples among the lists'
    // other tracks.
    bool saved = true;
    // The call stands before "&& saved" so that it still runs after an earlier failure. The other
    // way round, the first failure would keep the remaining tracks from being saved.
    for (auto it = outputs.cbegin(); it != outputs.cend(); ++it)
        saved = saveTrack(it.key(), id) && saved;
    Measurement* measurement = getInputMeasurement();
    // The measurement itself is written only if the track lists were saved.
    if (!measurement->saveAllTrackLists() || !measurement->saveToDisk()) {
        noteFailedSave(
            tr("the results of measurement %1").arg(measurement->getMeasurementIDString()));
        saved = false;
    }
    return saved;
}

// Searches the tags of all players for the serial. An unknown serial leaves the label empty, which
// does not match and gives 0.
double FootballProcessor::playerCodeFromSerial(quint64 serial)
{
    Measurement* measurement = getInputMeasurement();
    Q_UNUSED(measurement)
    // The label is the user's; "P<n>R" and "P<n>L" name player n's right and left leg.
    QString label;
    for (DecaKit* player : players()) {
        for (OrvaniteDevice* tag : player->getTags()) {
            if (tag->getSerial() == serial)
                label = tag->getDeviceLabel();
        }
    }
    // The anchors make the whole label count, so "P12L" and "P9R" are no match. Being static, the
    // pattern is built once.
    static const QRegularExpression code(QStringLiteral("^P([1-8])([RL])$"));
    const QRegularExpressionMatch match = code.match(label);
    if (!match.hasMatch())
        return 0.0;
    // Player and leg stay separable: 302 / 100 is player 3 and 302 % 100 is 2, the left leg.
    return match.captured(1).toInt() * 100 + (match.captured(2) == QLatin1String("R") ? 1 : 2);
}
