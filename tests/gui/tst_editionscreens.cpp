#include "../devices/DeviceTestSupport.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "DefaultSettings.h"
#include "ItemSearch.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "ProgramObjects.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

// The football, running and device-testing screens in their editions' windows, over the
// program's own models and controllers (no sensor link): every tab and page loads without a QML
// warning (the test runner fails on one), and the screens' rules hold.
class TestEditionScreens : public QObject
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
    void measurementMenusRememberTheirChoice();
    void runThatNeverStartsIsReported();
    void runNumberStaysWithin_data();
    void runNumberStaysWithin();
    void noAthletesNoStart();
    void bulkCommandsAskFirst_data();
    void bulkCommandsAskFirst();

private:
    QQuickWindow* load(OrvaniHelper::OrvaniApp edition, bool expert = false);
    QObject* showTab(int index, const char* objectName);
    QObject* push(const QString& url, const QString& properties = QStringLiteral("{}"));
    QObject* find(const char* objectName) const { return ItemSearch::find(window, objectName); }
    QVariant eval(QObject* scope, const QString& expression) const
    {
        return ItemSearch::evaluate(scope, expression);
    }
    DecaPlacesModel* places() const
    {
        return qobject_cast<DecaKitModel*>(objects->kits.get())->getPlacesModel();
    }

    OrvaniHelper* helper = nullptr;
    std::unique_ptr<DeviceTest::Session> session;
    std::unique_ptr<ProgramObjects> objects;
    std::unique_ptr<GuiManager> gui;
    QQuickWindow* window = nullptr;
};

void TestEditionScreens::initTestCase()
{
    helper = OrvaniTest::useProgramSettings();
    session = std::make_unique<DeviceTest::Session>();
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^This plugin does not support propagateSizeHints")));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("KitModel for selected app not defined")));
    forceDefaultAppSettings();
    setupDefaultSettings();
    OrvaniHelper::assureAllDirectoriesExist();
}

void TestEditionScreens::init()
{
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), false);
    helper->setSetting(QStringLiteral("Gui/GuiShowSplashScreen"), false);
    helper->setSetting(QStringLiteral("Gui/GuiScalingFactor"), 1.0);
    helper->setSetting(QStringLiteral("ExpertMode"), false);
}

void TestEditionScreens::cleanup()
{
    if (window)
        QVERIFY(ItemSearch::screensMade(window));
    window = nullptr;
    gui.reset();
    QThreadPool::globalInstance()->waitForDone(30000);
    QCoreApplication::processEvents();
    objects.reset();
    session->clear();
    OrvaniHelper::assureAllDirectoriesExist();
    OrvaniTest::verifyExpectations();
}

QQuickWindow* TestEditionScreens::load(OrvaniHelper::OrvaniApp edition, bool expert)
{
    helper->setSetting(QStringLiteral("selectedApp"), int(edition));
    helper->setSetting(QStringLiteral("ExpertMode"), expert);
    objects = std::make_unique<ProgramObjects>();
    QSignalSpy reloaded(objects->measurements.get(), &MeasurementController::measurementsChanged);
    gui = objects->guiManager();
    gui->InitGui();
    const QList<QObject*> roots = gui->qmlEngine()->rootObjects();
    if (roots.isEmpty())
        return nullptr;
    window = qobject_cast<QQuickWindow*>(roots.first());
    // The start-up reload empties the list and fills it again in the background.
    if (window && edition != OrvaniHelper::NYVOK && reloaded.isEmpty() && !reloaded.wait(30000))
        return nullptr;
    if (window && !QTest::qWaitForWindowExposed(window, 10000))
        return nullptr;
    if (window && !ItemSearch::screensMade(window))
        return nullptr;
    return window;
}

QObject* TestEditionScreens::showTab(int index, const char* objectName)
{
    QObject* page = find("editionPage");
    if (!page)
        return nullptr;
    if (page->property("drawerEnabled").toBool() && eval(window, QStringLiteral("typeof mainWindow.basicComponents !== 'undefined'")).toBool())
        eval(window,
            QStringLiteral("mainWindow.selectedComponent = mainWindow.basicComponents[%1]").arg(index));
    else
        page->setProperty("selectedTabIndex", index);
    (void)QTest::qWaitFor([&] { return find(objectName) != nullptr; }, 20000);
    // The tab's screen is made in the background: it is there once its loader is ready.
    QObject* screen = find(objectName);
    auto* item = qobject_cast<QQuickItem*>(screen);
    while (item && !item->inherits("QQuickLoader"))
        item = item->parentItem();
    if (item && !QTest::qWaitFor([&] { return item->property("status").toInt() == 1; }, 20000))
        return nullptr;
    return screen;
}

// A page pushed onto the window's stack as the screens push it; the page object.
QObject* TestEditionScreens::push(const QString& url, const QString& properties)
{
    return eval(window,
        QStringLiteral("mainWindow.pageStack.push(\"%1\", %2)").arg(url, properties))
        .value<QObject*>();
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

ORVANI_WIDGETS_TEST_MAIN(TestEditionScreens)
#include "tst_editionscreens.moc"
