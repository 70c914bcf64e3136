#include "OrvaniTest.h"
#include "TrackTestSupport.h"

#include <QMap>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace TrackTest;

namespace {

struct ChunkHeader
{
    qint64 version = 20180606;
    quint32 trackId = Track::MPU9250_ACC_X_RAW;
    quint32 number = 0;
    quint32 first = 0;
    quint32 last = 0;
    double minValue = std::numeric_limits<double>::max();
    double maxValue = std::numeric_limits<double>::min();
    quint32 count = 0;
    qint8 type = Scalar; // a byte in the file; may hold a type that does not exist
};

// A chunk file written with Qt's own stream forms of the sample maps (highest number first),
// the reference for the bulk encoding of the chunk.
QByteArray chunkBytes(const ChunkHeader& h, const QMap<quint32, double>& scalars,
    const QMap<quint32, QList<double>>& vectors, const QMap<quint32, QVariantMap>* maps,
    const qint32* capacity)
{
    return recordBytes([&](QDataStream& s) {
        s << h.version << qint64(kMeasurement) << qint64(kSerial) << qint32(h.trackId)
          << qint32(h.number) << qint32(h.first) << qint32(h.last) << h.minValue << h.maxValue
          << qint32(h.count) << qint8(h.type) << scalars << vectors;
        if (maps)
            s << *maps;
        if (capacity)
            s << *capacity;
    });
}

using Records = QVector<QPair<quint32, double>>;

// First and last number and count of a header from records of (number, value) in any order;
// `none` for both numbers when there are none.
template <typename RecordList> void spanOf(ChunkHeader& h, const RecordList& records, quint32 none)
{
    h.first = h.last = records.isEmpty() ? none : records.constFirst().first;
    for (const auto& record : records) {
        h.first = qMin(h.first, record.first);
        h.last = qMax(h.last, record.first);
    }
    h.count = quint32(records.size());
}

// A scalar chunk file with its samples in the order given, as no writer of this program lists
// them but a file from elsewhere may; vector samples after them when given.
QByteArray scalarChunkBytes(const ChunkHeader& h, const Records& records,
    const QMap<quint32, QList<double>>& vectors = {})
{
    return recordBytes([&](QDataStream& s) {
        s << h.version << qint64(kMeasurement) << qint64(kSerial) << qint32(h.trackId)
          << qint32(h.number) << qint32(h.first) << qint32(h.last) << h.minValue << h.maxValue
          << qint32(h.count) << qint8(h.type) << quint32(records.size());
        for (const auto& record : records)
            s << record.first << record.second;
        s << vectors;
        if (h.version > TrackChunk::kVersionWithVariantMaps)
            s << QMap<quint32, QVariantMap>();
        if (h.version > TrackChunk::kVersionWithCapacity)
            s << qint32(99968);
    });
}

using VectorRecords = QVector<QPair<quint32, QList<double>>>;

// The capacity vectorChunkBytes writes for a file of this many records.
qint32 vectorChunkCapacity(int records)
{
    return qMax(5000, records);
}

// A vector chunk file with its records in the order given, one variant map and the capacity
// behind them: what follows the vector section shows that the reader stops where it ends.
QByteArray vectorChunkBytes(const VectorRecords& records)
{
    ChunkHeader h;
    h.trackId = Track::MPU9250_ACC_XYZ_RAW;
    h.type = Vector;
    spanOf(h, records, 0);
    return recordBytes([&](QDataStream& s) {
        s << h.version << qint64(kMeasurement) << qint64(kSerial) << qint32(h.trackId)
          << qint32(h.number) << qint32(h.first) << qint32(h.last) << h.minValue << h.maxValue
          << qint32(h.count) << qint8(h.type) << quint32(0) << quint32(records.size());
        for (const auto& record : records)
            s << record.first << record.second;
        s << QMap<quint32, QVariantMap> {{3, QVariantMap {{QStringLiteral("k"), 1}}}}
          << vectorChunkCapacity(records.size());
    });
}

} // namespace

Q_DECLARE_METATYPE(Records)
Q_DECLARE_METATYPE(VectorRecords)

class TestTrackChunk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileIsWrittenByteForByte_data();
    void fileIsWrittenByteForByte();
    void scalarRecordsUseEveryByte_data();
    void scalarRecordsUseEveryByte();
    void olderFilesAreRead_data();
    void olderFilesAreRead();
    void scalarRecordsInAnyOrderAreRead_data();
    void scalarRecordsInAnyOrderAreRead();
    void vectorRecordsInAnyOrderAreRead_data();
    void vectorRecordsInAnyOrderAreRead();
    void cutVectorSectionFailsTheLoad();
    void largeFileIsReadWholeOrFails_data();
    void largeFileIsReadWholeOrFails();
    void metadataReadThenLookupLoads();
    void damagedFileChangesNothing();
    void vectorWidthBeyondTheFileFailsTheLoad_data();
    void vectorWidthBeyondTheFileFailsTheLoad();
    void unknownTypeFailsTheLoad_data();
    void unknownTypeFailsTheLoad();
    void fullOnTheLastDistinctSample();
    void firstSampleMovingDownRekeysTheChunk();
    void extremesStartAtTheirLimits();
    void lowestOfARunIsTheFirstLowestValue_data();
    void lowestOfARunIsTheFirstLowestValue();
    void releaseWaitsForUsageMarks();
    void releasedChunkNeverOverwritesItsFile();
    void chunkStaysInItsSession();
    void rangesOfOneChunk();
    void fileReadGivesWhatALoadGives_data();
    void fileReadGivesWhatALoadGives();
    void damagedFileIsLeftToTheLoad();
    void emptyChunkAtZeroFailsTheConsistencyCheck();
    void concurrentUnmarksNeverWrap();

private:
    std::unique_ptr<Session> session;
};

void TestTrackChunk::init()
{
    session = std::make_unique<Session>();
    QVERIFY(session->isValid());
}

void TestTrackChunk::cleanup()
{
    deliverRegistryCalls();
    session.reset();
}

void TestTrackChunk::fileIsWrittenByteForByte_data()
{
    QTest::addColumn<int>("type");
    // Samples added as one run, over several of the writer's blocks (0: a few single adds).
    QTest::addColumn<int>("run");
    // In a run: whether the lowest value is a zero, of both signs.
    QTest::addColumn<bool>("zeros");
    QTest::newRow("scalar") << int(Scalar) << 0 << false;
    QTest::newRow("vector") << int(Vector) << 0 << false;
    QTest::newRow("variant map") << int(VariantMap) << 0 << false;
    QTest::newRow("scalar run") << int(Scalar) << 12007 << false;
    QTest::newRow("scalar run, zeros") << int(Scalar) << 12007 << true;
    QTest::newRow("vector run") << int(Vector) << 6001 << false;
    QTest::newRow("vector run, zeros") << int(Vector) << 6001 << true;
}

