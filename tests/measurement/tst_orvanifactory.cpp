/*
 * Checks which objects OrvaniFactory makes and on which thread they live. The kit model's class
 * follows the edition set in the session, and kit models stay with the calling thread. Tracks and
 * track lists go to the worker thread while a TrackThread exists, whichever thread asks for them,
 * and stay with the caller otherwise. For that reason the track thread is a local of one test and
 * not a member, so that the last test finds no worker thread.
 */
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/VantuKitModel.h"
#include "MeasurementTestSupport.h"

#include <QThreadPool>

#include <memory>

using namespace MeasurementTest;

class TestOrvaniFactory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void kitModelPerEdition_data();
    void kitModelPerEdition();
    void tracksAndListsLiveOnTrackThread();
    void withoutThreadObjectsStayWhereTheyAreMade();

private:
    std::unique_ptr<Session> session;
};

void TestOrvaniFactory::initTestCase()
{
    session = std::make_unique<Session>();
}

// The second column holds the class name that the object's meta object reports, which tells the
// derived models apart although the factory returns them all as KitModel.
void TestOrvaniFactory::kitModelPerEdition_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("modelClass");
    QTest::newRow("VANTU") << int(OrvaniHelper::VANTU) << QStringLiteral("VantuKitModel");
    QTest::newRow("GORAL") << int(OrvaniHelper::GORAL) << QStringLiteral("DecaKitModel");
    QTest::newRow("RILKO") << int(OrvaniHelper::RILKO) << QStringLiteral("RilkoKitModel");
    QTest::newRow("MEREL") << int(OrvaniHelper::MEREL) << QStringLiteral("MerelKitModel");
    // The other editions have no kits of their own: the base model, with a note.
    QTest::newRow("NYVOK") << int(OrvaniHelper::NYVOK) << QStringLiteral("KitModel");
    QTest::newRow("SANVI") << int(OrvaniHelper::SANVI) << QStringLiteral("KitModel");
}

void TestOrvaniFactory::kitModelPerEdition()
{
    QFETCH(int, edition);
    QFETCH(QString, modelClass);
    Session::setEdition(edition);
    DevicesModel devices;
    const bool fallback = modelClass == QLatin1String("KitModel");
    // The factory is called twice below and logs the message in each call, so it has to be
    // expected twice. Editions with their own model expect none.
    for (int call = 0; call < 2 && fallback; ++call) {
        OrvaniTest::expectMessage(QtCriticalMsg,
            QStringLiteral(" KitModel for selected app not defined, returning default Kit model"));
    }
    std::unique_ptr<KitModel> all(OrvaniFactory::getKitModel(false, &devices, nullptr));
    std::unique_ptr<KitModel> inMeasurement(OrvaniFactory::getKitModel(true, &devices, nullptr));
    QVERIFY(all && inMeasurement);
    // The flag selects a separate object, not another class: both calls must give the same class
    // for an edition.
    QVERIFY(all != inMeasurement);
    QCOMPARE(QString::fromLatin1(all->metaObject()->className()), modelClass);
    QCOMPARE(QString::fromLatin1(inMeasurement->metaObject()->className()), modelClass);
    QCOMPARE(all->thread(), thread());
    // The edition is shared by the whole process, so it is put back for the tests that follow.
    Session::setEdition(OrvaniHelper::VANTU);
}

void TestOrvaniFactory::tracksAndListsLiveOnTrackThread()
{
    // Registers as the factory's worker thread for the length of this test. Being declared first,
    // it is destroyed after the track and list owners below.
    TrackThread trackThread;
    QCOMPARE(OrvaniFactory::instance()->getWorkerThread(), trackThread.thread());
    QCOMPARE(trackThread.thread()->objectName(), QStringLiteral("TrackThread"));

    std::unique_ptr<Track> madeHere(OrvaniFactory::constructTrackFromID(Track::MS5637_PRESS));
    QCOMPARE(madeHere->thread(), trackThread.thread());
    QCOMPARE(madeHere->getTrackId(), quint32(Track::MS5637_PRESS));
    // No parent means that the caller owns the track. Qt also refuses to move an object that has a
    // parent to another thread.
    QCOMPARE(madeHere->parent(), nullptr);

    // Made on a pool thread, they live on "TrackThread" all the same.
    Track* track = nullptr;
    TrackList* list = nullptr;
    // The lambda writes to locals by reference, so the test must wait for the pool before it reads
    // them or returns.
    QThreadPool::globalInstance()->start([&] {
        track = OrvaniFactory::constructTrackFromID(Track::DSP_SQUAT_JUMP_TIME);
        list = OrvaniFactory::constructTrackList(kSerial, kMeasurement);
    });
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    std::unique_ptr<Track> trackOwner(track);
    std::unique_ptr<TrackList> listOwner(list);
    QCOMPARE(track->thread(), trackThread.thread());
    // The id also selects the class: this one gives a subclass of Track.
    QCOMPARE(QString::fromLatin1(track->metaObject()->className()), QStringLiteral("SquatJumpTrack"));
    QCOMPARE(list->thread(), trackThread.thread());
    QCOMPARE(list->getDeviceSerial(), kSerial);
    QCOMPARE(list->getMeasurementId(), kMeasurement);
}

void TestOrvaniFactory::withoutThreadObjectsStayWhereTheyAreMade()
{
    // The TrackThread of the previous test is gone, and the factory must not keep a pointer to it.
    QCOMPARE(OrvaniFactory::instance()->getWorkerThread(), nullptr);
    std::unique_ptr<Track> track(OrvaniFactory::constructTrackFromID(Track::MS5637_PRESS));
    std::unique_ptr<TrackList> list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    QCOMPARE(track->thread(), thread());
    QCOMPARE(list->thread(), thread());
}

ORVANI_TEST_MAIN(TestOrvaniFactory)
#include "tst_orvanifactory.moc"
