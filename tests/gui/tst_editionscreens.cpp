#include "ScreenRig.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/VantuKit.h"
#include "NotificationHub.h"

#include <QFile>
#include <QScopeGuard>

#include <functional>

// The football, running and device-testing screens in their editions' windows, over the
// program's own models and controllers (no sensor link): every tab and page loads without a QML
// warning (the test runner fails on one), and the screens' rules hold.
class TestEditionScreens : public QObject, private ScreenRig
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tabsLoad_data();
    void tabsLoad();
    void pagesLoad_data();
    void pagesLoad();
    void placeDimensionsNeedAnArea_data();
    void placeDimensionsNeedAnArea();
    void newPlaceLeftWithoutNameIsDeleted();
    void playerTeam_data();
    void playerTeam();
    void newPlayerStartsUnnamed();
    void measurementMenusRememberTheirChoice();
    void matchScreenFitsTheWindow_data();
    void matchScreenFitsTheWindow();
    void activitySampleOpens_data();
    void activitySampleOpens();
    void runsListFitsTheWindow_data();
    void runsListFitsTheWindow();
    void runScreenFitsTheWindow_data();
    void runScreenFitsTheWindow();
    void placeFitsTheWindow_data();
    void placeFitsTheWindow();
    void testsScreenFitsTheWindow_data();
    void testsScreenFitsTheWindow();
    void roleSettingsFitTheDialog_data();
    void roleSettingsFitTheDialog();
    void roleRowFitsTheWindow_data();
    void roleRowFitsTheWindow();
    void storedMatchFitsTheWindow_data();
    void storedMatchFitsTheWindow();
    void recordingScreenFitsTheWindow_data();
    void recordingScreenFitsTheWindow();
    void matchNeedsAnchorsAndPlayers_data();
    void matchNeedsAnchorsAndPlayers();
    void matchWithoutPositionsSpansItsSamples();
    void runMarksAddUp();
    void runThatNeverStartsIsReported();
    void runNumberStaysWithin_data();
    void runNumberStaysWithin();
    void noAthletesNoStart();
    void bulkCommandsAskFirst_data();
    void bulkCommandsAskFirst();
    void eventLogEntriesShown();
    void newKitLeftWithoutLabelIsDeleted();
    void merelMeasurementScreen();
    void kitStateReadsWhole_data();
    void kitStateReadsWhole();
    void plannedStopTurnsTheStopStep();
    void automaticModeHidesManualSteps_data();
    void automaticModeHidesManualSteps();
    void personValuesWithinTheirRanges();
    void scanNeedsAnOnlineSensor();
    void sportsLessonsEntered();
    void measurementDialogsShow();

private:
    // A pending activity-monitoring measurement (start an hour ago, stop as given) with one
    // configured kit "Walker" (id 5101), listed; the measurement.
    Measurement* merelMeasurement(const QDateTime& stop);
    QObject* openMerelMeasurement(Measurement* measurement);
    // A measurement of the edition from start to stop, saved and listed; the measurement.
    Measurement* storedMeasurement(OrvaniHelper::OrvaniApp edition, const QString& label,
        const QDateTime& start, const QDateTime& stop);
    // The page at url over a listed measurement, pushed as the measurement's row pushes it.
    QObject* openMeasurement(const QString& url, Measurement* measurement);
    // The edition's window, shown and with its screens made; null when it is not.
    QQuickWindow* load(OrvaniHelper::OrvaniApp edition, bool expert = false);
    // The same at a width of the window's that may be below its usual minimum. The test's
    // cleanup gives the window its own width back, as a user widening it again would: what the
    // screens do on the way (a binding loop, say) fails the test.
    QQuickWindow* loadAtWidth(OrvaniHelper::OrvaniApp edition, int width, bool expert = false);
    // The window back at the width it had before loadAtWidth, drawn once; false when no frame came.
    bool widenAgain();
    QObject* push(const QString& url, const QString& properties = QStringLiteral("{}"));
    // The football window at that width on its Roles tab, with one online football sensor
    // (e2e0000000000a01); the sensor's row, or null.
    QObject* sensorRoleRow(int width);
    QVariant eval(QObject* scope, const QString& expression) const
    {
        return ItemSearch::evaluate(scope, expression);
    }
    DecaPlacesModel* places() const
    {
        return qobject_cast<DecaKitModel*>(objects->kits.get())->getPlacesModel();
    }

    int fullWidth = 0; // the window's own width before loadAtWidth, 0 when it kept it
};

void TestEditionScreens::initTestCase()
{
    startScreenRig();
}

void TestEditionScreens::init()
{
    resetScreenSettings();
}

void TestEditionScreens::cleanup()
{
    if (window && fullWidth > 0)
        QVERIFY(widenAgain());
    fullWidth = 0;
    if (window)
        QVERIFY(ItemSearch::screensMade(window));
    clearScreenRig();
}

bool TestEditionScreens::widenAgain()
{
    window->resize(fullWidth, window->height());
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->update();
    return frames.wait(10000);
}

QQuickWindow* TestEditionScreens::load(OrvaniHelper::OrvaniApp edition, bool expert)
{
    loadWindow(edition, expert);
    if (window && !QTest::qWaitForWindowExposed(window, 10000))
        return nullptr;
    if (window && !ItemSearch::screensMade(window))
        return nullptr;
    return window;
}

QQuickWindow* TestEditionScreens::loadAtWidth(
    OrvaniHelper::OrvaniApp edition, int width, bool expert)
{
    if (!load(edition, expert))
        return nullptr;
    fullWidth = window->width();
    window->setMinimumWidth(0);
    window->resize(width, window->height());
    return window;
}

// A page pushed onto the window's stack as the screens push it; the page object.
QObject* TestEditionScreens::push(const QString& url, const QString& properties)
{
    return eval(window,
        QStringLiteral("mainWindow.pageStack.push(\"%1\", %2)").arg(url, properties))
        .value<QObject*>();
}

QObject* TestEditionScreens::sensorRoleRow(int width)
{
    if (!loadAtWidth(OrvaniHelper::GORAL, width))
        return nullptr;
    const quint64 serial = 0xe2e0000000000a01;
    objects->manager->addDeviceBySerial(serial, QString());
    // The firmware's twelfth letter names a football sensor ("G").
    objects->manager->updateDeviceFirmware(serial, QStringLiteral("190513120000G4KQ"));
    objects->manager->setDeviceOnline(serial, true);
    // The window's sections (tabs or drawer) follow its new width before one is chosen.
    auto* page = qobject_cast<QQuickItem*>(find("editionPage"));
    if (!page || !QTest::qWaitFor([&] { return page->width() == width; }, 10000))
        return nullptr;
    auto* screen = qobject_cast<QQuickItem*>(showTab(1, "rolesScreen"));
    QObject* row = nullptr;
    if (!screen
        || !QTest::qWaitFor(
            [&] {
                row = ItemSearch::find(screen, "roleRow_e2e0000000000a01");
                return row && screen->isVisible();
            },
            20000))
        return nullptr;
    return row;
}

void TestEditionScreens::tabsLoad_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("expert");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("part");
    const int goral = OrvaniHelper::GORAL;
    QTest::newRow("football roles") << goral << false << 1 << "rolesScreen";
    QTest::newRow("football players") << goral << false << 3 << "playersScreen";
    QTest::newRow("football locations") << goral << false << 4 << "placesScreen";
    QTest::newRow("football tests") << goral << false << 5 << "testsScreen";
    QTest::newRow("football event log") << goral << false << 6 << "eventLogScreen";
    QTest::newRow("running runs") << int(OrvaniHelper::RILKO) << false << 0 << "runsScreen";
    QTest::newRow("running athletes") << int(OrvaniHelper::RILKO) << false << 1 << "athletesScreen";
    QTest::newRow("device testing event log") << int(OrvaniHelper::NYVOK) << false << 0 << "eventLogScreen";
    QTest::newRow("device testing tests") << int(OrvaniHelper::NYVOK) << false << 1 << "testsScreen";
    QTest::newRow("general recording tests, expert") << int(OrvaniHelper::VANTU) << true << 2 << "testsScreen";
    QTest::newRow("activity monitoring tests, expert") << int(OrvaniHelper::MEREL) << true << 4 << "testsScreen";
    QTest::newRow("activity monitoring measurements")
        << int(OrvaniHelper::MEREL) << false << 0 << "merelMeasurementsScreen";
    QTest::newRow("activity monitoring kits")
        << int(OrvaniHelper::MEREL) << false << 1 << "merelKitsScreen";
    QTest::newRow("activity monitoring belts")
        << int(OrvaniHelper::MEREL) << false << 2 << "heartRateBeltsScreen";
}

// Each tab shows its screen, drawn without a warning.
void TestEditionScreens::tabsLoad()
{
    QFETCH(int, edition);
    QFETCH(bool, expert);
    QFETCH(int, tab);
    QFETCH(QString, part);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition), expert));
    QVERIFY(showTab(tab, qPrintable(part)));
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->update();
    QVERIFY(frames.wait(10000));
}

void TestEditionScreens::pagesLoad_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("part");
    QTest::newRow("football new measurement") << int(OrvaniHelper::GORAL)
        << "qrc:/qml/Screens/GORAL/MeasurementDetails.qml" << "goralMeasurementDetails";
    QTest::newRow("football place") << int(OrvaniHelper::GORAL)
        << "qrc:/qml/Screens/GORAL/DecaKitScreen.qml" << "placePage";
    QTest::newRow("running new run") << int(OrvaniHelper::RILKO)
        << "qrc:/qml/Screens/RILKO/MeasurementDetails.qml" << "runScreen";
    QTest::newRow("activity monitoring new measurement")
        << int(OrvaniHelper::MEREL) << "qrc:/qml/Screens/MEREL/MeasurementDetails.qml"
        << "merelMeasurementDetails";
}

// The pages the tabs open load over a session with a place and a player or athlete.
void TestEditionScreens::pagesLoad()
{
    QFETCH(int, edition);
    QFETCH(QString, url);
    QFETCH(QString, part);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QString properties = QStringLiteral("{}");
    if (edition == OrvaniHelper::GORAL) {
        const QString place = QString::number(places()->createPlace(QStringLiteral("Pitch")), 16);
        places()->getPlaceByID(place.toULongLong(nullptr, 16))->setDecaPlaceSize(QSizeF(100, 60));
        eval(window, QStringLiteral("kitModel.createKitQML()"));
        properties = QStringLiteral("{ \"placeID\": \"%1\" }").arg(place);
        if (part != QLatin1String("placePage"))
            properties = QStringLiteral("{}");
    } else if (edition == OrvaniHelper::MEREL) {
        eval(window,
            QStringLiteral("kitModel.createKitQML(\"Walker\", \"\", \"\", \"\", \"\", \"\")"));
    } else {
        eval(window, QStringLiteral("kitModel.createKitQML(\"Runner\", \"\", \"\")"));
    }
    QObject* page = push(url, properties);
    QVERIFY(page);
    QCOMPARE(page->objectName(), part);
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->update();
    QVERIFY(frames.wait(10000));
}

