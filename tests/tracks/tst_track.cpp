#include "Datalayer/ChunkFileWriter.h"
#include "Datalayer/ReleaseWhenSaved.h"
#include "Datalayer/TrackSampleBlock.h"
#include "Datalayer/VectorIndex.h"
#include "FileSizeCap.h"
#include "OrvaniTest.h"
#include "TrackTestSupport.h"

#include <future>

using namespace TrackTest;

namespace {

// A track record as another version of the program wrote it.
struct TrackRecord
{
    qint64 version = 20180606;
    qint8 type = Scalar;
    quint32 id = Track::MPU9250_ACC_X_RAW;
    qint16 downSampling = 1;
    bool isSigned = true;
    qint8 width = 2;
    qint8 config = 0;
    double scale = 1.0;
    QString unit = QStringLiteral("g");
    QString label = QStringLiteral("Acc. X");
    QString varName = QStringLiteral("AccX");
    QList<VectorIndex> columns;
    quint64 measurement = kMeasurement;
    quint64 serial = kSerial;
    QStringList chunkNames;

    QByteArray bytes() const
    {
        return recordBytes([this](QDataStream& s) {
            s << version << type << qint32(id) << downSampling << isSigned << width << config
              << scale << unit << label << varName;
            if (version > 20160612) {
                s << quint32(columns.size());
                for (const VectorIndex& column : columns)
                    s << column;
            }
            if (version > 20170409)
                s << qint64(measurement) << qint64(serial);
            if (version > 20180530) {
                s << qint32(chunkNames.size());
                for (const QString& name : chunkNames)
                    s << name;
            }
        });
    }
};

QString trackFile(quint32 id, quint64 measurement = kMeasurement, quint64 serial = kSerial)
{
    return OrvaniHelper::getDataPath() + QString::number(measurement, 16) + QLatin1Char('/')
        + QString::number(serial, 16) + QLatin1Char('/') + QString::number(measurement, 16)
        + QLatin1Char('_') + QString::number(serial, 16) + QLatin1Char('_')
        + QString::number(id, 16) + QStringLiteral(".bxst");
}

QString chunkName(quint32 id, quint32 number)
{
    return QString::number(kMeasurement, 16) + QLatin1Char('_') + QString::number(kSerial, 16)
        + QLatin1Char('_') + QString::number(id, 16) + QLatin1Char('_') + QString::number(number)
        + QStringLiteral(".bxtc");
}

double valueOf(quint32 sampleNumber)
{
    return sampleNumber * 0.5 - 7.0;
}

void addSamples(Track& track, quint32 from, quint32 count)
{
    for (quint32 n = from; n < from + count; ++n)
        track.addScalarSample(n, valueOf(n));
}

QList<quint32> usageCounts(Track& track)
{
    QList<quint32> counts;
    for (TrackChunk* chunk : track.getTrackChunks())
        counts.append(chunk->getUsageCount());
    return counts;
}

constexpr quint32 kCapacity = TrackSettings::kSamplesPerChunk;

} // namespace

class TestTrack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstSampleOpensChunkZero();
    void fullChunkIsSavedAndClosed();
    void longTrackSurvivesReload();
    void continuesTheLastChunkAfterSaveAndRelease();
    void chunkNumbersStayUnique_data();
    void chunkNumbersStayUnique();
    void requestsLoadAtMostFourChunks();
    void requestStopsAtTheRangeEnd();
    void tracksWithoutIdsAreNotSaved_data();
    void tracksWithoutIdsAreNotSaved();
    void fileIsWrittenByteForByte();
    void recordThatCannotBePutInPlaceLeavesNoTrace_data();
    void recordThatCannotBePutInPlaceLeavesNoTrace();
    void olderFilesAreReadAndRewritten_data();
    void olderFilesAreReadAndRewritten();
    void readingTakesTheCatalogueDescription();
    void damagedRecordLeavesNoTrack();
    void unknownTypeOrIdFailsTheLoad_data();
    void unknownTypeOrIdFailsTheLoad();
    void chunkNamesStayInTheChunkFolder();
    void chunkListedTwiceIsReadOnce_data();
    void chunkListedTwiceIsReadOnce();
    void staleTemporaryChunkFilesGo();
    void removalThenReleaseKeepsTheEdit();
    void emptiedChunkStaysEmptyAfterReload();
    void longRecordingKeepsFewChunksLoaded_data();
    void longRecordingKeepsFewChunksLoaded();
    void closedChunkGoesUnlessSomebodyKeepsIt_data();
    void closedChunkGoesUnlessSomebodyKeepsIt();
    void unloadedTrackStaysReadable();
    void savedSamplesLeaveMemoryInsideAReleaseScope_data();
    void savedSamplesLeaveMemoryInsideAReleaseScope();
    void blockAddsStoreWhatSingleAddsStore_data();
    void blockAddsStoreWhatSingleAddsStore();
    void nextChunkTakesTheRoomOfTheClosedOne_data();
    void nextChunkTakesTheRoomOfTheClosedOne();
    void closedChunkFilesReachTheirPlace_data();
    void closedChunkFilesReachTheirPlace();
    void chunkFilesOnAFullDisk_data();
    void chunkFilesOnAFullDisk();
    void tracksSavedTogetherKeepEverySample_data();
    void tracksSavedTogetherKeepEverySample();
    void recordSavedMeanwhileStaysInPlace_data();
    void recordSavedMeanwhileStaysInPlace();
    void announcedRecordNamesOnlyFilesOnTheDisk_data();
    void announcedRecordNamesOnlyFilesOnTheDisk();
    void chunksFromOneSampleAreAllKept_data();
    void chunksFromOneSampleAreAllKept();
    void streamedTrackReadsBackInWholeChunks_data();
    void streamedTrackReadsBackInWholeChunks();
    void liveSaveOnAFullDiskKeepsWhatWasSaved();

private:
    std::unique_ptr<Session> session;
};

void TestTrack::initTestCase()
{
    // The long tracks log a line per chunk event; only problems matter here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestTrack::init()
{
    session = std::make_unique<Session>();
    QVERIFY(session->isValid());
}

void TestTrack::cleanup()
{
    deliverRegistryCalls();
    session.reset();
}

void TestTrack::firstSampleOpensChunkZero()
{
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    track->addScalarSample(42, 1.0);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 1);
    QCOMPARE(chunks.first()->getChunkNumber(), 0u);
    QCOMPARE(chunks.first()->getMinSample(), 42u);
    QCOMPARE(chunks.first()->getUsageCount(), 1u); // the track's own mark
    QCOMPARE(track->getLoadedTrackChunks().keys(), QList<quint32> {42});

    deliverRegistryCalls();
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    QVERIFY(registry->registeredTrackNames().contains(QStringLiteral("1a2b_c0ffee_110")));
    QVERIFY(registry->registeredChunkNames().contains(QStringLiteral("1a2b_c0ffee_110_0")));
}

void TestTrack::fullChunkIsSavedAndClosed()
{
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    addSamples(*track, 0, kCapacity);
    QVERIFY(QFile::exists(chunkFile(Track::MPU9250_ACC_X_RAW, 0)));
    QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 1); // the next chunk is entered with its first sample
    QCOMPARE(chunks.first()->getUsageCount(), 0u);
    QCOMPARE(chunks.first()->getNumberOfSamples(), kCapacity);

    track->addScalarSample(kCapacity, 1.0);
    chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 2);
    QCOMPARE(chunks.at(1)->getChunkNumber(), 1u);
    QCOMPARE(chunks.at(1)->getMinSample(), kCapacity);
    QCOMPARE(chunks.at(1)->getUsageCount(), 1u);
}

void TestTrack::longTrackSurvivesReload()
{
    constexpr quint32 kSamples = 250000;
    {
        auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
        addSamples(*track, 0, kSamples);
        QVERIFY(track->saveAndReleaseData());
        QCOMPARE(usageCounts(*track), (QList<quint32> {0, 0, 0}));
    }
    auto track = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(track);
    QCOMPARE(track->getNumberOfSamples(), quint64(kSamples));
    QCOMPARE(track->currentSamplesLoaded(), quint64(0)); // headers only
    QCOMPARE(track->getMinSampleNumber(), 0u);
    QCOMPARE(track->getMaxSampleNumber(), kSamples - 1);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 3);
    QCOMPARE(chunks.at(1)->getMinSample(), kCapacity);
    QCOMPARE(chunks.at(2)->getMinSample(), 2 * kCapacity);
    QCOMPARE(chunks.at(2)->getChunkNumber(), 2u);

    // Single samples on both sides of each border.
    for (quint32 n : {0u, kCapacity - 1, kCapacity, 2 * kCapacity - 1, 2 * kCapacity, kSamples - 1}) {
        bool exact = false;
        QCOMPARE(track->getScalarSample(n, &exact, nullptr, 0), valueOf(n));
        QVERIFY(exact);
    }
    // A range across the first border.
    track->requestData(kCapacity - 10, kCapacity + 40);
    const ScalarSamplePairs border = track->getScalarSamplePairs(kCapacity - 10, kCapacity + 40);
    track->releaseData(kCapacity - 10, kCapacity + 40);
    QCOMPARE(border.first.size(), 51);
    for (int i = 0; i < border.first.size(); ++i) {
        QCOMPARE(border.first.at(i), kCapacity - 10 + quint32(i));
        QCOMPARE(border.second.at(i), valueOf(border.first.at(i)));
    }
    // The whole track, chunk by chunk as readers walk it.
    quint64 seen = 0;
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        track->requestData(first, last);
        const ScalarSamplePairs pairs = track->getScalarSamplePairs(first, last);
        track->releaseData(first, last);
        QCOMPARE(pairs.first.first(), quint32(seen));
        QCOMPARE(pairs.second.last(), valueOf(last));
        seen += quint64(pairs.first.size());
    }
    QCOMPARE(seen, quint64(kSamples));
    QCOMPARE(track->getMaxSampleValue(0, kSamples), valueOf(kSamples - 1));
    QCOMPARE(track->getMinSampleValue(100, 200), valueOf(100));

    // Released chunks load again on the next access.
    for (TrackChunk* chunk : track->getTrackChunks())
        QVERIFY(track->releaseChunk(chunk));
    QCOMPARE(track->currentSamplesLoaded(), quint64(0));
    bool exact = false;
    QCOMPARE(track->getScalarSample(kCapacity + 7, &exact, nullptr, 0), valueOf(kCapacity + 7));
    QVERIFY(exact);
    QCOMPARE(track->getScalarSamplePairs(10, 12).second,
        (QVector<double> {valueOf(10), valueOf(11), valueOf(12)}));

    // New samples continue the last chunk, which keeps what it had.
    track->addScalarSample(kSamples, valueOf(kSamples));
    QCOMPARE(track->getTrackChunks().size(), 3);
    QCOMPARE(track->getNumberOfSamples(), quint64(kSamples + 1));
    QCOMPARE(track->getScalarSample(kSamples - 1, nullptr, nullptr, 0), valueOf(kSamples - 1));
}

