#include "TrackChunk.h"

#include "Datalayer/ChunkFileWriter.h"
#include "Datalayer/DeferredSync.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackSettings.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <type_traits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

// The fields of a chunk file's header after its version.
struct ChunkFileHeader
{
    quint64 measurementId = 0;
    quint64 deviceSerial = 0;
    quint32 trackId = 0;
    quint32 chunkNumber = 0;
    quint32 minSample = 0;
    quint32 maxSample = 0;
    double minValue = 0.0;
    double maxValue = 0.0;
    quint32 count = 0;
    TrackType type = Scalar;
};

} // namespace

// What a chunk file holds, read into locals first so that a damaged file changes nothing.
struct TrackChunk::FileContent : ChunkFileHeader
{
    qint64 version = 0;
    // The scalar section turned around (its last record first): ascending for every file this
    // program writes, which lists the highest number first.
    QVector<quint32> scalarNumbers;
    QVector<double> scalarValues;
    // Whether the turned-around section is strictly ascending (seen while decoding).
    bool scalarAscending = true;
    // The vector section: with the same column count for every sample (vectorColumnsEach, else
    // -1) turned around like the scalar section and without counts; otherwise as listed, with
    // the count of each sample.
    QVector<quint32> vectorNumbers;
    QVector<quint32> vectorCounts;
    QVector<double> vectorColumns;
    int vectorColumnsEach = -1;
    bool vectorAscending = false; // with vectorColumnsEach, as scalarAscending
    QVector<quint32> variantNumbers;
    QVector<QVariantMap> variantValues;
    bool hasCapacity = false;
    quint32 capacity = 0;
};

// The track's chunk-list lock (when the chunk has a track), then the chunk's sample lock: the
// lock order of the data layer, also for operations that call back into the track.
class TrackChunk::Guard
{
public:
    Guard(const TrackChunk* chunk, const char* function)
        : m_chunk(chunk)
        , m_track(chunk->track)
    {
        if (m_track)
            m_track->lockChunkList(function);
        m_chunk->sampleMutex.lock();
    }
    ~Guard()
    {
        m_chunk->sampleMutex.unlock();
        if (m_track)
            m_track->unlockChunkList();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    const TrackChunk* m_chunk;
    const Track* m_track;
};

namespace {

constexpr quint32 kNoSample = 0xFFFFFFFF;
// Bytes of one scalar sample in a chunk file: number and value.
constexpr int kScalarRecordBytes = 4 + 8;
// Samples are encoded in blocks of this many bytes before they go to the file.
constexpr int kWriteBlockBytes = 64 * 1024;
// A chunk file is read in blocks of this many bytes, each decoded right after its read, while
// it is still in the processor's cache (a whole three-column chunk file of 3.2 MB read before
// its decoding has left the cache when the decoding reaches its start).
constexpr int kReadBlockBytes = 256 * 1024;
// The decoders take this many bytes of records at a time from the reader: much less than a
// block, so that the part of a block left over when the next one is read, which moves to the
// block's start, stays small.
constexpr int kDecodeStepBytes = 32 * 1024;
// Vector samples of at most this many columns each are decoded in one pass into their places
// (every catalogue track has far fewer); wider ones record by record.
constexpr quint32 kMaxUniformColumns = 4096;
// The vector chunk being written gets room for all its samples at once, so that filling it
// copies nothing, but for at most this many bytes of columns: a track of many columns and few
// samples (the daily statistics: 34 columns, a sample a day) would otherwise hold tens of
// megabytes it never fills. A chunk that outgrows its room grows as an array does.
constexpr qint64 kReservedColumnBytes = 4 * 1024 * 1024;

int rowsToReserve(quint32 capacity, int columns)
{
    return int(qMin<qint64>(capacity, kReservedColumnBytes / (8 * qMax(1, columns))));
}

using SampleNumbers::uninitializedArray;

// The stored-object modify lock for a scope.
class ModifyLocker
{
public:
    explicit ModifyLocker(Storable* storable)
        : m_storable(storable)
    {
        m_storable->lock();
    }
    ~ModifyLocker() { m_storable->unlock(); }
    ModifyLocker(const ModifyLocker&) = delete;
    ModifyLocker& operator=(const ModifyLocker&) = delete;

private:
    Storable* m_storable;
};

// A usage mark for a scope.
class UsageMark
{
public:
    explicit UsageMark(TrackChunk* chunk)
        : m_chunk(chunk)
    {
        m_chunk->lockExternal();
    }
    ~UsageMark() { m_chunk->unlockExternal(); }
    UsageMark(const UsageMark&) = delete;
    UsageMark& operator=(const UsageMark&) = delete;

private:
    TrackChunk* m_chunk;
};

// The load phases (TrackChunk::setLoadPhaseTiming).
std::atomic<bool> g_timeLoadPhases {false};
std::atomic<qint64> g_phaseLoads {0};
std::atomic<qint64> g_phaseReadNs {0};
std::atomic<qint64> g_phaseDecodeNs {0};

// While a timed load reads its file, where the time of its sample sections' reads is summed.
thread_local qint64* t_sectionReadNs = nullptr;

// Depth of TrackChunk::DeferredSync scopes on this thread.
thread_local int t_deferredSyncScopes = 0;

// Waits until the file at path is on the disk, with its name (fsync after the rename: the
// rename's change of the file is flushed with it). Answers false when that fails, and says so
// unless quiet (a try whose failure the caller reports by trying again).
bool syncFileAt(const QString& path, bool quiet = false)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    int result = -1;
    int error = errno;
    if (fd >= 0) {
        do
            result = ::fsync(fd);
        while (result != 0 && errno == EINTR);
        error = errno;
        ::close(fd);
    }
    if (result != 0) {
        if (!quiet) {
            qCWarning(ovChunk).noquote() << " chunk file " + path
                    + " could not be synced: " + QString::fromLocal8Bit(std::strerror(error));
        }
        return false;
    }
#else
    Q_UNUSED(path)
#endif
    return true;
}

void putDouble(uchar* at, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    qToBigEndian(bits, at);
}

double takeDouble(const uchar* at)
{
    const quint64 bits = qFromBigEndian<quint64>(at);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Collects encoded bytes and hands them to the stream in blocks that end where the file's
// pieces of kWriteBlockBytes end: the page cache keeps a file being written in pieces of up to
// that size, and a write that ends within one makes the next write go through that piece once
// more (in a measurement here, files written in blocks that ended off the pieces took half as
// long again as the same files written in blocks that ended on them).
class BlockWriter
{
public:
    explicit BlockWriter(QDataStream& stream)
        : m_stream(stream)
    {
        // Room for a block and some records that cross its end.
        m_block.resize(kWriteBlockBytes + kWriteBlockBytes / 8);
        m_data = reinterpret_cast<uchar*>(m_block.data());
        const QIODevice* device = stream.device();
        const qint64 position = device && !device->isSequential() ? device->pos() : 0;
        m_end = kWriteBlockBytes - int(position % kWriteBlockBytes);
    }
    ~BlockWriter() { flush(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Room for bytes more; answers where to write them.
    uchar* reserve(int bytes)
    {
        if (m_used >= m_end)
            writeBlock();
        if (m_used + bytes > m_block.size()) {
            m_block.resize(m_used + bytes);
            m_data = reinterpret_cast<uchar*>(m_block.data());
        }
        uchar* at = m_data + m_used;
        m_used += bytes;
        return at;
    }
    // How many records of recordBytes each to reserve now so that they reach the end of the
    // block (at least one); the block goes to the stream at the next reserve.
    int recordsThatFit(int recordBytes)
    {
        if (m_used >= m_end)
            writeBlock();
        return qMax(1, (m_end - m_used + recordBytes - 1) / recordBytes);
    }
    void flush()
    {
        write(m_used);
        m_used = 0;
    }

private:
    // The bytes up to the block's end go to the stream; those past it start the next block.
    void writeBlock()
    {
        write(m_end);
        const int rest = m_used - m_end;
        std::memmove(m_data, m_data + m_end, size_t(rest));
        m_used = rest;
        m_end = kWriteBlockBytes;
    }
    void write(int bytes)
    {
        if (bytes > 0 && m_stream.writeRawData(m_block.constData(), bytes) != bytes)
            m_stream.setStatus(QDataStream::WriteFailed);
    }

    QDataStream& m_stream;
    QByteArray m_block;
    uchar* m_data = nullptr; // m_block's bytes, its own from the start
    int m_used = 0;
    int m_end = kWriteBlockBytes; // where the block ends in m_block
};

// The samples of a range: all of them in one piece when the range covers the series.
template <typename T>
QPair<QVector<quint32>, QVector<T>> pairsOf(
    const SampleSeries<T>* series, quint32 minSample, quint32 maxSample)
{
    if (!series || series->isEmpty() || minSample > maxSample)
        return {};
    if (series->firstNumber() >= minSample && series->lastNumber() <= maxSample)
        return {series->numbers(), series->values()};
    const int begin = series->lowerBound(minSample);
    const int end = series->upperBound(maxSample);
    if (end <= begin)
        return {};
    return {series->numbers().mid(begin, end - begin), series->values().mid(begin, end - begin)};
}

VectorSamplePairs pairsOf(const VectorSampleSeries* series, quint32 minSample, quint32 maxSample)
{
    if (!series || series->isEmpty() || minSample > maxSample)
        return {};
    const int begin = series->lowerBound(minSample);
    const int end = series->upperBound(maxSample);
    if (end <= begin)
        return {};
    return {series->numbers().mid(begin, end - begin), series->valuesIn(begin, end)};
}

// Hands out the bytes of a file in pieces, read in blocks through one buffer that is used
// again and again: a load needs no buffer of the whole section, whose fresh pages the system
// would have to map on every load.
class BlockReader
{
public:
    // A reader that takes at most limit bytes from the device (-1: up to the end), from its
    // position on.
    BlockReader(QIODevice* device, qint64 limit)
        : m_device(device)
        , m_start(device->pos())
        , m_limit(limit)
        , m_left(limit)
        , m_available(device->bytesAvailable())
    {
        m_block.resize(kReadBlockBytes);
    }

    // The next `bytes` bytes, nullptr when the file ends before.
    const uchar* take(int bytes)
    {
        if (m_end - m_at < bytes && !refill(bytes))
            return nullptr;
        const uchar* at = reinterpret_cast<const uchar*>(m_block.constData()) + m_at;
        m_at += bytes;
        m_taken += bytes;
        return at;
    }
    // Back to where the reader began.
    bool restart()
    {
        m_at = m_end = 0;
        m_taken = 0;
        m_left = m_limit;
        const bool back = m_device->seek(m_start);
        m_available = m_device->bytesAvailable();
        return back;
    }
    // Leaves the device right behind the bytes taken: what was read beyond belongs to what
    // follows.
    bool finish() { return m_device->seek(m_start + m_taken); }

private:
    bool refill(int bytes)
    {
        const int kept = m_end - m_at;
        // A length read from a damaged file may be anything: the buffer never grows past what
        // the file still holds. A file is asked once (it answers with a system call each time).
        if (m_device->isSequential())
            m_available = m_device->bytesAvailable();
        qint64 reachable = m_available;
        if (m_left >= 0)
            reachable = qMin(reachable, m_left);
        if (qint64(bytes) - kept > reachable)
            return false;
        if (kept > 0)
            std::memmove(m_block.data(), m_block.constData() + m_at, size_t(kept));
        if (bytes > m_block.size())
            m_block.resize(bytes);
        m_at = 0;
        m_end = kept;
        QElapsedTimer clock;
        if (t_sectionReadNs)
            clock.start();
        bool filled = true;
        while (m_end < bytes) {
            qint64 room = m_block.size() - m_end;
            if (m_left >= 0)
                room = qMin(room, m_left);
            const qint64 read = room > 0 ? m_device->read(m_block.data() + m_end, room) : 0;
            if (read <= 0) {
                filled = false;
                break;
            }
            m_end += int(read);
            m_available -= read;
            if (m_left >= 0)
                m_left -= read;
        }
        if (t_sectionReadNs)
            *t_sectionReadNs += clock.nsecsElapsed();
        return filled;
    }

    QIODevice* m_device;
    const qint64 m_start;
    const qint64 m_limit;
    qint64 m_left;
    qint64 m_available; // what the device still holds
    QByteArray m_block;
    int m_at = 0;
    int m_end = 0;
    qint64 m_taken = 0;
};

// The same for a file that is in memory as a whole (mapped, or a small record read in one
// go): the pieces are the file's own bytes, nothing is copied.
class MemoryReader
{
public:
    // A reader of the buffer's bytes from its position on, at most limit of them (-1: up to the
    // end).
    MemoryReader(QBuffer* buffer, qint64 limit)
        : m_buffer(buffer)
        , m_start(buffer->pos())
    {
        const QByteArray& bytes = buffer->data();
        const qint64 left = qMax<qint64>(0, bytes.size() - m_start);
        m_begin = reinterpret_cast<const uchar*>(bytes.constData()) + m_start;
        m_end = m_begin + (limit >= 0 ? qMin(limit, left) : left);
        m_at = m_begin;
    }

    const uchar* take(int bytes)
    {
        if (bytes < 0 || m_end - m_at < bytes)
            return nullptr;
        const uchar* at = m_at;
        m_at += bytes;
        return at;
    }
    bool restart()
    {
        m_at = m_begin;
        return true;
    }
    bool finish() { return m_buffer->seek(m_start + (m_at - m_begin)); }

private:
    QBuffer* m_buffer;
    const qint64 m_start;
    const uchar* m_begin = nullptr;
    const uchar* m_end = nullptr;
    const uchar* m_at = nullptr;
};

// A file's bytes in memory, when the stream reads from a buffer (see MemoryReader).
QBuffer* memoryOf(QIODevice* device)
{
    return qobject_cast<QBuffer*>(device);
}

// Calls decode with a reader of the device's bytes from its position on, at most limit of them
// (-1: up to the end): the file's bytes themselves when they are in memory, else blocks read
// from the file.
template <typename Decode> auto withReader(QIODevice* device, qint64 limit, Decode decode)
{
    if (QBuffer* buffer = memoryOf(device)) {
        MemoryReader reader(buffer, limit);
        return decode(reader);
    }
    BlockReader reader(device, limit);
    return decode(reader);
}

bool hasAvx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

// Encodes the scalar samples at indices [end, begin) into records (number, value, both big
// endian) at `at`, the highest index first, as a chunk file lists them.
void encodeScalarRecordsPlain(
    const quint32* numbers, const double* values, int begin, int end, uchar* at)
{
    for (int i = begin; i > end; at += kScalarRecordBytes) {
        --i;
        qToBigEndian(numbers[i], at);
        putDouble(at + 4, values[i]);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same, four records (48 bytes) at a time: the four numbers and four values are loaded
// once and each of the three 16-byte stores is put together from them by byte shuffles (the
// records' 12 bytes cross the stores' edges), which swaps their bytes as well.
__attribute__((target("avx2"))) void encodeScalarRecordsAvx2(
    const quint32* numbers, const double* values, int begin, int end, uchar* at)
{
    // Loaded: numbers n0..n3 (index i-4 .. i-1) and values v0, v1 | v2, v3. Written: n3 v3 n2 |
    // v2 n1 v1(first half) | v1(second half) n0 v0, each big endian; -1 takes nothing.
    const __m128i firstFromNumbers
        = _mm_setr_epi8(15, 14, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8);
    const __m128i firstFromHigh
        = _mm_setr_epi8(-1, -1, -1, -1, 15, 14, 13, 12, 11, 10, 9, 8, -1, -1, -1, -1);
    const __m128i secondFromHigh
        = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i secondFromNumbers
        = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 7, 6, 5, 4, -1, -1, -1, -1);
    const __m128i secondFromLow
        = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, 14, 13, 12);
    const __m128i thirdFromLow
        = _mm_setr_epi8(11, 10, 9, 8, -1, -1, -1, -1, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i thirdFromNumbers
        = _mm_setr_epi8(-1, -1, -1, -1, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = begin;
    for (; i - 4 >= end; i -= 4, at += 4 * kScalarRecordBytes) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(numbers + i - 4));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i - 4));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i - 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
            _mm_or_si128(
                _mm_shuffle_epi8(four, firstFromNumbers), _mm_shuffle_epi8(high, firstFromHigh)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(high, secondFromHigh),
                             _mm_shuffle_epi8(four, secondFromNumbers)),
                _mm_shuffle_epi8(low, secondFromLow)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32),
            _mm_or_si128(
                _mm_shuffle_epi8(low, thirdFromLow), _mm_shuffle_epi8(four, thirdFromNumbers)));
    }
    encodeScalarRecordsPlain(numbers, values, i, end, at);
}
#endif

