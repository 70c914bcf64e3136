// The set-ups of the running and football editions: what each queues for which sensor, when the
// running set-up starts its recording, and that a failed one starts nothing.

#include "ControllerRig.h"

#include "Controller/SetupControllerRilko.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/RilkoKit.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using QueueProbe::feature;
using QueueProbe::requests;
using QueueProbe::scheduled;

namespace {

// The serials differ only in their last digit. Request texts that carry a serial therefore show
// which sensor they were meant for.
const quint64 kLeft = 0x5E7000000011ULL;
const quint64 kRight = 0x5E7000000012ULL;

// Pads with zeros on the left but never shortens: a value with more digits than asked for keeps
// them all.
QString hex(quint64 value, int digits)
{
    return QString::number(value, 16).rightJustified(digits, QLatin1Char('0'));
}

// Builds the text expected for one track request: serial, id, dsf, visibility and config in 16, 4,
// 4, 2 and 2 hex digits without separators. For kRight, id 0x110, dsf 1, hidden and config 4 it
// gives "<AddTrack> 00005e7000000012011000010004".
QString addTrack(quint64 serial, int id, int dsf, bool visible, int config)
{
    return QStringLiteral("<AddTrack> ") + hex(serial, 16) + hex(id, 4) + hex(dsf, 4)
        + hex(visible ? 1 : 0, 2) + hex(config, 2);
}

// Reads the active list without changing it. A serial with no entry yields a null pointer from the
// lookup and so an empty result, the same as an empty list; the tests cannot tell the two apart.
QStringList activeRequests(quint64 serial)
{
    QList<Message*>* list = MessageLists::instance()->getActiveMessageList()->value(serial);
    QStringList texts;
    if (list) {
        for (Message* message : *list)
            texts << QueueProbe::requestText(message);
    }
    return texts;
}

// The running kit of a new run, copied into the measurement as the screens do it.
Measurement* runWith(ControllerRig& rig, quint64 left, quint64 right)
{
    // The run is handed to the measurement controller's list, which the rig's destructor walks to
    // delete what it finds. Callers must not delete it themselves.
    Measurement* run = rig.measurements->generateMeasurementOnHost();
    rig.measurements->addMeasurementOnHostToList(run);
    RilkoKit athlete(0x77);
    // Serials are stored as hex text. A serial of 0 becomes an empty string, which stands for a
    // side without a sensor.
    athlete.setKitAttribute(
        RilkoKit::ATTR_LEFT_SERIAL, left ? QString::number(left, 16) : QString());
    athlete.setKitAttribute(
        RilkoKit::ATTR_RIGHT_SERIAL, right ? QString::number(right, 16) : QString());
    run->copyKitToMeasurement(&athlete);
    return run;
}

} // namespace

// QObject has to stay the first base for moc. Each test builds its own rig, then the set-up
// controller on top of it, so the controller is destroyed before the manager and the measurements
// it points to. Tests then compare request texts in the queues, or let QueueProbe answer them to
// move the set-up on.
class TestEditionSetups : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void runningSetup();
    void runningStartsOnceWhenIdle();
    void aFailedRunningSetupDoesNotStart();
    void runningKitWithOneSensor();
    void runningKitCommands();

    void anchorAddresses();
    void footballSetup_data();
    void footballSetup();
    void footballStop();
};

void TestEditionSetups::initTestCase()
{
    startControllerSession();
    Helper::getInstance()->setSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval"), 0);
}

void TestEditionSetups::cleanup()
{
    // Qt Test calls this after every test function and every data row, also after a failed one, so
    // what one leaves in the session does not reach the next.
    clearControllerSession();
}

