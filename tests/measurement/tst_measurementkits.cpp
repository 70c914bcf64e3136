/*
 * Exercises how a Measurement owns copies of kits: copying them in, writing and rereading their
 * files, removing them, looking them up, and deriving the measurement's status from their states.
 * The tests fill a Measurement through copyKitToMeasurement, then often read the record back into
 * a second Measurement built with id 0. The record brings the kit ids, while the tests get fresh
 * kit objects from the .bxvk files through loadKitsForMeasurement, so the number of ids and the
 * length of the kit list can differ. The selected edition is state shared by the whole process and
 * decides which kit class is read or copied.
 */
#include "Datalayer/DevicesModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/VantuKit.h"
#include "Datalayer/VantuKitModel.h"
#include "MeasurementTestSupport.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>

#include <memory>

using namespace MeasurementTest;

namespace {

using KitStates = QList<int>;

// Gives the path where the measurement's copy of a kit is expected: directly in the measurement's
// folder, named by the kit id in hex. Tests use it to look for a copy and also to overwrite one
// with unreadable bytes.
QString kitCopyFile(quint64 kitId, quint64 measurement = kMeasurement)
{
    return measurementFolder(measurement) + QLatin1Char('/') + hex(kitId) + QStringLiteral(".bxvk");
}

// Copies one session kit per state into the measurement and gives each copy its state.
QList<Kit*> copyKitsInStates(Measurement& measurement, const KitStates& states)
{
    // Holds the copies in the order of the states, so copies.at(1) is kit 0x101. The pointers are
    // borrowed: the measurement owns the kits, and a later loadKitsForMeasurement replaces them.
    QList<Kit*> copies;
    for (int i = 0; i < states.size(); ++i) {
        // Ids count up from 0x100, so states {0, 1, 2} make kits 0x100, 0x101 and 0x102. The
        // session kit dies at the end of each pass, so the copy must not depend on it.
        VantuKit kit(0x100 + quint64(i));
        Kit* copy = measurement.copyKitToMeasurement(&kit);
        // The state goes to the copy and not to the session kit. This needs the general-recording
        // edition: for a VantuKit under the other editions copyKitToMeasurement returns null, and
        // the pointer is used here unchecked.
        copy->setKitAttribute(VantuKit::ATTR_KIT_STATE, states.at(i));
        copies.append(copy);
    }
    return copies;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds a slot from the one
// with the same name plus _data. The tests share one Session and otherwise build their own
// measurements.
class TestMeasurementKits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void copiesReloadPerEdition_data();
    void copiesReloadPerEdition();
    void statusRule_data();
    void statusRule();
    void kitStateSummary_data();
    void kitStateSummary();
    void statusNeverFalls();
    void kitChangeSavesTheMeasurement();
    void removeKit();
    void kitsGoWithTheMeasurement_data();
    void kitsGoWithTheMeasurement();
    void reloadOrderAndUnreadableCopies();
    void lookups();
    void kitModelShowsTheMeasurementsKits();

private:
    // Built in initTestCase, not with the test object, and kept until the test object goes.
    std::unique_ptr<Session> session;
};

void TestMeasurementKits::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestMeasurementKits::init()
{
    // Runs before each test and each data row. The tests share the id kMeasurement and so the same
    // record file; kitChangeSavesTheMeasurement, for one, needs that file to be absent when it
    // starts.
    session->clear();
}

// The edition is set once for copying and once for reading, so a row can tell a copy that was not
// made from a copy that was made but is not picked up again.
void TestMeasurementKits::copiesReloadPerEdition_data()
{
    QTest::addColumn<int>("copyEdition");
    QTest::addColumn<int>("reloadEdition");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<bool>("reloaded");

    QTest::newRow("general recording") << int(OrvaniHelper::VANTU) << int(OrvaniHelper::VANTU)
                                       << true << true;
    // The kit class follows the edition that reads the copies.
    QTest::newRow("read by another edition")
        << int(OrvaniHelper::VANTU) << int(OrvaniHelper::MEREL) << true << false;
    // Editions whose kit class is not part of this build make no copies.
    for (int edition : {OrvaniHelper::MEREL, OrvaniHelper::GORAL, OrvaniHelper::RILKO,
             OrvaniHelper::NYVOK, OrvaniHelper::SANVI}) {
        // The session kit is a VantuKit in these rows too, so what they show is how each of these
        // editions treats a general-recording kit: the id is noted, but there is neither an object
        // nor a file.
        QTest::newRow(qPrintable(OrvaniHelper::appCodeName(quint8(edition))))
            << edition << edition << false << false;
    }
}

// Works in two stages: one measurement copies the kit and is saved and destroyed, then a second
// one is read from disk under the reload edition. Nothing can therefore reach the second stage
// except through the files.
void TestMeasurementKits::copiesReloadPerEdition()
{
    QFETCH(int, copyEdition);
    QFETCH(int, reloadEdition);
    QFETCH(bool, copied);
    QFETCH(bool, reloaded);

    VantuKit kit(0x4b17);
    // A state other than the configured 0, so that finding it again after the reload proves the
    // attributes were stored and not just defaulted.
    kit.setKitAttribute(VantuKit::ATTR_KIT_STATE, int(VantuKit::STATE_STOPPED));
    Session::setEdition(copyEdition);
    {
        Measurement measurement(nullptr, kMeasurement);
        QSignalSpy kitsChanged(&measurement, &Measurement::numberOfKitsChanged);
        // The message has to be announced before the call that emits it, since the test base fails
        // on a critical line it does not expect.
        if (!copied) {
            OrvaniTest::expectMessage(
                QtCriticalMsg, QStringLiteral("FATAL: kit for application not defined! aborting..."));
        }
        Kit* copy = measurement.copyKitToMeasurement(&kit);
        QCOMPARE(copy != nullptr, copied);
        // The id enters the measurement either way, once.
        QCOMPARE(measurement.copyKitToMeasurement(&kit), nullptr);
        QCOMPARE(measurement.getKitIDsInMeasurement(), QList<quint64> {0x4b17});
        QCOMPARE(kitsChanged.count(), 1);
        // The kit file is there straight after copying, before saveToDisk writes the measurement's
        // own record.
        QCOMPARE(QFileInfo::exists(kitCopyFile(0x4b17)), copied);
        if (copy) {
            // The session kit stays apart from the copy, which is a new object with a file path
            // inside the measurement's folder.
            QVERIFY(copy != &kit);
            QVERIFY(copy->getIsInMeasurement());
            QCOMPARE(copy->recordFilePath(), kitCopyFile(0x4b17));
            QCOMPARE(*measurement.getKitList(), QList<Storable*> {copy});
        }
        // Copying does not write the record, so without this save the second stage would have
        // nothing to load.
        QVERIFY(measurement.saveToDisk());
    }

    Session::setEdition(reloadEdition);
    // The id 0 is a placeholder; loadManualFromDisk fills the measurement from the record it is
    // given.
    Measurement measurement(nullptr, 0);
    QVERIFY(measurement.loadManualFromDisk(recordFile()));
    // Returns true even if no copy can be used, so the caller has to look at the list to learn how
    // many kits were read.
    QVERIFY(measurement.loadKitsForMeasurement());
    QCOMPARE(measurement.getKitList()->size(), reloaded ? 1 : 0);
    // Counts ids, not kit objects: for the copy read by another edition the list is empty and this
    // is still 1.
    QCOMPARE(measurement.getNumberOfKitsInMeasurement(), 1);
    if (reloaded) {
        // The list holds Storable pointers; the cast also proves that the reading edition built
        // the right kit class.
        auto* copy = qobject_cast<VantuKit*>(measurement.getKitList()->first());
        QVERIFY(copy);
        QCOMPARE(copy->getID(), quint64(0x4b17));
        QCOMPARE(copy->getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), int(VantuKit::STATE_STOPPED));
        QVERIFY(copy->getIsInMeasurement());
        QCOMPARE(copy->recordFilePath(), kitCopyFile(0x4b17));
    }
}

