// The live controller's commands: which link each device streams over, the sensor's stream
// time-out and the keep-alive on every way of starting, and that a stop reaches every device.

#include "ControllerRig.h"

#include "Communication/Messages/ParseLiveStream.h"
#include "Controller/LiveController.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/VantuKit.h"
#include "OrvaniHelper.h"

#include "FileSizeCap.h"
#include "NotificationHub.h"
#include "StandinLiveStream.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

#include <sys/stat.h>

using namespace MeasurementTest;
using QueueProbe::feature;
using QueueProbe::requests;
using QueueProbe::scheduled;

namespace {

const quint64 kFirst = 0x1D0000000061ULL;
const quint64 kSecond = 0x1D0000000062ULL;

enum Link { NoLink, Usb, Bluetooth, Bridge };

const QString kNoLink = QStringLiteral("Livecontroller can not start any live stream on device %1");

void setLink(ControllerRig& rig, quint64 serial, Link link)
{
    OrvaniteDevice* device = rig.device(serial);
    device->setUsbConnected(link == Usb);
    device->setBtConnected(link == Bluetooth);
    device->setWifiConnected(link == Bridge);
}

Measurement* streamed(ControllerRig& rig, int type, const QList<quint64>& serials)
{
    Measurement* m = rig.measurements->generateMeasurementOnHost();
    rig.measurements->addMeasurementOnHostToList(m);
    m->setMeasurementType(type);
    for (quint64 serial : serials)
        m->addDeviceToMeasurement(serial);
    return m;
}

// Two devices on USB streaming into one measurement.
struct TwoStreaming
{
    TwoStreaming()
        : rig({kFirst, kSecond})
        , live(nullptr, rig.manager.get(), rig.measurements.get(), nullptr)
    {
        setLink(rig, kFirst, Usb);
        setLink(rig, kSecond, Usb);
        m = streamed(rig, 0, {kFirst, kSecond});
        live.startDeviceLiveStream(m);
    }
    ControllerRig rig;
    LiveController live;
    Measurement* m = nullptr;
};

QList<Message*> listeners(quint64 serial)
{
    QList<Message*>* list = MessageLists::instance()->getListeningMessageList()->value(serial);
    return list ? *list : QList<Message*>();
}

const QVector<Standin::TrackConfig> kTwoAxes {{0x110, 1, true, 4}, {0x111, 1, true, 4}};

// One device on USB streaming into a measurement, its parsers reading the packet layout from the
// devices model, and the sensor's stream of two raw accelerometer tracks at 100 Hz. Started at
// once, or by start().
struct OneParsing
{
    explicit OneParsing(
        const QVector<Standin::TrackConfig>& tracks = kTwoAxes, bool startNow = true)
        : rig({kFirst})
    {
        setLink(rig, kFirst, Usb);
        OrvaniHelper::getInstance()->setDevicesModel(rig.model.get()); // the packet layout's firmware
        live = std::make_unique<LiveController>(
            nullptr, rig.manager.get(), rig.measurements.get(), nullptr);
        m = streamed(rig, 0, {kFirst});
        stream = std::make_unique<Standin::StandinLiveStream>(
            tracks, 100, true, kFirst, m->getMeasurementID(), 0);
        if (startNow)
            start();
    }
    ~OneParsing() { OrvaniHelper::getInstance()->setDevicesModel(nullptr); }
    void start()
    {
        live->startDeviceLiveStream(m);
        parsers = listeners(kFirst);
    }

    ControllerRig rig;
    std::unique_ptr<LiveController> live;
    Measurement* m = nullptr;
    QList<Message*> parsers;
    std::unique_ptr<Standin::StandinLiveStream> stream;
};

// The stream up to `ms` of the sensor's time handed to the parsers, and parsed: every sample
// streamed so far is in the measurement (the first one included, see
// framesWhileTheTracksAreEntered).
bool streamUntil(OneParsing& one, qint64 ms)
{
    one.live->checkListeningMessages(kFirst, one.stream->advanceTo(ms));
    return QTest::qWaitFor(
        [&] {
            return one.m->getDeviceTrack(kFirst, Track::MPU9250_ACC_Y_RAW)
                && one.m->getNumberOfSamples(kFirst, Track::MPU9250_ACC_Y_RAW)
                == one.stream->nextSampleNumber()
                && one.m->getNumberOfSamples(kFirst, Track::MPU9250_ACC_X_RAW)
                == one.stream->nextSampleNumber();
        },
        10000);
}

// The samples of the track as the measurement's files on the disk hold them (0 when there is no
// record yet). Every file the record names is read whole: a cut one would be reported.
int storedSamples(Measurement* m, Track::TrackIDs id)
{
    Measurement stored(nullptr, 0);
    if (!QFileInfo::exists(recordFile(m->getMeasurementID()))
        || !stored.loadManualFromDisk(recordFile(m->getMeasurementID())))
        return 0;
    stored.loadMeasurementDataFromDisk();
    Track* track = stored.getDeviceTrack(kFirst, id);
    if (!track || track->getNumberOfSamples() == 0)
        return 0;
    return track->getScalarSamplePairs().first.size();
}

// The chunk files in the measurement's folder that do not read whole (a write cut short under the
// file's own name); every one that reads is checked for its count of samples too.
QStringList unreadableChunkFiles(Measurement* m)
{
    QStringList unreadable;
    QDirIterator files(measurementFolder(m->getMeasurementID()), {QStringLiteral("*.bxtc")},
        QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        TrackChunk chunk(nullptr, 0, 0, 0, Scalar, 0, 0xFFFFFFFF, false, false);
        chunk.setLoadMode(Storable::AllData);
        if (!chunk.loadManualFromDisk(path) || chunk.getNumberOfSamples() == 0)
            unreadable.append(path);
    }
    return unreadable;
}

// The reports of failed file work among the hub's reports on the file channel.
int failures(const QSignalSpy& fileReports)
{
    return int(std::count_if(fileReports.cbegin(), fileReports.cend(),
        [](const QList<QVariant>& report) { return report.at(1).toDouble() == -1.0; }));
}

// The chunk files that each save writes: new files, and files written again (a file put in
// place anew gets a new inode).
struct ChunkFileWrites
{
    qint64 bytes = 0;
    int rewritten = 0;