void TestTrack::continuesTheLastChunkAfterSaveAndRelease()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    addSamples(*track, 0, 6);
    QCOMPARE(usageCounts(*track), (QList<quint32> {0, 1}));
    QVERIFY(track->saveAndReleaseData());
    QCOMPARE(usageCounts(*track), (QList<quint32> {0, 0}));

    // The last chunk is not full: it takes the next samples, marked by the track again.
    TrackChunk* last = track->getTrackChunks().last();
    QVERIFY(track->releaseChunk(last));
    track->addScalarSample(6, valueOf(6));
    QCOMPARE(usageCounts(*track), (QList<quint32> {0, 1}));
    QCOMPARE(last->getNumberOfSamples(), 3u);
    QCOMPARE(track->getScalarSample(4, nullptr, nullptr, 0), valueOf(4));

    // Once full, a new chunk numbered after the existing ones.
    addSamples(*track, 7, 2);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 3);
    QCOMPARE(chunks.at(2)->getChunkNumber(), 2u);
    QCOMPARE(chunks.at(2)->getMinSample(), 8u);
}

void TestTrack::chunkNumbersStayUnique_data()
{
    QTest::addColumn<bool>("listWithGap");
    QTest::newRow("three listed chunks") << false;
    QTest::newRow("listed chunks 0 and 2") << true;
}

void TestTrack::chunkNumbersStayUnique()
{
    QFETCH(bool, listWithGap);
    {
        auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
        addSamples(*track, 0, 3 * kCapacity);
        // The chunk opened after the last full one was never written: it leaves no trace.
        QVERIFY(track->saveAndReleaseData());
        QCOMPARE(track->getTrackChunks().size(), 3);
    }
    if (listWithGap) {
        // A record that lists chunks 0 and 2 only: a new chunk must not reuse number 2.
        TrackRecord record;
        record.chunkNames = QStringList {chunkName(Track::MPU9250_ACC_X_RAW, 0),
            chunkName(Track::MPU9250_ACC_X_RAW, 2)};
        QVERIFY(writeFile(trackFile(Track::MPU9250_ACC_X_RAW), record.bytes()));
    }
    const QByteArray chunkTwo = fileBytes(chunkFile(Track::MPU9250_ACC_X_RAW, 2));
    auto track = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(track);
    track->addScalarSample(3 * kCapacity, 1.0);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.last()->getChunkNumber(), 3u);
    QVERIFY(track->saveToDisk());
    QVERIFY(QFile::exists(chunkFile(Track::MPU9250_ACC_X_RAW, 3)));
    QCOMPARE(fileBytes(chunkFile(Track::MPU9250_ACC_X_RAW, 2)), chunkTwo);
}

void TestTrack::requestsLoadAtMostFourChunks()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 3);
    addSamples(*track, 0, 17); // chunks 0 to 4 full, chunk 5 current with two samples
    QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 6);
    for (int i = 0; i < 5; ++i)
        QVERIFY(track->releaseChunk(chunks.at(i)));

    OrvaniTest::expectMessage(
        QtCriticalMsg, QStringLiteral("Data request wanted to load too many track chunks at once."));
    track->requestData(0, 100);
    QCOMPARE(usageCounts(*track), (QList<quint32> {1, 1, 1, 1, 0, 1}));
    for (int i = 0; i < 4; ++i)
        QVERIFY(chunks.at(i)->hasSamplesInMemory());
    QVERIFY(!chunks.at(4)->hasSamplesInMemory());

    track->releaseData(0, 100);
    QCOMPARE(usageCounts(*track), (QList<quint32> {0, 0, 0, 0, 0, 1}));
}

void TestTrack::requestStopsAtTheRangeEnd()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 3);
    addSamples(*track, 0, 9); // chunks 0, 1, 2 full
    track->requestData(1, 4);
    QCOMPARE(usageCounts(*track), (QList<quint32> {1, 1, 0}));
    track->releaseData(1, 4);
    QCOMPARE(usageCounts(*track), (QList<quint32> {0, 0, 0}));
}

void TestTrack::tracksWithoutIdsAreNotSaved_data()
{
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<quint64>("measurement");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("message");
    QTest::newRow("serial") << quint64(0) << kMeasurement << quint32(Track::MPU9250_ACC_X_RAW)
                            << "Track with DeviceSerial 0 was tried to be stored, aborting!";
    QTest::newRow("measurement") << kSerial << quint64(0) << quint32(Track::MPU9250_ACC_X_RAW)
                                 << "Track with measurementId 0 was tried to be stored, aborting!";
    QTest::newRow("track id") << kSerial << kMeasurement << quint32(0)
                              << "Track with trackId 0 was tried to be stored, aborting!";
}

void TestTrack::tracksWithoutIdsAreNotSaved()
{
    QFETCH(quint64, serial);
    QFETCH(quint64, measurement);
    QFETCH(quint32, id);
    QFETCH(QString, message);
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW, measurement, serial);
    track->setTrackId(id);
    track->addScalarSample(1, 1.0);
    OrvaniTest::expectMessage(QtCriticalMsg, QRegularExpression("^" + message));
    QVERIFY(!track->saveToDisk());
    QVERIFY(!QDir(session->dataPath()).exists());
}

void TestTrack::recordThatCannotBePutInPlaceLeavesNoTrace_data()
{
    QTest::addColumn<bool>("chunksUnflushed"); // chunk files written under TrackChunk::DeferredSync
    QTest::newRow("chunk files flushed one by one") << false;
    QTest::newRow("chunk files flushed with the record") << true;
}

// The record is written beside its file before the chunk files are waited for and put in place
// after: when it cannot be put in place the save fails and leaves nothing half done, and the
// next save, once it can, holds every sample.
void TestTrack::recordThatCannotBePutInPlaceLeavesNoTrace()
{
    QFETCH(bool, chunksUnflushed);
    const QString record = trackFile(Track::MPU9250_ACC_X_RAW);
    {
        auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 100);
        std::unique_ptr<TrackChunk::DeferredSync> scope(
            chunksUnflushed ? new TrackChunk::DeferredSync : nullptr);
        addSamples(*track, 0, 250);
        QVERIFY(QDir().mkpath(record)); // a folder stands where the record goes
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Record not saved: Track \".*\" \\(%1\\): .+")
                                   .arg(QRegularExpression::escape(record))));
        QVERIFY(!track->saveToDisk());
        QVERIFY(QFileInfo(record).isDir());
        const QStringList left = QDir(QFileInfo(record).path())
                                     .entryList({QStringLiteral("*.bxst*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList());
        QVERIFY(QDir(record).removeRecursively());
        QVERIFY(track->saveAndReleaseData());
    }
    auto reread = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(reread);
    QCOMPARE(reread->getNumberOfSamples(), quint64(250));
    QCOMPARE(reread->getTrackChunks().size(), 3);
    bool exact = false;
    QCOMPARE(reread->getScalarSample(249, &exact, nullptr, 0), valueOf(249));
    QVERIFY(exact);
}

void TestTrack::fileIsWrittenByteForByte()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    track->setTrackWidth(2);
    track->setConfigIndex(Track::MODE_HISPEED_HIRANGE);
    track->setDownSamplingFactor(3);
    addSamples(*track, 0, 6);
    QVERIFY(track->saveToDisk());

    TrackRecord record;
    record.downSampling = 3;
    record.config = 4;
    record.scale = 1.0 / 2048.0;
    record.chunkNames = QStringList {QStringLiteral("1a2b_c0ffee_110_0.bxtc"),
        QStringLiteral("1a2b_c0ffee_110_1.bxtc")};
    QCOMPARE(fileBytes(trackFile(Track::MPU9250_ACC_X_RAW)), record.bytes());
    // Both chunks are on disk, the current one saved with the track.
    QVERIFY(QFile::exists(chunkFile(Track::MPU9250_ACC_X_RAW, 1)));
}

void TestTrack::olderFilesAreReadAndRewritten_data()
{
    QTest::addColumn<qint64>("version");
    // Chunk lists came after 20180530, ids after 20170409, columns after 20160612.
    QTest::newRow("20180530") << qint64(20180530);
    QTest::newRow("20170409") << qint64(20170409);
    QTest::newRow("20160612") << qint64(20160612);
}

