// Uploads from stand-in sensors that misbehave, through the real links and controllers: the
// upload channel's last word, what is marked uploaded and what arrived must tell the truth.

#include "WorkflowRig.h"

#include "../flashdata/FlashTestSupport.h"

#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceGateway.h"
#include "Controller/MessageLists.h"
#include "Datalayer/Store.h"
#include "ProcessThreads.h"
#include "SessionPaths.h"

#include "StandinProtocol.h"
#include "StandinTables.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>

#include <atomic>
#include <thread>

using namespace MeasurementTest;
using namespace Workflow;

namespace {

// Holds a lock from a thread of its own, taken (by `take`, on that thread) at the device's first
// page reply for which `ready` answers true, until release is set or the deadline passes;
// heldToTheEnd then says that nobody let it go. Counts the page replies that came while it was
// held.
struct PageFlowHolder
{
    using Take = std::function<void()>;

    PageFlowHolder(Host& host, quint64 serial, QObject* context, std::function<bool()> ready,
        Take take, Take give, int deadlineMs)
    {
        QObject::connect(host.manager.get(), &DeviceGateway::receivedMessageFromDevice, context,
            [=](quint64 device, const QByteArray& frame) {
                if (device != serial || !frame.contains("<SndFlashPage>"))
                    return;
                if (held) {
                    ++pagesWhileHeld;
                    return;
                }
                if (holder.joinable() || !ready())
                    return;
                holder = std::thread([this, take, give, deadlineMs] {
                    take();
                    held = true;
                    const QDeadlineTimer deadline(deadlineMs);
                    while (!release && !deadline.hasExpired())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    heldToTheEnd = !release;
                    give();
                });
                while (!held)
                    std::this_thread::yield();
            });
    }
    ~PageFlowHolder()
    {
        release = true;
        if (holder.joinable())
            holder.join();
    }
    // Whether it was taken and given back in time.
    bool join()
    {
        if (!holder.joinable())
            return false;
        holder.join();
        return !heldToTheEnd;
    }

    std::atomic<bool> held {false};
    std::atomic<bool> release {false};
    std::atomic<bool> heldToTheEnd {false};
    std::atomic<int> pagesWhileHeld {0};
    std::thread holder;
};

// The lock of the device's accelerometer track, taken once the pages flow (the upload's start
// clears the device's old data, so its first samples say that they do).
std::unique_ptr<PageFlowHolder> holdTrackOnceThePagesFlow(
    Host& host, Measurement* measurement, quint64 serial, QObject* context, int deadlineMs)
{
    auto lock = std::make_shared<std::unique_ptr<Track::ChunkListLocker>>();
    const auto accel = [measurement, serial] {
        return measurement->getDeviceTrack(serial, Track::MPU9250_ACC_X_RAW);
    };
    return std::make_unique<PageFlowHolder>(
        host, serial, context, [accel] { return accel() && accel()->getNumberOfSamples() > 0; },
        [lock, accel] { *lock = std::make_unique<Track::ChunkListLocker>(accel(), "test holder"); },
        [lock] { lock->reset(); }, deadlineMs);
}

// The device's page upload while it is being sent or waits to be; with waitingOnly, only while
// it waits in the device's queue (between two requests).
UploadDataPages* runningPageUpload(quint64 serial, bool waitingOnly = false)
{
    MessageLists* lists = MessageLists::instance();
    QList<MessageLists::MessageMap*> maps {lists->getScheduledMessageList()};
    if (!waitingOnly)
        maps.append(lists->getActiveMessageList());
    for (MessageLists::MessageMap* map : qAsConst(maps)) {
        const QList<Message*>* messages = map->value(serial);
        for (Message* message : messages ? *messages : QList<Message*>()) {
            if (auto* pages = qobject_cast<UploadDataPages*>(message))
                return pages;
        }
    }
    return nullptr;
}

// Empty when the round ended with all uploads done and the sensor's last recording arrived
// whole, its device marked uploaded; what is wrong otherwise.
QString wholeUploadFault(const UploadReports& reports, Measurement* measurement, PtySensor& pty)
{
    if (reports.summary() != QLatin1String("all uploads done"))
        return QStringLiteral("round ended with \"%1\"").arg(reports.summary());
    if (!measurement->isDeviceUploaded(pty.sensor.serial()))
        return QStringLiteral("device not marked uploaded");
    return differenceFromTruth(measurement, pty.sensor.recordings().last());
}

} // namespace

class TestUploadFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void headerNotReadEndsIncomplete_data();
    void headerNotReadEndsIncomplete();
    void unreadableTrackWidthEndsIncomplete();
    void refusedTableEndsIncomplete();
    void cancelInTheMiddleEndsIncomplete();
    void unsavedUploadEndsIncomplete();
    void firmwareIsAskedBeforeTheUpload_data();
    void firmwareIsAskedBeforeTheUpload();
    void silentSensorLeavesAnotherUploadRunning_data();
    void silentSensorLeavesAnotherUploadRunning();
    void lockedTrackDoesNotHoldUpTheReplies();
    void waitingPagesHoldBackTheNextRequest_data();
    void waitingPagesHoldBackTheNextRequest();
    void uploadedMarkIsSavedApartFromTheGuiThread();

private:
    // Calls `step` once, when the device's measurement table has been read (before the
    // recording's header is asked for).
    void afterTableRead(Host& host, quint64 serial, std::function<void()> step);

    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
    std::unique_ptr<QObject> hooks; // connections of one test
};

void TestUploadFaults::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
}

void TestUploadFaults::cleanup()
{
    hooks.reset();
    AppController::setRetryLimits(0, 0);
    environment->ports.clear();
    trackThread->drain();
    Store::drop();
    session->clear();
    OrvaniTest::verifyExpectations();
}

void TestUploadFaults::afterTableRead(Host& host, quint64 serial, std::function<void()> step)
{
    hooks = std::make_unique<QObject>();
    connect(host.measurements.get(), &MeasurementController::newMeasurementFound, hooks.get(),
        [serial, step, done = false](quint64 device, quint64) mutable {
            if (done || device != serial)
                return;
            done = true;
            step();
        });
}

void TestUploadFaults::headerNotReadEndsIncomplete_data()
{
    QTest::addColumn<bool>("refused"); // else never answered
    QTest::newRow("refused") << true;
    QTest::newRow("never answered") << false;
}

void TestUploadFaults::headerNotReadEndsIncomplete()
{
    QFETCH(bool, refused);
    PtySensor pty(0xE2F0000000000001ULL);
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&pty});
    QVERIFY(measurement);
    const quint64 serial = pty.sensor.serial();
    // The table is read; the header page, asked for next, is refused or never answered.
    afterTableRead(host, serial, [&pty, refused] {
        Standin::StandinFaults faults;
        if (refused)
            faults.refuse.insert("<GetFlashPage>", {Standin::ErrorGetFlashPage, -1});
        else
            faults.silent.insert("<GetFlashPage>", -1);
        pty.sensor.setFaults(faults);
    });
    if (refused) {
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("<GetFlashPage> on device e2f0000000000001 .* NOK "
                                              "with error code -8")));
    } else {
        AppController::setRetryLimits(serial, 200, 3);
    }

    UploadReports reports;
    QSignalSpy aborted(host.upload.get(), &UploadController::uploadAborted);
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.summary().isEmpty(), 60000);
    QCOMPARE(reports.summary(), QStringLiteral("Upload incomplete"));
    QCOMPARE(reports.lastProgress(), -1.0);
    QCOMPARE(reports.count(QStringLiteral("Upload incomplete for device e2f0000000000001")), 1);
    QCOMPARE(aborted.count(), 1);
    QVERIFY(!measurement->isDeviceUploaded(serial));
    QCOMPARE(LinkTest::writesTo(pty.path, "<GetFlashPages>"), 0);
}

