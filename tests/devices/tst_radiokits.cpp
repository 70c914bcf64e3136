/*
 * Checks how radio places, players and the network statistics table are stored, kept in models and
 * copied into measurements. Each test builds live sensors, puts copies of them into a place as
 * anchors or into a player as tags, and then looks at the object, its file or its row in a model.
 * Ids travel as numbers between objects and as lower-case hexadecimal text through the models and
 * file names, so 0x51 becomes "51.dpl". The session folder on disk is shared by the whole run and
 * emptied before each test, while the device model and the measurement shelf are rebuilt. Objects
 * made through the fixture's helpers live until cleanup, which takes them down in a fixed order.
 */
#include "RadioTestSupport.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaNetworkStatsModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <cmath>

using DeviceTest::MeasurementShelf;
using DeviceTest::Session;

namespace {

using Position = OrvaniteDevice::DecaAnchorPosition;

// Every place file of a folder, read the way the places model reads them.
QList<DecaPlace*> readPlaces(const QString& folder)
{
    // This object exists to run the scan and takes no part in the result. The list is returned as
    // soon as the scan call ends, so the places have to arrive through the signal during that
    // call. The places read are separate heap objects that outlive the scanner, and the caller has
    // to take them over.
    DecaPlace scanner(0);
    scanner.setIsInMeasurement(true);
    scanner.setStoragePath(folder);
    QList<DecaPlace*> read;
    QObject::connect(&scanner, &DecaPlace::loadedDecaPlaceFromDisk,
        [&read](DecaPlace* place) { read.append(place); });
    scanner.scanForFilesAndLoad();
    return read;
}

// Anchors are expected at ground level, so z is fixed at 0 and the tables below need only x and y.
QVector3D location(float x, float y)
{
    return QVector3D(x, y, 0.0f);
}

} // namespace

// Fixture for the tests. A test gets its sensors, places and players from the private helpers,
// which also record them for deletion, so a test must not delete such an object itself. Models are
// usually locals of a test and so are gone before cleanup releases what they refer to.
class TestRadioKits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Places
    void placeRoundTrip();
    void anchorLocations_data();
    void anchorLocations();
    void placeValues();
    void placeSizeWithoutAreaRefused_data();
    void placeSizeWithoutAreaRefused();
    void anchorsAddAndRemove();
    void placeClone();

    // Places model
    void placesCreateSortDelete();
    void placesSelection();
    void placesScanAtStart();
    void measurementPlaceFolderFromParsedId();
    void measurementPlacesEmptiedForAnotherMeasurement();
    void copyWithoutSelectedPlace();

    // Players
    void playerRoundTrip();
    void playerLocationAndBall();
    void playerTagLookups();
    void playerAndTagFileNamesSanitised_data();
    void playerAndTagFileNamesSanitised();

    // Player model
    void newPlayerAndShins();
    void playersOrderedByTeam();
    void addKitToMeasurementRefusesUnknown();
    void selectedPlayersAndPlaceIntoMeasurement();
    void copiesFollowLiveDevices();
    void playerLocationsFromTracks();
    void playerLocationsAtEachPlayersRate();

    // Network statistics
    void networkStatistics();

private:
    // The new sensor goes into two lists: the one cleanup deletes from, and the device model,
    // where the places and players models look it up by its serial. A test that names a serial in
    // text must therefore have called this first. The pointer stays valid until cleanup.
    OrvaniteDevice* sensor(quint64 serial)
    {
        auto* device = new OrvaniteDevice(serial, QStringLiteral("-"));
        sensors.append(device);
        devices->prependItem(device);
        return device;
    }
    // Attaches Qt's consistency checker, which follows the model's signals from here on and turns
    // a wrong row count, index or signal order into a test failure. It is attached before the
    // changes of interest, as it sees nothing that happened earlier. A model that dies before its
    // tester just stops sending signals.
    void watch(QAbstractItemModel* model)
    {
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    }
    // Makes a place that belongs to no model. It is used where a test needs the object's own
    // behaviour, without sorting, selection or the file that a model writes on creation.
    DecaPlace* ownPlace(quint64 id)
    {
        auto* place = new DecaPlace(id);
        places.append(place);
        return place;
    }
    // The counterpart of ownPlace for players: the player is in no model's list, and cleanup
    // deletes it.
    DecaKit* ownPlayer(quint64 id)
    {
        auto* player = new DecaKit(id);
        players.append(player);
        return player;
    }

    // Made once for the whole run, unlike the members below it, which are emptied or replaced
    // around each test.
    std::unique_ptr<Session> session;
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<MeasurementShelf> shelf;
    // Kept apart from the models so that cleanup can drop the checkers first.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // Holds the live sensors. The anchors and tags inside places and players are copies of them
    // and do not appear here.
    QList<OrvaniteDevice*> sensors;
    QList<DecaPlace*> places;
    QList<DecaKit*> players;
};

void TestRadioKits::initTestCase()
{
    session = std::make_unique<Session>();
}

// The folder is emptied before any model is built, because a model can read stored records in its
// constructor, as placesScanAtStart shows; leftovers would then appear as extra rows. The device
// model must exist before watch can attach to it and before a test calls sensor.
void TestRadioKits::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::GORAL);
    devices = std::make_unique<DevicesModel>();
    shelf = std::make_unique<MeasurementShelf>();
    watch(devices.get());
}

// The order matters. The checkers go first so they do not follow models being taken apart, then
// players and places with their device copies, then the shelf and the device model, and the live
// sensors last because the others refer to them.
void TestRadioKits::cleanup()
{
    testers.clear();
    qDeleteAll(players);
    players.clear();
    qDeleteAll(places);
    places.clear();
    shelf.reset();
    devices.reset();
    qDeleteAll(sensors);
    sensors.clear();
    // No event loop runs between two tests, so objects handed to deleteLater would otherwise stay
    // alive into the next one. Sending the deferred deletions by hand ends them here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OrvaniTest::verifyExpectations();
}

// --- Places ---------------------------------------------------------------------------------