void TestTrack::olderFilesAreReadAndRewritten()
{
    QFETCH(qint64, version);
    {
        auto track = makeSmallChunkTrack(Track::MPU9250_ACC_XYZ_RAW, 2);
        for (quint32 n = 0; n < 5; ++n)
            track->AddVectorSample(n, QList<double> {double(n), 0.0, 1.0});
        QVERIFY(track->saveAndReleaseData());
    }
    TrackRecord record;
    record.version = version;
    record.type = Vector;
    record.id = Track::MPU9250_ACC_XYZ_RAW;
    record.label = QStringLiteral("Acceleration");
    record.columns = {VectorIndex(QStringLiteral("Stored X"), 2, true, 0.5, QStringLiteral("g"), -1)};
    QVERIFY(writeFile(trackFile(Track::MPU9250_ACC_XYZ_RAW), record.bytes()));

    // The ids of old records come from the track list that reads them.
    auto track = reloadTrack(Track::MPU9250_ACC_XYZ_RAW);
    QVERIFY(track);
    QCOMPARE(track->getNumberOfSamples(), quint64(5));
    QCOMPARE(track->getTrackChunks().size(), 3);
    QCOMPARE(track->getVectorSample(3, nullptr, nullptr, 0, {}), (QList<double> {3.0, 0.0, 1.0}));
    const bool storedColumns = version > 20160612;
    QCOMPARE(track->getVectorLength(), quint8(storedColumns ? 1 : 3));
    QCOMPARE(track->getVectorLabel(0), storedColumns ? QStringLiteral("Stored X") : QStringLiteral("X"));

    // Saved again at once in the current form, with its chunk list.
    QDataStream check(fileBytes(trackFile(Track::MPU9250_ACC_XYZ_RAW)));
    RecordStream::prepare(check);
    qint64 rewritten = 0;
    check >> rewritten;
    QCOMPARE(rewritten, qint64(20180606));
    auto again = reloadTrack(Track::MPU9250_ACC_XYZ_RAW);
    QVERIFY(again);
    QCOMPARE(again->getNumberOfSamples(), quint64(5));
}

void TestTrack::readingTakesTheCatalogueDescription()
{
    TrackRecord record;
    record.unit = QStringLiteral("old unit");
    record.label = QStringLiteral("old label");
    record.type = Vector;
    record.width = 3;
    record.config = 2;
    record.scale = 9.0;
    QVERIFY(QDir().mkpath(OrvaniHelper::getDataPath() + QStringLiteral("1a2b/c0ffee")));
    QVERIFY(writeFile(trackFile(Track::MPU9250_ACC_X_RAW), record.bytes()));

    auto track = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(track);
    QCOMPARE(track->getUnit(), QStringLiteral("g"));
    QCOMPARE(track->getLabel(), QStringLiteral("Acc. X"));
    QCOMPARE(track->getType(), Vector);
    QVERIFY(track->saveToDisk());
    TrackRecord expected = record;
    expected.unit = QStringLiteral("g");
    expected.label = QStringLiteral("Acc. X");
    expected.scale = 1.0; // the catalogue's
    QCOMPARE(fileBytes(trackFile(Track::MPU9250_ACC_X_RAW)), expected.bytes());
}

void TestTrack::damagedRecordLeavesNoTrack()
{
    TrackRecord record;
    record.chunkNames = QStringList {QStringLiteral("x")};
    QByteArray bytes = record.bytes();
    bytes.chop(3); // the last name cut short
    QVERIFY(QDir().mkpath(OrvaniHelper::getDataPath() + QStringLiteral("1a2b/c0ffee")));
    QVERIFY(writeFile(trackFile(Track::MPU9250_ACC_X_RAW), bytes));

    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("^Damaged record"));
    QVERIFY(!reloadTrack(Track::MPU9250_ACC_X_RAW));
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("^Damaged record"));

    QDataStream stream(bytes);
    RecordStream::prepare(stream);
    Track* read = reinterpret_cast<Track*>(1);
    stream >> read;
    QVERIFY(!read);
}

void TestTrack::unknownTypeOrIdFailsTheLoad_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("reason");
    QTest::newRow("type 4") << 4 << quint32(Track::MPU9250_ACC_X_RAW) << QStringLiteral("unknown type 4");
    QTest::newRow("type -1") << -1 << quint32(Track::MPU9250_ACC_X_RAW) << QStringLiteral("unknown type -1");
    QTest::newRow("id in no catalogue") << int(Scalar) << quint32(0x7777) << QStringLiteral("unknown track id 30583");
    QTest::newRow("id beyond 16 bits") << int(Scalar) << quint32(0x10110) << QStringLiteral("unknown track id 65808");
}

void TestTrack::unknownTypeOrIdFailsTheLoad()
{
    QFETCH(int, type);
    QFETCH(quint32, id);
    QFETCH(QString, reason);
    TrackRecord record;
    record.type = qint8(type);
    record.id = id;
    QVERIFY(QDir().mkpath(OrvaniHelper::getDataPath() + QStringLiteral("1a2b/c0ffee")));
    QVERIFY(writeFile(trackFile(Track::MPU9250_ACC_X_RAW), record.bytes()));
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason)));
    QVERIFY(!reloadTrack(Track::MPU9250_ACC_X_RAW));
}

void TestTrack::chunkNamesStayInTheChunkFolder()
{
    // A chunk elsewhere in the session, named with folders by a crafted track file.
    {
        auto other = makeTrack(Track::MPU9250_ACC_X_RAW, 0x77, kSerial);
        addSamples(*other, 0, 5);
        QVERIFY(other->saveAndReleaseData());
    }
    TrackRecord record;
    record.chunkNames = QStringList {QStringLiteral("../../../77/c0ffee/110/77_c0ffee_110_0.bxtc")};
    // The track's own chunk folder exists, so that the path through it resolves.
    QVERIFY(QDir().mkpath(OrvaniHelper::getDataPath() + QStringLiteral("1a2b/c0ffee/110")));
    QVERIFY(writeFile(trackFile(Track::MPU9250_ACC_X_RAW), record.bytes()));
    auto track = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(track);
    // Looked up in the track's own folder only, where there is no such file.
    QCOMPARE(track->getNumberOfSamples(), quint64(0));
    QCOMPARE(track->getTrackChunks().size(), 1);
    QCOMPARE(track->getTrackChunks().first()->getMinSample(), 0xFFFFFFFFu);
}

void TestTrack::chunkListedTwiceIsReadOnce_data()
{
    // A damaged record: a later entry from the same first sample used to replace the first one
    // in the track's chunk map, unowned (a leak the leak check of the fuzzed loader reported).
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<quint64>("samples");
    QTest::addColumn<bool>("warned");
    const QString file = chunkName(Track::MPU9250_ACC_X_RAW, 0);
    QTest::newRow("entries without a file") << QStringList {QString(), QString(), QString()}
                                            << quint64(0) << false;
    QTest::newRow("one file twice") << QStringList {file, file} << quint64(5) << true;
    QTest::newRow("file between empty entries")
        << QStringList {QString(), file, QString(), file} << quint64(5) << true;
}

void TestTrack::chunkListedTwiceIsReadOnce()
{
    QFETCH(QStringList, names);
    QFETCH(quint64, samples);
    QFETCH(bool, warned);
    {
        auto written = makeTrack(Track::MPU9250_ACC_X_RAW);
        addSamples(*written, 0, 5);
        QVERIFY(written->saveAndReleaseData());
    }
    TrackRecord record;
    record.chunkNames = names;
    QVERIFY(writeFile(trackFile(Track::MPU9250_ACC_X_RAW), record.bytes()));
    if (warned)
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Track record lists a second chunk from sample 0")));
    auto track = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(track);
    QCOMPARE(track->getNumberOfSamples(), samples);
    QVERIFY(track->getTrackChunks().size() <= 2);
}

void TestTrack::staleTemporaryChunkFilesGo()
{
    {
        auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
        addSamples(*track, 0, 5);
        QVERIFY(track->saveAndReleaseData());
    }
    const QString folder = OrvaniHelper::getDataPath() + QStringLiteral("1a2b/c0ffee/110/");
    const QString stale = folder + chunkName(Track::MPU9250_ACC_X_RAW, 0) + QStringLiteral(".aB3dE9");
    const QString young = folder + chunkName(Track::MPU9250_ACC_X_RAW, 1) + QStringLiteral(".Zx81pQ");
    const QString other = folder + QStringLiteral("notes.txt.aB3dE9");
    for (const QString& path : {stale, young, other})
        QVERIFY(writeFile(path, QByteArray("half a chunk")));
    QFile old(stale);
    QVERIFY(old.open(QIODevice::ReadWrite));
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    old.close();

    auto track = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(track);
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFileInfo::exists(young)); // a save that may still be running keeps its file
    QVERIFY(QFileInfo::exists(other));
    QCOMPARE(track->getNumberOfSamples(), quint64(5));
}

void TestTrack::removalThenReleaseKeepsTheEdit()
{
    // Samples removed from a saved chunk; the release pass comes before the caller saves.
    {
        auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
        addSamples(*track, 0, 40);
        QVERIFY(track->saveAndReleaseData());
        track->requestData(0, Track::kAllSamples);
        const QSet<TrackChunk*> changed = track->removeSamples(10, 19);
        QCOMPARE(changed.size(), 1);
        TrackChunk* chunk = *changed.begin();
        track->releaseData(0, Track::kAllSamples);
        // The release writes the edit first; the save then has nothing left to write.
        QVERIFY(track->releaseChunk(chunk));
        QVERIFY(!chunk->hasSamplesInMemory());
        QVERIFY(chunk->saveToDisk());
    }
    auto reloaded = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(reloaded);
    reloaded->requestData(0, Track::kAllSamples);
    const ScalarSamplePairs pairs = reloaded->getScalarSamplePairs();
    reloaded->releaseData(0, Track::kAllSamples);
    QCOMPARE(pairs.first.size(), 30);
    QVERIFY(!pairs.first.contains(10));
    QVERIFY(!pairs.first.contains(19));
    QCOMPARE(reloaded->getNumberOfSamples(), quint64(30));
}