void TestEditionScreens::placeDimensionsNeedAnArea_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QSizeF>("size");
    const QSizeF before(100, 60);
    QTest::newRow("zero width") << "0" << "50" << false << before;
    QTest::newRow("zero height") << "40" << "0" << false << before;
    QTest::newRow("below one metre") << "0.5" << "" << false << before;
    QTest::newRow("above 200 m") << "201" << "" << false << before;
    QTest::newRow("one metre each way") << "1" << "1" << true << QSizeF(1, 1);
    QTest::newRow("largest") << "200" << "200" << true << QSizeF(200, 200);
    QTest::newRow("decimal width, height kept") << "105.5" << "" << true << QSizeF(105.5, 60);
    QTest::newRow("both empty keep both") << "" << "" << true << before;
}

// A pitch has an area: the dimension dialog accepts no 0 and nothing below 1 m, and OK stays
// disabled until the input is acceptable; an empty field keeps its value.
void TestEditionScreens::placeDimensionsNeedAnArea()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(bool, accepted);
    QFETCH(QSizeF, size);
    QVERIFY(load(OrvaniHelper::GORAL));
    const quint64 id = places()->createPlace(QStringLiteral("Pitch"));
    DecaPlace* place = places()->getPlaceByID(id);
    place->setDecaPlaceSize(QSizeF(100, 60));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/GORAL/DecaKitScreen.qml"),
        QStringLiteral("{ \"placeID\": \"%1\" }").arg(QString::number(id, 16)));
    QVERIFY(page);
    QTRY_COMPARE(page->property("title").toString(), QStringLiteral("Pitch"));
    QVERIFY(QMetaObject::invokeMethod(page, "editDimensions"));
    QObject* dialog = ItemSearch::find(page, "placeDimensionsDialog");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    ItemSearch::find(dialog, "placeWidthField")->setProperty("text", width);
    ItemSearch::find(dialog, "placeHeightField")->setProperty("text", height);
    QObject* ok = dialog->property("positiveButton").value<QObject*>();
    QCOMPARE(ok->property("enabled").toBool(), accepted);
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(place->getDecaPlaceSize(), size);
    QTRY_COMPARE(ItemSearch::find(page, "placeDimensionsText")->property("text").toString(),
        QStringLiteral("%1 x %2m").arg(size.width()).arg(size.height()));
}