    // What the saves since the last look wrote.
    void look(Measurement* m)
    {
        bytes = 0;
        rewritten = 0;
        QDirIterator files(measurementFolder(m->getMeasurementID()), {QStringLiteral("*.bxtc")},
            QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            struct stat status = {};
            if (::stat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            const auto known = inodes.constFind(path);
            if (known != inodes.constEnd() && known.value() == status.st_ino)
                continue;
            rewritten += known != inodes.constEnd() ? 1 : 0;
            bytes += status.st_size;
            inodes.insert(path, status.st_ino);
        }
    }

    QHash<QString, ino_t> inodes;
};

// Waits until no save runs or waits: the ones the stream's start asked for have ended.
bool savesEnded(LiveController& live)
{
    return QTest::qWaitFor([&live] { return !live.isSaving(); }, 10000);
}

// Runs one save of the save interval and waits for its end; answers whether it saved all.
bool saveTick(LiveController& live)
{
    if (!savesEnded(live))
        return false;
    QSignalSpy finished(&live, &LiveController::streamSaveFinished);
    QMetaObject::invokeMethod(&live, "saveStreamDataToMeasurement");
    if (finished.isEmpty() && !finished.wait(10000))
        return false;
    return finished.last().at(1).toBool();
}

// The thread of every write of a file of one measurement (its record, and everything in its data
// folder), noted through the record base's seam while an object lives, with the stretch of the
// test it came in.
class FileWriters
{
public:
    explicit FileWriters(Measurement* m)
        : record(QDir::cleanPath(recordFile(m->getMeasurementID())))
        , folder(QDir::cleanPath(measurementFolder(m->getMeasurementID())) + QLatin1Char('/'))
    {
        active = this;
        Storable::setFileWriteHook(&noteWrite);
    }
    ~FileWriters()
    {
        Storable::setFileWriteHook(nullptr);
        QMutexLocker locker(&activeMutex);
        active = nullptr;
    }
    // On the GUI thread: the writes from now on belong to this stretch.
    void enter(const QString& name)
    {
        QMutexLocker locker(&mutex);
        stretch = name;
    }
    // "<stretch>: <file>" for each write on the GUI thread.
    QStringList onGuiThread() const
    {
        QMutexLocker locker(&mutex);
        return byGui;
    }
    // The stretches in which files of the measurement were written, in order.
    QStringList stretches() const
    {
        QMutexLocker locker(&mutex);
        return writingStretches;
    }
    bool wrote(const QString& path) const
    {
        QMutexLocker locker(&mutex);
        return written.contains(QDir::cleanPath(path));
    }
    // The measurement's files on the disk that no noted write made.
    QStringList unnotedFiles() const
    {
        QStringList files {record};
        QDirIterator found(folder, QDir::Files, QDirIterator::Subdirectories);
        while (found.hasNext())
            files.append(QDir::cleanPath(found.next()));
        QStringList unnoted;
        for (const QString& file : qAsConst(files)) {
            if (!wrote(file))
                unnoted.append(file);
        }
        return unnoted;
    }

private:
    static void noteWrite(const QString& path)
    {
        QMutexLocker locker(&activeMutex);
        if (active)
            active->note(QDir::cleanPath(path));
    }
    void note(const QString& path)
    {
        if (path != record && !path.startsWith(folder))
            return;
        QMutexLocker locker(&mutex);
        written.insert(path);
        if (writingStretches.isEmpty() || writingStretches.last() != stretch)
            writingStretches.append(stretch);
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            byGui.append(stretch + QStringLiteral(": ") + QFileInfo(path).fileName());
    }

    static QMutex activeMutex;
    static FileWriters* active;
    const QString record;
    const QString folder;
    mutable QMutex mutex;
    QString stretch;
    QSet<QString> written;
    QStringList writingStretches;
    QStringList byGui;
};

QMutex FileWriters::activeMutex;
FileWriters* FileWriters::active = nullptr;

} // namespace

class TestLiveController : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void linkChoice_data();
    void linkChoice();
    void bridgeChoice_data();
    void bridgeChoice();
    void everyStartKeepsTheStreamAlive_data();
    void everyStartKeepsTheStreamAlive();
    void stopReachesEveryDevice();
    void stopOneOfTwo();
    void stopKeepsWhatIsStillBeingParsed();
    void framesWhileTheTracksAreEntered();
    void saveWritesOnlyWhatIsNew();
    void noFileIsWrittenOnTheGuiThread();
    void savesWhileTheGlobalPoolIsHeld();
    void streamStartedAgainKeepsTheFirstStretch_data();
    void streamStartedAgainKeepsTheFirstStretch();
    void vectorLiveValuesArrive();
    void liveValuesAreCoalesced_data();
    void liveValuesAreCoalesced();
    void failedSaveKeepsSamplesUntilThereIsRoom_data();
    void failedSaveKeepsSamplesUntilThereIsRoom();
    void waitingSamplesFollowTheirMeasurement_data();
    void waitingSamplesFollowTheirMeasurement();
    void firstMeasurementStays();
    void stopWhileIdle();
    void unknownDevice();
};

