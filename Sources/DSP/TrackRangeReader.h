#pragma once

#include "DSP/Kernels/KernelSeries.h"

#include <QList>
#include <QPair>
#include <QVariantMap>
#include <QVector>

#include <functional>

class Track;
struct TrackChunkScratch;

// How processors read tracks: one chunk range at a time, each chunk requested, read and released
// again while the track's chunk-list lock is held, so a processor never holds more than the
// range it works on and a writer on another thread (an upload, the live stream) never adds a
// sample in the middle of a read. Ranges are copied out; the copies share the chunk's arrays
// until the chunk changes.
namespace TrackRangeReader {

using Range = QPair<quint32, quint32>;

// While an object of this class lives on a thread, that thread's reads take out of memory again
// each chunk they loaded themselves once a read has reached the chunk's last sample (a chunk
// that was in memory already, or that somebody marks, stays). A processor that walks long tracks
// from start to end then keeps about one chunk per input in memory, however long the recording,
// instead of every chunk it read until the registry's next release pass. Scopes nest.
class ReleaseWhatIsRead
{
public:
    ReleaseWhatIsRead();
    ~ReleaseWhatIsRead();
    ReleaseWhatIsRead(const ReleaseWhatIsRead&) = delete;
    ReleaseWhatIsRead& operator=(const ReleaseWhatIsRead&) = delete;
};

// First and last sample number of every chunk that holds samples, ascending.
QVector<Range> chunkRanges(Track* track);
// The samples in [first, last], read chunk by chunk. Null gives nothing.
Dsp::ScalarSeries readScalar(Track* track, quint32 first, quint32 last);
// The samples of [first, last], the same as readScalar's, handed to take(numbers, values, count)
// a chunk's part at a time in ascending order. A chunk that is not in memory is decoded from its
// file into scratch and stays out of memory: a reader that needs each sample once (a chart
// reduced to pixel columns) then maps no memory for the track's arrays, which costs more than
// the decoding. The track's chunk-list lock is held throughout; take must not wait for others.
using ScalarTake = std::function<void(const quint32* numbers, const double* values, int count)>;
void scanScalar(Track* track, quint32 first, quint32 last, TrackChunkScratch& scratch,
    const ScalarTake& take);
Dsp::VectorSeries readVector(Track* track, quint32 first, quint32 last);
// The samples of a variant-map track in [first, last].
QPair<QVector<quint32>, QVector<QVariantMap>> readVariantMaps(Track* track, quint32 first, quint32 last);
// Only the sample numbers in [first, last] (any track type that has numbers).
QVector<quint32> readNumbers(Track* track, quint32 first, quint32 last);
// The largest sample number that every track has reached, -1 when one is empty or missing: the
// samples up to it are whole across the tracks, also while a writer adds the axes of a sample
// one track after the other.
qint64 commonLastSample(const QList<Track*>& tracks);

} // namespace TrackRangeReader