// Each row gives the kits' states in the order they are copied and the status expected from them.
// The most advanced kit decides, so rows with mixed states matter most.
void TestMeasurementKits::statusRule_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<KitStates>("states");
    QTest::addColumn<int>("status");

    // Pending until a kit has reached the running state of the edition's kit class, active until
    // one has reached its stopped state, then finished. General recording: 0 configured,
    // 1 running, 2 stopped, 3 uploaded, 4 exported.
    const int vantu = OrvaniHelper::VANTU;
    QTest::newRow("no kits") << vantu << KitStates {} << int(Measurement::MEASUREMENT_PENDING);
    QTest::newRow("none running") << vantu << KitStates {0, 0}
                                  << int(Measurement::MEASUREMENT_PENDING);
    QTest::newRow("one running") << vantu << KitStates {1, 0} << int(Measurement::MEASUREMENT_ACTIVE);
    QTest::newRow("all running") << vantu << KitStates {1, 1} << int(Measurement::MEASUREMENT_ACTIVE);
    // One stopped kit is enough: with {2, 0} the measurement is finished although its second kit
    // has not even started.
    QTest::newRow("one stopped") << vantu << KitStates {2, 0}
                                 << int(Measurement::MEASUREMENT_FINISHED);
    // State 3 lies beyond stopped, 2, and counts as having reached it, so the comparison is \"at
    // least\" and not \"equal\". The kit still running does not hold the status back.
    QTest::newRow("uploaded and running") << vantu << KitStates {3, 1}
                                          << int(Measurement::MEASUREMENT_FINISHED);
    // Running: the same numbers, its own kit class.
    const int rilko = OrvaniHelper::RILKO;
    QTest::newRow("run configured") << rilko << KitStates {0} << int(Measurement::MEASUREMENT_PENDING);
    QTest::newRow("run running") << rilko << KitStates {1} << int(Measurement::MEASUREMENT_ACTIVE);
    QTest::newRow("run stopped") << rilko << KitStates {2} << int(Measurement::MEASUREMENT_FINISHED);
    QTest::newRow("run processed") << rilko << KitStates {4} << int(Measurement::MEASUREMENT_FINISHED);
    // Activity monitoring: 1 initialized, 2 running, 3 stopped, 6 uploading (after stopped).
    const int merel = OrvaniHelper::MEREL;
    // State 1 gives an active measurement in the two editions above but a pending one here,
    // because this kit class starts running at 2. A threshold fixed for all editions would fail on
    // this row.
    QTest::newRow("kit initialized") << merel << KitStates {1}
                                     << int(Measurement::MEASUREMENT_PENDING);
    QTest::newRow("kit running") << merel << KitStates {2, 1} << int(Measurement::MEASUREMENT_ACTIVE);
    QTest::newRow("one kit stopped, one running")
        << merel << KitStates {3, 2} << int(Measurement::MEASUREMENT_FINISHED);
    // State 6 is well past stopped, 3, and must not be taken for an unknown state.
    QTest::newRow("kit uploading") << merel << KitStates {6} << int(Measurement::MEASUREMENT_FINISHED);
}