void TestLiveController::initTestCase()
{
    startControllerSession();
}

void TestLiveController::cleanup()
{
    clearControllerSession();
}

void TestLiveController::linkChoice_data()
{
    QTest::addColumn<int>("link");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("usb") << int(Usb) << QStringList {feature(4, true), feature(25, true)};
    QTest::newRow("bluetooth") << int(Bluetooth)
                               << QStringList {feature(5, true), feature(25, true)};
    QTest::newRow("no link") << int(NoLink) << QStringList {feature(25, true)};
    QTest::newRow("wi-fi bridge") << int(Bridge) << QStringList {QStringLiteral("<GetConnected>")};
}

void TestLiveController::linkChoice()
{
    QFETCH(int, link);
    QFETCH(QStringList, expected);
    ControllerRig rig({kFirst});
    setLink(rig, kFirst, Link(link));
    LiveController live(nullptr, rig.manager.get(), rig.measurements.get(), nullptr);
    Measurement* m = streamed(rig, 0, {kFirst});
    if (link == NoLink)
        OrvaniTest::expectMessage(QtCriticalMsg, kNoLink.arg(kFirst, 0, 16));
    live.startDeviceLiveStream(m, QString::number(kFirst, 16));
    QCOMPARE(requests(kFirst), expected);
    QCOMPARE(live.streamedDevices(), QList<quint64> {kFirst});
    QCOMPARE(listeners(kFirst).size(), 2);
    live.stopLiveStream();
}

// Behind a bridge the sensor's own link decides; the bridge's stream has the time-out too.
void TestLiveController::bridgeChoice_data()
{
    QTest::addColumn<int>("interfaces");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("usb behind") << 1 << QStringList {feature(4, true), feature(25, true)};
    QTest::newRow("both behind") << 3 << QStringList {feature(4, true), feature(25, true)};
    QTest::newRow("bluetooth behind") << 2 << QStringList {feature(5, true), feature(25, true)};
    QTest::newRow("nothing behind") << 0 << QStringList();
}

void TestLiveController::bridgeChoice()
{
    QFETCH(int, interfaces);
    QFETCH(QStringList, expected);
    ControllerRig rig({kFirst});
    setLink(rig, kFirst, Bridge);
    LiveController live(nullptr, rig.manager.get(), rig.measurements.get(), nullptr);
    if (interfaces == 0)
        OrvaniTest::expectMessage(QtCriticalMsg, kNoLink.arg(kFirst, 0, 16));
    QVERIFY(QMetaObject::invokeMethod(&live, "chooseWifiLivestreamSource", Q_ARG(quint64, kFirst),
        Q_ARG(quint8, quint8(interfaces))));
    QCOMPARE(requests(kFirst), expected);
}

// Whichever screen starts the stream, and over whichever link, the sensor is told to stop
// streaming without the host's pings, and the pings run.
void TestLiveController::everyStartKeepsTheStreamAlive_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("link");
    QTest::newRow("all devices, usb") << "all" << 3 << int(Usb);
    QTest::newRow("one device, bluetooth") << "one" << 3 << int(Bluetooth);
    QTest::newRow("general recording, usb") << "prepare" << 0 << int(Usb);
    QTest::newRow("running, bluetooth") << "prepare" << 3 << int(Bluetooth);
}

void TestLiveController::everyStartKeepsTheStreamAlive()
{
    QFETCH(QString, start);
    QFETCH(int, type);
    QFETCH(int, link);
    Session::setEdition(type == 0 ? OrvaniHelper::VANTU : OrvaniHelper::RILKO);
    ControllerRig rig({kFirst, kSecond});
    setLink(rig, kFirst, Link(link));
    setLink(rig, kSecond, Link(link));
    LiveController live(nullptr, rig.manager.get(), rig.measurements.get(), nullptr);
    Measurement* m = streamed(rig, type, {kFirst, kSecond});
    if (type == 0) {
        VantuKit kit(0x99);
        kit.addDevice(rig.device(kFirst), OrvaniteDevice::HUMAN_POS_LEFT_HAND);
        kit.addDevice(rig.device(kSecond), OrvaniteDevice::HUMAN_POS_RIGHT_HAND);
        m->copyKitToMeasurement(&kit);
    }
    if (start == QLatin1String("all"))
        live.startDeviceLiveStream(m);
    else if (start == QLatin1String("one"))
        live.startDeviceLiveStream(m, QString::number(kSecond, 16));
    else
        live.prepareLiveStream(m);

    const QList<quint64> streaming = start == QLatin1String("one")
        ? QList<quint64> {kSecond}
        : QList<quint64> {kFirst, kSecond};
    for (quint64 serial : streaming) {
        QVERIFY2(
            requests(serial).contains(feature(25, true)), qPrintable(requests(serial).join(',')));
        QVERIFY(!requests(serial).contains(feature(25, false)));
        live.clearMessageLists(serial);
        // The listeners went with the lists; the test only looks at the commands from here.
    }
    QVERIFY(live.isKeepAliveRunning());
    QVERIFY(live.isSaveTimerRunning());
    live.StreamKeepAlive();
    for (quint64 serial : {kFirst, kSecond})
        QCOMPARE(requests(serial),
            streaming.contains(serial) ? QStringList {"<StreamPing>"} : QStringList());
}

