#include "CloudTestSupport.h"

#include "../measurement/MeasurementTestSupport.h"
#include "../webdav/LogRecorder.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/CloudSyncObject.h"
#include "Communication/Network/CloudSyncWorker.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/ZipFolder.h"
#include "FileSizeCap.h"
#include "Helper.h"
#include "LoopbackHttpServer.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "WebdavTestServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

using namespace CloudTest;

namespace {

constexpr int kRunTimeoutMs = 120000;
// The least pace of the runs that meet a misbehaving server: a window of 3 s is far shorter than
// the program's, and still leaves a loaded machine room for the healthy requests of the run.
constexpr int kSmallWindowMs = 3000;
constexpr int kSmallLeastBytesPerSecond = 1024;
// Bound of the wait for a run that meets a misbehaving server: a few windows with room; without
// the bounds such a run takes many minutes or never ends.
constexpr int kMisbehaviourRunMs = 60000;
// Bound of the wait for the server's log to show a run's requests.
constexpr int kLogWaitMs = 30000;
const QString kCredentialsText = QStringLiteral("Error: Failed to log in, wrong credentials?");
const QString kIdleText = QStringLiteral("Cloud idle");
const QString kSwitchedOffText
    = QStringLiteral("Cloud idle, the sync was stopped when the cloud was switched off");

QString hex(quint64 id)
{
    return QString::number(id, 16);
}

// What a conflict copy's name adds to its measurement's: the time the copy was made.
const QString kCopyNameTail = QStringLiteral("\\.conflict-\\d{8}-\\d{6}(-\\d+)?");
const QString kCopiesKeptText = kIdleText
    + QStringLiteral(". Versions that lost a conflict were kept in the data folder as: ");

// The end text of a run that kept one losing version of `id` as a conflict copy, whatever the
// time in the copy's name.
QRegularExpression oneCopyKeptText(quint64 id)
{
    return QRegularExpression(
        QRegularExpression::escape(kCopiesKeptText + hex(id)) + kCopyNameTail);
}

// Conflict copies of a measurement ("<id>.conflict-<date>/...") apart from the rest of the data
// folder: each copy's files under the names they had as the measurement.
QMap<QString, QMap<QString, QByteArray>> takeConflictCopies(QMap<QString, QByteArray>* files)
{
    QMap<QString, QMap<QString, QByteArray>> copies;
    static const QRegularExpression copyName("^([0-9a-f]+)" + kCopyNameTail + "/");
    for (auto it = files->begin(); it != files->end();) {
        const QRegularExpressionMatch match = copyName.match(it.key());
        if (!match.hasMatch()) {
            ++it;
            continue;
        }
        const QString copy = match.captured(0).chopped(1);
        const QString inside = it.key().mid(match.capturedLength());
        if (!inside.isEmpty())
            copies[copy].insert(inside, it.value());
        else
            copies[copy]; // the copy's own folder
        it = files->erase(it);
    }
    return copies;
}

// The requests of the list that `keep` accepts, in their order.
template <typename Keep>
QList<WebdavTestServer::LoggedRequest> only(
    const QList<WebdavTestServer::LoggedRequest>& requests, const Keep& keep)
{
    QList<WebdavTestServer::LoggedRequest> kept;
    std::copy_if(requests.cbegin(), requests.cend(), std::back_inserter(kept), keep);
    return kept;
}

bool putFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Two sessions (two homes' worth of data) synchronising through a real WebDAV share: what one
// uploads the other downloads, conflicts follow the rule in both directions, and nothing is
// lost when the server stops, a meta file or a listing fails, or an archive is crafted.
class TestCloudSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstRunUploadsAndTheOtherSessionDownloads();
    void conflictFollowsTheRule_data();
    void conflictFollowsTheRule();
    void editsWithinOneSecondKeepTheLoserAsACopy_data();
    void editsWithinOneSecondKeepTheLoserAsACopy();
    void shareVersionThatCannotBeKeptIsNotReplaced_data();
    void shareVersionThatCannotBeKeptIsNotReplaced();
    void agreedVersionThatCannotBeKeptIsForgotten_data();
    void agreedVersionThatCannotBeKeptIsForgotten();
    void serverStoppedMidRunLosesNothing();
    void unreadableMetaFileLeavesTheMeasurementForTheNextRun();
    void fullDiskWhileAFileComesDown_data();
    void fullDiskWhileAFileComesDown();
    void fullDiskWhileStagingUploadsNothing_data();
    void fullDiskWhileStagingUploadsNothing();
    void failedListingEndsTheRunWithoutTransfers();
    void folderThatCannotBeMadeEndsTheRun_data();
    void folderThatCannotBeMadeEndsTheRun();
    void switchingOffStopsAnEndlessRun();
    void switchingOffMidDownloadLeavesNothingBehind();
    void craftedArchiveOnTheShareIsRefused_data();
    void craftedArchiveOnTheShareIsRefused();
    void redirectedTransferChangesNothing_data();
    void redirectedTransferChangesNothing();
    void misbehavingServerEndsTheRunFailed_data();
    void misbehavingServerEndsTheRunFailed();
    void metaFileIsReadOnlyUpToItsBound_data();
    void metaFileIsReadOnlyUpToItsBound();
    void refusedLoginStopsTheRun_data();
    void refusedLoginStopsTheRun();
    void plainHttpWhenTheUserAllowsIt();
    void passwordIsReadEncipheredAndNeverLogged();
    void hostSettingIsCheckedBeforeTheProbe_data();
    void hostSettingIsCheckedBeforeTheProbe();
    void optionGivenAsHostNeverReachesThePing();

private:
    // Selects the first (0) or second (1) session of this test and lists its measurements.
    void selectSession(int index);
    // One run in the selected session, ended within the time; the host's list is reloaded after
    // it. The state text afterwards is `endText`, whole.
    void runSync(const QString& endText = kIdleText, int timeoutMs = kRunTimeoutMs);
    // The same for an end text with a part that cannot be foretold: `endPattern` matches the
    // whole state text.
    void runSync(const QRegularExpression& endPattern, int timeoutMs = kRunTimeoutMs);
    // What both of the above do around their check of the state text, `checkEnd`.
    template <typename CheckEnd> void runSyncChecked(int timeoutMs, const CheckEnd& checkEnd);
    // Waits until the worker is ready (online, settings read).
    void waitOnline();
    Measurement* makeMeasurement(quint64 id, const QString& label, const QByteArray& chunk);
    void editMeasurement(quint64 id, const QString& label, const QByteArray& chunk);
    // Edits the measurement in both sessions within one wall-clock second, the first session's
    // edit first; the selected session is then the first.
    void editBothWithinOneSecond(quint64 id, const QString labels[2], const QByteArray chunks[2]);
    // A measurement made in the first session and synchronised into the second; the second
    // stays selected.
    void makeInBothSessions(quint64 id, const QString& label, const QByteArray& chunk);
    // One measurement in both sessions; the share and the first session hold a newer version
    // than the second (older: the second's data files, newer: the first's), of the sizes given.
    void shareNewerThanSecond(quint64 id, QMap<QString, QByteArray>* older,
        QMap<QString, QByteArray>* newer, int olderBytes = 30000, int newerBytes = 31000);
    QMap<QString, QByteArray> dataFiles() const { return folderContents(OrvaniHelper::getDataPath()); }
    QString shareFile(const QString& name) const
    {
        return server.localPath("/" + sessionName + "/Data/" + name);
    }
    QMap<QString, QByteArray> shareFiles() const
    {
        return folderContents(server.localPath("/" + sessionName + "/Data"));
    }
    // The files of the measurement's archive on the share, as they unpack.
    QMap<QString, QByteArray> shareVersion(quint64 id) const;
    // The requests the server received since the time (WebdavTestServer::nowUsec()) whose
    // log line holds `what`, once the log holds the `expected` number of them or a generous
    // time has passed: the server writes a request's line only after its answer went out, so
    // the last lines of a run may come after the run ended.
    QList<WebdavTestServer::LoggedRequest> requestsSince(
        qint64 sinceUsec, const QString& what, int expected) const;
    void useServerPort(bool https);
    // The share's folder "/slow/" sends at about 2 MB/s: both sessions are named after it.
    void useSlowSessions();
    // The requests for the share (not the log marks) the server received since the time, once
    // `expectedAnswered` of them were answered otherwise than with a challenge (401) or a
    // generous time has passed.
    QList<WebdavTestServer::LoggedRequest> shareRequestsSince(
        qint64 sinceUsec, int expectedAnswered = 0) const;

    WebdavTestServer server;
    std::unique_ptr<MeasurementTest::TrackThread> trackThread;
    std::unique_ptr<QTemporaryDir> homes;
    std::unique_ptr<MeasurementController> controller;
    std::unique_ptr<CloudSync> cloud;
    std::unique_ptr<QThread> cloudThread;
    QString sessionName;
    int testNumber = 0;
    QList<Measurement*> made;
};

void TestCloudSync::initTestCase()
{
    WEBDAV_TEST_SERVER_START(server);
    server.trustCertificateInProcess();
    OrvaniTest::useProgramSettings();
    trackThread = std::make_unique<MeasurementTest::TrackThread>();
    // Qt's own complaint when a reply is cut from its TLS error handler (the client's pins).
    OrvaniTest::allowMessage(QRegularExpression("QNetworkReplyImplPrivate::error: Internal problem"));
    OrvaniTest::allowMessage(QRegularExpression("^Cloud: meta file not fetched"));
    OrvaniTest::allowMessage(QRegularExpression("^Cloud: measurement .* left for the next run"));
    OrvaniTest::allowMessage(QRegularExpression("^Cloud sync run ended"));
    OrvaniTest::allowMessage(QRegularExpression("^Cloud download refused"));
    OrvaniTest::allowMessage(QRegularExpression("^Cloud: the archive of [0-9a-f]+ was not downloaded"));
}

void TestCloudSync::init()
{
    // Two sessions of the same name in two homes: their remote folder is the same.
    ++testNumber;
    sessionName = QStringLiteral("Field%1").arg(testNumber);
    homes = std::make_unique<QTemporaryDir>();
    QVERIFY(homes->isValid());
    const QString first = homes->path() + "/first/" + sessionName;
    const QString second = homes->path() + "/second/" + sessionName;
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
    Helper* helper = Helper::getInstance();
    helper->setSetting("sessions", QStringList {QUrl::fromLocalFile(first).toString(),
                                                   QUrl::fromLocalFile(second).toString()});
    helper->setSetting("selectedSession", 0);
    DeviceTest::Session::setEdition(OrvaniHelper::VANTU);
    QVERIFY(OrvaniHelper::assureAllDirectoriesExist());

    helper->setSetting("CloudSync/Enabled", true);
    helper->setSetting("CloudSync/UseHTTPS", true);
    helper->setSetting("CloudSync/AllowPlainHttpCredentials", false);
    helper->setSetting("CloudSync/AddressFTP", server.host());
    helper->setSetting("CloudSync/User", server.user());
    helper->setSetting("CloudSync/Password", server.password(), true);

    controller = std::make_unique<MeasurementController>();
    cloud = std::make_unique<CloudSync>(controller.get());
    QObject::connect(cloud.get(), &CloudSync::syncComplete, controller.get(),
        &MeasurementController::reloadStorables);
    cloud->getWorker()->setServerPort(server.httpsPort());
    cloudThread = std::make_unique<QThread>();
    cloud->registerWorkerThread(cloudThread.get(), QStringLiteral("cloudSyncThread "));
    cloudThread->start();
    QCOMPARE(cloudThread->objectName(), QStringLiteral("cloudSyncThread "));
}

void TestCloudSync::cleanup()
{
    if (!server.isRunning())
        QVERIFY(server.start());
    cloudThread->quit();
    QVERIFY(cloudThread->wait(20000));
    cloud.reset();
    cloudThread.reset();
    qDeleteAll(made);
    made.clear();
    controller.reset();
    trackThread->drain();
    homes.reset();
}

void TestCloudSync::cleanupTestCase()
{
    trackThread.reset();
}

void TestCloudSync::useServerPort(bool https)
{
    cloud->getWorker()->setServerPort(https ? server.httpsPort() : server.httpPort());
}

void TestCloudSync::useSlowSessions()
{
    // Nothing of an earlier test in that folder on the share: every run would fetch it, slowly.
    QVERIFY(QDir(server.localPath("/slow")).removeRecursively());
    const QString first = homes->path() + "/first/slow";
    const QString second = homes->path() + "/second/slow";
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
    Helper::getInstance()->setSetting("sessions",
        QStringList {
            QUrl::fromLocalFile(first).toString(), QUrl::fromLocalFile(second).toString()});
    sessionName = "slow";
}

void TestCloudSync::selectSession(int index)
{
    Helper::getInstance()->setSetting("selectedSession", index);
    QVERIFY(OrvaniHelper::assureAllDirectoriesExist());
    QSignalSpy listed(controller.get(), &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    QVERIFY(listed.wait(30000));
}

void TestCloudSync::waitOnline()
{
    cloud->setEnabled(true); // probes at once
    QTRY_VERIFY_WITH_TIMEOUT(cloud->getOnline(), 30000);
}

template <typename CheckEnd>
void TestCloudSync::runSyncChecked(int timeoutMs, const CheckEnd& checkEnd)
{
    waitOnline();
    QSignalSpy complete(cloud.get(), &CloudSync::syncComplete);
    QSignalSpy listed(controller.get(), &MeasurementController::measurementsChanged);
    cloud->autoSync();
    QVERIFY2(complete.wait(timeoutMs), qPrintable(cloud->getStateString()));
    checkEnd();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(listed.count() > 0 || listed.wait(30000));
    QCOMPARE(complete.count(), 1);
}

void TestCloudSync::runSync(const QString& endText, int timeoutMs)
{
    runSyncChecked(
        timeoutMs, [&] { QTRY_COMPARE_WITH_TIMEOUT(cloud->getStateString(), endText, 10000); });
}

void TestCloudSync::runSync(const QRegularExpression& endPattern, int timeoutMs)
{
    const QRegularExpression whole(QRegularExpression::anchoredPattern(endPattern.pattern()));
    QVERIFY2(whole.isValid(), qPrintable(whole.errorString()));
    runSyncChecked(timeoutMs, [&] {
        QTRY_VERIFY2_WITH_TIMEOUT(whole.match(cloud->getStateString()).hasMatch(),
            qPrintable("Actual: \"" + cloud->getStateString() + "\"\n   Expected to match: \""
                + whole.pattern() + "\""),
            10000);
    });
}

Measurement* TestCloudSync::makeMeasurement(quint64 id, const QString& label, const QByteArray& chunk)
{
    auto* measurement = new Measurement(nullptr, id);
    made.append(measurement);
    measurement->setMeasurementType(OrvaniHelper::VANTU);
    measurement->setLabel(label);
    const QString folder = OrvaniHelper::getDataPath() + hex(id);
    putFile(folder + "/c0ffee/" + hex(id) + "_c0ffee_110_0.bxsc", chunk);
    putFile(folder + "/c0ffee/" + hex(id) + "_c0ffee_110.bxst", "track " + label.toUtf8());
    putFile(folder + "/" + hex(id) + "_c0ffee.bxt", "track list of " + label.toUtf8());
    measurement->saveToDiskImmediate();
    return measurement;
}

void TestCloudSync::editMeasurement(quint64 id, const QString& label, const QByteArray& chunk)
{
    // The comparison goes by whole seconds: the edit lies in a later second than the last save.
    QTest::qWait(1100);
    Measurement* measurement = controller->getMeasurementOnHostById(id);
    QVERIFY(measurement);
    QVERIFY(putFile(OrvaniHelper::getDataPath() + hex(id) + "/c0ffee/" + hex(id) + "_c0ffee_110_0.bxsc", chunk));
    measurement->setLabel(label);
    QVERIFY(measurement->saveToDiskImmediate());
}

void TestCloudSync::makeInBothSessions(quint64 id, const QString& label, const QByteArray& chunk)
{
    selectSession(0);
    makeMeasurement(id, label, chunk);
    selectSession(0);
    runSync();
    selectSession(1);
    runSync();
}

QList<WebdavTestServer::LoggedRequest> TestCloudSync::requestsSince(
    qint64 sinceUsec, const QString& what, int expected) const
{
    const auto matches
        = [&](const WebdavTestServer::LoggedRequest& request) { return request.line.contains(what); };
    return only(server.requestsSince(sinceUsec, matches, expected, kLogWaitMs), matches);
}

QList<WebdavTestServer::LoggedRequest> TestCloudSync::shareRequestsSince(
    qint64 sinceUsec, int expectedAnswered) const
{
    const auto forShare = [](const WebdavTestServer::LoggedRequest& request) {
        return request.path.startsWith(WebdavTestServer::rootPath());
    };
    const auto answered = [&](const WebdavTestServer::LoggedRequest& request) {
        return forShare(request) && request.status != 401;
    };
    return only(server.requestsSince(sinceUsec, answered, expectedAnswered, kLogWaitMs), forShare);
}

void TestCloudSync::firstRunUploadsAndTheOtherSessionDownloads()
{
    selectSession(0);
    makeMeasurement(0x1a02, "second", randomBytes(70000));
    makeMeasurement(0x1a01, "first", randomBytes(50000));
    selectSession(0);
    const QMap<QString, QByteArray> first = dataFiles();

    qint64 before = WebdavTestServer::nowUsec();
    runSync();
    // Folders made, both measurements up, lowest id first, each archive before its meta file.
    QVERIFY(QFileInfo(server.localPath("/" + sessionName + "/Data")).isDir());
    QStringList puts;
    for (const WebdavTestServer::LoggedRequest& put : requestsSince(before, "\"PUT ", 4))
        puts.append(put.path.section('/', -1));
    QCOMPARE(puts, (QStringList {"1a01.zip", "1a01.json", "1a02.zip", "1a02.json"}));
    QCOMPARE(dataFiles(), first);

    // The other session had nothing: it gets both, file for file.
    selectSession(1);
    QVERIFY(dataFiles().isEmpty());
    runSync();
    QCOMPARE(dataFiles(), first);
    QCOMPARE(controller->getMeasurementsOnHost().size(), 2);
    QVERIFY(controller->getMeasurementOnHostById(0x1a01));
    QCOMPARE(controller->getMeasurementOnHostById(0x1a02)->displayName(), QStringLiteral("second"));

    // In sync now: a further run moves no archive either way.
    before = WebdavTestServer::nowUsec();
    runSync();
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    QCOMPARE(requestsSince(before, ".zip HTTP", 0).size(), 0);
    QCOMPARE(dataFiles(), first);
}

QMap<QString, QByteArray> TestCloudSync::shareVersion(quint64 id) const
{
    QTemporaryDir unpacked;
    QString error;
    if (!unpacked.isValid()
        || !ZipFolder::extractChecked(
            shareFile(hex(id) + ".zip"), unpacked.path(), {1LL << 30, 1LL << 30, 0}, &error)) {
        qInfo().noquote() << "share's archive not unpacked:" << error;
        return {};
    }
    return folderContents(unpacked.path());
}

void TestCloudSync::conflictFollowsTheRule_data()
{
    QTest::addColumn<bool>("firstRaisesStatus");
    QTest::addColumn<int>("syncsFirst");
    QTest::addColumn<int>("winner");
    // Both sessions change the measurement, the second a second later; then each synchronises,
    // in either order, and the one that went first once more.
    QTest::newRow("newer change wins, the later editor syncs first") << false << 1 << 1;
    QTest::newRow("newer change wins, the later editor syncs second") << false << 0 << 1;
    // The first also marks it finished: a measurement further on in its life wins over a
    // newer change of an earlier status.
    QTest::newRow("further status wins, the later editor syncs first") << true << 1 << 0;
    QTest::newRow("further status wins, the later editor syncs second") << true << 0 << 0;
}

// Whichever side wins, the losing edit, local or the share's, is kept whole as a conflict copy
// by the session that meets the conflict (the one that synchronises second); the winner ends as
// the measurement on both sessions and the share.
void TestCloudSync::conflictFollowsTheRule()
{
    QFETCH(bool, firstRaisesStatus);
    QFETCH(int, syncsFirst);
    QFETCH(int, winner);
    const quint64 id = 0x2b01;
    makeInBothSessions(id, "original", randomBytes(40000));

    // The first session's change, then the second's a second later.
    selectSession(0);
    editMeasurement(id, "changed in the first", randomBytes(41000));
    if (firstRaisesStatus) {
        // The status is the last byte of the record.
        const QString record = OrvaniHelper::getDataPath() + hex(id) + ".bxm";
        QByteArray bytes = fileBytes(record);
        QCOMPARE(int(bytes.at(bytes.size() - 1)), int(Measurement::MEASUREMENT_PENDING));
        bytes[bytes.size() - 1] = char(Measurement::MEASUREMENT_FINISHED);
        QVERIFY(putFile(record, bytes));
        selectSession(0);
        QCOMPARE(int(controller->getMeasurementOnHostById(id)->getStorableState()),
            int(Measurement::MEASUREMENT_FINISHED));
    }
    const QMap<QString, QByteArray> firstVersion = dataFiles();
    selectSession(1);
    editMeasurement(id, "changed in the second", randomBytes(42000));
    const QMap<QString, QByteArray> secondVersion = dataFiles();
    QVERIFY(firstVersion != secondVersion);
    const QMap<QString, QByteArray> version[2] = {firstVersion, secondVersion};
    const QString label[2]
        = {QStringLiteral("changed in the first"), QStringLiteral("changed in the second")};
    const int syncsSecond = 1 - syncsFirst;
    const int loser = 1 - winner;

    // The one that goes first finds the share's version as both last agreed: its own goes up.
    selectSession(syncsFirst);
    runSync();
    QCOMPARE(dataFiles(), version[syncsFirst]);
    QCOMPARE(shareVersion(id), version[syncsFirst]);

    // The other meets the conflict: the rule picks the winner, and the losing edit stays
    // beside it as a conflict copy, whole, which the state text names.
    selectSession(syncsSecond);
    runSync(oneCopyKeptText(id));
    QMap<QString, QByteArray> files = dataFiles();
    const QMap<QString, QMap<QString, QByteArray>> copies = takeConflictCopies(&files);
    QCOMPARE(files, version[winner]);
    QCOMPARE(copies.size(), 1);
    const QString copy = copies.firstKey();
    QVERIFY2(copy.startsWith(hex(id) + ".conflict-"), qPrintable(copy));
    QCOMPARE(copies.first(), version[loser]);
    QCOMPARE(cloud->getStateString(), kCopiesKeptText + copy);
    QCOMPARE(shareVersion(id), version[winner]);
    // The session's scan takes the copy for no measurement, and the cloud does not send it.
    QCOMPARE(controller->getMeasurementsOnHost().size(), 1);
    QCOMPARE(controller->getMeasurementOnHostById(id)->displayName(), label[winner]);
    const qint64 before = WebdavTestServer::nowUsec();
    runSync();
    QCOMPARE(cloud->getStateString(), kIdleText);
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    files = dataFiles();
    QCOMPARE(takeConflictCopies(&files), copies);
    QCOMPARE(files, version[winner]);

    // The one that went first takes the winner; its own version is the one it last agreed on
    // with the share, so it keeps no copy.
    selectSession(syncsFirst);
    runSync();
    QCOMPARE(cloud->getStateString(), kIdleText);
    QCOMPARE(dataFiles(), version[winner]);
    QCOMPARE(controller->getMeasurementOnHostById(id)->displayName(), label[winner]);
    QCOMPARE(shareVersion(id), version[winner]);
}

void TestCloudSync::editBothWithinOneSecond(
    quint64 id, const QString labels[2], const QByteArray chunks[2])
{
    // The sessions' own copies of the measurement, edited without a reload between the two
    // saves; the selected session decides where a save goes.
    Helper* helper = Helper::getInstance();
    const auto chunkPath = [id] {
        return OrvaniHelper::getDataPath() + hex(id) + "/c0ffee/" + hex(id) + "_c0ffee_110_0.bxsc";
    };
    std::unique_ptr<Measurement> copies[2];
    for (int session = 0; session < 2; ++session) {
        helper->setSetting("selectedSession", session);
        copies[session] = std::make_unique<Measurement>(nullptr, id);
        QVERIFY(copies[session]->loadSelfFromDisk());
    }
    // The last sync lies in an earlier second; a second boundary between the two saves makes
    // another try.
    QTest::qWait(1100);
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().msec() < 200, 2000);
        for (int session = 0; session < 2; ++session) {
            helper->setSetting("selectedSession", session);
            QVERIFY(putFile(chunkPath(), chunks[session]));
            copies[session]->setLabel(labels[session]);
            QVERIFY(copies[session]->saveToDiskImmediate());
        }
        if (copies[0]->getLastModification().toSecsSinceEpoch()
            == copies[1]->getLastModification().toSecsSinceEpoch())
            break;
    }
    QCOMPARE(copies[0]->getLastModification().toSecsSinceEpoch(),
        copies[1]->getLastModification().toSecsSinceEpoch());
    QVERIFY(copies[0]->getLastModification() != copies[1]->getLastModification());
    selectSession(0);
}