void TestUploadFaults::unreadableTrackWidthEndsIncomplete()
{
    // A recording whose header announces the pressure track with samples of 3 bytes: no
    // packet of it could be read in place.
    PtySensor pty(0xE2F0000000000007ULL);
    const quint64 serial = pty.sensor.serial();
    environment->ports = {LinkTest::sensorPort(pty.path)};
    Host host;
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(serial), 20000);
    Measurement* measurement = host.newMeasurement();
    measurement->addDeviceToMeasurement(serial);
    const quint64 id = measurement->getMeasurementID();
    const Standin::FlashAddress start(0, 3, 0);
    const Standin::FlashAddress stop(0, 3, 1);
    Standin::StandinTables tables(&pty.sensor.flash());
    const int slot = tables.openMeasurement(id, start, false);
    pty.sensor.flash().program(start, 0,
        FlashTest::recordingHeader(id, 100,
            {{serial, FlashTest::trackEntry(0x0110, 2, 1, 2) + FlashTest::trackEntry(0x0210, 3, 100, 0)}}));
    pty.sensor.flash().program(stop, 0,
        FlashTest::packet(3, 0, FlashTest::hex("00 10 01 02 03"), true));
    tables.closeMeasurement(slot, stop, false);
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Recording %1 of device e2f0000000000007 announces track 210 with samples "
                       "of 3 bytes, which cannot be read; the device's upload stops")
            .arg(id, 0, 16));

    UploadReports reports;
    QSignalSpy aborted(host.upload.get(), &UploadController::uploadAborted);
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.summary().isEmpty(), 60000);
    QCOMPARE(reports.summary(), QStringLiteral("Upload incomplete"));
    QCOMPARE(aborted.count(), 1);
    QVERIFY(!measurement->isDeviceUploaded(serial));
    QCOMPARE(LinkTest::writesTo(pty.path, "<GetFlashPages>"), 0);
}

void TestUploadFaults::refusedTableEndsIncomplete()
{
    PtySensor pty(0xE2F0000000000002ULL);
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&pty});
    QVERIFY(measurement);
    Standin::StandinFaults faults;
    faults.refuse.insert("<GetFlashPage>", {Standin::ErrorGetFlashPage, 1}); // the table's page
    pty.sensor.setFaults(faults);
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("<GetFlashPage> on device e2f0000000000002 .* NOK")));
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Measurement table of device e2f0000000000002 could not be read; 1 "
                       "waiting upload(s) dropped"));

    UploadReports reports;
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.summary().isEmpty(), 60000);
    QCOMPARE(reports.summary(), QStringLiteral("Upload incomplete"));
    QCOMPARE(reports.lastProgress(), -1.0);
    QCOMPARE(host.upload->pendingUploadCount(), 0);
    QVERIFY(!measurement->isDeviceUploaded(pty.sensor.serial()));
    QCOMPARE(LinkTest::writesTo(pty.path, "<GetFlashPages>"), 0);
}