void TestRadioKits::placeRoundTrip()
{
    // Two anchors are enough to see the order of the list and the difference between the roles.
    // The time master is added first and must come back second.
    OrvaniteDevice* master = sensor(0x7a);
    OrvaniteDevice* corner = sensor(0x3c);
    DecaPlace* place = ownPlace(0x51);
    place->setDecaPlaceName(QStringLiteral("North pitch"));
    place->setDecaPlaceSize(QSizeF(40, 20));
    // The text is taken from the list of configurations instead of being typed in, and compared
    // with the literal text after reading. Entry 5 is the one whose text starts with " 5:", so
    // index and label have to stay in step.
    place->setPlaceConfig(DecaPlace::configurationTexts().at(5));
    place->setPlaceRoundTime(QStringLiteral("25Hz"));
    place->addAnchor(master, OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER);
    place->addAnchor(corner, OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT);
    // Locations are computed before saving so that the record carries them. With a size of 40 by
    // 20 the top right anchor gets x = 40 / 2 = 20 and y = 20, which is what the read place has to
    // show without a new calculation.
    place->calculateAnchorLocations();
    QVERIFY(place->saveToDiskImmediate());
    QCOMPARE(session->files(QStringLiteral("Places")), QStringList {QStringLiteral("51.dpl")});

    const QList<DecaPlace*> read = readPlaces(session->path() + QStringLiteral("/Places"));
    QCOMPARE(read.size(), 1);
    // Takes ownership of the place that the scan delivered, which nothing else deletes.
    std::unique_ptr<DecaPlace> back(read.first());
    QCOMPARE(back->getID(), quint64(0x51));
    QCOMPARE(back->getDecaPlaceName(), QStringLiteral("North pitch"));
    QCOMPARE(back->getDecaPlaceSize(), QSizeF(40, 20));
    QCOMPARE(back->getDecaPlaceConfig(), QStringLiteral(" 5: 110_64_4k_CH5"));
    QCOMPARE(back->getDecaPlaceRoundTime(), QStringLiteral("25Hz"));
    const QList<OrvaniteDevice*> anchors = back->getAnchors();
    QCOMPARE(anchors.size(), 2);
    // Newest first, as they were listed.
    QCOMPARE(anchors.at(0)->getSerial(), quint64(0x3c));
    // The role follows from the position given to addAnchor: the time master position yields
    // ROLE_TIMEMASTER, a corner yields ROLE_ANCHOR. Both have to survive the file.
    QCOMPARE(anchors.at(0)->getDevicePosition(), int(OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT));
    QCOMPARE(anchors.at(0)->getDeviceRole(), quint8(OrvaniteDevice::ROLE_ANCHOR));
    QCOMPARE(anchors.at(0)->getDeviceLocation(), location(20, 20));
    QCOMPARE(anchors.at(1)->getSerial(), quint64(0x7a));
    QCOMPARE(anchors.at(1)->getDeviceRole(), quint8(OrvaniteDevice::ROLE_TIMEMASTER));
    // Anchors read from disk are copies belonging to the place, not the sensors that the device
    // model lists.
    QVERIFY(anchors.at(1)->isMemberCopy());
    // The anchors model shows what was read.
    auto* anchorsModel = qobject_cast<QAbstractItemModel*>(back->getAnchorsModel());
    QCOMPARE(anchorsModel->rowCount(), 2);

    // A record cut inside the anchor list is no place.
    QFile file(place->recordFilePath());
    // ReadWrite keeps the contents on opening; WriteOnly alone would truncate the file to nothing
    // and test an empty record instead of one cut in half.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() / 2));
    // Closed before the scan so that the shortened length is what the reader finds.
    file.close();
    QVERIFY(readPlaces(session->path() + QStringLiteral("/Places")).isEmpty());
}

// The origin lies in the middle of the bottom edge: x runs from minus half the width to plus half
// the width, y from 0 to the height. A pitch of 40 by 20 therefore has its top left corner at
// (-20, 20) and its bottom right corner at (20, 0).
void TestRadioKits::anchorLocations_data()
{
    QTest::addColumn<QSizeF>("size"); // an invalid size: never set
    QTest::addColumn<int>("position");
    QTest::addColumn<QVector3D>("expected");

    const QSizeF pitch(40, 20);
    QTest::newRow("top left") << pitch << 1 << location(-20, 20);
    QTest::newRow("top centre") << pitch << 2 << location(0, 20);
    QTest::newRow("top right") << pitch << 3 << location(20, 20);
    QTest::newRow("bottom left") << pitch << 4 << location(-20, 0);
    QTest::newRow("bottom centre") << pitch << 5 << location(0, 0);
    QTest::newRow("bottom right") << pitch << 6 << location(20, 0);
    // The time master position shares its spot with the bottom centre; the two differ in the role,
    // not in the location.
    QTest::newRow("time master") << pitch << 7 << location(0, 0);
    // Position 0 takes part in no calculation, so the location preset by the test has to come
    // through unchanged.
    QTest::newRow("no position keeps its place") << pitch << 0 << QVector3D(9, 8, 7);
    // The expected values follow from a width and height of -1, which is what a default QSizeF
    // holds: x = -(-1) / 2 = 0.5 and y = -1. The row pins down that such a place still gets a
    // defined result.
    QTest::newRow("size never set") << QSizeF() << 1 << location(0.5f, -1);
}

void TestRadioKits::anchorLocations()
{
    QFETCH(QSizeF, size);
    QFETCH(int, position);
    DecaPlace* place = ownPlace(0x52);
    // The row with the invalid size skips the setter, so the place keeps the size it was
    // constructed with.
    if (size.isValid())
        place->setDecaPlaceSize(size);
    place->addAnchor(sensor(0x1), Position(position));
    // The preset differs from every calculated result in the table. Without it the rows expecting
    // (0, 0, 0) could pass although nothing had been calculated.
    place->getAnchors().first()->setDeviceLocation(QVector3D(9, 8, 7));
    place->calculateAnchorLocations();
    QTEST(place->getAnchors().first()->getDeviceLocation(), "expected");
}

