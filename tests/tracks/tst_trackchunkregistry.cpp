#include "OrvaniTest.h"
#include "TrackTestSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

using namespace TrackTest;

namespace {

// Five full chunks of two samples, none in use; the sixth, current chunk is still empty.
std::unique_ptr<Track> trackWithFiveIdleChunks(Track::TrackIDs id = Track::MPU9250_ACC_X_RAW)
{
    auto track = makeSmallChunkTrack(id, 2);
    for (quint32 n = 0; n < 10; ++n)
        track->addScalarSample(n, n);
    // Full chunks let their samples go when they close; a read brings each back, loaded and
    // idle, as a reader leaves it.
    for (quint32 n = 0; n < 10; n += 2)
        track->getScalarSample(n, nullptr, nullptr, 0);
    return track;
}

QList<quint32> loadedStarts(Track& track)
{
    return track.getLoadedTrackChunks().keys();
}

// A clock that stops the first caller (the release pass) until the test lets it go on.
QSemaphore g_inPass;
QSemaphore g_proceed;
std::atomic<bool> g_stopped {false};

qint64 stoppingClock()
{
    if (!g_stopped.exchange(true)) {
        g_inPass.release();
        g_proceed.tryAcquire(1, 10000);
    }
    return 2000000; // long after the chunks of the test were last used

}

// A chunk file write of the release pass that stops until the test lets it go on (the first
// one only), as a slow disk would hold it.
QSemaphore g_inSave;
QSemaphore g_saveMayGoOn;
std::atomic<bool> g_saveStopped {false};

void stoppingSave()
{
    if (!g_saveStopped.exchange(true)) {
        g_inSave.release();
        g_saveMayGoOn.tryAcquire(1, 20000);
    }
}

QStringList leftoverTemporaries(quint32 trackId)
{
    return QDir(chunkFolder(trackId)).entryList({QStringLiteral("*.bxtc.*")}, QDir::Files);
}

} // namespace

class TestTrackChunkRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void idleTrackKeepsItsThreeNewestChunks();
    void markedChunksStay();
    void recentlyUsedChunksWaitForALaterPass();
    void footballEditionKeepsEverything();
    void releaseLockSkipsTheTrack();
    void registrationsOfDestroyedTracksAreDropped();
    void trackOutlivingANamesakeIsKnownAgainAtItsNextLoad();
    void destroyingATrackWaitsForARunningPass();
    void passesRunOnTheRegistryThread();
    void slowReleaseSaveHoldsUpNoWriter();
    void slowSaveOfAClosedChunkHoldsUpNoWriter_data();
    void slowSaveOfAClosedChunkHoldsUpNoWriter();
    void nullRegistrationsEnterNothing();
    void checkAllChunksDropsUnlistedSamples();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<FakeClock> clock;
    TrackChunkRegistry* registry = nullptr;
};

void TestTrackChunkRegistry::initTestCase()
{
    registry = TrackChunkRegistry::getInstance();
    QCOMPARE(registry->thread(), QCoreApplication::instance()->thread());
    QCOMPARE(registry->getReleasePeriodMs(), 10000);
    QCOMPARE(registry->getUnloadChunkTimeLimit(), 500u);
}

void TestTrackChunkRegistry::init()
{
    session = std::make_unique<Session>();
    QVERIFY(session->isValid());
    clock = std::make_unique<FakeClock>();
}

void TestTrackChunkRegistry::cleanup()
{
    deliverRegistryCalls();
    clock.reset();
    session.reset();
}

void TestTrackChunkRegistry::idleTrackKeepsItsThreeNewestChunks()
{
    auto track = trackWithFiveIdleChunks();
    deliverRegistryCalls();
    QCOMPARE(loadedStarts(*track), (QList<quint32> {0, 2, 4, 6, 8}));
    clock->advance(600);
    registry->checkLoadedChunks();
    QCOMPARE(loadedStarts(*track), (QList<quint32> {4, 6, 8}));
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QVERIFY(!chunks.at(0)->hasSamplesInMemory());
    QVERIFY(!chunks.at(1)->hasSamplesInMemory());
    QVERIFY(chunks.at(2)->hasSamplesInMemory());
    // A released chunk answers again by loading itself.
    QCOMPARE(track->getScalarSample(1, nullptr, nullptr, 0), 1.0);
}

void TestTrackChunkRegistry::markedChunksStay()
{
    auto track = trackWithFiveIdleChunks();
    deliverRegistryCalls();
    track->getTrackChunks().at(1)->lockExternal();
    clock->advance(600);
    registry->checkLoadedChunks();
    QCOMPARE(loadedStarts(*track), (QList<quint32> {2, 6, 8}));
}

