#pragma once

#include <QVector>

// Passes from the ball contacts of a match. A contact is one sample in which a player's shin tag
// touched the ball; consecutive contacts of one player are that player's possession. When the
// ball next touches another player within maxGap samples of the last contact, it was passed:
// from the last contact of the first player to the first contact of the second. The pass is
// completed when both play in one team, else the ball was lost to the other team. A longer gap
// is no pass (the ball went out or was lost to nobody).
namespace Dsp {

struct BallContact
{
    quint32 sample = 0;
    int player = 0; // any number that tells the players apart
    int team = 0;
};

struct BallPass
{
    quint32 sent = 0;
    quint32 arrived = 0;
    int from = 0;
    int to = 0;
    int fromTeam = 0;
    int toTeam = 0;
    bool completed = false;
};

// The contacts in any order (sorted here by sample, then player); nothing for fewer than two.
QVector<BallPass> detectPasses(QVector<BallContact> contacts, quint32 maxGap);

} // namespace Dsp
