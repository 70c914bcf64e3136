#include "WindowRig.h"

#include "ChartScene.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupControllerRilko.h"
#include "DSP/CommonProcessor.h"
#include "DSP/RilkoProcessor.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaNetworkStatsModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Exporters/CsvExporters.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/RilkoKitModel.h"
#include "Datalayer/Store.h"
#include "Datalayer/TrackList.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "ItemSearch.h"
#include "NotificationHub.h"
#include "UploadDialogCheck.h"

#include "StandinLiveStream.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtMath>

#include <functional>

using namespace MeasurementTest;
using namespace Workflow;

// The football and the running edition used from their windows as a user does, with stand-in
// sensors behind pseudo-terminals: a football match set up, recorded, stopped, uploaded and
// processed from the measurement screen, then opened again with the players' positions (a
// fixture made from the stand-ins' recordings) on the pitch at the bar's cursor; a run started,
// marked, finalised (stopped, uploaded, processed) and shown as its result plot. With
// ORVANI_SCREENSHOT_DIR set (ctest runs it so under xvfb-run) the screens are saved as pictures.
class TestEditionWindowFlows : public QObject, private WindowRig
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void footballMatchFromTheWindow();
    void runFromTheWindow();

private:
    // The edition's window over the objects, shown, its tabs' screens made.
    bool showWindow(GuiManager& gui);
    QObject* find(const char* objectName) const { return ItemSearch::find(window, objectName); }
    QObject* currentPage() const;
    // The tab of that index shown, its screen made; the screen (by object name) or null.
    QObject* showTab(int index, const char* objectName);
    void screenshot(const QString& name) const;
    // The run's result in the window at that width: what of the plot page lies outside the
    // window, and the chart's tick labels cut short or equal to their neighbours.
    QStringList resultFaults(QObject* plotPage, int width);

    QQuickWindow* window = nullptr;
};

namespace {

// The processor controller on its thread, as the application object runs it, with the
// processors these editions offer.
struct Processing
{
    explicit Processing(MeasurementController* measurements)
        : measurements(measurements)
    {
        ProcessorController::setProcessorMaker(
            ProcessorController::KDecaSpeed, [] { return new CommonProcessor; });
        ProcessorController::setProcessorMaker(
            ProcessorController::KRilkoProcessor, [] { return new RilkoProcessor; });
        controller = new ProcessorController(measurements);
        controller->registerWorkerThread(&thread, QStringLiteral("processorThread"));
        thread.start();
        measurements->setProcessorController(controller);
    }
    ~Processing()
    {
        thread.quit();
        thread.wait();
        measurements->setProcessorController(nullptr);
        delete controller;
    }

    MeasurementController* measurements;
    QThread thread;
    ProcessorController* controller = nullptr; // lives in thread
};

// The chart feed on its own thread, as the application object runs it: the plot page's charts
// and the bar's overview read their series through it.
struct ChartFeed
{
    explicit ChartFeed(MeasurementController* measurements)
    {
        backend = new PlotterBackend(measurements);
        backend->registerWorkerThread(&thread, QStringLiteral("plotterBackendThread"));
        thread.start();
    }
    ~ChartFeed()
    {
        thread.quit();
        thread.wait(30000);
        QCoreApplication::processEvents();
        delete backend;
    }

    QThread thread;
    PlotterBackend* backend = nullptr; // lives in thread
};

// The fixture positions of a recorded match: each tag runs an ellipse round the pitch's middle
// at the sample numbers of its recorded radio times (its truth), one lap over the recording;
// the player is where its left tag is. Tags get the positions the speed processing reads, the
// player the smoothed ones the pitch and the bar show.
QPointF lapPosition(quint32 sample, quint32 last, const QSizeF& pitch, double phase)
{
    const double angle = 2 * M_PI * double(sample) / double(qMax<quint32>(1, last)) + phase;
    return {0.35 * pitch.width() * qCos(angle), 0.5 * pitch.height() + 0.35 * pitch.height() * qSin(angle)};
}

void writeFixturePositions(Measurement* match, quint64 player, const QList<PtySensor*>& tags,
    const QSizeF& pitch)
{
    for (int t = 0; t < tags.size(); ++t) {
        const Standin::StandinTruth truth = tags.at(t)->sensor.recordings().last();
        const int toa = truth.trackIndex(Track::DW1000_TOA);
        QVERIFY(toa >= 0);
        const QVector<quint32> samples = truth.tracks.at(toa).sampleNumbers;
        QVERIFY(!samples.isEmpty());
        Track* tagTrack = match->AddTrackFromID(
            truth.serial, Track::DW1000_3DPOSITION_MEDIAN_REF2, 0);
        Track* playerTrack = t == 0
            ? match->AddTrackFromID(player, Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, 0)
            : nullptr;
        QVERIFY(tagTrack);
        for (quint32 sample : samples) {
            const QPointF at = lapPosition(sample, samples.last(), pitch, 0.1 * t);
            tagTrack->AddVectorSample(sample, QList<double> {at.x(), at.y(), 0.0});
            if (playerTrack)
                playerTrack->AddVectorSample(sample, QList<double> {at.x(), at.y(), 0.0});
        }
        tagTrack->saveAndReleaseData();
        if (playerTrack)
            playerTrack->saveAndReleaseData();
    }
    for (quint64 key : QList<quint64> {player, tags.at(0)->sensor.serial(), tags.at(1)->sensor.serial()})
        match->saveSingleTrackList(key);
}

} // namespace