void TestTrack::emptiedChunkStaysEmptyAfterReload()
{
    // Three chunks on disk; every sample of the middle one is removed and the track saved.
    constexpr quint32 kSamples = 2 * kCapacity + 100;
    {
        auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
        addSamples(*track, 0, kSamples);
        QVERIFY(track->saveAndReleaseData());
    }
    {
        auto track = reloadTrack(Track::MPU9250_ACC_X_RAW);
        QVERIFY(track);
        track->requestData(0, Track::kAllSamples);
        const QSet<TrackChunk*> changed = track->removeSamples(kCapacity, 2 * kCapacity - 1);
        QCOMPARE(changed.size(), 1);
        for (TrackChunk* chunk : changed) {
            QCOMPARE(chunk->getNumberOfSamples(), 0u);
            QVERIFY(chunk->saveToDisk());
        }
        track->releaseData(0, Track::kAllSamples);
        QVERIFY(track->saveAndReleaseData());
    }

    auto reloaded = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(reloaded);
    QCOMPARE(reloaded->getNumberOfSamples(), quint64(kSamples - kCapacity));
    QCOMPARE(reloaded->getTrackChunks().size(), 2);
    reloaded->requestData(0, Track::kAllSamples);
    const ScalarSamplePairs pairs = reloaded->getScalarSamplePairs();
    reloaded->releaseData(0, Track::kAllSamples);
    QCOMPARE(pairs.first.size(), int(kSamples - kCapacity));
    QCOMPARE(pairs.first.at(int(kCapacity) - 1), kCapacity - 1);
    QCOMPARE(pairs.first.at(int(kCapacity)), 2 * kCapacity);
    QCOMPARE(pairs.second.last(), valueOf(kSamples - 1));
    // The emptied chunk's file is gone, not just left out of the record.
    QVERIFY(!QFile::exists(chunkFile(Track::MPU9250_ACC_X_RAW, 1)));

}

void TestTrack::longRecordingKeepsFewChunksLoaded_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<quint32>("samples");
    QTest::addColumn<bool>("deferred"); // inside a TrackChunk::DeferredSync scope, as an upload
    QTest::newRow("ten million scalar samples")
        << int(Track::MPU9250_ACC_X_RAW) << 10000000u << false;
    QTest::newRow("a million three-column samples")
        << int(Track::MPU9250_ACC_XYZ_RAW) << 1000000u << false;
    QTest::newRow("ten million scalar samples, files synced with the record")
        << int(Track::MPU9250_ACC_X_RAW) << 10000000u << true;
    QTest::newRow("a million three-column samples, files synced with the record")
        << int(Track::MPU9250_ACC_XYZ_RAW) << 1000000u << true;
}

// Written with the registry's normal release interval, which no pass reaches while the samples
// arrive: only the chunks' own release keeps memory bounded.
void TestTrack::longRecordingKeepsFewChunksLoaded()
{
    QFETCH(int, id);
    QFETCH(quint32, samples);
    QFETCH(bool, deferred);
    QCOMPARE(TrackChunkRegistry::getInstance()->getReleasePeriodMs(),
        TrackChunkRegistry::kReleasePeriodMs);
    const auto trackId = Track::TrackIDs(id);
    const bool vector = trackId == Track::MPU9250_ACC_XYZ_RAW;
    int mostLoaded = 0;
    {
        auto track = makeTrack(trackId);
        std::unique_ptr<TrackChunk::DeferredSync> scope(
            deferred ? new TrackChunk::DeferredSync : nullptr);
        for (quint32 n = 0; n < samples; ++n) {
            if (vector)
                track->AddVectorSample(n, QList<double> {valueOf(n), -valueOf(n), 0.25});
            else
                track->addScalarSample(n, valueOf(n));
            if (n % kCapacity == 0) {
                int inMemory = 0;
                for (TrackChunk* chunk : track->getTrackChunks())
                    inMemory += chunk->hasSamplesInMemory() ? 1 : 0;
                mostLoaded = qMax(mostLoaded, qMax(inMemory, track->getLoadedChunkCount()));
            }
        }
        QCOMPARE(track->getTrackChunks().size(), int((samples + kCapacity - 1) / kCapacity));
        QVERIFY(track->saveAndReleaseData());
    }
    // Inside the scope up to two full chunks keep their samples while their files are on the
    // chunk file writer's way, when the disk is slow.
    const int allowed = deferred ? 3 : 2;
    QVERIFY2(mostLoaded <= allowed,
        qPrintable(QStringLiteral("%1 chunks loaded").arg(mostLoaded)));

    // Every sample is back after a reload, chunk by chunk.
    auto track = reloadTrack(trackId);
    QVERIFY(track);
    QCOMPARE(track->getNumberOfSamples(), quint64(samples));
    quint32 next = 0;
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        track->requestData(first, last);
        if (vector) {
            const VectorSamplePairs pairs = track->getVectorSamplePairs(first, last);
            for (int i = 0; i < pairs.first.size(); ++i, ++next) {
                QCOMPARE(pairs.first.at(i), next);
                QCOMPARE(pairs.second.at(i), (QList<double> {valueOf(next), -valueOf(next), 0.25}));
            }
        } else {
            const ScalarSamplePairs pairs = track->getScalarSamplePairs(first, last);
            for (int i = 0; i < pairs.first.size(); ++i, ++next) {
                QCOMPARE(pairs.first.at(i), next);
                QCOMPARE(pairs.second.at(i), valueOf(next));
            }
        }
        track->releaseData(first, last);
        QVERIFY(track->releaseChunk(chunk));
    }
    QCOMPARE(next, samples);
}

void TestTrack::closedChunkGoesUnlessSomebodyKeepsIt_data()
{
    QTest::addColumn<bool>("readerOnFirst");
    QTest::addColumn<int>("edition");
    QTest::addColumn<QList<bool>>("inMemory");
    QTest::newRow("nobody reads") << false << int(OrvaniHelper::VANTU)
                                  << QList<bool> {false, false, false, true};
    QTest::newRow("a reader holds the first chunk")
        << true << int(OrvaniHelper::VANTU) << QList<bool> {true, false, false, true};
    QTest::newRow("the football edition keeps what it loaded")
        << false << int(OrvaniHelper::GORAL) << QList<bool> {true, true, true, true};
}

void TestTrack::closedChunkGoesUnlessSomebodyKeepsIt()
{
    QFETCH(bool, readerOnFirst);
    QFETCH(int, edition);
    QFETCH(QList<bool>, inMemory);
    Helper::getInstance()->setSetting(QStringLiteral("selectedApp"), edition);
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    addSamples(*track, 0, 1);
    if (readerOnFirst)
        track->requestData(0, 0);
    addSamples(*track, 1, 12); // chunks 0 to 2 full, chunk 3 current with one sample
    QList<bool> held;
    for (TrackChunk* chunk : track->getTrackChunks())
        held.append(chunk->hasSamplesInMemory());
    Helper::getInstance()->setSetting(QStringLiteral("selectedApp"), OrvaniHelper::VANTU);
    QCOMPARE(held, inMemory);
    QCOMPARE(track->getLoadedChunkCount(), int(inMemory.count(true)));
    // Released chunks answer from their files.
    QCOMPARE(track->getScalarSample(5, nullptr, nullptr, 0), valueOf(5));
    if (readerOnFirst)
        track->releaseData(0, 0);
    QVERIFY(track->saveAndReleaseData());
}

// Unloading takes the samples out of memory, never the chunks out of the track: a track that
// stays must read what it holds and must not save a record without its chunk files.
void TestTrack::unloadedTrackStaysReadable()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    addSamples(*track, 0, 10); // chunks 0 and 1 full, chunk 2 current
    QVERIFY(track->saveAndReleaseData());
    addSamples(*track, 10, 1); // not saved yet
    track->requestData(4, 4); // a reader holds chunk 1
    QVERIFY(track->unloadData());
    QList<bool> held;
    for (TrackChunk* chunk : track->getTrackChunks())
        held.append(chunk->hasSamplesInMemory());
    QCOMPARE(held, (QList<bool> {false, true, false}));
    track->releaseData(4, 4);
    QCOMPARE(track->getNumberOfSamples(), quint64(11));
    QCOMPARE(track->getScalarSamplePairs(0, 10).second.size(), 11);
    QCOMPARE(track->getScalarSample(10, nullptr, nullptr, 0), valueOf(10));

    // Saved again after the unload, the record still lists every chunk.
    QVERIFY(track->unloadData());
    QVERIFY(track->saveToDisk());
    track.reset();
    auto reloaded = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(reloaded);
    const ScalarSamplePairs pairs = reloaded->getScalarSamplePairs(0, 10);
    QCOMPARE(pairs.first.size(), 11);
    for (int i = 0; i < pairs.first.size(); ++i)
        QCOMPARE(pairs.second.at(i), valueOf(pairs.first.at(i)));
}

void TestTrack::savedSamplesLeaveMemoryInsideAReleaseScope_data()
{
    QTest::addColumn<bool>("scope");
    QTest::addColumn<bool>("lockedForReleases");
    QTest::addColumn<QList<bool>>("inMemory");
    QTest::newRow("outside a scope the last chunk stays")
        << false << false << QList<bool> {false, false, true};
    QTest::newRow("inside a scope nothing stays") << true << false
                                                  << QList<bool> {false, false, false};
    QTest::newRow("a track locked for releases keeps its chunk")
        << true << true << QList<bool> {false, false, true};
}

