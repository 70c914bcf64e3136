/*
 * Exercises how a track answers for the samples it holds: single lookups, ranges, extremes, and
 * what remains after removing, clearing and repairing. Samples go in through the public add calls,
 * often into tracks whose chunks take just a few samples, so that a handful of numbers already
 * crosses chunk borders. The answers are compared with lists worked out by hand, and in some tests
 * with a track or chunk read back from disk. Qt Test runs init and cleanup around each test row,
 * so no row sees the session of another.
 */
#include "OrvaniTest.h"
#include "TrackTestSupport.h"

using namespace TrackTest;

namespace {

// Gives the first sample number of each chunk in the order the track lists them, so one comparison
// checks the number of chunks, their borders and their order together.
QList<quint32> chunkStarts(Track& track)
{
    QList<quint32> starts;
    for (TrackChunk* chunk : track.getTrackChunks())
        starts.append(chunk->getMinSample());
    return starts;
}

QList<quint32> usageCounts(Track& track)
{
    QList<quint32> counts;
    for (TrackChunk* chunk : track.getTrackChunks())
        counts.append(chunk->getUsageCount());
    return counts;
}

} // namespace

class TestTrackLookups : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scalarLookup_data();
    void scalarLookup();
    void lookupAcrossChunks();
    void vectorAndVariantMapLookups();
    void rangesAcrossChunks_data();
    void rangesAcrossChunks();
    void emptyTrackAnswersNothing();
    void extremesOfARange();
    void extremesAcrossManyChunks();
    void removingAnAnnotationSurvivesReload();
    void removingARange();
    void clearingStartsAfresh();
    void clearingRemovesALinkedChunkFolderAsALink();
    void sanitiserRestoresChunkOrder();
    void sanitiserTrimsOverlaps();
    void sanitiserStopsWhenItCannotRepair_data();
    void sanitiserStopsWhenItCannotRepair();
    void classNamesForExports();

private:
    std::unique_ptr<Session> session;
};

void TestTrackLookups::init()
{
    session = std::make_unique<Session>();
    QVERIFY(session->isValid());
}

void TestTrackLookups::cleanup()
{
    // Must come before the reset, so that whatever is delivered here still runs while the session
    // exists.
    deliverRegistryCalls();
    session.reset();
}

void TestTrackLookups::scalarLookup_data()
{
    QTest::addColumn<quint32>("sample");
    QTest::addColumn<int>("direction");
    QTest::addColumn<quint32>("distance");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("exact"); // -1: left as the caller set it
    QTest::addColumn<int>("inexact");
    QTest::addColumn<quint32>("found"); // 99: left as the caller set it
    // Samples 10 (value 1.0) and 20 (value 2.0).
    QTest::newRow("exact") << 10u << int(Track::Left) << 0u << 1.0 << 1 << 0 << 10u;
    QTest::newRow("left neighbour") << 15u << int(Track::Left) << 10u << 1.0 << 0 << 1 << 10u;
    QTest::newRow("right neighbour") << 15u << int(Track::Right) << 10u << 2.0 << 0 << 1 << 20u;
    // The search takes place, but 10 lies 5 away with a limit of 3: both flags are cleared, while
    // the number keeps the caller's 99.
    QTest::newRow("too far") << 15u << int(Track::Left) << 3u << 0.0 << 0 << 0 << 99u;
    // Sample 10 is exactly 5 away from 15 and is refused, so a neighbour counts only if its
    // distance is below the limit.
    QTest::newRow("distance is exclusive") << 15u << int(Track::Left) << 5u << 0.0 << 0 << 0 << 99u;
    QTest::newRow("distance 0: exact only") << 15u << int(Track::Right) << 0u << 0.0 << 0 << 0 << 99u;
    // Sample 20 is just 1 away, yet 10 is taken: the direction decides, not the nearness.
    QTest::newRow("any distance") << 19u << int(Track::Left) << 0xFFFFFFFFu << 1.0 << 0 << 1 << 10u;
    // Here and in the next row the sample lies outside 10 to 20. Flags and number stay untouched,
    // although 20 is only 5 away and the limit is 100.
    QTest::newRow("beyond the last") << 25u << int(Track::Left) << 100u << 0.0 << -1 << -1 << 99u;
    QTest::newRow("before the first") << 5u << int(Track::Right) << 100u << 0.0 << -1 << -1 << 99u;
}