void TestEditionWindowFlows::initTestCase()
{
    startWindowRig();
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    helper->setSetting(QStringLiteral("ExpertMode"), false);
    Kit::setProcessorVersionLookup(&ProcessorController::getProcessorVersion);
    Measurement::setLiveStreamReplay(&ParseLiveStream::replay);
    // The editions' own exports, as the program installs them.
    registerCsvExporters();
    // A plot page opened for the first time finds no stored chart layout of its device.
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^Couldn't open save file[.:] \\S*PlotterSettings")));
}

void TestEditionWindowFlows::cleanup()
{
    window = nullptr;
    QThreadPool::globalInstance()->waitForDone(30000);
    clearWindowRig();
}

bool TestEditionWindowFlows::showWindow(GuiManager& gui)
{
    gui.InitGui();
    if (gui.qmlEngine()->rootObjects().isEmpty())
        return false;
    window = qobject_cast<QQuickWindow*>(gui.qmlEngine()->rootObjects().first());
    return window && QTest::qWaitForWindowExposed(window, 10000) && ItemSearch::screensMade(window);
}

QObject* TestEditionWindowFlows::currentPage() const
{
    QObject* stack = ItemSearch::evaluate(window, QStringLiteral("pageStack")).value<QObject*>();
    return stack ? stack->property("currentItem").value<QObject*>() : nullptr;
}

QObject* TestEditionWindowFlows::showTab(int index, const char* objectName)
{
    QObject* page = find("editionPage");
    if (!page)
        return nullptr;
    if (page->property("drawerEnabled").toBool())
        ItemSearch::evaluate(window,
            QStringLiteral("mainWindow.selectedComponent = mainWindow.basicComponents[%1]").arg(index));
    else
        page->setProperty("selectedTabIndex", index);
    (void)QTest::qWaitFor([&] { return find(objectName) != nullptr; }, 20000);
    return ItemSearch::screensMade(window) ? find(objectName) : nullptr;
}

void TestEditionWindowFlows::screenshot(const QString& name) const
{
    QVERIFY2(ItemSearch::saveScreenshot(window, name), qPrintable(name));
}

QStringList TestEditionWindowFlows::resultFaults(QObject* plotPage, int width)
{
    window->setMinimumWidth(0);
    window->resize(width, window->height());
    QQuickItem* root = window->contentItem();
    auto* chart = qobject_cast<QQuickItem*>(ItemSearch::find(plotPage, "gctPlotter"));
    if (!chart)
        return {QStringLiteral("no chart")};
    // The chart lays its axes out again with its new width, and its tick counts follow.
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    for (int frame = 0; frame < 3; ++frame) {
        window->update();
        if (!frames.wait(10000))
            return {QStringLiteral("no frame at %1 px").arg(width)};
        QTest::qWait(100);
    }
    QList<QQuickItem*> parts {qobject_cast<QQuickItem*>(plotPage), chart,
        qobject_cast<QQuickItem*>(ItemSearch::find(plotPage, "plotterSidebar")),
        qobject_cast<QQuickItem*>(ItemSearch::find(plotPage, "endLabel"))};
    std::function<void(QQuickItem*)> findEnd = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == QLatin1String("plotLabel")
                && child->property("text").toString() == QLatin1String("End"))
                parts.append(child);
            findEnd(child);
        }
    };
    findEnd(chart);
    QStringList faults;
    if (parts.size() != 5 || parts.contains(nullptr))
        faults.append(QStringLiteral("at %1 px: not every part found (the end mark once)").arg(width));
    for (QQuickItem* part : parts) {
        if (!part)
            continue;
        const QRectF shown = part->mapRectToItem(root, QRectF(0, 0, part->width(), part->height()));
        if (shown.left() < -0.5 || shown.right() > width + 0.5)
            faults.append(QStringLiteral("at %1 px: %2 spans %3..%4")
                              .arg(width)
                              .arg(part->objectName().isEmpty() ? QString::fromLatin1(part->metaObject()->className())
                                                                : part->objectName())
                              .arg(shown.left())
                              .arg(shown.right()));
    }
    for (const QString& fault : ChartScene::tickLabelFaults(chart))
        faults.append(QStringLiteral("at %1 px: %2").arg(width).arg(fault));
    return faults;
}

