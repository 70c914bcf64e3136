/*
 * Checks Measurement from three sides: its defaults, setters and sampling rates in memory, the
 * record it writes and reads, and the deletion of its files. The expected record bytes come from
 * MeasurementRecord::write, which shares no code with Measurement's own saving, and loadRecord
 * brings a file back through the program's loader. Most tests set values, let the record be saved,
 * and then judge a second object loaded from disk, so that nothing left in memory can pass for
 * stored data. One Session and one TrackThread serve the whole run; the session is emptied before
 * each row and the thread drained after it.
 */
#include "Datalayer/VideoMapping.h"
#include "MeasurementRecordWriter.h"
#include "MeasurementTestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace MeasurementTest;

namespace {

// The folder comes from the build as a string literal, joined to the slash at compile time.
// Fixtures therefore lie outside the session's data path, and clearing the session does not touch
// them.
QString fixturePath(qint64 version)
{
    return QStringLiteral(MEASUREMENT_FIXTURES_DIR "/") + MeasurementRecord::fixtureName(version);
}

// Reads a record file into a new measurement, as the measurement controller's folder scan
// does; null when the file does not load.
std::unique_ptr<Measurement> loadRecord(const QString& path)
{
    // The id 0 only fills the constructor; a successful load replaces it by the id in the record,
    // which recordRoundTrip checks.
    auto measurement = std::make_unique<Measurement>(nullptr, 0);
    if (!measurement->loadManualFromDisk(path))
        return nullptr;
    return measurement;
}

// Keeps a file from being deleted while it lives: a folder without write permission for an
// ordinary process, an immutable file for one that may delete anything. held() is false where
// neither can be made.
class Undeletable
{
public:
    // Takes hold at once. Deleting a file needs write permission on its folder, not on the file
    // itself, so an ordinary process only has to lose the folder's write bit.
    explicit Undeletable(const QString& file)
        : m_file(file)
        , m_folder(QFileInfo(file).absolutePath())
    {
        // Root passes over permission bits, so a folder without write permission would not stop
        // it; the immutable flag does.
        if (geteuid() != 0) {
            m_held = QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
            return;
        }
        // Fails on a file system without such flags or without the privilege to set them; held()
        // then stays false and the test can skip.
        m_held = setImmutable(true);
    }
    // Gives the folder back full owner rights, not the exact mode it had before. It has to run
    // before anything deletes the file, a second erase or the clearing of the session included.
    ~Undeletable()
    {
        // Without a hold nothing was changed, so nothing may be undone.
        if (!m_held)
            return;
        if (geteuid() != 0)
            QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        else
            setImmutable(false);
    }
    // A copy would end the hold when it is destroyed, while the first object still reports it as
    // held.
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
    bool held() const { return m_held; }

private:
    // Switches the one flag by reading the file's flags, changing that bit and writing them back;
    // any failing step gives false.
    bool setImmutable(bool on)
    {
        // Reading access is enough for both requests, and it is the only kind that works for the
        // way back: an immutable file cannot be opened for writing.
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // The write is skipped when the read failed, since flags would then hold 0 plus at most
        // the immutable bit and would wipe the file's other flags.
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    QString m_file;
    QString m_folder;
    bool m_held = false;
};

// A QSet has no fixed order, while the measurement's getters are expected to list serials and kit
// ids in ascending order.
QList<quint64> sorted(QSet<quint64> set)
{
    QList<quint64> values = set.values();
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

class TestMeasurement : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs these four by name: the first and last once for the executable, init and cleanup
    // around every data row. A slot ending in _data supplies the rows of the test it is named
    // after.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void newMeasurement();
    void settersSaveOnlyWhatTheyChange();
    void samplingRate_data();
    void samplingRate();
    void deviceSamplingRates();
    void recordRoundTrip();
    void fixturesAreTheWritersOutput();
    void olderRecordsLoad_data();
    void olderRecordsLoad();
    void writerMatchesTheCurrentFixture();
    void damagedRecordChangesNothing_data();
    void damagedRecordChangesNothing();
    void scanFindsEveryRecord();
    void eraseRemovesRecordAndFolder();
    void eraseLeavesWhatALinkLeadsTo_data();
    void eraseLeavesWhatALinkLeadsTo();
    void eraseThatFailsKeepsTheRecord();

private:
    // Declared before the thread, so that it outlives the thread even if cleanupTestCase never got
    // to run: members are destroyed in reverse order.
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestMeasurement::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
}

// The tests reuse the same measurement id, so a record left by one row would be found by the next;
// newMeasurement relies on there being none.
void TestMeasurement::init()
{
    session->clear();
}

// Runs after a failed or skipped row too, which a drain at the end of each test function would
// not, because a failing QVERIFY returns early.
void TestMeasurement::cleanup()
{
    trackThread->drain();
}

// Stops the thread, waits for it and takes it out of the factory while the session still exists.
void TestMeasurement::cleanupTestCase()
{
    trackThread.reset();
}

void TestMeasurement::newMeasurement()
{
    Measurement measurement(nullptr, kMeasurement);
    QCOMPARE(measurement.getMeasurementID(), kMeasurement);
    QCOMPARE(measurement.getMeasurementIDString(), QStringLiteral("1a2b"));
    QCOMPARE(measurement.generateFileName(), QStringLiteral("1a2b"));
    QCOMPARE(measurement.displayName(), QString());
    // An unset label reads as a dash, although displayName() is empty for the same object.
    QCOMPARE(measurement.getLabel(), QStringLiteral("-"));
    QCOMPARE(measurement.getUserName(), QStringLiteral("Default"));
    QCOMPARE(measurement.getStorableState(), quint8(Measurement::MEASUREMENT_PENDING));
    QCOMPARE(measurement.getMeasurementType(), 0);
    // A new measurement reports the current version, whereas a loaded one reports the version of
    // the record it came from, as olderRecordsLoad shows.
    QCOMPARE(measurement.getSerializationVersion(), quint64(20180606));
    QVERIFY(!QFileInfo::exists(recordFile())); // nothing is saved

    // The file is looked for right after the call, so saveToDisk() has to have written it by the
    // time it returns.
    QVERIFY(measurement.saveToDisk());
    QVERIFY(QFileInfo::exists(recordFile()));
}

// Counts persistentChanged as the sign of a save. Setters fall into three kinds: those that save
// on a change, setAttribute, which saves each time, and those that only alter the object.
void TestMeasurement::settersSaveOnlyWhatTheyChange()
{
    Measurement measurement(nullptr, kMeasurement);
    QSignalSpy saves(&measurement, &Storable::persistentChanged);
    QSignalSpy labels(&measurement, &Measurement::labelChanged);
    QSignalSpy starts(&measurement, &Measurement::startTimeChanged);
    QSignalSpy stops(&measurement, &Measurement::stopTimeChanged);
    QSignalSpy rates(&measurement, &Measurement::samplingRateChanged);
    const QDateTime start(QDate(2018, 6, 1), QTime(10, 0), Qt::UTC);

    // Each of these saves once, the second identical call not at all.
    for (int round = 0; round < 2; ++round) {
        measurement.setLabel(QStringLiteral("Run"));
        measurement.setStartTime(start);
        measurement.setStopTime(start.addSecs(60));
        measurement.setSamplingRate(200);
        measurement.setMeasurementType(3);
    }
    // Five setters ran in two rounds, ten calls in all; the first round gives 5 saves and the
    // second adds none.
    QCOMPARE(saves.count(), 5);
    QCOMPARE(labels.count(), 1);
    QCOMPARE(labels.first().first().toString(), QStringLiteral("Run"));
    QCOMPARE(starts.count(), 1);
    QCOMPARE(stops.count(), 1);
    QCOMPARE(rates.count(), 1);
    QVERIFY(QFileInfo::exists(recordFile()));

    // An attribute always saves; names, addresses and identifications wait for the next save.
    measurement.setAttribute(QStringLiteral("0"), 7);
    measurement.setAttribute(QStringLiteral("0"), 7);
    // 5 saves so far plus 2 for the attribute, the repeated value included.
    QCOMPARE(saves.count(), 7);
    measurement.setUserName(QStringLiteral("Ann"));
    measurement.setAppName(QStringLiteral("App"));
    measurement.setSetupName(QStringLiteral("Setup"));
    measurement.setStartAddress(kSerial, 1);
    measurement.setStopAddress(kSerial, 2);
    measurement.setLastUploadAddress(kSerial, 1);
    measurement.addBtIdentificationToMeasurement(QStringLiteral("A"));
    QCOMPARE(saves.count(), 7);

    // The record on disk is read, not the object: it holds the label and attribute, but still the
    // default user name, because setUserName() came after the last save.
    auto stored = loadRecord(recordFile());
    QVERIFY(stored);
    QCOMPARE(stored->getLabel(), QStringLiteral("Run"));
    QCOMPARE(stored->getAttribute(QStringLiteral("0"), QVariant()), QVariant(7));
    QCOMPARE(stored->getUserName(), QStringLiteral("Default"));
}

// The rate depends on the type as well as on the stored number: type 1 ignores what is stored,
// type 2 turns a missing rate into 20, and types 0 and 3 return the stored one.
void TestMeasurement::samplingRate_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("general recording") << 0 << 100 << 100;
    QTest::newRow("activity monitoring: fixed") << 1 << 100 << 64;
    // A match is timed by the rate its devices announced; a record of 20 Hz (or of none, the
    // radio's rate) reads as before.
    QTest::newRow("football: the recorded rate") << 2 << 100 << 100;
    QTest::newRow("football: 20 Hz stored") << 2 << 20 << 20;
    QTest::newRow("football: none stored") << 2 << 0 << 20;
    QTest::newRow("running") << 3 << 400 << 400;
    // For type 0 a missing rate reads as 1, not as 0, so dividing a sample index by it stays
    // defined.
    QTest::newRow("none stored") << 0 << 0 << 1;
}

void TestMeasurement::samplingRate()
{
    QFETCH(int, type);
    QFETCH(int, stored);
    QFETCH(int, expected);
    Measurement measurement(nullptr, kMeasurement);
    measurement.setMeasurementType(type);
    // The column is an int so that rows can be plain literals; the setter takes 16 bits.
    measurement.setSamplingRate(quint16(stored));
    QCOMPARE(int(measurement.getSamplingRate()), expected);
}

// The devices of a match record at rates of their own (tags at 100 Hz, the radio at 20 Hz):
// each device's samples are timed by the rate its recording announced, kept in the record; a
// device that announced none by the match's rate. Other editions time every device alike.
void TestMeasurement::deviceSamplingRates()
{
    const quint64 tag = 0x7a01;
    const quint64 anchor = 0x7c01;
    {
        // The inner scope destroys this object before the record is read, so the rates checked
        // below can only come from the file.
        Measurement match(nullptr, kMeasurement);
        match.setMeasurementType(2);
        match.setSamplingRate(20);
        // Attached after setSamplingRate(20), so the match's own rate is not among the signals
        // counted.
        QSignalSpy changed(&match, &Measurement::samplingRateChanged);
        match.setDeviceSamplingRate(tag, 100);
        match.setDeviceSamplingRate(anchor, 50);
        match.setDeviceSamplingRate(anchor, 50); // unchanged: not announced again
        match.setDeviceSamplingRate(0x7c07, 0); // no rate: nothing kept
        // 100 for the tag and 50 for the anchor make two signals; the repeated 50 and the rate 0
        // make none.
        QCOMPARE(changed.count(), 2);
        QVERIFY(match.saveToDisk());
    }
    auto stored = loadRecord(recordFile());
    QVERIFY(stored);
    // Serials are passed as hexadecimal text. A device without a kept rate, a string without a
    // serial and text that is no number all fall back to the match's 20.
    const QList<QPair<QString, int>> expected {{QStringLiteral("7a01"), 100},
        {QStringLiteral("7c01"), 50}, {QStringLiteral("7c07"), 20}, {QString(), 20},
        {QStringLiteral("no serial"), 20}};
    for (const auto& key : expected)
        QCOMPARE(stored->getSamplingRateQml(key.first), key.second);
    QCOMPARE(stored->getSamplingRateOf(tag), quint16(100));
    // The result counts from the epoch: sample 250 at the tag's 100 Hz lies at 2.5 s, or 2500 ms.
    // Without a serial the match's 20 Hz applies, and the same sample lies at 12.5 s.
    QCOMPARE(stored->getSampleDateTime(250, true, QStringLiteral("7a01")).toMSecsSinceEpoch(), 2500);
    QCOMPARE(stored->getSampleDateTime(250, true).toMSecsSinceEpoch(), 12500);

    // Once the type is no longer 2, the kept device rates are passed over and both devices read
    // the measurement's 200.
    stored->setMeasurementType(0);
    stored->setSamplingRate(200);
    QCOMPARE(stored->getSamplingRateOf(tag), quint16(200));
    QCOMPARE(stored->getSamplingRateQml(QStringLiteral("7c01")), 200);
}

// Fills a measurement through its setters, saves it and compares every value with a freshly loaded
// one. The values come from the fixtures' Fields, except the devices, uploads and identifications,
// which are chosen to show order and duplicates.
void TestMeasurement::recordRoundTrip()
{
    const MeasurementRecord::Fields f;
    {
        Measurement measurement(nullptr, f.id);
        measurement.setLabel(f.label);
        measurement.setUserName(f.userName);
        measurement.setAppName(f.appName);
        measurement.setSetupName(f.setupName);
        measurement.setStartTime(f.startTime);
        measurement.setStopTime(f.stopTime);
        measurement.setSamplingRate(f.samplingRate);
        // With type 3 the sampling rate reads as stored; type 1 would answer 64 and hide what the
        // record holds.
        measurement.setMeasurementType(3);
        for (auto it = f.attributes.cbegin(); it != f.attributes.cend(); ++it)
            measurement.setAttribute(it.key(), it.value());
        measurement.setStartAddress(0xc0ffee, 0x00010203);
        measurement.setStopAddress(0xc0ffee, 0x00020000);
        measurement.setLastUploadAddress(0xc0ffee, 0x0001ffff);
        measurement.addDeviceToMeasurement(0xc0ffee);
        // Added after the larger serial, yet expected first below: the list comes back sorted.
        measurement.addDeviceToMeasurement(0xbeef);
        measurement.addUploadedDevice(0xbeef);
        measurement.addBtIdentificationToMeasurement(QStringLiteral("OV-1"));
        // The repeat is kept: identifications form a list, not a set, and read back as
        // "OV-1;OV-1".
        measurement.addBtIdentificationToMeasurement(QStringLiteral("OV-1"));
        // Needed although some setters save by themselves: names, addresses and identifications
        // wait for a save.
        QVERIFY(measurement.saveToDisk());
    }
    auto loaded = loadRecord(recordFile(f.id));
    QVERIFY(loaded);
    QCOMPARE(loaded->getMeasurementID(), f.id);
    QCOMPARE(loaded->getLabel(), f.label);
    QCOMPARE(loaded->getUserName(), f.userName);
    QCOMPARE(loaded->getAppName(), f.appName);
    QCOMPARE(loaded->getSetupName(), f.setupName);
    QCOMPARE(loaded->getStartTime(), f.startTime);
    QCOMPARE(loaded->getStopTime(), f.stopTime);
    QCOMPARE(loaded->getSamplingRate(), f.samplingRate);
    QCOMPARE(loaded->getMeasurementType(), 3);
    QCOMPARE(loaded->getAttributeMap(), f.attributes);
    QCOMPARE(loaded->getStartAddress(0xc0ffee), quint32(0x00010203));
    QCOMPARE(loaded->getStopAddress(0xc0ffee), quint32(0x00020000));
    QVERIFY(loaded->uploadFromDeviceComplete(0xc0ffee) == false); // 0x1ffff < 0x20000
    QCOMPARE(loaded->getDeviceSerialsInMeasurement(), (QList<quint64> {0xbeef, 0xc0ffee}));
    QVERIFY(loaded->isDeviceUploaded(0xbeef));
    QVERIFY(!loaded->isDeviceUploaded(0xc0ffee));
    QCOMPARE(loaded->getBtIdentificationsInMeasurement(), QStringLiteral("OV-1;OV-1"));
    QCOMPARE(loaded->getSerializationVersion(), quint64(20180606));
    // The test never set this time, so the save must have supplied it.
    QVERIFY(loaded->getLastModification().isValid());
}

// Ties the files to the writer, so a change to Fields or to write() fails here until the fixtures
// are written anew.
void TestMeasurement::fixturesAreTheWritersOutput()
{
    // ORVANI_WRITE_FIXTURES=1 writes the fixture files anew (to be committed with a format
    // change); otherwise they must be what the writer makes.
    const bool write = qEnvironmentVariableIsSet("ORVANI_WRITE_FIXTURES");
    for (qint64 version : MeasurementRecord::fixtureVersions()) {
        const QByteArray bytes = MeasurementRecord::write(version, MeasurementRecord::Fields());
        if (write)
            QVERIFY(writeFile(fixturePath(version), bytes));
        // Also runs after writing, and so reads the new file back.
        QCOMPARE(fileBytes(fixturePath(version)), bytes);
    }
}

// One row for each entry of fixtureVersions(); a new version needs an entry there, a fixture and a
// row here. The flags follow the writer's conditions, where a field introduced at G needs a
// version above G.
void TestMeasurement::olderRecordsLoad_data()
{
    // Which fields a record of the version carries.
    QTest::addColumn<qint64>("version");
    QTest::addColumn<bool>("label"); // label and attributes
    QTest::addColumn<bool>("stopTime");
    QTest::addColumn<bool>("devices");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<bool>("kits");
    QTest::addColumn<bool>("identifications");
    QTest::addColumn<bool>("type");
    QTest::addColumn<bool>("videos");
    QTest::addColumn<bool>("modification");
    QTest::addColumn<bool>("status");

    QTest::newRow("20140409") << qint64(20140409) << false << false << false << false << false
                              << false << false << false << false << false;
    QTest::newRow("20160623") << qint64(20160623) << true << false << false << false << false
                              << false << false << false << false << false;
    // Devices need a version above 20160623 and are there; the record then ends, because 20160705
    // is not above the limit for identifications.
    QTest::newRow("20160705") << qint64(20160705) << true << false << true << false << false
                              << false << false << false << false << false;
    // The one version with identifications but no stop time: the former need more than 20160705,
    // the latter more than 20160706.
    QTest::newRow("20160706") << qint64(20160706) << true << false << true << false << false
                              << true << false << false << false << false;
    QTest::newRow("20161103") << qint64(20161103) << true << true << true << false << false
                              << true << false << false << false << false;
    QTest::newRow("20170200") << qint64(20170200) << true << true << true << false << false
                              << true << true << false << false << false;
    // Kits came before the uploaded set: 20170705 is above 20170200, but the uploaded set needs
    // more than 20170705. The reader must therefore test each field by itself, not stop at the
    // first one lacking.
    QTest::newRow("20170705") << qint64(20170705) << true << true << true << false << true
                              << true << true << false << false << false;
    QTest::newRow("20170825") << qint64(20170825) << true << true << true << true << true << true
                              << true << false << false << false;
    QTest::newRow("20171219") << qint64(20171219) << true << true << true << true << true << true
                              << true << true << false << false;
    QTest::newRow("20180605") << qint64(20180605) << true << true << true << true << true << true
                              << true << true << true << false;
    QTest::newRow("20180606") << qint64(20180606) << true << true << true << true << true << true
                              << true << true << true << true;
}

void TestMeasurement::olderRecordsLoad()
{
    QFETCH(qint64, version);
    QFETCH(bool, label);
    QFETCH(bool, stopTime);
    QFETCH(bool, devices);
    QFETCH(bool, uploaded);
    QFETCH(bool, kits);
    QFETCH(bool, identifications);
    QFETCH(bool, type);
    QFETCH(bool, videos);
    QFETCH(bool, modification);
    QFETCH(bool, status);
    const MeasurementRecord::Fields f;

    // Used on the fixture and again on the record saved from it. A failing QCOMPARE leaves only
    // this lambda, so the test function goes on, but the row still counts as failed.
    auto check = [&](Measurement* m) {
        QCOMPARE(m->getMeasurementID(), f.id);
        // Always present.
        QCOMPARE(m->getStartAddress(0xc0ffee), f.startAddress.value(0xc0ffee));
        QCOMPARE(m->getStopAddress(0xc0ffee), f.stopAddress.value(0xc0ffee));
        QCOMPARE(m->getAppName(), f.appName);
        QCOMPARE(m->getSetupName(), f.setupName);
        QCOMPARE(m->getUserName(), f.userName);
        QCOMPARE(m->getStartTime(), f.startTime);
        // Holds for every row, since the type is 0 or 3 and both return the stored 100.
        QCOMPARE(m->getSamplingRate(), f.samplingRate);
        QVERIFY(!m->uploadFromDeviceComplete(0xc0ffee)); // the last upload address was read
        // Present from their versions on; a field not read keeps its new value.
        QCOMPARE(m->getLabel(), label ? f.label : QStringLiteral("-"));
        QCOMPARE(m->getAttributeMap(), label ? f.attributes : QVariantMap());
        QCOMPARE(m->getStopTime(), stopTime ? f.stopTime : QDateTime());
        QCOMPARE(m->getDeviceSerialsInMeasurement(), devices ? sorted(f.devices) : QList<quint64>());
        QCOMPARE(m->isDeviceUploaded(0xc0ffee), uploaded);
        QCOMPARE(m->getKitIDsInMeasurement(), kits ? sorted(f.kits) : QList<quint64>());
        QCOMPARE(m->getBtIdentificationsInMeasurement(),
            identifications ? f.btIdentifications.join(QLatin1Char(';')) : QString());
        QCOMPARE(m->getMeasurementType(), type ? f.type : 0);
        QCOMPARE(m->getStorableState(), quint8(status ? f.status : 0));
    };

    auto loaded = loadRecord(fixturePath(version));
    QVERIFY(loaded);
    QCOMPARE(loaded->getSerializationVersion(), quint64(version));
    check(loaded.get());
    // Loading makes each video entry a VideoMapping child of the measurement, so the entries are
    // counted through the object tree.
    const auto mappings = loaded->findChildren<VideoMapping*>();
    QCOMPARE(mappings.size(), videos ? 1 : 0);
    if (videos) {
        QCOMPARE(mappings.first()->getVideoUrl(), f.videos.first().url);
        QCOMPARE(mappings.first()->getOffset(), f.videos.first().offset);
    }
    // Kept out of the lambda because saving sets a new modification time, which would no longer
    // match the fixture's.
    if (modification)
        QCOMPARE(loaded->getLastModification(), f.lastModification);
    else
        QVERIFY(!loaded->getLastModification().isValid());

    // Saved again, the record is of the current version with the same content.
    QVERIFY(loaded->saveToDisk());
    // The save went to the session's data path under the id 5eed; the fixture file stays as it
    // was.
    auto upgraded = loadRecord(recordFile(f.id));
    QVERIFY(upgraded);
    QCOMPARE(upgraded->getSerializationVersion(), quint64(20180606));
    check(upgraded.get());
    QCOMPARE(upgraded->findChildren<VideoMapping*>().size(), videos ? 1 : 0);
}

// The tests above would miss a reader and a saver that share the same mistake; comparing with the
// independent writer's bytes fixes the layout of what is saved.
void TestMeasurement::writerMatchesTheCurrentFixture()
{
    auto loaded = loadRecord(fixturePath(20180606));
    QVERIFY(loaded);
    QVERIFY(loaded->saveToDisk());
    // Byte for byte the fixture, but for the time of the save.
    MeasurementRecord::Fields f;
    f.lastModification = loaded->getLastModification();
    // Both sides of the comparison below use this time, so an unset one would go unnoticed without
    // this check.
    QVERIFY(f.lastModification.isValid());
    QCOMPARE(fileBytes(recordFile(f.id)), MeasurementRecord::write(20180606, f));
}

// Cuts the current record at places that reach different parts of the reader. Only the cut behind
// the video count is expected to log a damaged record; the others just fail to load.
void TestMeasurement::damagedRecordChangesNothing_data()
{
    QTest::addColumn<int>("keep"); // bytes of the current fixture kept
    QTest::addColumn<bool>("damageLogged");
    const MeasurementRecord::Fields f;
    const int size = int(MeasurementRecord::write(20180606, f).size());
    // The current record up to the video mappings is as long as a record of 20170825.
    const int videoCount = int(MeasurementRecord::write(20170825, f).size());
    // The version is a 64-bit number, hence 8 bytes; even the id is missing.
    QTest::newRow("only the version") << 8 << false;
    // Version, id, the two address maps and the two names take 8 + 8 + 16 + 16 + 28 + 18 = 94
    // bytes. The label's length ends at 98, so 100 keeps one of its five characters.
    QTest::newRow("cut in the label") << 100 << false;
    // The 4 bytes are the count itself: it promises one video, and no byte of that video follows.
    QTest::newRow("video count beyond the end") << videoCount + 4 << true;
    // The status is the last field and one byte long. Everything before it is readable, yet the
    // record must be refused as a whole.
    QTest::newRow("cut before the status") << size - 1 << false;
}

void TestMeasurement::damagedRecordChangesNothing()
{
    QFETCH(int, keep);
    QFETCH(bool, damageLogged);
    // Logged at each of the two loads below.
    for (int load = 0; load < 2 && damageLogged; ++load)
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Damaged record")));
    const QString path = OrvaniHelper::getDataPath() + QStringLiteral("damaged.bxm");
    QVERIFY(writeRecordFile(path, fileBytes(fixturePath(20180606)).left(keep)));

    // Loading into an existing measurement keeps its values.
    Measurement measurement(nullptr, kMeasurement);
    measurement.setLabel(QStringLiteral("kept"));
    // The id and label stand early in the record and are decoded before most cuts are reached, so
    // the loader may not assign anything until the whole record has been read.
    QVERIFY(!measurement.loadManualFromDisk(path));
    QCOMPARE(measurement.getMeasurementID(), kMeasurement);
    QCOMPARE(measurement.getLabel(), QStringLiteral("kept"));
    // Mappings read before the cut may not stay behind as children either.
    QVERIFY(measurement.findChildren<VideoMapping*>().isEmpty());
    QVERIFY(!loadRecord(path));
}

// Scans the data folder on behalf of a loader object and collects the measurements it announces.
void TestMeasurement::scanFindsEveryRecord()
{
    for (quint64 id : {quint64(0x11), quint64(0x22)}) {
        Measurement measurement(nullptr, id);
        // The label's save is what leaves a record on disk; the object itself ends with the loop's
        // round.
        measurement.setLabel(QStringLiteral("m") + hex(id));
    }
    Measurement loader(nullptr, 0);
    QList<Measurement*> found;
    // With this test as the context, the lambda runs in the test's thread whichever thread emits,
    // so the list needs no lock.
    connect(&loader, &Measurement::loadedMeasurementFromDisk, this,
        [&found](Measurement* m) { found.append(m); });
    QSignalSpy finished(&loader, &Storable::scanFinished);
    loader.scanForFilesAndLoadParallel(false);
    // Waiting runs the event loop, which delivers signals from other threads. The end of the scan
    // and the two measurements are awaited separately, so no order between them is assumed.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 2, 10000);
    QStringList labels;
    for (Measurement* m : qAsConst(found)) {
        // A QObject belongs to one thread; these must have been handed to this one before the test
        // may use and delete them here.
        QCOMPARE(m->thread(), thread());
        labels.append(m->getLabel());
    }
    // The records may be found in either order.
    labels.sort();
    QCOMPARE(labels, (QStringList {QStringLiteral("m11"), QStringLiteral("m22")}));
    // The loader does not keep what it announces; the receiver deletes it.
    qDeleteAll(found);
}

void TestMeasurement::eraseRemovesRecordAndFolder()
{
    Measurement measurement(nullptr, kMeasurement);
    QVERIFY(measurement.saveToDisk());
    // The true asks for the track to be made if it is missing, which gives the folder a track file
    // and a track list to delete.
    measurement.getTrackList(kSerial)->getTrackById(Track::MS5637_PRESS, true);
    QVERIFY(QFileInfo::exists(trackFile(Track::MS5637_PRESS)));
    // The list's file may follow later than the track's, so it is awaited; the erase then has both
    // to remove.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(trackListFile()), 10000);
    // Lets go of the loaded tracks before their files are deleted.
    measurement.unloadAllData();
    QVERIFY(measurement.eraseFromDisk());
    QVERIFY(!QFileInfo::exists(recordFile()));
    QVERIFY(!QFileInfo::exists(measurementFolder()));
}

void TestMeasurement::eraseLeavesWhatALinkLeadsTo_data()
{
    // Where a link to a folder of the user's (outside the session) stands: in place of the
    // measurement folder (its data moved elsewhere), or inside it, beside the program's files.
    QTest::addColumn<QString>("where");
    QTest::newRow("the measurement folder is a link") << QStringLiteral("folder");
    // The link is named after another serial, "beef", so by its name it looks like one of the
    // program's own device folders.
    QTest::newRow("a device folder is a link") << QStringLiteral("device");
    QTest::newRow("a link inside the measurement folder") << QStringLiteral("inside");
}

// An erased measurement takes its record and its folder, never the files of the folder a link
// leads to; the answer and the record agree.
void TestMeasurement::eraseLeavesWhatALinkLeadsTo()
{
    QFETCH(QString, where);
    QTemporaryDir user;
    QVERIFY(user.isValid());
    // One file lies directly in the folder and one in a subfolder, so a deletion that follows the
    // link is noticed at either depth.
    const QStringList userFiles {QStringLiteral("notes.txt"), QStringLiteral("Chapters/one.txt")};
    for (const QString& name : userFiles)
        QVERIFY(writeRecordFile(user.filePath(name), "the user's own words"));

    Measurement measurement(nullptr, kMeasurement);
    QVERIFY(measurement.saveToDisk());
    // No track is made in this case: it would create the real folder, and QFile::link() does not
    // replace an existing name.
    if (where == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(OrvaniHelper::getDataPath()));
        QVERIFY(QFile::link(user.path(), measurementFolder()));
    } else {
        measurement.getTrackList(kSerial)->getTrackById(Track::MS5637_PRESS, true);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(trackListFile()), 10000);
        measurement.unloadAllData();
        const QString link = where == QLatin1String("device")
            ? measurementFolder() + QLatin1Char('/') + hex(kOtherSerial)
            : measurementFolder() + QStringLiteral("/elsewhere");
        QVERIFY(QFile::link(user.path(), link));
    }

    // The answer is only judged after the user's files, so their loss is reported first even when
    // the erase also fails.
    const bool erased = measurement.eraseFromDisk();
    for (const QString& name : userFiles)
        QVERIFY2(QFileInfo::exists(user.filePath(name)), qPrintable(name));
    QCOMPARE(QFileInfo::exists(recordFile()), !erased);
    // Gone as a whole: the record, and the folder or the link in its place.
    QVERIFY(erased);
    // exists() follows a link and would also be false for a dangling one, so the link itself is
    // asked for separately.
    QVERIFY(!QFileInfo(measurementFolder()).exists());
    QVERIFY(!QFileInfo(measurementFolder()).isSymLink());
}

