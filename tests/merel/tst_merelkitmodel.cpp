// The activity-monitoring kit model: the life-cycle walk as a table, the repair when a
// measurement is opened again, kit creation, roles, order, availability and adding kits to a
// real measurement.
#include "../measurement/MeasurementRecordWriter.h"
#include "../measurement/MeasurementTestSupport.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QSignalSpy>

using DeviceTest::MeasurementsStandIn;
using MeasurementTest::Session;
using MeasurementTest::TrackThread;

namespace {

constexpr quint64 kHip = 0xa1;
constexpr quint64 kBackpack = 0xb2;
constexpr quint64 kMeasurementId = 0x4e11;

// Stands for the version of the installed processor. A test lowers it while a kit records itself
// as processed and raises it afterwards, which makes the kit look processed by an older version.
double currentVersion = 0.0;
double processorVersion(int processorID)
{
    // Any other processor id answers 0.0, so a kit that asked for the wrong processor would not
    // see the version under test.
    return processorID == MerelKitModel::kMerelProcessor ? currentVersion : 0.0;
}

using DS = OrvaniteDevice::DeviceState;

} // namespace

class TestMerelKitModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void stateWalk_data();
    void stateWalk();
    void uploadedKitIsProcessedInAutomaticMode();
    void resetProcessed();
    void repairOnOpening_data();
    void repairOnOpening();
    void oldMeasurementsCountUploadedKits_data();
    void oldMeasurementsCountUploadedKits();
    void createRolesAndOrder();
    void setDataWritesTheAttributes();
    void personValuesById();
    void availability();
    void addSelectedKitsToMeasurement();
    void addAllOnlineKitsToMeasurement();
    void kitStateTexts();

private:
    void setAutoMode(bool on);
    // The device goes to the model as a raw pointer and is also kept in sensors, from which
    // cleanup() deletes it once the model is gone. Call order is kept, so sensors.first() is the
    // device made first.
    OrvaniteDevice* sensor(quint64 serial, DS state)
    {
        auto* device = new OrvaniteDevice(serial, QStringLiteral("-"));
        device->setState(state);
        sensors.append(device);
        devices->prependItem(device);
        return device;
    }
    // Makes a kit that cleanup() deletes through ownedKits. Serials are stored as lower-case hex
    // text, so 0xa1 becomes "a1"; passing 0 leaves the attribute unset, which gives a kit without
    // that sensor. No kit state is set here, so callers that depend on one must write it.
    MerelKit* sessionKit(
        quint64 id, const QString& name, quint64 hip = kHip, quint64 bp = kBackpack)
    {
        auto* kit = new MerelKit(id);
        ownedKits.append(kit);
        kit->setKitAttribute(MerelKit::ATTR_KIT_NAME, name);
        if (hip)
            kit->setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(hip, 16));
        if (bp)
            kit->setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QString::number(bp, 16));
        return kit;
    }
    // A measurement on the host holding a copy of a two-sensor kit in the given state, opened
    // in the measurement's kit model; answers the copy the model lists.
    MerelKit* openedKitIn(int state, bool stopPassed);
    void buildModels();

    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<DevicesModel> devices;
    // Holds raw pointers to measurements, so its map has to be emptied before the measurement is
    // destroyed.
    MeasurementsStandIn controller;
    std::unique_ptr<Measurement> measurement;
    // Built with false as the last constructor argument, where measurementKits gets true;
    // availability() shows that the two judge the same kind of kit differently.
    std::unique_ptr<MerelKitModel> sessionKits;
    std::unique_ptr<MerelKitModel> measurementKits;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    QList<OrvaniteDevice*> sensors;
    // Holds the kits made by sessionKit(). Kits that a model creates itself through createKitQML()
    // are not listed here, as deleting them too would free them twice.
    QList<Kit*> ownedKits;
};

void TestMerelKitModel::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    // The lookup is static and so shared by every kit in the process. cleanupTestCase() takes it
    // back, since it points at a function of this test.
    Kit::setProcessorVersionLookup(&processorVersion);
}

// Has no effect on models that already exist; a test that changes the mode calls buildModels()
// afterwards.
void TestMerelKitModel::setAutoMode(bool on)
{
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("MEREL/AutomaticMode"), on);
}

void TestMerelKitModel::buildModels()
{
    // The testers watch the models, so they go before the models they were made for. The function
    // can be called again in the middle of a test, as init() has already built one pair.
    testers.clear();
    measurementKits.reset();
    sessionKits.reset();
    sessionKits = std::make_unique<MerelKitModel>(devices.get(), &controller, false);
    measurementKits = std::make_unique<MerelKitModel>(devices.get(), &controller, true);
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(sessionKits.get()),
             static_cast<QAbstractItemModel*>(measurementKits.get())})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
}