// The add button makes a place at once; leaving its dialog without a name takes it away again,
// a name keeps it as a card.
void TestEditionScreens::newPlaceLeftWithoutNameIsDeleted()
{
    QVERIFY(load(OrvaniHelper::GORAL));
    QObject* screen = showTab(4, "placesScreen");
    QVERIFY(screen);
    QObject* dialog = find("placeDialog");
    QVERIFY(QMetaObject::invokeMethod(find("addPlaceButton"), "clicked"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(places()->rowCount(), 1);
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
    QTRY_COMPARE(places()->rowCount(), 0);

    QVERIFY(QMetaObject::invokeMethod(find("addPlaceButton"), "clicked"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QObject* ok = dialog->property("positiveButton").value<QObject*>();
    QCOMPARE(ok->property("enabled").toBool(), false);
    find("placeNameField")->setProperty("text", QStringLiteral("Home ground"));
    QVERIFY(ok->property("enabled").toBool());
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_COMPARE(places()->rowCount(), 1);
    const QString id = places()->data(places()->index(0, 0), DecaPlacesModel::PlaceIDRole).toString();
    QTRY_VERIFY(find(qPrintable(QStringLiteral("placeCard_") + id)));
    QTRY_COMPARE(ItemSearch::find(find(qPrintable(QStringLiteral("placeCard_") + id)), "placeName")
                     ->property("text").toString(),
        QStringLiteral("Home ground"));
}

void TestEditionScreens::playerTeam_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("team");
    QTest::addColumn<QString>("shown");
    QTest::newRow("team A") << "teamA" << "1" << "Team A";
    QTest::newRow("team B") << "teamB" << "2" << "Team B";
    QTest::newRow("neither chosen") << "" << "2" << "Team B";
}

// A new player is saved with its values as texts; one without a chosen team plays for team B.
void TestEditionScreens::playerTeam()
{
    QFETCH(QString, choice);
    QFETCH(QString, team);
    QFETCH(QString, shown);
    QVERIFY(load(OrvaniHelper::GORAL));
    QObject* screen = showTab(3, "playersScreen");
    QVERIFY(screen);
    QVERIFY(QMetaObject::invokeMethod(find("addPlayerButton"), "clicked"));
    QObject* dialog = find("playerConfiguration");
    QTRY_VERIFY(dialog->property("opened").toBool());
    ItemSearch::find(dialog, "playerName")->setProperty("text", QStringLiteral("Kim"));
    ItemSearch::find(dialog, "playerNumber")->setProperty("text", QStringLiteral("9"));
    ItemSearch::find(dialog, "playerAge")->setProperty("text", QStringLiteral("23"));
    if (!choice.isEmpty())
        ItemSearch::find(dialog, qPrintable(choice))->setProperty("checked", true);
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    KitModel* players = objects->kits.get();
    QCOMPARE(players->rowCount(), 1);
    const QString id = players->data(players->index(0, 0), DecaKitModel::KitIDRole).toString();
    QCOMPARE(players->getKitAttributeQML(id, DecaKit::ATTR_TEAM), team);
    QCOMPARE(players->getKitAttributeQML(id, DecaKit::ATTR_PLAYER_NUMBER), QStringLiteral("9"));
    QCOMPARE(players->getKitAttributeQML(id, DecaKit::ATTR_AGE), QStringLiteral("23"));
    QCOMPARE(players->getDataByID(id, DecaKitModel::KitNameRole).toString(), QStringLiteral("Kim"));
    QObject* row = nullptr;
    QTRY_VERIFY((row = find(qPrintable(QStringLiteral("playerRow_") + id))) != nullptr);
    QTRY_COMPARE(ItemSearch::find(row, "playerTeam")->property("text").toString(), shown);
}

// A new player's form starts with an empty name (OK disabled until one is typed); Cancel takes
// the new player away again, typed name or not, while an existing player stays.
void TestEditionScreens::newPlayerStartsUnnamed()
{
    QVERIFY(load(OrvaniHelper::GORAL));
    QVERIFY(showTab(3, "playersScreen"));
    QObject* dialog = find("playerConfiguration");
    KitModel* players = objects->kits.get();
    QObject* ok = dialog->property("positiveButton").value<QObject*>();
    for (const QString& typed : {QString(), QStringLiteral("Kim")}) {
        QVERIFY(QMetaObject::invokeMethod(find("addPlayerButton"), "clicked"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(players->rowCount(), 1);
        QObject* name = ItemSearch::find(dialog, "playerName");
        QCOMPARE(name->property("text").toString(), QString());
        QCOMPARE(ok->property("enabled").toBool(), false);
        name->setProperty("text", typed);
        QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(players->rowCount(), 0);
    }

    QVERIFY(QMetaObject::invokeMethod(find("addPlayerButton"), "clicked"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    ItemSearch::find(dialog, "playerName")->setProperty("text", QStringLiteral("Kim"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    const QString id = players->data(players->index(0, 0), DecaKitModel::KitIDRole).toString();
    QVERIFY(QMetaObject::invokeMethod(dialog, "openFor", Q_ARG(QVariant, id)));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(ItemSearch::find(dialog, "playerName")->property("text").toString(), QStringLiteral("Kim"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(players->rowCount(), 1);
    QCOMPARE(players->getDataByID(id, DecaKitModel::KitNameRole).toString(), QStringLiteral("Kim"));
}

void TestEditionScreens::matchNeedsAnchorsAndPlayers_data()
{
    QTest::addColumn<bool>("anchor");
    QTest::addColumn<bool>("player");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("neither") << false << false << QStringList {"anchors", "players"};
    QTest::newRow("no anchors") << false << true << QStringList {"anchors"};
    QTest::newRow("no players") << true << false << QStringList {"players"};
    QTest::newRow("both") << true << true << QStringList();
}

// A match records where its players are, located by the place's anchors: without an anchor or
// a selected player it does not start, and the screen says what is missing.
void TestEditionScreens::matchNeedsAnchorsAndPlayers()
{
    QFETCH(bool, anchor);
    QFETCH(bool, player);
    QFETCH(QStringList, missing);
    QVERIFY(load(OrvaniHelper::GORAL));
    const quint64 id = places()->createPlace(QStringLiteral("Pitch"));
    places()->getPlaceByID(id)->setDecaPlaceSize(QSizeF(100, 60));
    if (anchor) {
        OrvaniteDevice device(0xA1, QString());
        places()->getPlaceByID(id)->addAnchor(&device, OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    }
    eval(window, QStringLiteral("kitModel.createKitQML()"));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/GORAL/MeasurementDetails.qml"));
    QVERIFY(page);
    // The screen's player list starts with nobody selected.
    if (player)
        eval(window, QStringLiteral("kitModel.setAllKitsSelected(true)"));
    page->property("nameField").value<QObject*>()->setProperty("text", QStringLiteral("Derby"));
    QObject* start = page->property("startButton").value<QObject*>();
    QVERIFY(start->property("visible").toBool());
    if (!missing.isEmpty()) {
        QVERIFY(QMetaObject::invokeMethod(page, "startMeasurement"));
        QVERIFY(page->property("activeMeasurement").value<QObject*>() == nullptr);
    }
    QObject* message = ItemSearch::find(page, "missingForStart");
    QVERIFY(message);
    QTRY_COMPARE(start->property("enabled").toBool(), missing.isEmpty());
    QCOMPARE(message->property("visible").toBool(), !missing.isEmpty());
    const QString text = message->property("text").toString();
    for (const char* word : {"anchors", "players"})
        QCOMPARE(text.contains(QLatin1String(word)), missing.contains(QLatin1String(word)));
}

// A match whose positions were never computed (this program has no position processing): the
// bar spans the samples the match has and counts the cursor's time from the start, rather than
// taking the missing track's range (its first sample read as -1, shown as "23:59:59.950"); a
// time before the start reads as one, not as the evening before.
void TestEditionScreens::matchWithoutPositionsSpansItsSamples()
{
    QVERIFY(load(OrvaniHelper::GORAL));
    Measurement* match = objects->measurements->generateMeasurementOnHost();
    match->setMeasurementType(OrvaniHelper::GORAL);
    match->setLabel(QStringLiteral("Derby"));
    const QDateTime start(QDate(2026, 12, 17), QTime(18, 53));
    match->setStartTime(start);
    match->setStopTime(start.addSecs(3));
    // A tag's samples 10 to 49 at the edition's 20 Hz: from 0.5 s to 2.45 s.
    Track* track = match->AddTrackFromID(0xa1, Track::MPU9250_ACC_X_RAW, 0);
    QVERIFY(track);
    for (quint32 n = 10; n < 50; ++n)
        track->addScalarSample(n, double(n));
    track->saveAndReleaseData();
    match->saveSingleTrackList(0xa1);
    match->saveToDisk();
    objects->measurements->addMeasurementOnHostToList(match);
    QObject* page
        = openMeasurement(QStringLiteral("qrc:/qml/Screens/GORAL/MeasurementDetails.qml"), match);
    QVERIFY(page);
    QObject* bar = nullptr;
    QTRY_VERIFY((bar = page->property("bottomBar").value<QObject*>()) != nullptr);
    QTRY_COMPARE(bar->property("maxSampleNumber").toDouble(), 49.0);
    QCOMPARE(bar->property("minSampleNumber").toDouble(), 10.0);
    QCOMPARE(bar->property("cursorText").toString(), QStringLiteral("00:00:00.500"));
    const QString dateFormat = OrvaniHelper::getInstance()->getDateFormat();
    QCOMPARE(bar->property("startDate").toString(), start.toString(dateFormat));
    QCOMPARE(eval(bar, QStringLiteral("sampleText(-1, true)")).toString(),
        QStringLiteral("-00:00:00.050"));
    QCOMPARE(eval(bar, QStringLiteral("sampleText(72000, true)")).toString(),
        QStringLiteral("01:00:00.000"));
}

// Each mark reads the clock once: the time it shows and the sample it is stored at agree, the
// run's start and stop are those of the first and last mark, and the list adds up (each
// increment is the difference of the times shown). The page's clock here moves on by a
// millisecond at every reading, as a real one does between two readings.
void TestEditionScreens::runMarksAddUp()
{
    QVERIFY(load(OrvaniHelper::RILKO));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/RILKO/MeasurementDetails.qml"));
    QVERIFY(page);
    Measurement* run = objects->measurements->generateMeasurementOnHost();
    run->setMeasurementType(OrvaniHelper::RILKO);
    run->setSamplingRate(1000);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
    run->setStartTime(start);
    run->setStopTime(start);
    page->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(run));
    page->setProperty("kitID", QStringLiteral("a1"));
    eval(page, QStringLiteral("clock = (function() { var c = function() { var t = c.ms; c.ms += 1; "
                              "return new Date(t) }; c.ms = 0; return c })()"));
    // Milliseconds after the recording's start: the start, two splits and the end.
    const QList<qint64> at {2000, 5119, 6050, 7568};
    for (int i = 0; i < at.size(); ++i) {
        eval(page, QStringLiteral("clock.ms = %1; %2()")
                       .arg(start.toMSecsSinceEpoch() + at[i])
                       .arg(i == at.size() - 1 ? "endRun" : "takeMark"));
    }
    const QStringList shown {QStringLiteral("00:00.00"), QStringLiteral("00:03.11 (+00:03.11)"),
        QStringLiteral("00:04.05 (+00:00.94)"), QStringLiteral("00:05.56 (+00:01.51)")};
    for (int i = 0; i < shown.size(); ++i) {
        QObject* row = nullptr;
        QTRY_VERIFY((row = ItemSearch::find(page, qPrintable(QStringLiteral("split_%1").arg(i)))) != nullptr);
        QTRY_COMPARE(ItemSearch::find(row, "splitTime")->property("text").toString(), shown[i]);
    }
    const QVariantList stored = run->getAnnotationsQml(QStringLiteral("a1"), Track::USER_TAG_ONE);
    QCOMPARE(stored.size(), at.size());
    for (int i = 0; i < at.size(); ++i)
        QCOMPARE(stored[i].toMap().value(QStringLiteral("sampleNumber")).toLongLong(), at[i]);
    QCOMPARE(run->getAttribute(QString::number(Measurement::ATTR_RILKO_RUN_START_TIME), QVariant()).toDateTime(),
        start.addMSecs(at.first()));
    QCOMPARE(run->getAttribute(QString::number(Measurement::ATTR_RILKO_RUN_STOP_TIME), QVariant()).toDateTime(),
        start.addMSecs(at.last()));
}

namespace {

// The visible texts (and with buttons, the buttons) under root that reach past its left or
// right edge (with vertical, also past its top or bottom), each as "text: left..right,
// top..bottom" in root's coordinates.
QStringList textsOutside(QQuickItem* root, bool vertical, bool buttons = false)
{
    QStringList outside;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (!child->isVisible() || child->opacity() <= 0)
                continue;
            const bool button = buttons && child->inherits("QQuickAbstractButton");
            const QString text = button         ? child->metaObject()->className()
                : child->inherits("QQuickText") ? child->property("text").toString()
                                                : QString();
            if (!text.isEmpty() && child->width() > 0) {
                // A left-aligned text ends with its content; others fill their width.
                const bool left = !button
                    && child->property("effectiveHorizontalAlignment").toInt() == Qt::AlignLeft;
                const qreal width
                    = left ? child->property("contentWidth").toReal() : child->width();
                const QRectF shown
                    = child->mapRectToItem(root, QRectF(0, 0, width, child->height()));
                if (shown.left() < -0.5 || shown.right() > root->width() + 0.5
                    || (vertical && (shown.top() < -0.5 || shown.bottom() > root->height() + 0.5)))
                    outside.append(QStringLiteral("%1: %2..%3, %4..%5")
                                       .arg(text)
                                       .arg(shown.left())
                                       .arg(shown.right())
                                       .arg(shown.top())
                                       .arg(shown.bottom()));
            }
            visit(child);
        }
    };
    visit(root);
    return outside;
}

// The window widths the layout tests run at: a normal one and a narrow one.
void addWindowWidths()
{
    QTest::addColumn<int>("width");
    QTest::newRow("normal") << 1280;
    QTest::newRow("narrow") << 420;
}

// What the window shows, laid out and drawn once more.
bool nextFrame(QQuickWindow* window)
{
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->update();
    return frames.wait(10000);
}

// What an item shows, in root's coordinates: its own rectangle together with what its visible
// children show; a left-aligned text as far as its content reaches, which may be past its width.
QRectF shownRect(QQuickItem* item, QQuickItem* root)
{
    qreal width = item->width();
    if (item->inherits("QQuickText")
        && item->property("effectiveHorizontalAlignment").toInt() == Qt::AlignLeft)
        width = qMax(width, item->property("contentWidth").toReal());
    QRectF shown = item->mapRectToItem(root, QRectF(0, 0, width, item->height()));
    for (QQuickItem* child : item->childItems()) {
        if (child->isVisible() && child->opacity() > 0)
            shown |= shownRect(child, root);
    }
    return shown;
}

// How much of a part its layout must keep apart and inside: what it shows, or only its own
// rectangle (for controls whose shadows reach far past them by design).
enum class Extent { Shown, Own };

// The faults of parts laid out beside each other: texts cut short, parts whose rectangles
// overlap and parts that reach past the left or right edge of frame (with vertical, also past
// its top or bottom), each as a line of text.
QStringList layoutFaults(const QList<QQuickItem*>& parts, QQuickItem* frame, bool vertical,
    Extent extent = Extent::Shown)
{
    auto rectOf = [frame, extent](QQuickItem* part) {
        return extent == Extent::Shown
            ? shownRect(part, frame)
            : part->mapRectToItem(frame, QRectF(0, 0, part->width(), part->height()));
    };
    auto name = [](QQuickItem* part) {
        const QString text = part->property("text").toString();
        return !text.isEmpty()              ? text
            : !part->objectName().isEmpty() ? part->objectName()
                                            : QString::fromLatin1(part->metaObject()->className());
    };
    QStringList faults;
    for (int i = 0; i < parts.size(); ++i) {
        const QRectF shown = rectOf(parts[i]);
        if (parts[i]->property("truncated").toBool())
            faults.append(QStringLiteral("%1 is cut short").arg(name(parts[i])));
        if (shown.left() < -0.5 || shown.right() > frame->width() + 0.5
            || (vertical && (shown.top() < -0.5 || shown.bottom() > frame->height() + 0.5)))
            faults.append(QStringLiteral("%1 spans %2..%3, %4..%5 of %6 x %7")
                              .arg(name(parts[i]))
                              .arg(shown.left())
                              .arg(shown.right())
                              .arg(shown.top())
                              .arg(shown.bottom())
                              .arg(frame->width())
                              .arg(frame->height()));
        for (int j = i + 1; j < parts.size(); ++j) {
            const QRectF both = shown & rectOf(parts[j]);
            if (both.width() > 0.5 && both.height() > 0.5)
                faults.append(QStringLiteral("%1 overlaps %2 at %3..%4, %5..%6")
                                  .arg(name(parts[i]), name(parts[j]))
                                  .arg(both.left())
                                  .arg(both.right())
                                  .arg(both.top())
                                  .arg(both.bottom()));
        }
    }
    return faults;
}

// The same for the visible parts of a row, within frame's width.
QStringList rowFaults(QQuickItem* row, QQuickItem* frame)
{
    QList<QQuickItem*> parts;
    for (QQuickItem* child : row->childItems()) {
        if (child->isVisible() && child->opacity() > 0 && !shownRect(child, frame).isEmpty())
            parts.append(child);
    }
    return layoutFaults(parts, frame, false);
}

} // namespace

void TestEditionScreens::matchScreenFitsTheWindow_data()
{
    addWindowWidths();
}

// The settings of a new match (name, place, radio configuration, round time), its options and
// the players' title with its buttons wrap within the window instead of running past its edge.
void TestEditionScreens::matchScreenFitsTheWindow()
{
    QFETCH(int, width);
    QVERIFY(loadAtWidth(OrvaniHelper::GORAL, width));
    places()->createPlace(QStringLiteral("Pitch"));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/GORAL/MeasurementDetails.qml"));
    QVERIFY(page);
    auto* pageItem = qobject_cast<QQuickItem*>(page);
    QVERIFY(pageItem);
    QTRY_COMPARE(pageItem->width(), qreal(width));
    QVERIFY(nextFrame(window));
    for (const char* name : {"matchSettingsRow", "matchOptionsRow", "playersTitleRow"}) {
        auto* row = qobject_cast<QQuickItem*>(ItemSearch::find(page, name));
        QVERIFY2(row, name);
        QVERIFY2(row->height() > 0, name);
        for (QQuickItem* part : row->childItems()) {
            if (!part->isVisible())
                continue;
            const QRectF shown
                = part->mapRectToItem(pageItem, QRectF(0, 0, part->width(), part->height()));
            QVERIFY2(shown.left() >= 0 && shown.right() <= width,
                qPrintable(QStringLiteral("%1: a part spans %2 to %3 of %4")
                               .arg(QLatin1String(name))
                               .arg(shown.left())
                               .arg(shown.right())
                               .arg(width)));
        }
    }
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("goral-new-match-%1").arg(width)));
}

void TestEditionScreens::activitySampleOpens_data()
{
    addWindowWidths();
}

// The sample data as the first start imports it, opened by a new user: its measurement is
// listed with every text of its row inside the row, and its screen (times, steps, the kit with
// its sensors) shows every text inside the window.
void TestEditionScreens::activitySampleOpens()
{
    QFETCH(int, width);
    const QString archive = MeasurementController::sampleDataArchive();
    QFile::remove(archive);
    QVERIFY(QFile::copy(QStringLiteral(ORVANI_SAMPLEDATA_ZIP), archive));
    auto removeArchive = qScopeGuard([&] { QFile::remove(archive); });
    QVERIFY(loadAtWidth(OrvaniHelper::MEREL, width));
    QObject* screen = showTab(0, "merelMeasurementsScreen");
    QVERIFY(screen);
    eval(window, QStringLiteral("measurementController.loadSampleData()"));
    QObject* finished = eval(screen, QStringLiteral("finishedList")).value<QObject*>();
    QVERIFY(finished);
    QQuickItem* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QQuickItem* child : qobject_cast<QQuickItem*>(finished)->childItems()) {
                if (child->objectName().startsWith(QLatin1String("measurementRow_")))
                    row = child;
            }
            return row != nullptr;
        }(),
        30000);
    QTRY_COMPARE(qobject_cast<QQuickItem*>(screen)->width(), qreal(width));
    QVERIFY(nextFrame(window));
    const QStringList rowOutside = textsOutside(row, true);
    QVERIFY2(rowOutside.isEmpty(), qPrintable(rowOutside.join(QStringLiteral("; "))));
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("merel-sample-list-%1").arg(width)));

    const QString id = row->objectName().mid(int(qstrlen("measurementRow_")));
    QObject* page
        = eval(screen, QStringLiteral("openMeasurement(\"%1\")").arg(id)).value<QObject*>();
    QVERIFY(page);
    QCOMPARE(page->objectName(), QStringLiteral("merelMeasurementDetails"));
    QTRY_VERIFY_WITH_TIMEOUT(ItemSearch::find(page, "kitName"), 20000);
    QVERIFY(nextFrame(window));
    auto* pageItem = qobject_cast<QQuickItem*>(page);
    QTRY_COMPARE(pageItem->width(), qreal(width));
    const QStringList pageOutside = textsOutside(pageItem, false);
    QVERIFY2(pageOutside.isEmpty(), qPrintable(pageOutside.join(QStringLiteral("; "))));
    // The kit's row, its buttons and its sensors inside the kit list's card.
    auto* list = qobject_cast<QQuickItem*>(page->property("kitList").value<QObject*>());
    QVERIFY(list);
    const QStringList kitOutside = textsOutside(list, false, true);
    QVERIFY2(kitOutside.isEmpty(), qPrintable(kitOutside.join(QStringLiteral("; "))));
    auto* sensors = qobject_cast<QQuickItem*>(ItemSearch::find(page, "kitSensors"));
    QVERIFY(sensors);
    const QRectF sensorsShown
        = sensors->mapRectToItem(list, QRectF(0, 0, sensors->width(), sensors->height()));
    QVERIFY2(
        sensorsShown.right() <= list->width(), qPrintable(QString::number(sensorsShown.right())));
    // Each time whole on its line, beside its caption.
    for (const char* field : {"startField", "stopField"}) {
        auto* times = qobject_cast<QQuickItem*>(ItemSearch::find(page, field));
        QVERIFY2(times, field);
        auto* caption = times->childItems().value(0);
        auto* date = qobject_cast<QQuickItem*>(ItemSearch::find(times, "dateText"));
        auto* time = qobject_cast<QQuickItem*>(ItemSearch::find(times, "timeText"));
        QVERIFY(caption && date && time);
        const qreal dateMiddle = date->y() + date->height() / 2;
        QVERIFY2(qAbs(dateMiddle - (caption->y() + caption->height() / 2)) < 1, field);
        QVERIFY2(time->y() >= date->y() + date->height(), field);
    }
    QVERIFY(ItemSearch::saveScreenshot(
        window, QStringLiteral("merel-sample-measurement-%1").arg(width)));
}

void TestEditionScreens::runsListFitsTheWindow_data()
{
    addWindowWidths();
}

// The runs list with one run: the title in the bar stays clear of the bar's buttons, and the
// column headers with the filter button, like the columns of the run's row, sit side by side
// inside the list's card.
void TestEditionScreens::runsListFitsTheWindow()
{
    QFETCH(int, width);
    QVERIFY(loadAtWidth(OrvaniHelper::RILKO, width));
    Measurement* run = objects->measurements->generateMeasurementOnHost();
    run->setMeasurementType(OrvaniHelper::RILKO);
    run->setLabel(QStringLiteral("Runner"));
    const QDateTime start(QDate(2026, 12, 17), QTime(13, 16));
    run->setStartTime(start);
    run->setStopTime(start.addSecs(60));
    run->setAttribute(QString::number(Measurement::ATTR_RILKO_RUN_NUMBER), 3);
    run->setAttribute(
        QString::number(Measurement::ATTR_RILKO_RUN_DESCRIPTION), QStringLiteral("Sprint"));
    run->setAttribute(QString::number(Measurement::ATTR_RILKO_RUN_START_TIME), start.addSecs(2));
    run->setAttribute(QString::number(Measurement::ATTR_RILKO_RUN_STOP_TIME), start.addSecs(14));
    objects->measurements->addMeasurementOnHostToList(run);
    QObject* screen = showTab(0, "runsScreen");
    QVERIFY(screen);
    QObject* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (row = ItemSearch::find(
             screen, qPrintable(QStringLiteral("runRow_") + run->getMeasurementIDString())))
            != nullptr,
        20000);
    QTRY_COMPARE(qobject_cast<QQuickItem*>(screen)->width(), qreal(width));
    QVERIFY(nextFrame(window));

    auto* title = qobject_cast<QQuickItem*>(find("editionTitle"));
    QVERIFY(title);
    const QStringList titleOutside = textsOutside(title->parentItem(), false);
    QVERIFY2(titleOutside.isEmpty(), qPrintable(titleOutside.join(QStringLiteral("; "))));
    auto* card = qobject_cast<QQuickItem*>(ItemSearch::find(screen, "runsCard"));
    auto* header = qobject_cast<QQuickItem*>(ItemSearch::find(screen, "runsHeader"));
    auto* columns = qobject_cast<QQuickItem*>(ItemSearch::find(row, "runColumns"));
    QVERIFY(card && header && columns);
    for (QQuickItem* line : {header, columns}) {
        const QStringList faults = rowFaults(line, card);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("rilko-runs-%1").arg(width)));
}

