// One writer, several readers and the release registry on one track at once, as an upload, a
// processor, a chart and the registry meet in the program. Built also with ThreadSanitizer.
#include "Datalayer/TrackSampleBlock.h"
#include "OrvaniTest.h"
#include "TrackTestSupport.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

#include <vector>

using namespace TrackTest;

namespace {

double valueOf(quint32 sampleNumber)
{
    return sampleNumber * 0.25 + 3.0;
}

} // namespace

class TestTrackStress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void writerReadersAndRegistry_data();
    void writerReadersAndRegistry();
    void blockWriterWhileTheRegistryReleases();

private:
    std::unique_ptr<Session> session;
    QThread registryThread;
};

void TestTrackStress::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    QVERIFY(session->isValid());
    // Passes as often as possible, and every unmarked chunk counts as idle.
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    registry->setReleaseTimings(1, 0);
    registry->registerWorkerThread(&registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread.start();
}

void TestTrackStress::cleanupTestCase()
{
    registryThread.quit();
    QVERIFY(registryThread.wait(10000));
    session.reset();
}

void TestTrackStress::writerReadersAndRegistry_data()
{
    // Inside a TrackChunk::DeferredSync scope, as an upload writes: the files of full chunks go
    // to the chunk file writer's thread and are put in place at the next close.
    QTest::addColumn<bool>("deferred");
    QTest::newRow("each file written as its chunk closes") << false;
    QTest::newRow("files written on the chunk file writer") << true;
}

void TestTrackStress::writerReadersAndRegistry()
{
    QFETCH(bool, deferred);
    constexpr quint32 kSamples = 350000; // three full chunks and a part
    auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
    std::atomic<quint32> written {0};
    std::atomic<bool> done {false};
    std::atomic<int> errors {0};
    std::atomic<quint64> reads {0};
    std::atomic<quint64> chunkWalks {0};

    // The writer goes on past kSamples until it has seen the registry free a chunk (which
    // readers then load again), at most to twice as many; then it waits for one, the readers
    // going on: on a busy machine the registry's passes may have found each closed chunk in use.
    std::atomic<quint32> total {0};
    bool sawReleasedChunk = false;
    std::unique_ptr<QThread> writer(QThread::create([&] {
        std::unique_ptr<TrackChunk::DeferredSync> scope(
            deferred ? new TrackChunk::DeferredSync : nullptr);
        quint32 n = 0;
        for (; n < kSamples || (!sawReleasedChunk && n < 2 * kSamples); ++n) {
            track->addScalarSample(n, valueOf(n));
            written.store(n + 1, std::memory_order_release);
            // Device data arrives in packets: leave others a gap now and then.
            if (n % 4096 == 4095) {
                Track::ChunkListLocker locker(track.get(), Q_FUNC_INFO);
                sawReleasedChunk |= track->getLoadedChunkCount() < track->getTrackChunks().size();
                QThread::yieldCurrentThread();
            }
        }
        QDeadlineTimer deadline(30000);
        while (!sawReleasedChunk && !deadline.hasExpired()) {
            {
                Track::ChunkListLocker locker(track.get(), Q_FUNC_INFO);
                sawReleasedChunk = track->getLoadedChunkCount() < track->getTrackChunks().size();
            }
            if (!sawReleasedChunk)
                QThread::msleep(2);
        }
        total = n;
        done = true;
    }));

    // Readers look up single samples and short ranges of what is already written.
    auto reader = [&](quint32 seed) {
        QRandomGenerator random(seed);
        while (!done.load()) {
            const quint32 available = written.load(std::memory_order_acquire);
            if (available < 1000) {
                QThread::yieldCurrentThread();
                continue;
            }
            const quint32 n = random.bounded(available);
            track->requestData(n, n);
            bool exact = false;
            if (track->getScalarSample(n, &exact, nullptr, 0) != valueOf(n) || !exact)
                ++errors;
            track->releaseData(n, n);

            const quint32 first = random.bounded(available - 600);
            const quint32 last = first + 500;
            track->requestData(first, last);
            const ScalarSamplePairs pairs = track->getScalarSamplePairs(first, last);
            track->releaseData(first, last);
            if (pairs.first.size() != 501 || pairs.first.first() != first
                || pairs.second.last() != valueOf(last))
                ++errors;
            reads += 2;
        }
    };
    // A processor walks the whole track chunk by chunk, holding the release lock, once for
    // every tenth of the samples written (the registry skips the track while it walks).
    auto walker = [&] {
        quint32 walkedAt = 0;
        while (!done.load()) {
            const quint32 tenth = written.load(std::memory_order_acquire) / (kSamples / 10);
            if (tenth == walkedAt) {
                QThread::yieldCurrentThread();
                continue;
            }
            walkedAt = tenth;
            track->lockChunkRelease();
            track->getChunkListMutex()->lock();
            track->getChunkListMutex()->unlock();
            const QList<TrackChunk*> chunks = track->getTrackChunks();
            for (TrackChunk* chunk : chunks) {
                const quint32 first = chunk->getMinSample();
                const quint32 last = chunk->getMaxSample();
                track->requestData(first, last);
                const ScalarSamplePairs pairs = track->getScalarSamplePairs(first, last);
                track->releaseData(first, last);
                // Samples were written without gaps: the range holds every number in it.
                if (pairs.first.size() != int(last - first + 1)
                    || pairs.second.first() != valueOf(first)
                    || pairs.second.last() != valueOf(last))
                    ++errors;
            }
            track->unlockChunkRelease();
            ++chunkWalks;
        }
    };

    std::vector<std::unique_ptr<QThread>> threads;
    for (quint32 seed : {1u, 2u, 3u})
        threads.emplace_back(QThread::create(reader, seed));
    threads.emplace_back(QThread::create(walker));
    writer->start();
    for (auto& thread : threads)
        thread->start();
    QVERIFY(writer->wait(60000));
    for (auto& thread : threads)
        QVERIFY(thread->wait(60000));

    QCOMPARE(errors.load(), 0);
    QVERIFY(reads.load() > 0);
    QVERIFY(chunkWalks.load() > 0);
    QVERIFY(sawReleasedChunk);
    QCOMPARE(track->getNumberOfSamples(), quint64(total.load()));
    // The registry kept memory bounded while the track grew.
    QTRY_VERIFY_WITH_TIMEOUT(track->getLoadedChunkCount() <= 3, 10000);

    QVERIFY(track->saveAndReleaseData());
    track.reset();
    auto reloaded = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(reloaded);
    QCOMPARE(reloaded->getNumberOfSamples(), quint64(total.load()));
    QCOMPARE(reloaded->getScalarSample(total - 1, nullptr, nullptr, 0), valueOf(total - 1));
}