void TestRadioKits::placeValues()
{
    DecaPlace* place = ownPlace(0x53);
    place->setDecaPlaceName(QStringLiteral("Park"));
    place->setDecaPlaceSize(QSizeF(30, 15));
    // The spies are created after the first values are set, so they count only what follows.
    QSignalSpy saved(place, &Storable::persistentChanged);
    QSignalSpy name(place, &DecaPlace::placeNameChanged);
    QSignalSpy size(place, &DecaPlace::placeSizeChanged);

    place->setDecaPlaceName(QStringLiteral("Park"));
    // The width differs from 30 by about 3e-12, which is inside the relative tolerance of 1e-12
    // that Qt uses when comparing doubles. Such rounding noise has to count as the same size and
    // must not cause another save.
    place->setDecaPlaceSize(QSizeF(30 * (1 + 1e-13), 15));
    // Counts cannot be negative, so a sum of zero means that none of the three signals was sent.
    QCOMPARE(saved.count() + name.count() + size.count(), 0);

    place->setDecaPlaceName(QStringLiteral("Meadow"));
    QCOMPARE(name.count(), 1);
    // Renaming has to ask for a save at least once; how many requests it makes is left open.
    QVERIFY(saved.count() >= 1);
    // A place has no kit state: attribute 0 is its name, and its anchors are no kit devices.
    QCOMPARE(place->getKitAttribute(0).toString(), QStringLiteral("Meadow"));
    place->addAnchor(sensor(0x2), OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    QVERIFY(place->getKitDeviceSerials().isEmpty());
}

// Each size here has an area that is zero, negative or undefined, and anchor locations cannot be
// derived sensibly from any of them.
void TestRadioKits::placeSizeWithoutAreaRefused_data()
{
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("no width") << QSizeF(0, 20);
    QTest::newRow("no height") << QSizeF(40, 0);
    QTest::newRow("zero") << QSizeF(0, 0);
    QTest::newRow("negative") << QSizeF(-40, 20);
    // NaN compares false with everything, so a test such as "width <= 0" would let it through.
    // This row makes sure the refusal also covers it.
    QTest::newRow("not a number") << QSizeF(std::nan(""), 20);
}

void TestRadioKits::placeSizeWithoutAreaRefused()
{
    QFETCH(QSizeF, size);
    DecaPlace* place = ownPlace(0x54);
    // A valid size comes first, so a refused one can be told from one that was taken over.
    place->setDecaPlaceSize(QSizeF(40, 20));
    place->addAnchor(sensor(0x3), OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT);
    QSignalSpy saved(place, &Storable::persistentChanged);
    QSignalSpy changed(place, &DecaPlace::placeSizeChanged);
    for (int i = 0; i < 2; ++i) // the place's own setter, then through the model
        OrvaniTest::expectMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Place size refused")));

    place->setDecaPlaceSize(size);
    // A refusal must leave no trace: no save request and no change signal, as otherwise a screen
    // or the file would react to a value that was not accepted.
    QCOMPARE(saved.count() + changed.count(), 0);
    QCOMPARE(place->getDecaPlaceSize(), QSizeF(40, 20));
    // Recalculating after the refusal shows that the anchors still follow the 40 by 20 size, with
    // the top right one at (20, 20).
    place->calculateAnchorLocations();
    QCOMPARE(place->getAnchors().first()->getDeviceLocation(), location(20, 20));

    // The same through the places model's setter the size dialog uses.
    DecaPlacesModel model(devices.get(), shelf.get(), false);
    // createPlace returns a number while setDataByID looks a place up by text, so the id is
    // converted to base 16 here and in the tests below.
    const QString id = QString::number(model.createPlace(QStringLiteral("P")), 16);
    // Sets a size that differs from the 40 by 20 above, so the final comparison can only succeed
    // with this model's own value.
    model.setDataByID(id, QSizeF(50, 25), DecaPlacesModel::PlaceSizeRole);
    model.setDataByID(id, size, DecaPlacesModel::PlaceSizeRole);
    QCOMPARE(model.getDataByID(id, DecaPlacesModel::PlaceSizeRole).toSizeF(), QSizeF(50, 25));
}

// Adds the same sensor to a place twice, at two positions, to fix what adding and removing by
// serial do with duplicates.
void TestRadioKits::anchorsAddAndRemove()
{
    OrvaniteDevice* shared = sensor(0x4a);
    OrvaniteDevice* other = sensor(0x4b);
    // The sensor gets a record of its own before the file list is noted. The comparison at the end
    // would otherwise have no device file to protect.
    QVERIFY(shared->saveToDiskImmediate());
    const QStringList deviceFiles = session->files(QStringLiteral("Devices"));
    DecaPlace* place = ownPlace(0x55);
    watch(qobject_cast<QAbstractItemModel*>(place->getAnchorsModel()));

    place->addAnchor(shared, OrvaniteDevice::DECA_ANCHOR_POS_UNDEFINED);
    place->addAnchor(other, OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    // A repeated serial is accepted as a further entry, which brings the list to three.
    place->addAnchor(shared, OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    QCOMPARE(place->getAnchors().size(), 3);
    // New anchors go to the front, so the last entry is the one added first, with the undefined
    // position. Even that one has the anchor role.
    QCOMPARE(place->getAnchors().last()->getDeviceRole(), quint8(OrvaniteDevice::ROLE_ANCHOR));
    QVERIFY(place->hasAnchorPosition(OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT));
    QVERIFY(!place->hasAnchorPosition(OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_RIGHT));

    QSignalSpy saved(place, &Storable::persistentChanged);
    // An unknown serial has to end without a save request.
    place->removeAnchor(0x99);
    QCOMPARE(saved.count(), 0);
    place->removeAnchor(0x4a);
    // Removal by serial takes out both entries of 0x4a and asks for a save for each of them, hence
    // two signals and a list that drops from three to one.
    QCOMPARE(saved.count(), 2);
    QCOMPARE(place->getAnchors().size(), 1);
    QCOMPARE(place->getAnchors().first()->getSerial(), quint64(0x4b));
    // The sensor's own record is untouched by its copies.
    QCOMPARE(session->files(QStringLiteral("Devices")), deviceFiles);
}

// A cloned place is a new place with its own id, unlike a cloned player, which keeps its id. The
// anchors are shared: comparing the lists compares pointers, so both places hold the very same
// objects, and destroying the copy must not delete them.
void TestRadioKits::placeClone()
{
    DecaPlace* place = ownPlace(0x56);
    place->setDecaPlaceName(QStringLiteral("Hall"));
    place->addAnchor(sensor(0x5), OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    std::unique_ptr<DecaPlace> copy(place->clone());
    QVERIFY(copy->getID() != place->getID());
    QVERIFY(copy->getID() != 0);
    QCOMPARE(copy->getDecaPlaceName(), QStringLiteral("Hall"));
    QCOMPARE(copy->getAnchors(), place->getAnchors());
    QVERIFY(!copy->getIsInMeasurement());
    // The anchors outlive the copy: the place still lists them.
    copy.reset();
    QCOMPARE(place->getAnchors().first()->getSerial(), quint64(0x5));
}

// --- Places model ---------------------------------------------------------------------------

void TestRadioKits::placesCreateSortDelete()
{
    DecaPlacesModel model(devices.get(), shelf.get(), false);
    watch(&model);
    QStringList ids;
    // The names are created out of order, so ids holds "b", "A", "c" in that order while the rows
    // are sorted. The indexes into ids below therefore do not match row numbers.
    for (const char* name : {"b", "A", "c"})
        ids << QString::number(model.createPlace(QString::fromLatin1(name)), 16);
    // Reads the names through the rows, so it reports the order a view would show and not the
    // order of creation.
    auto names = [&model] {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list << model.data(model.index(row, 0), DecaPlacesModel::PlaceNameRole).toString();
        return list;
    };
    QCOMPARE(names(), (QStringList {"A", "b", "c"}));
    QCOMPARE(session->files(QStringLiteral("Places")).size(), 3);
    // Creating a place does not select it; a caller that wants it selected has to say so.
    QCOMPARE(model.getSelectedPlace(), nullptr);
    QCOMPARE(model.roleNames().size(), 5);

    // Renaming re-sorts; the size, configuration and round time do not.
    model.setDataByID(ids.at(2), QStringLiteral("0"), DecaPlacesModel::PlaceNameRole);
    QCOMPARE(names(), (QStringList {"0", "A", "b"}));
    // This changes the place named "A". If the model sorted by the configuration text, "zz" would
    // send it to the end; the order has to stay as it was.
    model.setDataByID(ids.at(1), QStringLiteral("zz"), DecaPlacesModel::PlaceConfigRole);
    QCOMPARE(model.getDataByID(ids.at(1), DecaPlacesModel::PlaceConfigRole).toString(),
        QStringLiteral("zz"));
    QCOMPARE(names(), (QStringList {"0", "A", "b"}));
    // An id that no place has must neither change a row nor add one.
    model.setDataByID(QStringLiteral("123"), QStringLiteral("x"), DecaPlacesModel::PlaceNameRole);
    QCOMPARE(names(), (QStringList {"0", "A", "b"}));

    // A cancelled name dialog deletes the place with an empty name again, with its file.
    const QString fresh = QString::number(model.createPlace(QString()), 16);
    QCOMPARE(session->files(QStringLiteral("Places")).size(), 4);
    model.deletePlace(Helper::quint64FromHexString(fresh));
    // Deleting an unknown id is harmless: of the four files only the one of the fresh place goes,
    // which leaves three.
    model.deletePlace(0x1234);
    QCOMPARE(session->files(QStringLiteral("Places")).size(), 3);
    QCOMPARE(model.getPlaceIndexByID(fresh), -1);
}

void TestRadioKits::placesSelection()
{
    DecaPlacesModel model(devices.get(), shelf.get(), false);
    watch(&model);
    const QString first = QString::number(model.createPlace(QStringLiteral("One")), 16);
    const QString second = QString::number(model.createPlace(QStringLiteral("Two")), 16);
    QObject* selected = model.selectPlace(first);
    QCOMPARE(selected, model.getPlaceByID(Helper::quint64FromHexString(first)));
    // A failed selection returns null but keeps the earlier choice, so a caller must not read the
    // null as "nothing is selected".
    QCOMPARE(model.selectPlace(QStringLiteral("77")), nullptr);
    QCOMPARE(model.getSelectedPlace(), selected);

    // Anchors by device serial text; unknown places and devices change nothing.
    sensor(0xa7);
    model.addAnchorToPlace(first, QStringLiteral("a7"), OrvaniteDevice::DECA_ANCHOR_POS_TOP_CENTER);
    model.addAnchorToPlace(first, QStringLiteral("a8"), OrvaniteDevice::DECA_ANCHOR_POS_TOP_CENTER);
    model.addAnchorToPlace(QStringLiteral("77"), QStringLiteral("a7"), 1);
    QCOMPARE(model.getSelectedPlace()->getAnchors().size(), 1);
    model.removeAnchorFromPlace(first, QStringLiteral("a7"));
    QVERIFY(model.getSelectedPlace()->getAnchors().isEmpty());

    // A deleted place is no longer the selection (the object goes).
    model.deletePlace(Helper::quint64FromHexString(first));
    QCOMPARE(model.getSelectedPlace(), nullptr);
    // The remaining place can still be selected after the selected one was deleted.
    QVERIFY(model.selectPlace(second));
}

void TestRadioKits::placesScanAtStart()
{
    for (quint64 id : {0x61, 0x62}) {
        // The place lives for one pass of the loop; what remains for the models below is its file.
        DecaPlace place(id);
        place.setDecaPlaceName(QStringLiteral("Place %1").arg(id, 0, 16));
        QVERIFY(place.saveToDiskImmediate());
        // Distinct modification times give the scan its order.
        QFile file(place.recordFilePath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The open file is needed because Qt sets file times only through an open handle. The
        // offsets work out to 0x61 - 0x70 = -15 and 0x62 - 0x70 = -14 seconds, so both times lie
        // in the past and 0x62 is the newer file.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(int(id) - 0x70),
            QFileDevice::FileModificationTime));
    }
    // The places are read while the player model is being constructed; no call to load them
    // follows.
    DecaKitModel players(devices.get(), shelf.get(), false);
    auto* placesModel = players.getPlacesModel();
    watch(placesModel);
    QCOMPARE(placesModel->rowCount(), 2);
    // The newer place is the one selected at start. It also takes row 0, although "Place 61" would
    // come first by name, so the order after the scan is that of the file times.
    QCOMPARE(placesModel->getSelectedPlace()->getID(), quint64(0x62));
    QCOMPARE(placesModel->data(placesModel->index(0, 0), DecaPlacesModel::PlaceIDRole).toString(),
        QStringLiteral("62"));
    QCOMPARE(players.getPlacesModelQML(), placesModel);
    // A player model of the session has no measurement place and reports the empty text.
    QCOMPARE(players.getMeasurementPlace(), QString());
}

void TestRadioKits::measurementPlaceFolderFromParsedId()
{
    Measurement* measurement = shelf->add(0xabc);
    // The last constructor argument separates the two kinds of model: false for the session's own
    // places, true for the copy kept with a measurement.
    DecaPlacesModel sessionPlaces(devices.get(), shelf.get(), false);
    DecaPlacesModel measurementPlaces(devices.get(), shelf.get(), true);
    watch(&measurementPlaces);
    const QString id = QString::number(sessionPlaces.createPlace(QStringLiteral("Arena")), 16);
    sessionPlaces.selectPlace(id);
    const quint64 copyId = sessionPlaces.copySelectedPlaceToMeasurement(measurement);
    // Zero is the answer for "nothing copied", as copyWithoutSelectedPlace shows, so it can never
    // stand for a valid copy.
    QVERIFY(copyId != 0);
    // The copy has to be on disk as soon as the call returns, in the measurement's folder and
    // named after its own new id. The second model finds it only through that file.
    QVERIFY(QFile::exists(DecaPlacesModel::measurementFolder(measurement) + QLatin1Char('/')
        + QString::number(copyId, 16) + ".dpl"));

    // The session's model ignores the call.
    sessionPlaces.loadPlaceInMeasurement(QStringLiteral("abc"));
    QCOMPARE(sessionPlaces.rowCount(), 1);
    // Upper-case digits name the same measurement; the folder is the measurement's own.
    measurementPlaces.loadPlaceInMeasurement(QStringLiteral("ABC"));
    QCOMPARE(measurementPlaces.rowCount(), 1);
    QCOMPARE(measurementPlaces.getSelectedPlace()->getID(), copyId);
    QVERIFY(measurementPlaces.getSelectedPlace()->getIsInMeasurement());
    // A text that names no measurement reads nothing, wherever it points.
    QDir().mkpath(OrvaniHelper::getDataPath() + "x");
    // Puts a readable record where the text below leads when taken as a path. Without it the load
    // would find nothing in either case and the test would prove nothing.
    QVERIFY(QFile::copy(DecaPlacesModel::measurementFolder(measurement) + QLatin1Char('/')
            + QString::number(copyId, 16) + ".dpl",
        OrvaniHelper::getDataPath() + "x/1.dpl"));
    // The text is no hexadecimal number, so the call has to end before it changes the list. The
    // row and the selection that remain are those of the load before it.
    measurementPlaces.loadPlaceInMeasurement(QStringLiteral("../Data/x"));
    QCOMPARE(measurementPlaces.rowCount(), 1);
    QCOMPARE(measurementPlaces.getSelectedPlace()->getID(), copyId);
}

void TestRadioKits::measurementPlacesEmptiedForAnotherMeasurement()
{
    Measurement* first = shelf->add(0x101);
    Measurement* second = shelf->add(0x102);
    DecaPlacesModel sessionPlaces(devices.get(), shelf.get(), false);
    DecaPlacesModel measurementPlaces(devices.get(), shelf.get(), true);
    watch(&measurementPlaces);
    // The copies below take the selected place, so creating it is not enough; it has to be
    // selected first.
    sessionPlaces.selectPlace(
        QString::number(sessionPlaces.createPlace(QStringLiteral("Pitch")), 16));
    sessionPlaces.copySelectedPlaceToMeasurement(first);
    // The same place is copied a second time. The id of this copy is kept to tell afterwards which
    // of the two is shown.
    const quint64 secondPlace = sessionPlaces.copySelectedPlaceToMeasurement(second);

    measurementPlaces.loadPlaceInMeasurement(QStringLiteral("101"));
    QCOMPARE(measurementPlaces.rowCount(), 1);
    measurementPlaces.loadPlaceInMeasurement(QStringLiteral("102"));
    // Loading replaces the list instead of adding to it. Two rows here would mean that the place
    // of the first measurement was left behind.
    QCOMPARE(measurementPlaces.rowCount(), 1);
    // The selection has to move along with the list, otherwise it would point at the place of the
    // measurement that was left.
    QCOMPARE(measurementPlaces.getSelectedPlace()->getID(), secondPlace);
    QCOMPARE(measurementPlaces.getPlaceByID(secondPlace), measurementPlaces.getSelectedPlace());
    // Opening the same measurement again shows its place once.
    measurementPlaces.loadPlaceInMeasurement(QStringLiteral("102"));
    QCOMPARE(measurementPlaces.rowCount(), 1);
}

void TestRadioKits::copyWithoutSelectedPlace()
{
    Measurement* measurement = shelf->add(0x103);
    DecaPlacesModel sessionPlaces(devices.get(), shelf.get(), false);
    // The place exists but is not selected, and having a single place does not make it the choice.
    sessionPlaces.createPlace(QStringLiteral("Unselected"));
    QCOMPARE(sessionPlaces.copySelectedPlaceToMeasurement(measurement), quint64(0));
    // Two outcomes are accepted: no folder at all, or a folder without place files. The existence
    // check stands first, so the folder is listed only when it is there.
    QVERIFY(!QDir(DecaPlacesModel::measurementFolder(measurement)).exists()
        || QDir(DecaPlacesModel::measurementFolder(measurement)).entryList({"*.dpl"}).isEmpty());
}

// --- Players --------------------------------------------------------------------------------

void TestRadioKits::playerRoundTrip()
{
    OrvaniteDevice* left = sensor(0x1a2b);
    OrvaniteDevice* right = sensor(0x1a2c);
    DecaKit* player = ownPlayer(0x71);
    // These are the values of a fresh player. The same numbers return below wherever location and
    // ball possession have to start anew.
    QCOMPARE(player->getPlayerLocation(), QVector3D(1, 2, 3));
    QCOMPARE(player->getBallPossession(), quint8(0));
    QVERIFY(player->getTags().isEmpty());
    player->setKitAttribute(DecaKit::ATTR_KIT_NAME, QStringLiteral("Ada"));
    player->setKitAttribute(DecaKit::ATTR_TEAM, QStringLiteral("2"));
    player->setKitAttribute(DecaKit::ATTR_PLAYER_NUMBER, QStringLiteral("9"));
    // The right shin is added before the left one. Tags keep the order in which they were added,
    // unlike the anchors of a place, so 0x1a2c has to come first after reading.
    player->addTag(right, OrvaniteDevice::HUMAN_POS_RIGHT_SHIN);
    player->addTag(left, OrvaniteDevice::HUMAN_POS_LEFT_SHIN);
    // Location and ball possession get values other than the initial ones before saving. Finding
    // the initial ones after the load then shows that neither is part of the record.
    player->setPlayerLocation(QVector3D(4, 5, 0));
    player->setBallPossession(1);
    QVERIFY(player->saveToDiskImmediate());
    QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {QStringLiteral("71.bxdk")});

    // The object starts with id 0 and has to take the id 0x71 from the file.
    DecaKit back(0);
    QVERIFY(back.loadManualFromDisk(player->recordFilePath()));
    QCOMPARE(back.getID(), quint64(0x71));
    QCOMPARE(back.getPlayerName(), QStringLiteral("Ada"));
    QCOMPARE(back.getKitAttribute(DecaKit::ATTR_TEAM).toString(), QStringLiteral("2"));
    QCOMPARE(back.getKitAttribute(DecaKit::ATTR_PLAYER_NUMBER).toString(), QStringLiteral("9"));
    QCOMPARE(back.getTagSerials(), (QList<quint64> {0x1a2c, 0x1a2b}));
    QCOMPARE(back.getTags().at(0)->getDevicePosition(), int(OrvaniteDevice::HUMAN_POS_RIGHT_SHIN));
    QCOMPARE(back.getTags().at(1)->getDeviceRole(), quint8(OrvaniteDevice::ROLE_TAG));
    QCOMPARE(back.getPlayerLocation(), QVector3D(1, 2, 3));
    QCOMPARE(back.getBallPossession(), quint8(0));

    // A copy: same id, attributes and tag objects; location and ball start anew.
    std::unique_ptr<DecaKit> copy(player->clone());
    QCOMPARE(copy->getID(), player->getID());
    QCOMPARE(copy->getTags(), player->getTags());
    QCOMPARE(copy->getPlayerName(), QStringLiteral("Ada"));
    QCOMPARE(copy->getPlayerLocation(), QVector3D(1, 2, 3));
    QCOMPARE(copy->getBallPossession(), quint8(0));

    // Removing a shin removes its tag only; a free position changes nothing.
    QSignalSpy saved(player, &Storable::persistentChanged);
    player->removeTag(OrvaniteDevice::HUMAN_POS_LEFT_FOOT);
    QCOMPARE(saved.count(), 0);
    player->removeTag(OrvaniteDevice::HUMAN_POS_RIGHT_SHIN);
    QCOMPARE(player->getTagSerials(), QList<quint64> {0x1a2b});
    // The copy shares the tag objects but has a list of its own, so removing a tag from the player
    // leaves the copy's two entries alone.
    QCOMPARE(copy->getTags().size(), 2);
}

void TestRadioKits::playerLocationAndBall()
{
    DecaKit* player = ownPlayer(0x72);
    QSignalSpy own(player, &DecaKit::playerLocationChanged);
    // The helper is a single object for the whole process. The spy starts here and so counts only
    // what this test causes.
    QSignalSpy helper(OrvaniHelper::getInstance(), &OrvaniHelper::playerLocationChanged);
    QSignalSpy redraw(player, &Storable::volatileChanged);
    // The values equal those of a fresh player, so setting them has to stay silent.
    player->setPlayerLocation(QVector3D(1, 2, 3));
    player->setBallPossession(0);
    QCOMPARE(own.count() + helper.count() + redraw.count(), 0);

    player->setPlayerLocation(QVector3D(7, 8, 0));
    QCOMPARE(helper.count(), 1);
    // The helper's signal carries the player's id along with the location, as its receivers cannot
    // tell from the sender which player moved.
    QCOMPARE(helper.first().at(0).toULongLong(), quint64(0x72));
    QCOMPARE(helper.first().at(1).value<QVector3D>(), QVector3D(7, 8, 0));
    // A move is announced as a volatile change, which fits the round trip above: the location is
    // shown but not stored.
    QCOMPARE(redraw.count(), 1);
    player->setBallPossession(2);
    // The spy counts on, so two means one further redraw for the ball.
    QCOMPARE(redraw.count(), 2);
}

void TestRadioKits::playerTagLookups()
{
    DecaKit* player = ownPlayer(0x73);
    player->addTag(sensor(0x1a2b), OrvaniteDevice::HUMAN_POS_LEFT_SHIN);
    QVERIFY(player->hasTag(0x1a2b));
    QVERIFY(!player->hasTag(0x1a2c));
    // The message has to be announced before the call that produces it. The text shows the serial
    // in lower-case hexadecimal, as the ids elsewhere.
    OrvaniTest::expectMessage(
        QtCriticalMsg, QStringLiteral("Tag with id 1a2c not found, returing NULL"));
    QCOMPARE(player->getTag(0x1a2c), nullptr);
    QVERIFY(player->getTag(0x1a2b));
    QVERIFY(player->hasDevice(QStringLiteral("1a2b")));
    // Here the serial is compared as text, so the upper-case form does not match. This differs
    // from measurement ids, which are parsed as numbers.
    QVERIFY(!player->hasDevice(QStringLiteral("1A2B")));
    QVERIFY(!player->isOnline());
    // Goes straight to the player's own tag copy; the player has no online state to set and
    // reports that of its tags.
    player->getTags().first()->setOnline(true);
    QVERIFY(player->isOnline());
    QCOMPARE(player->getKitDeviceSerials(), QList<quint64> {0x1a2b});
}

// Positions 4 and 5 add a shin suffix to the tag's file name, another position adds none. A space
// becomes an underscore.
void TestRadioKits::playerAndTagFileNamesSanitised_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("player");
    QTest::addColumn<QString>("tag");
    QTest::newRow("left shin") << "Anna Maria" << 4 << "Anna_Maria"
                               << "Anna_Maria-LeftShin";
    QTest::newRow("right shin") << "Bo" << 5 << "Bo"
                                << "Bo-RightShin";
    QTest::newRow("other position") << "Bo" << 3 << "Bo"
                                    << "Bo";
    // Dots and slashes are dropped, not replaced: "../../x/y" loses four dots and three slashes
    // and leaves "xy", so a player's name cannot lead a file out of its folder.
    QTest::newRow("path in the name") << "../../x/y" << 4 << "xy"
                                      << "xy-LeftShin";
    // The doubled backslash is one character in the name, which reads a\b.c:d. Backslash, dot and
    // colon go, and "abcd" remains.
    QTest::newRow("separators and dots") << "a\\b.c:d" << 5 << "abcd"
                                         << "abcd-RightShin";
}

void TestRadioKits::playerAndTagFileNamesSanitised()
{
    QFETCH(QString, name);
    QFETCH(int, position);
    DecaKit* player = ownPlayer(0x74);
    player->setKitAttribute(DecaKit::ATTR_KIT_NAME, name);
    player->addTag(sensor(0x9), OrvaniteDevice::HumanDevicePosition(position));
    QTEST(player->playerFileName(), "player");
    QTEST(DecaKit::tagFileName(player, player->getTags().first()), "tag");
}

// --- Player model ---------------------------------------------------------------------------

void TestRadioKits::newPlayerAndShins()
{
    OrvaniteDevice* left = sensor(0xb1);
    OrvaniteDevice* right = sensor(0xb2);
    // The radio numbers are set before the sensors are assigned, so the tag copies made below
    // already carry them.
    right->setDecaEUI(300);
    left->setDecaEUI(5);
    DecaKitModel model(devices.get(), shelf.get(), false);
    watch(&model);
    QCOMPARE(model.roleNames().size(), 13);
    const QString id = model.createKitQML();
    QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {id + QStringLiteral(".bxdk")});
    auto value = [&model, &id](int role) { return model.getDataByID(id, role); };
    // Stored as the empty text (what the screens test for), not left unwritten.
    const QVariant leftShin = value(DecaKitModel::KitShinLeftSerial);
    QCOMPARE(leftShin.userType(), int(QMetaType::QString));
    QCOMPARE(leftShin.toString(), QString());
    QCOMPARE(value(DecaKitModel::KitShinRightSerial).userType(), int(QMetaType::QString));
    QCOMPARE(value(DecaKitModel::KitShinLeftOnline), QVariant(false));
    QCOMPARE(value(DecaKitModel::KitTags).toString(), QString());

    // Writing a serial to a shin role does two things: it stores the text, and it looks the sensor
    // up in the device model and adds a copy of it as a tag.
    model.setDataByID(id, QStringLiteral("b1"), DecaKitModel::KitShinLeftSerial);
    model.setDataByID(id, QStringLiteral("b2"), DecaKitModel::KitShinRightSerial);
    auto* player = qobject_cast<DecaKit*>(model.getKitByIdString(id));
    QCOMPARE(player->getTagSerials(), (QList<quint64> {0xb1, 0xb2}));
    // Each number is followed by a comma, the last one included, so a reader that splits the text
    // has to expect an empty part at the end.
    QCOMPARE(value(DecaKitModel::KitTags).toString(), QStringLiteral("5,300,"));
    // A worn sensor counts as assigned.
    QVERIFY(model.contains(QStringLiteral("b2")));
    QVERIFY(model.contains(id, QStringLiteral("b2")));
    // The same sensor is worn, but there is no player with id 77, so the answer has to be no.
    QVERIFY(!model.contains(QStringLiteral("77"), QStringLiteral("b2")));

    // The right shin's online role follows the right sensor alone.
    right->setOnline(true);
    QCOMPARE(value(DecaKitModel::KitShinRightOnline), QVariant(true));
    QCOMPARE(value(DecaKitModel::KitShinLeftOnline), QVariant(false));
    // One online sensor is enough for the player to count as online, although the left one is
    // still off.
    QCOMPARE(value(DecaKitModel::KitOnline), QVariant(true));

    // A serial not in the devices model, and the empty text, release the shin.
    model.setDataByID(id, QStringLiteral("ee"), DecaKitModel::KitShinLeftSerial);
    // The text is kept even though no device has that serial, while the tag of the former sensor
    // goes. Text and tag list can therefore differ, and the text alone does not prove that a
    // sensor is assigned.
    QCOMPARE(value(DecaKitModel::KitShinLeftSerial).toString(), QStringLiteral("ee"));
    QCOMPARE(player->getTagSerials(), QList<quint64> {0xb2});
    model.setDataByID(id, QString(), DecaKitModel::KitShinRightSerial);
    QVERIFY(player->getTags().isEmpty());
    QCOMPARE(value(DecaKitModel::KitShinRightSerial).toString(), QString());
    model.setDataByID(id, true, DecaKitModel::KitSelectedRole);
    QCOMPARE(value(DecaKitModel::KitSelectedRole), QVariant(true));
}