void TestTrackLookups::scalarLookup()
{
    QFETCH(quint32, sample);
    QFETCH(int, direction);
    QFETCH(quint32, distance);
    QFETCH(double, value);
    QFETCH(int, exact);
    QFETCH(int, inexact);
    QFETCH(quint32, found);
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    track->addScalarSample(10, 1.0);
    track->addScalarSample(20, 2.0);

    // Set to the opposite of what is expected, so an untouched flag shows.
    bool exactFound = exact != 1;
    // A flag expected as -1 starts true and must still be true afterwards; for 0 it starts true
    // and must turn false; for 1 it starts false and must turn true.
    bool inexactFound = inexact != 1;
    quint32 foundNumber = 99;
    QCOMPARE(track->getScalarSample(sample, &exactFound, &inexactFound, distance,
                 Track::SearchDirection(direction), &foundNumber),
        value);
    QCOMPARE(exactFound, exact == -1 ? true : exact == 1);
    QCOMPARE(inexactFound, inexact == -1 ? true : inexact == 1);
    QCOMPARE(foundNumber, found);
    // Every pointer may be null.
    QCOMPARE(track->getScalarSample(sample, nullptr, nullptr, distance,
                 Track::SearchDirection(direction), nullptr),
        value);
}

void TestTrackLookups::lookupAcrossChunks()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    for (quint32 n : {0u, 1u, 2u, 3u, 10u, 11u})
        track->addScalarSample(n, n);
    QCOMPARE(chunkStarts(*track), (QList<quint32> {0, 10}));
    bool exact = false;
    QCOMPARE(track->getScalarSample(11, &exact, nullptr, 0), 11.0);
    QVERIFY(exact);
    // A gap between two chunks is searched in the earlier one only, which ends before it.
    bool inexact = false;
    QCOMPARE(track->getScalarSample(6, nullptr, &inexact, 100, Track::Right), 0.0);
    QVERIFY(!inexact);
    exact = true;
    // Past the last sample nothing is searched: 11 is 1 away, but the answer is 0.0 and the flag
    // stays as set.
    QCOMPARE(track->getScalarSample(12, &exact, nullptr, 100), 0.0);
    QVERIFY(exact);
}

void TestTrackLookups::vectorAndVariantMapLookups()
{
    auto vector = makeTrack(Track::MPU9250_ACC_XYZ_RAW);
    const QList<double> fallback {-9.0};
    QCOMPARE(vector->getVectorSample(1, nullptr, nullptr, 10, fallback), fallback); // no chunk
    vector->AddVectorSample(10, QList<double> {1, 2, 3});
    vector->AddVectorSample(20, QList<double> {4, 5, 6});
    bool inexact = false;
    // From 14, sample 10 is 4 away and 20 is 6 away; the limit of 10 admits both, and the one to
    // the left is returned. With a limit of 2 neither is in reach and the fallback comes back.
    QCOMPARE(vector->getVectorSample(14, nullptr, &inexact, 10, fallback), (QList<double> {1, 2, 3}));
    QVERIFY(inexact);
    QCOMPARE(vector->getVectorSample(14, nullptr, nullptr, 2, fallback), fallback);
    QCOMPARE(vector->getVectorSample(21, nullptr, nullptr, 10, fallback), fallback); // past the end
    QCOMPARE(vector->getVectorSamplePairs(0, 15).first, QVector<quint32> {10});

    auto tags = makeTrack(Track::USER_TAG_ONE);
    const QVariantMap none {{QStringLiteral("none"), true}};
    const QVariantMap tag {{QStringLiteral("text"), QStringLiteral("lap")}};
    tags->AddVariantMapSample(100, tag);
    QCOMPARE(tags->getVariantMapSample(100, nullptr, nullptr, tags->getSampleLookupTolerance(), none),
        tag);
    QCOMPARE(tags->getVariantMapSample(101, nullptr, nullptr, tags->getSampleLookupTolerance(), none),
        none);
    QCOMPARE(tags->getSampleNumbers(), QVector<quint32> {100});
}

