// How samples enter a track: the add operations of processors, annotations and uploads, and
// the parsing of raw device bytes into scaled values.
#include "Track.h"

#include "Codec/DeviceValues.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackSampleBlock.h"
#include "Datalayer/VectorIndex.h"
#include "Log/LoggingCategories.h"

#include <QTimer>
#include <QVarLengthArray>

#include <chrono>
#include <cmath>
#include <typeinfo>

namespace {

// A radio payload in the device stream.
constexpr int kBlobBytes = 63;
// Activity counts the hip sensor reports for a target above this are implausible.
constexpr double kMaxTargetCounts = 1000.0;

bool isAccelerometer(quint32 id)
{
    return (id >= Track::MPU9250_ACC_X_RAW && id <= Track::MPU9250_ACC_XYZ_RAW)
        || (id >= Track::MPU9250_ACC_X_MPL && id <= Track::MPU9250_ACC_XYZ_MPL);
}

bool isGyroscope(quint32 id)
{
    return (id >= Track::MPU9250_GYR_X_RAW && id <= Track::MPU9250_GYR_XYZ_RAW)
        || (id >= Track::MPU9250_GYR_X_MPL && id <= Track::MPU9250_GYR_XYZ_MPL);
}

// A scalar value of a width no reader has a form for (a track the sensor knows and this program
// does not, announced 3, 6, 7 or more than 8 bytes wide) is passed over whole, so that the values
// after it in the packet are read from their own places. Nothing is stored for it.
void passOverUnreadable(quint8 byteWidth, const QByteArray& data, quint64& offset)
{
    if (!DeviceValues::isScalarWidth(byteWidth) && offset + byteWidth <= quint64(data.size()))
        offset += byteWidth;
}

} // namespace

void Track::afterAdd(TrackChunk* chunk, bool full)
{
    // The first sample enters a new chunk in the track's maps. Done before a full chunk is
    // closed, so that even a chunk filled by its first sample is listed.
    if (chunk == currentChunk && chunk->getNumberOfSamples() == 1)
        firstWrite();
    if (full && chunk == currentChunk)
        startNewChunk();
}

template <typename Add> void Track::addToCurrentChunk(const char* function, Add add)
{
    ChunkListLocker locker(this, function);
    if (!currentChunk)
        startNewChunk();
    TrackChunk* chunk = currentChunk;
    afterAdd(chunk, add(chunk));
}

// The adds hold the track's lock (addToCurrentChunk), so the chunk takes only its own.
void Track::addScalarSample(quint32 sampleNumber, double value)
{
    addToCurrentChunk(Q_FUNC_INFO,
        [=](TrackChunk* chunk) { return chunk->addScalarHeld(sampleNumber, value); });
}

namespace {

// A list of doubles keeps them side by side in its own array where a double is as large as a
// pointer (QList stores such values in place): its columns are read from there, not copied first.
constexpr bool kListKeepsDoublesInPlace = sizeof(double) == sizeof(void*)
    && !QTypeInfo<double>::isLarge && !QTypeInfo<double>::isStatic;

} // namespace

void Track::AddVectorSample(quint32 sampleNumber, const QList<double>& value)
{
    if (kListKeepsDoublesInPlace) {
        const double* columns = value.isEmpty() ? nullptr : &value.at(0);
        const int count = value.size();
        addToCurrentChunk(Q_FUNC_INFO, [&](TrackChunk* chunk) {
            return chunk->addVectorHeld(sampleNumber, columns, count);
        });
        return;
    }
    const QVarLengthArray<double, 16> columns(value.cbegin(), value.cend());
    addToCurrentChunk(Q_FUNC_INFO, [&](TrackChunk* chunk) {
        return chunk->addVectorHeld(sampleNumber, columns.constData(), columns.size());
    });
}

void Track::AddVectorSample(quint32 sampleNumber, const QList<int>& value)
{
    QList<double> values;
    values.reserve(value.size());
    for (int element : qAsConst(value))
        values.append(double(element));
    AddVectorSample(sampleNumber, values);
}

void Track::AddVectorSample(quint32 sampleNumber, quint8 index, double newValue)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (!currentChunk)
        startNewChunk();
    if (index >= VectorIndices.size()) {
        qCWarning(ovData).noquote() << QStringLiteral(
            "Column %1 of track %2 does not exist; sample %3 not stored")
                                           .arg(index)
                                           .arg(nameText())
                                           .arg(sampleNumber);
        return;
    }
    QList<double> values;
    if (currentChunk->getNumberOfSamples() > 0) {
        requestData(sampleNumber, sampleNumber);
        values = getVectorSample(sampleNumber, nullptr, nullptr, 0, QList<double>());
        releaseData(sampleNumber, sampleNumber);
    }
    while (values.size() < VectorIndices.size())
        values.append(0.0);
    values[index] = newValue;
    addToCurrentChunk(Q_FUNC_INFO,
        [&](TrackChunk* chunk) { return chunk->AddVectorSample(sampleNumber, values); });
}