void TestRadioKits::playersOrderedByTeam()
{
    DecaKitModel model(devices.get(), shelf.get(), false);
    watch(&model);
    const QString b = model.createKitQML();
    const QString a = model.createKitQML();
    const QString none = model.createKitQML();
    model.setKitAttributeQML(b, DecaKit::ATTR_TEAM, QStringLiteral("2"));
    model.setKitAttributeQML(a, DecaKit::ATTR_TEAM, QStringLiteral("1"));
    // The name would put this player early in an alphabetical list. It still has to come last,
    // because team 2 counts before the name.
    model.setDataByID(b, QStringLiteral("Aaron"), DecaKitModel::KitNameRole);
    auto ids = [&model] {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list << model.data(model.index(row, 0), DecaKitModel::KitIDRole).toString();
        return list;
    };
    // A player without a team stands before those with one; then team 1, then team 2.
    QCOMPARE(ids(), (QStringList {none, a, b}));
}

// addKitToMeasurement answers with the player's id on success and with the empty text otherwise.
// The empty text covers an unknown player, an unknown measurement and a player that is already in,
// and the measurement ends up with the player once.
void TestRadioKits::addKitToMeasurementRefusesUnknown()
{
    Measurement* measurement = shelf->add(0x201);
    DecaKitModel model(devices.get(), shelf.get(), false);
    const QString id = model.createKitQML();
    QCOMPARE(model.addKitToMeasurement(QStringLiteral("123"), QStringLiteral("201")), QString());
    QCOMPARE(model.addKitToMeasurement(id, QStringLiteral("999")), QString());
    QCOMPARE(measurement->getNumberOfKitsInMeasurement(), 0);
    QCOMPARE(model.addKitToMeasurement(id, QStringLiteral("201")), id);
    QCOMPARE(model.addKitToMeasurement(id, QStringLiteral("201")), QString());
    QCOMPARE(
        measurement->getKitIDsInMeasurement(), QList<quint64> {Helper::quint64FromHexString(id)});
}