// Gives each test the same start: automatic mode on, processor version 1.0, and a measurement that
// began two days ago and ends tomorrow. Its stop time therefore lies ahead unless a test moves it.
// The models come last because they read the mode and take the devices model in their
// constructors.
void TestMerelKitModel::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::MEREL);
    setAutoMode(true);
    currentVersion = 1.0;
    devices = std::make_unique<DevicesModel>();
    measurement = std::make_unique<Measurement>(nullptr, kMeasurementId);
    measurement->setStartTime(QDateTime::currentDateTime().addDays(-2));
    measurement->setStopTime(QDateTime::currentDateTime().addDays(1));
    measurement->setSamplingRate(64);
    // The controller finds the measurement by this number; callers that pass an id as text use its
    // hex form, "4e11".
    controller.measurements.insert(kMeasurementId, measurement.get());
    buildModels();
}

// Tears down from the users to what they use: testers, models, the controller's map, the
// measurement, the devices model, and then the kits and sensors that the models referred to by raw
// pointer. Deleting kits or sensors earlier would leave live models with dangling pointers.
// Draining the track thread last keeps its pending work out of the next test.
void TestMerelKitModel::cleanup()
{
    testers.clear();
    measurementKits.reset();
    sessionKits.reset();
    controller.measurements.clear();
    measurement.reset();
    devices.reset();
    qDeleteAll(ownedKits);
    ownedKits.clear();
    qDeleteAll(sensors);
    sensors.clear();
    trackThread->drain();
}

void TestMerelKitModel::cleanupTestCase()
{
    Kit::setProcessorVersionLookup(nullptr);
    trackThread.reset();
}

// Copies a two-sensor kit into the measurement, writes the state to the copy and then opens the
// measurement, so the repair on opening sees that state and may replace it. A caller that needs a
// half-way state has to set it again on the returned kit. Returns null if the copy fails or the
// model lists no kit.
MerelKit* TestMerelKitModel::openedKitIn(int state, bool stopPassed)
{
    // One minute in the past is enough to make the stop time count as passed. It is set before
    // opening, so the model already sees it then.
    if (stopPassed)
        measurement->setStopTime(QDateTime::currentDateTime().addSecs(-60));
    MerelKit* kit = sessionKit(0x10, QStringLiteral("Ana"));
    Kit* copy = measurement->copyKitToMeasurement(kit);
    if (!copy)
        return nullptr;
    copy->setKitState(MerelKit::ATTR_KIT_STATE, state);
    measurementKits->loadKitsForMeasurement(measurement.get());
    return qobject_cast<MerelKit*>(measurementKits->getKitByIndex(0));
}

