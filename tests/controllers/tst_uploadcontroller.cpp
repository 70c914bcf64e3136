#include "ControllerRig.h"

#include "Communication/Messages/UploadDataPages.h"
#include "Controller/UploadController.h"
#include "NotificationHub.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>

using namespace MeasurementTest;
using QueueProbe::requests;
using QueueProbe::scheduled;

namespace {
const quint64 kDevice = 0x0B10AD000001ULL;
} // namespace

// The upload controller's bookkeeping, without links: which recording starts when, and what a
// request for an offline device or a recording the device does not hold does.
class TestUploadController : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void newestRequestFirstAndEachOnce();
    void offlineDeviceKeepsItsDataOnTheHost();
    void recordingNotOnTheDevice();
    void noOnlineDeviceIsNotReportedAsDone();
    void cancelWhileTheTableIsReadTellsTheDevice_data();
    void cancelWhileTheTableIsReadTellsTheDevice();
    void endedPageUploadIsDeletedInTheOwnersThread_data();
    void endedPageUploadIsDeletedInTheOwnersThread();
    void lateReportsOfAnEndedRoundTellNothing();
};

void TestUploadController::initTestCase()
{
    startControllerSession();
}

void TestUploadController::cleanup()
{
    clearControllerSession();
}

void TestUploadController::newestRequestFirstAndEachOnce()
{
    ControllerRig rig({kDevice});
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    rig.measurements->foundCompleteMeasurement(kDevice, 0xA, 0x00000300, 0x00000310);
    rig.measurements->foundCompleteMeasurement(kDevice, 0xB, 0x00000400, 0x00000410);
    upload.scheduleUpload(0, 0xA); // no device: nothing
    upload.scheduleUpload(kDevice, 0xA);
    upload.scheduleUpload(kDevice, 0xB);
    upload.scheduleUpload(kDevice, 0xB); // the same request twice
    QCOMPARE(upload.pendingUploadCount(), 3);

    QVERIFY(upload.CheckPendingUploads(kDevice));
    QVERIFY(upload.hasActiveUpload(kDevice));
    QCOMPARE(upload.pendingUploadCount(), 1); // both requests for B went
    // B's header page is asked for, at B's start address.
    QVERIFY(requests(kDevice).contains(QStringLiteral("<GetFlashPage> 00000400")));

    // While B runs, A waits; an end reported for another recording changes nothing.
    QVERIFY(upload.CheckPendingUploads(kDevice));
    upload.removeFromActiveUploads(kDevice, 0xA);
    QCOMPARE(upload.pendingUploadCount(), 1);

    // B ends: A starts.
    upload.removeFromActiveUploads(kDevice, 0xB);
    QCOMPARE(upload.pendingUploadCount(), 0);
    QVERIFY(upload.hasActiveUpload(kDevice));
    upload.FlushAllMessages();
}

void TestUploadController::offlineDeviceKeepsItsDataOnTheHost()
{
    ControllerRig rig({kDevice});
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    rig.measurements->addMeasurementOnHost(0xC);
    Measurement* host = rig.measurements->getMeasurementOnHostById(0xC);
    host->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 4)->addScalarSample(1, 0.5);
    host->saveSingleTrackList(kDevice);
    rig.measurements->foundCompleteMeasurement(kDevice, 0xC, 0x00000300, 0x00000310);
    rig.manager->setDeviceOnline(kDevice, false);

    upload.scheduleUpload(kDevice, 0xC);
    QVERIFY(!upload.uploadMeasurementFromDevice(kDevice, 0xC));
    QVERIFY(upload.CheckPendingUploads(kDevice)); // still waiting
    QCOMPARE(upload.pendingUploadCount(), 1);
    QVERIFY(!upload.hasActiveUpload(kDevice));
    Track* kept = host->getDeviceTrack(kDevice, Track::MPU9250_ACC_X_RAW);
    QVERIFY(kept);
    QCOMPARE(kept->getNumberOfSamples(), quint32(1));
}

void TestUploadController::recordingNotOnTheDevice()
{
    ControllerRig rig({kDevice});
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    rig.measurements->addMeasurementOnHost(0xD);
    upload.scheduleUpload(kDevice, 0xD);
    upload.deviceMATcomplete(kDevice, {}); // the table came, without 0xD
    QCOMPARE(upload.pendingUploadCount(), 0);
    QVERIFY(!upload.hasActiveUpload(kDevice));
    QVERIFY(rig.measurements->getMeasurementOnHostById(0xD)->isDeviceUploaded(kDevice));
    QVERIFY(scheduled(kDevice).isEmpty());
}

void TestUploadController::noOnlineDeviceIsNotReportedAsDone()
{
    ControllerRig rig({kDevice});
    rig.manager->setDeviceOnline(kDevice, false);
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    Measurement measurement(nullptr, 0xE);
    measurement.addDeviceToMeasurement(kDevice);
    QSignalSpy reports(NotificationHub::instance(), &NotificationHub::progressUpload);
    upload.uploadMeasurement(&measurement);
    QCOMPARE(reports.count(), 1);
    QVERIFY(reports.first().at(1).toDouble() < 0);
    QVERIFY(scheduled(kDevice).isEmpty());
}

