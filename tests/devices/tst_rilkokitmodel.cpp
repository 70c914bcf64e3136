/*
 * Drives RilkoKitModel as two lists at once: one of the session's kits and one of the kits
 * belonging to a single run, both built on the same device list and measurement shelf. A kit is
 * made in the session list, copied into a run with addKitToMeasurement, and read by the run list
 * through loadKitsForMeasurement. From then on the sensors move the state of the copy, not of the
 * session's kit. init builds fresh models for each test function and cleanup takes them down in a
 * fixed order, because kits and sensors are passed around as raw pointers.
 */
#include "RadioTestSupport.h"

#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/RilkoKitModel.h"
#include "Datalayer/TrackList.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using DeviceTest::MeasurementShelf;
using DeviceTest::Session;

class TestRilkoKitModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void createAndRoles();
    void orderByName();
    void kitStates_data();
    void kitStates();
    void addKitToMeasurement();
    void unknownKitRefused();
    void uploadAndRevert();
    void sessionKitsAreTheModels();

private:
    // The serial goes in as a number, while kits refer to the same sensor by its hexadecimal text:
    // sensor(0xa1) is the one a kit calls "a1". The list in sensors keeps the pointer so that
    // cleanup can delete it.
    OrvaniteDevice* sensor(quint64 serial)
    {
        auto* device = new OrvaniteDevice(serial, QStringLiteral("-"));
        sensors.append(device);
        devices->prependItem(device);
        return device;
    }
    // Reads the names in row order, so comparing the result checks the sorting as well as the
    // content.
    QStringList names() const
    {
        QStringList list;
        for (int row = 0; row < sessionKits->rowCount(); ++row)
            list << sessionKits->data(sessionKits->index(row, 0), RilkoKitModel::KitNameRole)
                        .toString();
        return list;
    }

    std::unique_ptr<Session> session;
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<MeasurementShelf> shelf;
    std::unique_ptr<RilkoKitModel> sessionKits;
    std::unique_ptr<RilkoKitModel> runKits;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    QList<OrvaniteDevice*> sensors;
};

void TestRilkoKitModel::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestRilkoKitModel::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::RILKO);
    devices = std::make_unique<DevicesModel>();
    shelf = std::make_unique<MeasurementShelf>();
    // The last argument tells the two lists apart: false for the session's kits, true for the kits
    // of a run.
    sessionKits = std::make_unique<RilkoKitModel>(devices.get(), shelf.get(), false);
    runKits = std::make_unique<RilkoKitModel>(devices.get(), shelf.get(), true);
    // With the QtTest mode, a broken model rule such as a wrong row signal fails the running test
    // function instead of only being logged.
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(sessionKits.get()),
             static_cast<QAbstractItemModel*>(runKits.get())})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
}

void TestRilkoKitModel::cleanup()
{
    testers.clear();
    // Clearing the run's list leaves its kits to whoever holds them: here the test.
    const QList<Storable*> runList = *runKits->getDataList();
    // The list was copied by value just before, since this call empties the model's own one and
    // the pointers are still needed for the deletion below.
    runKits->clearKitsInMeasurementList();
    runKits.reset();
    shelf.reset();
    sessionKits.reset();
    // Goes after both kit models, which were built with a raw pointer to it.
    devices.reset();
    qDeleteAll(runList);
    // The measurements' kits go deferred, and no event loop runs between the test functions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The device list held these as raw pointers, so they are deleted only once it is gone.
    qDeleteAll(sensors);
    sensors.clear();
    OrvaniTest::verifyExpectations();
}