// Vector samples added in blocks of a page's size while the registry frees every chunk it may
// and a reader walks the closed chunks: no sample is lost or lands in the wrong place.
void TestTrackStress::blockWriterWhileTheRegistryReleases()
{
    constexpr quint32 kSamples = 250000; // two full chunks and a part
    constexpr int kBlock = 41;
    auto track = makeTrack(Track::MPU9250_ACC_XYZ_RAW, kMeasurement + 7);
    auto columnsOf = [](quint32 n) {
        return QList<double> {valueOf(n), -valueOf(n), double(n % 7)};
    };
    std::atomic<bool> done {false};
    std::atomic<int> errors {0};
    std::atomic<quint64> walks {0};
    std::unique_ptr<QThread> writer(QThread::create([&] {
        TrackSampleBlock block;
        block.columns = 3;
        for (quint32 n = 0; n < kSamples; ++n) {
            block.numbers.push_back(n);
            for (double v : columnsOf(n))
                block.values.push_back(v);
            if (block.size() == kBlock || n + 1 == kSamples)
                TrackChunk::addBlock(track.get(), block);
        }
        done = true;
    }));
    std::unique_ptr<QThread> walker(QThread::create([&] {
        while (!done.load()) {
            const QList<TrackChunk*> chunks = track->getTrackChunks();
            for (TrackChunk* chunk : chunks) {
                if (!chunk->isFull())
                    continue;
                const quint32 first = chunk->getMinSample();
                const quint32 last = chunk->getMaxSample();
                track->requestData(first, last);
                const VectorSamplePairs pairs = track->getVectorSamplePairs(first, last);
                track->releaseData(first, last);
                if (pairs.first.size() != int(last - first + 1)
                    || pairs.second.first() != columnsOf(first)
                    || pairs.second.last() != columnsOf(last))
                    ++errors;
            }
            ++walks;
            QThread::yieldCurrentThread();
        }
    }));
    writer->start();
    walker->start();
    QVERIFY(writer->wait(60000));
    QVERIFY(walker->wait(60000));
    QCOMPARE(errors.load(), 0);
    QVERIFY(walks.load() > 0);
    QCOMPARE(track->getNumberOfSamples(), quint64(kSamples));
    QVERIFY(track->saveAndReleaseData());
    track.reset();

    auto reloaded = reloadTrack(Track::MPU9250_ACC_XYZ_RAW, kMeasurement + 7);
    QVERIFY(reloaded);
    quint32 next = 0;
    for (TrackChunk* chunk : reloaded->getTrackChunks()) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        reloaded->requestData(first, last);
        const VectorSamplePairs pairs = reloaded->getVectorSamplePairs(first, last);
        reloaded->releaseData(first, last);
        for (int i = 0; i < pairs.first.size(); ++i, ++next) {
            if (pairs.first.at(i) != next || pairs.second.at(i) != columnsOf(next))
                QFAIL(qPrintable(QStringLiteral("sample %1 wrong after reload").arg(next)));
        }
    }
    QCOMPARE(next, kSamples);
}

ORVANI_TEST_MAIN(TestTrackStress)
#include "tst_trackstress.moc"