// Copies kits of the edition's own class, checks what a single status update returns and signals,
// then reads the status back from the record.
void TestMeasurementKits::statusRule()
{
    QFETCH(int, edition);
    QFETCH(KitStates, states);
    QFETCH(int, status);
    Session::setEdition(edition);
    // A failing QCOMPARE returns from the function at once; the guard puts the edition back on
    // that path too, so later tests do not run under the wrong one.
    auto generalRecording = qScopeGuard([] { Session::setEdition(OrvaniHelper::VANTU); });

    {
        Measurement measurement(nullptr, kMeasurement);
        for (int i = 0; i < states.size(); ++i) {
            const quint64 id = 0x100 + quint64(i);
            // The class has to match the edition, as the measurement copies with the edition's kit
            // class. The source kit is released at the end of each pass; only the measurement's
            // copy lives on.
            std::unique_ptr<Kit> kit;
            if (edition == OrvaniHelper::RILKO)
                kit = std::make_unique<RilkoKit>(id);
            else if (edition == OrvaniHelper::MEREL)
                kit = std::make_unique<MerelKit>(id);
            else
                kit = std::make_unique<VantuKit>(id);
            Kit* copy = measurement.copyKitToMeasurement(kit.get());
            QVERIFY(copy);
            copy->setKitAttribute(0, states.at(i)); // attribute 0: the kit state in every class
        }

        // The spies start after the kits are in place, so they count only what
        // updateMeasurementStatus causes.
        QSignalSpy changed(&measurement, &Measurement::measurementStatusChanged);
        QSignalSpy saves(&measurement, &Storable::persistentChanged);
        // A new measurement is pending, so a row that expects pending expects no change: the
        // update returns false and emits nothing. For {1, 0} it returns true and each signal comes
        // once.
        const bool rose = status != Measurement::MEASUREMENT_PENDING;
        QCOMPARE(measurement.updateMeasurementStatus(), rose);
        QCOMPARE(int(measurement.getStorableState()), status);
        QCOMPARE(changed.count(), rose ? 1 : 0);
        QCOMPARE(saves.count(), rose ? 1 : 0);
        // Rows that stay pending raise no save signal during the update, so the record is written
        // explicitly for the reload below.
        QVERIFY(measurement.saveToDisk());
    }
    // The status is the record's state.
    Measurement stored(nullptr, 0);
    QVERIFY(stored.loadManualFromDisk(recordFile()));
    QCOMPARE(int(stored.getStorableState()), status);
}