void TestRilkoKitModel::createAndRoles()
{
    OrvaniteDevice* left = sensor(0xa1);
    sensor(0xa2);
    // Only the left sensor goes online, so the two online roles must differ and a mix-up of the
    // sides would show.
    left->setOnline(true);
    left->setBatVoltage(4100);
    // A kit without name and sensors is still created and gets an id. Its state role reads as an
    // empty string while the state attribute behind it is 0.
    const QString empty = sessionKits->createKitQML(QString(), QString(), QString());
    QCOMPARE(sessionKits->getDataByID(empty, RilkoKitModel::KitStateRole), QVariant(QString()));
    QVERIFY(sessionKits->getKitByIdString(empty)->getKitDeviceSerials().isEmpty());
    QCOMPARE(
        sessionKits->getKitByIdString(empty)->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), 0);

    const QString id = sessionKits->createKitQML(
        QStringLiteral("Runner"), QStringLiteral("a1"), QStringLiteral("a2"));
    QCOMPARE(session->files(QStringLiteral("Kits")).size(), 2);
    QCOMPARE(sessionKits->roleNames().size(), 12);
    auto value = [this, &id](int role) { return sessionKits->getDataByID(id, role); };
    QCOMPARE(value(RilkoKitModel::KitIDRole).toString(), id);
    QCOMPARE(value(RilkoKitModel::KitLeftDeviceRole).toString(), QStringLiteral("a1"));
    QCOMPARE(value(RilkoKitModel::KitLeftOnlineRole), QVariant(true));
    QCOMPARE(value(RilkoKitModel::KitRightOnlineRole), QVariant(false));
    // Compared with what the device list itself reports for the sensor, so the check holds
    // whatever form that list gives the voltage.
    QCOMPARE(value(RilkoKitModel::KitLeftBatteryRole),
        devices->data(devices->index(devices->getDeviceIndexBySerial("a1"), 0),
            DevicesModel::BatteryVoltageRole));
    QCOMPARE(value(RilkoKitModel::KitSelectedRole), QVariant(false));
    QVERIFY(!sessionKits->data(sessionKits->index(0, 0), Qt::DisplayRole).isValid());

    // The screens pick the sensors through setDataByID; a row outside changes nothing.
    sessionKits->setDataByID(id, QStringLiteral("b7"), RilkoKitModel::KitRightDeviceRole);
    // No sensor with the serial b7 is registered; the kit keeps the serial all the same.
    QCOMPARE(value(RilkoKitModel::KitRightDeviceRole).toString(), QStringLiteral("b7"));
    sessionKits->setData(9, QStringLiteral("x"), RilkoKitModel::KitNameRole);

    // Read back from the kit folder by the model's scan.
    RilkoKitModel reread(devices.get(), shelf.get(), false);
    QSignalSpy sorted(&reread, &QAbstractItemModel::modelReset);
    reread.reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(reread.rowCount(), 2, 10000);
    QCOMPARE(
        reread.getDataByID(id, RilkoKitModel::KitRightDeviceRole).toString(), QStringLiteral("b7"));
}

// The order ignores case: a plain character comparison would put "Bert" before "anna", as capitals
// sort first. Renaming has to re-sort too, so "carl" moves from the last row to the first when it
// becomes "Aaron".
void TestRilkoKitModel::orderByName()
{
    const QString carl = sessionKits->createKitQML(QStringLiteral("carl"), {}, {});
    sessionKits->createKitQML(QStringLiteral("anna"), {}, {});
    const QString bert = sessionKits->createKitQML(QString(), {}, {});
    sessionKits->setDataByID(bert, QStringLiteral("Bert"), RilkoKitModel::KitNameRole);
    QCOMPARE(names(), (QStringList {"anna", "Bert", "carl"}));
    sessionKits->setDataByID(carl, QStringLiteral("Aaron"), RilkoKitModel::KitNameRole);
    QCOMPARE(names(), (QStringList {"Aaron", "anna", "Bert"}));
}

// Each row gives the state the run's kit starts in, the states its two sensors then take, and the
// state the kit must end in.
void TestRilkoKitModel::kitStates_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("leftState");
    QTest::addColumn<int>("rightState");
    QTest::addColumn<int>("to");

    const int configured = RilkoKit::STATE_CONFIGURED;
    const int running = RilkoKit::STATE_RUNNING;
    const int stopped = RilkoKit::STATE_STOPPED;
    const int idle = OrvaniteDevice::STATE_IDLE;
    const int recording = OrvaniteDevice::STATE_RUNNING;
    const int waiting = OrvaniteDevice::STATE_WAIT_RECORD;
    QTest::newRow("both waiting") << configured << waiting << waiting << running;
    QTest::newRow("both recording") << configured << recording << recording << running;
    // Both sensors have to agree: one waiting and one recording leaves the kit configured.
    QTest::newRow("waiting and recording") << configured << waiting << recording << configured;
    QTest::newRow("both idle") << running << idle << idle << stopped;
    QTest::newRow("one idle") << running << idle << recording << running;
    // Recording sensors do not start a stopped kit again.
    QTest::newRow("stopped stays") << stopped << recording << recording << stopped;
}