void TestTrackChunkRegistry::recentlyUsedChunksWaitForALaterPass()
{
    auto track = trackWithFiveIdleChunks();
    deliverRegistryCalls();
    clock->advance(400);
    registry->checkLoadedChunks();
    QCOMPARE(loadedStarts(*track).size(), 5);
    clock->advance(registry->getReleasePeriodMs());
    registry->checkLoadedChunks();
    QCOMPARE(loadedStarts(*track).size(), 3);
}

void TestTrackChunkRegistry::footballEditionKeepsEverything()
{
    auto track = trackWithFiveIdleChunks();
    deliverRegistryCalls();
    Helper::getInstance()->setSetting(QStringLiteral("selectedApp"), OrvaniHelper::GORAL);
    clock->advance(600);
    registry->checkLoadedChunks();
    Helper::getInstance()->setSetting(QStringLiteral("selectedApp"), OrvaniHelper::VANTU);
    QCOMPARE(loadedStarts(*track).size(), 5);
}

void TestTrackChunkRegistry::releaseLockSkipsTheTrack()
{
    auto track = trackWithFiveIdleChunks();
    deliverRegistryCalls();
    clock->advance(600);
    track->lockChunkRelease();
    track->lockChunkRelease();
    track->unlockChunkRelease();
    registry->checkLoadedChunks();
    QCOMPARE(loadedStarts(*track).size(), 5);
    track->unlockChunkRelease();
    track->unlockChunkRelease(); // never below 0
    QCOMPARE(track->getChunkReleaseLockCount(), 0);
    registry->checkLoadedChunks();
    QCOMPARE(loadedStarts(*track).size(), 3);
}

void TestTrackChunkRegistry::registrationsOfDestroyedTracksAreDropped()
{
    QString name;
    {
        auto track = trackWithFiveIdleChunks();
        name = track->generateFileName();
        // Destroyed while its registrations are still on their way to the registry.
    }
    deliverRegistryCalls();
    QVERIFY(!registry->registeredTrackNames().contains(name));
    QVERIFY(registry->registeredChunkNames().isEmpty());
    clock->advance(600);
    registry->checkLoadedChunks(); // reaches nothing of the dead track
}

void TestTrackChunkRegistry::trackOutlivingANamesakeIsKnownAgainAtItsNextLoad()
{
    auto track = trackWithFiveIdleChunks();
    const QString name = track->generateFileName();
    deliverRegistryCalls();
    QVERIFY(registry->registeredTrackNames().contains(name));
    // A second track of the same ids that goes takes the name out of the registry, although the
    // first one lives on: loads of a track the registry knows post nothing, so the registry has
    // to forget that it knew this one.
    makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 2).reset();
    deliverRegistryCalls();
    QVERIFY(!registry->registeredTrackNames().contains(name));

    TrackChunk* first = track->getTrackChunks().at(0);
    QVERIFY(track->releaseChunk(first));
    QCOMPARE(track->getScalarSample(1, nullptr, nullptr, 0), 1.0); // loads it again
    deliverRegistryCalls();
    QVERIFY(registry->registeredTrackNames().contains(name));
    clock->advance(600);
    registry->checkLoadedChunks();
    QCOMPARE(loadedStarts(*track), (QList<quint32> {4, 6, 8}));
}

void TestTrackChunkRegistry::destroyingATrackWaitsForARunningPass()
{
    auto walked = trackWithFiveIdleChunks(Track::MPU9250_ACC_X_RAW);
    auto destroyed = trackWithFiveIdleChunks(Track::MPU9250_GYR_X_RAW);
    deliverRegistryCalls();
    QCOMPARE(registry->registeredTrackNames().size(), 2);

    g_stopped = false;
    TrackChunkRegistry::setTimeSource(&stoppingClock);
    std::unique_ptr<QThread> pass(QThread::create([this] { registry->checkLoadedChunks(); }));
    pass->start();
    QVERIFY(g_inPass.tryAcquire(1, 10000)); // the pass is looking at the first track's chunks

    Track* doomed = destroyed.release();
    std::unique_ptr<QThread> deleter(QThread::create([doomed] { delete doomed; }));
    deleter->start();
    // The destructor has to wait for the pass; a short look shows it still waiting.
    QVERIFY(!deleter->wait(100));
    g_proceed.release();
    QVERIFY(pass->wait(10000));
    QVERIFY(deleter->wait(10000));
    TrackChunkRegistry::setTimeSource(nullptr);

    QCOMPARE(registry->registeredTrackNames(), QStringList {walked->generateFileName()});
    QCOMPARE(loadedStarts(*walked).size(), 3);
}

