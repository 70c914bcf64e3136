#pragma once

#include "DSP/MatlabProcessor.h"

#include <QObject>

class DecaKit;

// Ball contacts and passes of the football edition, from the magnetometer of the radio tags
// worn on the players' shins. Per tag, the ball-contact index (FOOTBALL_BALL_CONTACT_INDEX) is
// the magnitude of the compensated magnetic field's change over a few samples; per player, the
// unified contacts (FOOTBALL_BALL_CONTACT_UNIFY_PLAYER, in the track list the measurement keeps
// under the player's id) hold every sample at which one of the player's tags touched the ball,
// numbered by the radio time of arrival and valued by the shin (1 left, 2 right); the passes
// (FOOTBALL_PASSES, under the passing player's id) follow from the order in which the players
// touched the ball.
//
// "ProcessorId" picks the steps: 2561 the contact index of every tag (after the dynamic
// magnetometer compensation and its magnitude), 2562 the speed estimate, 2564 only what
// follows from the contacts; every run unifies the contacts and, for 2561 and 2564, finds the
// passes. "deviceSerial" (when not 0) limits the per-tag steps to one tag.
class FootballProcessor : public MatlabProcessor
{
    Q_OBJECT
public:
    // A contact index above this is a touch of the ball.
    static constexpr double kContactThreshold = 20.0;
    // The trailing window of the contact index, in samples after the first.
    static constexpr int kSumWidth = 3;
    // A later touch by another player within this many samples (of the time of arrival) received
    // a pass; after a longer gap the ball was loose.
    static constexpr quint32 kMaxPassGap = 400;

    FootballProcessor();
    ~FootballProcessor() override;

    bool calcBallContact(quint64 serial);
    bool calcBallContactOnlyMag(quint64 serial);
    bool unifyBallContacts();
    // The passes of the whole match from every player's unified contacts; false when no player
    // has any. Each pass is a vector sample of the passer's FOOTBALL_PASSES at the sample it was
    // sent: (sample it arrived, row of the receiving player among the measurement's players in
    // id order, 1 for a pass within the team or 0 for a ball lost to the other team). False also
    // when the passes could not be saved.
    bool detectPasses();
    // Saves the players' outputs of that id (the map's keys are the players), then the track
    // lists and the measurement; answers whether all saved (a failed save fails the run).
    bool saveResults(const QMap<quint64, Track*>& outputs, Track::TrackIDs id);
    // A leg code from a sensor's label ("P3L" gives 302, "P3R" 301, anything else 0).
    double playerCodeFromSerial(quint64 serial);

public slots:
    void startProcessing() override;
    void initProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

protected:
    QList<quint64> getDevicesToProcess() override;

private:
    // The radio players of the measurement, in kit id order.
    QList<DecaKit*> players() const;
    bool contactStep(quint64 serial, const QList<quint64>& inputs, const QString& name);
};