void TestCloudSync::editsWithinOneSecondKeepTheLoserAsACopy_data()
{
    QTest::addColumn<int>("syncsFirst");
    QTest::newRow("the first session syncs first") << 0;
    QTest::newRow("the second session syncs first") << 1;
}

// Both sessions edit the measurement within one wall-clock second: the meta files then name the
// same change second and status. The session that syncs second tells its own edit from the
// version it last agreed on: the share's version (the other's edit) wins, its own is kept whole
// as a conflict copy, and a later edit of the other comes down without another copy.
void TestCloudSync::editsWithinOneSecondKeepTheLoserAsACopy()
{
    QFETCH(int, syncsFirst);
    const quint64 id = 0x2b41;
    makeInBothSessions(id, "original", randomBytes(40000));
    const QString labels[2] = {QStringLiteral("first's edit"), QStringLiteral("second's edit")};
    const QByteArray chunks[2] = {randomBytes(41000), randomBytes(42000)};
    editBothWithinOneSecond(id, labels, chunks);
    QMap<QString, QByteArray> version[2];
    selectSession(0);
    version[0] = dataFiles();
    selectSession(1);
    version[1] = dataFiles();
    QVERIFY(version[0] != version[1]);
    const int syncsSecond = 1 - syncsFirst;

    selectSession(syncsFirst);
    runSync();
    QCOMPARE(cloud->getStateString(), kIdleText);
    QCOMPARE(shareVersion(id), version[syncsFirst]);

    // The edits share their second: the second to sync keeps its own as a copy.
    selectSession(syncsSecond);
    runSync(oneCopyKeptText(id));
    QCOMPARE(controller->getMeasurementOnHostById(id)->displayName(), labels[syncsFirst]);
    QMap<QString, QByteArray> files = dataFiles();
    const QMap<QString, QMap<QString, QByteArray>> copies = takeConflictCopies(&files);
    QCOMPARE(files, version[syncsFirst]);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(copies.first(), version[syncsSecond]);
    QCOMPARE(cloud->getStateString(), kCopiesKeptText + copies.firstKey());
    QCOMPARE(shareVersion(id), version[syncsFirst]);

    // The first edits again; the second holds the version it received and takes the new one
    // without another copy.
    selectSession(syncsFirst);
    runSync();
    QCOMPARE(cloud->getStateString(), kIdleText);
    QCOMPARE(dataFiles(), version[syncsFirst]);
    editMeasurement(id, "edited again", randomBytes(43000));
    const QMap<QString, QByteArray> again = dataFiles();
    runSync();
    selectSession(syncsSecond);
    runSync();
    QCOMPARE(cloud->getStateString(), kIdleText);
    files = dataFiles();
    QCOMPARE(takeConflictCopies(&files), copies);
    QCOMPARE(files, again);
}

