/*
 * Tests the list model of kits: per-kit answers such as online, charged and available, the
 * counters over the selected kits, selection, lookups by id text, and filling the list from a
 * measurement or from disk. The model takes a device's state from the DevicesModel by serial, not
 * from the member copies in the kits, so the tests change live sensors and then look at the
 * counters. Before each test, init builds a fresh DevicesModel and a KitModel on top of it with a
 * consistency checker; the helpers sensor() and kit() fill both from short texts. A device change
 * or forceUpdate runs the counter pass; changes made on a kit directly wait for the next one.
 */
#include "DeviceTestSupport.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThreadPool>

using DeviceTest::FolderMeasurement;
using DeviceTest::Session;

namespace {

// The seven counters, in the order their notifiers are emitted.
struct Counters
{
    int running, online, ready, charged, memory, number, runningOther;
    bool operator==(const Counters& o) const
    {
        return running == o.running && online == o.online && ready == o.ready
            && charged == o.charged && memory == o.memory && number == o.number
            && runningOther == o.runningOther;
    }
};

// The values are filled in by position, so their order has to follow the members of Counters; two
// swapped entries would compile and compare wrongly.
Counters countersOf(const KitModel& model)
{
    return {model.getSelectedKitsRunning(), model.getSelectedKitsOnline(),
        model.getSelectedKitsReady(), model.getSelectedKitsCharged(),
        model.getSelectedKitsFullestMemory(), model.getSelectedKitsNumber(),
        model.getSelectedKitsRunningOtherMeasurement()};
}

// Qt Test finds this overload by argument lookup and uses it to print both sides when a QCOMPARE
// of counters fails. The returned text is allocated with new[], and Qt Test frees it.
char* toString(const Counters& c)
{
    return QTest::toString(QStringLiteral("running %1 online %2 ready %3 charged %4 memory %5 "
                                          "number %6 other %7")
                               .arg(c.running)
                               .arg(c.online)
                               .arg(c.ready)
                               .arg(c.charged)
                               .arg(c.memory)
                               .arg(c.number)
                               .arg(c.runningOther));
}

OrvaniteDevice::DeviceState stateNamed(const QString& name)
{
    static const QHash<QString, OrvaniteDevice::DeviceState> states {
        {QStringLiteral("init"), OrvaniteDevice::STATE_INIT},
        {QStringLiteral("idle"), OrvaniteDevice::STATE_IDLE},
        {QStringLiteral("wait"), OrvaniteDevice::STATE_WAIT_RECORD},
        {QStringLiteral("running"), OrvaniteDevice::STATE_RUNNING},
        {QStringLiteral("lowbat"), OrvaniteDevice::STATE_LOW_BATTERY},
        {QStringLiteral("gone"), OrvaniteDevice::STATE_NOT_CONNECTED},
    };
    // An unknown or missing name gives the init state, so a typing mistake in a spec does not fail
    // here but shows up as a kit that is neither idle nor running.
    return states.value(name, OrvaniteDevice::STATE_INIT);
}

} // namespace

// Live sensors and kits over them. The sensors are copies of device records, so setting them
// up writes no files; kit files are written where a test needs them.
class TestKitModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void status_data();
    void status();
    void counters_data();
    void counters();
    void countersAnnounceOnlyChanges();
    void countersFollowDevicesComingAndGoing();
    void countersEqualAFullPass();
    void selection();
    void lookups();
    void kitsOfAMeasurement();
    void measurementGoneWhileShown();
    void reloadStorables_data();
    void reloadStorables();