void encodeScalarRecords(
    const quint32* numbers, const double* values, int begin, int end, uchar* at)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (hasAvx2())
        return encodeScalarRecordsAvx2(numbers, values, begin, end, at);
#endif
    encodeScalarRecordsPlain(numbers, values, begin, end, at);
}

// Decodes count vector records of width columns each (number, column count, the columns) at
// `at` into the places before numberEnd and valueEnd, the first record last, as
// decodeScalarRecords does for scalar records, and notes in *descending whether each number is
// below the one before it (previous: the last number of the records before, 2^32 for none; it
// is updated). Answers false, with nothing promised about the places, when a record's column
// count is not width.
bool decodeVectorRecordsPlain(const uchar* at, quint32 count, quint32 width, quint32* numberEnd,
    double* valueEnd, quint64& previous, bool* descending)
{
    const qint64 recordBytes = 8 + 8 * qint64(width);
    bool ordered = true;
    for (quint32 i = 0; i < count; ++i, at += recordBytes) {
        if (qFromBigEndian<quint32>(at + 4) != width)
            return false;
        const quint32 n = qFromBigEndian<quint32>(at);
        ordered &= n < previous;
        previous = n;
        *--numberEnd = n;
        valueEnd -= width;
        const uchar* column = at + 8;
        for (quint32 c = 0; c < width; ++c, column += 8)
            valueEnd[c] = takeDouble(column);
    }
    *descending = *descending && ordered;
    return true;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The first 24 bytes of values into row.
__attribute__((target("avx2"), always_inline)) inline void storeRowOfThree(
    double* row, __m256i values)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(values));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2), _mm256_extracti128_si256(values, 1));
}

// The same for records of three columns (32 bytes each: number, column count, three values), on
// processors that can: the three-column tracks (accelerometer, gyroscope, magnetometer) are
// most of what a recording holds. The records are taken from the last to the first, so that
// their rows are written upwards: a record's three values, loaded from right behind its column
// count, are turned in one in-lane byte shuffle and stored as 32 bytes whose last 8 land on the
// start of the next row up, which the next record then writes. The first and the last record
// (whose 32 bytes would reach past the records, or whose store would reach into a row already
// written) are stored as 24 bytes. The column counts are checked all at once at the end, so
// that the loop has no branch but its own.
__attribute__((target("avx2"))) bool decodeThreeColumnRecordsAvx2(const uchar* at,
    quint32 count, quint32* numberEnd, double* valueEnd, quint64& previous, bool* descending)
{
    if (count == 0)
        return true;
    // Each 8 bytes turned in place: the values at bytes 8-31 of a record.
    const __m256i turnEach = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9,
        8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // The same from the record's start: low half the first value (bytes 8-15), high half the
    // second and the third, put in order by a permutation.
    const __m256i turnFromStart = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, -1, -1, -1, -1,
        -1, -1, -1, -1, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const quint32 three = qToBigEndian<quint32>(3);
    quint32 otherWidths = 0;
    // Each number above the one of the record after it in the file (lower row here).
    bool ordered = true;
    const auto number = [&](quint32 i, qint64 after) {
        const uchar* record = at + qint64(i) * 32;
        quint32 width = 0;
        std::memcpy(&width, record + 4, sizeof width);
        otherWidths |= width ^ three;
        const quint32 n = qFromBigEndian<quint32>(record);
        ordered &= after < qint64(n);
        numberEnd[-1 - qint64(i)] = n;
        return n;
    };
    // The last record: its 32 bytes from its start, the values put in order.
    quint32 i = count - 1;
    const quint32 lastNumber = number(i, -1);
    qint64 after = lastNumber;
    storeRowOfThree(valueEnd - 3 * qint64(count),
        _mm256_permute4x64_epi64(
            _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + qint64(i) * 32)),
                turnFromStart),
            0x78));
    while (i > 1) {
        --i;
        after = number(i, after);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(valueEnd - 3 * qint64(i + 1)),
            _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + qint64(i) * 32 + 8)),
                turnEach));
    }
    if (count > 1) {
        after = number(0, after);
        storeRowOfThree(valueEnd - 3,
            _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8)), turnEach));
    }
    // The first record below the last one before these.
    ordered &= quint64(after) < previous;
    previous = lastNumber;
    *descending = *descending && ordered;
    return otherWidths == 0;
}
#endif