void TestEditionSetups::runningSetup()
{
    // The edition is set through a static call and the tests here use two of them. Each test that
    // depends on it therefore sets it first, before the rig and the controller are built.
    Session::setEdition(OrvaniHelper::RILKO);
    ControllerRig rig({kLeft, kRight});
    SetupControllerRilko setup(nullptr, rig.manager.get(), rig.measurements.get());
    Measurement* run = runWith(rig, kLeft, kRight);

    // The event loop does not run between this call and the checks, so the queues still hold the
    // complete set-up. The last argument decides whether the raw axes become tracks of the run:
    // false here, true in runningStartsOnceWhenIdle.
    setup.setupRilko(run, QStringLiteral("7"), QStringLiteral("Hill sprints"), false);
    // The list is compared as a whole, so its order is part of the check: the tracks are reset
    // before the first one is added. 03e8 is 1000, the same rate the run must report below, and 3c
    // is 60.
    QStringList expected {QStringLiteral("<SetDeviceColor> 00ff00ff"),
        QStringLiteral("<SetFeatures> 0000000040083c02"), QStringLiteral("<ResetTracks>"),
        QStringLiteral("<SetMeasID> ") + hex(run->getMeasurementID(), 16),
        QStringLiteral("<SetBaseFreq> 03e8"), QStringLiteral("<SetIdleOffTime> 3c")};
    for (int id : {0x110, 0x111, 0x112, 0x120, 0x121, 0x122})
        expected << addTrack(kRight, id, 1, false, 4);
    // The visible tracks are queued as 8014, 8016, 8015. Sorting the ids would break the
    // comparison.
    for (int id : {0x8014, 0x8016, 0x8015})
        expected << addTrack(kRight, id, 1, true, 0);
    QCOMPARE(requests(kRight), expected);
    // The left sensor gets its own colour. Its track requests carry another serial, so just the
    // first request and the number of requests are compared.
    QCOMPARE(requests(kLeft).first(), QStringLiteral("<SetDeviceColor> 0000ff22"));
    QCOMPARE(requests(kLeft).size(), expected.size());

    // The raw axes reach the sensors but not the run; the contacts always do.
    QVERIFY(!run->getDeviceTrack(kLeft, Track::MPU9250_ACC_X_RAW));
    for (Track::TrackIDs id : {Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
             Track::DSP_GROUND_CONTACT_STATE})
        QVERIFY(run->getDeviceTrack(kRight, id));
    QCOMPARE(run->getMeasurementType(), 3);
    QCOMPARE(run->getSamplingRate(), quint16(1000));
    // The second and third arguments of setupRilko end up as the run's attributes "0" and "1".
    QCOMPARE(run->getAttribute(QStringLiteral("0"), QVariant()).toString(), QStringLiteral("7"));
    QCOMPARE(run->getAttribute(QStringLiteral("1"), QVariant()).toString(),
        QStringLiteral("Hill sprints"));
    // Nothing records before the set-up is through.
    QVERIFY(activeRequests(kLeft).isEmpty());
}

void TestEditionSetups::runningStartsOnceWhenIdle()
{
    Session::setEdition(OrvaniHelper::RILKO);
    ControllerRig rig({kLeft, kRight});
    SetupControllerRilko setup(nullptr, rig.manager.get(), rig.measurements.get());
    Measurement* run = runWith(rig, kLeft, kRight);
    setup.setupRilko(run, QString(), QString(), true);
    QVERIFY(run->getDeviceTrack(kLeft, Track::MPU9250_ACC_X_RAW));
    // The set-up goes through: its last answer leaves the queues idle.
    QueueProbe::answerAll(setup, kLeft);
    // Both sensors have to be answered before the start can be expected, because the kit uses both
    // and the queues are idle only after the second.
    QueueProbe::answerAll(setup, kRight);

    for (quint64 serial : {kLeft, kRight}) {
        // The start is feature 6 and sits in the active list, while storing the settings and the
        // state queries still wait among the scheduled requests. That is why requests() does not
        // show it.
        QCOMPARE(activeRequests(serial), QStringList {feature(6, true)});
        QCOMPARE(requests(serial), QStringList {"<StoreSettings>"} + QueueProbe::stateQueries());
        QueueProbe::answerAll(setup, serial);
    }
    // Answering the start has emptied the queues a second time. A controller that still waited for
    // idle queues would have put another start here.
    QVERIFY(activeRequests(kLeft).isEmpty());
    QVERIFY(scheduled(kRight).isEmpty());
}

void TestEditionSetups::aFailedRunningSetupDoesNotStart()
{
    Session::setEdition(OrvaniHelper::RILKO);
    ControllerRig rig({kLeft, kRight});
    SetupControllerRilko setup(nullptr, rig.manager.get(), rig.measurements.get());
    Measurement* run = runWith(rig, kLeft, kRight);
    // The spy must exist before the set-up begins, or an early failure signal would be missed.
    QSignalSpy failed(&setup, &SetupController::setupFailed);
    setup.setupRilko(run, QString(), QString(), false);
    // The limits are static and outlive this controller. The rig's destructor sets them again, so
    // they do not carry over into the next test.
    AppController::setRetryLimits(20, 1); // nothing answers
    // This wait runs the event loop, which lets the retries expire. It ends as soon as the signal
    // arrives, and ten seconds is only the upper limit.
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
    // Removes what the failed set-up may have left behind, so that anything found below was added
    // by the idle signal.
    setup.clearMessageLists(kLeft);
    setup.clearMessageLists(kRight);

    // The sensors are not told to record, however idle the queues become.
    emit setup.queuesIdle();
    // A start would show up here as feature(6, true), as it does in runningStartsOnceWhenIdle.
    for (quint64 serial : {kLeft, kRight}) {
        QVERIFY(activeRequests(serial).isEmpty());
        QVERIFY(scheduled(serial).isEmpty());
    }
}