void TestUploadFaults::cancelInTheMiddleEndsIncomplete()
{
    // Twenty minutes of motion, replied in small pieces: the cancel comes while pages flow.
    PtySensor pty(0xE2F0000000000003ULL);
    pty.link->setShaping({512, 3});
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&pty}, 20 * 60000);
    QVERIFY(measurement);
    const quint64 serial = pty.sensor.serial();

    UploadReports reports;
    const auto accelSamples = [measurement, serial] {
        Track* accel = measurement->getDeviceTrack(serial, Track::MPU9250_ACC_X_RAW);
        return accel ? accel->getNumberOfSamples() : 0;
    };
    host.upload->uploadMeasurement(measurement);
    QPointer<UploadDataPages> pages;
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished()
            || ((pages = runningPageUpload(serial)) && accelSamples() > 0),
        60000);
    QVERIFY(pages);
    // Pages handed over and not yet parsed when the cancel comes, every time: the upload's
    // thread is held while the pages of the request go on arriving, and the cancel comes with
    // the reply that makes a whole hand-over wait (the upload still sending its request, not
    // held back between two).
    struct Hold
    {
        QSemaphore gate;
        std::atomic<bool> held {false};
    };
    const auto hold = std::make_shared<Hold>();
    const auto letGo = qScopeGuard([hold] { hold->gate.release(); });
    bool cancelled = false;
    bool wasRunning = false;
    int waitingAtCancel = 0;
    quint64 atCancel = 0; // samples of one track taken in when the cancel came
    hooks = std::make_unique<QObject>();
    connect(host.manager.get(), &DeviceGateway::receivedMessageFromDevice, hooks.get(),
        [&](quint64 device) {
            // Checked at every reply from the moment the thread is held, while the pages
            // that wait are still fewer than a hand-over.
            if (cancelled || device != serial || !hold->held || !pages
                || pages->getPagesWaiting() < UploadDataPages::kPagesPerHandOver)
                return;
            cancelled = true;
            waitingAtCancel = pages->getPagesWaiting();
            wasRunning = host.upload->hasActiveUpload(serial) && !runningPageUpload(serial, true);
            host.upload->cancelAllUploads(measurement);
            // Pages go into the tracks apart from this thread: what is in when the cancel
            // returns is all there will be, the pages that wait included.
            atCancel = accelSamples();
            hold->gate.release();
        });
    QMetaObject::invokeMethod(
        pages.data(),
        [hold] {
            hold->held = true;
            hold->gate.tryAcquire(1, 120000);
        },
        Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.summary().isEmpty(), 60000);
    QVERIFY(cancelled && wasRunning);
    QVERIFY2(waitingAtCancel >= UploadDataPages::kPagesPerHandOver
            && waitingAtCancel <= UploadDataPages::kMaxPagesWaiting - UploadDataPages::pagesAtOnce,
        qPrintable(QString::number(waitingAtCancel)));
    QCOMPARE(reports.summary(), QStringLiteral("Upload incomplete"));
    // The device is told that its upload was aborted, once: the running pages end at the
    // sensor's next reply (their thread ends with them) and add no report of their own.
    QTRY_VERIFY_WITH_TIMEOUT(
        !processThreadNames().contains(QStringLiteral("uploadPagesThrea")), 20000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reports.count(QStringLiteral("Upload aborted for device e2f0000000000003")), 1);
    QCOMPARE(reports.count(QStringLiteral("Upload incomplete for device e2f0000000000003")), 0);
    QCOMPARE(reports.count(QStringLiteral("all uploads done")), 0);
    QCOMPARE(reports.lastProgress(), -1.0);
    QVERIFY(!measurement->isDeviceUploaded(serial));
    // What arrived before the cancel is kept, and nothing came in after it: neither a page that
    // waited to be parsed nor a later reply.
    const quint64 arrived = accelSamples();
    QVERIFY(arrived > 0);
    QCOMPARE(arrived, atCancel);
    QVERIFY(qint64(arrived) < pty.sensor.recordings().last().tracks.first().sampleCount());
}