void TestTrackChunk::fileIsWrittenByteForByte()
{
    QFETCH(int, type);
    QFETCH(int, run);
    QFETCH(bool, zeros);
    const qint32 capacity = 99968;
    QMap<quint32, double> scalars;
    QMap<quint32, QList<double>> vectors;
    QMap<quint32, QVariantMap> maps;
    ChunkHeader h;
    h.type = qint8(type);
    std::unique_ptr<Track> track;
    if (run > 0) {
        // 1 to 97, but a NaN, which is never an extreme, and either a zero and then a negative
        // zero (the lowest value is the one that came first) or one lowest and one highest value
        // far into the run.
        const int columns = type == Vector ? 3 : 1;
        std::vector<quint32> numbers;
        std::vector<double> values;
        for (int i = 0; i < run; ++i) {
            numbers.push_back(quint32(1000 + 2 * i));
            QList<double> sample;
            for (int c = 0; c < columns; ++c) {
                const int at = i * columns + c;
                double value = 1.0 + at % 97;
                if (at == 13)
                    value = std::numeric_limits<double>::quiet_NaN();
                else if (zeros && (at == 11 || at == 12))
                    value = at == 11 ? 0.0 : -0.0;
                else if (!zeros && (at == 9007 || at == 4241))
                    value = at == 9007 ? -5.5 : 500.25;
                values.push_back(value);
                sample.append(value);
            }
            if (type == Vector)
                vectors.insert(numbers.back(), sample);
            else
                scalars.insert(numbers.back(), sample.first());
        }
        h.trackId = type == Vector ? Track::MPU9250_ACC_XYZ_RAW : Track::MPU9250_ACC_X_RAW;
        track = makeTrack(Track::TrackIDs(h.trackId));
        if (type == Vector)
            TrackChunk::addVectorRun(track.get(), numbers.data(), values.data(), run, columns);
        else
            TrackChunk::addScalarRun(track.get(), numbers.data(), values.data(), run);
        h.first = numbers.front();
        h.last = numbers.back();
        h.count = quint32(run);
        h.minValue = zeros ? 0.0 : -5.5;
        h.maxValue = zeros ? 97.0 : 500.25;
    } else if (type == Scalar) {
        h.trackId = Track::MPU9250_ACC_X_RAW;
        track = makeTrack(Track::MPU9250_ACC_X_RAW);
        // Out of order on purpose: the file lists them from the highest number down anyway.
        track->addScalarSample(7, 1.5);
        track->addScalarSample(3, -2.0);
        track->addScalarSample(5, 0.25);
        scalars = {{3, -2.0}, {5, 0.25}, {7, 1.5}};
        h.first = 3;
        h.last = 7;
        h.count = 3;
        h.minValue = -2.0;
        h.maxValue = 1.5;
    } else if (type == Vector) {
        h.trackId = Track::MPU9250_ACC_XYZ_RAW;
        track = makeTrack(Track::MPU9250_ACC_XYZ_RAW);
        track->AddVectorSample(10, QList<double> {1.0, 2.0, 3.0});
        track->AddVectorSample(11, QList<double> {-1.0, 0.5, 4.0});
        vectors = {{10, {1.0, 2.0, 3.0}}, {11, {-1.0, 0.5, 4.0}}};
        h.first = 10;
        h.last = 11;
        h.count = 2;
        h.minValue = -1.0;
        h.maxValue = 4.0;
    } else {
        h.trackId = Track::USER_TAG_ONE;
        track = makeTrack(Track::USER_TAG_ONE);
        const QVariantMap first {{QStringLiteral("text"), QStringLiteral("start")},
            {QStringLiteral("value"), 3}};
        const QVariantMap second {{QStringLiteral("text"), QStringLiteral("stop")}};
        track->AddVariantMapSample(400, first);
        track->AddVariantMapSample(900, second);
        maps = {{400, first}, {900, second}};
        h.first = 400;
        h.last = 900;
        h.count = 2;
    }
    QVERIFY(track->saveToDisk());
    QCOMPARE(fileBytes(chunkFile(h.trackId, 0)), chunkBytes(h, scalars, vectors, &maps, &capacity));
}

void TestTrackChunk::scalarRecordsUseEveryByte_data()
{
    // Records are encoded several at a time: runs that end at each place of such a step, and
    // runs over several of the writer's blocks.
    QTest::addColumn<int>("run");
    for (const int run : {1, 2, 3, 4, 5, 6, 7, 8, 9, 5461, 5462, 5463, 5464, 16389})
        QTest::addRow("%d samples", run) << run;
}

void TestTrackChunk::scalarRecordsUseEveryByte()
{
    // Numbers over the whole range and values whose eight bytes all differ, signs mixed: a
    // byte taken from the wrong place or a neighbouring record shows.
    QFETCH(int, run);
    const qint32 capacity = 99968;
    std::vector<quint32> numbers;
    std::vector<double> values;
    QMap<quint32, double> scalars;
    const quint32 step = 0xF0000000u / quint32(run) | 1u;
    quint64 mix = 0x0123456789ABCDEFull;
    for (int i = 0; i < run; ++i) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        const quint64 bits = (quint64(i & 1) << 63) | (quint64(0x3C0 + (mix >> 58)) << 52)
            | (mix & 0x000FFFFFFFFFFFFFull);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        numbers.push_back(0x00102030u + quint32(i) * step);
        values.push_back(value);
        scalars.insert(numbers.back(), value);
    }
    std::unique_ptr<Track> track = makeTrack(Track::MPU9250_ACC_X_RAW);
    TrackChunk::addScalarRun(track.get(), numbers.data(), values.data(), run);
    ChunkHeader h;
    h.type = qint8(Scalar);
    h.trackId = Track::MPU9250_ACC_X_RAW;
    h.first = numbers.front();
    h.last = numbers.back();
    h.count = quint32(run);
    h.minValue = *std::min_element(values.begin(), values.end());
    h.maxValue = *std::max_element(values.begin(), values.end());
    QVERIFY(track->saveToDisk());
    const QMap<quint32, QList<double>> noVectors;
    const QMap<quint32, QVariantMap> noMaps;
    QCOMPARE(
        fileBytes(chunkFile(h.trackId, 0)), chunkBytes(h, scalars, noVectors, &noMaps, &capacity));
}

