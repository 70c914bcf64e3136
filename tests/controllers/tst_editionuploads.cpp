// The editions' upload entry points: which devices of a measurement each asks for, what it
// reports, and which kits it leaves alone.

#include "ControllerRig.h"

#include "Controller/RecordController.h"
#include "Controller/UploadController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/MerelKit.h"
#include "NotificationHub.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using QueueProbe::scheduled;

namespace {

// Hip and backpack sensors of two kits, A and B. Expected lists in the rows follow this order (hip
// A, backpack A, hip B, backpack B), because the lists are compared element by element.
const quint64 kHipA = 0x3E1000000041ULL;
const quint64 kBackpackA = 0x3E1000000042ULL;
const quint64 kHipB = 0x3E1000000051ULL;
const quint64 kBackpackB = 0x3E1000000052ULL;

// Asked for: its measurement table is queued (the recording follows once the table is in).
QList<quint64> requested(const QList<quint64>& serials)
{
    // Keeps the order of the serials passed in, not the order in which the requests were queued,
    // so a caller can compare the result with a fixed list.
    QList<quint64> asked;
    for (quint64 serial : serials) {
        // Anything scheduled for a device counts as asked for; what was queued is not looked at
        // here.
        if (!scheduled(serial).isEmpty())
            asked << serial;
    }
    return asked;
}

// A measurement of the activity edition, listed on the host.
Measurement* activityMeasurement(ControllerRig& rig)
{
    Measurement* m = rig.measurements->generateMeasurementOnHost();
    m->setMeasurementType(OrvaniHelper::MEREL);
    rig.measurements->addMeasurementOnHostToList(m);
    return m;
}

// Builds the kit as a local and hands it to the measurement. A test that needs the kit afterwards
// fetches the measurement's own by id, as oneKit() does with getKit(0xA1).
void addPerson(Measurement* m, quint64 id, quint64 hip, quint64 backpack, int state)
{
    MerelKit kit(id);
    // The id is written in hex, so 0xA1 gives "Person a1", the name that the offline reports in
    // merelMeasurement_data() expect.
    kit.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Person %1").arg(id, 0, 16));
    // Serials are stored as hex text without a prefix: kHipA becomes "3e1000000041".
    kit.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(hip, 16));
    kit.setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QString::number(backpack, 16));
    kit.setKitAttribute(MerelKit::ATTR_KIT_STATE, state);
    m->copyKitToMeasurement(&kit);
}

} // namespace

// Qt Test runs the private slots: initTestCase() once, then the tests in order, with a _data()
// slot supplying the rows of the test it is named after.
class TestEditionUploads : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void merelMeasurement_data();
    void merelMeasurement();
    void uploadedKitKeepsItsData();
    void oneKit();
    void footballMeasurement_data();
    void footballMeasurement();
    void bikePowerChain();
};

void TestEditionUploads::initTestCase()
{
    startControllerSession();
}

// Runs after every test and every data row, also when a check failed and left the test early, so
// the cleaning does not belong at the end of a test.
void TestEditionUploads::cleanup()
{
    clearControllerSession();
}