private:
    // A sensor: "on" or "off", a state name, millivolts and a memory level, e.g.
    // "on idle 3900 20". Serials are given in order from 0x100.
    OrvaniteDevice* sensor(const QString& spec)
    {
        // Parts left out at the end take defaults: "on idle" means 4000 mV and memory level 0. An
        // empty spec would give an offline sensor in the init state.
        const QStringList parts = spec.split(QLatin1Char(' '));
        std::unique_ptr<OrvaniteDevice> blank(new OrvaniteDevice());
        // The clone is what the test works with; the blank record it was made from is deleted at
        // the end of this function.
        OrvaniteDevice* device = blank->clone();
        // The size is read before the device is appended, so the first sensor of a test gets 0x100
        // and the second 0x101. Tests rely on these numbers when they look a sensor up by serial.
        device->setSerial(0x100 + quint64(liveDevices.size()));
        device->setOnline(parts.value(0) == QLatin1String("on"));
        device->setState(stateNamed(parts.value(1)));
        device->setBatVoltage(quint16(parts.value(2, QStringLiteral("4000")).toUInt()));
        device->setMemoryLevel(quint8(parts.value(3).toUInt()));
        liveDevices.append(device);
        // Goes in at row 0, so rows run from the newest sensor to the oldest, the reverse of
        // liveDevices.
        devices->prependItem(device);
        return device;
    }

    // A kit of sensors given as specs separated by ";"; "missing" is a serial the devices model
    // does not list.
    VantuKit* kit(const QString& specs, KitModel* model = nullptr)
    {
        // Ids start at 0x4000 and follow the order of creation, which is why tests can use texts
        // such as "4000" and "4001".
        auto* kit = new VantuKit(0x4000 + quint64(allKits.size()));
        allKits.append(kit);
        // Empty parts are skipped, so an empty text gives a kit without members and not one with a
        // blank sensor.
        for (const QString& spec : specs.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (spec == QLatin1String("missing")) {
                // The kit copies the device it is given, so this one may go at the end of the
                // block. It never enters the devices model, which is what makes its serial 0xdead
                // unknown there.
                std::unique_ptr<OrvaniteDevice> absent(new OrvaniteDevice());
                absent->setSerial(0xdead);
                kit->addDevice(absent.get(), OrvaniteDevice::HUMAN_POS_LEFT_HAND);
            } else {
                // Creates a live sensor as a side effect, with the next free serial; kits made
                // this way do not share sensors.
                kit->addDevice(sensor(spec), OrvaniteDevice::HUMAN_POS_LEFT_HAND);
            }
        }
        if (model)
            model->addKit(kit);
        return kit;
    }

    std::unique_ptr<Session> session;
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<KitModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QList<OrvaniteDevice*> liveDevices;
    QList<VantuKit*> allKits;
};