void TestTrackChunk::olderFilesAreRead_data()
{
    QTest::addColumn<qint64>("version");
    QTest::addColumn<bool>("hasMaps");
    QTest::addColumn<bool>("hasCapacity");
    // Variant maps came after 20170927, the capacity after 20171004.
    QTest::newRow("20170927") << qint64(20170927) << false << false;
    QTest::newRow("20171004") << qint64(20171004) << true << false;
    QTest::newRow("20180606") << qint64(20180606) << true << true;
}

void TestTrackChunk::olderFilesAreRead()
{
    QFETCH(qint64, version);
    QFETCH(bool, hasMaps);
    QFETCH(bool, hasCapacity);

    ChunkHeader h;
    h.version = version;
    h.trackId = Track::USER_TAG_ONE;
    h.type = VariantMap;
    h.first = 8;
    h.last = 8;
    h.count = 1;
    const QMap<quint32, QVariantMap> maps {{8, QVariantMap {{QStringLiteral("k"), 1}}}};
    const qint32 capacity = 5000;
    const QByteArray bytes
        = chunkBytes(h, {}, {}, hasMaps ? &maps : nullptr, hasCapacity ? &capacity : nullptr);

    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::USER_TAG_ONE, VariantMap, 0, 0,
        false, false);
    QVERIFY(QDir().mkpath(chunkFolder(Track::USER_TAG_ONE)));
    QVERIFY(writeFile(chunkFile(Track::USER_TAG_ONE, 0), bytes));
    QVERIFY(chunk.loadSelfFromDisk());
    const VariantMapSamplePairs pairs = chunk.getVariantMapSamplePairs(0, 100);
    QCOMPARE(pairs.first.size(), hasMaps ? 1 : 0);
    if (hasMaps)
        QCOMPARE(pairs.second.first().value(QStringLiteral("k")).toInt(), 1);
    QCOMPARE(chunk.getMaxChunkSamples(), hasCapacity ? 5000u : TrackSettings::kSamplesPerChunk);
}

void TestTrackChunk::scalarRecordsInAnyOrderAreRead_data()
{
    // The records in the order the file lists them, and what the chunk holds after a load.
    QTest::addColumn<QVector<quint32>>("fileNumbers");
    QTest::addColumn<QVector<double>>("fileValues");
    QTest::addColumn<QVector<quint32>>("numbers");
    QTest::addColumn<QVector<double>>("values");
    QTest::newRow("highest number first, as this program writes")
        << QVector<quint32> {9, 7, 4} << QVector<double> {0.9, 0.7, 0.4}
        << QVector<quint32> {4, 7, 9} << QVector<double> {0.4, 0.7, 0.9};
    QTest::newRow("lowest number first")
        << QVector<quint32> {4, 7, 9} << QVector<double> {0.4, 0.7, 0.9}
        << QVector<quint32> {4, 7, 9} << QVector<double> {0.4, 0.7, 0.9};
    QTest::newRow("in no order") << QVector<quint32> {7, 9, 4} << QVector<double> {0.7, 0.9, 0.4}
                                 << QVector<quint32> {4, 7, 9} << QVector<double> {0.4, 0.7, 0.9};
    QTest::newRow("a number twice: the record listed last wins")
        << QVector<quint32> {9, 7, 7, 4} << QVector<double> {0.9, 0.71, 0.72, 0.4}
        << QVector<quint32> {4, 7, 9} << QVector<double> {0.4, 0.72, 0.9};
    // More records than one read block holds (256 KiB, 21845 records).
    QVector<quint32> descending;
    QVector<double> descendingValues;
    QVector<quint32> ascending;
    QVector<double> ascendingValues;
    for (quint32 n = 0; n < 50000; ++n) {
        descending.prepend(n * 3);
        descendingValues.prepend(n * 0.5 - 7.0);
        ascending.append(n * 3);
        ascendingValues.append(n * 0.5 - 7.0);
    }
    QTest::newRow("highest first, across read blocks")
        << descending << descendingValues << ascending << ascendingValues;

    // Long enough that records are decoded several at a time: a number listed twice, or two
    // numbers swapped, wherever it falls among those records (the first record, inside a group,
    // across the border of two, in the rest at the end), must be seen; the numbers cross 2^31,
    // where a signed comparison would turn their order around.
    const int kLong = 31;
    const auto numberAt = [](int i) { return quint32(0x80000010u - quint32(i) * 3); };
    for (int at : {1, 2, 3, 4, 5, 6, 9, 13, 27, 30}) {
        QVector<quint32> twice;
        QVector<double> twiceValues;
        QMap<quint32, double> kept;
        for (int i = 0; i < kLong; ++i) {
            const quint32 n = numberAt(i == at ? at - 1 : i);
            twice.append(n);
            twiceValues.append(i + 0.25);
            kept.insert(n, i + 0.25); // the record listed last wins
        }
        QTest::addRow("long list, record %d repeats the one before", at)
            << twice << twiceValues << QVector<quint32>(kept.keys().toVector())
            << QVector<double>(kept.values().toVector());
        QVector<quint32> swapped;
        QVector<double> swappedValues;
        QMap<quint32, double> sorted;
        for (int i = 0; i < kLong; ++i) {
            const int from = i == at ? at - 1 : i == at - 1 ? at : i;
            swapped.append(numberAt(from));
            swappedValues.append(from + 0.5);
            sorted.insert(numberAt(from), from + 0.5);
        }
        QTest::addRow("long list, records %d and %d swapped", at - 1, at)
            << swapped << swappedValues << QVector<quint32>(sorted.keys().toVector())
            << QVector<double>(sorted.values().toVector());
    }
    QVector<quint32> acrossSign;
    QVector<double> acrossSignValues;
    for (int i = 0; i < kLong; ++i) {
        acrossSign.prepend(numberAt(i));
        acrossSignValues.prepend(i * 0.5);
    }
    QVector<quint32> acrossSignFile = acrossSign;
    QVector<double> acrossSignFileValues = acrossSignValues;
    std::reverse(acrossSignFile.begin(), acrossSignFile.end());
    std::reverse(acrossSignFileValues.begin(), acrossSignFileValues.end());
    QTest::newRow("long list, highest first across 2^31")
        << acrossSignFile << acrossSignFileValues << acrossSign << acrossSignValues;
}