void TestRadioKits::selectedPlayersAndPlaceIntoMeasurement()
{
    Measurement* measurement = shelf->add(0x202);
    DecaKitModel sessionModel(devices.get(), shelf.get(), false);
    DecaKitModel measurementModel(devices.get(), shelf.get(), true);
    watch(&measurementModel);
    watch(measurementModel.getPlacesModel());
    // Of the two players only this one gets selected. The other one shows that the copy goes by
    // selection and not by what is in the list.
    const QString chosen = sessionModel.createKitQML();
    const QString left = sessionModel.createKitQML();
    sessionModel.setDataByID(chosen, QStringLiteral("Chosen"), DecaKitModel::KitNameRole);
    sessionModel.setDataByID(chosen, sensor(0xc1)->displayName(), DecaKitModel::KitShinLeftSerial);
    // A state other than 0 is set so that its reset after the copy can be seen.
    sessionModel.getKitByIdString(chosen)->setKitAttribute(DecaKit::ATTR_KIT_STATE, 3);
    sessionModel.setDataByID(chosen, true, DecaKitModel::KitSelectedRole);
    const QString place = sessionModel.createPlaceQML(QStringLiteral("Field"));
    sessionModel.getPlacesModel()->selectPlace(place);

    // One call copies both the selected players and the selected place; the place turns up in the
    // measurement's model further down.
    sessionModel.addSelectedKitsToMeasurement(QStringLiteral("202"));
    QCOMPARE(measurement->getKitIDsInMeasurement(),
        QList<quint64> {Helper::quint64FromHexString(chosen)});
    // The session's player is freed again after the copy: no longer selected and back in state 0,
    // ready for another measurement.
    QCOMPARE(sessionModel.getDataByID(chosen, DecaKitModel::KitSelectedRole), QVariant(false));
    QCOMPARE(sessionModel.getKitAttributeQML(chosen, DecaKit::ATTR_KIT_STATE), QStringLiteral("0"));
    Q_UNUSED(left)

    // The measurement's models read the copies back.
    QVERIFY(measurementModel.loadKitsForMeasurement(measurement));
    QCOMPARE(measurementModel.rowCount(), 1);
    auto* copy = qobject_cast<DecaKit*>(measurementModel.getKitByIndex(0));
    QVERIFY(copy);
    QCOMPARE(copy->getPlayerName(), QStringLiteral("Chosen"));
    QCOMPARE(copy->getTagSerials(), QList<quint64> {0xc1});
    measurementModel.getPlacesModel()->loadPlaceInMeasurement(QStringLiteral("202"));
    const QString placeCopy = measurementModel.getMeasurementPlace();
    QVERIFY(!placeCopy.isEmpty());
    // The place in the measurement has an id of its own, whereas the player keeps the one it has
    // in the session.
    QVERIFY(placeCopy != place);
    QCOMPARE(measurementModel.getPlacesModel()->getSelectedPlace()->getDecaPlaceName(),
        QStringLiteral("Field"));
    // The radio payloads of the recording find the tag among the measurement's players.
    copy->getTags().first()->setDecaEUI(4);
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    // The helper can search a measurement's players only through this controller. Tag number 4
    // then leads to the sensor with serial c1, and number 6, which no tag has, gives 0.
    helper->setMeasurementController(shelf.get());
    QCOMPARE(helper->decaTagIdToDeviceSerial(0x202, 4), quint64(0xc1));
    QCOMPARE(helper->decaTagIdToDeviceSerial(0x202, 6), quint64(0));
    // The helper outlives the test while the shelf is destroyed in cleanup. Without this line it
    // would keep a dangling pointer.
    helper->setMeasurementController(nullptr);
    measurementModel.clearKitsInMeasurementList();
}