// A run that writes many outputs drops each one's samples as it saves it, except where a track
// is being worked on in several passes; the track reads and continues as before.
void TestTrack::savedSamplesLeaveMemoryInsideAReleaseScope()
{
    QFETCH(bool, scope);
    QFETCH(bool, lockedForReleases);
    QFETCH(QList<bool>, inMemory);
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    addSamples(*track, 0, 10); // chunks 0 and 1 full, chunk 2 current with two samples
    if (lockedForReleases)
        track->lockChunkRelease();
    {
        std::unique_ptr<ReleaseWhenSaved> releasing;
        if (scope)
            releasing = std::make_unique<ReleaseWhenSaved>();
        QVERIFY(track->saveAndReleaseData());
    }
    QList<bool> held;
    for (TrackChunk* chunk : track->getTrackChunks())
        held.append(chunk->hasSamplesInMemory());
    QCOMPARE(held, inMemory);
    QCOMPARE(track->getLoadedChunkCount(), int(inMemory.count(true)));
    if (lockedForReleases)
        track->unlockChunkRelease();

    // The next sample goes on in the last chunk; every sample reads back, also after a reload.
    track->addScalarSample(10, valueOf(10));
    QCOMPARE(track->getTrackChunks().size(), 3);
    QCOMPARE(track->getTrackChunks().last()->getNumberOfSamples(), 3u);
    QVERIFY(track->saveAndReleaseData());
    track.reset();
    auto reloaded = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(reloaded);
    const ScalarSamplePairs pairs = reloaded->getScalarSamplePairs(0, 10);
    QCOMPARE(pairs.first.size(), 11);
    for (int i = 0; i < pairs.first.size(); ++i) {
        QCOMPARE(pairs.first.at(i), quint32(i));
        QCOMPARE(pairs.second.at(i), valueOf(quint32(i)));
    }
}

namespace {

// What a track holds, chunk by chunk: number, first and last sample number, count, and every
// sample as "number:values".
QStringList chunkContents(Track& track)
{
    QStringList out;
    for (TrackChunk* chunk : track.getTrackChunks()) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        QString text = QStringLiteral("chunk %1 [%2..%3] %4:")
                           .arg(chunk->getChunkNumber())
                           .arg(first)
                           .arg(last)
                           .arg(chunk->getNumberOfSamples());
        track.requestData(first, last);
        if (track.getType() == Vector) {
            const VectorSamplePairs pairs = chunk->getVectorSamplePairs(0, Track::kAllSamples);
            for (int i = 0; i < pairs.first.size(); ++i) {
                text += QStringLiteral(" %1:").arg(pairs.first.at(i));
                for (double v : pairs.second.at(i))
                    text += QString::number(v) + QLatin1Char('/');
            }
        } else {
            const ScalarSamplePairs pairs = chunk->getScalarSamplePairs(0, Track::kAllSamples);
            for (int i = 0; i < pairs.first.size(); ++i)
                text += QStringLiteral(" %1:%2").arg(pairs.first.at(i)).arg(pairs.second.at(i));
        }
        track.releaseData(first, last);
        out.append(text);
    }
    return out;
}

} // namespace

void TestTrack::blockAddsStoreWhatSingleAddsStore_data()
{
    QTest::addColumn<bool>("vector");
    QTest::addColumn<QList<quint32>>("numbers");
    // Sizes of the blocks the numbers are added in, one after the other.
    QTest::addColumn<QList<int>>("blocks");
    // After this many blocks the track is saved and every chunk released (-1: never).
    QTest::addColumn<int>("releaseAfter");
    // Samples a chunk holds.
    QTest::addColumn<int>("chunkSamples");
    QList<quint32> upTo13;
    for (quint32 n = 0; n < 13; ++n)
        upTo13.append(n);
    // 40 ascending numbers from `first`, but at `at` a number that does not come after the one
    // before it: a run is checked eight numbers at a time, so the place in a step matters.
    const auto breakAt = [](quint32 first, int at, qint64 step) {
        QList<quint32> numbers;
        for (int i = 0; i < 40; ++i)
            numbers.append(quint32(qint64(first) + i + (i >= at ? step : 0)));
        return numbers;
    };
    for (bool vector : {false, true}) {
        const char* kind = vector ? "vector" : "scalar";
        for (int at : {9, 12, 13, 16, 33}) {
            QTest::addRow("%s, a repeated number at %d of a long run", kind, at)
                << vector << breakAt(100, at, -1) << QList<int> {40} << -1 << 64;
            QTest::addRow("%s, an earlier number at %d of a long run", kind, at)
                << vector << breakAt(100, at, -5) << QList<int> {40} << -1 << 64;
        }
        // Numbers above 2^31 are later than those below, not earlier.
        QTest::addRow("%s, a long run across 2^31", kind)
            << vector << breakAt(0x7FFFFFF0u, 40, 0) << QList<int> {40} << -1 << 64;
        QTest::addRow("%s, from above 2^31 back below it in a long run", kind)
            << vector << breakAt(0x80000000u, 20, -0x24) << QList<int> {40} << -1 << 64;
    }
    // Chunks of 4 samples.
    for (bool vector : {false, true}) {
        const char* kind = vector ? "vector" : "scalar";
        QTest::addRow("%s, blocks across chunk borders", kind)
            << vector << upTo13 << QList<int> {3, 5, 5} << -1 << 4;
        QTest::addRow("%s, one block fills several chunks", kind)
            << vector << upTo13 << QList<int> {13} << -1 << 4;
        QTest::addRow("%s, blocks end where chunks fill", kind)
            << vector << upTo13.mid(0, 8) << QList<int> {4, 4} << -1 << 4;
        QTest::addRow("%s, a number repeated across a chunk border", kind)
            << vector << QList<quint32> {0, 1, 2, 3, 3, 4, 5} << QList<int> {7} << -1 << 4;
        QTest::addRow("%s, a number repeated inside a chunk", kind)
            << vector << QList<quint32> {0, 1, 1, 2, 3, 4, 5} << QList<int> {7} << -1 << 4;
        QTest::addRow("%s, out of order", kind)
            << vector << QList<quint32> {2, 0, 1, 5, 3, 4, 4, 9, 8} << QList<int> {9} << -1 << 4;
        // An ascending stretch goes in at once: what comes after it still lands in place.
        QTest::addRow("%s, ascending, then an earlier and a repeated number", kind)
            << vector << QList<quint32> {0, 1, 2, 3, 5, 7, 6, 7, 8, 10, 9} << QList<int> {11} << -1
            << 4;
        QTest::addRow("%s, continued after save and release", kind)
            << vector << upTo13 << QList<int> {6, 7} << 1 << 4;
        QTest::addRow("%s, empty blocks", kind)
            << vector << upTo13.mid(0, 5) << QList<int> {0, 5, 0} << -1 << 4;
    }
}

// A block add must put every sample where the same single adds put it: in the same chunk, in
// the same order, a repeated number replaced in the chunk being written only.
void TestTrack::blockAddsStoreWhatSingleAddsStore()
{
    QFETCH(bool, vector);
    QFETCH(QList<quint32>, numbers);
    QFETCH(QList<int>, blocks);
    QFETCH(int, releaseAfter);
    QFETCH(int, chunkSamples);
    const Track::TrackIDs id = vector ? Track::MPU9250_ACC_XYZ_RAW : Track::MPU9250_ACC_X_RAW;
    auto single = makeSmallChunkTrack(id, chunkSamples, kMeasurement);
    auto inBlocks = makeSmallChunkTrack(id, chunkSamples, kMeasurement + 1);
    // Each input a value of its own, so a replaced sample shows which one won.
    auto valueAt = [](int i) { return i + 0.25; };
    auto releaseAll = [](Track& track) {
        QVERIFY(track.saveAndReleaseData());
        for (TrackChunk* chunk : track.getTrackChunks())
            QVERIFY(track.releaseChunk(chunk));
    };

    int at = 0;
    for (int b = 0; b < blocks.size(); ++b) {
        TrackSampleBlock block;
        block.columns = vector ? 3 : 1;
        for (int i = at; i < at + blocks.at(b); ++i) {
            const double v = valueAt(i);
            block.numbers.push_back(numbers.at(i));
            if (vector) {
                single->AddVectorSample(numbers.at(i), QList<double> {v, -v, 0.5});
                block.values.insert(block.values.end(), {v, -v, 0.5});
            } else {
                single->addScalarSample(numbers.at(i), v);
                block.values.push_back(v);
            }
        }
        TrackChunk::addBlock(inBlocks.get(), block);
        QVERIFY(block.isEmpty());
        at += blocks.at(b);
        if (b + 1 == releaseAfter) {
            releaseAll(*single);
            releaseAll(*inBlocks);
        }
    }
    QCOMPARE(at, numbers.size());

    const QStringList expected = chunkContents(*single);
    QCOMPARE(chunkContents(*inBlocks), expected);
    QCOMPARE(inBlocks->getLoadedChunkCount(), single->getLoadedChunkCount());
    // And the same in the files.
    QVERIFY(single->saveAndReleaseData());
    QVERIFY(inBlocks->saveAndReleaseData());
    single.reset();
    inBlocks.reset();
    auto reloaded = reloadTrack(id, kMeasurement + 1);
    QVERIFY(reloaded);
    QCOMPARE(chunkContents(*reloaded), expected);
}

void TestTrack::nextChunkTakesTheRoomOfTheClosedOne_data()
{
    QTest::addColumn<bool>("vector");
    QTest::addColumn<bool>("blockAdds");
    // A reader took the closed chunk's samples (arrays shared with the chunk) before it closed.
    QTest::addColumn<bool>("readerHoldsSamples");
    QTest::addColumn<QStringList>("expected");
    const QStringList scalar {QStringLiteral("chunk 0 [10..13] 4: 10:10.5 11:11.5 12:12.5 13:13.5"),
        QStringLiteral("chunk 1 [20..21] 2: 20:20.5 21:21.5")};
    const QStringList vector {
        QStringLiteral("chunk 0 [10..13] 4: 10:10.5/-10.5/21/ 11:11.5/-11.5/23/ 12:12.5/-12.5/25/ "
                       "13:13.5/-13.5/27/"),
        QStringLiteral("chunk 1 [20..21] 2: 20:20.5/-20.5/41/ 21:21.5/-21.5/43/")};
    for (bool blocks : {false, true}) {
        for (bool holds : {false, true}) {
            const char* how = blocks ? "block adds" : "single adds";
            const char* reader = holds ? ", a reader holds the closed samples" : "";
            QTest::addRow("scalar, %s%s", how, reader) << false << blocks << holds << scalar;
            QTest::addRow("vector, %s%s", how, reader) << true << blocks << holds << vector;
        }
    }
}