// A chunk file's scalar records are taken in whatever order the file lists them; of two records
// of one number the one listed last counts.
void TestTrackChunk::scalarRecordsInAnyOrderAreRead()
{
    QFETCH(QVector<quint32>, fileNumbers);
    QFETCH(QVector<double>, fileValues);
    QFETCH(QVector<quint32>, numbers);
    QFETCH(QVector<double>, values);
    ChunkHeader h;
    h.first = numbers.constFirst();
    h.last = numbers.constLast();
    h.count = quint32(numbers.size());
    const QByteArray bytes = recordBytes([&](QDataStream& s) {
        s << h.version << qint64(kMeasurement) << qint64(kSerial) << qint32(h.trackId)
          << qint32(h.number) << qint32(h.first) << qint32(h.last) << h.minValue << h.maxValue
          << qint32(h.count) << qint8(h.type) << quint32(fileNumbers.size());
        for (int i = 0; i < fileNumbers.size(); ++i)
            s << fileNumbers.at(i) << fileValues.at(i);
        s << quint32(0) << quint32(0) << qint32(99968);
    });
    QVERIFY(QDir().mkpath(chunkFolder(Track::MPU9250_ACC_X_RAW)));
    QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0), bytes));

    TrackChunk chunk(
        nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 0, false, false);
    QVERIFY(chunk.loadSelfFromDisk());
    const ScalarSamplePairs pairs = chunk.getScalarSamplePairs(0, Track::kAllSamples);
    QCOMPARE(pairs.first, numbers);
    QCOMPARE(pairs.second, values);
    QCOMPARE(chunk.getNumberOfSamples(), quint32(numbers.size()));
}

void TestTrackChunk::vectorRecordsInAnyOrderAreRead_data()
{
    QTest::addColumn<VectorRecords>("file"); // in file order
    QTest::addColumn<VectorRecords>("loaded");
    const VectorRecords down {{9, {0.9, -9, 1}}, {7, {0.7, -7, 1}}, {4, {0.4, -4, 1}}};
    const VectorRecords up {{4, {0.4, -4, 1}}, {7, {0.7, -7, 1}}, {9, {0.9, -9, 1}}};
    QTest::newRow("highest number first, as this program writes") << down << up;
    QTest::newRow("lowest number first") << up << up;
    QTest::newRow("in no order") << VectorRecords {down.at(1), down.at(0), down.at(2)} << up;
    QTest::newRow("a number twice: the record listed last wins")
        << VectorRecords {down.at(0), {7, {1, 2, 3}}, down.at(1), down.at(2)} << up;
    QTest::newRow("a number twice, listed last first")
        << VectorRecords {down.at(0), down.at(1), {7, {1, 2, 3}}, down.at(2)}
        << VectorRecords {up.at(0), {7, {1, 2, 3}}, up.at(2)};
    QTest::newRow("column counts differ")
        << VectorRecords {{9, {1}}, {7, {2, 3}}, {4, {}}}
        << VectorRecords {{4, {}}, {7, {2, 3}}, {9, {1}}};
    QTest::newRow("only the last record differs")
        << VectorRecords {down.at(0), down.at(1), {4, {5, 6}}}
        << VectorRecords {{4, {5, 6}}, up.at(1), up.at(2)};
    QTest::newRow("no columns") << VectorRecords {{2, {}}, {1, {}}}
                                << VectorRecords {{1, {}}, {2, {}}};
    // More records than one read block holds (256 KiB: 8192 records of three columns).
    VectorRecords many;
    VectorRecords manyUp;
    for (quint32 n = 0; n < 20000; ++n) {
        const QPair<quint32, QList<double>> record {n * 3, {n * 0.5, -7.0, double(n % 11)}};
        many.prepend(record);
        manyUp.append(record);
    }
    QTest::newRow("highest first, across read blocks") << many << manyUp;
    VectorRecords oneNarrow = many;
    VectorRecords oneNarrowUp = manyUp;
    oneNarrow[12345].second = {1.5, 2.5};
    oneNarrowUp[20000 - 1 - 12345].second = {1.5, 2.5};
    QTest::newRow("one record of another column count, in a later read block")
        << oneNarrow << oneNarrowUp;

    // Three-column records are decoded a step of records at a time (1024 of them), in read blocks
    // of 8192: a number listed twice, or two numbers swapped, wherever it falls (the first record,
    // the edges of a step or a block, the last record, the step from 2^31 + 1 down to 2^31 - 2
    // between records 5 and 6), must be seen.
    const int kLong = 9000;
    const auto numberAt = [](int i) { return quint32(0x80000010u - quint32(i) * 3); };
    const auto columnsOf = [](double v) { return QList<double> {v, -v, 1e300 * v}; };
    for (int at : {1, 2, 3, 6, 1023, 1024, 1025, 1026, 8191, 8192, 8193, 8999}) {
        VectorRecords twice;
        QMap<quint32, QList<double>> kept;
        VectorRecords swapped;
        QMap<quint32, QList<double>> sorted;
        for (int i = 0; i < kLong; ++i) {
            const quint32 n = numberAt(i == at ? at - 1 : i);
            twice.append({n, columnsOf(i + 0.25)});
            kept.insert(n, columnsOf(i + 0.25)); // the record listed last wins
            const int from = i == at ? at - 1 : i == at - 1 ? at : i;
            swapped.append({numberAt(from), columnsOf(from + 0.5)});
            sorted.insert(numberAt(from), columnsOf(from + 0.5));
        }
        const auto listOf = [](const QMap<quint32, QList<double>>& map) {
            VectorRecords records;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                records.append({it.key(), it.value()});
            return records;
        };
        QTest::addRow("long list, record %d repeats the one before", at) << twice << listOf(kept);
        QTest::addRow("long list, records %d and %d swapped", at - 1, at)
            << swapped << listOf(sorted);
    }
}

// A chunk file's vector records are taken in whatever order the file lists them, with any
// column counts; of two records of one number the one listed last counts, and what follows the
// section is read from where it begins.
void TestTrackChunk::vectorRecordsInAnyOrderAreRead()
{
    QFETCH(VectorRecords, file);
    QFETCH(VectorRecords, loaded);
    QVERIFY(QDir().mkpath(chunkFolder(Track::MPU9250_ACC_XYZ_RAW)));
    QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_XYZ_RAW, 0), vectorChunkBytes(file)));

    TrackChunk chunk(
        nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_XYZ_RAW, Vector, 0, 0, false, false);
    QVERIFY(chunk.loadSelfFromDisk());
    const VectorSamplePairs pairs = chunk.getVectorSamplePairs(0, Track::kAllSamples);
    QCOMPARE(pairs.first.size(), loaded.size());
    for (int i = 0; i < loaded.size(); ++i) {
        QCOMPARE(pairs.first.at(i), loaded.at(i).first);
        QCOMPARE(pairs.second.at(i), loaded.at(i).second);
    }
    QCOMPARE(chunk.getNumberOfSamples(), quint32(loaded.size()));
    const VariantMapSamplePairs maps = chunk.getVariantMapSamplePairs(0, Track::kAllSamples);
    QCOMPARE(maps.first, QVector<quint32> {3});
    QCOMPARE(chunk.getMaxChunkSamples(), quint32(vectorChunkCapacity(file.size())));
}