void TestRadioKits::copiesFollowLiveDevices()
{
    OrvaniteDevice* tagSensor = sensor(0xd1);
    OrvaniteDevice* anchorSensor = sensor(0xd2);
    DecaKitModel model(devices.get(), shelf.get(), false);
    watch(&model);
    const QString id = model.createKitQML();
    model.setDataByID(id, QStringLiteral("d1"), DecaKitModel::KitShinLeftSerial);
    const QString place = model.createPlaceQML(QStringLiteral("P"));
    model.getPlacesModel()->addAnchorToPlace(place, QStringLiteral("d2"), 2);
    auto* selected = qobject_cast<DecaPlace*>(model.getPlacesModel()->selectPlace(place));
    // This is the copy inside the player, and the next line takes the one inside the place. The
    // changes below are made on the live sensors and read from these copies.
    OrvaniteDevice* tag = qobject_cast<DecaKit*>(model.getKitByIdString(id))->getTags().first();
    OrvaniteDevice* anchor = selected->getAnchors().first();

    // Created after the assignments, so the signals it records come from the live values.
    QSignalSpy row(&model, &QAbstractItemModel::dataChanged);
    tagSensor->setOnline(true);
    tagSensor->setBatVoltage(3900);
    anchorSensor->setWifiConnected(true);
    anchorSensor->newPingTime(12.5);
    QVERIFY(tag->getOnline());
    QCOMPARE(tag->getBatVoltage(), quint16(3900));
    QVERIFY(anchor->getWifiConnected());
    QCOMPARE(anchor->getPingTime(), 12.5);
    QVERIFY(!row.isEmpty());
    QCOMPARE(model.getDataByID(id, DecaKitModel::KitOnline), QVariant(true));

    // Shown places take the sensors' values on request too.
    anchor->setOnline(false);
    anchorSensor->setOnline(true);
    // The sensor's change has reached the copy by now, as with the values above. Setting the copy
    // back makes it stale on purpose, so only the call below can bring it online again.
    anchor->setOnline(false);
    model.updatePlaceDevices(selected);
    QVERIFY(anchor->getOnline());
}