void TestRilkoKitModel::kitStates()
{
    QFETCH(int, from);
    QFETCH(int, leftState);
    QFETCH(int, rightState);
    Measurement* run = shelf->add(0x500);
    OrvaniteDevice* left = sensor(0xc1);
    OrvaniteDevice* right = sensor(0xc2);
    const QString id = sessionKits->createKitQML(
        QStringLiteral("R"), QStringLiteral("c1"), QStringLiteral("c2"));
    QCOMPARE(sessionKits->addKitToMeasurement(run, id), id);
    QVERIFY(runKits->loadKitsForMeasurement(run));
    // The copy has the same id as the session's kit but is an object of its own, which is why the
    // two can show different states at the end.
    Kit* copy = runKits->getKitByIdString(id);
    QVERIFY(copy);
    copy->setKitState(RilkoKit::ATTR_KIT_STATE, from);

    // Attached after the starting state is set, so that change is not counted.
    QSignalSpy state(copy, &Kit::kitStateChanged);
    left->setState(OrvaniteDevice::DeviceState(leftState));
    right->setState(OrvaniteDevice::DeviceState(rightState));
    QTEST(copy->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), "to");
    QFETCH(int, to);
    // Two sensors change but the kit signals once at most: "both waiting" gives 1, "stopped stays"
    // gives 0.
    QCOMPARE(state.count(), to == from ? 0 : 1);
    // The session's athlete is not moved by its sensors.
    QCOMPARE(
        sessionKits->getKitByIdString(id)->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), 0);
}

// Success returns the kit's id, and a refusal returns an empty string. Adding the same kit to the
// same run twice is refused the second time.
void TestRilkoKitModel::addKitToMeasurement()
{
    Measurement* run = shelf->add(0x501);
    const QString id = sessionKits->createKitQML(QStringLiteral("A"), QStringLiteral("d1"), {});
    Kit* athlete = sessionKits->getKitByIdString(id);
    // Starts from a state other than 0, or the reset below could not be seen.
    athlete->setKitAttribute(RilkoKit::ATTR_KIT_STATE, 2);
    // No run: the state still goes back to configured.
    QCOMPARE(sessionKits->addKitToMeasurement(nullptr, id), QString());
    QCOMPARE(athlete->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), 0);
    QCOMPARE(sessionKits->addKitToMeasurement(run, id), id);
    QVERIFY(QFile::exists(
        DecaPlacesModel::measurementFolder(run) + QLatin1Char('/') + id + QStringLiteral(".rik")));
    QCOMPARE(sessionKits->addKitToMeasurement(run, id), QString());
}

// An unknown id is turned down before anything else happens: the warning is the same with and
// without a run, and the known kit keeps its state 2, whereas a known id resets it even when the
// run is null.
void TestRilkoKitModel::unknownKitRefused()
{
    Measurement* run = shelf->add(0x502);
    const QString id = sessionKits->createKitQML(QStringLiteral("A"), {}, {});
    sessionKits->getKitByIdString(id)->setKitAttribute(RilkoKit::ATTR_KIT_STATE, 2);
    // Covers a well-formed id that no kit has, an empty one, and one that is not hexadecimal.
    for (const QString& unknown : {QStringLiteral("12345"), QString(), QStringLiteral("zz")}) {
        // Two warnings are announced per id because each is tried twice, once with the run and
        // once with null.
        for (int i = 0; i < 2; ++i)
            OrvaniTest::expectMessage(QtWarningMsg,
                QStringLiteral("No athlete with the id ") + unknown
                    + QStringLiteral(": nothing added to the run"));
        QCOMPARE(sessionKits->addKitToMeasurement(run, unknown), QString());
        QCOMPARE(sessionKits->addKitToMeasurement(nullptr, unknown), QString());
    }
    QCOMPARE(run->getNumberOfKitsInMeasurement(), 0);
    QCOMPARE(
        sessionKits->getKitByIdString(id)->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), 2);
}