void TestKitModel::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestKitModel::init()
{
    session->clear();
    // The devices model comes first because the kit model is built on it and keeps using it.
    devices = std::make_unique<DevicesModel>();
    model = std::make_unique<KitModel>(devices.get(), nullptr, false);
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestKitModel::cleanup()
{
    // Taken down from the top: the checker watches the kit model, which uses the devices model,
    // and both list objects that they don't own here. Kits and sensors go last, when no model can
    // touch them any more.
    tester.reset();
    model.reset();
    devices.reset();
    DeviceTest::deleteKits(allKits);
    qDeleteAll(liveDevices);
    // Also starts the serials over at 0x100 for the next test, since they are derived from the
    // length of this list.
    liveDevices.clear();
}

// Each row gives a kit and its answer to five questions, none, partly or fully, according to how
// many of its devices fit. The last column, available, is true when the kit is fully online, fully
// charged and fully idle.
void TestKitModel::status_data()
{
    QTest::addColumn<QString>("kit");
    QTest::addColumn<int>("online");
    QTest::addColumn<int>("charged");
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("init");
    QTest::addColumn<bool>("available");

    const int none = KitModel::KIT_NONE;
    const int partly = KitModel::KIT_PARTLY;
    const int fully = KitModel::KIT_FULLY;
    QTest::newRow("no devices") << "" << none << none << none << none << none << false;
    QTest::newRow("ready") << "on idle 3900;on idle 3700" << fully << fully << fully << none << none
                           << true;
    // 3.6 V is not charged.
    QTest::newRow("one at 3.6 V") << "on idle 3700;on idle 3600" << fully << partly << fully << none
                                  << none << false;
    QTest::newRow("one offline") << "on idle 3900;off gone 3900" << partly << fully << partly
                                 << none << none << false;
    // The charge is judged by voltage alone: devices that are offline at 3900 mV still count as
    // charged, while the kit as a whole is not available.
    QTest::newRow("all offline") << "off gone 3900;off gone 3900" << none << fully << none << none
                                 << none << false;
    QTest::newRow("recording") << "on running 3900;on running 3900" << fully << fully << none
                               << fully << none << false;
    // Waiting to record is a state of its own here, so one running and one waiting device make the
    // kit partly running. The counters further down treat a waiting kit as running.
    QTest::newRow("recording and waiting")
        << "on running 3900;on wait 3900" << fully << fully << none << partly << none << false;
    // A device the devices model does not list reads as offline, in state 0, at 0 V.
    QTest::newRow("device not listed")
        << "on idle 3900;missing" << partly << partly << partly << none << partly << false;
}

void TestKitModel::status()
{
    QFETCH(QString, kit);
    // The fetched text is also called kit and hides the helper, hence the explicit this.
    VantuKit* subject = this->kit(kit, model.get());
    // The kit is not selected and no counter pass is requested: these questions are answered from
    // the live devices on the spot.
    QTEST(int(model->isKitOnline(subject)), "online");
    QTEST(int(model->areKitDevicesCharged(subject)), "charged");
    QTEST(int(model->isKitInDeviceState(subject, OrvaniteDevice::STATE_IDLE)), "idle");
    QTEST(int(model->isKitInDeviceStateQML(subject, OrvaniteDevice::STATE_RUNNING)), "running");
    QTEST(int(model->isKitInDeviceState(subject, OrvaniteDevice::STATE_INIT)), "init");
    // The question can be asked with a pointer, with the id or with the id as text, and the
    // answers have to agree.
    QTEST(model->isKitAvailable(subject), "available");
    QTEST(model->isKitAvailable(subject->getID()), "available");
    QTEST(int(model->isKitOnlineQML(subject->getName())), "online");

    // Unknown kits give neutral answers.
    QCOMPARE(model->isKitOnline(nullptr), KitModel::KIT_NONE);
    QCOMPARE(model->isKitOnline(quint64(0x99)), KitModel::KIT_NONE);
    QVERIFY(!model->isKitAvailable(nullptr));
}

// One row is a set of kits with their selection and the expected counters. The first flag says
// whether the model shows a measurement's kits, where the selection is ignored.
void TestKitModel::counters_data()
{
    QTest::addColumn<bool>("inMeasurement");
    QTest::addColumn<QStringList>("kits");
    QTest::addColumn<QList<bool>>("selected");
    QTest::addColumn<QList<int>>("expected"); // running online ready charged memory number other

    // A kit without devices adds to the number of selected kits and to nothing else; in particular
    // it is not online or ready.
    QTest::newRow("empty kit") << false << QStringList {""} << QList<bool> {true}
                               << QList<int> {0, 0, 0, 0, 0, 1, 0};
    // One running device is enough for the kit to count as running, and as running in another
    // measurement. The idle one doesn't make it ready, so its memory is not looked at either.
    QTest::newRow("recording") << false << QStringList {"on running 3900;on idle 3900"}
                               << QList<bool> {true} << QList<int> {1, 1, 0, 1, 0, 1, 1};
    QTest::newRow("waiting") << false << QStringList {"on wait 3900"} << QList<bool> {true}
                             << QList<int> {1, 1, 0, 1, 0, 1, 1};
    QTest::newRow("ready") << false << QStringList {"on idle 3900 20;on idle 3800 55"}
                           << QList<bool> {true} << QList<int> {0, 1, 1, 1, 55, 1, 0};
    // A kit counts as online only with every device online. Once it isn't, it also drops out of
    // the charged count, although both devices stand at 3900 mV.
    QTest::newRow("offline member") << false << QStringList {"on idle 3900;off gone 3900"}
                                    << QList<bool> {true} << QList<int> {0, 0, 0, 0, 0, 1, 0};
    QTest::newRow("unselected") << false << QStringList {"on idle 3900 20"} << QList<bool> {false}
                                << QList<int> {0, 0, 0, 0, 0, 0, 0};
    // The running kit has the highest level, 90, but memory is taken from ready kits alone, so the
    // result is 70 and not 90.
    QTest::newRow("fullest memory of ready kits")
        << false << QStringList {"on idle 3900 20", "on idle 3900 70", "on running 3900 90"}
        << QList<bool> {true, true, true} << QList<int> {1, 3, 2, 3, 70, 3, 1};
    // Neither kit is selected, yet both are counted. The second is online and running but at 3500
    // mV not charged, so charged is 1 while online is 2.
    QTest::newRow("in measurement, all count")
        << true << QStringList {"on idle 3900 20", "on running 3500"} << QList<bool> {false, false}
        << QList<int> {1, 2, 1, 1, 20, 2, 1};
}

void TestKitModel::counters()
{
    QFETCH(bool, inMeasurement);
    QFETCH(QStringList, kits);
    QFETCH(QList<bool>, selected);
    QFETCH(QList<int>, expected);
    // The checker refers to the model about to be replaced and must go first; a new one is
    // attached to the new model below.
    tester.reset();
    model = std::make_unique<KitModel>(devices.get(), nullptr, inMeasurement);
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < kits.size(); ++i)
        kit(kits.at(i), model.get())->setSelected(selected.at(i));
    // Selecting a kit on the kit itself does not start a recount, so the pass has to be requested
    // before the counters are read.
    model->forceUpdate();
    const Counters counted = countersOf(*model);
    QCOMPARE(counted,
        (Counters {expected[0], expected[1], expected[2], expected[3], expected[4], expected[5],
            expected[6]}));
    // The same numbers have to reach QML, which reads them as properties under other names than
    // the getters.
    QCOMPARE(model->property("MemoryLevel").toInt(), expected[4]);
    QCOMPARE(model->property("SelectedKitsNumber").toInt(), expected[5]);
}