void TestUploadController::cancelWhileTheTableIsReadTellsTheDevice_data()
{
    QTest::addColumn<bool>("allUploads"); // else the measurement's only
    QTest::newRow("every upload cancelled") << true;
    QTest::newRow("the measurement's uploads cancelled") << false;
}

// A device whose measurement table is still being read has no upload running yet; a cancel then
// drops its waiting request, and the device must be told like one whose pages were coming in.
void TestUploadController::cancelWhileTheTableIsReadTellsTheDevice()
{
    QFETCH(bool, allUploads);
    ControllerRig rig({kDevice});
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    Measurement measurement(nullptr, 0xE);
    measurement.addDeviceToMeasurement(kDevice);
    upload.uploadMeasurement(&measurement);
    upload.scheduleUpload(kDevice, 0xE); // asked twice: told once
    QCOMPARE(upload.pendingUploadCount(), 2);
    QVERIFY(!upload.hasActiveUpload(kDevice));

    QSignalSpy reports(NotificationHub::instance(), &NotificationHub::progressUpload);
    if (allUploads)
        upload.cancelAllUploads(&measurement);
    else
        upload.cancelMeasurementUploads(&measurement);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.first().at(0).toString(),
        QStringLiteral("Upload aborted for device ") + QString::number(kDevice, 16));
    QCOMPARE(reports.first().at(1).toDouble(), -1.0);

    // The table that comes afterwards starts nothing.
    upload.deviceMATcomplete(kDevice, {{0xE, {0x00000300, 0x00000310}}});
    QVERIFY(!upload.hasActiveUpload(kDevice));
    QCOMPARE(upload.pendingUploadCount(), 0);
    // The table's request, answered above by hand, is still queued: the flush ends it unread.
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Measurement table of device b10ad000001 could not be read; 0 waiting "
                       "upload(s) dropped"));
    upload.FlushAllMessages();
}

void TestUploadController::endedPageUploadIsDeletedInTheOwnersThread_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("every queue flushed") << QStringLiteral("flush");
    QTest::newRow("the device's queues flushed") << QStringLiteral("device");
    QTest::newRow("withdrawn by a cancel") << QStringLiteral("cancel");
}

// The page upload lives on a thread of its own, while the engine and the upload controller call
// into it from the GUI thread (the cancel's abort is a direct call) and keep guarded pointers to
// it. Deleted by its own thread, it went away under those calls; it must be deleted in the
// thread that owns it. The aborts below keep reaching it until it is gone, which a thread
// sanitizer build reports as a race when the upload's thread deletes it.
void TestUploadController::endedPageUploadIsDeletedInTheOwnersThread()
{
    QFETCH(QString, end);
    ControllerRig rig({kDevice});
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    rig.measurements->foundCompleteMeasurement(kDevice, 0xA, 0x00000300, 0x00000310);
    upload.scheduleUpload(kDevice, 0xA);
    QVERIFY(upload.CheckPendingUploads(kDevice));

    UploadDataPages* pages = nullptr;
    for (Message* message : scheduled(kDevice)) {
        if (auto* found = qobject_cast<UploadDataPages*>(message))
            pages = found;
    }
    QVERIFY(pages);
    QVERIFY(pages->thread() != QThread::currentThread());
    std::atomic<QThread*> deletedIn {nullptr};
    connect(pages, &QObject::destroyed, [&deletedIn] { deletedIn = QThread::currentThread(); });

    if (end == QLatin1String("flush"))
        upload.FlushAllMessages();
    else if (end == QLatin1String("device"))
        upload.flushDeviceMessages(kDevice);
    else
        upload.cancelAllUploads(rig.measurements->getMeasurementOnHostById(0xA));
    QVERIFY(!scheduled(kDevice).contains(pages));

    QTRY_VERIFY_WITH_TIMEOUT((emit upload.abortAllUploadMessages(), deletedIn.load() != nullptr), 20000);
    QCOMPARE(deletedIn.load(), QThread::currentThread());
    upload.FlushAllMessages();
}

// A round whose end the screens were told of: what its upload reports afterwards (a last page,
// an abort) tells them nothing more; they would open their finished progress dialog anew.
void TestUploadController::lateReportsOfAnEndedRoundTellNothing()
{
    ControllerRig rig({kDevice});
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    rig.measurements->foundCompleteMeasurement(kDevice, 0xA, 0x00000300, 0x00000310);
    upload.scheduleUpload(kDevice, 0xA);
    QVERIFY(upload.CheckPendingUploads(kDevice));
    QSignalSpy reports(NotificationHub::instance(), &NotificationHub::progressUpload);
    upload.removeFromActiveUploads(kDevice, 0xA);
    QTRY_VERIFY_WITH_TIMEOUT(!upload.progressReportDue(), 20000);
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.last().at(0).toString(), QStringLiteral("all uploads done"));
    reports.clear();

    upload.uploadPageDone(kDevice, 0xA, 0x00000310, 1.0f);
    // The abort of its messages, as the header's uploadAborted brings it.
    QVERIFY(QMetaObject::invokeMethod(&upload, "cleanupAbortedUpload", Qt::DirectConnection,
        Q_ARG(qulonglong, kDevice), Q_ARG(qulonglong, 0xA)));
    QVERIFY(!upload.progressReportDue());
    QCOMPARE(reports.count(), 0);
    upload.FlushAllMessages();
}

ORVANI_TEST_MAIN(TestUploadController)
#include "tst_uploadcontroller.moc"