void Track::AddVariantMapSample(quint32 sampleNumber, QVariantMap value)
{
    addToCurrentChunk(Q_FUNC_INFO,
        [&](TrackChunk* chunk) { return chunk->AddVariantMapSampleNew(sampleNumber, value); });
}

void Track::parseAndStoreSample(quint32 sampleCounter, const QByteArray& data, quint64& offset)
{
    switch (Type) {
    case Scalar:
        parseAndStoreScalar(sampleCounter, data, offset);
        break;
    case Vector:
        parseAndStoreVector(sampleCounter, data, offset);
        break;
    case DecaBlob:
        // Never stored: the stream parser reads the payload as a packet of its own.
        emit foundBlob(offset < quint64(data.size()) ? data.mid(int(offset), kBlobBytes)
                                                     : QByteArray());
        offset += kBlobBytes;
        break;
    case VariantMap:
        break;
    }
}

void Track::parseAndStoreScalar(quint32 sampleCounter, const QByteArray& data, quint64& offset)
{
    // The reader leaves ok alone for a width it does not know: that counts as a failure too.
    bool ok = false;
    const double raw = DeviceValues::readScalar(ByteWidth, Signed, ScaleFactor, data, offset, &ok);
    if (!ok) {
        passOverUnreadable(ByteWidth, data, offset);
        return;
    }
    const double value = postProcessScalarValue(sampleCounter, raw);
    addScalarSample(sampleCounter, value);
    if (doEmitUpdates)
        offerLiveValue(value, nullptr);
}

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void Track::offerLiveValue(double value, const QList<double>* values)
{
    qint64 flushInMs = -1;
    {
        // Sent under the lock, so that a value sent here and one sent by the flush never
        // overtake each other; the listeners are queued to the GUI thread.
        std::lock_guard<std::mutex> hold(liveMutex);
        livePending = true;
        livePendingIsVector = values != nullptr;
        if (values)
            livePendingVector = *values;
        else
            livePendingScalar = value;
        const qint64 now = steadyMs();
        const qint64 since = now - lastLiveValueMs;
        if (since >= kLiveValueIntervalMs)
            emitPendingLiveValue(now);
        else if (!liveFlushScheduled) {
            liveFlushScheduled = true;
            flushInMs = kLiveValueIntervalMs - since;
        }
    }
    if (flushInMs < 0)
        return;
    // The timer runs on the track's thread; both are dropped with the track.
    QMetaObject::invokeMethod(
        this,
        [this, flushInMs] {
            QTimer::singleShot(int(flushInMs), Qt::PreciseTimer, this, [this] { flushLiveValue(); });
        },
        Qt::QueuedConnection);
}

void Track::flushLiveValue()
{
    std::lock_guard<std::mutex> hold(liveMutex);
    liveFlushScheduled = false;
    if (!livePending)
        return;
    if (!doEmitUpdates) {
        livePending = false; // the stream ended meanwhile
        return;
    }
    const qint64 now = steadyMs();
    const qint64 since = now - lastLiveValueMs;
    if (since < kLiveValueIntervalMs) {
        // A clock that ticked a little behind the timer's.
        liveFlushScheduled = true;
        QTimer::singleShot(int(kLiveValueIntervalMs - since), Qt::PreciseTimer, this,
            [this] { flushLiveValue(); });
        return;
    }
    emitPendingLiveValue(now);
}

void Track::emitPendingLiveValue(qint64 now)
{
    lastLiveValueMs = now;
    livePending = false;
    if (livePendingIsVector)
        emit newLiveValue(TrackId, livePendingVector);
    else
        emit newLiveValue(TrackId, livePendingScalar);
}