// The two columns ask the same kits about states 2 and 3, which shows that the answer depends on
// the state asked for.
void TestMeasurementKits::kitStateSummary_data()
{
    QTest::addColumn<KitStates>("states");
    QTest::addColumn<Measurement::StateStatus>("reached2");
    QTest::addColumn<Measurement::StateStatus>("reached3");

    // No kits means none, not completely: \"all of zero kits\" must not pass for a state reached.
    QTest::newRow("no kits") << KitStates {} << Measurement::STATUS_NONE << Measurement::STATUS_NONE;
    QTest::newRow("none reached 2") << KitStates {0, 1} << Measurement::STATUS_NONE
                                    << Measurement::STATUS_NONE;
    QTest::newRow("one reached 2") << KitStates {2, 0} << Measurement::STATUS_PARTLY
                                   << Measurement::STATUS_NONE;
    // Both 4 and 2 are at or beyond 2, hence completely; only 4 is beyond 3, hence partly.
    QTest::newRow("2 and beyond 3") << KitStates {4, 2} << Measurement::STATUS_COMPLETELY
                                    << Measurement::STATUS_PARTLY;
    QTest::newRow("all reached 3") << KitStates {3, 4} << Measurement::STATUS_COMPLETELY
                                   << Measurement::STATUS_COMPLETELY;
}

// Whether every, some or none of the general-recording kits has reached a state.
void TestMeasurementKits::kitStateSummary()
{
    QFETCH(KitStates, states);
    QFETCH(Measurement::StateStatus, reached2);
    QFETCH(Measurement::StateStatus, reached3);
    Measurement measurement(nullptr, kMeasurement);
    copyKitsInStates(measurement, states);
    QCOMPARE(measurement.isInKitState(2), reached2);
    QCOMPARE(measurement.isInKitState(3), reached3);
    // The variant for the screens returns the same answer as a plain int.
    QCOMPARE(measurement.isInKitStateQML(3), int(reached3));
}

