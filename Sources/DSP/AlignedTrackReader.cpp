/*
 * Reads a track in consecutive pieces whose ends the caller sets. nextFirst marks where unread
 * samples begin, and each call puts the last sample handed out before in front of the new ones.
 * The scalar and vector calls share nextFirst, so one reader should serve only one of them.
 */
#include "AlignedTrackReader.h"

#include "DSP/TrackRangeReader.h"
#include "Datalayer/Track.h"

AlignedTrackReader::AlignedTrackReader(Track* track)
    : track(track)
{
}

bool AlignedTrackReader::nextRange(quint32 last, quint32* first)
{
    if (!track || qint64(last) < nextFirst)
        return false;
    *first = quint32(nextFirst);
    // Kept in 64 bits so that a last of 4294967295 moves on to 4294967296 instead of wrapping to 0
    // and reading the track again.
    nextFirst = qint64(last) + 1;
    return true;
}

Dsp::ScalarSeries AlignedTrackReader::scalarUpTo(quint32 last)
{
    Dsp::ScalarSeries out = carriedScalar;
    quint32 first = 0;
    if (nextRange(last, &first))
        out.append(TrackRangeReader::readScalar(track, first, last));
    if (!out.isEmpty()) {
        const int tail = out.size() - 1;
        carriedScalar = Dsp::ScalarSeries {{out.numbers.at(tail)}, {out.values.at(tail)}};
    }
    return out;
}

Dsp::VectorSeries AlignedTrackReader::vectorUpTo(quint32 last)
{
    Dsp::VectorSeries out = carriedVector;
    quint32 first = 0;
    if (nextRange(last, &first)) {
        const Dsp::VectorSeries read = TrackRangeReader::readVector(track, first, last);
        out.numbers += read.numbers;
        out.rows += read.rows;
    }
    if (!out.isEmpty()) {
        const int tail = out.size() - 1;
        carriedVector = Dsp::VectorSeries {{out.numbers.at(tail)}, {out.rows.at(tail)}};
        return out;
    }
    // Nothing at or before last: the first later sample, for lookups that fall back to it. It is
    // not carried: the next range reads it again in its place.
    if (track && track->getNumberOfSamples() > 0) {
        // Example: for a track starting at 50, a call up to 30 returns sample 50; the next call,
        // up to 60, reads 31 to 60 and meets it once.
        const quint32 firstSample = track->getMinSampleNumber();
        if (firstSample > last) {
            const Dsp::VectorSeries later
                = TrackRangeReader::readVector(track, firstSample, firstSample);
            return later;
        }
    }
    return out;
}