// A notifier must fire when its counter changes and stay quiet otherwise, since QML evaluates its
// bindings again on each signal. The signals are recorded by name in the order they arrive, and
// that order is checked too.
void TestKitModel::countersAnnounceOnlyChanges()
{
    VantuKit* subject = kit(QStringLiteral("on idle 3900 30;on idle 3900 10"), model.get());
    QStringList announced;
    const QList<QPair<const char*, void (KitModel::*)()>> notifiers {
        {"running", &KitModel::selectedKitsRunningChanged},
        {"online", &KitModel::selectedKitsOnlineChanged},
        {"ready", &KitModel::selectedKitsReadyChanged},
        {"charged", &KitModel::selectedKitsChargedChanged},
        {"memory", &KitModel::selectedKitsMemoryChanged},
        {"number", &KitModel::selectedKitsNumberChanged},
        {"other", &KitModel::selectedKitsRunningOtherMeasurementChanged},
    };
    for (const auto& notifier : notifiers) {
        const QString name = QString::fromLatin1(notifier.first);
        // The name is captured by value because it belongs to one turn of the loop; the list is
        // captured by reference so that all notifiers write to the same one.
        connect(model.get(), notifier.second, this, [&announced, name] { announced << name; });
    }

    // Selecting through the model recounts at once.
    model->setKitSelected(subject, true);
    // Running and other stay at 0 and are not announced. The other five change from 0, memory to
    // 30, the larger of the two levels 30 and 10.
    QCOMPARE(announced, QStringList({"online", "ready", "charged", "memory", "number"}));
    announced.clear();
    model->forceUpdate();
    QCOMPARE(announced, QStringList {});

    // A device change recounts; the row of the kit holding it is refreshed.
    QSignalSpy kitRow(model.get(), &QAbstractItemModel::dataChanged);
    // The first device starts recording: running and other go from 0 to 1, ready drops to 0, and
    // with no ready kit left memory falls from 30 to 0. Online and charged keep their value and
    // stay silent.
    liveDevices.first()->setState(OrvaniteDevice::STATE_RUNNING);
    QCOMPARE(announced, QStringList({"running", "ready", "memory", "other"}));
    QCOMPARE(kitRow.count(), 1);
    QCOMPARE(countersOf(*model), (Counters {1, 1, 0, 1, 0, 1, 1}));

    // A device taking another serial leaves the kit of its old one.
    announced.clear();
    // The kit still lists serial 0x101, which no live device has now, so that member reads as
    // offline. The kit stops counting as online, and with that as running and charged, even though
    // its first device is still recording.
    liveDevices.at(1)->setSerial(0x999);
    QCOMPARE(announced, QStringList({"running", "online", "charged", "other"}));
    QCOMPARE(countersOf(*model), (Counters {0, 0, 0, 0, 0, 1, 0}));
    liveDevices.at(1)->setSerial(0x101);
    QCOMPARE(countersOf(*model), (Counters {1, 1, 0, 1, 0, 1, 1}));

    // A change of a device in no kit refreshes no kit row and changes no counter.
    announced.clear();
    kitRow.clear();
    // 3000 mV would end the charged state if this device belonged to the kit, so unchanged
    // counters show that it isn't counted in by mistake.
    sensor(QStringLiteral("on idle 3900"))->setBatVoltage(3000);
    QCOMPARE(announced, QStringList {});
    QCOMPARE(kitRow.count(), 0);
}

void TestKitModel::countersFollowDevicesComingAndGoing()
{
    VantuKit* subject = kit(QStringLiteral("on idle 3900;missing"), model.get());
    // Belongs to no kit. Its changes serve to start a counter pass without touching the kit under
    // test.
    OrvaniteDevice* bystander = sensor(QStringLiteral("on idle 3900"));
    model->setKitSelected(subject, true);
    QCOMPARE(countersOf(*model), (Counters {0, 0, 0, 0, 0, 1, 0}));

    // The missing sensor appears; the next device change counts the kit as ready.
    std::unique_ptr<OrvaniteDevice> blank(new OrvaniteDevice());
    OrvaniteDevice* arrived = blank->clone();
    // Entered in the list by hand, since sensor() would have given it the next serial and not the
    // 0xdead the kit is waiting for.
    liveDevices.append(arrived);
    arrived->setSerial(0xdead);
    arrived->setOnline(true);
    // No voltage is set: the expected charged count of 1 shows that a new record's default voltage
    // already counts as charged.
    arrived->setState(OrvaniteDevice::STATE_IDLE);
    devices->prependItem(arrived);
    bystander->setBatVoltage(3950);
    QCOMPARE(countersOf(*model), (Counters {0, 1, 1, 1, 0, 1, 0}));

    // And it goes again.
    devices->setEraseFileOnRemove(false);
    QVERIFY(devices->removeRow(0));
    // The new value has to differ from 3950, as an unchanged voltage would not announce anything
    // and no pass would run.
    bystander->setBatVoltage(3900);
    QCOMPARE(countersOf(*model), (Counters {0, 0, 0, 0, 0, 1, 0}));
}