void TestCloudSync::shareVersionThatCannotBeKeptIsNotReplaced_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("firstChunk");
    // The file-size limit: the archive's size times the factor plus the offset.
    QTest::addColumn<double>("limitFactor");
    QTest::addColumn<int>("limitOffset");
    QTest::addColumn<QString>("reason"); // what the warning says went wrong
    const QString notFetched = QStringLiteral("its archive could not be fetched$");
    QTest::newRow("share refuses the archive")
        << true << randomBytes(41000) << 0.0 << 0 << notFetched;
    // All of a small archive waits in the file's buffer until the end of its download.
    QTest::newRow("full disk, small archive")
        << false << randomBytes(41000) << 0.5 << 0 << notFetched;
    QTest::newRow("full disk, large archive cut in its tail")
        << false << randomBytes(700000) << 1.0 << -100 << notFetched;
    // A chunk that packs well: the archive comes down whole, its unpacked chunk does not fit.
    QTest::newRow("full disk while the copy unpacks")
        << false << QByteArray(900000, '\x11') << 1.0 << 64 * 1024
        << QStringLiteral("cannot write .*_c0ffee_110_0\\.bxsc: ")
            + QRegularExpression::escape(QString::fromLocal8Bit(strerror(EFBIG))) + "$";
}

// The later editor synchronises second and wins, but the share's version (the first's edit)
// cannot be fetched or kept: nothing goes up over it, no copy cut short is left, the state text
// says so, and the next run keeps the copy and uploads.
void TestCloudSync::shareVersionThatCannotBeKeptIsNotReplaced()
{
    QFETCH(bool, refused);
    QFETCH(QByteArray, firstChunk);
    QFETCH(double, limitFactor);
    QFETCH(int, limitOffset);
    QFETCH(QString, reason);
    const quint64 id = 0x2c01;
    makeInBothSessions(id, "original", randomBytes(40000));
    selectSession(0);
    editMeasurement(id, "changed in the first", firstChunk);
    runSync();
    const QMap<QString, QByteArray> firstVersion = dataFiles();
    selectSession(1);
    editMeasurement(id, "changed in the second", randomBytes(42000));
    const QMap<QString, QByteArray> secondVersion = dataFiles();
    const QMap<QString, QByteArray> share = shareFiles();
    const QString archive = shareFile(hex(id) + ".zip");
    const QFile::Permissions permissions = QFile(archive).permissions();

    const QString heldBack = kIdleText
        + ". Not uploaded, the share's version could not be kept as a conflict copy: " + hex(id);
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression("^Cloud: measurement " + hex(id)
            + " not uploaded, the share's version of it could not be kept as a conflict copy: "
            + reason));
    const qint64 before = WebdavTestServer::nowUsec();
    if (refused) {
        QVERIFY(QFile(archive).setPermissions(QFile::Permissions()));
        runSync(heldBack);
        QVERIFY(QFile(archive).setPermissions(permissions));
    } else {
        FileSizeCap cap {rlim_t(QFileInfo(archive).size() * limitFactor + limitOffset)};
        QVERIFY(cap.active());
        runSync(heldBack);
    }
    QCOMPARE(cloud->getStateString(), heldBack);
    QCOMPARE(requestsSince(before, hex(id) + ".zip HTTP", 1).size(), 1); // asked for it
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    QCOMPARE(shareFiles(), share);
    // No copy, whole or cut short, and nothing of the unpacking is left.
    QCOMPARE(dataFiles(), secondVersion);
    QCOMPARE(QDir(OrvaniHelper::getCloudSyncInDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {"Data"});

    // Readable and with room again, the next run keeps the first's edit, then uploads.
    runSync(oneCopyKeptText(id));
    QMap<QString, QByteArray> files = dataFiles();
    const QMap<QString, QMap<QString, QByteArray>> copies = takeConflictCopies(&files);
    QCOMPARE(files, secondVersion);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(cloud->getStateString(), kCopiesKeptText + copies.firstKey());
    QCOMPARE(copies.first(), firstVersion);
    QCOMPARE(shareVersion(id), secondVersion);
}