bool decodeVectorRecords(const uchar* at, quint32 count, quint32 width, quint32* numberEnd,
    double* valueEnd, quint64& previous, bool* descending)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (width == 3 && hasAvx2())
        return decodeThreeColumnRecordsAvx2(at, count, numberEnd, valueEnd, previous, descending);
#endif
    return decodeVectorRecordsPlain(at, count, width, numberEnd, valueEnd, previous, descending);
}

// A vector section whose samples all have the same column count, decoded in one pass: numbers and
// columns go straight to their places, turned around (the last record first) as the scalar
// section is, so ascending for every file this program writes. Answers the column count, or -1
// with nothing promised about the arrays when the section is not of that kind (or is damaged):
// the caller then reads it record by record.
template <typename Reader>
int decodeUniformVectors(Reader& reader, quint32 samples, qint64 bytesLeft,
    QVector<quint32>& numberArray, QVector<double>& valueArray, bool* ascending)
{
    const uchar* first = reader.take(8);
    if (!first)
        return -1;
    const quint32 width = qFromBigEndian<quint32>(first + 4);
    const qint64 recordBytes = 8 + 8 * qint64(width);
    // Bounded by the bytes the file holds, before anything is made of the count.
    if (width > quint32(std::numeric_limits<int>::max() / 8) || width > kMaxUniformColumns
        || qint64(samples) * recordBytes > bytesLeft
        || qint64(samples) * width > std::numeric_limits<int>::max())
        return -1;
    numberArray = uninitializedArray<quint32>(int(samples));
    valueArray = uninitializedArray<double>(int(samples * width));
    quint32* numbers = numberArray.data();
    double* values = valueArray.data();
    // The first record, whose number was taken apart from its columns, goes last.
    const uchar* at = reader.take(int(width) * 8);
    if (!at)
        return -1;
    const quint32 firstNumber = qFromBigEndian<quint32>(first);
    numbers[samples - 1] = firstNumber;
    double* row = values + qint64(samples - 1) * width;
    for (quint32 c = 0; c < width; ++c, at += 8)
        row[c] = takeDouble(at);
    // Whether the file lists the numbers strictly from the highest down, seen on the way.
    bool descendingInFile = true;
    quint64 previous = firstNumber;
    const int perStep = int(qMax<qint64>(1, kDecodeStepBytes / recordBytes));
    for (quint32 done = 1; done < samples;) {
        const quint32 now = qMin<quint32>(samples - done, quint32(perStep));
        at = reader.take(int(now * recordBytes));
        if (!at
            || !decodeVectorRecords(at, now, width, numbers + (samples - done),
                values + qint64(samples - done) * width, previous, &descendingInFile))
            return -1;
        done += now;
    }
    *ascending = descendingInFile;
    return int(width);
}

// Decodes count scalar records (number, value) at `at` into the places before numberEnd and
// valueEnd, the first record last. Answers whether each number is below the one before it
// (previous: the last number of the records before, 2^32 for none) and updates previous.
bool decodeScalarRecordsPlain(
    const uchar* at, quint32 count, quint32* numberEnd, double* valueEnd, quint64& previous)
{
    bool descending = true;
    for (quint32 i = 0; i < count; ++i, at += kScalarRecordBytes) {
        const quint32 n = qFromBigEndian<quint32>(at);
        descending &= n < previous;
        previous = n;
        *--numberEnd = n;
        *--valueEnd = takeDouble(at + 4);
    }
    return descending;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same, four records at a time in vector registers, on processors that can: a 32-byte load at
// the start of two records holds the first one's number and value and the second one's number in
// its low half and the second one's value at the start of its high half, so one byte shuffle
// turns all four fields around, and two such loads give four values and four numbers, put in
// their places turned around. The order of the numbers is checked in the registers too.
__attribute__((target("avx2"))) bool decodeScalarRecordsAvx2(
    const uchar* at, quint32 count, quint32* numberEnd, double* valueEnd, quint64& previous)
{
    // Low half: the first value (bytes 4-11) turned, then the second number (12-15) and the
    // first (0-3), each turned; high half: the second value (its bytes 0-7) turned.
    const __m256i pick = _mm256_setr_epi8(11, 10, 9, 8, 7, 6, 5, 4, 15, 14, 13, 12, 3, 2, 1, 0, 7,
        6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    // Unsigned comparison through the signed one.
    const __m128i sign = _mm_set1_epi32(std::numeric_limits<int>::min());
    bool descending = true;
    quint32 i = 0;
    if (count > 0 && previous > std::numeric_limits<quint32>::max()) {
        // The first record of a section has none before it: taken alone.
        descending = decodeScalarRecordsPlain(at, 1, numberEnd, valueEnd, previous);
        i = 1;
        at += kScalarRecordBytes;
    }
    // The last number placed, which the next one must be below.
    __m128i carried = _mm_cvtsi32_si128(int(quint32(previous)));
    __m128i ordered = _mm_set1_epi32(-1);
    // Four records while a fifth follows: the second load reads 8 bytes into it.
    for (; i + 5 <= count; i += 4, at += 4 * kScalarRecordBytes) {
        const __m256i first = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), pick);
        const __m256i second = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * kScalarRecordBytes)),
            pick);
        // Values 2, 0 | 3, 1, then in their places: 3, 2, 1, 0.
        const __m256i values
            = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(second, first), 0x72);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(valueEnd - i - 4), values);
        // Numbers 3, 2, 1, 0.
        const __m128i numbers = _mm256_castsi256_si128(_mm256_unpackhi_epi64(second, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(numberEnd - i - 4), numbers);
        // Each number below the one placed after it (the file's one before it).
        const __m128i above = _mm_alignr_epi8(carried, numbers, 4);
        ordered = _mm_and_si128(ordered,
            _mm_cmpgt_epi32(_mm_xor_si128(above, sign), _mm_xor_si128(numbers, sign)));
        carried = numbers;
    }
    if (i > 0)
        previous = quint32(_mm_cvtsi128_si32(carried));
    descending = descending && _mm_movemask_epi8(ordered) == 0xFFFF;
    const bool rest = decodeScalarRecordsPlain(at, count - i, numberEnd - i, valueEnd - i, previous);
    return descending && rest;
}
#endif

bool decodeScalarRecords(
    const uchar* at, quint32 count, quint32* numberEnd, double* valueEnd, quint64& previous)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (hasAvx2())
        return decodeScalarRecordsAvx2(at, count, numberEnd, valueEnd, previous);
#endif
    return decodeScalarRecordsPlain(at, count, numberEnd, valueEnd, previous);
}

// Steps 2 to 5 of a lookup in one series. Answers the index found or -1, and sets the flags
// and the found number as the lookup rules say.
template <typename Series>
int lookUp(const Series& series, quint32 sampleNumber, bool* exactSampleFound,
    bool* inexactSampleFound, quint32 maxSampleDistance, Track::SearchDirection direction,
    quint32* foundSampleNumber)
{
    int index = series.lowerBound(sampleNumber);
    if (index >= series.size())
        return -1;
    if (series.numberAt(index) == sampleNumber) {
        if (exactSampleFound)
            *exactSampleFound = true;
        if (inexactSampleFound)
            *inexactSampleFound = false;
        if (foundSampleNumber)
            *foundSampleNumber = sampleNumber;
        return index;
    }
    if (direction == Track::Left && index > 0)
        --index;
    const quint32 found = series.numberAt(index);
    const quint32 distance = found > sampleNumber ? found - sampleNumber : sampleNumber - found;
    if (exactSampleFound)
        *exactSampleFound = false;
    if (distance < maxSampleDistance) {
        if (inexactSampleFound)
            *inexactSampleFound = true;
        if (foundSampleNumber)
            *foundSampleNumber = found;
        return index;
    }
    if (inexactSampleFound)
        *inexactSampleFound = false;
    return -1;
}

} // namespace

TrackChunk::TrackChunk(Track* track, quint64 measurementID, quint64 devSerial, quint32 trackid,
    TrackType type, quint32 chunknumber, quint32 minsample, bool isScanner, bool isCurrentChunk)
    : Storable(nullptr)
    , dataFolder(SessionPaths::dataPath())
    , isScanner(isScanner)
    , isCurrentChunk(isCurrentChunk)
    , measurementId(measurementID)
    , deviceSerial(devSerial)
    , trackId(trackid)
    , chunkNumber(chunknumber)
    , minSample(minsample)
    , maxSample(minsample)
    , minSampleValue(std::numeric_limits<double>::max())
    , maxSampleValue(std::numeric_limits<double>::min())
    , Type(type)
    , track(track)
    , maxChunkSamples(TrackSettings::kSamplesPerChunk)
    , takesDeltas(isCurrentChunk)
{
    std::lock_guard<TrackMutex> hold(sampleMutex);
    if (track) {
        if (measurementId == 0)
            measurementId = track->getMeasurementId();
        if (deviceSerial == 0)
            deviceSerial = track->getDeviceSerial();
        if (trackId == 0)
            trackId = track->getTrackId();
        maxChunkSamples = track->getMaxNumberOfSamplesPerChunk();
    }
    if (isCurrentChunk)
        setLoadedMarks(true, true);
    if (!isScanner)
        TrackChunkRegistry::getInstance()->queueChunkRegistration(generateFileName(), this);
}