// Guards the shortcut of recounting only what a device change touches. The model under test is
// driven by signals, while the reference is told to count everything before each comparison.
void TestKitModel::countersEqualAFullPass()
{
    // Random device, kit and list changes. After each one that reaches the counter pass, the
    // counters must equal those of a second model that recounts every kit from scratch.
    QRandomGenerator random(20180606);
    const QStringList states {"idle", "running", "wait", "lowbat", "gone", "init"};
    auto randomSpec = [&] {
        // Three sensors in four are online; voltages run from 3400 to 4099 mV, on both sides of
        // the charge limit, and memory levels from 0 to 99.
        return QStringLiteral("%1 %2 %3 %4")
            .arg(random.bounded(4) ? "on" : "off")
            .arg(states.at(random.bounded(states.size())))
            .arg(3400 + random.bounded(700))
            .arg(random.bounded(100));
    };
    for (int i = 0; i < 12; ++i)
        sensor(randomSpec());
    KitModel reference(devices.get(), nullptr, false);
    for (int k = 0; k < 8; ++k) {
        auto* subject = new VantuKit(0x5000 + quint64(k));
        allKits.append(subject);
        // One to four members, drawn with repetition: the same sensor may be in a kit twice and in
        // several kits, so one device change can affect more than one kit.
        for (int m = 1 + random.bounded(4); m > 0; --m)
            subject->addDevice(liveDevices.at(random.bounded(liveDevices.size())),
                OrvaniteDevice::HUMAN_POS_LEFT_HAND);
        subject->setSelected(random.bounded(2));
        // Both models list the same kit objects, so selection and membership are the same for both
        // and a difference can only come from the counting.
        model->addKit(subject);
        reference.addKit(subject);
    }
    model->forceUpdate();

    for (int step = 0; step < 400; ++step) {
        // The kit members are copies: the model reads the live devices of the devices model.
        const int listed = devices->rowCount();
        OrvaniteDevice* device = devices->getDeviceByIndex(random.bounded(listed));
        VantuKit* subject = allKits.at(random.bounded(allKits.size()));
        // Seven of the twelve values alter kits or the device list first; the other five leave the
        // step with just the device change below.
        switch (random.bounded(12)) {
        case 0:
            model->setKitSelected(subject, !subject->isSelected());
            break;
        case 1:
            // Selection and membership changed on the kit itself: counted at the next pass.
            subject->setSelected(!subject->isSelected());
            break;
        case 2:
            subject->addDevice(device, OrvaniteDevice::HUMAN_POS_LEFT_HAND);
            break;
        case 3:
            if (!subject->getDevices().isEmpty())
                subject->removeDevice(subject->getKitDeviceSerials().first());
            break;
        case 4: {
            // A kit member's sensor takes another serial.
            const QList<quint64> members = subject->getKitDeviceSerials();
            // Null when the drawn member's sensor is not listed, either because it was removed or
            // because it has taken another serial.
            OrvaniteDevice* holder = members.isEmpty()
                ? nullptr
                : devices->getDeviceBySerial(members.at(random.bounded(members.size())));
            if (holder)
                holder->setSerial(0x100 + quint64(random.bounded(20)));
            break;
        }
        case 5:
            // Keeps at least four devices in the list, so that the random row drawn below always
            // exists.
            if (listed > 4) {
                devices->setEraseFileOnRemove(false);
                devices->removeRow(random.bounded(listed));
            }
            break;
        case 6:
            sensor(randomSpec());
            break;
        default:
            break;
        }
        // Every step ends with a real change of a live device, which runs the pass.
        device = devices->getDeviceByIndex(random.bounded(devices->rowCount()));
        switch (random.bounded(4)) {
        case 0:
            device->setOnline(!device->getOnline());
            break;
        case 1: {
            OrvaniteDevice::DeviceState state = device->getState();
            // Drawing goes on until the state differs; setting the same state again would announce
            // nothing, and the model would lag behind the reference.
            while (state == device->getState())
                state = stateNamed(states.at(random.bounded(states.size())));
            device->setState(state);
            break;
        }
        case 2:
            // Adds 1 to 300 and wraps at 4100, so the value always changes and stays in range:
            // 4099 plus 1 becomes 0, and 4000 plus 300 becomes 200.
            device->setBatVoltage(
                quint16(device->getBatVoltage() + 1 + random.bounded(300)) % 4100);
            break;
        default:
            // Adds 1 to 98 and wraps at 100, which can never give the old level back: 99 plus 98
            // is 197, which becomes 97.
            device->setMemoryLevel(
                quint8((device->getMemoryLevel() + 1 + random.bounded(98)) % 100));
            break;
        }
        // Only the reference is forced. Forcing the model as well would hide a change that its own
        // pass has missed.
        reference.forceUpdate();
        QCOMPARE(countersOf(*model), countersOf(reference));
    }
}