void TestTrackLookups::rangesAcrossChunks_data()
{
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<QVector<quint32>>("numbers");
    // Chunks of four: 0-3, 4-7, 8-11, then 12 and 13.
    QTest::newRow("all") << 0u << 0xFFFFFFFFu
                         << QVector<quint32> {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // Both bounds belong to the range: 3 is the last sample of the first chunk and 8 the first of
    // the third, with the second taken whole.
    QTest::newRow("across two borders") << 3u << 8u << QVector<quint32> {3, 4, 5, 6, 7, 8};
    QTest::newRow("one sample") << 5u << 5u << QVector<quint32> {5};
    QTest::newRow("one whole chunk") << 4u << 7u << QVector<quint32> {4, 5, 6, 7};
    QTest::newRow("beyond the end") << 14u << 20u << QVector<quint32> {};
    QTest::newRow("inverted") << 8u << 3u << QVector<quint32> {};
}

void TestTrackLookups::rangesAcrossChunks()
{
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(QVector<quint32>, numbers);
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    for (quint32 n = 0; n < 14; ++n)
        track->addScalarSample(n, n * 10.0);
    // Released chunks come back for the range.
    for (TrackChunk* chunk : track->getTrackChunks().mid(0, 3))
        QVERIFY(track->releaseChunk(chunk));
    const ScalarSamplePairs pairs = track->getScalarSamplePairs(from, to);
    QCOMPARE(pairs.first, numbers);
    QCOMPARE(pairs.second.size(), numbers.size());
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(pairs.second.at(i), numbers.at(i) * 10.0);
    QCOMPARE(track->getSampleNumbers(from, to), numbers);
    // Each chunk was marked only while it was read; the current one keeps the track's mark.
    QCOMPARE(usageCounts(*track), (QList<quint32> {0, 0, 0, 1}));
}

void TestTrackLookups::emptyTrackAnswersNothing()
{
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    bool exact = true;
    QCOMPARE(track->getScalarSample(1, &exact, nullptr, 10), 0.0);
    QVERIFY(exact);
    QCOMPARE(track->getNumberOfSamples(), quint64(0));
    // Zero for both ends is also what a track holding just sample 0 would give, so the count above
    // is what tells an empty track apart.
    QCOMPARE(track->getMinSampleNumber(), 0u);
    QCOMPARE(track->getMaxSampleNumber(), 0u);
    // A track without samples is no fault: it answers with none, quietly.
    QVERIFY(track->getScalarSamplePairs().first.isEmpty());
    QVERIFY(makeTrack(Track::MPU9250_ACC_XYZ_RAW)->getVectorSamplePairs().first.isEmpty());
    track->requestData(0, 10);
    track->releaseData(0, 10);
}

void TestTrackLookups::extremesOfARange()
{
    // Two samples to a chunk puts 1 and 2 in the first and 3 in the second. All values are below
    // zero, so a maximum that began its search at 0.0 would be caught.
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 2);
    track->addScalarSample(1, -3.0);
    track->addScalarSample(2, -1.0);
    track->addScalarSample(3, -2.0);
    QCOMPARE(track->getMaxSampleValue(0, 10), -1.0);
    QCOMPARE(track->getMinSampleValue(0, 10), -3.0);
    QCOMPARE(track->getMinSampleValue(2, 3), -2.0);
    // No sample lies in 5 to 9, and the answer 0.0 looks like a real value; getScalarExtremes
    // reports the same case with false.
    QCOMPARE(track->getMaxSampleValue(5, 9), 0.0);
    QCOMPARE(track->getMinSampleValue(10, 5), 0.0); // inverted
    QCOMPARE(track->getMaxSampleValue(10, 5), 0.0);
}

// The extremes of a range over more chunks than one request may load (a chart's overview of a
// long recording): read a chunk at a time, with no complaint, each chunk unmarked again.
void TestTrackLookups::extremesAcrossManyChunks()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 3);
    // Chunks 0-2, 3-5, ..., 12-14 and the current one with 15 and 16; the least value in the
    // first, the greatest in the last.
    for (quint32 n = 0; n < 17; ++n)
        track->addScalarSample(n, n == 1 ? -50.0 : n == 16 ? 70.0 : double(n));
    QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 6);
    for (TrackChunk* chunk : chunks.mid(0, 5))
        QVERIFY(track->releaseChunk(chunk));
    QCOMPARE(track->getMaxSampleValue(0, Track::kAllSamples), 70.0);
    QCOMPARE(track->getMinSampleValue(0, Track::kAllSamples), -50.0);
    double low = 0.0;
    double high = 0.0;
    // Both bounds fall inside a chunk: 3-5 must leave out its 3, and 12-14 its 14. These samples
    // carry their own number as value, so the extremes are the bounds themselves, and -50 and 70
    // stay outside.
    QVERIFY(track->getScalarExtremes(4, 13, &low, &high));
    QCOMPARE(low, 4.0);
    QCOMPARE(high, 13.0);
    QVERIFY(!track->getScalarExtremes(20, 30, &low, &high));
    QCOMPARE(usageCounts(*track), (QList<quint32> {0, 0, 0, 0, 0, 1}));
}