void TestEditionScreens::runScreenFitsTheWindow_data()
{
    addWindowWidths();
}

// The run screen as a coach times a run, new and once it runs: the athlete, the description,
// the run number with its buttons and the stopwatch with its state stand whole and apart inside
// the window, the description reads its text whole, and the stopwatch is in view as the screen
// shows; the steps and every split lie inside the window's width, down to where the screen
// scrolls.
void TestEditionScreens::runScreenFitsTheWindow()
{
    QFETCH(int, width);
    QVERIFY(loadAtWidth(OrvaniHelper::RILKO, width));
    eval(window, QStringLiteral("kitModel.createKitQML(\"Runner\", \"e2e0000000000a01\", \"e2e0000000000a02\")"));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/RILKO/MeasurementDetails.qml"));
    QVERIFY(page);
    auto* pageItem = qobject_cast<QQuickItem*>(page);
    QTRY_COMPARE(pageItem->width(), qreal(width));
    QTRY_COMPARE(ItemSearch::find(page, "athleteMenu")->property("currentText").toString(),
        QStringLiteral("Runner"));
    // As long as a description may be, in capitals and digits.
    auto* description = qobject_cast<QQuickItem*>(ItemSearch::find(page, "runDescription"));
    QVERIFY(description);
    description->setProperty("text", QStringLiteral("400 M REPEATS, 3 OF 5, TEMPO 2"));
    QCOMPARE(description->property("text").toString().size(), 30);
    auto* runInfo = qobject_cast<QQuickItem*>(ItemSearch::find(page, "runInfo"));
    auto* content = qobject_cast<QQuickItem*>(ItemSearch::find(page, "runContent"));
    auto* stopwatch = qobject_cast<QQuickItem*>(ItemSearch::find(page, "stopwatch"));
    QVERIFY(runInfo && content && stopwatch);
    const auto runInfoFaults = [&](const QString& when) {
        // The menu's shadow reaches far past it: the parts' own rectangles count.
        QList<QQuickItem*> parts;
        for (QQuickItem* part : runInfo->childItems()) {
            if (part->isVisible())
                parts.append(part);
        }
        QStringList faults;
        for (const QString& fault : layoutFaults(parts, pageItem, false, Extent::Own))
            faults.append(when + QStringLiteral(": ") + fault);
        const qreal room = description->width() - description->property("leftPadding").toReal()
            - description->property("rightPadding").toReal();
        if (description->property("contentWidth").toReal() > room)
            faults.append(QStringLiteral("%1: the description needs %2 px and has %3")
                              .arg(when)
                              .arg(description->property("contentWidth").toReal())
                              .arg(room));
        const QRectF shown
            = stopwatch->mapRectToItem(content, QRectF(0, 0, stopwatch->width(), stopwatch->height()));
        if (shown.top() < 0 || shown.bottom() > content->height())
            faults.append(QStringLiteral("%1: the stopwatch lies at %2..%3 of the %4 px shown")
                              .arg(when)
                              .arg(shown.top())
                              .arg(shown.bottom())
                              .arg(content->height()));
        return faults;
    };
    QVERIFY(nextFrame(window));
    QStringList faults = runInfoFaults(QStringLiteral("new run"));
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("rilko-new-run-%1").arg(width)));

    // The run has started (as its set-up would leave it, without sensors) and the coach takes
    // the start mark and two splits: the stopwatch runs.
    Measurement* run = objects->measurements->generateMeasurementOnHost();
    run->setMeasurementType(OrvaniHelper::RILKO);
    run->setSamplingRate(1000);
    run->setStartTime(QDateTime::currentDateTime().addSecs(-60));
    run->setStopTime(run->getStartTime());
    page->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(run));
    page->setProperty("kitID", QStringLiteral("a1"));
    for (int mark = 0; mark < 3; ++mark)
        eval(page, QStringLiteral("takeMark()"));
    auto* running = qobject_cast<QQuickItem*>(ItemSearch::find(page, "stopwatchState"));
    QVERIFY(running);
    QTRY_VERIFY(running->isVisible());
    QList<QQuickItem*> below;
    for (const char* name : {"runSteps", "split_0", "split_1", "split_2"}) {
        QQuickItem* part = nullptr;
        QTRY_VERIFY2((part = qobject_cast<QQuickItem*>(ItemSearch::find(page, name))) != nullptr, name);
        below.append(part);
    }
    QVERIFY(nextFrame(window));
    faults += runInfoFaults(QStringLiteral("running"));
    for (QQuickItem* part : below) {
        // Reached by scrolling: the screen's content reaches down past it.
        const qreal bottom
            = part->mapRectToItem(content->property("contentItem").value<QQuickItem*>(),
                      QRectF(0, 0, part->width(), part->height()))
                  .bottom();
        if (bottom > content->property("contentHeight").toReal())
            faults.append(QStringLiteral("%1 ends at %2, below the screen's %3 px")
                              .arg(part->objectName())
                              .arg(bottom)
                              .arg(content->property("contentHeight").toReal()));
    }
    QList<QQuickItem*> steps;
    for (QQuickItem* step : below.first()->childItems()) {
        if (step->isVisible())
            steps.append(step);
    }
    faults += layoutFaults(steps, pageItem, false, Extent::Own);
    faults += layoutFaults(below.mid(1), pageItem, false);
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("rilko-running-%1").arg(width)));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestEditionScreens::placeFitsTheWindow_data()
{
    addWindowWidths();
}