// A folder that cannot be deleted whole: the answer is false and the record stays, so the
// measurement is still listed and a second erase, once the folder can go, finishes.
void TestMeasurement::eraseThatFailsKeepsTheRecord()
{
    Measurement measurement(nullptr, kMeasurement);
    QVERIFY(measurement.saveToDisk());
    measurement.getTrackList(kSerial)->getTrackById(Track::MS5637_PRESS, true);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(trackFile(Track::MS5637_PRESS)), 10000);
    measurement.unloadAllData();
    {
        // The hold lasts to the end of this block. It covers a file deep in the folder, so the
        // erase may already have removed other things when it fails.
        Undeletable held(trackFile(Track::MS5637_PRESS));
        if (!held.held())
            QSKIP("no file can be kept from deletion here");
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Could not delete the measurement's data folder "
                                              ".*; its record is kept$")));
        QVERIFY(!measurement.eraseFromDisk());
        // The record may only go after the folder: were it deleted first, this failure would leave
        // data on disk that no record leads to.
        QVERIFY(QFileInfo::exists(recordFile()));
    }
    // The same object tries again now that the hold has ended, and has to cope with a folder that
    // the first attempt may have partly emptied.
    QVERIFY(measurement.eraseFromDisk());
    QVERIFY(!QFileInfo::exists(recordFile()));
    QVERIFY(!QFileInfo::exists(measurementFolder()));
}

ORVANI_TEST_MAIN(TestMeasurement)
#include "tst_measurement.moc"