// Covers the ways to select several kits at once. Each of them sets the selection of every kit in
// the list, so kits that don't qualify are deselected, and the counters are up to date when the
// call returns.
void TestKitModel::selection()
{
    VantuKit* ready = kit(QStringLiteral("on idle 3900"), model.get());
    VantuKit* busy = kit(QStringLiteral("on running 3900"), model.get());
    VantuKit* alsoReady = kit(QStringLiteral("on idle 3800"), model.get());

    model->setAllKitsSelected(true);
    QCOMPARE(model->getSelectedKitsNumber(), 3);
    // The base model has no roles of its own and returns an invalid value for a valid row; this
    // must not change when kits are selected.
    QCOMPARE(model->data(model->index(0, 0), Qt::DisplayRole), QVariant());

    // Null means that there is no measurement to leave kits out for. The recording kit was
    // selected by the call before and has to lose its selection here.
    model->setAvailableKitsSelected(nullptr);
    QVERIFY(ready->isSelected());
    QVERIFY(!busy->isSelected());
    QVERIFY(alsoReady->isSelected());
    QCOMPARE(model->getSelectedKitsNumber(), 2);
    QCOMPARE(model->getSelectedKitsReady(), 2);

    // A kit already in the measurement is never selected again.
    FolderMeasurement measurement(0x77);
    // The measurement gets a copy, not this object, so the model has to recognise the kit by its
    // id.
    QVERIFY(measurement.copyKitToMeasurement(ready));
    model->setAvailableKitsSelected(&measurement);
    QVERIFY(!ready->isSelected());
    QVERIFY(!busy->isSelected());
    QVERIFY(alsoReady->isSelected());

    // This variant asks only whether the kit is in the measurement and not whether it is
    // available, so the recording kit is selected as well.
    model->setAllKitsNotInMeasurementSelected(&measurement);
    QVERIFY(!ready->isSelected());
    QVERIFY(busy->isSelected());
    QVERIFY(alsoReady->isSelected());
    QCOMPARE(model->getSelectedKitsNumber(), 2);
    QCOMPARE(model->getSelectedKitsRunning(), 1);
}

// Covers access by row, id and id text, mostly as QML uses it. Unknown ids, texts that are no
// number and rows out of range have to give an empty answer, never a failure.
void TestKitModel::lookups()
{
    VantuKit* first = kit(QStringLiteral("on idle 3900"), model.get());
    VantuKit* second = kit(QString(), model.get());
    second->setKitAttribute(0, 2);

    // New kits are put at the front: the second kit, 0x4001, is in row 0 and the first, 0x4000, in
    // row 1.
    QCOMPARE(model->getKitByIndex(0), second);
    QCOMPARE(model->getKitByIndex(2), nullptr);
    QCOMPARE(model->getKitByID(first->getID()), first);
    QCOMPARE(model->getKitIndexByIdQML(QStringLiteral("4000")), 1);
    QCOMPARE(model->getKitIndexByIdQML(QStringLiteral("nonsense")), -1);
    QCOMPARE(model->getKitIDs(), QStringList({"4001", "4000"}));
    QCOMPARE(model->property("KitIDs").toStringList(), QStringList({"4001", "4000"}));
    QCOMPARE(model->property("Count").toInt(), 2);

    Kit* byText = model->getKitByIdString(QStringLiteral("4000"));
    QCOMPARE(byText, first);
    // An object without a parent that is returned to QML would by default belong to the QML
    // engine, which could then delete it while the model still lists it. C++ ownership has to be
    // set explicitly.
    QCOMPARE(QQmlEngine::objectOwnership(byText), QQmlEngine::CppOwnership);
    QCOMPARE(model->getKitByIdString(QStringLiteral("5")), nullptr);

    // The text here is a device serial in hex, not a kit id: 0x100 is the sensor of the first kit,
    // and no kit holds 0x101.
    QVERIFY(model->contains(QStringLiteral("100")));
    QVERIFY(!model->contains(QStringLiteral("101")));

    // A state never written counts as state 0.
    QCOMPARE(int(model->getKitNumberInState(0, 0)), 1);
    // The second kit had its attribute 0 set to 2 above, so each of the two states is counted
    // once.
    QCOMPARE(int(model->getKitNumberInState(0, 2)), 1);

    // Unknown ids give an empty text, not an invalid value.
    for (const QString& id : {QString(), QStringLiteral("ffff")}) {
        const QVariant value = model->getDataByID(id, 257);
        QCOMPARE(value.userType(), int(QMetaType::QString));
        QCOMPARE(value.toString(), QString());
    }
    QCOMPARE(model->getDataByID(QStringLiteral("4000"), 257), QVariant()); // the base has no roles

    model->setKitAttributeQML(QStringLiteral("4000"), 1, QStringLiteral("true"));
    QCOMPARE(model->getKitAttributeQML(QStringLiteral("4000"), 1), QStringLiteral("true"));
    QCOMPARE(model->getKitAttributeQML(QStringLiteral("ffff"), 1), QString());
    // Writing to an unknown kit is ignored; the call is here to show that it does no harm.
    model->setKitAttributeQML(QStringLiteral("ffff"), 1, QStringLiteral("x"));
    QCOMPARE(model->kitStateToString(3), QStringLiteral("Unknown Kit State"));

    QSignalSpy state(first, &Kit::kitStateChanged);
    // Unlike setKitState on the kit, which announces each call, this function compares first and
    // passes on real changes alone.
    model->setNewKitState(first, 0, 0); // never written reads as 0: no change
    QCOMPARE(state.count(), 0);
    model->setNewKitState(first, 0, 1);
    QCOMPARE(state.count(), 1);
    QVERIFY(!model->hasDataForTrack(QStringLiteral("4000"), 0x0110)); // no measurement shown
}