// The reported value tells the outcomes apart: -1 goes with rows where some sensors are asked and
// the offline ones are named, -2 with rows where no sensor is asked and the text gives the reason.
void TestEditionUploads::merelMeasurement_data()
{
    QTest::addColumn<int>("stateA");
    QTest::addColumn<int>("stateB");
    QTest::addColumn<QList<quint64>>("online");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QList<quint64>>("expected");
    QTest::addColumn<double>("reported"); // the upload channel's value; 0: nothing reported
    QTest::addColumn<QString>("report");

    const QList<quint64> all {kHipA, kBackpackA, kHipB, kBackpackB};
    const int stopped = MerelKit::STATE_STOPPED;
    // Kit B is running here, and is fetched like the stopped kit A. The states are cast to int
    // because Qt Test checks each value's type against its column.
    QTest::newRow("stopped kits") << stopped << int(MerelKit::STATE_RUNNING) << all << false << all
                                  << 0.0 << QString();
    // Every sensor online, nothing to fetch: the report says why, not that devices are offline.
    QTest::newRow("uploaded and processed are not uploaded again")
        << int(MerelKit::STATE_UPLOADED) << int(MerelKit::STATE_PROCESSED) << all << false
        << QList<quint64>() << -2.0
        << QStringLiteral("No data to upload. Every kit is already uploaded.");
    // The same report as with the sensors online: for kits that are already uploaded, an offline
    // sensor is not the reason that nothing is fetched.
    QTest::newRow("uploaded kits with their sensors offline")
        << int(MerelKit::STATE_UPLOADED) << int(MerelKit::STATE_PROCESSED) << QList<quint64>()
        << false << QList<quint64>() << -2.0
        << QStringLiteral("No data to upload. Every kit is already uploaded.");
    // The same states as in the rows above, but force has all four sensors asked again.
    QTest::newRow("uploaded and processed, forced")
        << int(MerelKit::STATE_UPLOADED) << int(MerelKit::STATE_PROCESSED) << all << true << all
        << 0.0 << QString();
    // Kits still in progress are passed over too, and share the report of the uploaded ones.
    QTest::newRow("uploading and processing skipped")
        << int(MerelKit::STATE_UPLOADING) << int(MerelKit::STATE_PROCESSING) << all << false
        << QList<quint64>() << -2.0
        << QStringLiteral("No data to upload. Every kit is already uploaded.");
    // One kit uploaded, the other's sensors offline: that kit is what is missing.
    QTest::newRow("uploaded kit beside an offline one")
        << int(MerelKit::STATE_UPLOADED) << stopped << QList<quint64> {kHipA, kBackpackA} << false
        << QList<quint64>() << -2.0
        << QStringLiteral("No data to upload. Measurement not found or all devices offline.");
    // Force overrides the uploading state as well, not just the finished ones.
    QTest::newRow("uploading, forced")
        << int(MerelKit::STATE_UPLOADING) << stopped << all << true << all << 0.0 << QString();
    // A kit with both sensors offline gets one line that joins their positions with a slash. The
    // other kit is still asked for.
    QTest::newRow("one kit offline") << stopped << stopped << QList<quint64> {kHipB, kBackpackB}
                                     << false << QList<quint64> {kHipB, kBackpackB} << -1.0
                                     << QStringLiteral("Person a1: Hip/Backpack\n");
    // Kits are not all or nothing: the hip of kit A is asked although its backpack is offline, and
    // the report names just the backpack.
    QTest::newRow("one backpack offline")
        << stopped << stopped << QList<quint64> {kHipA, kHipB, kBackpackB} << false
        << QList<quint64> {kHipA, kHipB, kBackpackB} << -1.0
        << QStringLiteral("Person a1: Backpack\n");
    // With no sensor to ask, the persons are not listed; the general text and -2 take the place of
    // the -1 report.
    QTest::newRow("all offline")
        << stopped << stopped << QList<quint64>() << false << QList<quint64>() << -2.0
        << QStringLiteral("No data to upload. Measurement not found or all devices offline.");
}

void TestEditionUploads::merelMeasurement()
{
    QFETCH(int, stateA);
    QFETCH(int, stateB);
    QFETCH(QList<quint64>, online);
    QFETCH(bool, force);
    QFETCH(QList<quint64>, expected);
    QFETCH(double, reported);
    QFETCH(QString, report);
    Session::setEdition(OrvaniHelper::MEREL);
    ControllerRig rig(online);
    // The sensors that are not online are still made known to the manager, so that a row tests an
    // offline device and not an unknown serial.
    for (quint64 serial : {kHipA, kBackpackA, kHipB, kBackpackB}) {
        if (!online.contains(serial))
            rig.manager->addDeviceBySerial(serial, QString());
    }
    // The fourth argument is the record controller; bikePowerChain() is the one test here that
    // passes it.
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    Measurement* m = activityMeasurement(rig);
    addPerson(m, 0xA1, kHipA, kBackpackA, stateA);
    addPerson(m, 0xB1, kHipB, kBackpackB, stateB);
    // The hub is a shared instance, so the spy starts after the setup and sees what the upload
    // itself reports.
    QSignalSpy channel(NotificationHub::instance(), &NotificationHub::progressUpload);

    upload.uploadMerelMeasurement(m, force);
    QCOMPARE(requested({kHipA, kBackpackA, kHipB, kBackpackB}), expected);
    // Each sensor asked counts as one pending upload, and none is counted for the offline or
    // skipped ones.
    QCOMPARE(upload.pendingUploadCount(), expected.size());
    if (reported == 0) {
        QVERIFY(channel.isEmpty());
        return;
    }
    // One report covers the whole measurement, whatever the number of kits.
    QCOMPARE(channel.size(), 1);
    QCOMPARE(channel.first().at(0).toString(), report);
    QCOMPARE(channel.first().at(1).toDouble(), reported);
}