void TestCloudSync::agreedVersionThatCannotBeKeptIsForgotten_data()
{
    QTest::addColumn<int>("labelLength"); // the meta file, and its record, grow with it
    // Within the file's write buffer (the failure shows when it is flushed), and beyond it.
    QTest::newRow("small record") << 20;
    QTest::newRow("large record") << 100000;
}

// The record of the version both sides agreed on cannot be written (a full disk): the record
// of the earlier agreement goes rather than stay as if it were the last, nothing cut is left,
// the warning is logged, and at the next conflict the share's version is kept as a copy rather
// than taken for the agreed one and replaced.
void TestCloudSync::agreedVersionThatCannotBeKeptIsForgotten()
{
    QFETCH(int, labelLength);
    const quint64 id = 0x2d01;
    makeInBothSessions(id, QString(labelLength, QLatin1Char('o')), randomBytes(40000));
    const QString record = CloudSyncObject::syncedMetaPath(id);
    QVERIFY(QFileInfo(record).isFile());
    // The first's edit goes up; the second meets the share's new meta file.
    selectSession(0);
    editMeasurement(id, QString(labelLength, QLatin1Char('f')), randomBytes(41000));
    runSync();
    const QMap<QString, QByteArray> firstVersion = dataFiles();
    selectSession(1);
    Measurement* measurement = controller->getMeasurementOnHostById(id);
    QVERIFY(measurement);
    const QByteArray shareMeta = fileBytes(shareFile(hex(id) + ".json"));
    QVERIFY(shareMeta.size() > labelLength);
    QVERIFY(putFile(measurement->getInSyncFileNames().first, shareMeta));

    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression("^Cloud: could not keep the agreed version of " + hex(id) + " in "
            + QRegularExpression::escape(record) + "$"));
    {
        CloudSyncObject item(nullptr, nullptr, measurement);
        FileSizeCap cap {rlim_t(shareMeta.size() / 2)};
        QVERIFY(cap.active());
        item.transition(CloudSyncObject::SYNCED);
    }
    QVERIFY(!QFileInfo::exists(record));
    QCOMPARE(QDir(QFileInfo(record).absolutePath()).entryList(QDir::Files | QDir::Hidden),
        QStringList());

    // The second's own edit is newer: the share's version, of which no agreement is known, is
    // kept beside it before it goes up.
    editMeasurement(id, QStringLiteral("changed in the second"), randomBytes(42000));
    const QMap<QString, QByteArray> secondVersion = dataFiles();
    runSync(oneCopyKeptText(id));
    QMap<QString, QByteArray> files = dataFiles();
    const QMap<QString, QMap<QString, QByteArray>> copies = takeConflictCopies(&files);
    QCOMPARE(files, secondVersion);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(cloud->getStateString(), kCopiesKeptText + copies.firstKey());
    QCOMPARE(copies.first(), firstVersion);
    QCOMPARE(shareVersion(id), secondVersion);
    QVERIFY(QFileInfo(record).isFile());
}

void TestCloudSync::serverStoppedMidRunLosesNothing()
{
    useSlowSessions();
    const quint64 id = 0x3c01;
    // A new version, 8 MB, in the first session; the second holds the older one (2 MB).
    QMap<QString, QByteArray> older, newer;
    shareNewerThanSecond(id, &older, &newer, 2 * 1024 * 1024, 8 * 1024 * 1024);
    selectSession(1);
    QVERIFY(older != newer);

    // The download of the archive is under way when the server stops.
    waitOnline();
    QSignalSpy complete(cloud.get(), &CloudSync::syncComplete);
    cloud->autoSync();
    QTRY_VERIFY_WITH_TIMEOUT(cloud->getStateString().startsWith("Sync: In progress"), 60000);
    QTest::qWait(1000);
    server.stop();
    QVERIFY(complete.wait(kRunTimeoutMs));
    // The run's end names the measurement that did not come down, and why.
    QTRY_COMPARE_WITH_TIMEOUT(cloud->getStateString(),
        kIdleText + ". Not synced: " + hex(id)
            + " (its archive could not be downloaded: Connection closed)",
        10000);
    QCOMPARE(dataFiles(), older);

    // Back up (on new ports): the next run completes the download.
    QVERIFY(server.start());
    useServerPort(true);
    cloud->checkStart();
    runSync();
    QCOMPARE(dataFiles(), newer);
}

void TestCloudSync::shareNewerThanSecond(quint64 id, QMap<QString, QByteArray>* older,
    QMap<QString, QByteArray>* newer, int olderBytes, int newerBytes)
{
    makeInBothSessions(id, "shared", randomBytes(olderBytes));
    *older = dataFiles();
    // The first session's newer version goes up.
    selectSession(0);
    editMeasurement(id, "newer", randomBytes(newerBytes));
    runSync();
    *newer = dataFiles();
}