void TestRadioKits::playerLocationsFromTracks()
{
    Measurement* measurement = shelf->add(0x203);
    DecaKit* mover = ownPlayer(0x81);
    DecaKit* still = ownPlayer(0x82);
    // The measurement holds copies with the same ids. The model moves those copies, which is why
    // the checks go through copyOf and not through mover and still.
    measurement->copyKitToMeasurement(mover);
    measurement->copyKitToMeasurement(still);
    DecaKitModel model(devices.get(), shelf.get(), true);
    QVERIFY(model.loadKitsForMeasurement(measurement));
    // Position and ball tracks are found by the player's id, not by the serials of the tags.
    Track* position
        = measurement->AddTrackFromID(0x81, Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, 0);
    Track* ball = measurement->AddTrackFromID(0x81, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER, 0);
    QVERIFY(position && ball);
    position->AddVectorSample(10, QList<double> {1.5, 2.5, 0.0});
    position->AddVectorSample(20, QList<double> {3.0, 4.0, 0.0});
    ball->addScalarSample(10, 1.0);

    auto copyOf
        = [measurement](quint64 id) { return qobject_cast<DecaKit*>(measurement->getKit(id)); };
    model.setPlayerLocation(measurement, 0);
    // The cursor stands before the first sample at 10. In that case the last recorded position is
    // drawn, here the one of sample 20, and no ball contact is shown.
    QCOMPARE(copyOf(0x81)->getPlayerLocation(), QVector3D(3, 4, 0));
    QCOMPARE(copyOf(0x81)->getBallPossession(), quint8(0));
    model.setPlayerLocation(measurement, 10);
    QCOMPARE(copyOf(0x81)->getPlayerLocation(), QVector3D(1.5f, 2.5f, 0));
    QCOMPARE(copyOf(0x81)->getBallPossession(), quint8(1));
    // Between two samples: the earlier one; the ball needs an exact sample.
    model.setPlayerLocation(measurement, 15);
    QCOMPARE(copyOf(0x81)->getPlayerLocation(), QVector3D(1.5f, 2.5f, 0));
    QCOMPARE(copyOf(0x81)->getBallPossession(), quint8(0));
    // A player without a position track stays where it was drawn.
    QCOMPARE(copyOf(0x82)->getPlayerLocation(), QVector3D(1, 2, 3));
    // A null measurement has to be accepted without any effect.
    model.setPlayerLocation(nullptr, 10);
    // Clearing the list leaves the kits to whoever holds them: here the test.
    const QList<Storable*> loaded = *measurement->getKitList();
    model.clearKitsInMeasurementList();
    qDeleteAll(loaded);
}