void TestUploadFaults::unsavedUploadEndsIncomplete()
{
    // Every page arrives, but the device's data cannot reach the disk: a file stands where its
    // folder goes. Marked uploaded, the device would never be asked for its recording again.
    PtySensor pty(0xE2F0000000000004ULL);
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&pty});
    QVERIFY(measurement);
    const quint64 serial = pty.sensor.serial();
    const QString folder = SessionPaths::dataPath() + measurement->getMeasurementIDString();
    QVERIFY(QDir().mkpath(folder));
    const QString deviceFolder = folder + QStringLiteral("/e2f0000000000004");
    QVERIFY(QDir(deviceFolder).removeRecursively());
    QFile inTheWay(deviceFolder);
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    QVERIFY(inTheWay.write("in the way") > 0);
    inTheWay.close();
    // How each save says that it failed is the data layer's own affair.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral(".")));
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Uploaded data of device e2f0000000000004 in measurement %1 could not be "
                       "saved; the device is not marked uploaded")
            .arg(measurement->getMeasurementID(), 0, 16));

    UploadReports reports;
    QSignalSpy done(host.upload.get(), &UploadController::uploadDone);
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.summary().isEmpty(), 60000);
    QCOMPARE(done.count(), 1); // the pages all came
    QCOMPARE(reports.summary(), QStringLiteral("Upload incomplete"));
    QCOMPARE(reports.count(QStringLiteral("Upload incomplete for device e2f0000000000004")), 1);
    QCOMPARE(reports.count(QStringLiteral("all uploads done")), 0);
    QVERIFY(!measurement->isDeviceUploaded(serial));
}

void TestUploadFaults::firmwareIsAskedBeforeTheUpload_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered") << true;
    QTest::newRow("refused") << false;
}

void TestUploadFaults::firmwareIsAskedBeforeTheUpload()
{
    // The sensor writes a sample CRC into every packet; the host's record of it has lost its
    // firmware revision (as after a failed query). Read blind, every sample would be misplaced.
    QFETCH(bool, answered);
    PtySensor pty(0xE2F0000000000004ULL);
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&pty});
    QVERIFY(measurement);
    const quint64 serial = pty.sensor.serial();
    host.manager->updateDeviceFirmware(serial, QString());
    if (!answered) {
        Standin::StandinFaults faults;
        faults.refuse.insert("<GetFirmware>", {Standin::ErrorCommandNotImplemented, -1});
        pty.sensor.setFaults(faults);
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("<GetFirmware> on device e2f0000000000004 .* NOK")));
        OrvaniTest::expectMessage(QtWarningMsg,
            QStringLiteral("Firmware revision of device e2f0000000000004 unknown: its pages are "
                           "not parsed, the upload stops"));
    }

    UploadReports reports;
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.summary().isEmpty(), 60000);
    if (answered) {
        QCOMPARE(reports.summary(), QStringLiteral("all uploads done"));
        QVERIFY(measurement->isDeviceUploaded(serial));
        QCOMPARE(differenceFromTruth(measurement, pty.sensor.recordings().last()), QString());
    } else {
        QCOMPARE(reports.summary(), QStringLiteral("Upload incomplete"));
        QVERIFY(!measurement->isDeviceUploaded(serial));
        Track* accel = measurement->getDeviceTrack(serial, Track::MPU9250_ACC_X_RAW);
        QVERIFY(!accel || accel->getNumberOfSamples() == 0);
    }
}

void TestUploadFaults::silentSensorLeavesAnotherUploadRunning_data()
{
    // What the silent sensor misses: a query asked outside any set-up (its trouble alone, no
    // set-up fails), or its part of a set-up step (the step fails, and only its queue goes).
    QTest::addColumn<bool>("setupStep");
    QTest::newRow("state query outside a set-up") << false;
    QTest::newRow("command of a set-up step") << true;
}