// A full chunk that closes and goes hands its arrays' room to the chunk opened after it: the new
// chunk holds its own samples only, in memory and on disk, and samples a reader took of the
// closed chunk stay as they were.
void TestTrack::nextChunkTakesTheRoomOfTheClosedOne()
{
    QFETCH(bool, vector);
    QFETCH(bool, blockAdds);
    QFETCH(bool, readerHoldsSamples);
    QFETCH(QStringList, expected);
    const Track::TrackIDs id = vector ? Track::MPU9250_ACC_XYZ_RAW : Track::MPU9250_ACC_X_RAW;
    auto track = makeSmallChunkTrack(id, 4, kMeasurement);
    auto add = [&](const QList<quint32>& numbers) {
        TrackSampleBlock block;
        block.columns = vector ? 3 : 1;
        for (quint32 n : numbers) {
            const double v = n + 0.5;
            block.numbers.push_back(n);
            if (vector)
                block.values.insert(block.values.end(), {v, -v, 2 * v});
            else
                block.values.push_back(v);
            if (!blockAdds && vector)
                track->AddVectorSample(n, QList<double> {v, -v, 2 * v});
            else if (!blockAdds)
                track->addScalarSample(n, v);
        }
        if (blockAdds)
            TrackChunk::addBlock(track.get(), block);
    };

    add({10, 11, 12});
    TrackChunk* closing = track->getTrackChunks().constFirst();
    ScalarSamplePairs heldScalar;
    VectorSamplePairs heldVector;
    if (readerHoldsSamples) {
        heldScalar = closing->getScalarSamplePairs(0, Track::kAllSamples);
        heldVector = closing->getVectorSamplePairs(0, Track::kAllSamples);
    }
    add({13, 20, 21});
    // Nobody marks the full chunk: its samples went when it closed.
    QVERIFY(!closing->hasSamplesInMemory());
    QCOMPARE(chunkContents(*track), expected);
    if (readerHoldsSamples) {
        const QVector<quint32> numbers {10, 11, 12};
        QCOMPARE(vector ? heldVector.first : heldScalar.first, numbers);
        if (vector)
            QCOMPARE(heldVector.second.at(2), (QList<double> {12.5, -12.5, 25.0}));
        else
            QCOMPARE(heldScalar.second, (QVector<double> {10.5, 11.5, 12.5}));
    }

    QVERIFY(track->saveAndReleaseData());
    track.reset();
    auto reloaded = reloadTrack(id, kMeasurement);
    QVERIFY(reloaded);
    QCOMPARE(chunkContents(*reloaded), expected);
}

ORVANI_TEST_MAIN(TestTrack)
namespace {

enum class Obstacle { None, FolderAtTheSecondFile, SecondChunkChanges, TrackGoesUnsaved };
enum class SavedTogether { None, FolderAtTheCurrentFile, NoTrackId, FolderAtTheRecord };

// The files in the device's folder of track records, temporary ones included.
QStringList recordFolderEntries()
{
    return QDir(QFileInfo(trackFile(Track::MPU9250_ACC_X_RAW)).path())
        .entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The track whose full save the hook runs while the announced record is on its way.
Track* g_savedMeanwhile = nullptr;
bool g_savedImmediately = false; // by the base's save, as a replacement of samples saves
void saveMeanwhile()
{
    if (!g_savedMeanwhile)
        return;
    if (!g_savedImmediately) {
        QVERIFY(g_savedMeanwhile->saveToDisk());
        return;
    }
    for (TrackChunk* chunk : g_savedMeanwhile->getTrackChunks())
        QVERIFY(chunk->saveToDisk());
    QVERIFY(g_savedMeanwhile->saveToDiskImmediate());
}

// The files in the track's chunk folder, temporary ones included.
QStringList chunkFolderEntries(quint32 trackId)
{
    return QDir(chunkFolder(trackId)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList chunkFileNames(quint32 trackId, quint32 count)
{
    QStringList names;
    for (quint32 n = 0; n < count; ++n)
        names.append(QFileInfo(chunkFile(trackId, n)).fileName());
    return names;
}

} // namespace

void TestTrack::closedChunkFilesReachTheirPlace_data()
{
    QTest::addColumn<bool>("deferred"); // inside a TrackChunk::DeferredSync scope, as an upload
    QTest::addColumn<int>("obstacle");
    for (bool deferred : {false, true}) {
        const char* how = deferred ? "files synced with the record" : "files synced one by one";
        QTest::addRow("%s, nothing in the way", how) << deferred << int(Obstacle::None);
        QTest::addRow("%s, a folder stands at the second file", how)
            << deferred << int(Obstacle::FolderAtTheSecondFile);
        QTest::addRow("%s, the second chunk changes after it closed", how)
            << deferred << int(Obstacle::SecondChunkChanges);
        QTest::addRow("%s, the track goes unsaved", how)
            << deferred << int(Obstacle::TrackGoesUnsaved);
    }
}

// Chunks that fill get their files while the samples go on arriving (inside a DeferredSync
// scope on another thread): every file reaches its place holding what the chunk holds at the
// save, a save while a file cannot be put in place answers false and the next one, once it can,
// writes it, and no temporary file is left behind.
void TestTrack::closedChunkFilesReachTheirPlace()
{
    QFETCH(bool, deferred);
    QFETCH(int, obstacle);
    const auto id = Track::MPU9250_ACC_X_RAW;
    const bool blocked = Obstacle(obstacle) == Obstacle::FolderAtTheSecondFile;
    QStringList expected {QStringLiteral("chunk 0 [0..3] 4: 0:-7 1:-6.5 2:-6 3:-5.5"),
        QStringLiteral("chunk 1 [4..7] 4: 4:-5 5:-4.5 6:-4 7:-3.5"),
        QStringLiteral("chunk 2 [8..11] 4: 8:-3 9:-2.5 10:-2 11:-1.5"),
        QStringLiteral("chunk 3 [12..12] 1: 12:-1")};
    {
        auto track = makeSmallChunkTrack(id, 4);
        std::unique_ptr<TrackChunk::DeferredSync> scope(
            deferred ? new TrackChunk::DeferredSync : nullptr);
        if (blocked) {
            QVERIFY(QDir().mkpath(chunkFile(id, 1)));
            // The file written beside its place cannot take it; the usual save after it, and
            // the track's save, cannot either (saved through QSaveFile, that one fails quietly).
            const QString second = QRegularExpression::escape(QFileInfo(chunkFile(id, 1)).fileName());
            OrvaniTest::expectMessage(QtWarningMsg,
                QRegularExpression("could not put the saved chunk file in place: .*" + second));
            for (int i = 0; deferred && i < 2; ++i) {
                OrvaniTest::expectMessage(
                    QtWarningMsg, QRegularExpression("Error writing to data file: .*" + second));
            }
        }
        addSamples(*track, 0, 9); // chunks 0 and 1 full, chunk 2 current
        if (Obstacle(obstacle) == Obstacle::SecondChunkChanges) {
            // An edit, saved by its caller as edits are, while the file of the chunk's filling
            // may still be on its way: that older file must not take its place.
            TrackChunk* changed = track->removeSample(6);
            QVERIFY(changed);
            QVERIFY(changed->saveToDisk());
            expected[1] = QStringLiteral("chunk 1 [4..7] 3: 4:-5 5:-4.5 7:-3.5");
        }
        addSamples(*track, 9, 4); // chunk 2 full, chunk 3 current
        if (Obstacle(obstacle) == Obstacle::TrackGoesUnsaved) {
            track.reset();
            QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, 3));
            return;
        }
        if (blocked) {
            // The track's save names it and the chunk's reason, and keeps its record.
            OrvaniTest::expectMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^Record not saved: Track \"%1\" .*: the files "
                                                  "of its samples could not be written \\(.+\\)")
                                       .arg(QFileInfo(trackFile(id)).completeBaseName())));
            QVERIFY(!track->saveToDisk());
            QVERIFY(QDir(chunkFile(id, 1)).removeRecursively());
        }
        QVERIFY(track->saveAndReleaseData());
    }
    QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, 4));
    auto reread = reloadTrack(id);
    QVERIFY(reread);
    QCOMPARE(chunkContents(*reread), expected);
}

void TestTrack::chunkFilesOnAFullDisk_data()
{
    // Saved by saveToDisk, inside a TrackChunk::DeferredSync scope (as an upload), or with
    // saveTogether (as an upload ends).
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("capacity"); // samples of a chunk
    const char* const hows[]
        = {"files synced one by one", "files synced with the record", "saved together"};
    for (int how = 0; how < 3; ++how) {
        // Chunk files within the file's write buffer (the record does not fit either), and
        // files several times its size (the record does).
        QTest::addRow("%s, small chunk files", hows[how]) << how << 4;
        QTest::addRow("%s, large chunk files", hows[how]) << how << 6000;
    }
}