// Follows a measurement's kits through the model: copied in, shown, counted, changed, cleared and
// read back from the folder. The kits made here are not added to the fixture's model; their copies
// are what is shown.
void TestKitModel::kitsOfAMeasurement()
{
    VantuKit* recorded = kit(QStringLiteral("on idle 3900 40;on idle 3800 10"));
    VantuKit* other = kit(QStringLiteral("on running 3900"));
    FolderMeasurement measurement(0xabc);
    QVERIFY(measurement.copyKitToMeasurement(recorded));
    QVERIFY(measurement.copyKitToMeasurement(other));

    KitModel shown(devices.get(), nullptr, true);
    QAbstractItemModelTester check(&shown);
    // Both spies are attached before the load, because the load itself has to announce the new
    // count and the kit states once each.
    QSignalSpy count(&shown, &StandardModel::modelCountChanged);
    QSignalSpy states(&shown, &KitModel::kitStateChanged);
    QVERIFY(shown.loadKitsForMeasurement(&measurement));
    QCOMPARE(count.count(), 1);
    QCOMPARE(states.count(), 1);
    // The model takes over the measurement's list itself and not a copy of it, so later changes to
    // that list are changes to what is shown. The measurement in turn gets a pointer to the model.
    QCOMPARE(shown.getDataList(), measurement.getKitList());
    QCOMPARE(measurement.kitModel, &shown);
    QStringList ids = shown.getKitIDs();
    // Sorted because the order in which kits are listed is not what is tested here.
    ids.sort();
    QCOMPARE(ids, QStringList({"4000", "4001"}));
    QCOMPARE(session->files(QStringLiteral("Data/abc")), QStringList({"4000.bxvk", "4001.bxvk"}));

    // Every kit of a measurement counts, selected or not.
    shown.forceUpdate();
    // Both kits are online and charged. The first is ready with the fuller device at 40, the
    // second is running, which gives 1 running, 2 online, 1 ready, 2 charged, memory 40 and 1
    // running elsewhere.
    QCOMPARE(countersOf(shown), (Counters {1, 2, 1, 2, 40, 2, 1}));

    // The kits' state changes reach the screens through the model.
    shown.getKitByIdString(QStringLiteral("4000"))->setKitState(0, 1);
    QCOMPARE(states.count(), 2);

    // Data for sensor 0x101, the second device of kit 4000. One member with data is enough for the
    // kit to have the track, while another track or another kit's sensors don't match.
    measurement.samples.insert(qMakePair(quint64(0x101), 0x0110), 12);
    QVERIFY(shown.hasDataForTrack(QStringLiteral("4000"), 0x0110));
    QVERIFY(!shown.hasDataForTrack(QStringLiteral("4000"), 0x0111));
    QVERIFY(!shown.hasDataForTrack(QStringLiteral("4001"), 0x0110));

    // No measurement keeps the list shown and still announces.
    QVERIFY(shown.loadKitsForMeasurement(nullptr));
    QCOMPARE(count.count(), 2);
    QCOMPARE(states.count(), 3);
    QCOMPARE(shown.rowCount(), 2);

    // Clearing empties the measurement's own list; kits and files stay.
    const QList<QPointer<Storable>> cleared(
        measurement.getKitList()->cbegin(), measurement.getKitList()->cend());
    shown.clearKitsInMeasurementList();
    QCOMPARE(shown.rowCount(), 0);
    QVERIFY(measurement.getKitList()->isEmpty());
    QCOMPARE(session->files(QStringLiteral("Data/abc")), QStringList({"4000.bxvk", "4001.bxvk"}));
    for (const QPointer<Storable>& kit : cleared) {
        QVERIFY(kit);
        delete kit.data(); // listed nowhere any more: the test's to delete
    }

    // Loading again reads the copies back from the measurement's folder.
    QVERIFY(shown.loadKitsForMeasurement(&measurement));
    QCOMPARE(shown.rowCount(), 2);
    // The value 1 is the state set on the earlier copy, now deleted, so it must have come from the
    // file in the measurement folder.
    QCOMPARE(shown.getKitByIdString(QStringLiteral("4000"))->getKitAttribute(0), QVariant(1));
    for (Storable* copy : *measurement.getKitList())
        qDeleteAll(static_cast<VantuKit*>(copy)->getDevices());
}