// A place's page: its seven anchor slots and its dimensions stand apart from each other on the
// pitch's view, and inside it, whatever the window's width.
void TestEditionScreens::placeFitsTheWindow()
{
    QFETCH(int, width);
    QVERIFY(loadAtWidth(OrvaniHelper::GORAL, width));
    const quint64 id = places()->createPlace(QStringLiteral("Pitch"));
    places()->getPlaceByID(id)->setDecaPlaceSize(QSizeF(105, 68));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/GORAL/DecaKitScreen.qml"),
        QStringLiteral("{ \"placeID\": \"%1\" }").arg(QString::number(id, 16)));
    QVERIFY(page);
    auto* pageItem = qobject_cast<QQuickItem*>(page);
    QVERIFY(pageItem);
    QTRY_COMPARE(pageItem->width(), qreal(width));
    auto* view = qobject_cast<QQuickItem*>(page->property("view").value<QObject*>());
    QVERIFY(view);
    QTRY_COMPARE(ItemSearch::find(view, "placeDimensionsText")->property("text").toString(),
        QStringLiteral("105 x 68m"));
    // The picture follows the view's width with an animation.
    auto* pitch = qobject_cast<QQuickItem*>(view->property("picture").value<QObject*>());
    QVERIFY(pitch);
    QTRY_COMPARE(pitch->width(), view->width());
    QVERIFY(nextFrame(window));
    QList<QQuickItem*> parts;
    for (int slot = 1; slot <= 7; ++slot) {
        auto* part = qobject_cast<QQuickItem*>(
            ItemSearch::find(view, qPrintable(QStringLiteral("anchorSlot_%1").arg(slot))));
        QVERIFY(part);
        parts.append(part);
    }
    auto* dimensions = qobject_cast<QQuickItem*>(ItemSearch::find(view, "placeDimensions"));
    QVERIFY(dimensions);
    parts.append(dimensions);
    QStringList faults = layoutFaults(parts, view, true);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("goral-place-%1").arg(width)));

    // Each slot holding an anchor that is online over Wi-Fi, with a serial as long as they come:
    // what a slot says of its anchor stays inside the slot and apart.
    for (int slot = 0; slot < 7; ++slot) {
        parts[slot]->setProperty("device",
            QVariantMap {{"serial", QStringLiteral("e2e0000000000a0%1").arg(slot + 1)},
                {"online", true}, {"wifiConnected", true}, {"usbConnected", false},
                {"wifiQuality", 100}, {"pingTime", 12.4}, {"batteryVoltage", 4.1},
                {"isCharging", false}});
    }
    QVERIFY(nextFrame(window));
    for (int slot = 0; slot < 7; ++slot) {
        QList<QQuickItem*> contents;
        for (const char* name : {"slotHeader", "removeAnchor", "slotSerial", "slotLink"}) {
            auto* part = qobject_cast<QQuickItem*>(ItemSearch::find(parts[slot], name));
            QVERIFY2(part && part->isVisible(), name);
            contents.append(part);
        }
        QCOMPARE(contents[3]->property("text").toString(), QStringLiteral("Power: 100%  Ping: 12ms"));
        faults += layoutFaults(contents, parts[slot], true);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("goral-place-online-%1").arg(width)));
}

void TestEditionScreens::testsScreenFitsTheWindow_data()
{
    addWindowWidths();
}

// The device-testing screen's feature controls (feature, value, set, store) wrap within the
// window, each whole and apart, instead of running past its edge.
void TestEditionScreens::testsScreenFitsTheWindow()
{
    QFETCH(int, width);
    QVERIFY(loadAtWidth(OrvaniHelper::NYVOK, width));
    QObject* page = find("editionPage");
    QVERIFY(page);
    QTRY_COMPARE(page->property("drawerEnabled").toBool(), width < 500);
    auto* screen = qobject_cast<QQuickItem*>(showTab(1, "testsScreen"));
    QVERIFY(screen);
    QVERIFY(screen->isVisible());
    QTRY_COMPARE(screen->width(), qreal(width));
    QVERIFY(nextFrame(window));
    auto* row = qobject_cast<QQuickItem*>(ItemSearch::find(screen, "featureRow"));
    QVERIFY(row);
    QList<QQuickItem*> parts;
    for (const char* name :
        {"featureMenu", "featureValue", "setFeatureButton", "storeSettingsButton"}) {
        auto* part = qobject_cast<QQuickItem*>(ItemSearch::find(row, name));
        QVERIFY2(part && part->isVisible(), name);
        parts.append(part);
    }
    // The menus' shadows reach far past them: their own rectangles count.
    const QStringList faults = layoutFaults(parts, screen, false, Extent::Own);
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("nyvok-tests-%1").arg(width)));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestEditionScreens::roleSettingsFitTheDialog_data()
{
    addWindowWidths();
}

// The settings of a sensor from the roles list (its gear): every text and control stays inside
// the dialog, the Bluetooth switch's text too.
void TestEditionScreens::roleSettingsFitTheDialog()
{
    QFETCH(int, width);
    QObject* row = sensorRoleRow(width);
    QVERIFY(row);
    QVERIFY(QMetaObject::invokeMethod(row, "openSettings"));
    QObject* dialog = row->property("settingsDialog").value<QObject*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    auto* content = qobject_cast<QQuickItem*>(dialog->property("contentItem").value<QObject*>());
    QVERIFY(content && content->parentItem());
    QQuickItem* frame = content->parentItem();
    QVERIFY(frame->width() <= width);
    QVERIFY(nextFrame(window));
    const QStringList outside = textsOutside(frame, false, true);
    QVERIFY(
        ItemSearch::saveScreenshot(window, QStringLiteral("goral-role-settings-%1").arg(width)));
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral("; "))));
}

void TestEditionScreens::roleRowFitsTheWindow_data()
{
    addWindowWidths();
}

// A sensor's row in the roles list, in each of the states a sensor reports: its link, quality,
// ping, battery, state, role and address stand apart, whole and inside the list, however long
// the state's text.
void TestEditionScreens::roleRowFitsTheWindow()
{
    QFETCH(int, width);
    QObject* row = sensorRoleRow(width);
    QVERIFY(row);
    OrvaniteDevice* device = objects->manager->getDeviceBySerial(0xe2e0000000000a01);
    QVERIFY(device);
    auto* list = qobject_cast<QQuickItem*>(row)->parentItem();
    QVERIFY(list);
    QTRY_VERIFY(list->width() > 0 && list->width() <= width);
    QStringList faults;
    for (int state = OrvaniteDevice::STATE_INIT; state <= OrvaniteDevice::STATE_NOT_CONNECTED;
         ++state) {
        device->setState(OrvaniteDevice::DeviceState(state));
        auto* label = qobject_cast<QQuickItem*>(ItemSearch::find(row, "stateLabel"));
        QVERIFY(label);
        QTRY_COMPARE(label->property("text").toString(), device->getStateString());
        QVERIFY(nextFrame(window));
        QList<QQuickItem*> parts;
        for (const char* name : {"identifyButton", "linkIcon", "wifiQuality", "pingTime",
                 "batteryIcon", "stateLabel", "roleIcon", "decaAddress", "settingsButton"}) {
            auto* part = qobject_cast<QQuickItem*>(ItemSearch::find(row, name));
            QVERIFY2(part && part->isVisible(), name);
            parts.append(part);
        }
        faults += layoutFaults(parts, list, true);
        if (state == OrvaniteDevice::STATE_NOT_CONNECTED)
            QVERIFY(
                ItemSearch::saveScreenshot(window, QStringLiteral("goral-roles-%1").arg(width)));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestEditionScreens::storedMatchFitsTheWindow_data()
{
    addWindowWidths();
}

// A stored match on its place: the settings row (with the place's dimensions), the pitch with
// its anchor slots, the replay bar with its overview and the options stay inside the window.
void TestEditionScreens::storedMatchFitsTheWindow()
{
    QFETCH(int, width);
    QVERIFY(loadAtWidth(OrvaniHelper::GORAL, width));
    const quint64 placeId = places()->createPlace(QStringLiteral("Pitch"));
    places()->getPlaceByID(placeId)->setDecaPlaceSize(QSizeF(105, 68));
    QVERIFY(places()->selectPlace(QString::number(placeId, 16)));
    const QDateTime start(QDate(2026, 12, 17), QTime(13, 16));
    Measurement* match = storedMeasurement(
        OrvaniHelper::GORAL, QStringLiteral("Derby"), start, start.addSecs(5400));
    QVERIFY(places()->copySelectedPlaceToMeasurement(match) != 0);
    QObject* page
        = openMeasurement(QStringLiteral("qrc:/qml/Screens/GORAL/MeasurementDetails.qml"), match);
    QVERIFY(page);
    auto* pageItem = qobject_cast<QQuickItem*>(page);
    QTRY_COMPARE(pageItem->width(), qreal(width));
    auto* view = qobject_cast<QQuickItem*>(ItemSearch::find(page, "placeView"));
    QVERIFY(view);
    QTRY_VERIFY(view->property("place").value<QObject*>() != nullptr);
    auto* bar = qobject_cast<QQuickItem*>(page->property("bottomBar").value<QObject*>());
    QVERIFY(bar);
    auto* pitch = qobject_cast<QQuickItem*>(view->property("picture").value<QObject*>());
    QVERIFY(pitch);
    QTRY_COMPARE(pitch->width(), view->width());
    QVERIFY(nextFrame(window));

    // The settings (name, place with its dimensions, configuration, round time) whole.
    auto* settings = qobject_cast<QQuickItem*>(ItemSearch::find(page, "matchSettingsRow"));
    QVERIFY(settings);
    QStringList faults = rowFaults(settings, pageItem);
    // The anchor slots, the statistics' frame and the options inside the window.
    QList<QQuickItem*> parts;
    for (int slot = 1; slot <= 7; ++slot)
        parts.append(qobject_cast<QQuickItem*>(
            ItemSearch::find(view, qPrintable(QStringLiteral("anchorSlot_%1").arg(slot)))));
    QVERIFY(!parts.contains(nullptr));
    parts.append(qobject_cast<QQuickItem*>(ItemSearch::find(page, "networkStats")));
    auto* options = qobject_cast<QQuickItem*>(ItemSearch::find(page, "matchOptionsRow"));
    QVERIFY(options && parts.last());
    for (QQuickItem* option : options->childItems()) {
        if (option->isVisible())
            parts.append(option);
    }
    faults += layoutFaults(parts, pageItem, false, Extent::Own);
    // The replay bar: its controls, the range's ends and the overview between them, apart and
    // inside the window, the overview wide enough to point into.
    auto* play = qobject_cast<QQuickItem*>(ItemSearch::find(bar, "playPause"));
    QVERIFY(play);
    QList<QQuickItem*> barParts {play->parentItem()};
    for (const char* name : {"startLabel", "overviewArea", "endLabel"}) {
        auto* part = qobject_cast<QQuickItem*>(ItemSearch::find(bar, name));
        QVERIFY2(part, name);
        barParts.append(part);
    }
    faults += layoutFaults(barParts, pageItem, false);
    const qreal least = bar->property("minOverviewWidth").toReal();
    if (barParts[2]->width() < least)
        faults.append(QStringLiteral("the replay overview is %1 px wide, less than %2")
                          .arg(barParts[2]->width())
                          .arg(least));
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("goral-stored-match-%1").arg(width)));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestEditionScreens::recordingScreenFitsTheWindow_data()
{
    addWindowWidths();
}

// A general recording opened in expert mode: the duration ("From ... to ...") wraps inside the
// status card, and the live stream buttons cover nothing of the scrolled content, the last
// device row scrolled into view included.
void TestEditionScreens::recordingScreenFitsTheWindow()
{
    QFETCH(int, width);
    QVERIFY(loadAtWidth(OrvaniHelper::VANTU, width, true));
    const QDateTime start(QDate(2026, 12, 17), QTime(13, 16));
    Measurement* recording = storedMeasurement(
        OrvaniHelper::VANTU, QStringLiteral("Gait"), start, start.addSecs(3600));
    VantuKit kit(0x4101);
    for (quint64 serial = 0xe2e0000000000b01; serial <= 0xe2e0000000000b06; ++serial) {
        OrvaniteDevice device(serial, QStringLiteral("-"));
        kit.addDevice(&device, OrvaniteDevice::HUMAN_POS_UNDEFINED);
    }
    recording->copyKitToMeasurement(&kit);
    QObject* page = openMeasurement(
        QStringLiteral("qrc:/qml/Screens/VANTU/MeasurementDetails.qml"), recording);
    QVERIFY(page);
    auto* pageItem = qobject_cast<QQuickItem*>(page);
    QTRY_COMPARE(pageItem->width(), qreal(width));
    auto* devices = qobject_cast<QQuickItem*>(ItemSearch::find(page, "onlineDevices"));
    QVERIFY(devices);
    QTRY_COMPARE_WITH_TIMEOUT(devices->property("count").toInt(), 6, 20000);
    // The devices' section unfolds with an animation.
    QObject* section = ItemSearch::find(page, "onlineSection");
    QVERIFY(section);
    QTRY_COMPARE(
        section->property("height").toReal(), section->property("expandedHeight").toReal());
    auto* buttons = qobject_cast<QQuickItem*>(ItemSearch::find(page, "liveStreamButtons"));
    QVERIFY(buttons && buttons->isVisible());
    QVERIFY(nextFrame(window));

    auto* status = qobject_cast<QQuickItem*>(ItemSearch::find(page, "measurementStatus"));
    QVERIFY(status);
    QStringList faults = textsOutside(status, false);
    // Scrolled to its end, the content's last device row stands clear of the buttons; so does
    // the content's whole view.
    auto* flick = status->parentItem()->parentItem()->parentItem();
    QVERIFY(flick && flick->inherits("QQuickFlickable"));
    flick->setProperty(
        "contentY", qMax(0.0, flick->property("contentHeight").toReal() - flick->height()));
    QVERIFY(nextFrame(window));
    const QRectF buttonsRect
        = buttons->mapRectToItem(pageItem, QRectF(0, 0, buttons->width(), buttons->height()));
    const QRectF view
        = flick->mapRectToItem(pageItem, QRectF(0, 0, flick->width(), flick->height()));
    const QRectF shownDevices
        = devices->mapRectToItem(pageItem, QRectF(0, 0, devices->width(), devices->height()))
        & view;
    if (shownDevices.intersects(buttonsRect))
        faults.append(QStringLiteral("the devices shown down to %1 lie under the buttons at %2..%3")
                          .arg(shownDevices.bottom())
                          .arg(buttonsRect.top())
                          .arg(buttonsRect.bottom()));
    if (view.intersects(buttonsRect))
        faults.append(
            QStringLiteral("the content's view reaches down to %1, under the buttons from %2")
                .arg(view.bottom())
                .arg(buttonsRect.top()));
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("vantu-recording-%1").arg(width)));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