// Chunks that fill while the disk is full: the save answers false, every file under its name
// stays as the last good save left it (no chunk file cut short, no temporary file, and the
// record, which would name chunk files that are not on the disk, is the last good one too),
// and once there is room the next save writes every sample.
void TestTrack::chunkFilesOnAFullDisk()
{
    QFETCH(int, how);
    QFETCH(int, capacity);
    const bool deferred = how == 1;
    const bool together = how == 2;
    const auto id = Track::MPU9250_ACC_X_RAW;
    const quint32 chunk = quint32(capacity);
    const auto chunkFiles = [id] {
        QMap<QString, QByteArray> files;
        for (const QString& name : chunkFolderEntries(id))
            files.insert(name, fileBytes(chunkFolder(id) + QLatin1Char('/') + name));
        return files;
    };
    // Reads the track back from its files and compares its samples with those added.
    const auto samplesOnDisk = [id](quint32 count) {
        auto reread = reloadTrack(id);
        if (!reread)
            return QStringLiteral("no track");
        if (reread->getNumberOfSamples() != count)
            return QStringLiteral("%1 samples").arg(reread->getNumberOfSamples());
        for (quint32 n = 0; n < count; ++n) {
            bool exact = false;
            const double value = reread->getScalarSample(n, &exact, nullptr, 0);
            if (!exact || value != valueOf(n))
                return QStringLiteral("sample %1 is %2").arg(n).arg(value);
        }
        return QString();
    };
    // How each save says that it failed is its own affair.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral(".")));
    {
        auto track = makeSmallChunkTrack(id, chunk);
        std::unique_ptr<TrackChunk::DeferredSync> scope(
            deferred ? new TrackChunk::DeferredSync : nullptr);
        addSamples(*track, 0, chunk + chunk / 2); // chunk 0 full, chunk 1 current
        QVERIFY(track->saveToDisk());
        const QMap<QString, QByteArray> before = chunkFiles();
        QCOMPARE(before.keys(), chunkFileNames(id, 2));
        const QByteArray recordBefore = fileBytes(trackFile(id));
        {
            // Half a chunk file: every chunk file the save writes is cut.
            FileSizeCap cap {rlim_t(before.first().size() / 2)};
            QVERIFY(cap.active());
            addSamples(*track, chunk + chunk / 2, 2 * chunk); // chunks 1 and 2 full, 3 current
            QVERIFY(!(together ? Track::saveTogether({track.get()}) : track->saveToDisk()));
        }
        QCOMPARE(chunkFiles(), before);
        QCOMPARE(recordFolderEntries(), QStringList {QFileInfo(trackFile(id)).fileName()});
        QCOMPARE(fileBytes(trackFile(id)), recordBefore);
        QCOMPARE(samplesOnDisk(chunk + chunk / 2), QString());
        QVERIFY(track->saveAndReleaseData());
    }
    QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, 4));
    QCOMPARE(samplesOnDisk(3 * chunk + chunk / 2), QString());
}

void TestTrack::tracksSavedTogetherKeepEverySample_data()
{
    QTest::addColumn<int>("obstacle"); // at the second track
    QTest::newRow("nothing in the way") << int(SavedTogether::None);
    QTest::newRow("a folder stands at the second track's current chunk file")
        << int(SavedTogether::FolderAtTheCurrentFile);
    QTest::newRow("the second track has no track id") << int(SavedTogether::NoTrackId);
    QTest::newRow("a folder stands at the second track's record")
        << int(SavedTogether::FolderAtTheRecord);
}

// As an upload ends: three tracks whose full chunks went to the chunk file writer while the
// samples arrived are saved together. Every track that can be saved is, with every sample and
// no temporary file left; one that cannot makes the save answer false and leaves no file of
// its own behind, and saving again once it can be saves it whole.
void TestTrack::tracksSavedTogetherKeepEverySample()
{
    QFETCH(int, obstacle);
    const QList<Track::TrackIDs> ids {
        Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    const Track::TrackIDs second = ids.at(1);
    const QStringList expected {QStringLiteral("chunk 0 [0..3] 4: 0:-7 1:-6.5 2:-6 3:-5.5"),
        QStringLiteral("chunk 1 [4..7] 4: 4:-5 5:-4.5 6:-4 7:-3.5"),
        QStringLiteral("chunk 2 [8..9] 2: 8:-3 9:-2.5")};
    std::vector<std::unique_ptr<Track>> tracks;
    QList<Track*> all;
    for (Track::TrackIDs id : ids) {
        tracks.push_back(makeSmallChunkTrack(id, 4));
        all.append(tracks.back().get());
    }
    {
        TrackChunk::DeferredSync asAnUpload;
        for (const auto& track : tracks)
            addSamples(*track, 0, 10); // chunks 0 and 1 full, chunk 2 current
    }
    switch (SavedTogether(obstacle)) {
    case SavedTogether::None:
        break;
    case SavedTogether::FolderAtTheCurrentFile:
        QVERIFY(QDir().mkpath(chunkFile(second, 2)));
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression("could not put the saved chunk file in place: .*"
                + QRegularExpression::escape(QFileInfo(chunkFile(second, 2)).fileName())));
        break;
    case SavedTogether::NoTrackId:
        tracks.at(1)->setTrackId(0);
        OrvaniTest::expectMessage(QtCriticalMsg,
            QRegularExpression("^Track with trackId 0 was tried to be stored, aborting!"));
        break;
    case SavedTogether::FolderAtTheRecord:
        QVERIFY(QDir().mkpath(trackFile(second)));
        break;
    }
    const bool whole = SavedTogether(obstacle) == SavedTogether::None;
    QCOMPARE(Track::saveTogether(all), whole);
    for (Track::TrackIDs id : ids) {
        if (id == second && SavedTogether(obstacle) == SavedTogether::NoTrackId) {
            // Its full chunks' files went to the writer with the samples; nothing more.
            QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, 2));
            QVERIFY(!QFile::exists(trackFile(id)));
            continue;
        }
        if (id == second && SavedTogether(obstacle) == SavedTogether::FolderAtTheCurrentFile) {
            QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, 2)); // nothing left beside
            QVERIFY(QDir(chunkFile(id, 2)).removeRecursively());
            QVERIFY(Track::saveTogether({tracks.at(1).get()}));
        }
        if (id == second && SavedTogether(obstacle) == SavedTogether::FolderAtTheRecord) {
            // The other records in place, nothing left beside them.
            QCOMPARE(recordFolderEntries(),
                QStringList({QFileInfo(trackFile(ids.at(0))).fileName(),
                    QFileInfo(trackFile(ids.at(2))).fileName()}));
            QVERIFY(QDir(trackFile(id)).removeRecursively());
            QVERIFY(Track::saveTogether({tracks.at(1).get()}));
        }
        QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, 3));
        auto reread = reloadTrack(id);
        QVERIFY(reread);
        QCOMPARE(chunkContents(*reread), expected);
    }
}

void TestTrack::recordSavedMeanwhileStaysInPlace_data()
{
    QTest::addColumn<quint32>("added"); // samples from 10 on, added while the save runs
    QTest::addColumn<QStringList>("expected");
    const QStringList firstTwo {QStringLiteral("chunk 0 [0..3] 4: 0:-7 1:-6.5 2:-6 3:-5.5"),
        QStringLiteral("chunk 1 [4..7] 4: 4:-5 5:-4.5 6:-4 7:-3.5")};
    QTest::newRow("one more sample in the current chunk")
        << 1u << firstTwo + QStringList {QStringLiteral("chunk 2 [8..10] 3: 8:-3 9:-2.5 10:-2")};
    QTest::newRow("samples that fill it and open another chunk")
        << 4u
        << firstTwo
            + QStringList {QStringLiteral("chunk 2 [8..11] 4: 8:-3 9:-2.5 10:-2 11:-1.5"),
                QStringLiteral("chunk 3 [12..13] 2: 12:-1 13:-0.5")};
}

// Another thread adds samples and saves the track while the track is saved together with
// others: after the save took the track's record and before it puts it in place (here a job
// queued on the chunk file writer, which the save runs beside its own writes). The record in
// place at the end is the other thread's or a newer one: every chunk is named, every sample
// comes back, and nothing is left beside the files.
void TestTrack::recordSavedMeanwhileStaysInPlace()
{
    QFETCH(quint32, added);
    QFETCH(QStringList, expected);
    const Track::TrackIDs id = Track::MPU9250_ACC_X_RAW;
    auto track = makeSmallChunkTrack(id, 4);
    {
        TrackChunk::DeferredSync asAnUpload;
        addSamples(*track, 0, 10); // chunks 0 and 1 full, chunk 2 current
    }
    // The writer held up once it wrote what the samples queued, so that the job queued next
    // waits there for the save to take it; that job lets the writer go on.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::future<bool> holder = ChunkFileWriter::submit([&holding, released] {
        holding.set_value();
        released.wait();
        return true;
    });
    holding.get_future().wait();
    std::future<bool> meanwhile = ChunkFileWriter::submit([&track, &release, added] {
        addSamples(*track, 10, added);
        release.set_value(); // the save below waits for syncs that the writer runs
        return track->saveToDisk();
    });
    const bool saved = Track::saveTogether({track.get()});
    QVERIFY(holder.get());
    QVERIFY(meanwhile.get());
    QVERIFY(saved);
    deliverRegistryCalls();
    QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, quint32(expected.size())));
    QCOMPARE(recordFolderEntries(), QStringList {QFileInfo(trackFile(id)).fileName()});
    auto reread = reloadTrack(id);
    QVERIFY(reread);
    QCOMPARE(chunkContents(*reread), expected);
}

void TestTrack::announcedRecordNamesOnlyFilesOnTheDisk_data()
{
    QTest::addColumn<int>("samples"); // added before the save, chunks of 4
    QTest::addColumn<bool>("deferred"); // full chunks' files not synced yet, as in an upload
    // The track saved while the record is written: "", "saved" (its own save) or "immediately"
    // (its chunks' files, then the base's save of the record alone).
    QTest::addColumn<QString>("savedMeanwhile");
    QTest::addColumn<QStringList>("named"); // the chunks the record on the disk names
    const QStringList none;
    const QStringList full {QStringLiteral("chunk 0 [0..3] 4: 0:-7 1:-6.5 2:-6 3:-5.5"),
        QStringLiteral("chunk 1 [4..7] 4: 4:-5 5:-4.5 6:-4 7:-3.5")};
    const QStringList all = full + QStringList {QStringLiteral("chunk 2 [8..8] 1: 8:-3")};
    QTest::newRow("no samples yet") << 0 << false << QString() << none;
    QTest::newRow("samples in the current chunk only") << 2 << false << QString() << none;
    QTest::newRow("full chunks synced, a current one") << 9 << false << QString() << full;
    QTest::newRow("full chunks not synced yet, a current one") << 9 << true << QString() << none;
    QTest::newRow("a full save meanwhile") << 9 << true << QStringLiteral("saved") << all;
    QTest::newRow("the base's save meanwhile")
        << 9 << false << QStringLiteral("immediately") << all;
}