// A stop of the whole measurement ends every device's listeners (not only the last one set up)
// and switches every device's stream off.
void TestLiveController::stopReachesEveryDevice()
{
    TwoStreaming two;
    LiveController& live = two.live;
    const QList<Message*> all = listeners(kFirst) + listeners(kSecond);
    QCOMPARE(all.size(), 4);
    live.stopLiveStream();
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(all.cbegin(), all.cend(), [](Message* l) { return l->done(); }), 5000);
    QVERIFY(live.streamedDevices().isEmpty());
    QVERIFY(!live.currentMeasurement());
    QVERIFY(!live.isKeepAliveRunning());
    QVERIFY(!live.isSaveTimerRunning());
    for (quint64 serial : {kFirst, kSecond}) {
        // The stop's commands come last. What of the start is still queued before them, and a
        // keep-alive ping between, depend on how fast the machine is: not the subject.
        QStringList sent = requests(serial);
        sent.removeAll(QStringLiteral("<StreamPing>"));
        QVERIFY2(sent.mid(sent.size() - 2) == (QStringList {feature(4, false), feature(5, false)}),
            qPrintable(sent.join(',')));
    }
}

void TestLiveController::stopOneOfTwo()
{
    TwoStreaming two;
    LiveController& live = two.live;
    const QList<Message*> first = listeners(kFirst);
    const QList<Message*> second = listeners(kSecond);
    QCOMPARE(first.size(), 2);

    live.stopLiveStream(QString::number(kFirst, 16));
    // The first device's listeners end (on their thread, after what they hold); the second
    // device goes on streaming into the measurement with its keep-alive.
    QTRY_VERIFY_WITH_TIMEOUT(first.at(0)->done() && first.at(1)->done(), 5000);
    QVERIFY(!second.at(0)->done() && !second.at(1)->done());
    QCOMPARE(live.streamedDevices(), QList<quint64> {kSecond});
    QCOMPARE(live.currentMeasurement(), two.m);
    QVERIFY(live.isKeepAliveRunning());

    live.stopLiveStream(QString());
    QTRY_VERIFY_WITH_TIMEOUT(second.at(0)->done() && second.at(1)->done(), 5000);
    QVERIFY(!live.currentMeasurement());
}

// Chunks that reached the host before the stop but wait for the busy parse thread are parsed
// and saved: the stop neither drops them nor saves before them.
void TestLiveController::stopKeepsWhatIsStillBeingParsed()
{
    OneParsing one;
    LiveController& live = *one.live;
    Measurement* m = one.m;
    const QList<Message*>& parsers = one.parsers;
    Standin::StandinLiveStream& stream = *one.stream;
    QCOMPARE(parsers.size(), 2);

    // The sensor's stream: header and first sample, then two seconds at 100 Hz.
    live.checkListeningMessages(kFirst, stream.advanceTo(0));
    QTRY_VERIFY_WITH_TIMEOUT(m->getDeviceTrack(kFirst, Track::MPU9250_ACC_Y_RAW), 5000);
    QTest::qWait(50); // the track list reaches the packet parser directly after

    QSemaphore parseThreadHeld;
    QSemaphore parseThreadWaiting;
    QMetaObject::invokeMethod(
        parsers.at(1),
        [&] {
            parseThreadWaiting.release();
            parseThreadHeld.acquire();
        },
        Qt::QueuedConnection);
    QVERIFY(parseThreadWaiting.tryAcquire(1, 5000));
    live.checkListeningMessages(kFirst, stream.advanceTo(2000));
    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    live.stopLiveStream();
    parseThreadHeld.release();
    QVERIFY(saved.wait(10000));

    // Samples 1 to 200 at least (the first one came with the header, before the tracks were known).
    const quint32 parsed = m->getNumberOfSamples(kFirst, Track::MPU9250_ACC_X_RAW);
    QVERIFY2(parsed >= stream.nextSampleNumber() - 1, qPrintable(QString::number(parsed)));
    Measurement stored(nullptr, 0);
    QVERIFY(stored.loadManualFromDisk(recordFile(m->getMeasurementID())));
    stored.loadMeasurementDataFromDisk();
    QCOMPARE(stored.getNumberOfSamples(kFirst, Track::MPU9250_ACC_X_RAW), parsed);
}

// The header's tracks reach the device's list one announcement at a time, and the parse thread
// goes on meanwhile: frames that arrive between two announcements flag a track that is not
// entered yet. They wait for the whole list instead of being lost whole.
void TestLiveController::framesWhileTheTracksAreEntered()
{
    OneParsing one;
    ControllerRig& rig = one.rig;
    LiveController& live = *one.live;
    Measurement* m = one.m;
    const QList<Message*>& parsers = one.parsers;
    Standin::StandinLiveStream& stream = *one.stream;
    QCOMPARE(parsers.size(), 2);
    // Blocks this thread, without running its events, until the parse thread has done what was
    // handed to it so far.
    const auto parsed = [&] {
        QSemaphore done;
        QMetaObject::invokeMethod(
            parsers.at(1), [&done] { done.release(); }, Qt::QueuedConnection);
        return done.tryAcquire(1, 10000);
    };

    live.checkListeningMessages(kFirst, stream.advanceTo(0)); // the header and the first sample
    QVERIFY(parsed()); // its announcements wait in this thread's queue
    // This thread has entered the first announced track when the next second of the stream is
    // parsed.
    rig.measurements->DeviceTrackFound(kFirst, m->getMeasurementID(), 0x110, 4, 1, 0);
    live.checkListeningMessages(kFirst, stream.advanceTo(1000));
    QVERIFY(parsed());
    // The other announcements, the list's end, and one more second.
    QTRY_VERIFY_WITH_TIMEOUT(m->getDeviceTrack(kFirst, Track::MPU9250_ACC_Y_RAW), 5000);
    QTest::qWait(50);
    live.checkListeningMessages(kFirst, stream.advanceTo(2000));
    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    live.stopLiveStream();
    QVERIFY(saved.wait(10000));

    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW}) {
        Track* track = m->getDeviceTrack(kFirst, id);
        QVERIFY(track);
        const QVector<quint32> numbers = track->getScalarSamplePairs().first;
        QCOMPARE(numbers.size(), int(stream.nextSampleNumber()));
        QCOMPARE(numbers.first(), quint32(0));
    }
}