TrackChunk::~TrackChunk()
{
    // A file written without waiting for the disk whose record was never saved again: it is on
    // the disk before its chunk goes, whoever names it.
    if (fileUnsynced)
        syncFileAt(recordFilePath());
    if (usageCount.load() > 0)
        TrackChunkRegistry::noteChunkUnmarked();
    // Every chunk of a track goes under the track's lock.
    if (track)
        track->forgetClosedChunk(this);
    const QString name = generateFileName();
    if (!isScanner)
        TrackChunkRegistry::getInstance()->queueChunkUnregistration(name);
    qCDebug(ovChunk).noquote() << " Trackchunk " + name + " gets destroyed.";
}

QString TrackChunk::displayName() const
{
    return QStringLiteral("TrackChunk");
}

QString TrackChunk::generateFileName()
{
    return fileNameFor(getChunkNumber());
}

QString TrackChunk::storagePath()
{
    return dataFolder + QString::number(measurementId, 16) + QLatin1Char('/')
        + QString::number(deviceSerial, 16) + QLatin1Char('/') + QString::number(trackId, 16);
}

QString TrackChunk::entityName()
{
    return QStringLiteral("TrackChunk");
}

QString TrackChunk::fileEnding()
{
    return QStringLiteral("bxtc");
}

void TrackChunk::setTrack(Track* owner)
{
    std::lock_guard<TrackMutex> hold(sampleMutex);
    track = owner;
    if (owner)
        maxChunkSamples = owner->getMaxNumberOfSamplesPerChunk();
}

void TrackChunk::createAbsentSeries()
{
    if (!scalarSamples)
        scalarSamples = std::make_unique<SampleSeries<double>>();
    if (!vectorSamples)
        vectorSamples = std::make_unique<VectorSampleSeries>();
    if (!variantMapSamples)
        variantMapSamples = std::make_unique<SampleSeries<QVariantMap>>();
}

bool TrackChunk::loadForUse()
{
    if (ensureLoaded())
        return true;
    qCCritical(ovChunk) << " failed to load chunk!";
    return false;
}

template <typename Action> void TrackChunk::forSeriesOfType(Action action)
{
    switch (Type) {
    case Scalar:
        action(scalarSamples);
        break;
    case Vector:
        action(vectorSamples);
        break;
    case VariantMap:
        action(variantMapSamples);
        break;
    case DecaBlob:
        break;
    }
}

template <typename Pick> bool TrackChunk::removeOne(Pick pick)
{
    if (!loadForUse())
        return false;
    bool removed = false;
    forSeriesOfType([&](auto& series) {
        const int index = series ? pick(*series) : -1;
        if (index >= 0) {
            series->removeAt(index);
            removed = true;
        }
    });
    if (removed) {
        markChanged();
        noteChangeAt(0);
    }
    updateMinMaxSampleNumbers();
    return removed;
}

void TrackChunk::updateMinMaxSampleNumbers()
{
    int count = 0;
    quint32 first = 0;
    quint32 last = 0;
    forSeriesOfType([&](auto& series) {
        if (series && !series->isEmpty()) {
            count = series->size();
            first = series->firstNumber();
            last = series->lastNumber();
        }
    });
    numberOfSamples.store(quint32(count), std::memory_order_relaxed);
    if (count == 0)
        return; // first and last number stay
    // A chunk without a track keeps the first number its file gave it.
    if (track)
        moveFirstSampleNumber(first);
    maxSample.store(last, std::memory_order_relaxed);
}

void TrackChunk::moveFirstSampleNumber(quint32 first)
{
    if (first == getMinSample())
        return;
    // The track's maps are keyed by first sample number: a listed chunk moves to its new key.
    // A chunk that is not listed yet (a new current chunk before its first write) just changes.
    if (!track || !track->isListed(this)) {
        minSample.store(first, std::memory_order_relaxed);
        return;
    }
    const bool loaded = track->isLoadedListed(this);
    if (loaded)
        track->unregisterLoadedChunk(this);
    track->unregisterChunk(this);
    minSample.store(first, std::memory_order_relaxed);
    track->AddTrackChunk(this);
    if (loaded)
        track->registerLoadedChunk(this);
}

void TrackChunk::takeExtreme(double value)
{
    if (value < minSampleValue)
        minSampleValue = value;
    if (value > maxSampleValue)
        maxSampleValue = value;
}

#if defined(__SSE2__)
namespace {

// The extreme that one comparison per value, starting from `from`, leaves when the extreme of
// `from` and the values before `end` is a zero: the first zero among them, `from` first.
double firstZero(double from, const double* values, qint64 end)
{
    if (from == 0.0)
        return from;
    for (qint64 i = 0; i < end; ++i) {
        if (values[i] == 0.0)
            return values[i];
    }
    return from;
}

} // namespace
#endif

void TrackChunk::takeExtremes(const double* values, qint64 count)
{
    // The same comparisons as one takeExtreme per value (a NaN changes neither), in registers.
    double lowest = minSampleValue;
    double highest = maxSampleValue;
    qint64 i = 0;
#if defined(__SSE2__)
    // Four values at a time in two pairs of lanes, each lane over every fourth value: the vector
    // minimum and maximum answer the first operand when it is below (above) the second and the
    // second otherwise, a NaN included, as the comparisons below do, and a lane is a NaN only
    // when the extreme it started from is. The lanes then take each other's extreme, which is
    // the same whatever their order but for equal values of another bit pattern (0 and -0).
    // One by one, the extreme left is the first value equal to it (the one it started from
    // first): when that is a zero, the first zero is looked for.
    if (count >= 8) {
        __m128d low0 = _mm_set1_pd(lowest);
        __m128d low1 = low0;
        __m128d high0 = _mm_set1_pd(highest);
        __m128d high1 = high0;
        for (; i + 4 <= count; i += 4) {
            const __m128d first = _mm_loadu_pd(values + i);
            const __m128d second = _mm_loadu_pd(values + i + 2);
            low0 = _mm_min_pd(first, low0);
            high0 = _mm_max_pd(first, high0);
            low1 = _mm_min_pd(second, low1);
            high1 = _mm_max_pd(second, high1);
        }
        const __m128d low = _mm_min_pd(low1, low0);
        const __m128d high = _mm_max_pd(high1, high0);
        const double lanesLowest = _mm_cvtsd_f64(_mm_min_pd(_mm_unpackhi_pd(low, low), low));
        const double lanesHighest = _mm_cvtsd_f64(_mm_max_pd(_mm_unpackhi_pd(high, high), high));
        lowest = lanesLowest == 0.0 ? firstZero(lowest, values, i) : lanesLowest;
        highest = lanesHighest == 0.0 ? firstZero(highest, values, i) : lanesHighest;
    }
#endif
    for (; i < count; ++i) {
        const double value = values[i];
        lowest = value < lowest ? value : lowest;
        highest = value > highest ? value : highest;
    }
    minSampleValue = lowest;
    maxSampleValue = highest;
}

template <typename Series>
int TrackChunk::ascendingRunLength(const Series& series, const quint32* numbers, int count) const
{
    const qint64 room = qint64(maxChunkSamples) - series.size();
    if (count <= 0 || room <= 0 || (!series.isEmpty() && numbers[0] <= series.lastNumber()))
        return 0;
    const int most = int(qMin<qint64>(count, room));
    int run = 1;
    // Eight comparisons at a time without a branch each while all of them hold (a page of an
    // upload holds ascending numbers only), then one by one up to the first that does not.
#if defined(__SSE2__)
    // In two registers of four: unsigned numbers compare as signed ones once their top bits are
    // flipped.
    const __m128i flip = _mm_set1_epi32(std::numeric_limits<int>::min());
    const auto later = [&flip](const quint32* at) {
        const __m128i next
            = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), flip);
        const __m128i previous
            = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1)), flip);
        return _mm_cmpgt_epi32(next, previous);
    };
    while (run + 8 <= most) {
        const __m128i ascending = _mm_and_si128(later(numbers + run), later(numbers + run + 4));
        if (_mm_movemask_epi8(ascending) != 0xFFFF)
            break;
        run += 8;
    }
#else
    while (run + 8 <= most) {
        bool ascending = true;
        for (int k = 0; k < 8; ++k)
            ascending &= numbers[run + k] > numbers[run + k - 1];
        if (!ascending)
            break;
        run += 8;
    }
#endif
    while (run < most && numbers[run] > numbers[run - 1])
        ++run;
    return run;
}

bool TrackChunk::AddScalarSample(quint32 sampleNumber, double value)
{
    Guard guard(this, Q_FUNC_INFO);
    return addScalarHeld(sampleNumber, value);
}

bool TrackChunk::addScalarHeld(quint32 sampleNumber, double value)
{
    createAbsentSeries();
    if (isCurrentChunk && scalarSamples->isEmpty())
        scalarSamples->reserve(int(maxChunkSamples));
    const bool appends
        = Type == Scalar && !scalarSamples->isEmpty() && sampleNumber > scalarSamples->lastNumber();
    noteChangeAt(sampleNumber);
    scalarSamples->insert(sampleNumber, value);
    markChanged();
    if (appends)
        tookLastSample(scalarSamples->size(), sampleNumber);
    else
        updateMinMaxSampleNumbers();
    takeExtremes(&value, 1);
    return isFull();
}

bool TrackChunk::AddVectorSample(quint32 sampleNumber, const QList<double>& value)
{
    const QVarLengthArray<double, 16> columns(value.cbegin(), value.cend());
    return AddVectorSample(sampleNumber, columns.constData(), columns.size());
}

bool TrackChunk::AddVectorSample(quint32 sampleNumber, const double* columns, int count)
{
    Guard guard(this, Q_FUNC_INFO);
    return addVectorHeld(sampleNumber, columns, count);
}

bool TrackChunk::addVectorHeld(quint32 sampleNumber, const double* columns, int count)
{
    createAbsentSeries();
    // The chunk being written gets its room at once (see rowsToReserve).
    if (isCurrentChunk && vectorSamples->isEmpty())
        vectorSamples->reserve(rowsToReserve(maxChunkSamples, count), count);
    const bool appends
        = Type == Vector && !vectorSamples->isEmpty() && sampleNumber > vectorSamples->lastNumber();
    noteChangeAt(sampleNumber);
    vectorSamples->insert(sampleNumber, columns, count);
    markChanged();
    if (appends)
        tookLastSample(vectorSamples->size(), sampleNumber);
    else
        updateMinMaxSampleNumbers();
    takeExtremes(columns, count);
    return isFull();
}