// Each row gives a starting kit state, the states of both sensors, the stop time, the mode and the
// recorded version, followed by the state and the signal expected after one evaluation.
void TestMerelKitModel::stateWalk_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("hipState");
    QTest::addColumn<int>("backpackState");
    QTest::addColumn<bool>("stopPassed");
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<double>("recordedVersion"); // of the processor, 0: never processed
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("action"); // the signal the walk emits, or none

    const int configured = MerelKit::STATE_CONFIGURED;
    const int initialized = MerelKit::STATE_INITIALIZED;
    const int running = MerelKit::STATE_RUNNING;
    const int stopped = MerelKit::STATE_STOPPED;
    const int uploading = MerelKit::STATE_UPLOADING;
    const int uploaded = MerelKit::STATE_UPLOADED;
    const int processing = MerelKit::STATE_PROCESSING;
    const int processed = MerelKit::STATE_PROCESSED;
    // The device states are held as int to match the columns; stateWalk() converts them back with
    // DS(...).
    const int rec = DS::STATE_RUNNING;
    const int wait = DS::STATE_WAIT_RECORD;
    const int idle = DS::STATE_IDLE;
    const int off = DS::STATE_NOT_CONNECTED;
    const int init = DS::STATE_INIT;
    const QString none;
    const QString stop = QStringLiteral("stop");
    const QString upload = QStringLiteral("upload");
    const QString process = QStringLiteral("process");

    QTest::newRow("initialized, all recording")
        << initialized << rec << rec << false << true << 0.0 << running << none;
    QTest::newRow("initialized, all waiting")
        << initialized << wait << wait << false << true << 0.0 << running << none;
    // Both sensors must agree: one recording and one waiting is neither "all recording" nor "all
    // waiting", so the kit stays initialized.
    QTest::newRow("initialized, mixed")
        << initialized << rec << wait << false << true << 0.0 << initialized << none;
    QTest::newRow("initialized, idle")
        << initialized << idle << idle << true << true << 0.0 << initialized << none;
    QTest::newRow("running, all idle")
        << running << idle << idle << false << true << 0.0 << stopped << none;
    // A disconnected sensor does not count as idle. The kit stays running, because nothing shows
    // that this sensor has stopped recording.
    QTest::newRow("running, one disconnected")
        << running << idle << off << false << true << 0.0 << running << none;
    QTest::newRow("running, one initialising")
        << running << init << idle << true << false << 0.0 << running << none;
    // The walk asks for the stop but leaves the state at running; the kit becomes stopped when a
    // later evaluation finds both sensors idle, as in the row "running, all idle".
    QTest::newRow("running, stop time passed")
        << running << rec << idle << true << true << 0.0 << running << stop;
    QTest::newRow("running, stop passed, manual")
        << running << rec << idle << true << false << 0.0 << running << none;
    QTest::newRow("running, before stop time")
        << running << rec << idle << false << true << 0.0 << running << none;
    // Upload needs three things together: automatic mode, a passed stop time and all sensors idle.
    // The next three rows each take away one of them and expect no change.
    QTest::newRow("stopped, stop passed")
        << stopped << idle << idle << true << true << 0.0 << uploading << upload;
    QTest::newRow("stopped, before stop time")
        << stopped << idle << idle << false << true << 0.0 << stopped << none;
    QTest::newRow("stopped, manual")
        << stopped << idle << idle << true << false << 0.0 << stopped << none;
    QTest::newRow("stopped, one still waiting")
        << stopped << idle << wait << true << true << 0.0 << stopped << none;
    // Processing does not wait for the stop time: here it still lies ahead, and the uploaded kit
    // moves on because the mode is automatic.
    QTest::newRow("uploaded, automatic")
        << uploaded << idle << idle << false << true << 0.0 << processing << process;
    QTest::newRow("uploaded, manual")
        << uploaded << idle << idle << true << false << 0.0 << uploaded << none;
    QTest::newRow("processed, same version")
        << processed << idle << idle << true << true << 1.0 << processed << none;
    // An outdated result is processed again even in manual mode: the kit records 0.5 while the
    // current version is 1.0. In the row above both are 1.0 and the kit stays processed.
    QTest::newRow("processed, older version, manual")
        << processed << idle << idle << false << false << 0.5 << processing << process;
    // These last three states are not left by an evaluation, even with automatic mode on and the
    // stop time passed. An uploading kit, for example, moves on through the measurement's uploaded
    // devices.
    QTest::newRow("configured stays")
        << configured << rec << rec << true << true << 0.0 << configured << none;
    QTest::newRow("uploading stays")
        << uploading << idle << idle << true << true << 0.0 << uploading << none;
    QTest::newRow("processing stays")
        << processing << idle << idle << true << true << 0.0 << processing << none;
}

// Runs one row: builds the models in the wanted mode, opens the kit in a neutral state, puts it
// into the row's state and evaluates once. The state, the signals and the saved record are then
// compared.
void TestMerelKitModel::stateWalk()
{
    QFETCH(int, state);
    QFETCH(int, hipState);
    QFETCH(int, backpackState);
    QFETCH(bool, stopPassed);
    QFETCH(bool, autoMode);
    QFETCH(double, recordedVersion);
    QFETCH(int, expected);
    QFETCH(QString, action);

    setAutoMode(autoMode);
    buildModels(); // the mode is read when the model is made
    sensor(kHip, DS(hipState));
    sensor(kBackpack, DS(backpackState));
    // Opening repairs half-way states; the walk starts from the state as the table gives it.
    MerelKit* kit = openedKitIn(MerelKit::STATE_CONFIGURED, stopPassed);
    QVERIFY(kit);
    // setIsProcessed() records whatever the lookup answers at that moment. For 0.5 the kit notes
    // 0.5, and the step back to 1.0 below makes that note outdated. With 0 the call is skipped and
    // the kit counts as never processed.
    currentVersion = recordedVersion;
    if (recordedVersion > 0)
        kit->setIsProcessed(MerelKitModel::kMerelProcessor);
    currentVersion = 1.0;
    kit->setKitState(MerelKit::ATTR_KIT_STATE, state);

    // The spies are attached after the setup, so signals emitted while opening the kit or setting
    // its state do not count.
    QSignalSpy stops(measurementKits.get(), &KitModel::stopKit);
    QSignalSpy uploads(measurementKits.get(), &KitModel::startUploadKit);
    QSignalSpy processings(measurementKits.get(), &KitModel::startProcessKit);
    measurementKits->updateAllKitStates();

    QCOMPARE(kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), expected);
    QCOMPARE(stops.count(), action == QLatin1String("stop") ? 1 : 0);
    QCOMPARE(uploads.count(), action == QLatin1String("upload") ? 1 : 0);
    QCOMPARE(processings.count(), action == QLatin1String("process") ? 1 : 0);
    for (const QSignalSpy* spy : {&uploads, &processings}) {
        // Most rows emit neither signal, and first() on an empty spy is not allowed, hence the
        // check. Both signals carry the measurement's id as their first argument.
        if (!spy->isEmpty())
            QCOMPARE(spy->first().at(0).value<qulonglong>(), qulonglong(kMeasurementId));
    }
    if (!processings.isEmpty())
        QCOMPARE(processings.first().at(2).toInt(), 1536);
    if (!stops.isEmpty())
        QCOMPARE(stops.first().at(0).value<Kit*>(), static_cast<Kit*>(kit));
    // Every state the walk writes is saved at once.
    MerelKit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QCOMPARE(reread.getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), expected);

    // A stop that is still due is asked for again at the next evaluation.
    if (action == QLatin1String("stop")) {
        measurementKits->updateAllKitStates();
        QCOMPARE(stops.count(), 2);
    }
}