// The place, radio configuration, round time and payload menus write their choice at once; the
// next new measurement starts with them.
void TestEditionScreens::measurementMenusRememberTheirChoice()
{
    QVERIFY(load(OrvaniHelper::GORAL));
    places()->createPlace(QStringLiteral("First"));
    places()->createPlace(QStringLiteral("Second"));
    const QString url = QStringLiteral("qrc:/qml/Screens/GORAL/MeasurementDetails.qml");
    QObject* page = push(url);
    QVERIFY(page);
    const struct { const char* menu; const char* key; int index; } choices[] = {
        {"placeMenu", "Network/lastDecaPlace", 1},
        {"configMenu", "Network/lastDecaMode", 14},
        {"roundTimeMenu", "Network/lastDecaRoundTimeIndex", 3},
        {"payloadMenu", "Network/lastPayloadSelect", 2},
    };
    for (const auto& choice : choices) {
        QObject* menu = ItemSearch::find(page, choice.menu);
        QVERIFY2(menu, choice.menu);
        menu->setProperty("currentIndex", choice.index);
        QVERIFY(QMetaObject::invokeMethod(menu, "itemSelected", Q_ARG(int, choice.index)));
        QCOMPARE(helper->getSetting(QString::fromLatin1(choice.key)).toInt(), choice.index);
    }
    const QString chosenPlace = page->property("placeID").toString();
    QCOMPARE(chosenPlace,
        places()->data(places()->index(1, 0), DecaPlacesModel::PlaceIDRole).toString());
    eval(window, QStringLiteral("mainWindow.pageStack.pop()"));

    QObject* next = push(url);
    QVERIFY(next);
    for (const auto& choice : choices)
        QCOMPARE(ItemSearch::find(next, choice.menu)->property("currentIndex").toInt(), choice.index);
    QCOMPARE(next->property("placeID").toString(), chosenPlace);
}

// The start of a run whose sensors never record is reported after the time-out: the dialog says
// what happened and why and offers Close, instead of "Starting..." for ever.
void TestEditionScreens::runThatNeverStartsIsReported()
{
    QVERIFY(load(OrvaniHelper::RILKO));
    // The athlete's sensors are not connected: the set-up reaches none of them.
    eval(window, QStringLiteral("kitModel.createKitQML(\"Runner\", \"e2e0000000000a01\", \"e2e0000000000a02\")"));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/RILKO/MeasurementDetails.qml"));
    QVERIFY(page);
    QTRY_COMPARE(ItemSearch::find(page, "athleteMenu")->property("currentText").toString(),
        QStringLiteral("Runner"));
    // Twenty seconds in the program; shortened here.
    QCOMPARE(page->property("startTimeout").toInt(), 20000);
    page->setProperty("startTimeout", 300);
    QVERIFY(QMetaObject::invokeMethod(page, "startRun"));
    QObject* dialog = find("dialogIO");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Starting..."));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->property("positiveButtonText").toString(), QStringLiteral("Close"), 10000);
    QVERIFY(dialog->property("hasActions").toBool());
    QVERIFY(eval(dialog, QStringLiteral("taskProgressLabel.text")).toString().contains(QStringLiteral("did not start")));
    QVERIFY(eval(dialog, QStringLiteral("taskProgressContent.text")).toString().contains(QStringLiteral("Check that both sensors")));
    QVERIFY(QMetaObject::invokeMethod(dialog->property("positiveButton").value<QObject*>(), "clicked"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // The run exists, so the screen stays on it.
    QVERIFY(page->property("activeMeasurement").value<QObject*>());
}

void TestEditionScreens::runNumberStaysWithin_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("number");
    QTest::newRow("not below 1") << "runNumberDown" << 3 << 1;
    QTest::newRow("up") << "runNumberUp" << 4 << 5;
    QTest::newRow("not above 99") << "runNumberUp" << 120 << 99;
}

void TestEditionScreens::runNumberStaysWithin()
{
    QFETCH(QString, button);
    QFETCH(int, clicks);
    QFETCH(int, number);
    QVERIFY(load(OrvaniHelper::RILKO));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/RILKO/MeasurementDetails.qml"));
    QVERIFY(page);
    for (int i = 0; i < clicks; ++i)
        QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(page, qPrintable(button)), "clicked"));
    QCOMPARE(page->property("runNumber").toInt(), number);
    QCOMPARE(ItemSearch::find(page, "runNumber")->property("text").toString(), QString::number(number));
}

// Without any athlete the menu says so and the first step cannot be chosen.
void TestEditionScreens::noAthletesNoStart()
{
    QVERIFY(load(OrvaniHelper::RILKO));
    QObject* page = push(QStringLiteral("qrc:/qml/Screens/RILKO/MeasurementDetails.qml"));
    QVERIFY(page);
    QCOMPARE(ItemSearch::find(page, "athleteMenu")->property("currentText").toString(),
        QStringLiteral("(No Athletes defined)"));
    QCOMPARE(ItemSearch::find(page, "stepConnect")->property("active").toBool(), false);
}

void TestEditionScreens::bulkCommandsAskFirst_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::newRow("delete measurement data") << "deleteAllButton" << "Delete Measurement Data";
    QTest::newRow("reboot") << "rebootAllButton" << "Reboot all devices";
    QTest::newRow("power off") << "powerOffAllButton" << "Poweroff all devices";
}

// The commands for every online sensor open a confirmation first; Cancel leaves it at that.
// (What a confirmed command does to a sensor: tst_editionwindows.)
void TestEditionScreens::bulkCommandsAskFirst()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    QVERIFY(load(OrvaniHelper::NYVOK));
    QVERIFY(showTab(1, "testsScreen"));
    QObject* dialog = find("confirmDeviceCommand");
    QVERIFY(dialog);
    QVERIFY(QMetaObject::invokeMethod(find(qPrintable(button)), "clicked"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), title);
    QVERIFY(!ItemSearch::find(dialog, "confirmText")->property("text").toString().isEmpty());
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(eval(dialog, QStringLiteral("action === null")).toBool());
}

// Reading the event logs says when no sensor is connected, and lists the entries the
// controller reports, each with its sensor, time, event and argument.
void TestEditionScreens::eventLogEntriesShown()
{
    QVERIFY(load(OrvaniHelper::GORAL));
    QObject* screen = showTab(6, "eventLogScreen");
    QVERIFY(screen);
    QObject* status = find("eventLogStatus");
    QVERIFY(status);
    QVERIFY(QMetaObject::invokeMethod(find("readEventLogButton"), "clicked"));
    QVERIFY(status->property("text").toString().contains(QLatin1String("No sensor is connected")));
    QObject* controller = eval(window, QStringLiteral("setupController")).value<QObject*>();
    QVERIFY(controller);
    // The sensor's clock: seconds since 1970, shown as the date and time they are.
    const qint64 booted = QDateTime(QDate(2026, 12, 17), QTime(18, 53, 2)).toSecsSinceEpoch();
    for (qint64 time : {booted, booted + 1}) {
        QVERIFY(QMetaObject::invokeMethod(controller, "eventLogEntryRead",
            Q_ARG(QString, QStringLiteral("1a2b")), Q_ARG(QString, QString::number(time)),
            Q_ARG(QString, QStringLiteral("Battery Voltage")),
            Q_ARG(QString, QStringLiteral("3900"))));
    }
    QObject* second = nullptr;
    QTRY_VERIFY((second = find("eventLogEntry_1")) != nullptr);
    QCOMPARE(second->property("text").toString(),
        QStringLiteral("1a2b  %1  Battery Voltage: 3900")
            .arg(QDateTime(QDate(2026, 12, 17), QTime(18, 53, 3))
                     .toString(OrvaniHelper::getInstance()->getDateTimeFormat())));
    QCOMPARE(status->property("text").toString(), QStringLiteral("2 entries read"));
}