// Each save interval writes the samples that came since the last one, and no file written before:
// its work follows the stream's new samples, not its length. And all of them are on the disk.
void TestLiveController::saveWritesOnlyWhatIsNew()
{
    OneParsing one;
    LiveController& live = *one.live;
    live.setSaveIntervalMs(3600000); // the test runs each save itself
    ChunkFileWrites writes;
    QList<qint64> bytes;
    for (int tick = 1; tick <= 8; ++tick) {
        QVERIFY(streamUntil(one, tick * 2000)); // 200 samples a track
        QVERIFY(saveTick(live));
        writes.look(one.m);
        QVERIFY2(writes.rewritten == 0,
            qPrintable(
                QStringLiteral("save %1 wrote %2 files again").arg(tick).arg(writes.rewritten)));
        bytes.append(writes.bytes);
    }
    // Two tracks of 200 samples each time (the first save has the first sample on top).
    const qint64 least = *std::min_element(bytes.cbegin(), bytes.cend());
    const qint64 most = *std::max_element(bytes.cbegin(), bytes.cend());
    QVERIFY2(least > 0 && most < least * 3 / 2,
        qPrintable(QStringLiteral("bytes written by each save: %1").arg([&bytes] {
            QStringList texts;
            for (qint64 b : bytes)
                texts.append(QString::number(b));
            return texts.join(QLatin1Char(' '));
        }())));
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW})
        QCOMPARE(storedSamples(one.m, id), int(one.stream->nextSampleNumber()));
    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    live.stopLiveStream();
    QVERIFY(saved.wait(10000));
}

// The GUI thread writes no file of a stream: not the tracks, list and measurement its header
// announces at the start, not the periodic saves, not the stop's save. Every file of the
// measurement on the disk was seen written, so no way of writing one escapes the count.
void TestLiveController::noFileIsWrittenOnTheGuiThread()
{
    OneParsing one(kTwoAxes, false);
    LiveController& live = *one.live;
    Measurement* m = one.m;
    live.setSaveIntervalMs(3600000); // the test runs each save itself
    FileWriters writers(m);

    writers.enter(QStringLiteral("start"));
    one.start();
    QVERIFY(streamUntil(one, 0)); // the header: the tracks are entered
    QStringList announced {recordFile(m->getMeasurementID()), trackListFile(kFirst, m->getMeasurementID())};
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW})
        announced.append(m->getDeviceTrack(kFirst, id)->recordFilePath());
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(announced.cbegin(), announced.cend(),
                                 [&](const QString& file) { return writers.wrote(file); }),
        10000);

    writers.enter(QStringLiteral("save"));
    for (int tick = 1; tick <= 2; ++tick) {
        QVERIFY(streamUntil(one, tick * 2000));
        QVERIFY(saveTick(live));
    }

    writers.enter(QStringLiteral("stop"));
    QVERIFY(streamUntil(one, 5000));
    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    live.stopLiveStream();
    QVERIFY(saved.wait(10000));

    QCOMPARE(writers.onGuiThread().join(QStringLiteral(", ")), QString());
    QCOMPARE(writers.stretches(), (QStringList {"start", "save", "stop"}));
    QCOMPARE(writers.unnotedFiles(), QStringList());
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW})
        QCOMPARE(storedSamples(m, id), int(one.stream->nextSampleNumber()));
}

// Processing, exports, loads and the session scan may take every thread of the global pool for
// long: the stream's save runs all the same, at its interval.
void TestLiveController::savesWhileTheGlobalPoolIsHeld()
{
    OneParsing one;
    LiveController& live = *one.live;
    live.setSaveIntervalMs(3600000);
    QVERIFY(streamUntil(one, 2000));
    QVERIFY(savesEnded(live)); // the start's saves
    OrvaniTest::PoolBlocker pool;
    QVERIFY(pool.waitUntilHeld());
    QSignalSpy finished(&live, &LiveController::streamSaveFinished);
    live.setSaveIntervalMs(100);
    QVERIFY2(finished.wait(10000), "no save ran while the global pool was held");
    QCOMPARE(finished.first().at(1).toBool(), true);
    live.setSaveIntervalMs(3600000);
    QVERIFY(pool.open());
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW})
        QCOMPARE(storedSamples(one.m, id), int(one.stream->nextSampleNumber()));
    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    live.stopLiveStream();
    QVERIFY(saved.wait(10000));
}

// The stream stopped and started again into the same measurement (the plot page's live switch):
// the sensor numbers the new stream from 0 again. Both stretches stay, in memory and on the disk,
// the first one as it was and the second one numbered on after it, whether or not a save came
// while the first one streamed.
void TestLiveController::streamStartedAgainKeepsTheFirstStretch_data()
{
    QTest::addColumn<int>("saveAtMs"); // a save interval inside the first stretch (0: none)
    QTest::newRow("no save in the first stretch") << 0;
    QTest::newRow("a save in the first stretch") << 1000;
}