void TestTrackLookups::removingAnAnnotationSurvivesReload()
{
    const QVariantMap tag {{QStringLiteral("text"), QStringLiteral("lap")}};
    {
        // The block ends this track before the next is made, so the next one can know the tags
        // only from what was written to disk.
        auto tags = makeTrack(Track::USER_TAG_ONE);
        for (quint32 n : {100u, 200u, 300u})
            tags->AddVariantMapSample(n, tag);
        QVERIFY(tags->saveAndReleaseData());
    }
    {
        auto tags = reloadTrack(Track::USER_TAG_ONE);
        QVERIFY(tags);
        // The chunk that was searched comes back whether or not it lost a sample, so a caller
        // cannot take a non-null result as proof of a removal.
        TrackChunk* chunk = tags->removeSample(200);
        QVERIFY(chunk);
        QCOMPARE(tags->getSampleNumbers(), (QVector<quint32> {100, 300}));
        // Before the first chunk: the first chunk, nothing removed; past the end: none.
        QCOMPARE(tags->removeSample(50), chunk);
        QVERIFY(!tags->removeSample(400));
    }
    // No save was called after the removal, so removeSample or the end of the track must have
    // written the change.
    auto tags = reloadTrack(Track::USER_TAG_ONE);
    QVERIFY(tags);
    QCOMPARE(tags->getSampleNumbers(), (QVector<quint32> {100, 300}));
    QCOMPARE(tags->getNumberOfSamples(), quint64(2));
}

void TestTrackLookups::removingARange()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    for (quint32 n = 0; n < 12; ++n)
        track->addScalarSample(n, n);
    QVERIFY(track->removeSamples(20, 10).isEmpty());
    // Fetched before the removal, so the result can be matched by pointer; both changed chunks
    // keep some samples and stay in the track.
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    const QSet<TrackChunk*> changed = track->removeSamples(2, 5);
    // Removing 2 to 5, both included, takes 2 and 3 from the first chunk and 4 and 5 from the
    // second. The third, 8 to 11, is untouched and must not be reported.
    QCOMPARE(changed, (QSet<TrackChunk*> {chunks.at(0), chunks.at(1)}));
    QCOMPARE(track->getSampleNumbers(), (QVector<quint32> {0, 1, 6, 7, 8, 9, 10, 11}));
    // The second chunk now starts at 6 and is found there.
    QCOMPARE(chunkStarts(*track), (QList<quint32> {0, 6, 8}));
    QCOMPARE(track->getScalarSample(6, nullptr, nullptr, 0), 6.0);
}

void TestTrackLookups::clearingStartsAfresh()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    for (quint32 n = 0; n < 10; ++n)
        track->addScalarSample(n, n);
    QVERIFY(track->saveToDisk());
    QVERIFY(QDir(chunkFolder(Track::MPU9250_ACC_X_RAW)).exists());
    track->clearSamples();
    QCOMPARE(track->getNumberOfSamples(), quint64(0));
    QVERIFY(!QDir(chunkFolder(Track::MPU9250_ACC_X_RAW)).exists());
    track->addScalarSample(50, 1.0);
    // Numbering restarts at 0 after clearing, and the lone file counted below shows that none of
    // the earlier ones is left.
    QCOMPARE(track->getTrackChunks().first()->getChunkNumber(), 0u);
    QVERIFY(track->saveToDisk());
    QCOMPARE(QDir(chunkFolder(Track::MPU9250_ACC_X_RAW)).entryList(QDir::Files).size(), 1);
}

// A chunk folder that is a link (the user moved a long recording to another disk and linked it
// back) goes as a link: what it leads to is not the track's to delete.
void TestTrackLookups::clearingRemovesALinkedChunkFolderAsALink()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QFile kept(elsewhere.filePath(QStringLiteral("thesis.tex")));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    QVERIFY(kept.write("chapter one") > 0);
    kept.close();
    const QString folder = chunkFolder(Track::MPU9250_ACC_X_RAW);
    // Only the parent is made, because the link itself has to take the folder's name.
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QVERIFY(QFile::link(elsewhere.path(), folder));

    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    track->clearSamples();
    // Both questions are needed: exists follows a link and answers false for one that leads
    // nowhere, so only isSymLink would notice such a link left behind.
    QVERIFY(!QFileInfo(folder).isSymLink());
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList {"thesis.tex"});
}