void Track::parseAndStoreVector(quint32 sampleCounter, const QByteArray& data, quint64& offset)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // The columns go into the chunk's flat arrays from here; a list is made only for the
    // quaternion correction and for live listeners.
    QVarLengthArray<double, 16> columns;
    for (const VectorIndex* column : qAsConst(VectorIndices)) {
        bool ok = false;
        const double value = DeviceValues::readScalar(
            column->ByteWidth, column->Signed, column->ScaleFactor, data, offset, &ok);
        if (!ok) {
            qCDebug(ovData) << "Tried to parse vector after end of stream.";
            return;
        }
        columns.append(value);
    }
    const bool quaternion = TrackId == MPU9250_FUS_Q_DMP || TrackId == MPU9250_FUS_Q_FUS;
    const bool live = doEmitUpdates;
    if (!quaternion && !live) {
        addToCurrentChunk(Q_FUNC_INFO, [&](TrackChunk* chunk) {
            return chunk->addVectorHeld(sampleCounter, columns.constData(), columns.size());
        });
        return;
    }
    QList<double> values(columns.cbegin(), columns.cend());
    postProcessVectorValue(&values);
    AddVectorSample(sampleCounter, values);
    if (live)
        offerLiveValue(0.0, &values);
}

void Track::setConfigIndex(quint8 index)
{
    configIndex = index;
    setTrackScaleFactor();
}

void Track::setTrackScaleFactor()
{
    double factor = 0.0;
    if (isAccelerometer(TrackId)) {
        switch (configIndex) {
        case MODE_LOSPEED_LORANGE:
        case MODE_HISPEED_LORANGE:
        case MODE_MPUFUSION_6AXIS:
        case MODE_MPLFUSION_9AXIS:
            factor = 1.0 / 16384.0; // +-2 g
            break;
        case MODE_LOSPEED_HIRANGE:
        case MODE_HISPEED_HIRANGE:
        case MODE_CUSTOMSPEED_HIRANGE:
            factor = 1.0 / 2048.0; // +-16 g
            break;
        default:
            factor = 1.0;
            break;
        }
    } else if (isGyroscope(TrackId)) {
        if (configIndex <= MODE_HISPEED_LORANGE)
            factor = 1.0 / 32.8; // +-1000 deg/s
        else if (configIndex <= MODE_CUSTOMSPEED_HIRANGE)
            factor = 1.0 / 16.4; // +-2000 deg/s
        else
            factor = 1.0;
    } else {
        return; // the catalogue's factor stays
    }
    ScaleFactor = factor;
    if (Type == Vector) {
        for (VectorIndex* column : qAsConst(VectorIndices))
            column->ScaleFactor = factor;
    }
}

bool Track::capsTargetCounts() const
{
    return TrackId >= DSP_MEREL_COUNTS_X_TARGET && TrackId <= DSP_MEREL_COUNTS_Z_TARGET;
}

double Track::postProcessScalarValue(quint32 sampleNumber, double value)
{
    Q_UNUSED(sampleNumber)
    if (capsTargetCounts() && value > kMaxTargetCounts) {
        qCDebug(ovData) << " wrong counts value from target!";
        return kMaxTargetCounts;
    }
    return value;
}

void Track::postProcessVectorValue(QList<double>* values)
{
    if (TrackId != MPU9250_FUS_Q_DMP && TrackId != MPU9250_FUS_Q_FUS)
        return;
    if (values->size() < 4)
        return;
    // The sensor sends the components from z down to w, with y and z of opposite sign.
    // Single precision, every product, sum, root and quotient rounded to float on its own (a
    // volatile store is a rounding no optimiser may skip, widen or fuse with the next step), so
    // a stored quaternion is the same whatever the build.
    volatile float w = float(values->at(3));
    volatile float x = float(values->at(2));
    volatile float y = float(values->at(1));
    volatile float z = float(values->at(0));
    volatile float squared = w * w;
    volatile float term = x * x;
    squared = squared + term;
    term = y * y;
    squared = squared + term;
    term = z * z;
    squared = squared + term;
    const float lengthSquared = squared;
    volatile float offUnit = lengthSquared - 1.0f;
    if (!qFuzzyIsNull(float(offUnit)) && !qFuzzyIsNull(lengthSquared)) {
        const float length = std::sqrt(lengthSquared);
        w = w / length;
        x = x / length;
        y = y / length;
        z = z / length;
    }
    *values = {double(w), double(x), double(-y), double(-z)};
}

// --- Runs of samples (TrackChunk is the track's friend: these work on its current chunk) ---

template <typename AddSome>
void TrackChunk::addRun(Track* track, const char* function, int count, AddSome addSome)
{
    int done = 0;
    while (done < count) {
        // A lock per chunk: a chunk that fills gets its file when the lock goes, without it,
        // and the next one takes the room of its arrays before it is written to.
        Track::ChunkListLocker locker(track, function);
        if (!track->currentChunk)
            track->startNewChunk();
        TrackChunk* chunk = track->currentChunk;
        const bool wasEmpty = chunk->getNumberOfSamples() == 0;
        done += addSome(chunk, done);
        // As after single adds: a chunk that got its first samples is entered in the maps
        // before a full one is closed.
        if (wasEmpty && chunk == track->currentChunk && chunk->getNumberOfSamples() > 0)
            track->firstWrite();
        if (chunk->isFull() && chunk == track->currentChunk)
            track->startNewChunk();
    }
}