// The measurement is destroyed while its kits are on screen. The model shares the measurement's
// list, so it has to let go of it when the measurement ends.
void TestKitModel::measurementGoneWhileShown()
{
    VantuKit* recorded = kit(QStringLiteral("on idle 3900"));
    KitModel shown(devices.get(), nullptr, true);
    QAbstractItemModelTester check(&shown);
    {
        // Lives in a block of its own, so it is destroyed before the model that shows its kits.
        FolderMeasurement measurement(0xdef);
        measurement.copyKitToMeasurement(recorded);
        QVERIFY(shown.loadKitsForMeasurement(&measurement));
        QCOMPARE(shown.rowCount(), 1);
    }
    // The list shown was the measurement's: the model must not keep it.
    QCOMPARE(shown.rowCount(), 0);
    // Starts a counter pass after the list has gone. A pointer to the old list kept by the model
    // would be followed here.
    liveDevices.first()->setState(OrvaniteDevice::STATE_RUNNING);
    QCOMPARE(shown.getSelectedKitsNumber(), 0);
}

// The columns are the edition, the ids expected in the list and the number of reloads started one
// straight after the other.
void TestKitModel::reloadStorables_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("reloads");

    QTest::newRow("general recording")
        << int(OrvaniHelper::VANTU) << QStringList({"4000", "4001"}) << 1;
    // The first scan's kits arrive after the second reload has cleared the list.
    QTest::newRow("two reloads in a row")
        << int(OrvaniHelper::VANTU) << QStringList({"4000", "4001"}) << 2;
    // An edition that no kit class belongs to: the old list is still cleared, and nothing is
    // loaded although two kit files exist.
    QTest::newRow("no kit class") << 7 << QStringList {} << 1;
}

void TestKitModel::reloadStorables()
{
    QFETCH(int, edition);
    // These kits belong to no model; saving them provides the two files, 4000 and 4001, that the
    // reload is to find.
    kit(QStringLiteral("on idle 3900"))->saveToDisk();
    kit(QString())->saveToDisk();
    Session::setEdition(edition);

    // Without a kit listed beforehand, an edition that loads nothing would start with an empty
    // list and pass even if the clearing did not work.
    model->prependItem(allKits.first()); // whatever was listed goes
    QFETCH(int, reloads);
    // The second reload starts without waiting for the first, so kits from both scans can come in.
    // Each id must still be listed once.
    for (int i = 0; i < reloads; ++i)
        model->reloadStorables();
    QFETCH(QStringList, ids);
    // The files are read in parallel and arrive in no fixed order, so the ids are sorted before
    // they are compared.
    auto sortedIds = [this] {
        QStringList listed = model->getKitIDs();
        listed.sort();
        return listed;
    };
    // Runs the event loop until the ids match or 5 seconds have passed. A match at this moment is
    // not enough, as another scan may still be about to deliver.
    QTRY_COMPARE_WITH_TIMEOUT(sortedIds(), ids, 5000);
    // Every scan has ended and handed over all it found: the list is still the same.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(sortedIds(), ids);
    // Kits are created on pool threads, so each must have been moved to this thread. An object can
    // have a parent on its own thread only, which makes the move a condition for the model to own
    // it.
    for (int row = 0; row < model->rowCount(); ++row) {
        auto* loaded = qobject_cast<VantuKit*>(model->getKitByIndex(row));
        QCOMPARE(loaded->thread(), thread());
        QCOMPARE(loaded->parent(), model.get()); // read by the model: its own
    }
}

ORVANI_GUI_TEST_MAIN(TestKitModel)
#include "tst_kitmodel.moc"