// The bar's cursor counts the match's samples, at the rate of its first player's tags (20 Hz
// here); a player whose tags recorded at 100 Hz is drawn, with its ball contact, at the same
// moment of its own samples.
void TestRadioKits::playerLocationsAtEachPlayersRate()
{
    Measurement* measurement = shelf->add(0x204);
    measurement->setMeasurementType(2);
    DecaKit* slow = ownPlayer(0x83);
    slow->addTag(sensor(0x2a01), OrvaniteDevice::HUMAN_POS_LEFT_SHIN);
    DecaKit* fast = ownPlayer(0x84);
    fast->addTag(sensor(0x2b01), OrvaniteDevice::HUMAN_POS_LEFT_SHIN);
    // This player is copied first, which makes it the one whose tags give the measurement its rate
    // of 20 Hz.
    measurement->copyKitToMeasurement(slow);
    measurement->copyKitToMeasurement(fast);
    measurement->setDeviceSamplingRate(0x2a01, 20);
    measurement->setDeviceSamplingRate(0x2b01, 100);
    DecaKitModel model(devices.get(), shelf.get(), true);
    QVERIFY(model.loadKitsForMeasurement(measurement));
    QCOMPARE(measurement->getSamplingRate(), quint16(20));
    Track* position
        = measurement->AddTrackFromID(0x84, Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, 0);
    Track* ball = measurement->AddTrackFromID(0x84, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER, 0);
    QVERIFY(position && ball);
    position->AddVectorSample(0, QList<double> {0.0, 0.0, 0.0});
    // At 100 Hz sample 50 is taken half a second after the start.
    position->AddVectorSample(50, QList<double> {5.0, 6.0, 0.0});
    position->AddVectorSample(100, QList<double> {7.0, 8.0, 0.0});
    ball->addScalarSample(50, 1.0);

    // Cursor 10 at 20 Hz is 10 / 20 = 0.5 s, and 0.5 s at 100 Hz is sample 50, so the player has
    // to be at (5, 6, 0) with the ball. Used unconverted, 10 would fall back to sample 0 and find
    // no contact.
    model.setPlayerLocation(measurement, 10); // half a second in
    auto* drawn = qobject_cast<DecaKit*>(measurement->getKit(0x84));
    QVERIFY(drawn);
    QCOMPARE(drawn->getPlayerLocation(), QVector3D(5, 6, 0));
    QCOMPARE(drawn->getBallPossession(), quint8(1));
    const QList<Storable*> loaded = *measurement->getKitList();
    model.clearKitsInMeasurementList();
    qDeleteAll(loaded);
}

// --- Network statistics ---------------------------------------------------------------------

void TestRadioKits::networkStatistics()
{
    Measurement* measurement = shelf->add(0x301);
    // Place: anchors at positions 3 and 1 and the time master; players with tags 4 and 6.
    DecaPlacesModel sessionPlaces(devices.get(), shelf.get(), false);
    const QString placeId = QString::number(sessionPlaces.createPlace(QStringLiteral("Net")), 16);
    DecaPlace* place = sessionPlaces.getPlaceByID(Helper::quint64FromHexString(placeId));
    place->addAnchor(sensor(0xe3), OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT);
    place->addAnchor(sensor(0xe1), OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    place->addAnchor(sensor(0xe7), OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER);
    sessionPlaces.selectPlace(placeId);
    sessionPlaces.copySelectedPlaceToMeasurement(measurement);
    DecaKit* player = ownPlayer(0x91);
    OrvaniteDevice* first = sensor(0xf1);
    OrvaniteDevice* second = sensor(0xf2);
    // Set before the sensors become tags, as the table takes its row labels from the numbers in
    // the copies.
    first->setDecaEUI(4);
    second->setDecaEUI(6);
    player->addTag(first, OrvaniteDevice::HUMAN_POS_LEFT_SHIN);
    player->addTag(second, OrvaniteDevice::HUMAN_POS_RIGHT_SHIN);
    measurement->copyKitToMeasurement(player);
    DecaKitModel measurementModel(devices.get(), shelf.get(), true);
    QVERIFY(measurementModel.loadKitsForMeasurement(measurement));
    // The table needs both sides of the measurement before it starts: its place for the anchor
    // columns and its players for the tag rows.
    measurementModel.getPlacesModel()->loadPlaceInMeasurement(QStringLiteral("301"));

    DecaNetworkStatsModel stats(nullptr);
    watch(&stats);
    OrvaniTest::expectMessage(QtCriticalMsg, QStringLiteral("ERROR: measurement is null"));
    stats.startNetworkStats(nullptr); // refused
    QCOMPARE(stats.rowCount(), 0);
    stats.startNetworkStats(measurement);
    QVERIFY(stats.isRunning());
    // Four rows are fixed and one is added per tag, so two tags give 4 + 2 = 6. Rows 0 to 2 take
    // the radio values, row 3 the first packet value, and the tag rows start at 4.
    QCOMPARE(stats.rowCount(), 6);
    QCOMPARE(stats.columnCount(), 7);
    auto cell = [&stats](int row, int role) { return stats.data(stats.index(row, 0), role); };
    QCOMPARE(cell(4, DecaNetworkStatsModel::NumRole).toString(), QStringLiteral("T4 [msg/s]"));
    QCOMPARE(cell(5, DecaNetworkStatsModel::NumRole).toString(), QStringLiteral("T6 [msg/s]"));

    // The tracks are created after the start, so the model has to pick up tracks that did not
    // exist then. They are assigned by the anchor's serial: e3 stands at position 3 and feeds
    // column A3, e1 at position 1 feeds A1.
    Track* packets = measurement->AddTrackFromID(0xe3, Track::DW1000_NETWORK_STATS, 0);
    Track* radio = measurement->AddTrackFromID(0xe1, Track::DW1000_DECA_STATS, 0);
    Track* masterRadio = measurement->AddTrackFromID(0xe7, Track::DW1000_DECA_STATS, 0);
    // The first value goes to row 3 and the others to the tag rows in order. The fraction is cut
    // off and not rounded: 12.7 is shown as 12.
    packets->AddVectorSample(5, QList<double> {50, 12.7, 9});
    // The fourth value names the sender. A sample with 255 is taken over, while the later one with
    // 7 is ignored.
    radio->AddVectorSample(5, QList<double> {-81.37, -85.02, 120, 255});
    masterRadio->AddVectorSample(5, QList<double> {-1, -1, -1, 255});
    // The table is updated in its own time, so the test runs the event loop and polls for up to
    // ten seconds. Once this cell is filled, the others from the same sample can be compared
    // directly.
    QTRY_COMPARE_WITH_TIMEOUT(cell(3, DecaNetworkStatsModel::A3Role).toInt(), 50, 10000);
    QCOMPARE(cell(4, DecaNetworkStatsModel::A3Role).toInt(), 12);
    QCOMPARE(cell(5, DecaNetworkStatsModel::A3Role).toInt(), 9);
    QTRY_COMPARE_WITH_TIMEOUT(cell(0, DecaNetworkStatsModel::A1Role).toInt(), -81, 10000);
    QCOMPARE(cell(1, DecaNetworkStatsModel::A1Role).toInt(), -85);
    QCOMPARE(cell(2, DecaNetworkStatsModel::A1Role).toInt(), 120);

    // A radio statistics sample of another sender changes nothing.
    radio->AddVectorSample(6, QList<double> {-10, -10, 10, 7});
    stats.setAnchorDecaStats(7, {1, 2, 3});
    stats.setAnchorDecaStats(0, {1, 2, 3});
    // Runs one update at once instead of waiting for the next. The slot is called by its name, and
    // the check fails if no slot of that name exists.
    QVERIFY(QMetaObject::invokeMethod(&stats, "updateStatistics"));
    QCOMPARE(cell(0, DecaNetworkStatsModel::A1Role).toInt(), -81);

    // Stopping keeps the table; a new start rebuilds it with zeros.
    stats.stopNetworkStats();
    QVERIFY(!stats.isRunning());
    QCOMPARE(cell(3, DecaNetworkStatsModel::A3Role).toInt(), 50);
    stats.startNetworkStats(measurement);
    // The tracks still hold the old samples, but a new start must not show them right away; the
    // cell stays at zero until an update fills it.
    QCOMPARE(cell(3, DecaNetworkStatsModel::A3Role).toInt(), 0);
    stats.stopNetworkStats();
    measurementModel.clearKitsInMeasurementList();
}

// The class with Q_OBJECT is declared in a source file and not in a header, so the generated moc
// file has to be included below it; the link would otherwise fail on its meta-object functions.
ORVANI_GUI_TEST_MAIN(TestRadioKits)
#include "tst_radiokits.moc"
