/*
 * Finds passes by sorting the contacts and comparing each one with the contact directly before it.
 */
#include "DetectPasses.h"

#include <algorithm>

namespace Dsp {

QVector<BallPass> detectPasses(QVector<BallContact> contacts, quint32 maxGap)
{
    QVector<BallPass> passes;
    if (contacts.size() < 2)
        return passes;
    std::sort(contacts.begin(), contacts.end(), [](const BallContact& a, const BallContact& b) {
        // Two players touching at the same sample come in a fixed order, by player number.
        return a.sample != b.sample ? a.sample < b.sample : a.player < b.player;
    });
    const BallContact* last = &contacts.at(0);
    for (int i = 1; i < contacts.size(); ++i) {
        const BallContact& next = contacts.at(i);
        // The sort keeps this unsigned difference from wrapping. With maxGap 64, contacts of one
        // player at 100 and 110 and of another at 174 give a pass from 110 to 174, as a gap equal
        // to maxGap still counts.
        if (next.player != last->player && next.sample - last->sample <= maxGap) {
            BallPass pass;
            pass.sent = last->sample;
            pass.arrived = next.sample;
            pass.from = last->player;
            pass.to = next.player;
            pass.fromTeam = last->team;
            pass.toTeam = next.team;
            pass.completed = last->team == next.team;
            passes.append(pass);
        }
        last = &next;
    }
    return passes;
}

} // namespace Dsp