void TestTrackChunkRegistry::passesRunOnTheRegistryThread()
{
    auto track = trackWithFiveIdleChunks();
    QThread thread;
    registry->setReleaseTimings(5, 0);
    registry->registerWorkerThread(&thread, QStringLiteral("TrackChunkRegistry"));
    QCOMPARE(thread.objectName(), QStringLiteral("TrackChunkRegistry"));
    QCOMPARE(registry->thread(), &thread);
    thread.start();
    // The registrations queued before the move arrive there, and the timer frees the chunks.
    QTRY_COMPARE_WITH_TIMEOUT(loadedStarts(*track).size(), 3, 10000);
    thread.quit();
    QVERIFY(thread.wait(10000));
    QCOMPARE(registry->thread(), QCoreApplication::instance()->thread());
    registry->setReleaseTimings(TrackChunkRegistry::kReleasePeriodMs,
        TrackChunkRegistry::kUnloadChunkTimeLimitMs);
}

void TestTrackChunkRegistry::slowReleaseSaveHoldsUpNoWriter()
{
    // Five full chunks of four samples, loaded and idle; the first two lost a sample that their
    // files still hold, so a release has to save them first.
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    for (quint32 n = 0; n < 20; ++n)
        track->addScalarSample(n, n);
    for (quint32 n = 0; n < 20; n += 4)
        track->getScalarSample(n, nullptr, nullptr, 0);
    QCOMPARE(track->removeSamples(3, 3).size(), 1);
    QCOMPARE(track->removeSamples(7, 7).size(), 1);
    auto other = trackWithFiveIdleChunks(Track::MPU9250_GYR_X_RAW);
    deliverRegistryCalls();
    QCOMPARE(loadedStarts(*track), (QList<quint32> {0, 4, 8, 12, 16}));
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QVERIFY(chunks.at(0)->hasUnsavedChanges());
    QVERIFY(chunks.at(1)->hasUnsavedChanges());
    clock->advance(600);

    g_saveStopped = false;
    TrackChunkRegistry::setUnlockedSaveHook(&stoppingSave);
    std::unique_ptr<QThread> pass(QThread::create([this] { registry->checkLoadedChunks(); }));
    pass->start();
    // Whatever happens below, the pass goes on and ends before the test does.
    auto letThePassEnd = qScopeGuard([&pass] {
        g_saveMayGoOn.release();
        pass->wait(20000);
        TrackChunkRegistry::setUnlockedSaveHook(nullptr);
    });
    QVERIFY(g_inSave.tryAcquire(1, 10000)); // the first chunk's file is being written

    // Meanwhile the track takes a sample and loses one more of the second chunk, and another
    // track is destroyed: none of them waits for the disk.
    Track* doomed = other.release();
    std::unique_ptr<QThread> writer(QThread::create([&track, doomed] {
        track->addScalarSample(20, 20.0);
        track->removeSamples(6, 6);
        delete doomed;
    }));
    writer->start();
    QVERIFY2(writer->wait(10000), "a writer waited for the release pass's save");
    letThePassEnd.dismiss();
    g_saveMayGoOn.release();
    QVERIFY(pass->wait(20000));
    TrackChunkRegistry::setUnlockedSaveHook(nullptr);
    deliverRegistryCalls();

    // The first chunk was saved and let go; its file holds what memory held. The second one
    // changed during its save: it keeps its samples and its changes are still to be saved.
    QCOMPARE(loadedStarts(*track), (QList<quint32> {4, 8, 12, 16, 20}));
    QVERIFY(!chunks.at(0)->hasSamplesInMemory());
    QVERIFY(chunks.at(1)->hasSamplesInMemory());
    QVERIFY(chunks.at(1)->hasUnsavedChanges());
    QCOMPARE(track->getSampleNumbers(0, 10),
        (QVector<quint32> {0, 1, 2, 4, 5, 8, 9, 10}));
    QCOMPARE(track->getSampleNumbers(20, 20), QVector<quint32> {20});
    QVERIFY(leftoverTemporaries(Track::MPU9250_ACC_X_RAW).isEmpty());
}

void TestTrackChunkRegistry::slowSaveOfAClosedChunkHoldsUpNoWriter_data()
{
    QTest::addColumn<QString>("closing");
    // What the track holds afterwards: the writer's sample 10 lands in the chunk being saved
    // when that chunk is still the one written into.
    QTest::addColumn<QVector<quint32>>("chunkZero");
    QTest::newRow("an add fills the chunk")
        << QStringLiteral("add") << QVector<quint32> {0, 1, 2, 3};
    QTest::newRow("saveAndReleaseData")
        << QStringLiteral("saveAndReleaseData") << QVector<quint32> {0, 1, 2, 10};
    QTest::newRow("unloadData") << QStringLiteral("unloadData") << QVector<quint32> {0, 1, 2, 10};
}