void TestTrackLookups::sanitiserRestoresChunkOrder()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 3);
    // Chunk 0: 0-2, chunk 1: 10-12, chunk 2 starts with a stray early sample 5.
    for (quint32 n : {0u, 1u, 2u, 10u, 11u, 12u, 5u, 20u, 21u})
        track->addScalarSample(n, n);
    // The list is sorted by first sample, so the stray 5 puts the third chunk between the other
    // two.
    QCOMPARE(chunkStarts(*track), (QList<quint32> {0, 5, 10}));
    track->sanitizeSamples();
    // Cutting the 5 lets that chunk start at 20 and return to the end, where place and chunk
    // number agree again. Nine samples went in and eight remain.
    QCOMPARE(chunkStarts(*track), (QList<quint32> {0, 10, 20}));
    QCOMPARE(track->getTrackChunks().at(2)->getChunkNumber(), 2u);
    QCOMPARE(track->getNumberOfSamples(), quint64(8));
}

void TestTrackLookups::sanitiserTrimsOverlaps()
{
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 10);
    for (quint32 n = 196; n <= 205; ++n) // chunk 0 ends at 205
        track->addScalarSample(n, n);
    track->addScalarSample(200, -1.0); // chunk 1 starts at 200
    for (quint32 n = 210; n < 215; ++n)
        track->addScalarSample(n, n);
    track->sanitizeSamples();
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.at(0)->getMaxSample(), 200u);
    QCOMPARE(chunks.at(0)->getNumberOfSamples(), 5u);
    QCOMPARE(chunks.at(1)->getMinSample(), 200u); // starting at the predecessor's end is fine
    // Five plus six: sample 200 stays in both chunks and is counted twice.
    QCOMPARE(track->getNumberOfSamples(), quint64(11));
    // The trimmed chunk was saved.
    TrackChunk reloaded(
        nullptr, kMeasurement, kSerial, Track::MPU9250_ACC_X_RAW, Scalar, 0, 0, false, false);
    QCOMPARE(reloaded.getScalarSamplePairs(0, 1000).first,
        (QVector<quint32> {196, 197, 198, 199, 200}));
}

void TestTrackLookups::sanitiserStopsWhenItCannotRepair_data()
{
    QTest::addColumn<bool>("unreadable");
    QTest::newRow("chunk runs empty") << false;
    QTest::newRow("chunk cannot be loaded") << true;
}

void TestTrackLookups::sanitiserStopsWhenItCannotRepair()
{
    QFETCH(bool, unreadable);
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 3);
    // Chunk 2 lies wholly before chunk 1: trimming its front cannot move it behind.
    for (quint32 n : {0u, 1u, 2u, 10u, 11u, 12u, 5u, 6u, 7u})
        track->addScalarSample(n, n);
    QVERIFY(track->saveAndReleaseData());
    TrackChunk* misplaced = track->getTrackChunks().at(1);
    QCOMPARE(misplaced->getChunkNumber(), 2u);
    if (unreadable) {
        // The data must leave memory before the file goes; a chunk still loaded would have no need
        // to read it.
        QVERIFY(track->releaseChunk(misplaced));
        QVERIFY(QFile::remove(chunkFile(Track::MPU9250_ACC_X_RAW, 2)));
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("cannot be loaded$"));
    } else {
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("ran empty$"));
    }
    track->sanitizeSamples(); // ends, and leaves what it cannot repair
    // Unreadable, the chunk keeps its count of 3; readable, 5, 6 and 7 are all cut and none is
    // left. Chunk 0 keeps its samples either way.
    QCOMPARE(misplaced->getNumberOfSamples(), unreadable ? 3u : 0u);
    QCOMPARE(track->getTrackChunks().first()->getNumberOfSamples(), 3u);
}

void TestTrackLookups::classNamesForExports()
{
    auto classes = makeTrack(Track::DSP_MEREL_CLASS_2s);
    // Taken from the helper instead of written out; the check for an empty name keeps the
    // comparisons below from passing on blanks alone.
    const QString name = OrvaniHelper::getInstance()->getActivityClassName(2);
    QVERIFY(!name.isEmpty());
    // 2.7 stands for class 2: the fraction is cut off, not rounded up to 3. The name comes with a
    // space on each side.
    QCOMPARE(classes->getStringRepresentation(2.7), QLatin1Char(' ') + name + QLatin1Char(' '));
    QCOMPARE(classes->getStringRepresentation(99.0), QString());
    QCOMPARE(makeTrack(Track::DSP_MEREL_CLASS_60s)->getStringRepresentation(2.0),
        QLatin1Char(' ') + name + QLatin1Char(' '));
    QCOMPARE(makeTrack(Track::MPU9250_ACC_X_RAW)->getStringRepresentation(2.0), QString());
}

ORVANI_TEST_MAIN(TestTrackLookups)
#include "tst_tracklookups.moc"