// A match of one player (two shin tags) at a place with an anchor and its time master: the
// measurement screen starts it, its actions stop, upload and process it ("Deca Speed" over the
// fixture positions), and the measurement opened again from the list shows the player on the
// pitch where the positions put it at the bar's cursor. The replay of an anchor's
// communication log from the screen fills the anchor's tracks.
void TestEditionWindowFlows::footballMatchFromTheWindow()
{
    Session::setEdition(OrvaniHelper::GORAL);
    // The stand-ins are not of the radio sensors' type.
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
    PtySensor leftShin(0xE2E0000000000901ULL);
    PtySensor rightShin(0xE2E0000000000902ULL);
    PtySensor anchor(0xE2E0000000000903ULL);
    PtySensor master(0xE2E0000000000904ULL);
    const QList<PtySensor*> all {&leftShin, &rightShin, &anchor, &master};
    const QList<PtySensor*> recorders {&leftShin, &rightShin, &anchor};
    const QSizeF pitch(60, 40);
    Host host(100, true);
    Processing processing(host.measurements.get());
    ChartFeed charts(host.measurements.get());
    DecaNetworkStatsModel radioStats(host.manager.get());
    auto& players = *qobject_cast<DecaKitModel*>(host.kits.get());
    auto& inMatch = *qobject_cast<DecaKitModel*>(host.kitsInMeasurement.get());
    GuiManager gui(host.manager.get(), host.setup.get(), nullptr, host.upload.get(),
        host.measurements.get(), host.links.get(), processing.controller, nullptr,
        host.record.get(), nullptr, &players, &inMatch, nullptr, charts.backend, &radioStats);
    auto dropWindow = qScopeGuard([&] {
        window = nullptr;
        QThreadPool::globalInstance()->waitForDone(30000);
    });
    QVERIFY(showWindow(gui));
    // Plugged in once the window has read the stored devices.
    for (PtySensor* pty : all)
        environment->ports.append(LinkTest::sensorPort(pty->path));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(all.cbegin(), all.cend(),
                                 [&host](PtySensor* pty) {
                                     return host.manager->getDeviceOnline(pty->sensor.serial());
                                 }),
        90000);
    auto serialText = [](PtySensor& pty) { return QString::number(pty.sensor.serial(), 16); };

    // What the players and locations tabs keep: a player with both shins, a place of 60 x 40 m
    // with the time master and an anchor.
    const QString player = players.createKitQML();
    players.setDataByID(player, QStringLiteral("Striker"), DecaKitModel::KitNameRole);
    players.setDataByID(player, serialText(leftShin), DecaKitModel::KitShinLeftSerial);
    players.setDataByID(player, serialText(rightShin), DecaKitModel::KitShinRightSerial);
    players.setKitAttributeQML(player, DecaKit::ATTR_TEAM, QStringLiteral("1"));
    players.setKitAttributeQML(player, DecaKit::ATTR_PLAYER_NUMBER, QStringLiteral("9"));
    const QString place = players.createPlaceQML(QStringLiteral("Ground"));
    DecaPlacesModel* places = players.getPlacesModel();
    places->addAnchorToPlace(
        place, serialText(master), OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER);
    places->addAnchorToPlace(place, serialText(anchor), OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    places->setDataByID(place, pitch, DecaPlacesModel::PlaceSizeRole);
    places->selectPlace(place);

    // The edition's tabs and the place's page with what they hold now.
    QVERIFY(showTab(1, "rolesScreen"));
    QTRY_COMPARE_WITH_TIMEOUT(find("roleDeviceList")->property("count").toInt(), all.size(), 20000);
    screenshot(QStringLiteral("goral-roles"));
    QVERIFY(showTab(3, "playersScreen"));
    QTRY_VERIFY_WITH_TIMEOUT(find(qPrintable(QStringLiteral("playerRow_") + player)), 20000);
    screenshot(QStringLiteral("goral-players"));
    QVERIFY(showTab(4, "placesScreen"));
    QTRY_VERIFY_WITH_TIMEOUT(find(qPrintable(QStringLiteral("placeCard_") + place)), 20000);
    screenshot(QStringLiteral("goral-locations"));
    QObject* placePage = ItemSearch::evaluate(window,
        QStringLiteral("mainWindow.pageStack.push(\"qrc:/qml/Screens/GORAL/DecaKitScreen.qml\", "
                       "{ \"placeID\": \"%1\" })").arg(place))
                             .value<QObject*>();
    QVERIFY(placePage);
    QTRY_COMPARE(placePage->property("title").toString(), QStringLiteral("Ground"));
    screenshot(QStringLiteral("goral-place"));
    ItemSearch::evaluate(window, QStringLiteral("pageStack.pop(null)"));
    QVERIFY(showTab(0, "measurementList"));

    // A new measurement from the list: name, place (the only one), start.
    QTRY_VERIFY_WITH_TIMEOUT(find("addMeasurementButton"), 20000);
    QVERIFY(QMetaObject::invokeMethod(find("addMeasurementButton"), "clicked"));
    QObject* details = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((details = find("goralMeasurementDetails")) != nullptr, 20000);
    QCOMPARE(currentPage(), details);
    ItemSearch::find(details, "measurementName")->setProperty("text", QStringLiteral("Friday match"));
    QCOMPARE(details->property("placeID").toString(), place);
    // "Select all" of the players list (a new list deselects every player).
    players.setAllKitsSelected(true);
    // Live positions need the radio position processing, which this program does not have: the
    // live mode's request for it is refused with a warning.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("requested Processor not found")));
    QObject* start = ItemSearch::find(details, "startMeasurementButton");
    QTRY_VERIFY(start->property("visible").toBool());
    screenshot(QStringLiteral("goral-new-match"));
    QVERIFY(QMetaObject::invokeMethod(start, "clicked"));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(recorders.cbegin(), recorders.cend(),
                                 [](PtySensor* pty) { return pty->sensor.isRecording(); }),
        20000);
    auto* match = details->property("activeMeasurement").value<Measurement*>();
    QVERIFY(match);
    QCOMPARE(match->getLabel(), QStringLiteral("Friday match"));
    QCOMPARE(match->getMeasurementType(), int(OrvaniHelper::GORAL));
    QCOMPARE(leftShin.sensor.measurementId(), match->getMeasurementID());
    QVERIFY(details->property("liveMode").toBool());
    QCOMPARE(match->getKitIDsInMeasurement(), QList<quint64> {Helper::quint64FromHexString(player)});
    QCOMPARE(inMatch.getMeasurementPlace().isEmpty(), false);

    // Two seconds of play, then Stop and Upload from the screen's actions.
    for (PtySensor* pty : all)
        pty->sensor.advanceTime(2000);
    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(details, "stopAction"), "trigger",
        Q_ARG(QVariant, QVariant())));
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(recorders.cbegin(), recorders.cend(),
                                 [](PtySensor* pty) { return pty->sensor.isRecording(); }),
        20000);
    QVERIFY(!details->property("liveMode").toBool());
    // The bar leaves the live stream for the recording: its dates are there at once.
    QObject* liveBar = details->property("bottomBar").value<QObject*>();
    QVERIFY(liveBar);
    QCOMPARE(liveBar->property("startDate").toString(),
        match->getStartTime().toString(OrvaniHelper::getInstance()->getDateFormat()));
    QVERIFY(!liveBar->property("endDate").toString().isEmpty());
    // The upload opens the window's progress dialog, which follows it, afresh while the last
    // task's dialog counts down to its close. One tag holds its pages back until the test has
    // seen the upload on its way.
    QObject* progress = find("dialogIO");
    QVERIFY(progress);
    UploadReports reports;
    UploadDialogCheck::startWhileCountingDown(window, leftShin, [details] {
        return QMetaObject::invokeMethod(
            ItemSearch::find(details, "uploadAction"), "trigger", Q_ARG(QVariant, QVariant()));
    });
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    // Done: the dialog closes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 30000);
    // Every tag's radio times and magnetometer as recorded (its radio payloads go elsewhere).
    for (PtySensor* tag : {&leftShin, &rightShin}) {
        const quint64 serial = tag->sensor.serial();
        QVERIFY(match->isDeviceUploaded(serial));
        const Standin::StandinTruth truth = tag->sensor.recordings().last();
        for (quint16 track : {quint16(Track::DW1000_TOA), quint16(Track::MPU9250_MAG_X_RAW)}) {
            const int index = truth.trackIndex(track);
            QVERIFY(index >= 0);
            QCOMPARE(match->getNumberOfSamples(serial, Track::TrackIDs(track)),
                quint32(truth.tracks.at(index).sampleCount()));
        }
    }
    QVERIFY(match->isDeviceUploaded(anchor.sensor.serial()));

    // The positions, then "Deca Speed" from the processor dialog: a speed for each tag.
    writeFixturePositions(match, Helper::quint64FromHexString(player), {&leftShin, &rightShin}, pitch);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(details, "processAction"), "trigger",
        Q_ARG(QVariant, QVariant())));
    QObject* chooser = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (chooser = ItemSearch::evaluate(details, QStringLiteral("processorChooser.item")).value<QObject*>())
                != nullptr
            && chooser->property("opened").toBool(),
        10000);
    QSignalSpy processed(processing.controller, &ProcessorController::allProcessingsFinished);
    QVERIFY(ItemSearch::call(chooser, "choose", 1).toBool()); // "Deca Speed"
    QVERIFY(QMetaObject::invokeMethod(chooser, "close"));
    QTRY_VERIFY_WITH_TIMEOUT(!processed.isEmpty(), 60000);
    for (PtySensor* tag : {&leftShin, &rightShin})
        QVERIFY(match->getNumberOfSamples(tag->sensor.serial(), Track::DW1000_SPEED) > 0);

    // The one-step export from the screen's action ends as the export dialog's does: the
    // progress dialog stays with its "Done" and names the folder that holds the files.
    QVERIFY(QMetaObject::invokeMethod(
        ItemSearch::find(details, "exportAction"), "trigger", Q_ARG(QVariant, QVariant())));
    const QString folderPrefix = QStringLiteral("Export folder: ");
    QTRY_VERIFY_WITH_TIMEOUT(
        ItemSearch::evaluate(progress, QStringLiteral("taskProgressContent.text"))
            .toString()
            .startsWith(folderPrefix),
        30000);
    const QString folder
        = ItemSearch::evaluate(progress, QStringLiteral("taskProgressContent.text"))
              .toString()
              .mid(folderPrefix.size());
    QCOMPARE(folder, match->lastExportFolder());
    QVERIFY(QDir(folder).exists());
    QVERIFY(progress->property("visible").toBool());
    QCOMPARE(ItemSearch::evaluate(progress, QStringLiteral("negativeButton.text")).toString(),
        QStringLiteral("Done"));
    QVERIFY(ItemSearch::evaluate(progress, QStringLiteral("negativeButton.enabled")).toBool());
    screenshot(QStringLiteral("goral-export-done"));
    QVERIFY(QMetaObject::invokeMethod(progress, "close"));
    // The dialog leaves with its closing transition, which a slow build draws slowly.
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 30000);

    // Opened again from the list: the bar spans the positions, its cursor moves the player.
    const QString id = match->getMeasurementIDString();
    ItemSearch::evaluate(window, QStringLiteral("pageStack.pop(null)"));
    QTRY_VERIFY_WITH_TIMEOUT(find("goralMeasurementDetails") == nullptr, 10000);
    QObject* list = find("measurementList");
    QVERIFY(list);
    QVERIFY(ItemSearch::evaluate(list, QStringLiteral("screen.openMeasurement(\"%1\")").arg(id))
                .value<QObject*>());
    QTRY_VERIFY_WITH_TIMEOUT((details = find("goralMeasurementDetails")) != nullptr, 20000);
    QObject* bar = details->property("bottomBar").value<QObject*>();
    QVERIFY(bar);
    const Standin::StandinTruth leftTruth = leftShin.sensor.recordings().last();
    const QVector<quint32> leftSamples
        = leftTruth.tracks.at(leftTruth.trackIndex(Track::DW1000_TOA)).sampleNumbers;
    QTRY_COMPARE_WITH_TIMEOUT(bar->property("maxSampleNumber").toDouble(), double(leftSamples.last()), 20000);
    QCOMPARE(bar->property("minSampleNumber").toDouble(), double(leftSamples.first()));
    // The range's times are the recording's: the shins' samples at the 100 Hz they were
    // recorded at, from the start over the sensors' two seconds of play (within one period).
    const QList<QPair<const char*, qint64>> ends {{"startTime", 0}, {"endTime", 2000}};
    for (const auto& end : ends) {
        const QTime shown = QTime::fromString(
            bar->property(end.first).toString(), OrvaniHelper::getInstance()->getTimeFormat() + ".zzz");
        const QTime recorded = match->getStartTime().addMSecs(end.second).time();
        QVERIFY2(qAbs(recorded.msecsTo(shown)) <= 10,
            qPrintable(QStringLiteral("%1 %2 for %3")
                           .arg(end.first, shown.toString("hh:mm:ss.zzz"), recorded.toString("hh:mm:ss.zzz"))));
    }
    QObject* marker = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((marker = ItemSearch::find(details, "playerMarker_0")) != nullptr, 10000);
    const quint32 quarter = leftSamples.at(leftSamples.size() / 4);
    QVERIFY(QMetaObject::invokeMethod(details, "moveCursor", Q_ARG(QVariant, double(quarter))));
    const QPointF expected = lapPosition(quarter, leftSamples.last(), pitch, 0);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(marker->property("location").value<QVector3D>().x() - expected.x()) < 1e-3, 10000);
    QCOMPARE(marker->property("location").value<QVector3D>().y(), float(expected.y()));
    QCOMPARE(bar->property("currentSampleNumber").toDouble(), double(quarter));
    QCOMPARE(marker->property("name").toString(), QStringLiteral("Striker"));
    // The bar's range ends as date and time with milliseconds, the time never broken: on the
    // date's line, or on its own under it.
    for (const char* name : {"startLabel", "endLabel"}) {
        QObject* label = ItemSearch::find(bar, name);
        QVERIFY2(label, name);
        const QString text = label->property("text").toString();
        QVERIFY2(text.contains(QLatin1Char('.')), name);
        QVERIFY2(label->property("contentWidth").toReal() <= label->property("width").toReal(), name);
        QCOMPARE(label->property("lineCount").toInt(), text.count(QLatin1Char('\n')) + 1);
    }
    screenshot(QStringLiteral("goral-match"));

    // The anchor's communication log replayed from the screen into its tracks.
    const Standin::StandinTruth anchorTruth = anchor.sensor.recordings().last();
    Standin::StandinLiveStream stream(anchor.sensor.tracks(), anchor.sensor.baseFrequency(), true,
        anchor.sensor.serial(), match->getMeasurementID(), 7);
    const QByteArray bytes = stream.advanceTo(1000);
    const QString log = session->path() + QStringLiteral("/CommLogIn anchor.dat");
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QDataStream out(&file);
        for (int at = 0; at < bytes.size(); at += 97)
            Store::writeChunk(&out, bytes.mid(at, 97));
    }
    QVERIFY(ItemSearch::call(details, "replayCommLog", log).toBool());
    TrackList* anchorList = match->getTrackListConst(anchor.sensor.serial());
    QVERIFY(anchorList && anchorList->numberOfTracks() > 0);
    Track* first = anchorList->getTrackByIndex(0);
    first->requestData(0, Track::kAllSamples);
    QVERIFY(first->getNumberOfSamples() > 0);
    QVERIFY(first->getMaxSampleNumber() < stream.nextSampleNumber());
    first->releaseData(0, Track::kAllSamples);
    ItemSearch::evaluate(window, QStringLiteral("pageStack.pop(null)"));
}