int TrackChunk::addScalarsHeld(const quint32* numbers, const double* values, int count)
{
    createAbsentSeries();
    if (isCurrentChunk && scalarSamples->isEmpty())
        scalarSamples->reserve(int(maxChunkSamples));
    // The ascending run of new numbers that fits goes in with one copy; what is left (a repeated
    // or earlier number) one by one. A replaced number does not count, so fullness is looked at
    // after every sample; the first sample goes in whatever, as a single add's would.
    int taken = ascendingRunLength(*scalarSamples, numbers, count);
    scalarSamples->appendAscending(numbers, values, taken);
    // A run as long again is likely next (the next page of an upload).
    scalarSamples->prefetchAppends(taken);
    takeExtremes(values, taken);
    while (taken < count && (taken == 0 || quint32(scalarSamples->size()) < maxChunkSamples)) {
        noteChangeAt(numbers[taken]);
        scalarSamples->insert(numbers[taken], values[taken]);
        takeExtreme(values[taken]);
        ++taken;
    }
    if (taken > 0)
        markChanged();
    updateMinMaxSampleNumbers();
    return taken;
}

int TrackChunk::addVectorsHeld(const quint32* numbers, const double* values, int count, int columns)
{
    createAbsentSeries();
    if (isCurrentChunk && vectorSamples->isEmpty())
        vectorSamples->reserve(rowsToReserve(maxChunkSamples, columns), columns);
    int taken = ascendingRunLength(*vectorSamples, numbers, count);
    vectorSamples->appendAscending(numbers, values, taken, columns);
    vectorSamples->prefetchAppends(taken, columns);
    takeExtremes(values, qint64(taken) * columns);
    while (taken < count && (taken == 0 || quint32(vectorSamples->size()) < maxChunkSamples)) {
        const double* row = values + qint64(taken) * columns;
        noteChangeAt(numbers[taken]);
        vectorSamples->insert(numbers[taken], row, columns);
        for (int c = 0; c < columns; ++c)
            takeExtreme(row[c]);
        ++taken;
    }
    if (taken > 0)
        markChanged();
    updateMinMaxSampleNumbers();
    return taken;
}

bool TrackChunk::AddVariantMapSampleNew(quint32 sampleNumber, QVariantMap value)
{
    Guard guard(this, Q_FUNC_INFO);
    createAbsentSeries();
    noteChangeAt(sampleNumber);
    variantMapSamples->insert(sampleNumber, value);
    markChanged();
    updateMinMaxSampleNumbers();
    return isFull();
}

bool TrackChunk::ensureLoaded()
{
    setLoadMode(AllData);
    if (isLoaded())
        return true;
    return loadSelfFromDisk();
}

double TrackChunk::getScalarSample(quint32 sampleNumber, bool* exactSampleFound,
    bool* inexactSampleFound, quint32 maxSampleDistance, Track::SearchDirection direction,
    quint32* foundSampleNumber)
{
    Guard guard(this, Q_FUNC_INFO);
    ModifyLocker modify(this);
    UsageMark mark(this);
    if (!loadForUse())
        return 0.0;
    if (!scalarSamples)
        return 0.0;
    const int index = lookUp(*scalarSamples, sampleNumber, exactSampleFound, inexactSampleFound,
        maxSampleDistance, direction, foundSampleNumber);
    return index < 0 ? 0.0 : scalarSamples->valueAt(index);
}

QList<double> TrackChunk::getVectorSample(quint32 sampleNumber, bool* exactSampleFound,
    bool* inexactSampleFound, quint32 maxSampleDistance, QList<double> result)
{
    Guard guard(this, Q_FUNC_INFO);
    if (!loadForUse())
        return {};
    if (!vectorSamples || vectorSamples->isEmpty())
        return {};
    const int index = lookUp(*vectorSamples, sampleNumber, exactSampleFound, inexactSampleFound,
        maxSampleDistance, Track::Left, nullptr);
    return index < 0 ? result : vectorSamples->valueAt(index);
}

QVariantMap TrackChunk::getVariantMapSample(quint32 sampleNumber, bool* exactSampleFound,
    bool* inexactSampleFound, quint32 maxSampleDistance, QVariantMap result)
{
    Guard guard(this, Q_FUNC_INFO);
    if (!loadForUse())
        return result;
    if (!variantMapSamples)
        return result;
    const int index = lookUp(*variantMapSamples, sampleNumber, exactSampleFound,
        inexactSampleFound, maxSampleDistance, Track::Left, nullptr);
    return index < 0 ? result : variantMapSamples->valueAt(index);
}

ScalarSamplePairs TrackChunk::getScalarSamplePairs(quint32 minSample, quint32 maxSample)
{
    Guard guard(this, Q_FUNC_INFO);
    if (!loadForUse())
        return {};
    return pairsOf(scalarSamples.get(), minSample, maxSample);
}

VectorSamplePairs TrackChunk::getVectorSamplePairs(quint32 minSample, quint32 maxSample)
{
    Guard guard(this, Q_FUNC_INFO);
    if (!loadForUse())
        return {};
    return pairsOf(vectorSamples.get(), minSample, maxSample);
}

VariantMapSamplePairs TrackChunk::getVariantMapSamplePairs(quint32 minSample, quint32 maxSample)
{
    Guard guard(this, Q_FUNC_INFO);
    if (!loadForUse())
        return {};
    return pairsOf(variantMapSamples.get(), minSample, maxSample);
}

bool TrackChunk::removeSample(quint32 sampleNumber)
{
    Guard guard(this, Q_FUNC_INFO);
    return removeOne([sampleNumber](const auto& series) { return series.indexOf(sampleNumber); });
}

bool TrackChunk::removeFirstSample()
{
    Guard guard(this, Q_FUNC_INFO);
    return removeOne([](const auto& series) { return series.isEmpty() ? -1 : 0; });
}

bool TrackChunk::removeLastSample()
{
    Guard guard(this, Q_FUNC_INFO);
    return removeOne([](const auto& series) { return series.size() - 1; });
}

int TrackChunk::removeSamples(quint32 from, quint32 to)
{
    Guard guard(this, Q_FUNC_INFO);
    if (!loadForUse())
        return 0;
    int removed = 0;
    forSeriesOfType([&](auto& series) { removed = series ? series->removeRange(from, to) : 0; });
    if (removed > 0) {
        markChanged();
        noteChangeAt(from);
        updateMinMaxSampleNumbers();
    }
    return removed;
}

// These take the track's lock too: the track's single adds change a chunk under that lock alone.
double TrackChunk::getMinSampleValue()
{
    Guard guard(this, Q_FUNC_INFO);
    return minSampleValue;
}

double TrackChunk::getMaxSampleValue()
{
    Guard guard(this, Q_FUNC_INFO);
    return maxSampleValue;
}

bool TrackChunk::hasSamplesInMemory()
{
    Guard guard(this, Q_FUNC_INFO);
    return scalarSamples || vectorSamples;
}

void TrackChunk::lockExternal()
{
    if (usageCount.fetch_add(1) == 0)
        TrackChunkRegistry::noteChunkMarked();
}

void TrackChunk::unlockExternal()
{
    // Checked and dropped in one step: two releases at once never take the count below 0.
    quint32 marks = usageCount.load();
    while (marks > 0) {
        if (usageCount.compare_exchange_weak(marks, marks - 1)) {
            if (marks == 1) {
                lastUsed.store(TrackChunkRegistry::currentTimeMs());
                TrackChunkRegistry::noteChunkUnmarked();
            }
            return;
        }
    }
}

quint64 TrackChunk::countMsSecondsUnneeded() const
{
    const qint64 idle = TrackChunkRegistry::currentTimeMs() - lastUsed.load();
    return idle > 0 ? quint64(idle) : 0;
}

bool TrackChunk::releaseData()
{
    return releaseDataInto(nullptr);
}

bool TrackChunk::releaseDataInto(TrackChunk* heir)
{
    Guard guard(this, Q_FUNC_INFO);
    ModifyLocker modify(this);
    qCDebug(ovChunk).noquote() << QStringLiteral(" TrackChunk releaseData %1:%2")
                                     .arg(quintptr(this), 0, 16)
                                     .arg(generateFileName());
    if (getUsageCount() > 0) {
        qCDebug(ovChunk) << " refuse to release chunk, usageCount not zero.";
        return false;
    }
    // An edit that the file does not hold yet is written before the samples go.
    if (unsavedChanges && !saveToDisk()) {
        qCWarning(ovChunk).noquote()
            << " keeping chunk " + generateFileName() + ": its changes could not be saved";
        return false;
    }
    if (heir && heir != this && heir->track == track) {
        std::lock_guard<TrackMutex> hold(heir->sampleMutex);
        if (!heir->scalarSamples && !heir->vectorSamples && scalarSamples && vectorSamples) {
            scalarSamples->emptyKeepingRoom();
            vectorSamples->emptyKeepingRoom();
            // The variant maps stay unset, so that the heir still counts as holding nothing
            // to save until its first sample.
            heir->scalarSamples = std::move(scalarSamples);
            heir->vectorSamples = std::move(vectorSamples);
        }
    }
    scalarSamples.reset();
    vectorSamples.reset();
    setLoadedMarks(loadedMeta.load(), false);
    return true;
}

bool TrackChunk::sanityCheck()
{
    const quint32 count = getNumberOfSamples();
    const quint32 first = getMinSample();
    quint32 bound = first + count - 1;
    if (bound < first)
        bound = first;
    if (count <= maxChunkSamples && getMaxSample() >= bound)
        return true;
    qCCritical(ovChunk).noquote() << " Sanitycheck failed for chunk " + generateFileName();
    return false;
}

void TrackChunk::stillAlive()
{
    Guard guard(this, Q_FUNC_INFO);
    if (!track || !(scalarSamples || vectorSamples))
        return;
    const bool registered = track->isLoadedListed(this);
    const QString line = QString::number(QDateTime::currentMSecsSinceEpoch())
        + QStringLiteral(":  trackchunk %1:%2 in track: %3")
              .arg(quintptr(this), 0, 16)
              .arg(generateFileName(), track->displayName());
    qCDebug(ovChunk).noquote() << line + QStringLiteral(" still loaded. registered? ")
            + (registered ? QStringLiteral("true") : QStringLiteral("false"));
    if (!registered) {
        qCDebug(ovChunk).noquote() << line + QStringLiteral(" is not registered as loaded, releasing it");
        releaseData();
    }
}