void TestLiveController::streamStartedAgainKeepsTheFirstStretch()
{
    QFETCH(int, saveAtMs);
    OneParsing one;
    LiveController& live = *one.live;
    Measurement* m = one.m;
    live.setSaveIntervalMs(3600000); // the test runs each save itself
    if (saveAtMs > 0) {
        QVERIFY(streamUntil(one, saveAtMs));
        QVERIFY(saveTick(live));
    }
    QVERIFY(streamUntil(one, 2000)); // samples 0 to 200
    const auto samplesOf = [m](Track::TrackIDs id) {
        Track* track = m->getDeviceTrack(kFirst, id);
        return track ? track->getScalarSamplePairs() : ScalarSamplePairs();
    };
    const QList<Track::TrackIDs> ids {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW};
    QList<ScalarSamplePairs> first;
    for (Track::TrackIDs id : ids)
        first.append(samplesOf(id));
    const int firstCount = int(one.stream->nextSampleNumber());
    QCOMPARE(first.at(0).first.size(), firstCount);
    QSignalSpy saved(&live, &LiveController::streamDataSaved);
    live.stopLiveStream();
    QVERIFY(saved.wait(10000));

    live.startDeviceLiveStream(m);
    one.stream = std::make_unique<Standin::StandinLiveStream>(
        QVector<Standin::TrackConfig> {{0x110, 1, true, 4}, {0x111, 1, true, 4}}, 100, true,
        kFirst, m->getMeasurementID(), 0);
    live.checkListeningMessages(kFirst, one.stream->advanceTo(1500)); // samples 0 to 150 again
    const int secondCount = int(one.stream->nextSampleNumber());
    QTRY_COMPARE_WITH_TIMEOUT(
        m->getNumberOfSamples(kFirst, Track::MPU9250_ACC_X_RAW), quint64(firstCount + secondCount),
        10000);
    live.stopLiveStream();
    QVERIFY(saved.wait(10000));

    for (int t = 0; t < ids.size(); ++t) {
        const ScalarSamplePairs now = samplesOf(ids.at(t));
        QCOMPARE(now.first.size(), firstCount + secondCount);
        // The first stretch as it was, the second one right after it.
        QCOMPARE(now.first.mid(0, firstCount), first.at(t).first);
        QCOMPARE(now.second.mid(0, firstCount), first.at(t).second);
        for (int i = firstCount; i < now.first.size(); ++i)
            QCOMPARE(now.first.at(i), quint32(i));
        QCOMPARE(storedSamples(m, ids.at(t)), firstCount + secondCount);
    }
}

// A vector track's live values, emitted on the parse thread, reach the controller's signal in
// this thread. Received directly here: the test registers no type that the controller's queued
// hand-over needs.
void TestLiveController::vectorLiveValuesArrive()
{
    OneParsing one({{0x113, 1, true, 4}});
    LiveController& live = *one.live;
    QList<QPair<quint32, QList<double>>> received;
    connect(
        &live, &LiveController::newVectorLiveValue, this,
        [&received](quint32 id, const QList<double>& values) {
            received.append({id, values});
        },
        Qt::DirectConnection);
    live.checkListeningMessages(kFirst, one.stream->advanceTo(0));
    QTRY_VERIFY_WITH_TIMEOUT(one.m->getDeviceTrack(kFirst, Track::MPU9250_ACC_XYZ_RAW), 5000);
    QCoreApplication::processEvents(); // the announcement's turn that came after it
    // The track's live values are switched on once the announcement has reached this thread.
    qint64 ms = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            ms += 100;
            live.checkListeningMessages(kFirst, one.stream->advanceTo(ms));
            return received.size() >= 10;
        },
        10000));
    for (const auto& value : qAsConst(received)) {
        QCOMPARE(value.first, quint32(Track::MPU9250_ACC_XYZ_RAW));
        QCOMPARE(value.second.size(), 3);
    }
    live.stopLiveStream();
}

// A second of a 1000 Hz stream parsed at once: its live values reach this thread as timed
// updates, at most one a track every Track::kLiveValueIntervalMs (the newest), not one event per
// sample into this thread's queue.
void TestLiveController::liveValuesAreCoalesced_data()
{
    QTest::addColumn<int>("track");
    QTest::newRow("scalar") << 0x110;
    QTest::newRow("vector") << 0x113;
}

void TestLiveController::liveValuesAreCoalesced()
{
    QFETCH(int, track);
    OneParsing one({{quint16(track), 1, true, 4}});
    LiveController& live = *one.live;
    int received = 0;
    connect(
        &live, &LiveController::newScalarLiveValue, this, [&received] { ++received; },
        Qt::DirectConnection);
    connect(
        &live, &LiveController::newVectorLiveValue, this, [&received] { ++received; },
        Qt::DirectConnection);
    live.checkListeningMessages(kFirst, one.stream->advanceTo(0));
    QTRY_VERIFY_WITH_TIMEOUT(one.m->getDeviceTrack(kFirst, Track::TrackIDs(track)), 5000);
    QCoreApplication::processEvents(); // the announcement's turn: live values switched on
    QElapsedTimer clock;
    clock.start();
    constexpr int kSamples = 1000;
    for (int ms = 10; ms <= kSamples * 10; ms += 10)
        live.checkListeningMessages(kFirst, one.stream->advanceTo(ms));
    QTRY_COMPARE_WITH_TIMEOUT(one.m->getNumberOfSamples(kFirst, Track::TrackIDs(track)),
        quint64(kSamples + 1), 10000);
    QCoreApplication::processEvents();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(received >= 1 && received <= elapsed / Track::kLiveValueIntervalMs + 2,
        qPrintable(QStringLiteral("%1 live values for %2 samples in %3 ms")
                       .arg(received)
                       .arg(kSamples)
                       .arg(elapsed)));
    live.stopLiveStream();
}