Measurement* TestEditionScreens::storedMeasurement(OrvaniHelper::OrvaniApp edition,
    const QString& label, const QDateTime& start, const QDateTime& stop)
{
    Measurement* measurement = objects->measurements->generateMeasurementOnHost();
    measurement->setMeasurementType(edition);
    measurement->setLabel(label);
    measurement->setStartTime(start);
    measurement->setStopTime(stop);
    measurement->saveToDisk();
    objects->measurements->addMeasurementOnHostToList(measurement);
    return measurement;
}

QObject* TestEditionScreens::openMeasurement(const QString& url, Measurement* measurement)
{
    return push(url,
        QStringLiteral("{ activeMeasurement: measurementsModel.getByIdString(\"%1\") }")
            .arg(measurement->getMeasurementIDString()));
}

Measurement* TestEditionScreens::merelMeasurement(const QDateTime& stop)
{
    Measurement* measurement = storedMeasurement(OrvaniHelper::MEREL, QStringLiteral("March"),
        QDateTime::currentDateTime().addSecs(-3600), stop);
    MerelKit person(0x5101);
    person.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Walker"));
    measurement->copyKitToMeasurement(&person);
    return measurement;
}

QObject* TestEditionScreens::openMerelMeasurement(Measurement* measurement)
{
    return openMeasurement(
        QStringLiteral("qrc:/qml/Screens/MEREL/MeasurementDetails.qml"), measurement);
}