void TestCloudSync::unreadableMetaFileLeavesTheMeasurementForTheNextRun()
{
    const quint64 id = 0x4d01;
    QMap<QString, QByteArray> older, newer;
    shareNewerThanSecond(id, &older, &newer);

    // The share's meta file cannot be read: the older copy must not replace the newer one.
    const QString meta = shareFile(hex(id) + ".json");
    const QFile::Permissions permissions = QFile(meta).permissions();
    QVERIFY(QFile(meta).setPermissions(QFile::Permissions()));
    const QMap<QString, QByteArray> share = shareFiles();
    selectSession(1);
    const qint64 before = WebdavTestServer::nowUsec();
    runSync(kIdleText + ". Not synced: " + hex(id)
        + " (its meta file could not be fetched: Error transferring https://" + server.host() + ":"
        + QString::number(server.httpsPort()) + server.rootPath() + "/" + sessionName + "/Data/"
        + hex(id) + ".json - server replied: Forbidden)");
    QCOMPARE(requestsSince(before, hex(id) + ".json HTTP", 1).size(), 1); // asked, refused
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    QCOMPARE(shareFiles(), share);
    QCOMPARE(dataFiles(), older);

    QVERIFY(QFile(meta).setPermissions(permissions));
    runSync();
    QCOMPARE(dataFiles(), newer);
}

void TestCloudSync::fullDiskWhileAFileComesDown_data()
{
    QTest::addColumn<bool>("archive"); // the archive is the file cut, else the meta file
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    // All of a small file waits in the file's buffer until the end of its download.
    QTest::newRow("small meta file") << false << 15000 << 8000;
    QTest::newRow("large meta file, limit in its tail") << false << 100000 << 100000 - 100;
    QTest::newRow("small archive") << true << 30000 << 15000;
    // A large archive is written while it arrives: the disk fills up long before its end, and
    // the client ends the download there.
    QTest::newRow("large archive") << true << 8 * 1024 * 1024 << 1024 * 1024;
}

// The disk fills up while the share's newer meta file or archive comes down (the whole of a
// small one, the tail of a large meta file, the middle of a large archive): its measurement
// sits out the run. No file cut short is put in place (a run starts with an empty incoming
// folder; a meta file that came down whole stays there), nothing goes up over the newer copy,
// and the next run with room brings the newer version.
void TestCloudSync::fullDiskWhileAFileComesDown()
{
    QFETCH(bool, archive);
    QFETCH(int, size);
    QFETCH(int, limit);
    const quint64 id = 0x7a01;
    QMap<QString, QByteArray> older, newer;
    shareNewerThanSecond(id, &older, &newer, 30000, archive ? size : 31000);
    if (!archive) {
        // The share's meta file, padded in front (the same JSON still): a cut tail breaks it.
        const QString meta = "/" + sessionName + "/Data/" + hex(id) + ".json";
        const QByteArray metaBytes = fileBytes(server.localPath(meta));
        QVERIFY(metaBytes.size() < size);
        QVERIFY(server.writeFile(meta, QByteArray(size - metaBytes.size(), ' ') + metaBytes));
    }
    const QMap<QString, QByteArray> share = shareFiles();

    selectSession(1);
    const QString incoming = OrvaniHelper::getCloudSyncInDir() + "Data";
    const QString fullDisk = QString::fromLocal8Bit(strerror(EFBIG));
    // The run's end names the measurement left unsynced, and why.
    const QString endText = kIdleText + ". Not synced: " + hex(id)
        + (archive ? " (its archive could not be downloaded: " : " (its meta file could not be fetched: ")
        + fullDisk + ")";
    if (archive)
        OrvaniTest::expectMessage(QtWarningMsg,
            "Cloud: the archive of " + hex(id) + " was not downloaded: " + fullDisk);
    const qint64 before = WebdavTestServer::nowUsec();
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        runSync(endText);
    }
    OrvaniTest::verifyExpectations();
    QCOMPARE(cloud->getStateString(), endText);
    const QString cut = hex(id) + (archive ? ".zip" : ".json");
    QCOMPARE(requestsSince(before, cut + " HTTP", 1).size(), 1);
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    QCOMPARE(shareFiles(), share);
    QCOMPARE(dataFiles(), older);
    QCOMPARE(QDir(incoming).entryList(QDir::Files | QDir::Hidden),
        archive ? QStringList {hex(id) + ".json"} : QStringList());

    runSync();
    QCOMPARE(cloud->getStateString(), kIdleText);
    QCOMPARE(dataFiles(), newer);
}

void TestCloudSync::fullDiskWhileStagingUploadsNothing_data()
{
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<bool>("atTheEnd"); // the archive's last bytes, else its middle
    QTest::newRow("small measurement, cut at the archive's end") << 20000 << true;
    QTest::newRow("large measurement, cut in its entries") << 4 * 1024 * 1024 << false;
    QTest::newRow("large measurement, cut at the archive's end") << 4 * 1024 * 1024 << true;
}

// The disk fills up while a new measurement is staged for its first upload: its item ends in
// error and nothing of it goes up, neither an archive cut short nor a meta file announcing
// one; the next run with room uploads it.
void TestCloudSync::fullDiskWhileStagingUploadsNothing()
{
    QFETCH(int, chunkBytes);
    QFETCH(bool, atTheEnd);
    const quint64 id = 0x5b01;
    selectSession(0);
    Measurement* measurement = makeMeasurement(id, "staged", randomBytes(chunkBytes));
    // The archive's size, from staging it once outside a run.
    QVERIFY(measurement->stageForCloudSync());
    const QString outgoing = QFileInfo(measurement->getOutSyncFileNames().second).path();
    const qint64 size = QFileInfo(measurement->getOutSyncFileNames().second).size();
    QVERIFY(QDir(outgoing).removeRecursively());
    selectSession(0);
    const qint64 limit = atTheEnd ? size - 30 : size / 2;

    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Staging for the cloud failed: .*") + hex(id)
            + QStringLiteral("\\.zip .*")
            + QRegularExpression::escape(QString::fromLocal8Bit(strerror(EFBIG))) + "$"));
    const qint64 before = WebdavTestServer::nowUsec();
    {
        LogRecorder log;
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        // The reason names the files in the session's folders.
        runSync(QRegularExpression(QRegularExpression::escape(kIdleText + ". Not synced: " + hex(id)
                                       + " (it could not be staged for upload: cannot ")
            + ".*"
            + QRegularExpression::escape(": " + QString::fromLocal8Bit(strerror(EFBIG)) + ")")));
        // The run's end names the measurement and the staging's reason, as the log has it.
        const QStringList failed = log.containing("Staging for the cloud failed: ");
        QCOMPARE(failed.size(), 1);
        const QString archive = measurement->getOutSyncFileNames().second;
        const QString reason = failed.first().section(archive + " ", 1);
        QVERIFY2(reason.endsWith(QString::fromLocal8Bit(strerror(EFBIG))), qPrintable(reason));
        QCOMPARE(cloud->getStateString(),
            kIdleText + ". Not synced: " + hex(id) + " (it could not be staged for upload: "
                + reason + ")");
    }
    OrvaniTest::verifyExpectations();
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    QCOMPARE(shareFiles(), (QMap<QString, QByteArray>()));
    QCOMPARE(QDir(outgoing).entryList(QDir::Files | QDir::Hidden), QStringList());

    runSync();
    QCOMPARE(cloud->getStateString(), kIdleText);
    QCOMPARE(shareFiles().keys(), (QStringList {hex(id) + ".json", hex(id) + ".zip"}));
}

void TestCloudSync::failedListingEndsTheRunWithoutTransfers()
{
    const quint64 id = 0x5e01;
    QMap<QString, QByteArray> older, newer;
    shareNewerThanSecond(id, &older, &newer);

    // The server can still store into "Data" but not list it: a failed listing, not an empty
    // folder.
    const QString folder = server.localPath("/" + sessionName + "/Data");
    const QFile::Permissions permissions = QFile(folder).permissions();
    QVERIFY(QFile(folder).setPermissions(QFile::WriteOwner | QFile::ExeOwner));
    const QMap<QString, QByteArray> share = shareFiles();
    selectSession(1);
    const qint64 before = WebdavTestServer::nowUsec();
    // The server cannot read the folder once it has begun its answer, and breaks it off.
    runSync(QStringLiteral("Error: Sync failed, the share could not be listed: Connection closed"));
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    QCOMPARE(requestsSince(before, "\"GET ", 0).size(), 0);
    QCOMPARE(shareFiles(), share);
    QCOMPARE(dataFiles(), older);

    QVERIFY(QFile(folder).setPermissions(permissions));
    runSync();
    QCOMPARE(dataFiles(), newer);
}

void TestCloudSync::folderThatCannotBeMadeEndsTheRun_data()
{
    QTest::addColumn<bool>("fileInThePlace");
    // MKCOL answered 403.
    QTest::newRow("no right to create it") << false;
    // MKCOL answered 405, and the listing shows "Data" as a file.
    QTest::newRow("a file named Data") << true;
}

