#include "CloudTestSupport.h"

#include "../measurement/MeasurementTestSupport.h"
#include "../webdav/LogRecorder.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/CloudSyncWorker.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "WebdavTestServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <memory>

using namespace CloudTest;

namespace {

constexpr int kRunTimeoutMs = 120000;
// Bound of the wait for the server's log to show a run's requests.
constexpr int kLogWaitMs = 30000;
const QString kCredentialsText = QStringLiteral("Error: Failed to log in, wrong credentials?");

QString hex(quint64 id)
{
    return QString::number(id, 16);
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
    void serverStoppedMidRunLosesNothing();
    void unreadableMetaFileLeavesTheMeasurementForTheNextRun();
    void failedListingEndsTheRunWithoutTransfers();
    void craftedArchiveOnTheShareIsRefused_data();
    void craftedArchiveOnTheShareIsRefused();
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
    // One run in the selected session; the host's list is reloaded after it.
    void runSync();
    // Waits until the worker is ready (online, settings read).
    void waitOnline();
    Measurement* makeMeasurement(quint64 id, const QString& label, const QByteArray& chunk);
    void editMeasurement(quint64 id, const QString& label, const QByteArray& chunk);
    // One measurement in both sessions; the share and the first session hold a newer version
    // than the second (older: the second's data files, newer: the first's).
    void shareNewerThanSecond(
        quint64 id, QMap<QString, QByteArray>* older, QMap<QString, QByteArray>* newer);
    QMap<QString, QByteArray> dataFiles() const { return folderContents(OrvaniHelper::getDataPath()); }
    QString shareFile(const QString& name) const
    {
        return server.localPath("/" + sessionName + "/Data/" + name);
    }
    QMap<QString, QByteArray> shareFiles() const
    {
        return folderContents(server.localPath("/" + sessionName + "/Data"));
    }
    // The requests the server received since the time (WebdavTestServer::nowUsec()) whose
    // log line holds `what`, once the log holds the `expected` number of them or a generous
    // time has passed: the server writes a request's line only after its answer went out, so
    // the last lines of a run may come after the run ended.
    QList<WebdavTestServer::LoggedRequest> requestsSince(
        qint64 sinceUsec, const QString& what, int expected) const;
    void useServerPort(bool https);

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

void TestCloudSync::runSync()
{
    waitOnline();
    QSignalSpy complete(cloud.get(), &CloudSync::syncComplete);
    QSignalSpy listed(controller.get(), &MeasurementController::measurementsChanged);
    cloud->autoSync();
    QVERIFY2(complete.wait(kRunTimeoutMs), qPrintable(cloud->getStateString()));
    QTRY_COMPARE_WITH_TIMEOUT(cloud->getStateString(), QStringLiteral("Cloud idle"), 10000);
    QVERIFY(listed.count() > 0 || listed.wait(30000));
    QCOMPARE(complete.count(), 1);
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

QList<WebdavTestServer::LoggedRequest> TestCloudSync::requestsSince(
    qint64 sinceUsec, const QString& what, int expected) const
{
    const auto matching = [&] {
        QList<WebdavTestServer::LoggedRequest> found;
        for (const WebdavTestServer::LoggedRequest& request : server.loggedRequests()) {
            if (request.receivedUsec >= sinceUsec && request.line.contains(what))
                found.append(request);
        }
        return found;
    };
    // A count still short after the wait is for the caller to report.
    (void)QTest::qWaitFor([&] { return matching().size() >= expected; }, kLogWaitMs);
    // Lines beyond the expected ones (or any, where none are expected) would come as late.
    server.waitForLogMark(kLogWaitMs);
    return matching();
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

void TestCloudSync::conflictFollowsTheRule_data()
{
    QTest::addColumn<bool>("firstRaisesStatus");
    QTest::addColumn<int>("winner");
    // Both sessions change the measurement; the second does so later and synchronises first.
    QTest::newRow("newer change wins") << false << 1;
    // The first also marks it finished: a measurement further on in its life wins over a
    // newer change of an earlier status.
    QTest::newRow("further status wins over a newer change") << true << 0;
}

void TestCloudSync::conflictFollowsTheRule()
{
    QFETCH(bool, firstRaisesStatus);
    QFETCH(int, winner);
    const quint64 id = 0x2b01;
    selectSession(0);
    makeMeasurement(id, "original", randomBytes(40000));
    selectSession(0);
    runSync();
    selectSession(1);
    runSync();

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

    // The second synchronises first (its change is newer than the share's), then the first.
    runSync();
    QCOMPARE(dataFiles(), secondVersion);
    selectSession(0);
    runSync();
    const QMap<QString, QByteArray> expected = winner == 0 ? firstVersion : secondVersion;
    QCOMPARE(dataFiles(), expected);
    // And the second ends with the same copy.
    selectSession(1);
    runSync();
    QCOMPARE(dataFiles(), expected);
    QCOMPARE(controller->getMeasurementOnHostById(id)->displayName(),
        winner == 0 ? QStringLiteral("changed in the first") : QStringLiteral("changed in the second"));
}

void TestCloudSync::serverStoppedMidRunLosesNothing()
{
    // The share's folder "/slow/" sends at about 2 MB/s: the session is named after it.
    const QString first = homes->path() + "/first/slow";
    const QString second = homes->path() + "/second/slow";
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
    Helper::getInstance()->setSetting("sessions",
        QStringList {QUrl::fromLocalFile(first).toString(), QUrl::fromLocalFile(second).toString()});
    sessionName = "slow";
    const quint64 id = 0x3c01;
    selectSession(0);
    makeMeasurement(id, "large", randomBytes(2 * 1024 * 1024));
    selectSession(0);
    runSync();
    selectSession(1);
    runSync();

    // A new version, 8 MB, in the first session; the second holds the older one.
    selectSession(0);
    editMeasurement(id, "larger", randomBytes(8 * 1024 * 1024));
    runSync();
    const QMap<QString, QByteArray> newer = dataFiles();
    selectSession(1);
    const QMap<QString, QByteArray> older = dataFiles();
    QVERIFY(older != newer);

    // The download of the archive is under way when the server stops.
    waitOnline();
    QSignalSpy complete(cloud.get(), &CloudSync::syncComplete);
    cloud->autoSync();
    QTRY_VERIFY_WITH_TIMEOUT(cloud->getStateString().startsWith("Sync: In progress"), 60000);
    QTest::qWait(1000);
    server.stop();
    QVERIFY(complete.wait(kRunTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(cloud->getStateString(), QStringLiteral("Cloud idle"), 10000);
    QCOMPARE(dataFiles(), older);

    // Back up (on new ports): the next run completes the download.
    QVERIFY(server.start());
    useServerPort(true);
    cloud->checkStart();
    runSync();
    QCOMPARE(dataFiles(), newer);
}

void TestCloudSync::shareNewerThanSecond(
    quint64 id, QMap<QString, QByteArray>* older, QMap<QString, QByteArray>* newer)
{
    selectSession(0);
    makeMeasurement(id, "shared", randomBytes(30000));
    selectSession(0);
    runSync();
    selectSession(1);
    runSync();
    *older = dataFiles();
    // The first session's newer version goes up.
    selectSession(0);
    editMeasurement(id, "newer", randomBytes(31000));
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
    runSync();
    QCOMPARE(requestsSince(before, hex(id) + ".json HTTP", 1).size(), 1); // asked, refused
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    QCOMPARE(shareFiles(), share);
    QCOMPARE(dataFiles(), older);

    QVERIFY(QFile(meta).setPermissions(permissions));
    runSync();
    QCOMPARE(dataFiles(), newer);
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
    runSync();
    QCOMPARE(requestsSince(before, "\"PUT ", 0).size(), 0);
    QCOMPARE(requestsSince(before, "\"GET ", 0).size(), 0);
    QCOMPARE(shareFiles(), share);
    QCOMPARE(dataFiles(), older);

    QVERIFY(QFile(folder).setPermissions(permissions));
    runSync();
    QCOMPARE(dataFiles(), newer);
}

void TestCloudSync::craftedArchiveOnTheShareIsRefused_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    const QString name = hex(0x6f01);
    QTest::newRow("reaches out of the measurement's folder") << QList<ZipEntry> {
        {name + "/", {}}, {name + "/../../evil-escape", "x"}, {name + ".bxm", "record"}};
    // A few kilobytes on the share that would fill the disk with zeros.
    QTest::newRow("unpacks to far more than it holds") << QList<ZipEntry> {{name + "/", {}},
        {name + "/c0ffee/" + name + "_c0ffee_110_0.bxsc", QByteArray(16 << 20, '\0')},
        {name + ".bxm", "record"}};
}

void TestCloudSync::craftedArchiveOnTheShareIsRefused()
{
    QFETCH(QList<ZipEntry>, entries);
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

    runSync();
    QCOMPARE(dataFiles(), local);
    QCOMPARE(findNamed(homes->path(), "evil"), QStringList());
    QCOMPARE(controller->getMeasurementOnHostById(id)->displayName(), QStringLiteral("local"));
    // Nothing of the unpacking is left in the cache.
    QCOMPARE(QDir(OrvaniHelper::getCloudSyncInDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {"Data"});
}

void TestCloudSync::refusedLoginStopsTheRun_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enciphered");
    QTest::addColumn<bool>("https");
    QTest::newRow("wrong password") << "not the password" << true << true;
    // A password stored in clear is no password of the cipher: it reads as empty.
    QTest::newRow("right password stored in clear") << server.password() << false << true;
    // Over plain HTTP the credentials stay home unless the user allowed it.
    QTest::newRow("plain HTTP, not allowed") << server.password() << true << false;
}

void TestCloudSync::refusedLoginStopsTheRun()
{
    QFETCH(QString, password);
    QFETCH(bool, enciphered);
    QFETCH(bool, https);
    // What the settings store says of a value that is no cipher text.
    OrvaniTest::allowMessage(QRegularExpression("^Invalid version or not a cyphertext"));
    selectSession(0);
    makeMeasurement(0x7a01, "kept", randomBytes(10000));
    selectSession(0);
    Helper::getInstance()->setSetting("CloudSync/Password", password, enciphered);
    Helper::getInstance()->setSetting("CloudSync/UseHTTPS", https);
    useServerPort(https);
    cloud->checkStart();
    waitOnline();

    QSignalSpy complete(cloud.get(), &CloudSync::syncComplete);
    cloud->autoSync();
    QTRY_COMPARE_WITH_TIMEOUT(cloud->getStateString(), kCredentialsText, 30000);
    QVERIFY(!cloud->getStateString().contains("Sync:")); // the dialog offers a new run
    QTest::qWait(500);
    QCOMPARE(complete.count(), 0);
    QVERIFY(!QFileInfo::exists(shareFile("7a01.zip")));

    // Corrected, a new request runs.
    Helper::getInstance()->setSetting("CloudSync/Password", server.password(), true);
    Helper::getInstance()->setSetting("CloudSync/UseHTTPS", true);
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
    QCOMPARE(cloud->getStateString(), QStringLiteral("Cloud idle"));
}

ORVANI_TEST_MAIN(TestCloudSync)
#include "tst_cloudsync.moc"