// What the host holds of an uploaded kit stays when the kits not yet uploaded are fetched: its
// sensors are not asked again, so their upload never starts over and clears them.
void TestEditionUploads::uploadedKitKeepsItsData()
{
    Session::setEdition(OrvaniHelper::MEREL);
    ControllerRig rig({kHipA, kBackpackA, kHipB, kBackpackB});
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    Measurement* m = activityMeasurement(rig);
    addPerson(m, 0xA1, kHipA, kBackpackA, MerelKit::STATE_UPLOADED);
    addPerson(m, 0xB1, kHipB, kBackpackB, MerelKit::STATE_STOPPED);
    // Ten samples, numbered 0 to 9, play the data already fetched from the uploaded kit; the count
    // is checked again at the end.
    Track* steps = m->AddTrackFromID(kHipA, Track::DSP_MEREL_STEPS_TARGET, 0);
    for (quint32 i = 0; i < 10; ++i)
        steps->addScalarSample(i, double(i));
    m->addUploadedDevice(kHipA);
    m->addUploadedDevice(kBackpackA);

    upload.uploadMerelMeasurement(m, false);
    // The parentheses around the list are needed: without them the macro would split its argument
    // at the comma inside the braces.
    QCOMPARE(
        requested({kHipA, kBackpackA, kHipB, kBackpackB}), (QList<quint64> {kHipB, kBackpackB}));
    // The tables arrive; only the stopped kit's recordings are started.
    const QMap<quint64, QPair<quint32, quint32>> table {{m->getMeasurementID(), {0x40, 0x80}}};
    // Tables are delivered for kit A too, although it was not asked, to show that an arriving
    // table alone does not start its recordings.
    for (quint64 serial : {kHipA, kBackpackA, kHipB, kBackpackB})
        upload.deviceMATcomplete(serial, table);
    QVERIFY(!upload.hasActiveUpload(kHipA));
    QVERIFY(upload.hasActiveUpload(kHipB));
    QCOMPARE(m->getNumberOfSamples(kHipA, Track::DSP_MEREL_STEPS_TARGET), quint32(10));
    QVERIFY(m->isDeviceUploaded(kHipA));
    // The upload of kit B is still active here, so it is cancelled before the controller and the
    // rig go out of scope.
    upload.cancelAllUploads(m);
}

// uploadKit() takes no force flag: a kit in the uploading state is asked for all the same, without
// its offline backpack.
void TestEditionUploads::oneKit()
{
    Session::setEdition(OrvaniHelper::MEREL);
    ControllerRig rig({kHipA});
    rig.manager->addDeviceBySerial(kBackpackA, QString());
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    Measurement* m = activityMeasurement(rig);
    addPerson(m, 0xA1, kHipA, kBackpackA, MerelKit::STATE_UPLOADING);
    Kit* kit = m->getKit(0xA1);

    // An id one above the real one matches no measurement listed here, and nothing may be queued
    // for it.
    upload.uploadKit(m->getMeasurementID() + 1, kit);
    QVERIFY(requested({kHipA, kBackpackA}).isEmpty());
    upload.uploadKit(m->getMeasurementID(), kit);
    QCOMPARE(requested({kHipA, kBackpackA}), QList<quint64> {kHipA});
    QCOMPARE(upload.pendingUploadCount(), 1);
}

void TestEditionUploads::footballMeasurement_data()
{
    QTest::addColumn<bool>("tags");
    QTest::addColumn<bool>("anchors");
    QTest::addColumn<bool>("withPlace");
    QTest::addColumn<int>("expected"); // bit i: device i of tag, tag, anchor, time master
    QTest::newRow("tags only") << true << false << true << 0x3;
    // The setting alone does not bring in the anchors: without a place in the measurement only
    // bits 0 and 1, the two tags, are expected.
    QTest::newRow("anchors without a place") << true << true << false << 0x3;
    QTest::newRow("tags and anchors") << true << true << true << 0xF;
    QTest::newRow("anchors only") << false << true << true << 0xC;
}