void TestCloudSync::folderThatCannotBeMadeEndsTheRun()
{
    QFETCH(bool, fileInThePlace);
    selectSession(0);
    makeMeasurement(0x5f01, "waits for the folder", randomBytes(10000));
    selectSession(0);
    const QString session = server.localPath("/" + sessionName);
    QVERIFY(server.makeFolder("/" + sessionName));
    const QFile::Permissions permissions = QFile(session).permissions();
    if (fileInThePlace)
        QVERIFY(server.writeFile("/" + sessionName + "/Data", "not a folder"));
    else
        QVERIFY(QFile(session).setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

    // The run ends failed after a few tries, says so, and sends nothing more; a new one starts
    // at once and ends the same way.
    const QString failed = "Error: Sync failed, the folder /" + sessionName
        + "/Data could not be created on the share";
    // The root, then the session folder before and after each try.
    QStringList expected {"PROPFIND", "PROPFIND"};
    for (int i = 0; i < CloudSyncWorker::kFolderCreationTries; ++i)
        expected << "MKCOL" << "PROPFIND";
    for (int run = 0; run < 2; ++run) {
        const qint64 before = WebdavTestServer::nowUsec();
        runSync(failed);
        QCOMPARE(cloud->getStateString(), failed);
        int folderCreations = 0;
        QStringList answered;
        // The run's last listing may be logged after the run ended: its line is waited for.
        for (const WebdavTestServer::LoggedRequest& request :
            shareRequestsSince(before, expected.size())) {
            QVERIFY2(request.method == "PROPFIND" || request.method == "MKCOL",
                qPrintable(request.line));
            folderCreations += request.method == "MKCOL";
            // The challenge before the credentials go along is no request of the run's own.
            if (request.status != 401)
                answered.append(request.method);
        }
        QCOMPARE(folderCreations, CloudSyncWorker::kFolderCreationTries);
        QCOMPARE(answered, expected);
    }
    QVERIFY(!QFileInfo::exists(shareFile("5f01.zip")));

    // Mended, the next run goes through.
    if (fileInThePlace)
        QVERIFY(QFile::remove(server.localPath("/" + sessionName + "/Data")));
    else
        QVERIFY(QFile(session).setPermissions(permissions));
    runSync();
    QVERIFY(QFileInfo::exists(shareFile("5f01.zip")));
}

void TestCloudSync::switchingOffStopsAnEndlessRun()
{
    // A run that would try the folder for ever (a file holds its name) is under way.
    selectSession(0);
    makeMeasurement(0x5f02, "waits for the folder", randomBytes(10000));
    selectSession(0);
    QVERIFY(server.makeFolder("/" + sessionName));
    QVERIFY(server.writeFile("/" + sessionName + "/Data", "not a folder"));
    cloud->getWorker()->setFolderCreationTries(1000000);
    waitOnline();
    QSignalSpy complete(cloud.get(), &CloudSync::syncComplete);
    const qint64 before = WebdavTestServer::nowUsec();
    cloud->autoSync();
    const auto folderCreations = [&] {
        int count = 0;
        for (const WebdavTestServer::LoggedRequest& request : server.loggedRequests())
            count += request.receivedUsec >= before && request.method == "MKCOL";
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(folderCreations() >= 3, 30000);

    // Switched off as the settings dialog does it: the run ends at once and sends nothing more.
    Helper::getInstance()->setSetting("CloudSync/Enabled", false);
    cloud->setEnabled(false);
    QTRY_COMPARE_WITH_TIMEOUT(cloud->getStateString(), kSwitchedOffText, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
    const qint64 stopped = WebdavTestServer::nowUsec();
    shareRequestsSince(stopped);
    // A window for requests that should not come (the run sent about 14 a second): one already
    // on its way when the run stopped may still be logged.
    QTest::qWait(1000);
    QVERIFY2(shareRequestsSince(stopped).size() <= 1, qPrintable(server.accessLog().right(2000)));
    QCOMPARE(complete.count(), 1);

    // Switched on again, a new run starts at once.
    QVERIFY(QFile::remove(server.localPath("/" + sessionName + "/Data")));
    Helper::getInstance()->setSetting("CloudSync/Enabled", true);
    runSync();
    QVERIFY(QFileInfo::exists(shareFile("5f02.zip")));
}

void TestCloudSync::switchingOffMidDownloadLeavesNothingBehind()
{
    useSlowSessions();
    const quint64 id = 0x5f03;
    // A newer version of 6 MB went up from the first session.
    QMap<QString, QByteArray> older, newer;
    shareNewerThanSecond(id, &older, &newer, 100000, 6 * 1024 * 1024);
    selectSession(1);
    QVERIFY(older != newer);

    // The second's download of the archive is on its way (about 3 s) when the cloud is
    // switched off.
    waitOnline();
    QSignalSpy complete(cloud.get(), &CloudSync::syncComplete);
    {
        LogRecorder log;
        cloud->autoSync();
        QTRY_VERIFY_WITH_TIMEOUT(!log.containing(" download handle: ").isEmpty(), 60000);
    }
    Helper::getInstance()->setSetting("CloudSync/Enabled", false);
    cloud->setEnabled(false);
    QTRY_COMPARE_WITH_TIMEOUT(cloud->getStateString(), kSwitchedOffText, 10000);
    // The run's end reaches this thread after its state text.
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
    // The local copy stands as it was, and the cut download left no file behind.
    QCOMPARE(dataFiles(), older);
    QCOMPARE(findNamed(OrvaniHelper::getCloudSyncInDir(), ".zip"), QStringList());

    // Switched on again, the next run brings the newer version.
    Helper::getInstance()->setSetting("CloudSync/Enabled", true);
    runSync();
    QCOMPARE(dataFiles(), newer);
}

void TestCloudSync::craftedArchiveOnTheShareIsRefused_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QString>("why"); // why it was not unpacked, as the run's end tells
    const QString name = hex(0x6f01);
    QTest::newRow("reaches out of the measurement's folder")
        << QList<ZipEntry> {
               {name + "/", {}}, {name + "/../../evil-escape", "x"}, {name + ".bxm", "record"}}
        << "unsafe entry \"" + name + "/../../evil-escape\": empty, \".\" or \"..\" component";
    // A few kilobytes on the share that would fill the disk with zeros.
    QTest::newRow("unpacks to far more than it holds")
        << QList<ZipEntry> {{name + "/", {}},
               {name + "/c0ffee/" + name + "_c0ffee_110_0.bxsc", QByteArray(16 << 20, '\0')},
               {name + ".bxm", "record"}}
        << QString("content more than %1 times the archive").arg(ZipFolder::kMaxInflateRatio);
}

void TestCloudSync::craftedArchiveOnTheShareIsRefused()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QString, why);
    const quint64 id = 0x6f01;
    selectSession(1);
    makeMeasurement(id, "local", randomBytes(20000));
    selectSession(1);
    const QMap<QString, QByteArray> local = dataFiles();
    runSync();

    // Someone replaces the share's pair with a finished measurement whose archive is crafted.
    const QString name = hex(id);
    QVERIFY(writeZip(homes->path() + "/crafted.zip", entries));
    QVERIFY(server.writeFile("/" + sessionName + "/Data/" + name + ".zip",
        fileBytes(homes->path() + "/crafted.zip")));
    const QByteArray meta = "{\"Id\": \"" + name.toUtf8()
        + "\", \"LocalChangeTime\": \"4102444800\", \"Label\": \"crafted\", \"State\": \"2\"}";
    QVERIFY(server.writeFile("/" + sessionName + "/Data/" + name + ".json", meta));

    runSync(
        kIdleText + ". Not synced: " + name + " (its archive could not be unpacked: " + why + ")");
    QCOMPARE(dataFiles(), local);
    QCOMPARE(findNamed(homes->path(), "evil"), QStringList());
    QCOMPARE(controller->getMeasurementOnHostById(id)->displayName(), QStringLiteral("local"));
    // Nothing of the unpacking is left in the cache.
    QCOMPARE(QDir(OrvaniHelper::getCloudSyncInDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {"Data"});
}

void TestCloudSync::redirectedTransferChangesNothing_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("redirected"); // the file of the measurement the share redirects
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("notDone"); // what the run's end says was not done
    QTest::newRow("archive upload answered 302")
        << true << "zip" << 302 << "its archive could not be uploaded";
    QTest::newRow("meta file upload answered 307")
        << true << "json" << 307 << "its meta file could not be uploaded";
    QTest::newRow("meta file download answered 302")
        << false << "json" << 302 << "its meta file could not be fetched";
    QTest::newRow("archive download answered 302")
        << false << "zip" << 302 << "its archive could not be downloaded";
}