bool TrackChunk::loadSelfFromDisk()
{
    Guard guard(this, Q_FUNC_INFO);
    setLoadMode(AllData);
    if (isLoaded())
        return true;
    qCDebug(ovData).noquote() << QStringLiteral(" -----  Load chunk %1_%2 min / max %3 \t %4 ----- ")
                                     .arg(QString::number(trackId, 16))
                                     .arg(getChunkNumber())
                                     .arg(getMinSample())
                                     .arg(getMaxSample());
    const bool loaded = Storable::loadSelfFromDisk();
    if (loaded && track)
        track->registerLoadedChunk(this);
    return loaded;
}

bool TrackChunk::loadFileFromDisk(QString FileName, bool replaceOwnValues)
{
    Guard guard(this, Q_FUNC_INFO);
    // A whole chunk is read block by block (see BlockReader), each block decoded straight into
    // the chunk's arrays while it is still in the processor's cache; the file is opened once,
    // buffered for the few fields of its header. Headers only go the usual way, which reads a
    // small record whole.
    if (getLoadMode() != AllData || isLoaded())
        return Storable::loadFileFromDisk(FileName, replaceOwnValues);
    ModifyLocker modify(this);
    const bool timed = g_timeLoadPhases.load(std::memory_order_relaxed);
    QElapsedTimer phase;
    qint64 readNs = 0;
    if (timed)
        phase.start();
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(ovData).noquote() << " Failed to open data file: " + FileName;
        return false;
    }
    // Put back at the end: this load may run inside another one (a receiver of its announcement).
    qint64* const outerReadNs = t_sectionReadNs;
    if (timed) {
        readNs = phase.nsecsElapsed();
        t_sectionReadNs = &readNs;
    }
    bool loaded = false;
    {
        QDataStream stream(&file);
        RecordStream::prepare(stream);
        loaded = tryLoadFromStream(stream, replaceOwnValues, nullptr);
    }
    t_sectionReadNs = outerReadNs;
    if (timed) {
        g_phaseLoads += 1;
        g_phaseReadNs += readNs;
        g_phaseDecodeNs += phase.nsecsElapsed() - readNs;
    }
    if (loaded)
        return true;
    qCDebug(ovData).noquote() << " Failed to load data file: " + FileName;
    return false;
}

void TrackChunk::setLoadPhaseTiming(bool on)
{
    g_phaseLoads = 0;
    g_phaseReadNs = 0;
    g_phaseDecodeNs = 0;
    g_timeLoadPhases = on;
}

TrackChunk::LoadPhases TrackChunk::loadPhases()
{
    LoadPhases phases;
    phases.loads = g_phaseLoads.load();
    phases.readNs = g_phaseReadNs.load();
    phases.decodeNs = g_phaseDecodeNs.load();
    return phases;
}

bool TrackChunk::saveToDisk()
{
    Guard guard(this, Q_FUNC_INFO);
    if (!scalarSamples || !vectorSamples || !variantMapSamples) {
        // Nothing in memory to write: the file is right unless changes were lost.
        if (unsavedChanges)
            qCCritical(ovChunk).noquote() << " unsaved changes of chunk " + generateFileName() + " are gone";
        return !unsavedChanges;
    }
    if (getNumberOfSamples() == 0) {
        // A chunk whose samples were all removed has nothing to keep: its file goes, or the
        // old samples would come back with the next load.
        const QString path = recordFilePath();
        if (QFile::exists(path) && !QFile::remove(path)) {
            qCWarning(ovChunk).noquote() << " could not remove the emptied chunk file " + path;
            return false;
        }
        unsavedChanges = false;
        fileUnsynced = false;
        return true;
    }
    const bool deferred = t_deferredSyncScopes > 0;
    // A sync under way elsewhere is of the file this save replaces.
    writerSync = {};
    bool written = false;
    {
        // A chunk file that could not be written is told by the save of its track, which
        // keeps its record as it was and names the track.
        const FailureToldByCaller toldByTheTrack;
        written = deferred ? writeFileWithoutSync() : Storable::saveToDisk();
    }
    if (!written)
        return false;
    unsavedChanges = false;
    fileUnsynced = deferred;
    ownFileWritten();
    return true;
}

TrackChunk::DeferredSync::DeferredSync()
{
    ++t_deferredSyncScopes;
}

TrackChunk::DeferredSync::~DeferredSync()
{
    --t_deferredSyncScopes;
}

bool TrackChunk::DeferredSync::isActive()
{
    return t_deferredSyncScopes > 0;
}

bool TrackChunk::writeFileWithoutSync()
{
#ifdef Q_OS_UNIX
    // The record carries the time of its own save, as every save does.
    setLastModification(QDateTime::currentDateTime());
    ModifyLocker modify(this);
    const QString path = recordFilePath();
    SessionPaths::assureDirectoryExists(storagePath());
    // The disk starts on the file now, while the run goes on; syncFile() waits for the rest.
    QString reason;
    const bool written = ::DeferredSync::writeBesideUnflushed(
        path, [this](QDataStream& stream) { saveToStream(stream); }, &reason);
    noteSaveOutcome(written, path, reason);
    if (!written)
        qCWarning(ovChunk).noquote() << " Error writing to data file: " + path;
    return written;
#else
    return Storable::saveToDisk();
#endif
}

bool TrackChunk::syncFile()
{
    Guard guard(this, Q_FUNC_INFO);
    if (!fileUnsynced)
        return true;
    // The writer takes no lock: waiting for it here is safe. A sync that failed there is tried
    // once more here, which reports it.
    const bool syncedOnWriter = writerSync.valid() && writerSync.get();
    if (!syncedOnWriter && !syncFileAt(recordFilePath()))
        return false;
    fileUnsynced = false;
    return true;
}

void TrackChunk::syncOnWriter()
{
    Guard guard(this, Q_FUNC_INFO);
    if (!fileUnsynced || writerSync.valid())
        return;
    writerSync = ChunkFileWriter::submitSync(
        [path = recordFilePath()] { return syncFileAt(path, true); });
}

bool TrackChunk::hasUnsavedChanges() const
{
    Guard guard(this, Q_FUNC_INFO);
    return unsavedChanges;
}

bool TrackChunk::isSyncedOnDisk() const
{
    Guard guard(this, Q_FUNC_INFO);
    return !unsavedChanges && !fileUnsynced && getNumberOfSamples() > 0;
}

// A chunk's file content at one moment: the header's fields and shared copies of the series,
// so that it can be written after the chunk's locks are let go.
struct TrackChunk::FileImage : ChunkFileHeader
{
    SampleSeries<double> scalars;
    VectorSampleSeries vectors;
    SampleSeries<QVariantMap> maps;
    quint32 capacity = 0;
};

TrackChunk::FileImage TrackChunk::fileImage() const
{
    FileImage image;
    image.measurementId = measurementId;
    image.deviceSerial = deviceSerial;
    image.trackId = trackId;
    image.chunkNumber = getChunkNumber();
    image.minSample = getMinSample();
    image.maxSample = getMaxSample();
    image.minValue = minSampleValue;
    image.maxValue = maxSampleValue;
    image.count = getNumberOfSamples();
    image.type = Type;
    image.scalars = *scalarSamples;
    image.vectors = *vectorSamples;
    image.maps = *variantMapSamples;
    image.capacity = maxChunkSamples;
    return image;
}

void TrackChunk::saveToStream(QDataStream& saveStream)
{
    Guard guard(this, Q_FUNC_INFO);
    if (!scalarSamples || !vectorSamples || !variantMapSamples) {
        createAbsentSeries();
        qCWarning(ovChunk) << " Saving an empty trackchunk!";
    }
    writeImage(saveStream, fileImage());
}

void TrackChunk::writeImage(QDataStream& saveStream, const FileImage& image)
{
    writeVersion(saveStream);
    saveStream << qint64(image.measurementId) << qint64(image.deviceSerial)
               << qint32(image.trackId) << qint32(image.chunkNumber) << qint32(image.minSample)
               << qint32(image.maxSample) << image.minValue << image.maxValue
               << qint32(image.count) << qint8(image.type);

    // Every section lists its samples from the highest number down, as Qt writes an ordered
    // map; the numbers and values are encoded here in bulk rather than field by field.
    {
        // A block's worth of records at a time, straight from the arrays.
        const SampleSeries<double>& series = image.scalars;
        saveStream << quint32(series.size());
        BlockWriter writer(saveStream);
        const quint32* numbers = series.numbers().constData();
        const double* values = series.values().constData();
        for (int i = series.size(); i > 0;) {
            const int now = qMin(i, writer.recordsThatFit(kScalarRecordBytes));
            encodeScalarRecords(
                numbers, values, i, i - now, writer.reserve(now * kScalarRecordBytes));
            i -= now;
        }
    }
    {
        const VectorSampleSeries& series = image.vectors;
        saveStream << quint32(series.size());
        BlockWriter writer(saveStream);
        const quint32* numbers = series.numbers().constData();
        for (int i = series.size() - 1; i >= 0; --i) {
            const int columns = series.columnsAt(i);
            const double* values = series.columnsOf(i);
            uchar* at = writer.reserve(8 + 8 * columns);
            qToBigEndian(numbers[i], at);
            qToBigEndian(quint32(columns), at + 4);
            at += 8;
            for (int c = 0; c < columns; ++c, at += 8)
                putDouble(at, values[c]);
        }
    }
    {
        const SampleSeries<QVariantMap>& series = image.maps;
        saveStream << quint32(series.size());
        for (int i = series.size() - 1; i >= 0; --i)
            saveStream << series.numberAt(i) << series.valueAt(i);
    }
    saveStream << qint32(image.capacity);
}

namespace {

// Tickets of saves made without a lock; a ticket is never given twice.
std::atomic<quint64> g_unlockedSaveTickets {0};

} // namespace