// A vector section that ends early, wherever, fails the load and leaves no samples.
void TestTrackChunk::cutVectorSectionFailsTheLoad()
{
    const VectorRecords records {{9, {0.9, -9, 1}}, {7, {0.7, -7, 1}}, {4, {0.4, -4, 1}}};
    const QByteArray bytes = vectorChunkBytes(records);
    const int sectionAt = 8 + 8 + 8 + 4 * 4 + 8 + 8 + 4 + 1 + 4 + 4;
    const int recordBytes = 4 + 4 + 3 * 8;
    QVERIFY(QDir().mkpath(chunkFolder(Track::MPU9250_ACC_XYZ_RAW)));
    for (int cut : {sectionAt + 6, sectionAt + recordBytes + 12, sectionAt + 3 * recordBytes - 1}) {
        QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_XYZ_RAW, 0), bytes.left(cut)));
        TrackChunk chunk(
            nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_XYZ_RAW, Vector, 0, 0, false, false);
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("Damaged record"));
        OrvaniTest::expectMessage(QtCriticalMsg, QStringLiteral(" failed to load chunk!"));
        QVERIFY2(chunk.getVectorSamplePairs(0, Track::kAllSamples).first.isEmpty(),
            qPrintable(QString::number(cut)));
        QVERIFY(!chunk.hasSamplesInMemory());
    }
}

void TestTrackChunk::largeFileIsReadWholeOrFails_data()
{
    QTest::addColumn<bool>("vector");
    QTest::addColumn<quint32>("samples");
    // Bytes cut off the saved file; 0: none; below 0: that many stray bytes added at its end,
    // which nothing reads.
    QTest::addColumn<int>("cutFromTheEnd");

    // Files of some 100 KB (7001 scalar, 3001 three-column samples: counts that are no
    // multiple of anything a decoder takes at once), and files over several read blocks of
    // 256 KiB; a file is read whole or not at all.
    QTest::newRow("scalar, whole") << false << 7001u << 0;
    QTest::newRow("scalar, last record cut") << false << 7001u << 4 + 4 + 4 + 5;
    QTest::newRow("scalar, half of the section") << false << 7001u << 7001 * 12 / 2;
    QTest::newRow("vector, whole") << true << 3001u << 0;
    QTest::newRow("vector, last record cut") << true << 3001u << 4 + 4 + 4 + 9;
    QTest::newRow("vector, half of the section") << true << 3001u << 3001 * 32 / 2;
    QTest::newRow("scalar, several blocks, whole") << false << 60001u << 0;
    QTest::newRow("scalar, several blocks, last record cut") << false << 60001u << 4 + 4 + 4 + 5;
    QTest::newRow("scalar, several blocks, cut in the last") << false << 60001u << 60001 * 12 / 8;
    QTest::newRow("vector, several blocks, whole") << true << 30001u << 0;
    QTest::newRow("vector, several blocks, last record cut") << true << 30001u << 4 + 4 + 4 + 9;
    QTest::newRow("vector, several blocks, cut in the second")
        << true << 30001u << 30001 * 32 - 300 * 1024;
    QTest::newRow("scalar, several blocks, stray bytes after the end") << false << 60001u << -5;
    QTest::newRow("vector, several blocks, stray bytes after the end") << true << 30001u << -13;
}

void TestTrackChunk::largeFileIsReadWholeOrFails()
{
    QFETCH(bool, vector);
    QFETCH(quint32, samples);
    QFETCH(int, cutFromTheEnd);
    const Track::TrackIDs id = vector ? Track::MPU9250_ACC_XYZ_RAW : Track::MPU9250_ACC_X_RAW;
    const auto valueOf = [](quint32 n, int column) { return n * 0.25 - column * 1e6 + 1e-9; };
    {
        auto track = makeTrack(id);
        for (quint32 n = 0; n < samples; ++n) {
            if (vector)
                track->AddVectorSample(n * 3, QList<double> {valueOf(n, 0), valueOf(n, 1), valueOf(n, 2)});
            else
                track->addScalarSample(n * 3, valueOf(n, 0));
        }
        QVERIFY(track->saveToDisk());
    }
    const QString path = chunkFile(id, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    QVERIFY(bytes.size() > 64 * 1024);
    QVERIFY(writeFile(path,
        cutFromTheEnd >= 0 ? bytes.left(bytes.size() - cutFromTheEnd)
                           : bytes + QByteArray(-cutFromTheEnd, '\x7f')));

    TrackChunk chunk(nullptr, kMeasurement, kSerial, id, vector ? Vector : Scalar, 0, 0, false, false);
    if (cutFromTheEnd > 0) {
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("Damaged record"));
        OrvaniTest::expectMessage(QtCriticalMsg, QStringLiteral(" failed to load chunk!"));
        if (vector)
            QVERIFY(chunk.getVectorSamplePairs(0, Track::kAllSamples).first.isEmpty());
        else
            QVERIFY(chunk.getScalarSamplePairs(0, Track::kAllSamples).first.isEmpty());
        QVERIFY(!chunk.hasSamplesInMemory());
        return;
    }
    QVector<quint32> numbers;
    for (quint32 n = 0; n < samples; ++n)
        numbers.append(n * 3);
    if (vector) {
        const VectorSamplePairs pairs = chunk.getVectorSamplePairs(0, Track::kAllSamples);
        QCOMPARE(pairs.first, numbers);
        for (quint32 n = 0; n < samples; ++n)
            QCOMPARE(pairs.second.at(int(n)),
                (QList<double> {valueOf(n, 0), valueOf(n, 1), valueOf(n, 2)}));
    } else {
        const ScalarSamplePairs pairs = chunk.getScalarSamplePairs(0, Track::kAllSamples);
        QCOMPARE(pairs.first, numbers);
        for (quint32 n = 0; n < samples; ++n)
            QCOMPARE(pairs.second.at(int(n)), valueOf(n, 0));
    }
    QCOMPARE(chunk.getNumberOfSamples(), samples);
}