// The add button makes a kit at once; leaving its dialog with an empty label takes it away
// again, a label keeps it even without sensors.
void TestEditionScreens::newKitLeftWithoutLabelIsDeleted()
{
    QVERIFY(load(OrvaniHelper::MEREL));
    QVERIFY(showTab(1, "merelKitsScreen"));
    QObject* dialog = find("kitConfiguration");
    QVERIFY(QMetaObject::invokeMethod(find("addKitButton"), "clicked"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(objects->kits->rowCount(), 1);
    QObject* ok = dialog->property("positiveButton").value<QObject*>();
    QCOMPARE(ok->property("enabled").toBool(), false);
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
    QTRY_COMPARE(objects->kits->rowCount(), 0);
    QTRY_VERIFY(find("noKitsHint")->property("visible").toBool());

    QVERIFY(QMetaObject::invokeMethod(find("addKitButton"), "clicked"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    ItemSearch::find(dialog, "kitLabel")->setProperty("text", QStringLiteral("Walker"));
    QVERIFY(ok->property("enabled").toBool());
    QCOMPARE(ItemSearch::find(dialog, "assigned_hip")->property("text").toString(),
        QStringLiteral("(not assigned)"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(objects->kits->rowCount(), 1);
    const QString id = dialog->property("kitId").toString();
    QTRY_VERIFY(find(qPrintable(QStringLiteral("kitRow_") + id)));
    QCOMPARE(ItemSearch::find(find(qPrintable(QStringLiteral("kitRow_") + id)), "kitName")
                 ->property("text")
                 .toString(),
        QStringLiteral("Walker"));
}

// An existing measurement opens with its kit (still configured: it can be removed), its name as
// the title, and the pending measurement's buttons.
void TestEditionScreens::merelMeasurementScreen()
{
    QVERIFY(load(OrvaniHelper::MEREL));
    Measurement* measurement = merelMeasurement(QDateTime::currentDateTime().addDays(1));
    QObject* page = openMerelMeasurement(measurement);
    QVERIFY(page);
    QCOMPARE(page->objectName(), QStringLiteral("merelMeasurementDetails"));
    QCOMPARE(page->property("title").toString(), QStringLiteral("March"));
    QObject* list = page->property("kitList").value<QObject*>();
    QTRY_VERIFY(ItemSearch::find(list, "kitRow_5101"));
    QObject* row = ItemSearch::find(list, "kitRow_5101");
    QCOMPARE(
        ItemSearch::find(row, "kitName")->property("text").toString(), QStringLiteral("Walker"));
    QVERIFY(ItemSearch::find(row, "kitState")->property("visible").toBool());
    QVERIFY(ItemSearch::find(row, "deleteKit")->property("visible").toBool());
    QCOMPARE(ItemSearch::find(row, "plotKit")->property("visible").toBool(), false);
    QCOMPARE(ItemSearch::find(page, "kitsHeader")->property("text").toString(),
        QStringLiteral("Kits in measurement (1 Kit)"));
    // Offline sensors: nothing is ready.
    QCOMPARE(ItemSearch::find(page, "readyText")->property("text").toString(),
        QStringLiteral("No Kit is ready to be started."));
    QVERIFY(page->property("initializeButton").value<QObject*>()->property("visible").toBool());
    // A configured kit leaves the measurement once confirmed.
    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(row, "deleteKit"), "clicked"));
    QObject* confirm = ItemSearch::find(list, "deleteKitDialog");
    QTRY_VERIFY(confirm->property("opened").toBool());
    QCOMPARE(confirm->property("title").toString(), QStringLiteral("Delete From Measurement"));
    QVERIFY(QMetaObject::invokeMethod(confirm, "accept"));
    QTRY_COMPARE(page->property("kitCount").toInt(), 0);
    QCOMPARE(measurement->getNumberOfKitsInMeasurement(), 0);
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->update();
    QVERIFY(frames.wait(10000));
}

void TestEditionScreens::kitStateReadsWhole_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    const QList<QPair<int, QString>> states {{MerelKit::STATE_PROCESSING, "Processing"},
        {MerelKit::STATE_PROCESSED, "Processed"}, {MerelKit::STATE_INITIALIZED, "Initializing"},
        {MerelKit::STATE_UPLOADING, "Uploading"}};
    for (int width : {1280, 420}) {
        for (const auto& state : states)
            QTest::addRow("%s at %d", qPrintable(state.second), width) << width << state.first << state.second;
    }
}

// A kit's state in a measurement reads whole, in a narrow window too: states that begin alike
// ("Processing", "Processed") never read the same.
void TestEditionScreens::kitStateReadsWhole()
{
    QFETCH(int, width);
    QFETCH(int, state);
    QFETCH(QString, text);
    // In expert mode, where the row has its most buttons.
    QVERIFY(loadAtWidth(OrvaniHelper::MEREL, width, true));
    QObject* page = openMerelMeasurement(merelMeasurement(QDateTime::currentDateTime().addDays(1)));
    QVERIFY(page);
    QTRY_COMPARE(qobject_cast<QQuickItem*>(page)->width(), qreal(width));
    QObject* list = page->property("kitList").value<QObject*>();
    QObject* row = nullptr;
    QTRY_VERIFY((row = ItemSearch::find(list, "kitRow_5101")) != nullptr);
    Kit* kit = objects->kitsInMeasurement->getKitByIdString(QStringLiteral("5101"));
    QVERIFY(kit);
    kit->setKitState(MerelKit::ATTR_KIT_STATE, state);
    // The row is drawn anew, as a change of its selection does.
    objects->kitsInMeasurement->setKitSelected(kit, false);
    auto* label = qobject_cast<QQuickItem*>(ItemSearch::find(row, "kitState"));
    QVERIFY(label);
    QTRY_COMPARE(label->property("text").toString(), text);
    QVERIFY(nextFrame(window));
    const QStringList faults = layoutFaults({label}, qobject_cast<QQuickItem*>(row), false);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    QVERIFY2(label->width() + 0.5 >= label->property("contentWidth").toReal(),
        qPrintable(QStringLiteral("%1 px for %2 px of text")
                       .arg(label->width())
                       .arg(label->property("contentWidth").toReal())));
}

// A planned stop that passes while the screen is open turns the stop step from none to at
// least partly done with the screen's half-second check.
void TestEditionScreens::plannedStopTurnsTheStopStep()
{
    QVERIFY(load(OrvaniHelper::MEREL));
    // The stop is an hour away while the page opens (which may take long on a loaded machine),
    // then moved to just ahead.
    Measurement* measurement = merelMeasurement(QDateTime::currentDateTime().addSecs(3600));
    QObject* page = openMerelMeasurement(measurement);
    QVERIFY(page);
    QObject* stop = page->property("stopStep").value<QObject*>();
    QCOMPARE(stop->property("stateStatus").toInt(), int(Measurement::STATUS_NONE));
    measurement->setStopTime(QDateTime::currentDateTime().addMSecs(300));
    QTRY_COMPARE_WITH_TIMEOUT(
        stop->property("stateStatus").toInt(), int(Measurement::STATUS_PARTLY), 10000);
}

void TestEditionScreens::automaticModeHidesManualSteps_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("manualSteps");
    QTest::newRow("automatic") << "true" << false;
    QTest::newRow("any other text is automatic") << "yes" << false;
    QTest::newRow("manual") << "false" << true;
}

void TestEditionScreens::automaticModeHidesManualSteps()
{
    QFETCH(QString, mode);
    QFETCH(bool, manualSteps);
    helper->setSetting(QStringLiteral("MEREL/AutomaticMode"), mode);
    auto restore = qScopeGuard([this] {
        helper->setSetting(QStringLiteral("MEREL/AutomaticMode"), QStringLiteral("true"));
    });
    QVERIFY(load(OrvaniHelper::MEREL));
    QObject* page = openMerelMeasurement(merelMeasurement(QDateTime::currentDateTime().addDays(1)));
    QVERIFY(page);
    QCOMPARE(page->property("useAutomaticMode").toBool(), !manualSteps);
    QCOMPARE(
        page->property("uploadStep").value<QObject*>()->property("visible").toBool(), manualSteps);
    QCOMPARE(
        page->property("processStep").value<QObject*>()->property("visible").toBool(), manualSteps);
    QVERIFY(page->property("exportStep").value<QObject*>()->property("visible").toBool());
    // The stop step asks first in automatic mode (the kits would stop on their own at the planned
    // time); by hand it stops at once, now becoming the stop time.
    auto* measurement = qobject_cast<Measurement*>(page->property("activeMeasurement").value<QObject*>());
    const QDateTime plannedStop = measurement->getStopTime();
    QVERIFY(QMetaObject::invokeMethod(page, "stopStepChosen"));
    QObject* stopDialog = page->property("stopDialog").value<QObject*>();
    if (manualSteps) {
        QCOMPARE(stopDialog->property("visible").toBool(), false);
        QVERIFY(measurement->getStopTime() <= QDateTime::currentDateTime());
    } else {
        QTRY_VERIFY(stopDialog->property("opened").toBool());
        QCOMPARE(measurement->getStopTime(), plannedStop);
        QVERIFY(QMetaObject::invokeMethod(stopDialog, "reject"));
        QTRY_VERIFY(!stopDialog->property("visible").toBool());
        QCOMPARE(measurement->getStopTime(), plannedStop);
    }
    // The kits' own uploads report at the bottom in automatic mode only.
    NotificationHub::instance()->sendProgressUpload(QStringLiteral("Uploading"), 0.3, 100);
    QObject* sheet = page->property("tasksSheet").value<QObject*>();
    if (manualSteps) {
        QTest::qWait(100);
        QCOMPARE(sheet->property("visible").toBool(), false);
    } else {
        QTRY_VERIFY(sheet->property("visible").toBool());
        QCOMPARE(sheet->property("uploadShare").toDouble(), 0.3);
    }
}

// The person dialog takes a value only within its range; an empty field keeps the stored value;
// what is written is a user value.
void TestEditionScreens::personValuesWithinTheirRanges()
{
    QVERIFY(load(OrvaniHelper::MEREL));
    Measurement* measurement = merelMeasurement(QDateTime::currentDateTime().addDays(1));
    QObject* page = openMerelMeasurement(measurement);
    QVERIFY(page);
    QObject* list = page->property("kitList").value<QObject*>();
    QTRY_VERIFY(ItemSearch::find(list, "kitRow_5101"));
    QVERIFY(QMetaObject::invokeMethod(
        ItemSearch::find(ItemSearch::find(list, "kitRow_5101"), "personKit"), "clicked"));
    QObject* dialog = ItemSearch::find(list, "soldierDetails");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QObject* age = ItemSearch::find(dialog, "field_age");
    QObject* weight = ItemSearch::find(dialog, "field_weight");
    QCOMPARE(age->property("text").toString(), QString());
    QCOMPARE(age->property("placeholderText").toString(),
        QString::number(MerelKit::DEFAULT_SOLDIER_AGE));
    QCOMPARE(ItemSearch::find(dialog, "helper_age")->property("text").toString(),
        QStringLiteral("default value"));
    age->setProperty("text", QStringLiteral("300"));
    QCOMPARE(age->property("acceptableInput").toBool(), false);
    // A value outside the range says which one the field takes, and OK waits for it.
    QObject* ok = dialog->property("positiveButton").value<QObject*>();
    QCOMPARE(ItemSearch::find(dialog, "helper_age")->property("text").toString(),
        QStringLiteral("10 to 120 years"));
    QCOMPARE(ok->property("enabled").toBool(), false);
    age->setProperty("text", QString());
    QVERIFY(ok->property("enabled").toBool());
    age->setProperty("text", QStringLiteral("200"));
    QCOMPARE(ok->property("enabled").toBool(), false);
    weight->setProperty("text", QStringLiteral("82"));
    QVERIFY(weight->property("acceptableInput").toBool());
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    auto* kits = qobject_cast<MerelKitModel*>(objects->kitsInMeasurement.get());
    QVERIFY(kits);
    QCOMPARE(
        kits->getWeight(QStringLiteral("5101")).value(QStringLiteral("value")).toVariant().toInt(),
        82);
    QCOMPARE(kits->getWeight(QStringLiteral("5101")).value(QStringLiteral("source")).toInt(),
        int(MerelKit::VALUE_USER));
    QCOMPARE(
        kits->getAge(QStringLiteral("5101")).value(QStringLiteral("value")).toVariant().toInt(),
        MerelKit::DEFAULT_SOLDIER_AGE);
    QCOMPARE(kits->getAge(QStringLiteral("5101")).value(QStringLiteral("source")).toInt(),
        int(MerelKit::VALUE_DEFAULT));
}

// Scanning for belts needs an online sensor; without one the screen explains and scans nothing.
void TestEditionScreens::scanNeedsAnOnlineSensor()
{
    QVERIFY(load(OrvaniHelper::MEREL));
    QObject* screen = showTab(2, "heartRateBeltsScreen");
    QVERIFY(screen);
    QVERIFY(find("noBeltsHint")->property("visible").toBool());
    QVERIFY(QMetaObject::invokeMethod(find("scanButton"), "clicked"));
    QObject* explanation = screen->property("noSensorDialog").value<QObject*>();
    QTRY_VERIFY(explanation->property("opened").toBool());
    QCOMPARE(
        screen->property("scanningDialog").value<QObject*>()->property("visible").toBool(), false);
}

// Once the planned stop has passed, sports lessons can be entered: saved lessons are stored
// under the measurement's id, a click loads one into the editor, Save rewrites it, Cancel puts
// back what the dialog opened with, and Apply has the kits named processed again.
void TestEditionScreens::sportsLessonsEntered()
{
    QVERIFY(load(OrvaniHelper::MEREL));
    Measurement* measurement = merelMeasurement(QDateTime::currentDateTime().addSecs(-600));
    const QString key = measurement->getMeasurementIDString();
    const auto titles = [&] {
        QStringList found;
        for (const QVariant& entry : measurement->getAnnotationsQml(key, Track::USER_TAG_ONE))
            found << entry.toMap().value(QStringLiteral("title")).toString();
        return found;
    };
    QObject* page = openMerelMeasurement(measurement);
    QVERIFY(page);
    QObject* enter = ItemSearch::find(page, "enterSportsButton");
    QTRY_VERIFY(enter->property("visible").toBool());
    QVERIFY(QMetaObject::invokeMethod(enter, "clicked"));
    QObject* dialog = page->property("sportsDialog").value<QObject*>();
    QTRY_VERIFY(dialog->property("opened").toBool());
    QObject* slider = dialog->property("slider").value<QObject*>();
    // The planned recording in samples (about 50 minutes at 64 per second).
    const double planned = measurement->getStartTime().msecsTo(measurement->getStopTime()) * 0.064;
    QCOMPARE(slider->property("to").toDouble(), planned);
    QObject* save = dialog->property("saveButton").value<QObject*>();
    QCOMPARE(save->property("enabled").toBool(), false);

    dialog->property("titleField").value<QObject*>()->setProperty("text", QStringLiteral("Football"));
    dialog->setProperty("selectedKits", QStringList {QStringLiteral("5101")});
    QVERIFY(save->property("enabled").toBool());
    QVERIFY(QMetaObject::invokeMethod(save, "clicked"));
    QCOMPARE(titles(), QStringList {QStringLiteral("Football")});
    const QVariantMap stored = measurement->getAnnotationsQml(key, Track::USER_TAG_ONE).first().toMap();
    QCOMPARE(stored.value(QStringLiteral("sampleNumber")).toUInt(), 0u);
    QCOMPARE(stored.value(QStringLiteral("duration")).toDouble(), double(qRound(planned)));
    QCOMPARE(stored.value(QStringLiteral("kitIDs")).toStringList(), QStringList {QStringLiteral("5101")});
    QCOMPARE(ItemSearch::find(dialog, "entriesText")->property("text").toString(), QStringLiteral("1 entries"));

    // The lesson in the editor, renamed and saved: still one lesson.
    QVERIFY(QMetaObject::invokeMethod(dialog, "edit", Q_ARG(QVariant, 0)));
    QCOMPARE(dialog->property("titleField").value<QObject*>()->property("text").toString(), QStringLiteral("Football"));
    dialog->property("titleField").value<QObject*>()->setProperty("text", QStringLiteral("Rugby"));
    QVERIFY(QMetaObject::invokeMethod(save, "clicked"));
    QCOMPARE(titles(), QStringList {QStringLiteral("Rugby")});

    // Cancel: back to what the dialog opened with (no lesson).
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(titles(), QStringList());
}

// The measurement screen's other dialogs and its task sheet open and draw without a warning,
// and show what they are given.
void TestEditionScreens::measurementDialogsShow()
{
    QVERIFY(load(OrvaniHelper::MEREL, true));
    QObject* page = openMerelMeasurement(merelMeasurement(QDateTime::currentDateTime().addDays(1)));
    QVERIFY(page);
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    const auto shown = [&](QObject* dialog) {
        if (!dialog || !QMetaObject::invokeMethod(dialog, "open"))
            return false;
        const bool opened
            = QTest::qWaitFor([dialog] { return dialog->property("visible").toBool(); }, 5000);
        frames.clear();
        window->update();
        return opened && frames.wait(10000);
    };

    QObject* processing = page->property("processingDialog").value<QObject*>();
    QVERIFY(shown(processing));
    QVERIFY(QMetaObject::invokeMethod(processing, "setStates", Q_ARG(QVariant, 1),
        Q_ARG(QVariant, 2), Q_ARG(QVariant, QVariantList())));
    QCOMPARE(ItemSearch::find(processing, "kitsProcessedText")->property("text").toString(),
        QStringLiteral("Processed 1 of 2 Kits"));
    QCOMPARE(ItemSearch::find(processing, "processingPercent")->property("text").toString(),
        QStringLiteral("50%"));
    QVERIFY(QMetaObject::invokeMethod(processing, "timedClose", Q_ARG(QVariant, 100)));
    QCOMPARE(ItemSearch::find(processing, "processingPercent")->property("text").toString(),
        QStringLiteral("100%"));
    QTRY_VERIFY(!processing->property("visible").toBool());

    QVERIFY(shown(page->property("exportDialog").value<QObject*>()));
    QVERIFY(ItemSearch::find(page->property("exportDialog").value<QObject*>(), "export64HzRawData")
                ->property("visible")
                .toBool());
    QVERIFY(QMetaObject::invokeMethod(page->property("exportDialog").value<QObject*>(), "close"));
    QVERIFY(shown(page->property("stopDialog").value<QObject*>()));
    QVERIFY(QMetaObject::invokeMethod(page->property("stopDialog").value<QObject*>(), "close"));
    QVERIFY(shown(page->property("initializeDialog").value<QObject*>()));
    QObject* initialize = page->property("initializeDialog").value<QObject*>();
    QCOMPARE(initialize->property("positiveButton").value<QObject*>()->property("enabled").toBool(),
        false);
    QVERIFY(QMetaObject::invokeMethod(initialize, "close"));

    QObject* sheet = page->property("tasksSheet").value<QObject*>();
    sheet->setProperty("expiryMs", 200);
    QVERIFY(QMetaObject::invokeMethod(sheet, "showUpload", Q_ARG(QVariant, 0.5)));
    QVERIFY(QMetaObject::invokeMethod(sheet, "showProcessing", Q_ARG(QVariant, 0),
        Q_ARG(QVariant, QVariantList()), Q_ARG(QVariant, 0)));
    QTRY_VERIFY(sheet->property("visible").toBool());
    QCOMPARE(sheet->property("processingShare").toDouble(), 0.0);
    frames.clear();
    window->update();
    QVERIFY(frames.wait(10000));
    QTRY_VERIFY(!sheet->property("visible").toBool());
}

ORVANI_WIDGETS_TEST_MAIN(TestEditionScreens)
#include "tst_editionscreens.moc"