void TestCloudSync::redirectedTransferChangesNothing()
{
    QFETCH(bool, upload);
    QFETCH(QString, redirected);
    QFETCH(int, status);
    QFETCH(QString, notDone);
    // Where the share sends the client: a followed redirect would arrive here.
    LoopbackHttpServer elsewhere;
    QVERIFY(elsewhere.start());
    elsewhere.serve(QStringLiteral("/elsewhere"), QByteArray("{}"));

    const quint64 id = 0x9c01;
    const QString remote = "/" + sessionName + "/Data/" + hex(id) + "." + redirected;
    QMap<QString, QByteArray> older, newer;
    if (upload) {
        // A first upload: the share has no meta file to fetch, so only the uploads meet the
        // redirect.
        selectSession(0);
        makeMeasurement(id, "first", randomBytes(20000));
        selectSession(0);
        newer = dataFiles();
        QVERIFY(server.makeFolder("/" + sessionName + "/Data"));
    } else {
        shareNewerThanSecond(id, &older, &newer);
        selectSession(1);
    }
    QVERIFY(
        server.redirect(remote, status, elsewhere.url(QStringLiteral("/elsewhere")).toString()));
    const QMap<QString, QByteArray> share = shareFiles();

    {
        LogRecorder log;
        // The client stops at the redirect.
        runSync(kIdleText + ". Not synced: " + hex(id) + " (" + notDone + ": Operation canceled)");
        QVERIFY(!log.containing(QStringLiteral("Transition")).isEmpty()); // the log was on
        // The item failed: nothing counts as in step with the share.
        QCOMPARE(log.containing(QStringLiteral("SYNCED: ")), QStringList());
    }
    QCOMPARE(elsewhere.requests(), QStringList());
    if (upload) {
        // No meta file without its archive on the share: after a refused archive nothing went
        // up, after a refused meta file only the archive.
        if (redirected == QLatin1String("zip"))
            QCOMPARE(shareFiles(), share);
        QVERIFY(!shareFiles().contains(hex(id) + ".json"));
        QCOMPARE(dataFiles(), newer);
    } else {
        // The redirect's page was taken for neither file, and the local copy stays.
        QCOMPARE(findNamed(OrvaniHelper::getCloudSyncInDir(), hex(id) + "." + redirected),
            QStringList());
        QCOMPARE(dataFiles(), older);
    }

    // Without the redirect the next run brings both sides in step.
    QVERIFY(server.removeRedirects("/" + sessionName + "/Data"));
    runSync();
    QCOMPARE(dataFiles(), newer);
    if (upload) {
        QVERIFY(shareFiles().contains(hex(id) + ".zip"));
        QVERIFY(shareFiles().contains(hex(id) + ".json"));
    }
}

Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

void TestCloudSync::misbehavingServerEndsTheRunFailed_data()
{
    // The file the server misbehaves with: "zip" or "json" of a measurement coming down,
    // "listing" of the folder "Data", "upload" of a new measurement's archive.
    QTest::addColumn<QString>("file");
    QTest::addColumn<LoopbackHttpServer::Response>("response");
    // The state text after the run, whole; "<bytes>" stands for what went in the last window
    // of a trickle or a stalled upload, which the machine's timing decides.
    QTest::addColumn<QString>("endText");
    // The listing of "Data" gives the files' sizes (else the front lists them without).
    QTest::addColumn<bool>("sizesListed");
    const QString tooLarge = QStringLiteral("Error: Sync incomplete: The WebDAV server <server> "
                                            "sent more than the %1 bytes allowed for <path>; the "
                                            "transfer was ended. Not synced: ab01 (%2)");
    const QString archiveNotFetched = QStringLiteral("its archive could not be downloaded");
    const QString metaNotFetched = QStringLiteral("its meta file could not be fetched");
    const QString tooSlow = QStringLiteral("The WebDAV server <server> is too slow: %1 bytes of "
                                           "<path> went in %2 ms, less than %3 bytes a second; "
                                           "the transfer was ended.");
    // An archive comes down to the size the listing gave it, with a margin ("<listed>"); the
    // bound without a listed size is set to 4 MiB for the test (the program's is 64 GiB).
    QTest::newRow("endless archive body") << "zip" << LoopbackHttpServer::endlessBody()
                                          << tooLarge.arg("<listed>", archiveNotFetched) << true;
    QTest::newRow("endless archive body, no size listed")
        << "zip" << LoopbackHttpServer::endlessBody()
        << tooLarge.arg(QString::number(4 * 1024 * 1024), archiveNotFetched) << false;
    QTest::newRow("meta file announced larger than its bound")
        << "json" << LoopbackHttpServer::Response(200, QByteArray(2 * 1024 * 1024, ' '))
        << QStringLiteral("Error: Sync incomplete: The WebDAV server <server> announced 2097152 "
                          "bytes for <path>, more than the %1 allowed; the transfer was ended. "
                          "Not synced: ab01 (%2)")
               .arg(QString::number(CloudSyncObject::kMaxMetaBytes), metaNotFetched)
        << true;
    QTest::newRow("endless meta file")
        << "json" << LoopbackHttpServer::endlessBody()
        << tooLarge.arg(QString::number(CloudSyncObject::kMaxMetaBytes), metaNotFetched) << true;
    LoopbackHttpServer::Response trickledListing = LoopbackHttpServer::trickledBody();
    trickledListing.anyMethod = true;
    const auto slow = [&tooSlow](const QString& bytes) {
        return tooSlow.arg(bytes).arg(kSmallWindowMs).arg(kSmallLeastBytesPerSecond);
    };
    QTest::newRow("trickled listing")
        << "listing" << trickledListing
        << "Error: Sync failed, the share could not be listed: " + slow("<bytes>") << true;
    QTest::newRow("meta file never answered")
        << "json" << LoopbackHttpServer::noAnswer() << "Error: Sync failed: " + slow("0") << true;
    QTest::newRow("upload the server stops reading")
        << "upload" << LoopbackHttpServer::stopsReading()
        << "Error: Sync failed: " + slow("<bytes>")
            + " Not synced: ab01 (its archive could not be uploaded)"
        << true;
}

// A server in front of the share misbehaves with one file of a run: it sends without end, more
// than the file may hold, trickles, never answers or stops reading an upload. The run ends
// within a few windows of the pace set small for the test, failed, and its state text says why
// and names the server; what the server sent stays near the bound, nothing cut is left in the
// incoming folder, nothing changed on either side, and the next run goes through.
void TestCloudSync::misbehavingServerEndsTheRunFailed()
{
    QFETCH(QString, file);
    QFETCH(LoopbackHttpServer::Response, response);
    QFETCH(QString, endText);
    QFETCH(bool, sizesListed);
    const quint64 id = 0xab01;
    QMap<QString, QByteArray> older, newer;
    if (file == QLatin1String("upload")) {
        // Larger than the network's buffers on the way take while nobody reads.
        selectSession(0);
        makeMeasurement(id, "goes up", randomBytes(12 * 1024 * 1024));
        selectSession(0);
        newer = dataFiles();
    } else {
        shareNewerThanSecond(id, &older, &newer);
        selectSession(1);
    }
    const QMap<QString, QByteArray> share = shareFiles();

    // The share's server behind a front on loopback, which misbehaves with the one file.
    LoopbackHttpServer front;
    QVERIFY(front.start());
    front.forwardTo(QHostAddress(server.host()), server.httpPort());
    const QString data = server.rootPath() + "/" + sessionName + "/Data/";
    const QString path = file == QLatin1String("listing")
        ? data
        : data + hex(id) + (file == QLatin1String("json") ? ".json" : ".zip");
    front.serve(path, response);
    if (!sizesListed) {
        // The folder's files as a listing without their sizes.
        QByteArray listing = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                             "<D:multistatus xmlns:D=\"DAV:\">";
        for (const QString& entry : {QString(), hex(id) + ".json", hex(id) + ".zip"}) {
            listing += "<D:response><D:href>" + (data + entry).toUtf8()
                + "</D:href><D:propstat><D:prop><D:resourcetype>"
                + (entry.isEmpty() ? "<D:collection/>" : "")
                + "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                  "</D:response>";
        }
        LoopbackHttpServer::Response listed(207, listing + "</D:multistatus>");
        listed.contentType = "text/xml; charset=\"utf-8\"";
        listed.anyMethod = true;
        front.serve(data, listed);
    }
    // What the listing gives the archive, with the margin for a file replaced meanwhile.
    const qint64 listedSize = QFileInfo(shareFile(hex(id) + ".zip")).size();
    const qint64 listedBound
        = listedSize + listedSize / 8 + CloudSyncWorker::kListedSizeMarginBytes;
    endText.replace("<listed>", QString::number(listedBound));
    Helper::getInstance()->setSetting("CloudSync/UseHTTPS", false);
    Helper::getInstance()->setSetting("CloudSync/AllowPlainHttpCredentials", true);
    Helper::getInstance()->setSetting("CloudSync/AddressFTP", "127.0.0.1");
    cloud->getWorker()->setServerPort(front.serverPort());
    cloud->getWorker()->setTransferPace(kSmallWindowMs, kSmallLeastBytesPerSecond);
    cloud->getWorker()->setMaxArchiveBytes(4 * 1024 * 1024);
    cloud->checkStart();

    endText.replace("<server>", "127.0.0.1:" + QString::number(front.serverPort()));
    endText.replace("<path>", path.mid(server.rootPath().size()));
    {
        // Should a bound fail, the disk is not filled.
        FileSizeCap cap {rlim_t(256) * 1024 * 1024};
        QVERIFY(cap.active());
        const QStringList known = endText.split(QStringLiteral("<bytes>"));
        if (known.size() == 1) {
            runSync(endText, kMisbehaviourRunMs);
        } else {
            QStringList escaped;
            for (const QString& part : known)
                escaped << QRegularExpression::escape(part);
            runSync(QRegularExpression(escaped.join(QStringLiteral("\\d+"))), kMisbehaviourRunMs);
        }
    }
    const QString state = cloud->getStateString();
    QVERIFY2(state.contains(path.mid(server.rootPath().size())), qPrintable(state));
    QVERIFY2(front.requests().contains(path), qPrintable(front.requests().join(' ')));
    if (response.streamBytes > 0 && response.trickleMs == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(front.streamEnded(path), 30000);
        QVERIFY2(front.streamedBytes(path) < 48 * 1024 * 1024,
            qPrintable(QString::number(front.streamedBytes(path))));
    }
    if (file == QLatin1String("zip") && sizesListed) {
        // Ended soon after the listed size: no more than the bound and the buffers on the way.
        QVERIFY2(front.streamedBytes(path) < listedBound + 16 * 1024 * 1024,
            qPrintable(QString::number(front.streamedBytes(path))));
    }
    QCOMPARE(shareFiles(), share);
    QCOMPARE(dataFiles(), file == QLatin1String("upload") ? newer : older);
    const QStringList incoming
        = QDir(OrvaniHelper::getCloudSyncInDir() + "Data").entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(
        incoming, file == QLatin1String("zip") ? QStringList {hex(id) + ".json"} : QStringList());

    // The server mended (the same front), the next run goes through.
    front.remove(path);
    front.remove(data);
    cloud->getWorker()->setTransferPace(0, 0);
    runSync();
    QCOMPARE(dataFiles(), newer);
    if (file == QLatin1String("upload"))
        QCOMPARE(shareFiles().keys(), (QStringList {hex(id) + ".json", hex(id) + ".zip"}));
}