void TestTrackChunk::metadataReadThenLookupLoads()
{
    {
        auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 100);
        for (quint32 n = 20; n < 30; ++n)
            track->addScalarSample(n, n * 0.5);
        QVERIFY(track->saveToDisk());
    }
    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0,
        0xFFFFFFFF, false, false);
    chunk.setLoadMode(Storable::MetaDataOnly);
    QVERIFY(chunk.loadManualFromDisk(chunkFile(Track::MPU9250_ACC_X_RAW, 0)));
    QCOMPARE(chunk.getMinSample(), 20u);
    QCOMPARE(chunk.getMaxSample(), 29u);
    QCOMPARE(chunk.getNumberOfSamples(), 10u);
    QVERIFY(!chunk.hasSamplesInMemory());

    bool exact = false;
    QCOMPARE(chunk.getScalarSample(25, &exact, nullptr, 0, Track::Left, nullptr), 12.5);
    QVERIFY(exact);
    QVERIFY(chunk.hasSamplesInMemory());
}

void TestTrackChunk::damagedFileChangesNothing()
{
    // A scalar section that claims more samples than the file holds.
    ChunkHeader h;
    h.first = 1;
    h.last = 2;
    h.count = 2;
    QByteArray bytes = chunkBytes(h, {{1, 1.0}, {2, 2.0}}, {}, nullptr, nullptr);
    const int countAt = 8 + 8 + 8 + 4 * 4 + 8 + 8 + 4 + 1;
    bytes[countAt] = char(0x7f);
    QVERIFY(QDir().mkpath(chunkFolder(Track::MPU9250_ACC_X_RAW)));
    QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0), bytes));

    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 77,
        false, false);
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("Damaged record"));
    OrvaniTest::expectMessage(QtCriticalMsg, QStringLiteral(" failed to load chunk!"));
    bool exact = false;
    QCOMPARE(chunk.getScalarSample(1, &exact, nullptr, 0, Track::Left, nullptr), 0.0);
    QVERIFY(!exact);
    QCOMPARE(chunk.getMinSample(), 77u);
    QCOMPARE(chunk.getNumberOfSamples(), 0u);
}

void TestTrackChunk::vectorWidthBeyondTheFileFailsTheLoad_data()
{
    QTest::addColumn<quint32>("width"); // values the one vector sample claims; two follow
    QTest::newRow("largest width the reader takes") << quint32(0x0FFFFFFF);
    QTest::newRow("a million values") << quint32(0x00100000);
    // Two values and the bytes after them (maps, capacity) are 24 bytes: 32 are asked for.
    QTest::newRow("a little more than the file holds") << quint32(4);
}

// A vector sample whose width claims more values than the file holds fails the load with a
// damaged-record message, and nothing is allocated for the values that are not there (the
// largest width asked for a 2 GB buffer, which ended the program).
void TestTrackChunk::vectorWidthBeyondTheFileFailsTheLoad()
{
    QFETCH(quint32, width);
    ChunkHeader h;
    h.first = h.last = 5;
    h.count = 1;
    const QByteArray bytes = recordBytes([&](QDataStream& s) {
        s << h.version << qint64(kMeasurement) << qint64(kSerial) << qint32(h.trackId)
          << qint32(h.number) << qint32(h.first) << qint32(h.last) << h.minValue << h.maxValue
          << qint32(h.count) << qint8(h.type) << quint32(0) << quint32(1) << quint32(5) << width
          << 1.0 << 2.0 << QMap<quint32, QVariantMap>() << qint32(99968);
    });
    QVERIFY(QDir().mkpath(chunkFolder(Track::MPU9250_ACC_X_RAW)));
    QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0), bytes));

    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 5,
        false, false);
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("Damaged record.*cut short"));
    QVERIFY(!chunk.loadSelfFromDisk());
    QVERIFY(!chunk.hasSamplesInMemory());
    OrvaniTest::verifyExpectations();
}

void TestTrackChunk::fileReadGivesWhatALoadGives_data()
{
    QTest::addColumn<Records>("records"); // in file order
    QTest::addColumn<bool>("withVectors");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<bool>("direct"); // read straight from the file, or left to a load

    const Records down {{40, 4.0}, {30, -3.0}, {20, 2.5}, {10, 1.0}};
    const Records up {{10, 1.0}, {20, 2.5}, {30, -3.0}, {40, 4.0}};
    const qint64 now = 20180606;
    QTest::newRow("highest first, all") << down << false << now << 0u << 100u << true;
    QTest::newRow("highest first, inner range") << down << false << now << 20u << 30u << true;
    QTest::newRow("highest first, range between numbers") << down << false << now << 11u << 39u << true;
    QTest::newRow("highest first, range on no sample") << down << false << now << 21u << 29u << true;
    QTest::newRow("highest first, range past the end") << down << false << now << 41u << 90u << true;
    QTest::newRow("lowest first") << up << false << now << 15u << 40u << true;
    QTest::newRow("one sample") << Records {{7, 0.5}} << false << now << 7u << 7u << true;
    QTest::newRow("no samples") << Records {} << false << now << 0u << 100u << true;
    QTest::newRow("without maps and capacity") << down << false << qint64(20170927) << 0u << 100u << true;
    QTest::newRow("without capacity") << down << false << qint64(20171004) << 20u << 40u << true;
    QTest::newRow("repeated number") << Records {{30, 3.0}, {20, 2.0}, {20, 9.0}, {10, 1.0}}
                                     << false << now << 0u << 100u << false;
    QTest::newRow("neither order") << Records {{30, 3.0}, {10, 1.0}, {20, 2.0}} << false << now
                                   << 0u << 100u << false;
    QTest::newRow("vector samples too") << down << true << now << 0u << 100u << false;
}