void TestMerelKitModel::uploadedKitIsProcessedInAutomaticMode()
{
    // The last sensor's upload marks the kit uploaded, and the automatic mode processes it.
    sensor(kHip, DS::STATE_IDLE);
    sensor(kBackpack, DS::STATE_IDLE);
    MerelKit* kit = openedKitIn(MerelKit::STATE_UPLOADING, false);
    QVERIFY(kit);
    // Opening turns an uploading kit back into a stopped one, as the "uploading" row of
    // repairOnOpening_data() shows, so the state is written once more after opening.
    kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_UPLOADING);
    QSignalSpy processings(measurementKits.get(), &KitModel::startProcessKit);
    QSignalSpy processedCount(measurementKits.get(), &MerelKitModel::kitStateChanged);
    // With one of two sensors uploaded the kit must keep waiting. The model learns of each upload
    // through the measurement; the test does not call the model itself.
    measurement->addUploadedDevice(kHip);
    QCOMPARE(
        kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), int(MerelKit::STATE_UPLOADING));
    measurement->addUploadedDevice(kBackpack);
    QCOMPARE(
        kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), int(MerelKit::STATE_PROCESSING));
    QCOMPARE(processings.count(), 1);
    // The second upload takes the kit through two changes, to uploaded and on to processing, so at
    // least two notifications are expected although only the last state can be read afterwards.
    QVERIFY(processedCount.count() >= 2);

    // setKitUploaded on a kit already uploaded writes nothing before the walk goes on.
    kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_UPLOADED);
    QSignalSpy kitStates(kit, &Kit::kitStateChanged);
    measurementKits->setKitUploaded(kit);
    QCOMPARE(kitStates.count(), 1);
    QCOMPARE(kitStates.first().at(0).toInt(), int(MerelKit::STATE_PROCESSING));
}

// A reset acts on a processed kit and leaves a stopped one alone. In automatic mode the kit goes
// straight on to processing within the same call, so the test sees STATE_PROCESSING and one start
// signal. No sensors are registered, so this path does not depend on their state.
void TestMerelKitModel::resetProcessed()
{
    MerelKit* kit = openedKitIn(MerelKit::STATE_CONFIGURED, false);
    QVERIFY(kit);
    // The model looks kits up by their id as hex text without a prefix.
    const QString id = QString::number(kit->getID(), 16);
    QSignalSpy processings(measurementKits.get(), &KitModel::startProcessKit);
    kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_STOPPED);
    measurementKits->resetKitProcessed(id);
    QCOMPARE(kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), int(MerelKit::STATE_STOPPED));

    kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_PROCESSED);
    QCOMPARE(measurementKits->getKitsProcessed(), quint8(1));
    measurementKits->resetKitProcessed(id);
    QCOMPARE(
        kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), int(MerelKit::STATE_PROCESSING));
    QCOMPARE(processings.count(), 1);
    QCOMPARE(measurementKits->getKitsProcessed(), quint8(0));
}

void TestMerelKitModel::repairOnOpening_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("hipUploaded");
    QTest::addColumn<bool>("backpackUploaded");
    QTest::addColumn<bool>("listFiles"); // the uploaded devices' track lists still exist
    QTest::addColumn<int>("opened");

    const int uploaded = MerelKit::STATE_UPLOADED;
    // An interrupted upload falls back to stopped even when both sensors are listed as uploaded
    // and their track lists exist, so the upload is due again.
    QTest::newRow("uploading") << int(MerelKit::STATE_UPLOADING) << true << true << true
                               << int(MerelKit::STATE_STOPPED);
    QTest::newRow("processing") << int(MerelKit::STATE_PROCESSING) << true << true << true
                                << uploaded;
    // Leaving the processing state does not check the data: the backpack was not uploaded, yet the
    // kit opens as uploaded. The check for missing data shows in the processed and uploaded rows
    // below.
    QTest::newRow("processing, data missing")
        << int(MerelKit::STATE_PROCESSING) << true << false << true << uploaded;
    QTest::newRow("initialized") << int(MerelKit::STATE_INITIALIZED) << false << false << true
                                 << int(MerelKit::STATE_RUNNING);
    QTest::newRow("processed") << int(MerelKit::STATE_PROCESSED) << true << true << true
                               << int(MerelKit::STATE_PROCESSED);
    // One missing sensor is enough to send a processed kit back to stopped, although the other one
    // is complete.
    QTest::newRow("processed, hip missing")
        << int(MerelKit::STATE_PROCESSED) << false << true << true << int(MerelKit::STATE_STOPPED);
    // Being listed as uploaded is not sufficient; without the track list files the kit counts as
    // not uploaded.
    QTest::newRow("uploaded, lists deleted")
        << uploaded << true << true << false << int(MerelKit::STATE_STOPPED);
    QTest::newRow("stopped") << int(MerelKit::STATE_STOPPED) << false << false << true
                             << int(MerelKit::STATE_STOPPED);
}