void TestUploadFaults::silentSensorLeavesAnotherUploadRunning()
{
    // One sensor's upload waits for its pages while another, idle sensor stops answering: that
    // failure is the silent sensor's alone, and the other upload ends whole.
    QFETCH(bool, setupStep);
    PtySensor uploading(0xE2F0000000000005ULL);
    PtySensor silent(0xE2F0000000000006ULL);
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&uploading});
    QVERIFY(measurement);
    environment->ports.append(LinkTest::sensorPort(silent.path));
    // Online, and its firmware known: one of the sensors the state refresh asks.
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, 20000);

    // The upload's first page request goes unanswered for now; a resend comes quickly.
    Standin::StandinFaults stalled;
    stalled.silent.insert("<GetFlashPages>", -1);
    uploading.sensor.setFaults(stalled);
    AppController::setRetryLimits(uploading.sensor.serial(), 300, 0);

    UploadReports reports;
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(LinkTest::writesTo(uploading.path, "<GetFlashPages>") >= 1, 20000);
    QSignalSpy setupFailed(host.setup.get(), &SetupController::setupFailed);
    QSignalSpy missed(host.setup.get(), &SetupController::deviceQueryFailed);
    Standin::StandinFaults mute;
    mute.silent.insert("*", -1);
    silent.sensor.setFaults(mute);
    AppController::setRetryLimits(silent.sensor.serial(), 100, 2);
    if (setupStep) {
        // The step's last command goes to every connected sensor; the uploading one answers it
        // once it answers again.
        host.setup->finishSetup();
        QTRY_COMPARE_WITH_TIMEOUT(setupFailed.count(), 1, 20000);
    } else {
        host.setup->queryInitialState(silent.sensor.serial());
        QTRY_VERIFY_WITH_TIMEOUT(!missed.isEmpty(), 20000);
        QCOMPARE(missed.first().first().toULongLong(), silent.sensor.serial());
        QVERIFY(setupFailed.isEmpty());
    }
    QVERIFY(host.upload->hasActiveUpload(uploading.sensor.serial()));

    // The stalled sensor answers again: its upload goes on to the end, every sample in.
    uploading.sensor.setFaults({});
    QTRY_VERIFY_WITH_TIMEOUT(!reports.summary().isEmpty(), 60000);
    QCOMPARE(reports.summary(), QStringLiteral("all uploads done"));
    QCOMPARE(reports.count(QStringLiteral("Upload aborted for device e2f0000000000005")), 0);
    QVERIFY(measurement->isDeviceUploaded(uploading.sensor.serial()));
    QCOMPARE(differenceFromTruth(measurement, uploading.sensor.recordings().last()), QString());
    QCOMPARE(setupFailed.count(), setupStep ? 1 : 0);
}

void TestUploadFaults::lockedTrackDoesNotHoldUpTheReplies()
{
    // A track kept locked for a while (a long save, a reader) must not hold up the thread that
    // takes the sensors' replies, the GUI thread: further pages still come in meanwhile, and
    // every page goes into the tracks once the track is free, before the upload counts as done.
    // Parsed where the replies come in, the next page would wait for the lock and no reply
    // would be taken in until it is let go.
    PtySensor pty(0xE2F0000000000007ULL);
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&pty}, 5 * 60000);
    QVERIFY(measurement);
    const quint64 serial = pty.sensor.serial();

    hooks = std::make_unique<QObject>();
    auto holder = holdTrackOnceThePagesFlow(host, measurement, serial, hooks.get(), 60000);
    // Let go once three further pages came in while it was held.
    connect(host.manager.get(), &DeviceGateway::receivedMessageFromDevice, hooks.get(),
        [&holder] {
            if (holder->pagesWhileHeld >= 3)
                holder->release = true;
        });
    UploadReports reports;
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 180000);
    QVERIFY(holder->join()); // held, and let go before the replies stopped coming
    QVERIFY(holder->pagesWhileHeld >= 3);
    QCOMPARE(wholeUploadFault(reports, measurement, pty), QString());
}

void TestUploadFaults::waitingPagesHoldBackTheNextRequest_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("to the end") << false;
    // Cancelled while held back, the upload has taken in pages already: it ends incomplete and
    // says so for its device, as a running one does.
    QTest::newRow("cancelled while held back") << true;
}