void TestEditionSetups::runningKitWithOneSensor()
{
    Session::setEdition(OrvaniHelper::RILKO);
    ControllerRig rig({kLeft, kRight});
    SetupControllerRilko setup(nullptr, rig.manager.get(), rig.measurements.get());
    // The right side is left empty although kRight is online, so what keeps that sensor out is the
    // kit and not its state.
    Measurement* run = runWith(rig, kLeft, 0);
    setup.setupRilko(run, QString(), QString(), false);
    QCOMPARE(requests(kLeft).first(), QStringLiteral("<SetDeviceColor> 0000ff22"));
    QVERIFY(requests(kRight).isEmpty());
    // Answering the one sensor of the kit must be enough for the start; waiting for the missing
    // side would hold it back for good.
    QueueProbe::answerAll(setup, kLeft);
    QCOMPARE(activeRequests(kLeft), QStringList {feature(6, true)});
    QVERIFY(activeRequests(kRight).isEmpty());
}

void TestEditionSetups::runningKitCommands()
{
    Session::setEdition(OrvaniHelper::RILKO);
    ControllerRig rig({kLeft, kRight});
    SetupControllerRilko setup(nullptr, rig.manager.get(), rig.measurements.get());
    // A null kit must be tolerated by all three commands. The exact comparisons below would also
    // reveal a request left behind in either sensor's active list.
    setup.identifyRilkoKit(nullptr, true);
    setup.connectRilkoKit(nullptr);
    setup.disconnectRilkoKit(nullptr);
    RilkoKit kit(0x78);
    kit.setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
    kit.setKitAttribute(RilkoKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
    setup.identifyRilkoKit(&kit, true);
    QCOMPARE(activeRequests(kLeft), QStringList {feature(15, true)});
    QCOMPARE(activeRequests(kRight), QStringList {feature(15, true)});
    // An offline sensor is sent nothing.
    rig.manager->setDeviceOnline(kRight, false);
    // Without clearing, the earlier feature(15, true) would still be listed and the exact
    // comparisons below would fail.
    setup.clearMessageLists(kLeft);
    setup.clearMessageLists(kRight);
    setup.identifyRilkoKit(&kit, false);
    QCOMPARE(activeRequests(kLeft), QStringList {feature(15, false)});
    QVERIFY(activeRequests(kRight).isEmpty());
}

void TestEditionSetups::anchorAddresses()
{
    // The index is the anchor position. 1 to 6 give the position times 0x100, and 7 gives 0xFF,
    // the address the master has in footballSetup. 0 and 8 lie outside the range and give 0.
    const QList<int> expected {0, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0xFF, 0};
    for (int position = 0; position <= 8; ++position)
        QCOMPARE(int(SetupController::decaAnchorPositionToEUI(position)), expected.at(position));
    // The second argument lands in the upper two bits and the first in the lower six: 2 * 64 + 5
    // is 0x85. 70 does not fit into six bits, and the result 0x46 is 64 + 6, so the excess does
    // not disturb the upper bits.
    QCOMPARE(SetupController::decaConfigurationByte(5, 2), quint8(0x85));
    QCOMPARE(SetupController::decaConfigurationByte(70, 1), quint8(0x46));
}

void TestEditionSetups::footballSetup_data()
{
    QTest::addColumn<bool>("withPlace");
    QTest::addColumn<bool>("useDecaStats");
    QTest::addColumn<int>("payload");
    QTest::addColumn<QList<int>>("tagTracks"); // besides the time of arrival
    // The payload number selects the tag tracks: 0 gives nine axis tracks, 3 gives four tracks and
    // 1 gives none. The last row also leaves out the place, so its anchors must not be set up.
    QTest::newRow("raw axes, statistics")
        << true << true << 0
        << QList<int> {0x110, 0x111, 0x112, 0x120, 0x121, 0x122, 0x130, 0x131, 0x132};
    QTest::newRow("quaternions, no statistics")
        << true << false << 3 << QList<int> {0x113, 0x123, 0x133, 0x140};
    QTest::newRow("no payload, no place") << false << true << 1 << QList<int> {};
}

void TestEditionSetups::footballSetup()
{
    QFETCH(bool, withPlace);
    QFETCH(bool, useDecaStats);
    QFETCH(int, payload);
    QFETCH(QList<int>, tagTracks);
    Session::setEdition(OrvaniHelper::GORAL);
    const quint64 tags[] = {0x7A01, 0x7A02, 0x7B01, 0x7B02};
    const quint64 anchor = 0x7C01;
    const quint64 master = 0x7C07;
    // Anchor and master are online in every row. In the row without a place they are left out
    // because nothing refers to them, not because they cannot be reached.
    ControllerRig rig({tags[0], tags[1], tags[2], tags[3], anchor, master});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    Measurement* measurement = rig.measurements->generateMeasurementOnHost();
    measurement->setMeasurementType(OrvaniHelper::GORAL); // listed for the edition's screens
    rig.measurements->addMeasurementOnHostToList(measurement);

    // Two players of two tags each, and the place, chosen on the screens and copied in.
    DecaKitModel players(rig.model.get(), rig.measurements.get(), false);
    // Two models over the same data: `players` edits and selects the kits, while this one loads
    // the copies the measurement received.
    DecaKitModel inMeasurement(rig.model.get(), rig.measurements.get(), true);
    QStringList ids;
    for (int p = 0; p < 2; ++p) {
        const QString id = players.createKitQML();
        // The second name contains path characters on purpose. The labels expected below keep only
        // "Bob" of it, and the space in the first name becomes an underscore.
        players.setDataByID(id, p == 0 ? QStringLiteral("Ada Lovelace") : QStringLiteral("../Bob"),
            DecaKitModel::KitNameRole);
        // Player p owns tags 2p and 2p + 1: the first gets 0x7A01 and 0x7A02, the second 0x7B01
        // and 0x7B02.
        players.setDataByID(id, QString::number(tags[2 * p], 16), DecaKitModel::KitShinLeftSerial);
        players.setDataByID(
            id, QString::number(tags[2 * p + 1], 16), DecaKitModel::KitShinRightSerial);
        // Only selected kits are meant to be copied, so without this the measurement would not
        // reach the two kits checked below.
        players.setDataByID(id, true, DecaKitModel::KitSelectedRole);
        ids << id;
    }
    if (withPlace) {
        const QString place = players.createPlaceQML(QStringLiteral("Pitch"));
        // The positions decide the addresses checked at the end: 3 becomes 0x300 and 7 becomes
        // 0xFF, the master.
        players.getPlacesModel()->addAnchorToPlace(place, QString::number(anchor, 16), 3);
        players.getPlacesModel()->addAnchorToPlace(place, QString::number(master, 16), 7);
        players.getPlacesModel()->selectPlace(place);
    }
    const QString measurementId = measurement->getMeasurementIDString();
    players.addSelectedKitsToMeasurement(measurementId);
    QCOMPARE(measurement->getKitIDsInMeasurement().size(), 2);
    QVERIFY(inMeasurement.loadKitsForMeasurement(measurement));
    QCOMPARE(inMeasurement.rowCount(), 2);
    inMeasurement.getPlacesModel()->loadPlaceInMeasurement(measurementId);

    // The 5 and 2 come back as the config byte 0x85 of track 0x512, the same pair that
    // anchorAddresses checks.
    setup.setupTesso(measurement, useDecaStats, 5, 2, payload);
    QCOMPARE(measurement->getMeasurementType(), 2);

    // Tags: addresses 2, 4, 6, 8 in kit and tag order, labelled by player and shin as file names.
    QList<OrvaniteDevice*> tagCopies;
    for (quint64 kitId : measurement->getKitIDsInMeasurement())
        tagCopies += qobject_cast<DecaKit*>(measurement->getKit(kitId))->getTags();
    QCOMPARE(tagCopies.size(), 4);
    QStringList labels;
    for (int i = 0; i < tagCopies.size(); ++i) {
        QCOMPARE(tagCopies.at(i)->getDecaEUI(), quint64(2 + 2 * i));
        labels << tagCopies.at(i)->getDeviceLabel();
    }
    // Sorted, so the comparison does not depend on which player's kit comes first in the
    // measurement.
    labels.sort();
    QCOMPARE(labels,
        (QStringList {
            "Ada_Lovelace-LeftShin", "Ada_Lovelace-RightShin", "Bob-LeftShin", "Bob-RightShin"}));

    // Taken from the first copy rather than from tags[0], because the address 2 checked below
    // belongs to whichever tag comes first.
    const quint64 tag = tagCopies.first()->getSerial();
    const QStringList tagRequests = requests(tag);
    // The first nine requests must come in exactly this order; those after them are only looked
    // up, wherever they stand.
    QCOMPARE(tagRequests.mid(0, 9),
        (QStringList {feature(31, false), feature(30, true), feature(11, true), feature(12, true),
            feature(13, true), feature(14, true), feature(1, true), feature(29, false),
            feature(25, false)}));
    QVERIFY(tagRequests.contains(addTrack(tag, 0x512, 0, true, 0x85)));
    QVERIFY(tagRequests.contains(QStringLiteral("<SetDecaEUI> ") + hex(2, 16)));
    for (int id : tagTracks)
        QVERIFY2(tagRequests.contains(addTrack(tag, id, 0, true, payload == 3 ? 3 : 2)),
            qPrintable(QString::number(id, 16)));
    int sensorTracks = 0;
    for (const QString& request : tagRequests)
        sensorTracks += request.startsWith(QStringLiteral("<AddTrack>")) ? 1 : 0;
    // The lookups above cannot notice a surplus track, so the requests are counted too: 1 + 9, 1 +
    // 4 and 1 + 0 for the three rows.
    QCOMPARE(sensorTracks, 1 + tagTracks.size());
    // With payload 1 a tag has no tracks besides 0x512, and then no base frequency may be sent.
    QCOMPARE(tagRequests.filter(QStringLiteral("<SetBaseFreq>")).size(), payload == 1 ? 0 : 1);
    // Here the start is queued together with the set-up, unlike the running edition, which holds
    // it back until the queues are idle.
    QVERIFY(tagRequests.contains(feature(6, true)));

    const QStringList anchorRequests = requests(anchor);
    const QStringList masterRequests = requests(master);
    if (!withPlace) {
        // Looks for the absence of this one request and does not require an empty queue.
        QVERIFY(!anchorRequests.contains(QStringLiteral("<StoreSettings>")));
        QVERIFY(!measurement->getDeviceSerialsInMeasurement().contains(anchor));
        return;
    }
    QVERIFY(anchorRequests.contains(QStringLiteral("<SetDecaEUI> ") + hex(0x300, 16)));
    QVERIFY(anchorRequests.contains(QStringLiteral("<SetDeviceColor> 000000ff")));
    // Comparing with the flag checks both directions: track 0x511 is there with statistics and
    // missing without them.
    QCOMPARE(anchorRequests.contains(addTrack(anchor, 0x511, 1, true, 1)), useDecaStats);
    QVERIFY(anchorRequests.contains(feature(27, true)));
    QVERIFY(anchorRequests.contains(feature(6, true)));
    QVERIFY(masterRequests.contains(QStringLiteral("<SetDecaEUI> ") + hex(0xFF, 16)));
    QVERIFY(masterRequests.contains(feature(28, true)));
    QVERIFY(masterRequests.contains(feature(24, true)));
    // The master is given features 28 and 24 and, unlike the tags and the other anchor, must not
    // get feature 6.
    QVERIFY(!masterRequests.contains(feature(6, true)));
    QVERIFY(measurement->getDeviceSerialsInMeasurement().contains(master));
    inMeasurement.clearKitsInMeasurementList();
}

void TestEditionSetups::footballStop()
{
    Session::setEdition(OrvaniHelper::GORAL);
    ControllerRig rig({kLeft, kRight});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    // Lives on the stack and is never added to the controller's list, so the rig's destructor does
    // not try to delete it.
    Measurement measurement(nullptr, 0xd00);
    measurement.addDeviceToMeasurement(kLeft);
    measurement.addDeviceToMeasurement(kRight);
    rig.manager->setDeviceOnline(kRight, false);
    setup.stopDecaRecording(&measurement);
    // Switches off feature 24 first, which the set-up turns on for the master, then 6 and then 4.
    // The comparison is exact, so the order counts.
    QCOMPARE(
        requests(kLeft), (QStringList {feature(24, false), feature(6, false), feature(4, false)}));
    // kRight belongs to the measurement but is offline, so nothing may be queued for it to receive
    // later.
    QVERIFY(requests(kRight).isEmpty());
}

ORVANI_TEST_MAIN(TestEditionSetups)
#include "tst_editionsetups.moc"