// A full disk: the save that cannot write is shown once on the file channel (not at every
// interval), announces no saved stream, writes no cut file, and keeps the samples; once there is
// room, the next save interval or the stop puts every sample streamed on the disk. The cap makes
// the first file fail (a small one), or only the larger file of a later stretch of the stream.
void TestLiveController::failedSaveKeepsSamplesUntilThereIsRoom_data()
{
    QTest::addColumn<int>("capBytes");
    QTest::addColumn<int>("savedBeforeMs"); // a stretch saved before the cap (0: none)
    QTest::addColumn<int>("failingMs"); // the stream's end, whose save fails
    QTest::addColumn<bool>("stopWhileFull"); // the stop's own save fails, else a save interval's
    QTest::addColumn<bool>("stopWithRoom"); // with room again: the stop saves, else an interval
    QTest::newRow("first save, small file") << 300 << 0 << 2000 << false << false;
    QTest::newRow("later stretch, large file") << 20000 << 2000 << 40000 << false << true;
    QTest::newRow("the stop's save") << 20000 << 2000 << 40000 << true << false;
}

void TestLiveController::failedSaveKeepsSamplesUntilThereIsRoom()
{
    QFETCH(int, capBytes);
    QFETCH(int, savedBeforeMs);
    QFETCH(int, failingMs);
    QFETCH(bool, stopWhileFull);
    QFETCH(bool, stopWithRoom);
    OneParsing one;
    LiveController& live = *one.live;
    live.setSaveIntervalMs(3600000); // the test runs each save itself
    QSignalSpy fileReports(NotificationHub::instance(), &NotificationHub::progressIO);
    QSignalSpy streamSaved(&live, &LiveController::streamDataSaved);
    if (savedBeforeMs > 0) {
        QVERIFY(streamUntil(one, savedBeforeMs));
        QVERIFY(saveTick(live));
        QCOMPARE(
            storedSamples(one.m, Track::MPU9250_ACC_X_RAW), int(one.stream->nextSampleNumber()));
    } else {
        QVERIFY(streamUntil(one, 0)); // the header: the tracks exist
        QVERIFY(savesEnded(live)); // and the start's save has written them
    }
    const int savedBefore = storedSamples(one.m, Track::MPU9250_ACC_X_RAW);

    {
        FileSizeCap cap(capBytes);
        QVERIFY(cap.active());
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Live data of measurement .* could not be saved")));
        QVERIFY(streamUntil(one, failingMs));
        if (stopWhileFull) {
            QSignalSpy finished(&live, &LiveController::streamSaveFinished);
            live.stopLiveStream();
            QVERIFY(finished.wait(10000));
        } else {
            saveTick(live);
        }
        QCOMPARE(failures(fileReports), 1);
        QVERIFY(streamSaved.isEmpty());
        // The samples wait in memory, and the save interval goes on for them, also after a stop.
        QVERIFY(live.isSaveTimerRunning());
        QVERIFY(!saveTick(live)); // still full: tried again, and not shown again
        QCOMPARE(failures(fileReports), 1);
        QVERIFY(streamSaved.isEmpty());
        // Nothing cut is on the disk, and what was saved before is still there.
        QCOMPARE(unreadableChunkFiles(one.m), QStringList());
        QCOMPARE(storedSamples(one.m, Track::MPU9250_ACC_X_RAW), savedBefore);
        QCOMPARE(one.m->getNumberOfSamples(kFirst, Track::MPU9250_ACC_X_RAW),
            one.stream->nextSampleNumber());
    }

    if (stopWithRoom) {
        live.stopLiveStream();
        QTRY_COMPARE_WITH_TIMEOUT(streamSaved.size(), 1, 10000);
    } else {
        QVERIFY(saveTick(live));
    }
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW})
        QCOMPARE(storedSamples(one.m, id), int(one.stream->nextSampleNumber()));
    if (stopWhileFull)
        QVERIFY(!live.isSaveTimerRunning()); // nothing left to save after the stream
    else
        live.stopLiveStream();
}

// Samples that wait for room on the disk belong to their measurement's folder and nowhere else.
// The user deletes the measurement, or another session is chosen, while they wait (after the
// stream's stop, or while it still streams): once there is room, the save kept for later writes
// nothing into either session, answers no success, ends (the save interval stops, the close no
// longer asks) and tells the user that the samples are dropped; what was saved before the disk
// filled stays as it was in the measurement's own session.
void TestLiveController::waitingSamplesFollowTheirMeasurement_data()
{
    QTest::addColumn<bool>("deleted"); // else another session is chosen
    QTest::addColumn<bool>("stopFirst"); // the stream has stopped before the change
    QTest::addColumn<QString>("why");
    const QString deleted = QStringLiteral("it was deleted");
    QTest::newRow("deleted after the stop") << true << true << deleted;
    QTest::newRow("deleted while streaming") << true << false << deleted;
    QTest::newRow("session switched after the stop") << false << true << QString();
    QTest::newRow("session switched while streaming") << false << false << QString();
}