void TestRilkoKitModel::uploadAndRevert()
{
    Measurement* run = shelf->add(0x503);
    const QString id = sessionKits->createKitQML(
        QStringLiteral("U"), QStringLiteral("e1"), QStringLiteral("e2"));
    sessionKits->addKitToMeasurement(run, id);
    QVERIFY(runKits->loadKitsForMeasurement(run));
    Kit* copy = runKits->getKitByIdString(id);
    for (quint64 serial : {quint64(0xe1), quint64(0xe2)}) {
        Track* track = run->AddTrackFromID(serial, Track::MPU9250_ACC_X_RAW, 0);
        track->addScalarSample(1, 1.0);
        run->saveSingleTrackList(serial);
        // Checked before each sensor is marked. On the second pass e1 is already uploaded and the
        // state is still 0, so one sensor alone does not make the kit uploaded.
        QCOMPARE(copy->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), 0);
        run->addUploadedDevice(serial);
    }
    QCOMPARE(
        copy->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), int(RilkoKit::STATE_UPLOADED));

    // The right sensor's uploaded data goes: loading the run's kits moves the kit back.
    QVERIFY(run->unloadAllDataForDevice(0xe2));
    // Unloading cleared the data in memory; the files have to go as well, or the next load could
    // still find them.
    QDir folder(DecaPlacesModel::measurementFolder(run));
    for (const QString& name : folder.entryList(
             {QStringLiteral("*e2*")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFileInfo info(folder.filePath(name));
        // The kit copy's own file stays, also when its random id happens to contain "e2".
        if (info.suffix() == QLatin1String("rik"))
            continue;
        if (info.isDir())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
    QVERIFY(runKits->loadKitsForMeasurement(run));
    // Looked up again by id instead of using the earlier pointer, since loading may have replaced
    // the kits.
    Kit* reloaded = runKits->getKitByIdString(id);
    QVERIFY(reloaded);
    // The kit falls back to stopped, not to configured, although the data of e1 is still there.
    QCOMPARE(reloaded->getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), int(RilkoKit::STATE_STOPPED));
}

void TestRilkoKitModel::sessionKitsAreTheModels()
{
    // The athletes the model makes or reads are its own: deleting one from the screens and a
    // reload delete them (deferred: a screen may still be reading one), the model's end too.
    // A kit handed in through addKit stays its giver's.
    QPointer<Kit> kept
        = sessionKits->getKitByIdString(sessionKits->createKitQML(QStringLiteral("Kept"), {}, {}));
    QPointer<Kit> deleted = sessionKits->getKitByIdString(
        sessionKits->createKitQML(QStringLiteral("Deleted"), {}, {}));
    QVERIFY(kept && deleted);
    // Saved as a number now, because the reload deletes the object and the kit read back is found
    // by this id.
    const quint64 keptId = kept->getID();
    sessionKits->deleteKitByIdQML(QString::number(deleted->getID(), 16));
    // Runs the deferred deletion at once; the QPointer turns null when the kit is really
    // destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!deleted);
    QVERIFY(kept);

    // Lives on the stack, so the model must not delete it.
    RilkoKit given(0x77);
    sessionKits->reloadStorables();
    sessionKits->addKit(&given);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!kept); // the scan lists the stored athlete anew
    // The two rows are the given kit and "Kept" read back from its file; "Deleted" does not
    // return, so its file is gone too.
    QTRY_COMPARE_WITH_TIMEOUT(sessionKits->rowCount(), 2, 10000);
    QPointer<Kit> read = sessionKits->getKitByID(keptId);
    QVERIFY(read);
    // The kit must belong to the test's thread, wherever the scan did its reading.
    QCOMPARE(read->thread(), thread());

    // The testers watch the model that is destroyed next, so they go first. cleanup later finds
    // both already empty, which does no harm.
    testers.clear();
    sessionKits.reset();
    // No deferred events are sent in between, so the model's end deletes its kits directly.
    QVERIFY(!read);
    QCOMPARE(given.getID(), quint64(0x77));
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
ORVANI_GUI_TEST_MAIN(TestRilkoKitModel)
#include "tst_rilkokitmodel.moc"