void TestTrackChunk::fileReadGivesWhatALoadGives()
{
    QFETCH(Records, records);
    QFETCH(bool, withVectors);
    QFETCH(qint64, version);
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(bool, direct);
    ChunkHeader h;
    h.version = version;
    spanOf(h, records, 10);
    QMap<quint32, QList<double>> vectors;
    if (withVectors)
        vectors.insert(50, {1.0, 2.0});
    QVERIFY(QDir().mkpath(chunkFolder(Track::MPU9250_ACC_X_RAW)));
    QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0), scalarChunkBytes(h, records, vectors)));

    TrackChunk loaded(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 10,
        false, false);
    const ScalarSamplePairs expected = loaded.getScalarSamplePairs(from, to);

    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 10,
        false, false);
    // Left over from a larger chunk read before: only the answer's entries count.
    TrackChunkScratch scratch;
    scratch.numbers.assign(64, 99);
    scratch.values.assign(64, -99.0);
    int begin = -1;
    int count = -1;
    QCOMPARE(chunk.readScalarsFromFile(from, to, scratch, &begin, &count), direct);
    QVERIFY(!chunk.hasSamplesInMemory());
    if (!direct)
        return;
    QVERIFY(begin >= 0 && count >= 0 && size_t(begin + count) <= scratch.numbers.size());
    const QVector<quint32> numbers(scratch.numbers.begin() + begin, scratch.numbers.begin() + begin + count);
    const QVector<double> values(scratch.values.begin() + begin, scratch.values.begin() + begin + count);
    QCOMPARE(numbers, expected.first);
    QCOMPARE(values, expected.second);

    // A chunk with its samples in memory is read the usual way: they may be newer than the file.
    chunk.getScalarSamplePairs(0, 0);
    QVERIFY(chunk.hasSamplesInMemory());
    QVERIFY(!chunk.readScalarsFromFile(from, to, scratch, &begin, &count));
}

void TestTrackChunk::damagedFileIsLeftToTheLoad()
{
    ChunkHeader h;
    h.version = TrackChunk::kVersionWithVariantMaps; // the file ends after the vector samples
    h.first = 1;
    h.last = 2;
    h.count = 2;
    QByteArray bytes = chunkBytes(h, {{1, 1.0}, {2, 2.0}}, {}, nullptr, nullptr);
    QVERIFY(QDir().mkpath(chunkFolder(Track::MPU9250_ACC_X_RAW)));
    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 1,
        false, false);
    TrackChunkScratch scratch;
    int begin = 0;
    int count = 0;
    QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0), bytes));
    QVERIFY(chunk.readScalarsFromFile(0, 10, scratch, &begin, &count));
    QCOMPARE(count, 2);
    // Cut in the samples, then in the vector count: silently refused (the load reports it).
    for (int cut : {bytes.size() - 12, bytes.size() - 2}) {
        QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0), bytes.left(cut)));
        QVERIFY(!chunk.readScalarsFromFile(0, 10, scratch, &begin, &count));
    }
    // A claimed count beyond the file, and a file that is not there.
    const int countAt = 8 + 8 + 8 + 4 * 4 + 8 + 8 + 4 + 1;
    bytes[countAt] = char(0x7f);
    QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0), bytes));
    QVERIFY(!chunk.readScalarsFromFile(0, 10, scratch, &begin, &count));
    QVERIFY(QFile::remove(chunkFile(Track::MPU9250_ACC_X_RAW, 0)));
    QVERIFY(!chunk.readScalarsFromFile(0, 10, scratch, &begin, &count));
    QVERIFY(!chunk.hasSamplesInMemory());
}

void TestTrackChunk::unknownTypeFailsTheLoad_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("4") << 4;
    QTest::newRow("127") << 127;
    QTest::newRow("-128") << -128;
}

void TestTrackChunk::unknownTypeFailsTheLoad()
{
    QFETCH(int, type);
    ChunkHeader h;
    h.first = 1;
    h.last = 1;
    h.count = 1;
    h.type = qint8(type);
    QVERIFY(QDir().mkpath(chunkFolder(Track::MPU9250_ACC_X_RAW)));
    QVERIFY(writeFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0), chunkBytes(h, {{1, 1.0}}, {}, nullptr, nullptr)));
    for (auto mode : {Storable::MetaDataOnly, Storable::AllData}) {
        TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 77,
            false, false);
        chunk.setLoadMode(mode);
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown type %1").arg(qint8(type))));
        QVERIFY(!chunk.loadManualFromDisk(chunkFile(Track::MPU9250_ACC_X_RAW, 0)));
        QCOMPARE(chunk.getMinSample(), 77u);
        QCOMPARE(chunk.getNumberOfSamples(), 0u);
    }
}

void TestTrackChunk::fullOnTheLastDistinctSample()
{
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 0, 0, false, true);
    QCOMPARE(chunk.getMaxChunkSamples(), 99968u);
    for (quint32 n = 0; n < 99967; ++n)
        QVERIFY(!chunk.AddScalarSample(n, 1.0));
    // Replacing a stored number does not count.
    QVERIFY(!chunk.AddScalarSample(5, 2.0));
    QCOMPARE(chunk.getNumberOfSamples(), 99967u);
    QVERIFY(chunk.AddScalarSample(99967, 1.0));
    QVERIFY(chunk.isFull());
}

void TestTrackChunk::firstSampleMovingDownRekeysTheChunk()
{
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    track->addScalarSample(5, 1.0);
    QCOMPARE(track->getLoadedTrackChunks().keys(), QList<quint32> {5});
    track->addScalarSample(3, 1.0);
    track->addScalarSample(9, 1.0);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 1);
    QCOMPARE(chunks.first()->getMinSample(), 3u);
    QCOMPARE(chunks.first()->getMaxSample(), 9u);
    QCOMPARE(chunks.first()->getNumberOfSamples(), 3u);
    QCOMPARE(track->getLoadedTrackChunks().keys(), QList<quint32> {3});
    QCOMPARE(track->getMinSampleNumber(), 3u);
}

void TestTrackChunk::extremesStartAtTheirLimits()
{
    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 0,
        false, true);
    for (double value : {7.0, 4.0, 2.0})
        chunk.AddScalarSample(quint32(value), value);
    QCOMPARE(chunk.getMinSampleValue(), 2.0);
    QCOMPARE(chunk.getMaxSampleValue(), 7.0);

    TrackChunk negative(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 1, 0,
        false, true);
    negative.AddScalarSample(1, -5.0);
    QCOMPARE(negative.getMinSampleValue(), -5.0);
    QCOMPARE(negative.getMaxSampleValue(), 2.2250738585072014e-308);
}

// Values of a run by their place in it.
using Placed = QMap<int, double>;