bool TrackChunk::prepareUnlockedSave(UnlockedSave& save)
{
    // What must not be written with a wait for the disk is left to saveToDisk.
    return t_deferredSyncScopes == 0 && prepareSave(save, true);
}

bool TrackChunk::prepareDeferredSave(UnlockedSave& save)
{
    return t_deferredSyncScopes > 0 && prepareSave(save, false);
}

bool TrackChunk::prepareSave(UnlockedSave& save, bool flushed)
{
    Guard guard(this, Q_FUNC_INFO);
    // What saveToDisk would not write (nothing in memory, nothing left to keep) is left to it.
    if (!unsavedChanges || !scalarSamples || !vectorSamples || !variantMapSamples
        || getNumberOfSamples() == 0)
        return false;
    save.flushed = flushed;
    saveTicket = ++g_unlockedSaveTickets;
    save.chunk = this;
    save.ticket = saveTicket;
    save.changes = changeCount;
    save.path = recordFilePath();
    save.folder = storagePath();
    save.image = std::make_shared<const FileImage>(fileImage());
    save.temporary.clear();
    return true;
}

bool TrackChunk::writeUnlockedSave(UnlockedSave& save)
{
    // A folder that is gone was removed with the chunk, or is made by the usual save.
    bool written = false;
    if (save.image && QFileInfo(save.folder).isDir()) {
        const std::shared_ptr<const FileImage> image = save.image;
        save.temporary = ::DeferredSync::writeBeside(
            save.path, [&image](QDataStream& stream) { writeImage(stream, *image); },
            save.flushed);
        written = !save.temporary.isEmpty();
    }
    // The shared copies go now, before the chunk may be written again.
    save.image.reset();
    return written;
}

bool TrackChunk::commitUnlockedSave(UnlockedSave& save)
{
    Guard guard(this, Q_FUNC_INFO);
    ModifyLocker modify(this);
    // Samples changed since the image was made: the file would hold older ones than memory.
    if (save.temporary.isEmpty() || saveTicket != save.ticket || changeCount != save.changes)
        return false;
    noteFileWrite(save.path);
    if (std::rename(QFile::encodeName(save.temporary).constData(),
            QFile::encodeName(save.path).constData())
        != 0) {
        qCWarning(ovChunk).noquote() << " could not put the saved chunk file in place: " + save.path;
        return false;
    }
    save.temporary.clear();
    setLastModification(QDateTime::currentDateTime());
    unsavedChanges = false;
    fileUnsynced = !save.flushed;
    writerSync = {};
    ownFileWritten();
    return true;
}

bool TrackChunk::syncWrittenSave(UnlockedSave& save)
{
    if (save.temporary.isEmpty() || !syncFileAt(save.temporary, true))
        return false;
    save.flushed = true;
    return true;
}

void TrackChunk::discardUnlockedSave(UnlockedSave& save)
{
    save.image.reset();
    if (!save.temporary.isEmpty())
        QFile::remove(save.temporary);
    save.temporary.clear();
}

QString TrackChunk::fileNameFor(quint32 number) const
{
    return Helper::SanitizeFileName(QString::number(measurementId, 16) + QLatin1Char('_')
        + QString::number(deviceSerial, 16) + QLatin1Char('_') + QString::number(trackId, 16)
        + QLatin1Char('_') + QString::number(number));
}

TrackChunk::DeltaAnswer TrackChunk::prepareDelta(DeltaSave& delta, quint32 number)
{
    Guard guard(this, Q_FUNC_INFO);
    if (!takesDeltas || deltasStale || (Type != Scalar && Type != Vector) || !scalarSamples
        || !vectorSamples || !variantMapSamples || !variantMapSamples->isEmpty())
        return DeltaAnswer::NotThisWay;
    auto image = std::make_shared<FileImage>();
    image->measurementId = measurementId;
    image->deviceSerial = deviceSerial;
    image->trackId = trackId;
    image->chunkNumber = number;
    image->type = Type;
    image->capacity = maxChunkSamples;
    image->minValue = std::numeric_limits<double>::max();
    image->maxValue = std::numeric_limits<double>::min();
    const auto extremes = [&image](const double* values, qint64 count) {
        for (qint64 i = 0; i < count; ++i) {
            image->minValue = std::min(image->minValue, values[i]);
            image->maxValue = std::max(image->maxValue, values[i]);
        }
    };
    int from = 0;
    int size = 0;
    if (Type == Scalar) {
        const SampleSeries<double>& series = *scalarSamples;
        size = series.size();
        from = deltaNames.isEmpty() ? 0 : series.upperBound(deltaUpTo);
        if (from >= size)
            return DeltaAnswer::NothingNew;
        const int count = size - from;
        image->scalars.appendAscending(
            series.numbers().constData() + from, series.values().constData() + from, count);
        extremes(series.values().constData() + from, count);
        delta.first = series.numberAt(from);
        delta.last = series.lastNumber();
    } else {
        const VectorSampleSeries& series = *vectorSamples;
        size = series.size();
        from = deltaNames.isEmpty() ? 0 : series.upperBound(deltaUpTo);
        if (from >= size)
            return DeltaAnswer::NothingNew;
        for (int i = from; i < size; ++i) {
            image->vectors.insert(series.numberAt(i), series.columnsOf(i), series.columnsAt(i));
            extremes(series.columnsOf(i), series.columnsAt(i));
        }
        delta.first = series.numberAt(from);
        delta.last = series.lastNumber();
    }
    image->minSample = delta.first;
    image->maxSample = delta.last;
    image->count = quint32(size - from);
    delta.name = fileNameFor(number) + QStringLiteral(".bxtc");
    UnlockedSave& file = delta.file;
    file.chunk = this;
    file.ticket = 0;
    file.changes = changeCount;
    file.folder = storagePath();
    file.path = file.folder + QLatin1Char('/') + delta.name;
    file.image = std::move(image);
    file.temporary.clear();
    file.flushed = true;
    return DeltaAnswer::Prepared;
}

bool TrackChunk::takeDelta(const DeltaSave& delta)
{
    Guard guard(this, Q_FUNC_INFO);
    // Deltas follow each other: one that does not start past the last is not this chunk's.
    if (!takesDeltas || deltasStale || (!deltaNames.isEmpty() && delta.first <= deltaUpTo))
        return false;
    deltaNames.append(delta.name);
    deltaUpTo = delta.last;
    return true;
}

QStringList TrackChunk::deltaFileNames() const
{
    Guard guard(this, Q_FUNC_INFO);
    return deltaNames;
}

void TrackChunk::forgetDeltas(const QStringList& names)
{
    Guard guard(this, Q_FUNC_INFO);
    for (const QString& name : names)
        deltaNames.removeAll(name);
}

bool TrackChunk::readFile(QDataStream& stream, bool allData, FileContent& content)
{
    if (!RecordStream::readVersion(stream, content.version))
        return false;
    qint64 measurement = 0;
    qint64 serial = 0;
    qint32 id = 0;
    qint32 number = 0;
    qint32 first = 0;
    qint32 last = 0;
    qint32 count = 0;
    qint8 type = 0;
    stream >> measurement >> serial >> id >> number >> first >> last >> content.minValue
        >> content.maxValue >> count >> type;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (!Track::isKnownTrackType(type)) {
        RecordStream::fail(stream, QStringLiteral("chunk file of unknown type %1").arg(type));
        return false;
    }
    content.measurementId = quint64(measurement);
    content.deviceSerial = quint64(serial);
    content.trackId = quint32(id);
    content.chunkNumber = quint32(number);
    content.minSample = quint32(first);
    content.maxSample = quint32(last);
    content.count = quint32(count);
    content.type = TrackType(type);
    if (!allData)
        return true;

    quint32 samples = 0;
    if (!RecordStream::readCount(stream, samples, kScalarRecordBytes))
        return false;
    if (samples > 0 && !readScalarSection(stream, samples, content))
        return false;

    // A vector sample is its number and a list (count, then doubles): at least 8 bytes.
    if (!RecordStream::readCount(stream, samples, 8))
        return false;
    if (samples > 0 && !readVectorSection(stream, samples, content))
        return false;

    if (content.version > kVersionWithVariantMaps) {
        // Number and map count at least.
        if (!RecordStream::readCount(stream, samples, 8))
            return false;
        for (quint32 i = 0; i < samples; ++i) {
            quint32 sampleNumber = 0;
            QVariantMap map;
            stream >> sampleNumber;
            if (stream.status() != QDataStream::Ok || !RecordStream::readVariantMap(stream, map))
                return false;
            content.variantNumbers.append(sampleNumber);
            content.variantValues.append(map);
        }
    }
    if (content.version > kVersionWithCapacity) {
        qint32 capacity = 0;
        stream >> capacity;
        content.hasCapacity = true;
        content.capacity = quint32(capacity);
    }
    return stream.status() == QDataStream::Ok;
}

bool TrackChunk::readScalarSection(QDataStream& stream, quint32 samples, FileContent& content)
{
    // Every element is written by the decoding; a failed one leaves the arrays to nobody.
    content.scalarNumbers = uninitializedArray<quint32>(int(samples));
    content.scalarValues = uninitializedArray<double>(int(samples));
    return decodeScalarSection(stream, samples, content.scalarNumbers.data(),
        content.scalarValues.data(), &content.scalarAscending);
}

bool TrackChunk::decodeScalarSection(
    QDataStream& stream, quint32 samples, quint32* numbers, double* values, bool* ascending)
{
    QIODevice* device = stream.device();
    if (!device) {
        RecordStream::fail(stream, QStringLiteral("sample section cut short"));
        return false;
    }
    // The section's length is known: the reader takes no byte beyond it.
    const bool decoded = withReader(device, qint64(samples) * kScalarRecordBytes, [&](auto& reader) {
        // Whether the file lists the numbers strictly from the highest down, seen on the way.
        bool descendingInFile = true;
        quint64 previous = quint64(1) << 32;
        quint32 done = 0;
        while (done < samples) {
            const quint32 now
                = qMin<quint32>(samples - done, kDecodeStepBytes / kScalarRecordBytes);
            const uchar* at = reader.take(int(now) * kScalarRecordBytes);
            if (!at)
                return false;
            // Turned around while decoding (the last record first): ascending for every file
            // this program writes, which lists the highest number first.
            const bool descending = decodeScalarRecords(
                at, now, numbers + (samples - done), values + (samples - done), previous);
            descendingInFile = descendingInFile && descending;
            done += now;
        }
        if (ascending)
            *ascending = descendingInFile;
        return reader.finish();
    });
    if (!decoded)
        RecordStream::fail(stream, QStringLiteral("sample section cut short"));
    return decoded;
}