// The status behaves like a high-water mark. State 3 lifts it to finished on the first update; the
// second update finds nothing higher and returns false. With the kit back at 0 the kits alone
// would mean pending, yet the status stays and no signal is sent.
void TestMeasurementKits::statusNeverFalls()
{
    Measurement measurement(nullptr, kMeasurement);
    const QList<Kit*> copies = copyKitsInStates(measurement, {3});
    QVERIFY(measurement.updateMeasurementStatus());
    QCOMPARE(int(measurement.getStorableState()), int(Measurement::MEASUREMENT_FINISHED));
    QVERIFY(!measurement.updateMeasurementStatus());

    // Kits set back to configured: the measurement stays finished.
    copies.first()->setKitAttribute(VantuKit::ATTR_KIT_STATE, int(VantuKit::STATE_CONFIGURED));
    QSignalSpy changed(&measurement, &Measurement::measurementStatusChanged);
    QVERIFY(!measurement.updateMeasurementStatus());
    QCOMPARE(int(measurement.getStorableState()), int(Measurement::MEASUREMENT_FINISHED));
    QCOMPARE(changed.count(), 0);
}

// Shows that a state change made on a copy reaches the measurement that holds it and gets the
// measurement's record written, without a call to saveToDisk.
void TestMeasurementKits::kitChangeSavesTheMeasurement()
{
    Measurement measurement(nullptr, kMeasurement);
    VantuKit kit(0x100);
    Kit* copy = measurement.copyKitToMeasurement(&kit);
    // Copying does not save the measurement; the caller does.
    QVERIFY(!QFileInfo::exists(recordFile()));
    QSignalSpy saves(&measurement, &Storable::persistentChanged);
    // Must be called on the copy; the session kit is a separate object that the measurement does
    // not hold.
    copy->setKitState(VantuKit::ATTR_KIT_STATE, int(VantuKit::STATE_RUNNING));
    QCOMPARE(saves.count(), 1);
    Measurement stored(nullptr, 0);
    QVERIFY(stored.loadManualFromDisk(recordFile()));
    // The id was so far only in memory, so finding it in the record shows that the kit change
    // wrote the whole measurement.
    QCOMPARE(stored.getKitIDsInMeasurement(), QList<quint64> {0x100});
}

// Logs the three signals into one list, because their order is part of what is promised: the save
// comes first, so whoever reacts to the new count or the deletion comes after it.
void TestMeasurementKits::removeKit()
{
    Measurement measurement(nullptr, kMeasurement);
    const QList<Kit*> copies = copyKitsInStates(measurement, {0, 0});
    QStringList order;
    connect(&measurement, &Storable::persistentChanged, this,
        [&order] { order.append(QStringLiteral("saved")); });
    connect(&measurement, &Measurement::numberOfKitsChanged, this,
        [&order] { order.append(QStringLiteral("count")); });
    connect(&measurement, &Measurement::kitInMeasurementDeleted, this,
        [&order] { order.append(QStringLiteral("deleted")); });

    // One text is a valid id that the measurement lacks, the other is no number at all. Both are
    // ignored without a signal, and so without a save.
    measurement.removeKit(QStringLiteral("ffff"));
    measurement.removeKit(QStringLiteral("not hex"));
    QVERIFY(order.isEmpty());

    // The text is read as hex, so \"100\" means kit 0x100 and not 100.
    measurement.removeKit(QStringLiteral("100"));
    QCOMPARE(order, (QStringList {QStringLiteral("saved"), QStringLiteral("count"),
                        QStringLiteral("deleted")}));
    QCOMPARE(measurement.getKitIDsInMeasurement(), QList<quint64> {0x101});
    QCOMPARE(*measurement.getKitList(), QList<Storable*> {copies.at(1)});
    // The copy and its file stay; whoever held it lets it go.
    QVERIFY(QFileInfo::exists(kitCopyFile(0x100)));
    // A removed copy may be deleted by its holder before the measurement goes; the measurement has
    // to cope with that when it is destroyed later.
    delete copies.at(0);

    // A kit whose copy could not be read still leaves the measurement.
    QVERIFY(writeFile(kitCopyFile(0x101), QByteArray("x")));
    // Rereading replaces the kit objects, so copies.at(1) must not be used from here on. The list
    // becomes empty, but the id 0x101 is still in the measurement.
    QVERIFY(measurement.loadKitsForMeasurement());
    QVERIFY(measurement.getKitList()->isEmpty());
    order.clear();
    measurement.removeKit(QStringLiteral("101"));
    // All three signals come again although there was no kit object to take out of the list.
    QCOMPARE(order.size(), 3);
    QCOMPARE(measurement.getNumberOfKitsInMeasurement(), 0);
}