// A chunk file written outside the release pass (a full chunk closing during an add, the saves of
// saveAndReleaseData and unloadData) is written without the track's lock: while a slow disk holds
// it, the same track and another one take samples and answer reads, and no sample is lost.
void TestTrackChunkRegistry::slowSaveOfAClosedChunkHoldsUpNoWriter()
{
    QFETCH(QString, closing);
    QFETCH(QVector<quint32>, chunkZero);
    auto track = makeSmallChunkTrack(Track::MPU9250_ACC_X_RAW, 4);
    auto other = makeSmallChunkTrack(Track::MPU9250_GYR_X_RAW, 4);
    for (quint32 n = 0; n < 3; ++n)
        track->addScalarSample(n, n);
    other->addScalarSample(0, 0.0);

    g_saveStopped = false;
    TrackChunkRegistry::setUnlockedSaveHook(&stoppingSave);
    std::atomic<bool> saved {false};
    std::unique_ptr<QThread> saver(QThread::create([&] {
        if (closing == QLatin1String("add")) {
            track->addScalarSample(3, 3.0); // the fourth sample fills chunk 0
            saved = true;
        } else if (closing == QLatin1String("saveAndReleaseData")) {
            saved = track->saveAndReleaseData();
        } else {
            saved = track->unloadData();
        }
    }));
    saver->start();
    auto letTheSaveEnd = qScopeGuard([&saver] {
        g_saveMayGoOn.release();
        saver->wait(20000);
        TrackChunkRegistry::setUnlockedSaveHook(nullptr);
    });
    QVERIFY2(g_inSave.tryAcquire(1, 10000), "the chunk's file was not written apart from the lock");

    std::atomic<double> read {-1.0};
    std::unique_ptr<QThread> writer(QThread::create([&] {
        track->addScalarSample(10, 10.0);
        other->addScalarSample(1, 1.0);
        read = track->getScalarSample(1, nullptr, nullptr, 0);
    }));
    writer->start();
    QVERIFY2(writer->wait(10000), "a writer waited for the chunk's save");
    QCOMPARE(read.load(), 1.0);
    letTheSaveEnd.dismiss();
    g_saveMayGoOn.release();
    QVERIFY(saver->wait(20000));
    TrackChunkRegistry::setUnlockedSaveHook(nullptr);
    QVERIFY(saved.load());
    deliverRegistryCalls();

    QVERIFY(track->saveAndReleaseData());
    QVERIFY(other->saveAndReleaseData());
    track.reset();
    other.reset();
    QVERIFY(leftoverTemporaries(Track::MPU9250_ACC_X_RAW).isEmpty());
    auto reloaded = reloadTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(reloaded);
    const QList<TrackChunk*> chunks = reloaded->getTrackChunks();
    QVERIFY(!chunks.isEmpty());
    QCOMPARE(reloaded->getSampleNumbers(chunks.first()->getMinSample(),
                 chunks.first()->getMaxSample()),
        chunkZero);
    QVector<quint32> all = chunkZero;
    if (!all.contains(10))
        all.append(10);
    QCOMPARE(reloaded->getSampleNumbers(0, 20), all);
    auto otherReloaded = reloadTrack(Track::MPU9250_GYR_X_RAW);
    QVERIFY(otherReloaded);
    QCOMPARE(otherReloaded->getSampleNumbers(0, 20), (QVector<quint32> {0, 1}));
}

void TestTrackChunkRegistry::nullRegistrationsEnterNothing()
{
    deliverRegistryCalls();
    const QStringList chunks = registry->registeredChunkNames();
    const QStringList tracks = registry->registeredTrackNames();
    registry->registerChunk(nullptr);
    registry->registerLoadedChunk(nullptr, nullptr);
    QCOMPARE(registry->registeredChunkNames(), chunks);
    QCOMPARE(registry->registeredTrackNames(), tracks);
}

void TestTrackChunkRegistry::checkAllChunksDropsUnlistedSamples()
{
    auto track = trackWithFiveIdleChunks();
    deliverRegistryCalls();
    TrackChunk* chunk = track->getTrackChunks().at(2);
    track->unregisterLoadedChunk(chunk); // samples in memory, no longer listed as loaded
    registry->checkAllChunks();
    QVERIFY(!chunk->hasSamplesInMemory());
    QVERIFY(track->getTrackChunks().at(3)->hasSamplesInMemory());
}

ORVANI_TEST_MAIN(TestTrackChunkRegistry)
#include "tst_trackchunkregistry.moc"