bool TrackChunk::readScalarsFromFile(
    quint32 minSample, quint32 maxSample, TrackChunkScratch& scratch, int* begin, int* count)
{
    Guard guard(this, Q_FUNC_INFO);
    if (scalarSamples || vectorSamples)
        return false;
    ModifyLocker modify(this);
    QFile file(recordFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream stream(&file);
    RecordStream::prepare(stream);
    const RecordStream::QuietFailures quiet; // the usual read reports a damaged file
    FileContent header;
    quint32 samples = 0;
    if (!readFile(stream, false, header)
        || !RecordStream::readCount(stream, samples, kScalarRecordBytes))
        return false;
    if (scratch.numbers.size() < samples) {
        scratch.numbers.resize(samples);
        scratch.values.resize(samples);
    }
    quint32* numbers = scratch.numbers.data();
    double* values = scratch.values.data();
    bool ascending = true;
    if (samples > 0 && !decodeScalarSection(stream, samples, numbers, values, &ascending))
        return false;
    // The rest of a scalar chunk's file: no vector and no map samples, then the capacity. A
    // file with more is read the usual way.
    quint32 others = 0;
    if (!RecordStream::readCount(stream, others, 8) || others != 0)
        return false;
    if (header.version > kVersionWithVariantMaps
        && (!RecordStream::readCount(stream, others, 8) || others != 0))
        return false;
    if (header.version > kVersionWithCapacity) {
        qint32 capacity = 0;
        stream >> capacity;
    }
    if (stream.status() != QDataStream::Ok)
        return false;
    // Decoded turned around, ascending for every file this program writes; a file written in
    // ascending order goes back to it, and the rare file of neither order is left to a load.
    const auto strictlyAscending = [numbers, samples] {
        return std::adjacent_find(numbers, numbers + samples, std::greater_equal<quint32>())
            == numbers + samples;
    };
    if (!ascending) {
        std::reverse(numbers, numbers + samples);
        std::reverse(values, values + samples);
        if (!strictlyAscending())
            return false;
    }
    const quint32* end = numbers + samples;
    const quint32* from = std::lower_bound(static_cast<const quint32*>(numbers), end, minSample);
    const quint32* to = std::upper_bound(from, end, maxSample);
    *begin = int(from - numbers);
    *count = int(to - from);
    return true;
}

bool TrackChunk::readVectorSection(QDataStream& stream, quint32 samples, FileContent& content)
{
    // The records have no fixed length, so the reader may read past the section; what it read
    // beyond is given back to the file, which needs a device that can seek.
    QIODevice* device = stream.device();
    if (!device || device->isSequential()) {
        RecordStream::fail(stream, QStringLiteral("vector samples need a file"));
        return false;
    }
    const qint64 bytesLeft = device->size() - device->pos();
    QString failure;
    withReader(device, -1, [&](auto& reader) {
        content.vectorColumnsEach = decodeUniformVectors(reader, samples, bytesLeft,
            content.vectorNumbers, content.vectorColumns, &content.vectorAscending);
        if (content.vectorColumnsEach >= 0) {
            if (!reader.finish())
                failure = QStringLiteral("chunk file unreadable");
            return;
        }
        // Samples of different column counts (or a damaged section): record by record.
        content.vectorNumbers.clear();
        content.vectorColumns.clear();
        content.vectorColumnsEach = -1;
        if (!reader.restart()) {
            failure = QStringLiteral("chunk file unreadable");
            return;
        }
        content.vectorNumbers.resize(int(samples));
        content.vectorCounts.resize(int(samples));
        for (quint32 i = 0; i < samples; ++i) {
            const uchar* header = reader.take(8);
            if (!header) {
                failure = QStringLiteral("sample section cut short");
                return;
            }
            content.vectorNumbers[int(i)] = qFromBigEndian<quint32>(header);
            const quint32 width = qFromBigEndian<quint32>(header + 4);
            if (width > quint32(std::numeric_limits<int>::max() / 8)) {
                failure = QStringLiteral("sample section cut short");
                return;
            }
            content.vectorCounts[int(i)] = width;
            const uchar* at = reader.take(int(width) * 8);
            if (!at) {
                failure = QStringLiteral("sample section cut short");
                return;
            }
            if (i == 0)
                content.vectorColumns.reserve(
                    int(qMin<quint64>(quint64(samples) * width, quint64(bytesLeft) / 8)));
            for (quint32 c = 0; c < width; ++c, at += 8)
                content.vectorColumns.append(takeDouble(at));
        }
        if (!reader.finish())
            failure = QStringLiteral("chunk file unreadable");
    });
    if (failure.isEmpty())
        return true;
    RecordStream::fail(stream, failure);
    return false;
}

void TrackChunk::adopt(FileContent& content, bool allData)
{
    Guard guard(this, Q_FUNC_INFO);
    measurementId = content.measurementId;
    deviceSerial = content.deviceSerial;
    trackId = content.trackId;
    chunkNumber.store(content.chunkNumber, std::memory_order_relaxed);
    maxSample.store(content.maxSample, std::memory_order_relaxed);
    minSampleValue = content.minValue;
    maxSampleValue = content.maxValue;
    numberOfSamples.store(content.count, std::memory_order_relaxed);
    Type = content.type;
    moveFirstSampleNumber(content.minSample);
    if (!allData)
        return;
    createAbsentSeries();
    // Read turned around; a file in any other order goes back to the order it was written in,
    // which decides which of two equal numbers wins.
    if (content.scalarAscending) {
        scalarSamples->assignAscending(
            std::move(content.scalarNumbers), std::move(content.scalarValues));
    } else {
        std::reverse(content.scalarNumbers.begin(), content.scalarNumbers.end());
        std::reverse(content.scalarValues.begin(), content.scalarValues.end());
        scalarSamples->assign(std::move(content.scalarNumbers), std::move(content.scalarValues));
    }
    if (content.vectorColumnsEach >= 0)
        vectorSamples->assignTurnedAround(std::move(content.vectorNumbers),
            std::move(content.vectorColumns), content.vectorColumnsEach, content.vectorAscending);
    else
        vectorSamples->assign(std::move(content.vectorNumbers), content.vectorCounts,
            std::move(content.vectorColumns));
    if (content.version > kVersionWithVariantMaps)
        variantMapSamples->assign(
            std::move(content.variantNumbers), std::move(content.variantValues));
    if (content.hasCapacity)
        maxChunkSamples = content.capacity;
    unsavedChanges = false;
    ownFileWritten();
    updateMinMaxSampleNumbers();
    sanityCheck();
}

bool TrackChunk::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    TrackChunk* target = replaceOwnValues
        ? this
        : new TrackChunk(nullptr, 0, 0, 0, Scalar, 0, kNoSample, false, false);
    if (!replaceOwnValues)
        target->setLoadMode(getLoadMode());
    const bool allData = target->getLoadMode() == AllData;
    FileContent content;
    if (!readFile(loadStream, allData, content) && loadStream.status() == QDataStream::Ok)
        RecordStream::fail(loadStream, QStringLiteral("chunk file unreadable"));
    if (!acceptLoaded(loadStream, target, !replaceOwnValues,
            [target, &content, allData] { target->adopt(content, allData); }))
        return false;
    emit loadedTrackChunkFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}

bool TrackChunk::replaceVariantMapSamples(Track* track, const QMap<quint32, QVariantMap>& samples)
{
    Track::ChunkListLocker locker(track, Q_FUNC_INFO);
    const QMultiMap<quint32, TrackChunk*> oldChunks = track->trackChunks;
    const QMultiMap<quint32, TrackChunk*> oldLoaded = track->loadedTrackChunks;
    TrackChunk* const oldCurrent = track->currentChunk;
    QSet<TrackChunk*> old;
    for (TrackChunk* chunk : oldChunks)
        old.insert(chunk);
    for (TrackChunk* chunk : oldLoaded)
        old.insert(chunk);
    if (oldCurrent)
        old.insert(oldCurrent);
    QSet<QString> oldFiles;
    for (TrackChunk* chunk : qAsConst(old))
        oldFiles.insert(chunk->recordFilePath());

    // The new samples go into new chunks: their numbers follow every number in use, so their
    // files never replace a file of the old samples.
    track->trackChunks.clear();
    track->loadedTrackChunks.clear();
    track->currentChunk = nullptr;
    for (auto it = samples.cbegin(); it != samples.cend(); ++it)
        track->AddVariantMapSample(it.key(), it.value());
    QSet<TrackChunk*> fresh;
    for (TrackChunk* chunk : qAsConst(track->trackChunks))
        fresh.insert(chunk);
    if (track->currentChunk)
        fresh.insert(track->currentChunk);
    QSet<QString> freshFiles;
    bool written = true;
    for (TrackChunk* chunk : qAsConst(fresh)) {
        freshFiles.insert(chunk->recordFilePath());
        written = chunk->saveToDisk() && written;
    }
    // The record names the new chunks: from here on the new samples are the track's.
    if (written)
        written = track->saveToDiskImmediate();

    if (!written) {
        qCWarning(ovData).noquote()
            << "Samples of " + track->nameText() + " not replaced: a write failed";
        QList<TrackChunk*> discarded = fresh.values();
        track->trackChunks = oldChunks;
        track->loadedTrackChunks = oldLoaded;
        track->currentChunk = oldCurrent;
        qDeleteAll(discarded);
        for (const QString& path : qAsConst(freshFiles)) {
            if (!oldFiles.contains(path) && QFileInfo(path).isFile())
                QFile::remove(path);
        }
        return false;
    }
    qDeleteAll(old);
    for (const QString& path : qAsConst(oldFiles)) {
        if (!freshFiles.contains(path) && QFileInfo(path).isFile() && !QFile::remove(path))
            qCWarning(ovData).noquote() << "Replaced chunk file not removed: " + path;
    }
    return true;
}