// Opens the measurement twice. The first opening creates the copy in a neutral state; the second
// finds the stored state and repairs it. Both the listed kit and its saved record must show the
// result, otherwise the repair would be lost with the model.
void TestMerelKitModel::repairOnOpening()
{
    QFETCH(int, stored);
    QFETCH(bool, hipUploaded);
    QFETCH(bool, backpackUploaded);
    QFETCH(bool, listFiles);
    // In automatic mode an uploaded kit would go on to processing and hide the state that the
    // repair itself chose.
    setAutoMode(false);
    buildModels();
    for (auto [serial, uploaded] :
        {qMakePair(kHip, hipUploaded), qMakePair(kBackpack, backpackUploaded)}) {
        if (!uploaded)
            continue;
        measurement->addUploadedDevice(serial);
        if (listFiles)
            QVERIFY(DeviceTest::writeRecordFile(
                MeasurementTest::trackListFile(serial, kMeasurementId), "x"));
    }
    MerelKit* kit = openedKitIn(MerelKit::STATE_CONFIGURED, false);
    QVERIFY(kit);
    kit->setKitState(MerelKit::ATTR_KIT_STATE, stored);
    measurementKits->loadKitsForMeasurement(measurement.get());
    // The kit is fetched again because loading fills the model's list anew; the earlier pointer is
    // not relied on after that.
    kit = qobject_cast<MerelKit*>(measurementKits->getKitByIndex(0));
    QVERIFY(kit);
    QTEST(kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), "opened");
    MerelKit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QTEST(reread.getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), "opened");
}

void TestMerelKitModel::oldMeasurementsCountUploadedKits_data()
{
    QTest::addColumn<qint64>("version");
    QTest::addColumn<int>("opened");
    // Before 20170706 the record kept no uploaded devices: an uploaded kit vouches for its
    // sensors. Later records that list none mean none was uploaded.
    QTest::newRow("20170705") << qint64(20170705) << int(MerelKit::STATE_UPLOADED);
    QTest::newRow("20170825") << qint64(20170825) << int(MerelKit::STATE_STOPPED);
}

// Writes a measurement record of the given version by hand, with an empty list of uploaded
// devices, and places an uploaded kit with one of its sensors beside it. Opening it shows whether
// the kit's state or the empty list decides.
void TestMerelKitModel::oldMeasurementsCountUploadedKits()
{
    QFETCH(qint64, version);
    setAutoMode(false);
    buildModels();
    MeasurementRecord::Fields fields;
    fields.uploaded.clear();
    const quint64 sensorSerial = *fields.devices.cbegin();
    const quint64 kitId = *fields.kits.cbegin();
    QVERIFY(DeviceTest::writeRecordFile(
        MeasurementTest::recordFile(fields.id), MeasurementRecord::write(version, fields)));
    MerelKit kit(kitId);
    // The flag and the storage path are set before saving, so the kit's file lands in the
    // measurement's folder, where opening the measurement looks for it.
    kit.setIsInMeasurement(true);
    kit.setStoragePath(MeasurementTest::measurementFolder(fields.id));
    QDir().mkpath(MeasurementTest::measurementFolder(fields.id));
    kit.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(sensorSerial, 16));
    kit.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_UPLOADED));
    QVERIFY(kit.saveToDiskImmediate());
    // The track list exists in both rows, so a kit that opens as stopped does so because of the
    // record's version and not because of a missing file.
    QVERIFY(DeviceTest::writeRecordFile(
        MeasurementTest::trackListFile(sensorSerial, fields.id), "list"));

    Measurement old(nullptr, 0);
    QVERIFY(old.loadManualFromDisk(MeasurementTest::recordFile(fields.id)));
    QCOMPARE(old.getSerializationVersion(), quint64(version));
    measurementKits->loadKitsForMeasurement(&old);
    auto* opened = qobject_cast<MerelKit*>(measurementKits->getKitByIndex(0));
    QVERIFY(opened);
    QTEST(opened->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), "opened");
    // Opening also changes the measurement: for 20170705 the sensor now counts as uploaded
    // although the record listed none, while for 20170825 it does not.
    QCOMPARE(old.isDeviceUploaded(sensorSerial), version < 20170706);
    // Points the model back at the long-lived measurement, because old is a local object and the
    // model lives on until cleanup().
    measurementKits->loadKitsForMeasurement(measurement.get());
}