void TestLiveController::waitingSamplesFollowTheirMeasurement()
{
    QFETCH(bool, deleted);
    QFETCH(bool, stopFirst);
    QFETCH(QString, why);
    OneParsing one;
    LiveController& live = *one.live;
    live.setSaveIntervalMs(3600000); // the test runs each save itself
    const quint64 id = one.m->getMeasurementID();
    OrvaniHelper* settings = OrvaniHelper::getInstance();
    const QVariant ownSession = settings->getSetting(QStringLiteral("sessions"));
    const QString ownBase = Helper::getBasePath();
    const auto backToOwnSession = qScopeGuard(
        [settings, ownSession] { settings->setSetting(QStringLiteral("sessions"), ownSession); });
    QVERIFY(streamUntil(one, 2000));
    QVERIFY(saveTick(live));
    const int savedBefore = storedSamples(one.m, Track::MPU9250_ACC_X_RAW);
    QVERIFY(savedBefore > 0);
    QSignalSpy unsavedChanges(&live, &LiveController::unsavedLiveDataChanged);

    QTemporaryDir otherSession;
    {
        FileSizeCap cap(20000);
        QVERIFY(cap.active());
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Live data of measurement .* could not be saved")));
        QVERIFY(streamUntil(one, 40000));
        if (stopFirst) {
            QSignalSpy finished(&live, &LiveController::streamSaveFinished);
            live.stopLiveStream();
            QVERIFY(finished.wait(10000));
        } else {
            QVERIFY(!saveTick(live));
        }
        QVERIFY(live.hasUnsavedLiveData());
        QCOMPARE(unsavedChanges.size(), 1);
        if (deleted) {
            one.rig.measurements->getMeasurementsOnHostModel()->deleteMeasurement(
                one.m->getMeasurementIDString());
        } else {
            settings->setSetting(QStringLiteral("sessions"),
                QStringList {QUrl::fromLocalFile(otherSession.path()).toString()});
            QSignalSpy reloaded(
                one.rig.measurements.get(), &MeasurementController::measurementsChanged);
            one.rig.measurements->reloadStorables();
            QVERIFY(reloaded.wait(10000));
            why = QStringLiteral("it belongs to the session in %1, which is no longer selected")
                      .arg(ownBase);
        }
    }

    // Room again: the save kept for later ends, told.
    QSignalSpy fileReports(NotificationHub::instance(), &NotificationHub::progressIO);
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Live data of measurement %1 that was not saved is dropped: %2")
            .arg(QString::number(id, 16), why));
    const bool answered = saveTick(live);
    // Nothing in the session selected now: neither the record nor any file of its folder.
    QCOMPARE(QFileInfo::exists(recordFile(id)), false);
    QCOMPARE(QFileInfo::exists(measurementFolder(id)), false);
    QCOMPARE(answered, false);
    QCOMPARE(fileReports.size(), 1);
    QCOMPARE(fileReports.first().at(0).toString(),
        QStringLiteral("Live data of measurement \"-\" that was not saved yet is dropped: %1.")
            .arg(why));
    QCOMPARE(fileReports.first().at(1).toDouble(), -1.0);
    QVERIFY(!live.hasUnsavedLiveData());
    QCOMPARE(unsavedChanges.size(), 2);
    if (!stopFirst) {
        QSignalSpy finished(&live, &LiveController::streamSaveFinished);
        live.stopLiveStream();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().at(1).toBool(), false);
        QCOMPARE(fileReports.size(), 1); // told once
    }
    QVERIFY(!live.isSaveTimerRunning());
    QCOMPARE(QFileInfo::exists(recordFile(id)), false);
    QCOMPARE(QFileInfo::exists(measurementFolder(id)), false);
    if (!deleted) {
        // Its own session keeps what was saved before the disk filled, all of it readable.
        settings->setSetting(QStringLiteral("sessions"), ownSession);
        QCOMPARE(storedSamples(one.m, Track::MPU9250_ACC_X_RAW), savedBefore);
        QCOMPARE(unreadableChunkFiles(one.m), QStringList());
    }
}

void TestLiveController::firstMeasurementStays()
{
    ControllerRig rig({kFirst, kSecond});
    setLink(rig, kFirst, Usb);
    setLink(rig, kSecond, Usb);
    LiveController live(nullptr, rig.manager.get(), rig.measurements.get(), nullptr);
    Measurement* first = streamed(rig, 0, {kFirst});
    Measurement* second = streamed(rig, 0, {kSecond});
    live.startDeviceLiveStream(first, QString::number(kFirst, 16));
    live.startDeviceLiveStream(second, QString::number(kSecond, 16));
    QCOMPARE(live.currentMeasurement(), first);
    auto* packets = qobject_cast<ParseDataStream*>(listeners(kSecond).at(1));
    QVERIFY(packets);
    live.stopLiveStream();
}

void TestLiveController::stopWhileIdle()
{
    ControllerRig rig({kFirst});
    LiveController live(nullptr, rig.manager.get(), rig.measurements.get(), nullptr);
    live.stopLiveStream();
    live.stopLiveStream(QString::number(kFirst, 16));
    QVERIFY(scheduled(kFirst).isEmpty());
    QVERIFY(!live.isKeepAliveRunning());
}

void TestLiveController::unknownDevice()
{
    ControllerRig rig({kFirst});
    LiveController live(nullptr, rig.manager.get(), rig.measurements.get(), nullptr);
    Measurement* m = streamed(rig, 0, {kFirst});
    live.startDeviceLiveStream(m, QStringLiteral("abcdef"));
    QVERIFY(live.streamedDevices().isEmpty());
    QVERIFY(listeners(0xABCDEF).isEmpty());
    live.stopLiveStream();
}

ORVANI_TEST_MAIN(TestLiveController)
#include "tst_livecontroller.moc"