void TestUploadFaults::waitingPagesHoldBackTheNextRequest()
{
    QFETCH(bool, cancelled);
    // The pages come faster than they go into the tracks (a track kept locked): no more than
    // the cap wait to be parsed, the next request waits for room instead of being sent, and
    // once the track is free the whole recording still arrives. Without the cap the pages
    // waiting grew with the recording.
    PtySensor pty(0xE2F0000000000008ULL);
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&pty}, 5 * 60000);
    QVERIFY(measurement);
    const quint64 serial = pty.sensor.serial();
    const int cap = UploadDataPages::kMaxPagesWaiting;

    hooks = std::make_unique<QObject>();
    auto holder = holdTrackOnceThePagesFlow(host, measurement, serial, hooks.get(), 90000);
    // The page upload of the device while it waits in the device's queue to be sent.
    const auto waitingToBeSent = [serial]() -> UploadDataPages* {
        const QList<Message*>* scheduled
            = MessageLists::instance()->getScheduledMessageList()->value(serial);
        for (Message* message : scheduled ? *scheduled : QList<Message*>()) {
            if (auto* pages = qobject_cast<UploadDataPages*>(message))
                return pages;
        }
        return nullptr;
    };
    UploadReports reports;
    host.upload->uploadMeasurement(measurement);
    // Held back: a whole request no longer fits beside the pages waiting.
    const int full = cap - UploadDataPages::pagesAtOnce;
    int waitingWhenHeldBack = -1;
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished()
            || (holder->held && waitingToBeSent()
                && (waitingWhenHeldBack = waitingToBeSent()->getPagesWaiting()) > full),
        120000);
    QVERIFY2(waitingWhenHeldBack > full && waitingWhenHeldBack <= cap,
        qPrintable(QString::number(waitingWhenHeldBack)));
    QVERIFY(holder->pagesWhileHeld <= cap);
    // Let go first: the cancel waits for the page being parsed, which waits for the track. The
    // engine cannot send the request meanwhile: it runs on this thread.
    holder->release = true;
    if (cancelled)
        host.upload->cancelAllUploads(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 180000);
    QVERIFY(holder->join());
    if (!cancelled) {
        QCOMPARE(wholeUploadFault(reports, measurement, pty), QString());
        return;
    }
    QCOMPARE(reports.summary(), QStringLiteral("Upload incomplete"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !processThreadNames().contains(QStringLiteral("uploadPagesThrea")), 20000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reports.count(QStringLiteral("Upload aborted for device e2f0000000000008")), 1);
    QCOMPARE(reports.count(QStringLiteral("Upload incomplete for device e2f0000000000008")), 0);
    QVERIFY(!measurement->isDeviceUploaded(serial));
}

void TestUploadFaults::uploadedMarkIsSavedApartFromTheGuiThread()
{
    // At the upload's end the measurement's record is saved with the device marked uploaded,
    // which waits for the disk. Held up (here its lock is held by another thread), that save
    // must not hold up the GUI thread, and the upload ends only once the record is saved. Saved
    // on the GUI thread, the thread waited for the lock until the holder gave up.
    PtySensor pty(0xE2F0000000000009ULL);
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&pty});
    QVERIFY(measurement);
    const quint64 serial = pty.sensor.serial();

    hooks = std::make_unique<QObject>();
    PageFlowHolder holder(
        host, serial, hooks.get(), [] { return true; }, [measurement] { measurement->lock(); },
        [measurement] { measurement->unlock(); }, 30000);
    UploadReports reports;
    QSignalSpy done(host.upload.get(), &UploadController::uploadDone);
    host.upload->uploadMeasurement(measurement);
    // Every page is on the disk and the device marked; its record waits for the lock.
    QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(serial), 60000);
    QVERIFY(holder.held && !holder.heldToTheEnd);
    QCOMPARE(done.count(), 0);
    QVERIFY(!reports.finished());
    holder.release = true;
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QVERIFY(holder.join());
    QCOMPARE(done.count(), 1);
    QCOMPARE(reports.summary(), QStringLiteral("all uploads done"));
    // The record on the disk says so too.
    Measurement reread(nullptr, measurement->getMeasurementID());
    QVERIFY(reread.loadSelfFromDisk());
    QVERIFY(reread.isDeviceUploaded(serial));
}

ORVANI_TEST_MAIN(TestUploadFaults)
#include "tst_uploadfaults.moc"