// Creates three kits through the call used by QML and reads them back by id and by row. Only the
// hip sensor exists as a device, so the online roles can be told apart.
void TestMerelKitModel::createRolesAndOrder()
{
    sensor(kHip, DS::STATE_IDLE)->setOnline(true);
    QSignalSpy count(sessionKits.get(), &KitModel::modelCountChanged);
    const QString bob = sessionKits->createKitQML(
        QString(), QString(), QString(), QString(), QString(), QString());
    QVERIFY(!bob.isEmpty());
    QCOMPARE(bob, bob.toLower());
    QCOMPARE(sessionKits->rowCount(), 1);
    QCOMPARE(sessionKits->getDataByID(bob, MerelKitModel::KitStateRole).toInt(), 0);
    QCOMPARE(sessionKits->getDataByID(bob, MerelKitModel::KitNameRole).toString(), QString());
    // A kit without results still gives three entries, each a dash, so a view can index the list
    // without checking its length.
    QCOMPARE(sessionKits->getDataByID(bob, MerelKitModel::KitStatsRole).toStringList(),
        (QStringList {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")}));
    QVERIFY(QFileInfo::exists(OrvaniHelper::getKitPath() + bob + QStringLiteral(".bxk")));

    // Renaming goes through the id and not the row, because rows move when names change.
    sessionKits->setDataByID(bob, QStringLiteral("bob"), MerelKitModel::KitNameRole);
    const QString alice = sessionKits->createKitQML(QStringLiteral("Alice"),
        QString::number(kHip, 16), QStringLiteral("b2"), QStringLiteral("C0FFEE000001"),
        QStringLiteral("Belt"), QStringLiteral("t3"));
    sessionKits->createKitQML(
        QStringLiteral("carl"), QString(), QString(), QString(), QString(), QString());
    QStringList names;
    for (int row = 0; row < sessionKits->rowCount(); ++row)
        names.append(
            sessionKits->data(sessionKits->index(row, 0), MerelKitModel::KitNameRole).toString());
    // The kits were made in the order bob, Alice, carl, so this list shows that rows are sorted by
    // name.
    QCOMPARE(names,
        (QStringList {QStringLiteral("Alice"), QStringLiteral("bob"), QStringLiteral("carl")}));

    const QModelIndex row = sessionKits->index(0, 0);
    QCOMPARE(sessionKits->data(row, MerelKitModel::KitIDRole).toString(), alice);
    QCOMPARE(sessionKits->data(row, MerelKitModel::HipDeviceRole).toString(), QStringLiteral("a1"));
    QCOMPARE(
        sessionKits->data(row, MerelKitModel::BackpackDeviceRole).toString(), QStringLiteral("b2"));
    QCOMPARE(sessionKits->data(row, MerelKitModel::HrAddressRole).toString(),
        QStringLiteral("C0FFEE000001"));
    QCOMPARE(sessionKits->data(row, MerelKitModel::HrNameRole).toString(), QStringLiteral("Belt"));
    QCOMPARE(sessionKits->data(row, MerelKitModel::HrTypeRole).toString(), QStringLiteral("t3"));
    QCOMPARE(sessionKits->data(row, MerelKitModel::HipOnlineRole).toBool(), true);
    QCOMPARE(sessionKits->data(row, MerelKitModel::BackpackOnlineRole).toBool(), false); // unknown
    QCOMPARE(sessionKits->data(row, MerelKitModel::SelectedRole).toBool(), false);
    QVERIFY(!sessionKits->data(row, Qt::DisplayRole).isValid());
    // Row 5 lies beyond the three kits; the model answers an invalid value for it.
    QVERIFY(!sessionKits->data(sessionKits->index(5, 0), MerelKitModel::KitNameRole).isValid());
    QCOMPARE(
        sessionKits->roleNames().value(MerelKitModel::KitStateRole), QByteArray("KitCurrentState"));
    QCOMPARE(sessionKits->roleNames().value(MerelKitModel::RestingEnergyRole), QByteArray("REE"));
    // Pins the role's number, which is Qt::UserRole (256) plus 17. Inserting a role before it
    // would shift the number and fail here.
    QCOMPARE(int(MerelKitModel::KitStatsRole), 273);

    QVERIFY(sessionKits->isHrAssigned(QStringLiteral("C0FFEE000001")));
    // The comparison of belt addresses is case-sensitive: the same digits in lower case do not
    // match.
    QVERIFY(!sessionKits->isHrAssigned(QStringLiteral("c0ffee000001")));

    // The kits are read back by the next session's scan (the model's own, as the ones it made).
    sessionKits->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(sessionKits->rowCount(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        sessionKits->data(sessionKits->index(0, 0), MerelKitModel::KitNameRole).toString(),
        QStringLiteral("Alice"), 10000);
}

// Writes each editable role by id and checks the matching kit attribute. The role's number is part
// of most values ("v" plus the number), so two roles writing to each other's attribute would be
// noticed.
void TestMerelKitModel::setDataWritesTheAttributes()
{
    MerelKit* kit = sessionKit(0x20, QStringLiteral("Zed"), 0, 0);
    sessionKits->addKit(kit);
    const QString id = QStringLiteral("20");
    const QList<QPair<int, int>> roles {{MerelKitModel::HipDeviceRole, MerelKit::ATTR_HIP_SERIAL},
        {MerelKitModel::BackpackDeviceRole, MerelKit::ATTR_BACKPACK_SERIAL},
        {MerelKitModel::HrAddressRole, MerelKit::ATTR_HR_ADDRESS},
        {MerelKitModel::HrNameRole, MerelKit::ATTR_HR_NAME},
        {MerelKitModel::HrTypeRole, MerelKit::ATTR_HR_TYPE}};
    for (const auto& role : roles) {
        // The belt address must be one; the other texts are taken as they are.
        const QString value = role.first == MerelKitModel::HrAddressRole
            ? QStringLiteral("C0FFEE001234")
            : QStringLiteral("v%1").arg(role.first);
        sessionKits->setDataByID(id, value, role.first);
        QCOMPARE(kit->getKitAttribute(role.second).toString(), value);
    }
    sessionKits->setDataByID(id, 5, MerelKitModel::KitStateRole); // not writable
    // sessionKit() sets no state, so an unset value proves that the write was ignored; a stored 5
    // would show up here.
    QCOMPARE(kit->getKitAttribute(MerelKit::ATTR_KIT_STATE), QVariant());
    sessionKits->setDataByID(id, true, MerelKitModel::SelectedRole);
    QVERIFY(kit->isSelected());
    MerelKit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QCOMPARE(reread.getKitAttribute(MerelKit::ATTR_HR_TYPE).toString(),
        QStringLiteral("v%1").arg(int(MerelKitModel::HrTypeRole)));
}

// Each person value comes with a source: 0 for the age stored in the kit, 2 for values that are
// derived or defaults. The maximum heart rate matches 220 minus the age: 220 - 40 = 180 for this
// kit, and 220 - 20 = 200 where the default age of 20 applies.
void TestMerelKitModel::personValuesById()
{
    MerelKit* kit = sessionKit(0x30, QStringLiteral("P"), 0, 0);
    kit->setKitAttribute(MerelKit::ATTR_AGE, QStringLiteral("40"));
    kit->setKitAttribute(MerelKit::ATTR_REE, 4.25);
    sessionKits->addKit(kit);
    const auto value = [](const QJsonObject& o) {
        return qMakePair(
            o.value(QStringLiteral("source")).toInt(), o.value(QStringLiteral("value")).toInt());
    };
    QCOMPARE(value(sessionKits->getMaxHR(QStringLiteral("30"))), qMakePair(2, 180));
    QCOMPARE(value(sessionKits->getAge(QStringLiteral("30"))), qMakePair(0, 40));
    QCOMPARE(sessionKits->getREE(QStringLiteral("30")), 4.25);
    QCOMPARE(
        sessionKits->data(sessionKits->index(0, 0), MerelKitModel::RestingEnergyRole).toDouble(),
        4.25);
    // An unknown id and an empty one both give the defaults, so callers get usable numbers without
    // checking first. Resting energy has no such default and answers 0.
    for (const QString& unknown : {QStringLiteral("31"), QString()}) {
        QCOMPARE(value(sessionKits->getMaxHR(unknown)), qMakePair(2, 200));
        QCOMPARE(value(sessionKits->getAge(unknown)), qMakePair(2, 20));
        QCOMPARE(value(sessionKits->getWeight(unknown)), qMakePair(2, 75));
        QCOMPARE(value(sessionKits->getHeight(unknown)), qMakePair(2, 170));
        QCOMPARE(value(sessionKits->getRestingHR(unknown)), qMakePair(2, 57));
        QCOMPARE(sessionKits->getREE(unknown), 0.0);
    }
}

// A session kit is available even while its state is running, provided its sensors are online and
// charged. A kit in a measurement must also be in the configured state.
void TestMerelKitModel::availability()
{
    for (quint64 serial : {kHip, kBackpack}) {
        OrvaniteDevice* device = sensor(serial, DS::STATE_IDLE);
        device->setOnline(true);
        device->setBatVoltage(4000);
    }
    MerelKit* kit = sessionKit(0x40, QStringLiteral("Q"));
    kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_RUNNING);
    sessionKits->addKit(kit);
    QVERIFY(sessionKits->isKitAvailable(kit));
    QVERIFY(sessionKits->isKitActive(kit));
    MerelKit* copy = openedKitIn(MerelKit::STATE_RUNNING, false);
    QVERIFY(copy);
    QVERIFY(!measurementKits->isKitAvailable(copy));
    copy->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_CONFIGURED);
    QVERIFY(measurementKits->isKitAvailable(copy));
    QVERIFY(!measurementKits->isKitActive(copy));
    // The first sensor is the hip. Lowering this one battery from 4000 to 3000 makes the whole kit
    // unavailable, so the limit lies between the two and applies to each sensor.
    sensors.first()->setBatVoltage(3000);
    QVERIFY(!measurementKits->isKitAvailable(copy));
    QVERIFY(!measurementKits->isKitAvailable(nullptr));
}

void TestMerelKitModel::addSelectedKitsToMeasurement()
{
    MerelKit* first = sessionKit(0x51, QStringLiteral("A"));
    MerelKit* second = sessionKit(0x52, QStringLiteral("B"));
    MerelKit* unselected = sessionKit(0x53, QStringLiteral("C"));
    for (MerelKit* kit : {first, second, unselected}) {
        kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_PROCESSED);
        sessionKits->addKit(kit);
    }
    // This kit is in the measurement beforehand, so selecting it as well checks that adding does
    // not create a second copy.
    QVERIFY(measurement->copyKitToMeasurement(second));
    // With the record file removed, its presence after the call proves that adding kits saved the
    // measurement.
    QFile::remove(MeasurementTest::recordFile(kMeasurementId));
    sessionKits->setKitSelected(first, true);
    sessionKits->setKitSelected(second, true);
    sessionKits->addSelectedKitsToMeasurement(QStringLiteral("4e11"));

    QCOMPARE(measurement->getKitIDsInMeasurement(), (QList<quint64> {0x51, 0x52}));
    // The selection is cleared for both, including the kit that was already there and needed no
    // copy.
    QVERIFY(!first->isSelected() && !second->isSelected());
    auto* copy = qobject_cast<MerelKit*>(measurement->getKit(0x51));
    QVERIFY(copy);
    // The original is processed, but its copy starts at configured: a kit begins its life cycle
    // anew in each measurement.
    QCOMPARE(
        copy->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), int(MerelKit::STATE_CONFIGURED));
    QCOMPARE(copy->getName(), QStringLiteral("A"));
    QVERIFY(QFileInfo::exists(
        MeasurementTest::measurementFolder(kMeasurementId) + QStringLiteral("/51.bxk")));
    QVERIFY(QFileInfo::exists(MeasurementTest::recordFile(kMeasurementId)));
    // The originals keep their state.
    QCOMPARE(
        first->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(), int(MerelKit::STATE_PROCESSED));

    // An unknown measurement changes nothing.
    sessionKits->setKitSelected(unselected, true);
    sessionKits->addSelectedKitsToMeasurement(QStringLiteral("77"));
    // The selection survives a failed call, so the user can choose another measurement without
    // selecting again.
    QVERIFY(unselected->isSelected());
}