void TestCloudSync::metaFileIsReadOnlyUpToItsBound_data()
{
    QTest::addColumn<int>("beyond"); // bytes beyond the bound
    QTest::newRow("at the bound") << 0;
    QTest::newRow("one byte beyond") << 1;
}

// A cached meta file is read up to its bound, never whole: one beyond it (valid JSON padded with
// blanks) reads as nothing, as a meta file that is not JSON does.
void TestCloudSync::metaFileIsReadOnlyUpToItsBound()
{
    QFETCH(int, beyond);
    const QByteArray meta
        = "{\"Id\": \"ac01\", \"LocalChangeTime\": \"1700000000\", \"State\": \"2\"}";
    const QString path = homes->path() + "/ac01.json";
    QVERIFY(putFile(
        path, meta + QByteArray(int(CloudSyncObject::kMaxMetaBytes) - meta.size() + beyond, ' ')));
    CloudSyncWorker* worker = cloud->getWorker();
    QMap<int, quint64> read;
    QMetaObject::invokeMethod(
        worker, [&] { read = worker->parseIndexFile(path); }, Qt::BlockingQueuedConnection);
    const QMap<int, quint64> expected = beyond == 0
        ? QMap<int, quint64> {{0, 0xac01}, {1, 1700000000}, {2, 2}}
        : QMap<int, quint64> {{0, 0}, {1, 0}, {2, 0}};
    QCOMPARE(read, expected);
}

void TestCloudSync::refusedLoginStopsTheRun_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enciphered");
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("plainAllowed");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong password")
        << "not the password" << true << true << false << kCredentialsText;
    // A password stored in clear is no password of the cipher: it reads as empty.
    QTest::newRow("right password stored in clear")
        << server.password() << false << true << false << kCredentialsText;
    // Over plain HTTP the credentials stay home unless the user allowed it: the way out is
    // the secure connection, not another password.
    QTest::newRow("plain HTTP, not allowed")
        << server.password() << true << false << false
        << "Error: Failed to log in, HTTPS is off: credentials are not sent over plain HTTP";
    QTest::newRow("plain HTTP allowed, wrong password")
        << "not the password" << true << false << true
        << "Error: Failed to log in over plain HTTP (HTTPS is off), wrong credentials?";
}

void TestCloudSync::refusedLoginStopsTheRun()
{
    QFETCH(QString, password);
    QFETCH(bool, enciphered);
    QFETCH(bool, https);
    QFETCH(bool, plainAllowed);
    QFETCH(QString, text);
    // What the settings store says of a value that is no cipher text.
    OrvaniTest::allowMessage(QRegularExpression("^Invalid version or not a cyphertext"));
    selectSession(0);
    makeMeasurement(0x7a01, "kept", randomBytes(10000));
    selectSession(0);
    Helper::getInstance()->setSetting("CloudSync/Password", password, enciphered);
    Helper::getInstance()->setSetting("CloudSync/UseHTTPS", https);
    Helper::getInstance()->setSetting("CloudSync/AllowPlainHttpCredentials", plainAllowed);
    useServerPort(https);
    cloud->checkStart();
    waitOnline();

    QSignalSpy complete(cloud.get(), &CloudSync::syncComplete);
    cloud->autoSync();
    QTRY_COMPARE_WITH_TIMEOUT(cloud->getStateString(), text, 30000);
    QVERIFY(!cloud->getStateString().contains("Sync:")); // the dialog offers a new run
    QTest::qWait(500);
    QCOMPARE(complete.count(), 0);
    QVERIFY(!QFileInfo::exists(shareFile("7a01.zip")));

    // Corrected, a new request runs.
    Helper::getInstance()->setSetting("CloudSync/Password", server.password(), true);
    Helper::getInstance()->setSetting("CloudSync/UseHTTPS", true);
    Helper::getInstance()->setSetting("CloudSync/AllowPlainHttpCredentials", false);
    useServerPort(true);
    cloud->checkStart();
    runSync();
    QVERIFY(QFileInfo::exists(shareFile("7a01.zip")));
}

void TestCloudSync::plainHttpWhenTheUserAllowsIt()
{
    selectSession(0);
    makeMeasurement(0x7b01, "over http", randomBytes(10000));
    selectSession(0);
    Helper::getInstance()->setSetting("CloudSync/UseHTTPS", false);
    Helper::getInstance()->setSetting("CloudSync/AllowPlainHttpCredentials", true);
    useServerPort(false);
    cloud->checkStart();
    const qint64 before = WebdavTestServer::nowUsec();
    runSync();
    QVERIFY(QFileInfo::exists(shareFile("7b01.zip")));
    QCOMPARE(requestsSince(before, "\"PUT ", 2).size(), 2);
}

void TestCloudSync::passwordIsReadEncipheredAndNeverLogged()
{
    selectSession(0);
    makeMeasurement(0x8b01, "logged run", randomBytes(10000));
    selectSession(0);
    {
        LogRecorder log;
        runSync();
        QVERIFY(!log.containing("CloudSyncWorker Transition").isEmpty()); // the log was on
        QCOMPARE(log.containing(server.password()), QStringList());
    }
    QVERIFY(QFileInfo::exists(shareFile("8b01.zip")));
    // Stored enciphered: the settings file never holds it in clear.
    QVERIFY(!fileBytes(Helper::getInstance()->settingsFileName()).contains(server.password().toUtf8()));
}

void TestCloudSync::hostSettingIsCheckedBeforeTheProbe_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("usable");
    QTest::newRow("name") << "cloud.example.org" << true;
    QTest::newRow("single label") << "localhost" << true;
    QTest::newRow("IPv4") << "127.0.0.1" << true;
    QTest::newRow("IPv6") << "::1" << true;
    QTest::newRow("digits and hyphens") << "a-1.b2" << true;
    QTest::newRow("option") << "-V" << false;
    QTest::newRow("long option") << "--help" << false;
    QTest::newRow("lone hyphen") << "-" << false;
    QTest::newRow("blank inside") << "cloud example" << false;
    QTest::newRow("command separator") << "a;reboot" << false;
    QTest::newRow("substitution") << "$(reboot)" << false;
    QTest::newRow("empty label") << "a..b" << false;
    QTest::newRow("label ends with hyphen") << "a-.b" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("too long") << QString(254, 'a') << false;
    QTest::newRow("label too long") << QString(64, 'a') + ".org" << false;
}

void TestCloudSync::hostSettingIsCheckedBeforeTheProbe()
{
    QFETCH(QString, host);
    QFETCH(bool, usable);
    QCOMPARE(CloudSyncWorker::isUsableHost(host), usable);
}

void TestCloudSync::optionGivenAsHostNeverReachesThePing()
{
    // "ping -c1 -W3 -V" would print its version and answer 0: online without any host.
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("server setting is not a host name"));
    OrvaniTest::allowMessage(QRegularExpression("server setting is not a host name"));
    Helper::getInstance()->setSetting("CloudSync/AddressFTP", "-V");
    QSignalSpy online(cloud.get(), &CloudSync::onlineChanged);
    cloud->setEnabled(true);
    QTest::qWait(3000);
    QCOMPARE(online.count(), 0);
    QVERIFY(!cloud->getOnline());
    cloud->autoSync();
    QTest::qWait(200);
    QCOMPARE(cloud->getStateString(), kIdleText);
}

ORVANI_TEST_MAIN(TestCloudSync)
#include "tst_cloudsync.moc"