// The first save of a track a recording announced runs on the list's thread while the upload
// adds samples: its record names only chunk files that hold their samples on the disk, it
// writes no chunk file itself, a newer record put in place meanwhile stays, and the track's own
// save afterwards keeps every sample.
void TestTrack::announcedRecordNamesOnlyFilesOnTheDisk()
{
    QFETCH(int, samples);
    QFETCH(bool, deferred);
    QFETCH(QString, savedMeanwhile);
    QFETCH(QStringList, named);
    const auto id = Track::MPU9250_ACC_X_RAW;
    auto track = makeSmallChunkTrack(id, 4);
    track->setTrackWidth(2);
    track->setDownSamplingFactor(4);
    {
        std::unique_ptr<TrackChunk::DeferredSync> scope(
            deferred ? new TrackChunk::DeferredSync : nullptr);
        addSamples(*track, 0, quint32(samples));
    }
    const QStringList filesBefore = chunkFolderEntries(id);
    g_savedMeanwhile = savedMeanwhile.isEmpty() ? nullptr : track.get();
    g_savedImmediately = savedMeanwhile == QLatin1String("immediately");
    TrackChunkRegistry::setUnlockedSaveHook(&saveMeanwhile);
    const bool saved = track->saveAnnouncedRecord();
    TrackChunkRegistry::setUnlockedSaveHook(nullptr);
    g_savedMeanwhile = nullptr;
    g_savedImmediately = false;
    QVERIFY(saved);
    // (Files handed to the chunk file writer may still be on their way in an upload's scope.)
    if (savedMeanwhile.isEmpty() && !deferred)
        QCOMPARE(chunkFolderEntries(id), filesBefore); // no chunk file, nothing left beside
    {
        auto reread = reloadTrack(id);
        QVERIFY(reread);
        QCOMPARE(reread->getTrackWidth(), quint8(2));
        QCOMPARE(reread->getDownSamplingFactor(), quint16(4));
        QCOMPARE(chunkContents(*reread), named);
    }
    // The samples are all still the track's: its next save names them all.
    QVERIFY(track->saveAndReleaseData());
    track.reset();
    QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, quint32(samples + 3) / 4));
    auto reread = reloadTrack(id);
    QVERIFY(reread);
    QCOMPARE(reread->getNumberOfSamples(), quint64(samples));
}

// Two chunks that start at the same sample number (a record of an old chunk folder, samples
// added out of order, a chunk whose first samples move onto another's): the track keeps both,
// in memory and in the record it writes, instead of the one entered last in the other's place.
void TestTrack::chunksFromOneSampleAreAllKept_data()
{
    QTest::addColumn<quint32>("secondFrom"); // the second chunk's samples, three of them
    QTest::addColumn<bool>("movedOnto"); // then a sample 0 moves it onto the first chunk's key
    QTest::newRow("entered at the same first sample") << 0u << false;
    QTest::newRow("moved onto the first chunk's first sample") << 20u << true;
}

void TestTrack::chunksFromOneSampleAreAllKept()
{
    QFETCH(quint32, secondFrom);
    QFETCH(bool, movedOnto);
    const auto id = Track::MPU9250_ACC_X_RAW;
    quint64 samples = 0;
    QList<quint32> counts;
    {
        auto track = makeTrack(id);
        auto* first = new TrackChunk(track.get(), 0, 0, 0, Scalar, 0, 0, false, false);
        for (quint32 n = 0; n < 5; ++n)
            first->AddScalarSample(n, valueOf(n));
        track->AddTrackChunk(first);
        auto* second = new TrackChunk(track.get(), 0, 0, 0, Scalar, 1, 0, false, false);
        for (quint32 n = secondFrom; n < secondFrom + 3; ++n)
            second->AddScalarSample(n + 10, valueOf(n + 10));
        second->AddScalarSample(secondFrom, valueOf(secondFrom));
        track->AddTrackChunk(second);
        if (movedOnto)
            second->AddScalarSample(0, valueOf(0));
        samples = movedOnto ? 5 + 5 : 5 + 4;
        QCOMPARE(track->getTrackChunks().size(), 2);
        QCOMPARE(track->getNumberOfSamples(), samples);
        QVERIFY(first->saveToDisk());
        QVERIFY(second->saveToDisk());
        QVERIFY(track->saveToDisk());
        for (TrackChunk* chunk : track->getTrackChunks())
            counts.append(chunk->getNumberOfSamples());
    }
    auto reread = reloadTrack(id);
    QVERIFY(reread);
    QCOMPARE(reread->getNumberOfSamples(), samples);
    QList<quint32> rereadCounts;
    for (TrackChunk* chunk : reread->getTrackChunks())
        rereadCounts.append(chunk->getNumberOfSamples());
    std::sort(counts.begin(), counts.end());
    std::sort(rereadCounts.begin(), rereadCounts.end());
    QCOMPARE(rereadCounts, counts);
}

// A live stream's saves while its chunk fills: after every save the record names files that
// hold every sample so far, on the disk and nothing else; after the stream's end the track reads
// back in whole chunks, as an uploaded one does, and no file of the saves in between is left.
void TestTrack::streamedTrackReadsBackInWholeChunks_data()
{
    QTest::addColumn<QList<quint32>>("samplesBeforeEachSave"); // the last save ends the stream
    QTest::addColumn<QList<quint32>>("chunks"); // samples of each chunk read back
    QTest::newRow("the chunk fills between two saves")
        << QList<quint32> {30, 30, 70, 20} << QList<quint32> {100, 50};
    QTest::newRow("a save with nothing new, the chunk full at a save")
        << QList<quint32> {40, 0, 60, 10} << QList<quint32> {100, 10};
    QTest::newRow("the stream ends at the first save") << QList<quint32> {30}
                                                       << QList<quint32> {30};
}

void TestTrack::streamedTrackReadsBackInWholeChunks()
{
    QFETCH(QList<quint32>, samplesBeforeEachSave);
    QFETCH(QList<quint32>, chunks);
    const auto id = Track::MPU9250_ACC_X_RAW;
    // Every file of the chunk folder read as the record's chunks are: their samples, in order.
    const auto samplesInFolder = [id] {
        QVector<quint32> numbers;
        for (const QString& name : chunkFolderEntries(id)) {
            TrackChunk chunk(nullptr, 0, 0, 0, Scalar, 0, 0xFFFFFFFF, false, false);
            chunk.setLoadMode(Storable::AllData);
            if (!chunk.loadManualFromDisk(chunkFolder(id) + QLatin1Char('/') + name))
                return QVector<quint32> {0xFFFFFFFF};
            numbers += chunk.getScalarSamplePairs(0, Track::kAllSamples).first;
        }
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    auto track = makeSmallChunkTrack(id, 100);
    quint32 added = 0;
    for (int save = 0; save < samplesBeforeEachSave.size(); ++save) {
        addSamples(*track, added, samplesBeforeEachSave.at(save));
        added += samplesBeforeEachSave.at(save);
        const bool last = save + 1 == samplesBeforeEachSave.size();
        QVERIFY(track->saveNewSamples(last));
        auto reread = reloadTrack(id);
        QVERIFY(reread);
        const ScalarSamplePairs pairs = reread->getScalarSamplePairs();
        QCOMPARE(pairs.first.size(), int(added));
        for (quint32 n = 0; n < added; ++n) {
            QCOMPARE(pairs.first.at(int(n)), n);
            QCOMPARE(pairs.second.at(int(n)), valueOf(n));
        }
        // The files on the disk are the ones named, each sample in one of them.
        QCOMPARE(samplesInFolder(), pairs.first);
        if (last) {
            QList<quint32> counts;
            for (TrackChunk* chunk : reread->getTrackChunks())
                counts.append(chunk->getNumberOfSamples());
            QCOMPARE(counts, chunks);
        }
    }
}

// A live save on a full disk: the part that cannot be written leaves no file and changes none,
// the record on the disk stays the last good one, and the samples wait in memory; once there is
// room the next save writes them all.
void TestTrack::liveSaveOnAFullDiskKeepsWhatWasSaved()
{
    const auto id = Track::MPU9250_ACC_X_RAW;
    // How each save says that it failed is its own affair.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral(".")));
    const auto folderBytes = [id] {
        QMap<QString, QByteArray> files;
        for (const QString& name : chunkFolderEntries(id))
            files.insert(name, fileBytes(chunkFolder(id) + QLatin1Char('/') + name));
        return files;
    };
    const auto samplesOnDisk = [id] {
        auto reread = reloadTrack(id);
        return reread ? reread->getScalarSamplePairs().first.size() : -1;
    };
    auto track = makeSmallChunkTrack(id, 100);
    addSamples(*track, 0, 30);
    QVERIFY(track->saveNewSamples());
    const QMap<QString, QByteArray> before = folderBytes();
    const QByteArray recordBefore = fileBytes(trackFile(id));
    {
        FileSizeCap cap {rlim_t(64)}; // less than any part or record
        QVERIFY(cap.active());
        addSamples(*track, 30, 40);
        QVERIFY(!track->saveNewSamples());
        QVERIFY(!track->saveNewSamples()); // tried again, still full
    }
    QCOMPARE(folderBytes(), before);
    QCOMPARE(fileBytes(trackFile(id)), recordBefore);
    QCOMPARE(samplesOnDisk(), 30);
    QCOMPARE(track->getNumberOfSamples(), quint64(70));
    QVERIFY(track->saveNewSamples());
    QCOMPARE(samplesOnDisk(), 70);
    QVERIFY(track->saveNewSamples(true));
    QCOMPARE(samplesOnDisk(), 70);
    QCOMPARE(chunkFolderEntries(id), chunkFileNames(id, 1));
}

#include "tst_track.moc"