void TestTrackChunk::lowestOfARunIsTheFirstLowestValue_data()
{
    // Values added one by one first, then a run of `count` values 1, 2, ... but for those
    // given by place; the chunk's lowest value after it, a zero of the sign expected.
    QTest::addColumn<QVector<double>>("before");
    QTest::addColumn<int>("count");
    QTest::addColumn<Placed>("placed");
    QTest::addColumn<double>("lowest");
    const Placed zeroFirst {{5, 0.0}, {10, -0.0}};
    const Placed negativeZeroFirst {{5, -0.0}, {10, 0.0}};
    QTest::newRow("zero, then negative zero") << QVector<double> {} << 12 << zeroFirst << 0.0;
    QTest::newRow("negative zero, then zero")
        << QVector<double> {} << 12 << negativeZeroFirst << -0.0;
    QTest::newRow("the chunk's lowest is a zero already")
        << QVector<double> {-0.0} << 12 << zeroFirst << -0.0;
    QTest::newRow("a zero, and below it a value in another lane")
        << QVector<double> {} << 12 << Placed {{5, 0.0}, {10, -3.0}} << -3.0;
    QTest::newRow("a zero after the lanes")
        << QVector<double> {} << 10 << Placed {{2, 0.0}, {9, -0.0}} << 0.0;
    QTest::newRow("only after the lanes a zero")
        << QVector<double> {} << 10 << Placed {{9, -0.0}} << -0.0;
}

// A run's values are compared in registers side by side; of equal lowest values (a zero and a
// negative zero) the chunk keeps the one that came first, as one add after the other would.
void TestTrackChunk::lowestOfARunIsTheFirstLowestValue()
{
    QFETCH(QVector<double>, before);
    QFETCH(int, count);
    QFETCH(Placed, placed);
    QFETCH(double, lowest);
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    quint32 number = 1;
    for (double value : qAsConst(before))
        track->addScalarSample(number++, value);
    std::vector<quint32> numbers;
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        numbers.push_back(number++);
        values.push_back(placed.value(i, 1.0 + i));
    }
    TrackChunk::addScalarRun(track.get(), numbers.data(), values.data(), count);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 1);
    const double found = chunks.first()->getMinSampleValue();
    QCOMPARE(found, lowest);
    QCOMPARE(std::signbit(found), std::signbit(lowest));
}

void TestTrackChunk::releaseWaitsForUsageMarks()
{
    FakeClock clock;
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 0, 0, false, true);
    chunk.AddScalarSample(1, 1.0);
    chunk.lockExternal();
    QVERIFY(!chunk.releaseData());
    QVERIFY(chunk.hasSamplesInMemory());

    clock.advance(250);
    chunk.unlockExternal();
    QCOMPARE(chunk.countMsSecondsUnneeded(), quint64(0));
    clock.advance(30);
    QCOMPARE(chunk.countMsSecondsUnneeded(), quint64(30));
    QVERIFY(chunk.releaseData());
    QVERIFY(!chunk.hasSamplesInMemory());
}

void TestTrackChunk::releasedChunkNeverOverwritesItsFile()
{
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    for (quint32 n = 0; n < 10; ++n)
        track->addScalarSample(n, 1.0);
    QVERIFY(track->saveAndReleaseData());
    const QString path = chunkFile(Track::MPU9250_ACC_X_RAW, 0);
    const QByteArray saved = fileBytes(path);
    QVERIFY(!saved.isEmpty());

    TrackChunk* chunk = track->getTrackChunks().first();
    QVERIFY(track->releaseChunk(chunk));
    QVERIFY(!chunk->hasSamplesInMemory());
    QVERIFY(chunk->saveToDisk());
    QCOMPARE(fileBytes(path), saved);
    QCOMPARE(chunk->getNumberOfSamples(), 10u);
    QCOMPARE(chunk->getMinSample(), 0u);
    QCOMPARE(chunk->getMaxSample(), 9u);
}

// A chunk's file stays where the chunk was made: another session selected meanwhile neither
// takes its loads nor its saves (working out the place never reads the settings again).
void TestTrackChunk::chunkStaysInItsSession()
{
    TrackChunk chunk(
        nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 0, false, false);
    for (quint32 n = 0; n < 10; ++n)
        chunk.AddScalarSample(n, n * 0.5);
    QVERIFY(chunk.saveToDisk());
    const QString path = chunkFile(Track::MPU9250_ACC_X_RAW, 0);
    QVERIFY(QFile::exists(path));
    QVERIFY(chunk.releaseData());

    const Session other;
    QVERIFY(other.isValid());
    QVERIFY(!path.startsWith(other.dataPath()));
    QCOMPARE(chunk.getScalarSamplePairs(0, Track::kAllSamples).second.value(9), 4.5);
    chunk.AddScalarSample(10, 5.0);
    QVERIFY(chunk.saveToDisk());
    QVERIFY(!QFile::exists(other.dataPath() + QString::number(kMeasurement, 16)));
    QVERIFY(chunk.releaseData());
    QCOMPARE(chunk.getScalarSamplePairs(0, Track::kAllSamples).first.size(), 11);
}

void TestTrackChunk::rangesOfOneChunk()
{
    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 0,
        false, true);
    for (quint32 n : {5u, 10u, 15u, 20u, 25u})
        chunk.AddScalarSample(n, n * 2.0);
    QCOMPARE(chunk.getScalarSamplePairs(0, 0xFFFFFFFF).first, (QVector<quint32> {5, 10, 15, 20, 25}));
    const ScalarSamplePairs middle = chunk.getScalarSamplePairs(10, 20);
    QCOMPARE(middle.first, (QVector<quint32> {10, 15, 20}));
    QCOMPARE(middle.second, (QVector<double> {20.0, 30.0, 40.0}));
    QVERIFY(chunk.getScalarSamplePairs(11, 14).first.isEmpty());
    QVERIFY(chunk.getScalarSamplePairs(20, 10).first.isEmpty());
}

void TestTrackChunk::emptyChunkAtZeroFailsTheConsistencyCheck()
{
    TrackChunk atZero(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 0,
        false, true);
    OrvaniTest::expectMessage(QtCriticalMsg, QRegularExpression("^ Sanitycheck failed for chunk "));
    QVERIFY(!atZero.sanityCheck());

    TrackChunk atFive(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 1, 5,
        false, true);
    QVERIFY(atFive.sanityCheck());
}

void TestTrackChunk::concurrentUnmarksNeverWrap()
{
    TrackChunk chunk(nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 0,
        false, true);
    // Releases outnumber requests: the count must stop at 0 instead of wrapping, which would
    // pin the chunk in memory for good.
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([&chunk] {
            for (int i = 0; i < kRounds; ++i) {
                chunk.lockExternal();
                chunk.unlockExternal();
                chunk.unlockExternal();
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        QVERIFY(thread->wait(30000));
    QCOMPARE(chunk.getUsageCount(), 0u);
    chunk.lockExternal();
    QCOMPARE(chunk.getUsageCount(), 1u);
}

ORVANI_TEST_MAIN(TestTrackChunk)
#include "tst_trackchunk.moc"