void TestEditionUploads::footballMeasurement()
{
    QFETCH(bool, tags);
    QFETCH(bool, anchors);
    QFETCH(bool, withPlace);
    QFETCH(int, expected);
    Session::setEdition(OrvaniHelper::GORAL);
    // The order gives the bits of the expected mask: two tags, the anchor, the time master.
    const QList<quint64> devices {0x7A01, 0x7A02, 0x7C01, 0x7C07};
    const quint64 offlineTag = 0x7B01;
    ControllerRig rig(devices);
    rig.manager->addDeviceBySerial(offlineTag, QString());
    // The settings outlive a row, so both are written in each one, also when they are false.
    Helper::getInstance()->setSetting(QStringLiteral("GOARL/UploadTags"), tags);
    Helper::getInstance()->setSetting(QStringLiteral("GOARL/UploadAnchors"), anchors);
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    Measurement* m = rig.measurements->generateMeasurementOnHost();
    m->setMeasurementType(OrvaniHelper::GORAL);
    rig.measurements->addMeasurementOnHostToList(m);

    // Two models over the same data: kits and place are set up and selected in the first, and the
    // second loads what the measurement received.
    DecaKitModel players(rig.model.get(), rig.measurements.get(), false);
    DecaKitModel inMeasurement(rig.model.get(), rig.measurements.get(), true);
    const QString player = players.createKitQML();
    players.setDataByID(
        player, QString::number(devices.at(0), 16), DecaKitModel::KitShinLeftSerial);
    players.setDataByID(
        player, QString::number(devices.at(1), 16), DecaKitModel::KitShinRightSerial);
    players.setDataByID(player, true, DecaKitModel::KitSelectedRole);
    // A second player whose single tag is offline, selected like the first, so that the upload
    // meets an offline device in each row.
    const QString other = players.createKitQML();
    players.setDataByID(other, QString::number(offlineTag, 16), DecaKitModel::KitShinLeftSerial);
    players.setDataByID(other, true, DecaKitModel::KitSelectedRole);
    if (withPlace) {
        const QString place = players.createPlaceQML(QStringLiteral("Pitch"));
        players.getPlacesModel()->addAnchorToPlace(place, QString::number(devices.at(2), 16), 3);
        players.getPlacesModel()->addAnchorToPlace(place, QString::number(devices.at(3), 16), 7);
        players.getPlacesModel()->selectPlace(place);
    }
    const QString id = m->getMeasurementIDString();
    // The order matters: the selected kits go into the measurement first, then the second model
    // can load them and the place from it.
    players.addSelectedKitsToMeasurement(id);
    QVERIFY(inMeasurement.loadKitsForMeasurement(m));
    inMeasurement.getPlacesModel()->loadPlaceInMeasurement(id);
    QSignalSpy channel(NotificationHub::instance(), &NotificationHub::progressUpload);

    upload.uploadGoralMeasurement(m);
    QList<quint64> asked;
    for (int i = 0; i < devices.size(); ++i) {
        // For 0xC, bits 2 and 3 are set, which picks 0x7C01 and 0x7C07.
        if (expected & (1 << i))
            asked << devices.at(i);
    }
    QCOMPARE(requested(devices), asked);
    QVERIFY(scheduled(offlineTag).isEmpty());
    QVERIFY(channel.isEmpty()); // offline tags are passed over without a word
}

void TestEditionUploads::bikePowerChain()
{
    Session::setEdition(OrvaniHelper::VANTU);
    const quint64 bike = 0x8B01;
    ControllerRig rig({bike});
    RecordController record(nullptr, rig.manager.get(), rig.measurements.get());
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), &record, nullptr);

    // The first step queues nothing and counts nothing as pending; the work starts when the device
    // connects.
    upload.uploadKVRmeasurement(QStringLiteral("00c0ffee"));
    QVERIFY(scheduled(bike).isEmpty());
    QCOMPARE(upload.pendingUploadCount(), 0);

    // Step 2 waits for the device to come back once: the recording off first (dropping whatever
    // was queued), then its table, then the upload request.
    connect(rig.manager.get(), &DeviceManager::deviceConnected, &upload,
        &UploadController::uploadKVRmeasurementStep2);
    // Sender and receiver live in this thread, so the slot has run when emit returns and the queue
    // can be checked without waiting.
    emit rig.manager->deviceConnected(bike);
    QCOMPARE(scheduled(bike).size(), 2);
    const QStringList sent = QueueProbe::requests(bike);
    QCOMPARE(sent.first(), QueueProbe::feature(6, false));
    QVERIFY(sent.last().startsWith(QLatin1String("<GetFlashPage>")));
    QCOMPARE(upload.pendingUploadCount(), 1);
    // A second connection of the same device leaves the queue and the pending count as they were.
    emit rig.manager->deviceConnected(bike);
    QCOMPARE(scheduled(bike).size(), 2);
    QCOMPARE(upload.pendingUploadCount(), 1);
}

// The class is declared in a source file, so the moc output has to be included below it.
ORVANI_TEST_MAIN(TestEditionUploads)
#include "tst_editionuploads.moc"