// The text picks the branch in the test; \"listed\" matches none of them and covers kits that
// simply stay in the list until the end.
void TestMeasurementKits::kitsGoWithTheMeasurement_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("listed") << QStringLiteral("listed");
    QTest::newRow("removed") << QStringLiteral("removed");
    QTest::newRow("list cleared by the screen's model") << QStringLiteral("cleared");
    QTest::newRow("read again from the folder") << QStringLiteral("reloaded");
}

void TestMeasurementKits::kitsGoWithTheMeasurement()
{
    // However a kit object leaves the measurement's list, it is the measurement's: it goes
    // when the kits are read anew or with the measurement, and nothing of it is left over.
    QFETCH(QString, how);
    auto measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    // A QPointer turns null when its object is destroyed, which lets the test ask whether a kit is
    // still alive without touching freed memory.
    QList<QPointer<Kit>> kits;
    for (Kit* copy : copyKitsInStates(*measurement, {0, 0}))
        kits.append(copy);
    DevicesModel devices;
    VantuKitModel model(&devices, nullptr, true);
    if (how == QLatin1String("removed")) {
        // Takes only kit 0x100 out of the list. Both kits must still be alive afterwards, and both
        // must go with the measurement.
        measurement->removeKit(QStringLiteral("100"));
    } else if (how == QLatin1String("cleared")) {
        QVERIFY(model.loadKitsForMeasurement(measurement.get()));
        QCOMPARE(model.rowCount(), 2);
        kits.clear(); // the model read the kits anew
        for (Storable* item : *measurement->getKitList())
            kits.append(qobject_cast<Kit*>(item));
        // Called on the model, but it empties the list of the measurement that the model was
        // loaded from.
        model.clearKitsInMeasurementList();
        QVERIFY(measurement->getKitList()->isEmpty());
    } else if (how == QLatin1String("reloaded")) {
        QVERIFY(measurement->loadKitsForMeasurement());
        QCOMPARE(measurement->getKitList()->size(), 2);
        // No event loop runs here, so objects waiting for deleteLater are destroyed only when
        // these events are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<Kit>& before : qAsConst(kits))
            QVERIFY(before.isNull());
        kits.clear();
        for (Storable* item : *measurement->getKitList())
            kits.append(qobject_cast<Kit*>(item));
        // Leaves one reread kit in the list and one outside it, so the final check covers both
        // cases.
        measurement->removeKit(QStringLiteral("101"));
    }
    for (const QPointer<Kit>& kit : qAsConst(kits))
        QVERIFY(!kit.isNull()); // a processor or screen may still hold it
    measurement.reset();
    // Kits may be released through deleteLater, so the pending deletions are delivered before the
    // pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<Kit>& kit : qAsConst(kits))
        QVERIFY(kit.isNull());
}

// Copies three kits, damages the file of the middle one and rereads them, which shows the order of
// the list and that one bad file does not stop the others.
void TestMeasurementKits::reloadOrderAndUnreadableCopies()
{
    Measurement measurement(nullptr, kMeasurement);
    copyKitsInStates(measurement, {0, 1, 2});
    QCOMPARE(measurement.getKitIDsInMeasurement(), (QList<quint64> {0x100, 0x101, 0x102}));
    QVERIFY(writeFile(kitCopyFile(0x101), QByteArray("damaged")));

    QVERIFY(measurement.loadKitsForMeasurement());
    QList<quint64> listed;
    for (Storable* item : *measurement.getKitList())
        listed.append(qobject_cast<Kit*>(item)->getID());
    // Newest first: the reverse of the ids, without the copy that could not be read.
    QCOMPARE(listed, (QList<quint64> {0x102, 0x100}));
    // The damaged kit still counts: its id stays in the measurement, only its object is absent
    // from the list.
    QCOMPARE(measurement.getNumberOfKitsInMeasurement(), 3);
    // The first entry is now kit 0x102, created with state 2. The objects were read anew, so the
    // state comes from the file and not from memory.
    QCOMPARE(qobject_cast<Kit*>(measurement.getKitList()->first())->getKitAttribute(0).toInt(), 2);
}