// A run of an athlete: "Initialize" starts both foot sensors, the start, a split and the end are
// marked, "Finalize" stops, uploads and processes the run, and the run's result shows the
// ground contact times between the marks on the plot page with the marks as its splits; the
// expert's "Upload" then fetches the run again with its progress shown.
void TestEditionWindowFlows::runFromTheWindow()
{
    Session::setEdition(OrvaniHelper::RILKO);
    // The stand-ins are not of the running sensors' type.
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
    // Expert mode: the run screen's own "Upload" action.
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ExpertMode"), true);
    auto plainMode = qScopeGuard(
        [] { OrvaniHelper::getInstance()->setSetting(QStringLiteral("ExpertMode"), false); });
    PtySensor left(0xE2E0000000000911ULL);
    PtySensor right(0xE2E0000000000912ULL);
    const QList<PtySensor*> feet {&left, &right};
    // The run's marks are taken by the clock on the wall: the sensors' clocks run with it.
    for (PtySensor* pty : feet)
        pty->sensor.setTimeFactor(1);
    Host host(100, true);
    Processing processing(host.measurements.get());
    ChartFeed charts(host.measurements.get());
    SetupControllerRilko running(nullptr, host.manager.get(), host.measurements.get());
    running.setUploadController(host.upload.get());
    auto& athletes = *qobject_cast<RilkoKitModel*>(host.kits.get());
    auto& inRun = *qobject_cast<RilkoKitModel*>(host.kitsInMeasurement.get());
    inRun.registerDevManager(host.manager.get());
    const quint64 athlete = athletes.createKit(QStringLiteral("Runner"),
        QString::number(left.sensor.serial(), 16), QString::number(right.sensor.serial(), 16));
    GuiManager gui(host.manager.get(), &running, nullptr, host.upload.get(),
        host.measurements.get(), host.links.get(), processing.controller, nullptr,
        host.record.get(), nullptr, &athletes, &inRun, nullptr, charts.backend, nullptr);
    auto dropWindow = qScopeGuard([&] {
        window = nullptr;
        QThreadPool::globalInstance()->waitForDone(30000);
    });
    QVERIFY(showWindow(gui));
    environment->ports = {LinkTest::sensorPort(left.path), LinkTest::sensorPort(right.path)};
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, 90000);
    QVERIFY(showTab(1, "athletesScreen"));
    QTRY_VERIFY_WITH_TIMEOUT(
        find(qPrintable(QStringLiteral("athleteRow_") + QString::number(athlete, 16))), 20000);
    screenshot(QStringLiteral("rilko-athletes"));
    QVERIFY(showTab(0, "runsScreen"));

    // A new run from the runs tab; the athlete is chosen and online: step 1 initialises.
    QTRY_VERIFY_WITH_TIMEOUT(find("addRunButton"), 20000);
    QVERIFY(QMetaObject::invokeMethod(find("addRunButton"), "clicked"));
    QObject* page = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((page = find("runScreen")) != nullptr, 20000);
    QTRY_COMPARE(ItemSearch::find(page, "athleteMenu")->property("currentText").toString(),
        QStringLiteral("Runner"));
    QObject* initialize = ItemSearch::find(page, "stepConnect");
    QTRY_COMPARE_WITH_TIMEOUT(initialize->property("hoverText").toString(),
        QStringLiteral("Initialize"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!initialize->property("actionDisable").toBool(), 20000);
    screenshot(QStringLiteral("rilko-new-run"));
    QVERIFY(QMetaObject::invokeMethod(initialize, "selected"));
    QTRY_VERIFY_WITH_TIMEOUT(left.sensor.isRecording() && right.sensor.isRecording(), 20000);
    auto* run = page->property("activeMeasurement").value<Measurement*>();
    QVERIFY(run);
    QCOMPARE(run->getLabel(), QStringLiteral("Runner"));
    // The run carries a copy of the athlete's kit under the athlete's id: the screen still
    // names the athlete once the copy is loaded.
    QTRY_COMPARE(page->property("title").toString(), QStringLiteral("Runner"));
    QCOMPARE(ItemSearch::find(page, "athleteLabel")->property("text").toString(), QStringLiteral("Runner"));
    QTRY_COMPARE_WITH_TIMEOUT(page->property("kitState").toInt(), int(RilkoKit::STATE_RUNNING), 20000);
    QObject* dialog = find("dialogIO");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 20000);

    // Start, split, end: the run lasts at least 1.6 s (at least two contacts of each foot, one
    // every 720 ms), however slowly the marks come.
    QObject* mark = ItemSearch::find(page, "stepMark");
    QTest::qWait(400);
    QVERIFY(QMetaObject::invokeMethod(mark, "selected"));
    QTest::qWait(800);
    QVERIFY(QMetaObject::invokeMethod(mark, "selected"));
    QTest::qWait(800);
    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(page, "stepEnd"), "selected"));
    QObject* splits = page->property("splitsModel").value<QObject*>();
    QCOMPARE(splits->property("count").toInt(), 3);
    // The marks count from the run's creation, the sensors from their start a little later (far
    // later on a busy machine): the recording goes on until both sensors hold the whole marked
    // run and a second more.
    const qint64 endMarkSample
        = ItemSearch::evaluate(page, QStringLiteral("splitsModel.get(2).sampleNumber")).toLongLong();
    const qint64 endMs = endMarkSample * 1000 / qMax<qint64>(1, run->getSamplingRate());
    QVERIFY(endMs >= 2000); // the marks came at least 2 s after the run was made
    QTRY_VERIFY_WITH_TIMEOUT(left.sensor.recordingElapsedMs() >= endMs + 1000
            && right.sensor.recordingElapsedMs() >= endMs + 1000,
        endMs + 60000);
    screenshot(QStringLiteral("rilko-run-marks"));

    // Finalize: stopped, uploaded, processed.
    UploadReports reports;
    QSignalSpy processed(run, &Measurement::signalProcessingComplete);
    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(page, "stepFinalize"), "selected"));
    QTRY_VERIFY_WITH_TIMEOUT(!left.sensor.isRecording() && !right.sensor.isRecording(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    QTRY_COMPARE_WITH_TIMEOUT(page->property("kitState").toInt(), int(RilkoKit::STATE_UPLOADED), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!processed.isEmpty(), 60000);
    auto* kit = qobject_cast<RilkoKit*>(page->property("kit").value<QObject*>());
    QVERIFY(kit);
    // The contacts of each foot between the start and the end mark, in the kit's tracks.
    QVERIFY(run->getNumberOfSamples(kit->getID(), Track::DSP_GROUND_CONTACT_TIME_LEFT) >= 1);
    QVERIFY(run->getNumberOfSamples(kit->getID(), Track::DSP_GROUND_CONTACT_TIME_RIGHT) >= 1);

    // The result: the contact-time chart of the kit and the marks as the plot's splits.
    QObject* plot = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (plot = ItemSearch::find(page, "plotterBottomBar")) != nullptr, 20000);
    QObject* plotPage = ItemSearch::evaluate(page, QStringLiteral("plotLoader.item")).value<QObject*>();
    QVERIFY(plotPage);
    QTRY_COMPARE_WITH_TIMEOUT(
        ItemSearch::evaluate(plotPage, QStringLiteral("plotterCharts.length")).toInt(), 1, 20000);
    QCOMPARE(ItemSearch::evaluate(plotPage, QStringLiteral("plotterCharts[0].plotId")).toInt(),
        int(PlotterBackend::KGctBarPlot));
    QCOMPARE(ItemSearch::evaluate(plotPage, QStringLiteral("sidebarAnnotations.title")).toString(),
        QStringLiteral("Splits"));
    QCOMPARE(ItemSearch::evaluate(plotPage, QStringLiteral("annotations.length")).toInt(), 3);
    const QString kitId = QString::number(kit->getID(), 16);
    QCOMPARE(plot->property("previewTrackDevices").toStringList(), (QStringList {kitId, kitId}));
    QCOMPARE(plot->property("previewTrackIDs").toStringList(),
        (QStringList {QString::number(Track::DSP_GROUND_CONTACT_TIME_LEFT),
            QString::number(Track::DSP_GROUND_CONTACT_TIME_RIGHT)}));
    // The plot opens on the whole run, from the start to the end mark; the stopwatch shows the
    // run's time, as the end mark does, not the pause that followed it.
    const double startSample
        = ItemSearch::evaluate(page, QStringLiteral("splitsModel.get(0).sampleNumber")).toDouble();
    const double endSample
        = ItemSearch::evaluate(page, QStringLiteral("splitsModel.get(2).sampleNumber")).toDouble();
    const auto showsTheRun = [&startSample, &endSample](QObject* plotPage) {
        // The run and a little on either side for the marks' labels, not a zoom level's window.
        const double left = plotPage->property("detailRangeLeft").toDouble();
        const double right = plotPage->property("detailRangeRight").toDouble();
        return left <= startSample && right >= endSample
            && right - left <= 1.25 * (endSample - startSample) + 2;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(showsTheRun(plotPage),
        qPrintable(QStringLiteral("%1..%2 for the run %3..%4")
                       .arg(plotPage->property("detailRangeLeft").toDouble())
                       .arg(plotPage->property("detailRangeRight").toDouble())
                       .arg(startSample)
                       .arg(endSample)),
        10000);
    const QString runTime
        = ItemSearch::evaluate(page, QStringLiteral("splitsModel.get(2).time")).toString();
    QCOMPARE(page->property("stopwatchText").toString(), runTime);
    QObject* endSplit = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (endSplit = ItemSearch::find(plotPage, "plotSplit_2")) != nullptr, 10000);
    QVERIFY(QMetaObject::invokeMethod(endSplit, "clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(plotPage->property("centerSampleNumber").toDouble(), endSample, 10000);
    screenshot(QStringLiteral("rilko-run-result"));
    // The result in a narrower window and in a narrow one, then back: the plot page with its
    // chart (its right-hand axes), its sidebar (the legends), the end mark and the bar's end
    // inside the window, every tick label of the chart whole and apart from its neighbours.
    const int ownWidth = window->width();
    QStringList faults;
    for (int width : {ownWidth, 1061, 420}) {
        faults += resultFaults(plotPage, width);
        screenshot(QStringLiteral("rilko-run-result-%1").arg(width));
    }
    window->resize(ownWidth, window->height());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));

    // The expert's "Upload" fetches the run again, followed in the progress dialog as the
    // "Finalize" step's upload is, afresh while the last task's dialog counts down to its close.
    QObject* uploadAction = ItemSearch::find(page, "uploadAction");
    QVERIFY(uploadAction);
    QVERIFY(
        uploadAction->property("visible").toBool() && uploadAction->property("enabled").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 30000);
    UploadReports again;
    UploadDialogCheck::startWhileCountingDown(window, left, [uploadAction] {
        return QMetaObject::invokeMethod(uploadAction, "trigger", Q_ARG(QVariant, QVariant()));
    });
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(again.finished(), 60000);
    QCOMPARE(again.lastText(), QStringLiteral("all uploads done"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 30000);
    ItemSearch::evaluate(window, QStringLiteral("pageStack.pop(null)"));
    QTRY_VERIFY_WITH_TIMEOUT(find("runScreen") == nullptr, 10000);
    QObject* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (row = find(qPrintable(QStringLiteral("runRow_") + run->getMeasurementIDString())))
            != nullptr,
        20000);
    screenshot(QStringLiteral("rilko-runs"));

    // The finished run opened again: its run time, and the whole run on the plot once it is
    // processed again.
    QSignalSpy processedAgain(run, &Measurement::signalProcessingComplete);
    // What a click on the row does.
    ItemSearch::call(find("runsScreen"), "openRun", run->getMeasurementIDString());
    // The progress dialog says what it waits for, not what the last upload said at its end.
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Loading"));
    QTRY_VERIFY_WITH_TIMEOUT((page = find("runScreen")) != nullptr, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(page->property("stopwatchText").toString(), runTime, 20000);
    // Without the run number's buttons its column is as wide as its title: the next title keeps
    // its distance still.
    QQuickItem* runInfo = qobject_cast<QQuickItem*>(ItemSearch::find(page, "runInfo"));
    QVERIFY(runInfo);
    QHash<QString, QQuickItem*> titles;
    for (QQuickItem* child : runInfo->childItems())
        titles.insert(child->property("text").toString(), child);
    QQuickItem* runNumberTitle = titles.value(QStringLiteral("Run Number"));
    QQuickItem* stopwatchTitle = titles.value(QStringLiteral("Stopwatch"));
    QVERIFY(runNumberTitle && stopwatchTitle);
    const qreal gap = stopwatchTitle->x()
        - (runNumberTitle->x() + runNumberTitle->property("contentWidth").toReal());
    QVERIFY2(gap >= 16, qPrintable(QString::number(gap)));
    QTRY_VERIFY_WITH_TIMEOUT(!processedAgain.isEmpty(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(
        (plotPage = ItemSearch::evaluate(page, QStringLiteral("plotLoader.item")).value<QObject*>())
            != nullptr,
        20000);
    QTRY_VERIFY_WITH_TIMEOUT(showsTheRun(plotPage), 10000);
    screenshot(QStringLiteral("rilko-run-reopened"));
    ItemSearch::evaluate(window, QStringLiteral("pageStack.pop(null)"));
    QTRY_VERIFY_WITH_TIMEOUT(find("runScreen") == nullptr, 10000);
}

// A widgets application, as the program's: the plot page draws with Qt Charts, which need one.
ORVANI_WIDGETS_TEST_MAIN(TestEditionWindowFlows)
#include "tst_editionwindowflows.moc"