void TrackChunk::addScalarRun(Track* track, const quint32* numbers, const double* values, int count)
{
    addRun(track, Q_FUNC_INFO, count, [=](TrackChunk* chunk, int done) {
        return chunk->addScalarsHeld(numbers + done, values + done, count - done);
    });
}

void TrackChunk::addVectorRun(
    Track* track, const quint32* numbers, const double* values, int count, int columns)
{
    if (columns < 0)
        return;
    addRun(track, Q_FUNC_INFO, count, [=](TrackChunk* chunk, int done) {
        return chunk->addVectorsHeld(
            numbers + done, values + qint64(done) * columns, count - done, columns);
    });
}

bool TrackChunk::takesBlocks(const Track* track)
{
    if (track->doEmitUpdates)
        return false;
    if (track->Type == Scalar)
        return true;
    return track->Type == Vector && track->TrackId != Track::MPU9250_FUS_Q_DMP
        && track->TrackId != Track::MPU9250_FUS_Q_FUS;
}

void TrackChunk::parseIntoBlock(Track* track, TrackSampleBlock& block, quint32 sampleCounter,
    const QByteArray& data, quint64& offset)
{
    if (!takesBlocks(track)) {
        // Whatever waits goes first, so the track gets its samples in the order they came.
        addBlock(track, block);
        track->parseAndStoreSample(sampleCounter, data, offset);
        return;
    }
    if (track->Type == Scalar) {
        bool ok = false;
        const double raw = DeviceValues::readScalar(
            track->ByteWidth, track->Signed, track->ScaleFactor, data, offset, &ok);
        if (!ok) {
            passOverUnreadable(track->ByteWidth, data, offset);
            return;
        }
        if (block.columns != 1)
            addBlock(track, block);
        block.columns = 1;
        block.numbers.push_back(sampleCounter);
        block.values.push_back(track->postProcessScalarValue(sampleCounter, raw));
        return;
    }
    const int columns = track->VectorIndices.size();
    if (block.columns != columns)
        addBlock(track, block);
    block.columns = columns;
    const size_t start = block.values.size();
    for (const VectorIndex* column : qAsConst(track->VectorIndices)) {
        bool ok = false;
        const double value = DeviceValues::readScalar(
            column->ByteWidth, column->Signed, column->ScaleFactor, data, offset, &ok);
        if (!ok) {
            qCDebug(ovData) << "Tried to parse vector after end of stream.";
            block.values.resize(start);
            return;
        }
        block.values.push_back(value);
    }
    block.numbers.push_back(sampleCounter);
}

void TrackChunk::prepareBlock(Track* track, TrackSampleBlock& block)
{
    block.layout.clear();
    block.layoutBytes = 0;
    block.readsLeft = 0;
    if (!track || !takesBlocks(track))
        return;
    const auto take = [&block](quint8 width, bool isSigned, double scale) {
        if (!DeviceValues::isScalarWidth(width))
            return false;
        block.layout.push_back({width, isSigned, scale});
        block.layoutBytes += width;
        return true;
    };
    bool complete = true;
    if (track->Type == Scalar) {
        // A track of a kind of its own may correct its values (the squat jump's height), and the
        // plain track corrects the hip sensor's target counts: those go through the track.
        const bool asRead = typeid(*track) == typeid(Track) && !track->capsTargetCounts();
        complete = asRead && take(track->ByteWidth, track->Signed, track->ScaleFactor);
    } else {
        for (const VectorIndex* column : qAsConst(track->VectorIndices))
            complete = complete && take(column->ByteWidth, column->Signed, column->ScaleFactor);
        complete = complete && !block.layout.empty();
    }
    if (!complete) {
        block.layout.clear();
        block.layoutBytes = 0;
        return;
    }
    const int columns = int(block.layout.size());
    if (block.columns != columns)
        addBlock(track, block);
    block.columns = columns;
}

void TrackChunk::addBlock(Track* track, TrackSampleBlock& block)
{
    if (block.isEmpty())
        return;
    if (track->Type == Vector)
        addVectorRun(track, block.numbers.data(), block.values.data(), block.size(), block.columns);
    else
        addScalarRun(track, block.numbers.data(), block.values.data(), block.size());
    block.clear();
}