// Asks first an empty measurement, then one with two kits. A lookup that finds nothing returns
// null and reports it as critical, so callers should expect a log line as well as the null.
void TestMeasurementKits::lookups()
{
    Measurement measurement(nullptr, kMeasurement);
    // Without kits the text is \"0\" and not empty, so a check for an empty string would miss this
    // case.
    QCOMPARE(measurement.getFirstKitIdInMeasurementString(), QStringLiteral("0"));
    OrvaniTest::expectMessage(QtCriticalMsg,
        QStringLiteral("Returning Null, Kit with id 4b17 not found in measurement 1a2b"));
    QCOMPARE(measurement.getKit(0x4b17), nullptr);

    const QList<Kit*> copies = copyKitsInStates(measurement, {0, 0});
    // Follows the order of copying, so it is the oldest kit, while the reread kit list starts with
    // the newest.
    QCOMPARE(measurement.getFirstKitIdInMeasurementString(), QStringLiteral("100"));
    QCOMPARE(measurement.getKit(0x101), copies.at(1));
}

// Follows a kit with one device from the session through the files into the list model that a
// screen shows, then lets the measurement go while the model lives on.
void TestMeasurementKits::kitModelShowsTheMeasurementsKits()
{
    DevicesModel devices;
    VantuKitModel model(&devices, nullptr, true);
    // Owned by the test and deleted at its end, not by the kit it is added to.
    auto* sensor = new OrvaniteDevice(0xb1, QStringLiteral("-"));
    VantuKit kit(0x4b17);
    kit.addDevice(sensor, OrvaniteDevice::HUMAN_POS_LEFT_HAND);
    kit.setKitAttribute(VantuKit::ATTR_KIT_STATE, int(VantuKit::STATE_STOPPED));
    {
        Measurement measurement(nullptr, kMeasurement);
        Kit* copy = measurement.copyKitToMeasurement(&kit);
        QVERIFY(copy);
        QVERIFY(measurement.saveToDisk());
    }

    auto measurement = std::make_unique<Measurement>(nullptr, 0);
    QVERIFY(measurement->loadManualFromDisk(recordFile()));
    QVERIFY(model.loadKitsForMeasurement(measurement.get()));
    QCOMPARE(model.rowCount(), 1);
    // Loading links both ways: the model shows the measurement's kits and the measurement knows
    // its model, which it needs in order to empty the model later.
    QCOMPARE(measurement->getKitInMeasurementModel(), &model);
    auto* shown = qobject_cast<VantuKit*>(model.getKitByIndex(0));
    QVERIFY(shown);
    // The devices come back with the kit, found by their serials in the stored copy.
    QCOMPARE(shown->getKitDeviceSerials(), QList<quint64> {0xb1});

    // Once every device of the kit is uploaded into the measurement, the kit is uploaded.
    measurement->addUploadedDevice(0xb1);
    // The kit has the single device 0xb1, so one upload completes it and the state goes from
    // stopped, 2, to uploaded, 3.
    QCOMPARE(shown->getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), int(VantuKit::STATE_UPLOADED));
    // The reread kit has device objects of its own, apart from sensor. They are deleted here while
    // shown is still valid, as it goes with the measurement.
    qDeleteAll(shown->getDevices());

    // The model lets go of the list when the measurement goes.
    measurement.reset();
    QCOMPARE(model.rowCount(), 0);
    delete sensor;
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included here, after the class.
ORVANI_TEST_MAIN(TestMeasurementKits)
#include "tst_measurementkits.moc"