void TestMerelKitModel::addAllOnlineKitsToMeasurement()
{
    for (quint64 serial : {kHip, kBackpack})
        sensor(serial, DS::STATE_IDLE)->setOnline(true);
    MerelKit* online = sessionKit(0x61, QStringLiteral("On"));
    // No device has the serial 0xdead, and 0 leaves out the backpack, so this kit has no sensor
    // online. It is skipped but still loses its selection below.
    MerelKit* offline = sessionKit(0x62, QStringLiteral("Off"), 0xdead, 0);
    for (MerelKit* kit : {online, offline}) {
        sessionKits->addKit(kit);
        sessionKits->setKitSelected(kit, true);
    }
    sessionKits->addAllOnlineKitsToMeasurement(kMeasurementId);
    QCOMPARE(measurement->getKitIDsInMeasurement(), QList<quint64> {0x61});
    QVERIFY(!online->isSelected() && !offline->isSelected());
}

void TestMerelKitModel::kitStateTexts()
{
    // Listed by state number and not by life-cycle order: uploading (6) and processing (7) come
    // after processed (5). Entry 8 is the first number past the known states, and the loop asks
    // for -1 in place of 9, which covers both ends of the range.
    const QStringList texts {QStringLiteral("Idle"), QStringLiteral("Initializing"),
        QStringLiteral("Running"), QStringLiteral("Stopped"), QStringLiteral("Uploaded"),
        QStringLiteral("Processed"), QStringLiteral("Uploading"), QStringLiteral("Processing"),
        QStringLiteral("Unknown Kit State"), QStringLiteral("Unknown Kit State")};
    for (int state = 0; state < texts.size(); ++state)
        QCOMPARE(sessionKits->kitStateToString(state == 9 ? -1 : state), texts.at(state));
}

ORVANI_GUI_TEST_MAIN(TestMerelKitModel)
#include "tst_merelkitmodel.moc"
