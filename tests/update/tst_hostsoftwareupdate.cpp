#include "FileSizeCap.h"
#include "LoopbackHttpServer.h"
#include "OrvaniTest.h"
#include "UpdateArchiveBuilder.h"
#include "UpdateSigningKey.h"

#include "OrvaniHelper.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "Update/HostSoftware/updaterintercom.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedMemory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <memory>

QString standinUpdaterPath();

using UpdateArchiveBuilder::Entry;
using UpdateArchiveBuilder::manifest;

Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

namespace {

const QString kFolder = QStringLiteral("/release_VANTU/VANTU//");
const QString kNewBuild = QStringLiteral("2999-01-01_00:00:00");
const QString kOldBuild = QStringLiteral("2000-01-01_00:00:00");
const QString kArchiveName = QStringLiteral("Orvani_VANTU_2999-01-01.zip");

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray index(const QList<QPair<QString, QString>>& builds)
{
    QByteArray text = "[";
    for (int i = 0; i < builds.size(); ++i) {
        QJsonObject entry {{QStringLiteral("BuildDate"), builds.at(i).first},
            {QStringLiteral("ReleaseNotes"), QStringLiteral("notes %1").arg(i)}};
        if (!builds.at(i).second.isNull())
            entry.insert(QStringLiteral("FileName"), builds.at(i).second);
        text += (i ? "," : "") + QJsonDocument(entry).toJson(QJsonDocument::Compact);
    }
    return text + "]";
}

QByteArray encode(const UpdaterInterCom::interComMap& map)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_12);
    out << map;
    return bytes;
}

} // namespace

// The host software updater end to end: an update server on loopback, signed archives, the
// stand-in external updater started by the archive's launcher script, and the program's quit.
class TestHostSoftwareUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newerBuildIsHandedOverAndTheProgramQuits();
    void userStartsTheDownload();
    void refusedDownloadsUnpackAndStartNothing_data();
    void refusedDownloadsUnpackAndStartNothing();
    void fullDiskWhileUnpackingRefusesTheBuild_data();
    void fullDiskWhileUnpackingRefusesTheBuild();
    void misbehavingServerFailsTheDownload_data();
    void misbehavingServerFailsTheDownload();
    void buildNotNewerThanTheRunningOneIsRefused();
    void indexDecidesWhatIsNewest_data();
    void indexDecidesWhatIsNewest();
    void runsOnlyWhenItsThreadStarts();
    void staleHostSegmentDoesNotBlockTheHandOver_data();
    void staleHostSegmentDoesNotBlockTheHandOver();
    void staleUpdaterSegmentIsNotTakenForTheUpdater();
    void lateUpdaterIsFoundAtALaterPoll();
    void shutdownRequestAloneQuits();
    void oversizedUpdaterSegmentIsNotRead_data();
    void oversizedUpdaterSegmentIsNotRead();

private:
    // The launcher script of a published build: counts its starts, then (unless `updater` is
    // empty) starts the stand-in updater with these options.
    QByteArray launcher(const QStringList& updater) const;
    // Publishes a build: index, archive and its signature (by the publisher unless given).
    void publish(const QByteArray& archive, const QByteArray& signature = QByteArray());
    // The newest build's archive, published as `fileName`.
    QByteArray buildArchive(
        const QStringList& updater, const QString& fileName = kArchiveName) const;
    void startUpdater(bool autoUpdate);
    QStringList standinOptions(const QStringList& extra = {}) const;
    int launcherStarts() const;
    QString tempFolder() const { return OrvaniHelper::getTempPath(); }
    QString unpackFolder() const { return HostSoftwareUpdater::unpackFolder(); }
    // Work of others in the session's "Temp/" (a sample-data import, a device folder being
    // deleted, a loose file), which an update must leave alone.
    void putOthersWorkInTemp();
    void verifyOthersWorkInTemp();
    void writeUpdaterSegment(
        QSharedMemory& segment, const UpdaterInterCom::interComMap& map, int size = 64);
    bool runStandin(const QStringList& arguments);

    QTemporaryDir root;
    LoopbackHttpServer server;
    std::unique_ptr<UpdateSigningKey> publisher;
    std::unique_ptr<HostSoftwareUpdater> updater;
    std::unique_ptr<QThread> thread;
    QString hostKey;
    QString updaterKey;
    int quits = 0;
    int run = 0;
};

void TestHostSoftwareUpdate::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    OrvaniHelper* helper = OrvaniTest::useProgramSettings();
    helper->setSetting(QStringLiteral("sessions"),
        QStringList {QUrl::fromLocalFile(root.filePath(QStringLiteral("session"))).toString()});
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    helper->setSetting(QStringLiteral("selectedApp"), 0);
    QVERIFY(QFileInfo(standinUpdaterPath()).isExecutable());
    publisher = std::make_unique<UpdateSigningKey>();
    QVERIFY(publisher->isValid());
    QVERIFY(server.start());
}

void TestHostSoftwareUpdate::init()
{
    ++run;
    // Segment names of this process and test: parallel test runs never meet.
    const QString prefix = QStringLiteral("orvani-test-%1-%2-").arg(QCoreApplication::applicationPid()).arg(run);
    hostKey = prefix + QStringLiteral("HostToUpdater");
    updaterKey = prefix + QStringLiteral("UpdaterToHost");
    quits = 0;
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Updater/HostSoftwareUrl"), server.url(QStringLiteral("/")).toString());
    helper->setSetting(QStringLiteral("Updater/RemoteBranch"), QStringLiteral("release_VANTU"));
    helper->setSetting(QStringLiteral("Updater/HostSoftwarePublicKey"), QString::fromLatin1(publisher->publicKeyPem()));
    QDir(root.filePath(QStringLiteral("session"))).removeRecursively();
    QFile::remove(root.filePath(QStringLiteral("starts")));
    QFile::remove(root.filePath(QStringLiteral("report.json")));
    QVERIFY(QDir().mkpath(tempFolder()));
}

void TestHostSoftwareUpdate::cleanup()
{
    if (thread) {
        thread->quit();
        thread->wait();
    }
    // The host's segment goes with the updater: a waiting stand-in sees the host gone.
    updater.reset();
    thread.reset();
    OrvaniTest::verifyExpectations();
}

QByteArray TestHostSoftwareUpdate::launcher(const QStringList& updater) const
{
    QByteArray script = "#!/bin/sh\necho \"started in $(pwd -P)\" >> '"
        + root.filePath(QStringLiteral("starts")).toUtf8() + "'\n";
    if (!updater.isEmpty()) {
        script += "exec '" + standinUpdaterPath().toUtf8() + "'";
        for (const QString& option : updater)
            script += " '" + option.toUtf8() + "'";
        script += " > /dev/null 2>&1\n";
    }
    return script;
}

QStringList TestHostSoftwareUpdate::standinOptions(const QStringList& extra) const
{
    return QStringList {QStringLiteral("--host-key"), hostKey, QStringLiteral("--updater-key"),
               updaterKey, QStringLiteral("--report"), root.filePath(QStringLiteral("report.json")),
               QStringLiteral("--shutdown-after"), QStringLiteral("300"), QStringLiteral("--wait"),
               QStringLiteral("30000")}
    + extra;
}

QByteArray TestHostSoftwareUpdate::buildArchive(
    const QStringList& updater, const QString& fileName) const
{
    return UpdateArchiveBuilder::build({
        {QStringLiteral("launchUpdater.sh"), launcher(updater), 0100755},
        {QStringLiteral("bin/orvani"), "the new build", 0100755},
        manifest(kNewBuild, fileName),
    });
}

void TestHostSoftwareUpdate::putOthersWorkInTemp()
{
    for (const QString& folder :
        {QStringLiteral("sampledata-a1B2c3"), QStringLiteral("removing-1-2-3")}) {
        QVERIFY(QDir().mkpath(tempFolder() + folder));
        QFile file(tempFolder() + folder + QStringLiteral("/work.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("work of others") > 0);
    }
    QFile loose(tempFolder() + QStringLiteral("loose.txt"));
    QVERIFY(loose.open(QIODevice::WriteOnly));
}

void TestHostSoftwareUpdate::verifyOthersWorkInTemp()
{
    QCOMPARE(readText(tempFolder() + QStringLiteral("sampledata-a1B2c3/work.bin")),
        QStringLiteral("work of others"));
    QCOMPARE(readText(tempFolder() + QStringLiteral("removing-1-2-3/work.bin")),
        QStringLiteral("work of others"));
    QVERIFY(QFileInfo::exists(tempFolder() + QStringLiteral("loose.txt")));
}

void TestHostSoftwareUpdate::publish(const QByteArray& archive, const QByteArray& signature)
{
    server.serve(kFolder + QStringLiteral("index.txt"),
        index({{kOldBuild, QStringLiteral("old.zip")}, {kNewBuild, kArchiveName}}));
    server.serve(kFolder + kArchiveName, archive);
    server.serve(kFolder + kArchiveName + QStringLiteral(".sig"),
        signature.isNull() ? publisher->sign(archive) : signature);
}

void TestHostSoftwareUpdate::startUpdater(bool autoUpdate)
{
    Helper::getInstance()->setSetting(QStringLiteral("Updater/AutoUpdateToLatestVersion"), autoUpdate);
    updater = std::make_unique<HostSoftwareUpdater>(nullptr, true);
    updater->setSegmentKeys(hostKey, updaterKey);
    updater->setPollIntervals(200, 100);
    updater->setQuitAction([this] { ++quits; });
    thread = std::make_unique<QThread>();
    updater->registerWorkerThread(thread.get(), QStringLiteral("UpdaterThread"));
    thread->start();
}

int TestHostSoftwareUpdate::launcherStarts() const
{
    return readText(root.filePath(QStringLiteral("starts"))).count(QStringLiteral("started"));
}

void TestHostSoftwareUpdate::writeUpdaterSegment(
    QSharedMemory& segment, const UpdaterInterCom::interComMap& map, int size)
{
    const QByteArray bytes = encode(map);
    if (!segment.isAttached())
        QVERIFY2(segment.create(size), qPrintable(segment.errorString()));
    QVERIFY(bytes.size() <= segment.size());
    segment.lock();
    std::memset(segment.data(), 0, size_t(segment.size()));
    std::memcpy(segment.data(), bytes.constData(), size_t(bytes.size()));
    segment.unlock();
}

bool TestHostSoftwareUpdate::runStandin(const QStringList& arguments)
{
    QProcess process;
    process.start(standinUpdaterPath(), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// The whole road with the program's own quit: a newer build is found, downloaded with its
// signature, verified, unpacked, its launcher starts the updater, and the event loop ends when
// the updater asks; the updater is told where the build and the program are.
void TestHostSoftwareUpdate::newerBuildIsHandedOverAndTheProgramQuits()
{
    publish(buildArchive(standinOptions()));
    putOthersWorkInTemp();
    Helper::getInstance()->setSetting(QStringLiteral("Updater/AutoUpdateToLatestVersion"), true);
    updater = std::make_unique<HostSoftwareUpdater>(nullptr, true);
    updater->setSegmentKeys(hostKey, updaterKey);
    updater->setPollIntervals(200, 100);
    QSignalSpy states(updater.get(), &HostSoftwareUpdater::updaterStateChanged);
    QList<int> seen;
    connect(updater.get(), &HostSoftwareUpdater::updaterStateChanged, this,
        [&] { seen.append(updater->getUpdaterState()); });
    thread = std::make_unique<QThread>();
    updater->registerWorkerThread(thread.get(), QStringLiteral("UpdaterThread"));
    QCOMPARE(thread->objectName(), QStringLiteral("UpdaterThread"));
    thread->start();

    // The updater's request ends this loop as it would end the program's.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(90000);
    QCOMPARE(QCoreApplication::exec(), 0);
    guard.stop();

    QCOMPARE(seen,
        (QList<int> {HostUpdate::CheckingForUpdate, HostUpdate::Downloading, HostUpdate::Extracting,
            HostUpdate::StartingUpdater, HostUpdate::UpdaterConnected}));
    QVERIFY(updater->getIsOutdated());
    QCOMPARE(updater->getNewestBuild(), kNewBuild);
    // Unpacked into a folder of its own: what others keep in "Temp/" is still there.
    verifyOthersWorkInTemp();
    QVERIFY(unpackFolder().startsWith(tempFolder()) && unpackFolder() != tempFolder());
    QCOMPARE(
        readText(unpackFolder() + QStringLiteral("bin/orvani")), QStringLiteral("the new build"));
    QVERIFY(server.requests().contains(kFolder + kArchiveName + QStringLiteral(".sig")));
    QVERIFY(launcherStarts() >= 1);
    QVERIFY(readText(root.filePath(QStringLiteral("starts")))
                .startsWith(QStringLiteral("started in ")
                    + QFileInfo(unpackFolder()).canonicalFilePath() + QLatin1Char('\n')));

    // The program ends: its segment goes, and the updater sees it gone.
    updater.reset();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath(QStringLiteral("report.json"))), 30000);
    const QJsonObject report = readJson(root.filePath(QStringLiteral("report.json")));
    QCOMPARE(report.value(QStringLiteral("HostConnected")).toBool(), true);
    QCOMPARE(report.value(QStringLiteral("hostGone")).toBool(), true);
    QCOMPARE(report.value(QStringLiteral("TemporaryDirectory")).toString(), unpackFolder());
    QVERIFY(unpackFolder().endsWith(QLatin1Char('/')));
    QCOMPARE(report.value(QStringLiteral("BinDirectory")).toString(), QCoreApplication::applicationDirPath());
    QCOMPARE(report.value(QStringLiteral("HostBinary")).toString(), QCoreApplication::applicationFilePath());
}

// Without automatic updates the user starts the download; the run waits for the updater and
// quits only when it asks.
void TestHostSoftwareUpdate::userStartsTheDownload()
{
    publish(buildArchive(standinOptions()));
    const int before = server.requests().size();
    startUpdater(false);
    QTRY_COMPARE(updater->getUpdaterState(), int(HostUpdate::WaitingToDownload));
    QVERIFY(updater->getIsOutdated());
    QCOMPARE(updater->getSoftwareVersions().size(), 2);
    QVERIFY(updater->getSoftwareVersionsString().contains(QStringLiteral("notes 1")));
    QCOMPARE(server.requests().mid(before), QStringList {kFolder + QStringLiteral("index.txt")});
    QCOMPARE(launcherStarts(), 0);

    // In this state the dialog's "Start Update" has nothing to do.
    updater->launchUpdate();
    QTest::qWait(100);
    QCOMPARE(updater->getUpdaterState(), int(HostUpdate::WaitingToDownload));

    updater->startDownloadUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), int(HostUpdate::UpdaterConnected), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 30000);
    QCOMPARE(updater->getUpdaterState(), int(HostUpdate::UpdaterConnected));
}

void TestHostSoftwareUpdate::refusedDownloadsUnpackAndStartNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("atVerification"); // refused before anything is unpacked
    // A link in the place of the update's folder, to a folder of the user's.
    QTest::addColumn<bool>("linkedFolder");
    QTest::newRow("signed by another key")
        << "other key" << "signature does not match" << true << false;
    QTest::newRow("archive changed after signing")
        << "tampered" << "signature does not match" << true << false;
    QTest::newRow("no signature published")
        << "no signature" << "signature could not be fetched" << false << false;
    QTest::newRow("no public key configured")
        << "no key" << "no public key" << true << false;
    QTest::newRow("older build signed by the publisher, served as the newest")
        << "older build" << "build 2000-01-01_00:00:00, not the offered 2999-01-01_00:00:00" << true << false;
    QTest::newRow("signed manifest naming another file")
        << "other name" << "published as" << true << false;
    QTest::newRow("signed manifest of another edition")
        << "other edition" << "edition MEREL" << true << false;
    QTest::newRow("signed archive without a manifest")
        << "no manifest" << "holds no \"updateManifest.json\"" << true << false;
    QTest::newRow("signed archive with an entry climbing out")
        << "escaping" << "outside" << false << false;
    QTest::newRow("signed archive with an absolute entry")
        << "absolute" << "outside" << false << false;
    QTest::newRow("signed archive with a link")
        << "link" << "link" << false << false;
    QTest::newRow("signed archive without a launcher")
        << "no launcher" << "no launchUpdater.sh" << false << false;
    QTest::newRow("archive missing on the server")
        << "no archive" << "archive could not be fetched" << false << false;
    // Refused before unpacking, and unpacked but refused: either way the link goes as a link.
    QTest::newRow("signed archive with a link, the update's folder a link")
        << "link" << "link" << false << true;
    QTest::newRow("signed archive without a launcher, the update's folder a link")
        << "no launcher" << "no launchUpdater.sh" << false << true;
}

// Nothing is unpacked, written outside the update's folder or started unless the archive is the
// publisher's, is the build the index offered and every entry stays inside; the user can try
// again.
void TestHostSoftwareUpdate::refusedDownloadsUnpackAndStartNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QFETCH(bool, atVerification);
    QFETCH(bool, linkedFolder);
    const Entry launch {QStringLiteral("launchUpdater.sh"), launcher({}), 0100755};
    const Entry program {QStringLiteral("bin/orvani"), "the new build", 0100755};
    const Entry newest = manifest(kNewBuild, kArchiveName);
    QByteArray archive = UpdateArchiveBuilder::build({launch, program, newest});
    QByteArray signature;
    if (kind == QLatin1String("other key")) {
        UpdateSigningKey other;
        signature = other.sign(archive);
    } else if (kind == QLatin1String("tampered")) {
        signature = publisher->sign(archive);
        archive[archive.size() / 2] = char(archive.at(archive.size() / 2) ^ 0x20);
    } else if (kind == QLatin1String("older build")) {
        // What the publisher once signed for the old build, served under the newest entry.
        archive = UpdateArchiveBuilder::build(
            {launch, program, manifest(kOldBuild, QStringLiteral("old.zip"))});
    } else if (kind == QLatin1String("other name")) {
        archive = UpdateArchiveBuilder::build({launch, program,
            manifest(kNewBuild, QStringLiteral("Orvani_VANTU_2999-01-01_beta.zip"))});
    } else if (kind == QLatin1String("other edition")) {
        archive = UpdateArchiveBuilder::build(
            {launch, program, manifest(kNewBuild, kArchiveName, QStringLiteral("MEREL"))});
    } else if (kind == QLatin1String("no manifest")) {
        archive = UpdateArchiveBuilder::build({launch, program});
    } else if (kind == QLatin1String("escaping") || kind == QLatin1String("absolute")) {
        const QString name = kind == QLatin1String("escaping")
            ? QStringLiteral("../escaped.sh")
            : root.filePath(QStringLiteral("escaped.sh"));
        archive = UpdateArchiveBuilder::build({launch, {name, "escaped", 0100755}, newest});
    } else if (kind == QLatin1String("link")) {
        archive = UpdateArchiveBuilder::build({launch, {QStringLiteral("up"), "..", 0120777},
            {QStringLiteral("up/escaped.sh"), "escaped"}, newest});
    } else if (kind == QLatin1String("no launcher")) {
        archive = UpdateArchiveBuilder::build({program, newest});
    }
    publish(archive, signature);
    if (kind == QLatin1String("no signature"))
        server.remove(kFolder + kArchiveName + QStringLiteral(".sig"));
    if (kind == QLatin1String("no archive"))
        server.remove(kFolder + kArchiveName);
    if (kind == QLatin1String("no key"))
        Helper::getInstance()->setSetting(QStringLiteral("Updater/HostSoftwarePublicKey"), QString());
    putOthersWorkInTemp();
    const QString usersFolder = root.filePath(QStringLiteral("Documents"));
    if (linkedFolder) {
        QVERIFY(QDir().mkpath(usersFolder));
        QFile thesis(usersFolder + QStringLiteral("/thesis.tex"));
        QVERIFY(thesis.open(QIODevice::WriteOnly));
        QVERIFY(thesis.write("chapter one") > 0);
        thesis.close();
        QVERIFY(QFile::link(usersFolder, QDir::cleanPath(unpackFolder())));
    }

    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not taken:.*") + QRegularExpression::escape(why)));
    startUpdater(true);
    QSignalSpy states(updater.get(), &HostSoftwareUpdater::updaterStateChanged);
    QTRY_VERIFY_WITH_TIMEOUT(states.count() >= 2 && updater->getUpdaterState() == HostUpdate::WaitingToDownload, 30000);

    QVERIFY(!QFileInfo::exists(unpackFolder()));
    QVERIFY(!QFileInfo(QDir::cleanPath(unpackFolder())).isSymLink());
    verifyOthersWorkInTemp();
    if (linkedFolder)
        QCOMPARE(
            readText(usersFolder + QStringLiteral("/thesis.tex")), QStringLiteral("chapter one"));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("session/escaped.sh"))));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("escaped.sh"))));
    QTest::qWait(300);
    QCOMPARE(launcherStarts(), 0);
    QCOMPARE(quits, 0);
    if (atVerification) {
        // A refused download is not kept for anything to pick up.
        QVERIFY(!QFileInfo::exists(OrvaniHelper::getHostSoftwarePath() + QStringLiteral("currentUpdate.zip")));
        QVERIFY(!QFileInfo::exists(
            OrvaniHelper::getHostSoftwarePath() + QStringLiteral("currentUpdate.zip.sig")));
    }

    // Once the server publishes a good build, the user's next try takes it.
    Helper::getInstance()->setSetting(QStringLiteral("Updater/HostSoftwarePublicKey"), QString::fromLatin1(publisher->publicKeyPem()));
    publish(buildArchive({}));
    updater->startDownloadUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), int(HostUpdate::StartingUpdater), 30000);
    QTRY_VERIFY(launcherStarts() >= 1);
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("session/escaped.sh"))));
    verifyOthersWorkInTemp();
}

void TestHostSoftwareUpdate::fullDiskWhileUnpackingRefusesTheBuild_data()
{
    QTest::addColumn<int>("programBytes"); // of the entry the full disk cuts
    QTest::addColumn<qint64>("limit");
    // The entry packs well: archive and signature come down whole, the unpacked program does
    // not fit. Within the file's write buffer (the failure shows when it is flushed), and beyond.
    QTest::newRow("small program") << 12000 << qint64(6000);
    QTest::newRow("large program") << 3 * 1024 * 1024 << qint64(1024 * 1024);
}

// The disk fills up while the verified build unpacks: the build is refused with the system's
// reason, nothing of it stays in the update's folder (no half build the updater could take for
// whole), nothing is started, and the next try with room takes it.
void TestHostSoftwareUpdate::fullDiskWhileUnpackingRefusesTheBuild()
{
    QFETCH(int, programBytes);
    QFETCH(qint64, limit);
    QByteArray program;
    while (program.size() < programBytes)
        program.append("the new build, ");
    program.resize(programBytes);
    const QByteArray archive = UpdateArchiveBuilder::build({
        {QStringLiteral("launchUpdater.sh"), launcher({}), 0100755},
        {QStringLiteral("bin/orvani"), program, 0100755},
        manifest(kNewBuild, kArchiveName),
    });
    QVERIFY(archive.size() < limit / 2);
    publish(archive);
    putOthersWorkInTemp();

    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("not taken: not unpacked, cannot write .*/bin/orvani: ")
            + QRegularExpression::escape(QString::fromLocal8Bit(strerror(EFBIG))) + "$"));
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        startUpdater(true);
        QSignalSpy states(updater.get(), &HostSoftwareUpdater::updaterStateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(
            states.count() >= 2 && updater->getUpdaterState() == HostUpdate::WaitingToDownload,
            30000);
    }
    QVERIFY(!QFileInfo::exists(unpackFolder()));
    verifyOthersWorkInTemp();
    QCOMPARE(launcherStarts(), 0);
    QCOMPARE(quits, 0);

    updater->startDownloadUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), int(HostUpdate::StartingUpdater), 30000);
    QTRY_VERIFY(launcherStarts() >= 1);
    QCOMPARE(QFileInfo(unpackFolder() + QStringLiteral("bin/orvani")).size(), qint64(programBytes));
    verifyOthersWorkInTemp();
}

void TestHostSoftwareUpdate::misbehavingServerFailsTheDownload_data()
{
    using Server = LoopbackHttpServer;
    QTest::addColumn<QString>("file"); // "index.txt", "sig" or "zip"
    QTest::addColumn<Server::Response>("response");
    QTest::addColumn<QString>("why");
    const Server::Response endless = Server::endlessBody();
    const Server::Response trickling = Server::trickledBody();
    const Server::Response stalled = Server::noAnswer();
    // The index's failure whole, as the dialog shows it after "server 127.0.0.1: ".
    QTest::newRow("endless index")
        << "index.txt" << endless << "sent more than the 1048576 bytes allowed";
    QTest::newRow("index stalled")
        << "index.txt" << stalled
        << "sent 0 bytes in 300 ms, less than the least pace of 1024 bytes a second";
    QTest::newRow("endless signature")
        << "sig" << endless
        << "its signature could not be fetched: server 127.0.0.1: sent more "
           "than the 4096 bytes";
    QTest::newRow("endless archive")
        << "zip" << endless
        << "the archive could not be fetched: server 127.0.0.1: sent more "
           "than the 2097152 bytes";
    QTest::newRow("archive trickled") << "zip" << trickling
                                      << "the archive could not be fetched: server 127.0.0.1: sent "
                                         "[0-9]+ bytes in 300 ms, less than the least pace";
    QTest::newRow("signature stalled")
        << "sig" << stalled << "its signature could not be fetched: server 127.0.0.1: sent 0 bytes";
}

// What the update server sends without end, trickles or holds back fails the download with a
// reason naming the server, within its size bound or a window of the least pace, logged as a
// warning: the run waits for the user again (the index: back in Idle with the reason, for the
// dialog), no cut file stays, and the user's next try (the next check) goes through.
void TestHostSoftwareUpdate::misbehavingServerFailsTheDownload()
{
    QFETCH(QString, file);
    QFETCH(LoopbackHttpServer::Response, response);
    QFETCH(QString, why);
    publish(buildArchive({}));
    const QString path = file == QLatin1String("index.txt") ? kFolder + file
        : file == QLatin1String("sig") ? kFolder + kArchiveName + QStringLiteral(".sig")
                                       : kFolder + kArchiveName;
    server.serve(path, response);
    const bool atIndex = file == QLatin1String("index.txt");
    if (atIndex) {
        OrvaniTest::expectMessage(QtWarningMsg,
            QStringLiteral("HostSoftwareUpdater: the list of published builds could not be "
                           "fetched: server 127.0.0.1: ")
                + why);
    } else {
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(why));
    }

    startUpdater(false);
    // Before the run: its start reaches the worker through this thread's event loop.
    HostSoftwareUpdater::DownloadBounds bounds;
    bounds.archiveBytes = 2 * 1024 * 1024;
    bounds.pace = {300, 1024};
    updater->setDownloadBounds(bounds);
    if (atIndex) {
        // It found nothing, and says why: no cut index stays, and a new check may start.
        QTRY_COMPARE_WITH_TIMEOUT(updater->getCheckFailure(),
            QStringLiteral("server 127.0.0.1: ") + why, 30000);
        QCOMPARE(updater->getUpdaterState(), int(HostUpdate::Idle));
        QVERIFY(!updater->getIsOutdated());
        QVERIFY(QDir(OrvaniHelper::getHostSoftwarePath()).entryList(QDir::Files).isEmpty());
        OrvaniTest::verifyExpectations();

        server.serve(kFolder + QStringLiteral("index.txt"),
            index({{kOldBuild, QStringLiteral("old.zip")}, {kNewBuild, kArchiveName}}));
        QSignalSpy states(updater.get(), &HostSoftwareUpdater::updaterStateChanged);
        updater->checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(
            updater->getUpdaterState(), int(HostUpdate::WaitingToDownload), 30000);
        QCOMPARE(updater->getCheckFailure(), QString());
        QVERIFY(updater->getIsOutdated());
        // A run that found a build does not check again.
        states.clear();
        updater->checkForUpdate();
        QCOMPARE(states.count(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(
        updater->getUpdaterState(), int(HostUpdate::WaitingToDownload), 30000);
    QSignalSpy states(updater.get(), &HostSoftwareUpdater::updaterStateChanged);
    updater->startDownloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(
        states.count() >= 2 && updater->getUpdaterState() == HostUpdate::WaitingToDownload, 30000);
    OrvaniTest::verifyExpectations();
    const QStringList kept = QDir(OrvaniHelper::getHostSoftwarePath()).entryList(QDir::Files);
    QVERIFY2(!kept.contains(QStringLiteral("currentUpdate.zip")), qPrintable(kept.join(' ')));
    QVERIFY(kept.size() <= 2); // the index, and a whole signature
    QVERIFY(!QFileInfo::exists(unpackFolder()));

    publish(buildArchive({}));
    updater->startDownloadUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), int(HostUpdate::StartingUpdater), 30000);
}

// The index may offer the running build itself (the dialog's "Start Update" then asks for it):
// it is not installed over itself.
void TestHostSoftwareUpdate::buildNotNewerThanTheRunningOneIsRefused()
{
    const QString own = OrvaniHelper::buildDateHostSoftware();
    const QString ownName = QStringLiteral("own.zip");
    server.serve(kFolder + QStringLiteral("index.txt"),
        index({{kOldBuild, QStringLiteral("old.zip")}, {own, ownName}}));
    const QByteArray archive = UpdateArchiveBuilder::build(
        {{QStringLiteral("launchUpdater.sh"), launcher({}), 0100755}, manifest(own, ownName)});
    server.serve(kFolder + ownName, archive);
    server.serve(kFolder + ownName + QStringLiteral(".sig"), publisher->sign(archive));

    startUpdater(false);
    QSignalSpy versions(updater.get(), &HostSoftwareUpdater::softwareVersionsChanged);
    QTRY_COMPARE_WITH_TIMEOUT(versions.count(), 1, 10000);
    QCOMPARE(updater->getUpdaterState(), int(HostUpdate::CheckingForUpdate));
    QVERIFY(!updater->getIsOutdated());

    OrvaniTest::expectMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("not taken:.*not newer than the running")));
    updater->launchUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(
        updater->getUpdaterState(), int(HostUpdate::WaitingToDownload), 30000);
    QVERIFY(server.requests().contains(kFolder + ownName));
    QVERIFY(!QFileInfo::exists(unpackFolder()));
    QTest::qWait(300);
    QCOMPARE(launcherStarts(), 0);
}

void TestHostSoftwareUpdate::indexDecidesWhatIsNewest_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QString>("newest");
    QTest::addColumn<bool>("outdated");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("fetched");
    QTest::addColumn<QString>("warning");
    const QString own = OrvaniHelper::buildDateHostSoftware();
    QTest::newRow("running the newest build")
        << index({{kOldBuild, QStringLiteral("old.zip")}, {own, QStringLiteral("own.zip")}}) << own
        << false << int(HostUpdate::CheckingForUpdate) << QString() << QString();
    QTest::newRow("two entries with the newest date: the first one")
        << index({{kNewBuild, QStringLiteral("first.zip")}, {kNewBuild, QStringLiteral("second.zip")}})
        << kNewBuild << true << int(HostUpdate::StartingUpdater) << "first.zip" << QString();
    QTest::newRow("newest entry without a file name")
        << index({{kOldBuild, QStringLiteral("old.zip")}, {kNewBuild, QString()}}) << kNewBuild << true
        << int(HostUpdate::CheckingForUpdate) << QString() << QString();
    QTest::newRow("newest entry naming a path")
        << index({{kNewBuild, QStringLiteral("../../elsewhere/evil.zip")}}) << kNewBuild << true
        << int(HostUpdate::CheckingForUpdate) << QString() << "no plain file";
    QTest::newRow("newest entry naming another server")
        << index({{kNewBuild, QStringLiteral("https://evil.example/evil.zip")}}) << kNewBuild << true
        << int(HostUpdate::CheckingForUpdate) << QString() << "no plain file";
    QTest::newRow("index not JSON") << QByteArray("<html>") << QString() << false
                                    << int(HostUpdate::CheckingForUpdate) << QString() << QString();
    QTest::newRow("index not an array") << QByteArray("{\"BuildDate\": \"2999\"}") << QString() << false
                                        << int(HostUpdate::CheckingForUpdate) << QString() << QString();
    QTest::newRow("index missing")
        << QByteArray() << QString() << false << int(HostUpdate::Idle) << QString()
        << "^HostSoftwareUpdater: the list of published builds could not be fetched: server "
           "127\\.0\\.0\\.1: HTTP status 404$";
}

void TestHostSoftwareUpdate::indexDecidesWhatIsNewest()
{
    QFETCH(QByteArray, index);
    QFETCH(QString, newest);
    QFETCH(bool, outdated);
    QFETCH(int, state);
    QFETCH(QString, fetched);
    QFETCH(QString, warning);
    if (index.isEmpty())
        server.remove(kFolder + QStringLiteral("index.txt"));
    else
        server.serve(kFolder + QStringLiteral("index.txt"), index);
    for (const QString& name : {QStringLiteral("first.zip"), QStringLiteral("second.zip")}) {
        const QByteArray archive = buildArchive({}, name);
        server.serve(kFolder + name, archive);
        server.serve(kFolder + name + QStringLiteral(".sig"), publisher->sign(archive));
    }
    if (!warning.isEmpty())
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(warning));
    const QStringList before = server.requests();
    startUpdater(true);
    QSignalSpy versions(updater.get(), &HostSoftwareUpdater::softwareVersionsChanged);
    if (index.isEmpty()) {
        // Nothing to parse: the run warns and is back in Idle, with the reason for the dialog.
        QTRY_COMPARE_WITH_TIMEOUT(updater->getCheckFailure(),
            QStringLiteral("server 127.0.0.1: HTTP status 404"), 10000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(versions.count(), 1, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), state, 30000);
    QTest::qWait(200);
    QCOMPARE(updater->getUpdaterState(), state);
    QCOMPARE(updater->getNewestBuild(), newest);
    QCOMPARE(updater->getIsOutdated(), outdated);
    QCOMPARE(versions.count(), index.isEmpty() ? 0 : 1);
    const QStringList asked = server.requests().mid(before.size());
    QCOMPARE(asked.first(), kFolder + QStringLiteral("index.txt"));
    if (fetched.isEmpty())
        QCOMPARE(asked.size(), 1);
    else
        QVERIFY2(asked.contains(kFolder + fetched) && !asked.contains(kFolder + QStringLiteral("second.zip")),
            qPrintable(asked.join(' ')));
}

// Switched off, the run never starts: no request, no segment, state Idle. The proxy shows the
// worker's state and forwards its signals.
void TestHostSoftwareUpdate::runsOnlyWhenItsThreadStarts()
{
    publish(buildArchive({}));
    Helper::getInstance()->setSetting(QStringLiteral("Updater/AutoUpdateToLatestVersion"), false);
    updater = std::make_unique<HostSoftwareUpdater>(nullptr, true);
    auto* worker = qobject_cast<HostSoftwareUpdater*>(updater->getWorkerObject());
    QVERIFY(worker);
    QVERIFY(!worker->getIsProxy());
    QCOMPARE(worker->parent(), updater.get());
    thread = std::make_unique<QThread>();
    updater->registerWorkerThread(thread.get(), QStringLiteral("UpdaterThread"));
    const QStringList before = server.requests();
    QTest::qWait(300);
    updater->startDownloadUpdate();
    updater->launchUpdate();
    QTest::qWait(300);
    QCOMPARE(server.requests(), before);
    QCOMPARE(updater->getUpdaterState(), int(HostUpdate::Idle));

    QSignalSpy proxyStates(updater.get(), &HostSoftwareUpdater::updaterStateChanged);
    QSignalSpy proxyVersions(updater.get(), &HostSoftwareUpdater::softwareVersionsChanged);
    QSignalSpy proxyOutdated(updater.get(), &HostSoftwareUpdater::isOutdatedChanged);
    thread->start();
    QTRY_COMPARE(updater->getUpdaterState(), int(HostUpdate::WaitingToDownload));
    // The worker stays in the GUI thread; the thread only set it off.
    QCOMPARE(worker->thread(), QThread::currentThread());
    QCOMPARE(proxyStates.count(), 2);
    QCOMPARE(proxyVersions.count(), 1);
    QCOMPARE(proxyOutdated.count(), 1);
    QCOMPARE(updater->property("updaterState").toInt(), int(HostUpdate::WaitingToDownload));
    QCOMPARE(updater->property("newestBuild").toString(), kNewBuild);
    QCOMPARE(updater->property("isOutdated").toBool(), true);
    QCOMPARE(updater->property("remoteVersionsString").toString(), worker->getSoftwareVersionsString());
}

void TestHostSoftwareUpdate::staleHostSegmentDoesNotBlockTheHandOver_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("smaller than the host's map") << 8;
    QTest::newRow("larger than the host's map") << 8192;
}

// A host that ended without removing its segment (killed, crashed) leaves it behind under the
// same name; the next run still hands over.
void TestHostSoftwareUpdate::staleHostSegmentDoesNotBlockTheHandOver()
{
    QFETCH(int, size);
    QVERIFY(runStandin({QStringLiteral("--host-key"), hostKey, QStringLiteral("--leave-stale"),
        QStringLiteral("host"), QStringLiteral("--stale-size"), QString::number(size)}));
    // (Attaching to look would remove it again on detaching: only creating is tried.)
    QVERIFY(!QSharedMemory(hostKey).create(size));
    publish(buildArchive(standinOptions()));
    startUpdater(true);
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 30000);
    QCOMPARE(updater->getUpdaterState(), int(HostUpdate::UpdaterConnected));
    updater.reset();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath(QStringLiteral("report.json"))), 30000);
    QCOMPARE(readJson(root.filePath(QStringLiteral("report.json")))
                 .value(QStringLiteral("TemporaryDirectory"))
                 .toString(),
        unpackFolder());
}

// An updater that died after asking for the shutdown leaves "online" and "shut down" behind: a
// new run must not take that for its own updater and quit with no updater there.
void TestHostSoftwareUpdate::staleUpdaterSegmentIsNotTakenForTheUpdater()
{
    QVERIFY(runStandin({QStringLiteral("--updater-key"), updaterKey, QStringLiteral("--leave-stale"),
        QStringLiteral("updater")}));
    QVERIFY(!QSharedMemory(updaterKey).create(64));
    publish(buildArchive({})); // the launcher starts no updater
    startUpdater(true);
    QTRY_VERIFY_WITH_TIMEOUT(launcherStarts() >= 3, 30000);
    QCOMPARE(updater->getUpdaterState(), int(HostUpdate::StartingUpdater));
    QCOMPARE(quits, 0);
    QSharedMemory gone(updaterKey);
    QVERIFY(!gone.attach(QSharedMemory::ReadOnly));
}

// The launcher is started at every poll until the updater answers; the updater bears the
// further starts (one instance runs) and is found at a later poll.
void TestHostSoftwareUpdate::lateUpdaterIsFoundAtALaterPoll()
{
    publish(buildArchive(standinOptions({QStringLiteral("--online-delay"), QStringLiteral("1000")})));
    startUpdater(true);
    QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), int(HostUpdate::UpdaterConnected), 30000);
    QVERIFY2(launcherStarts() >= 2, qPrintable(QString::number(launcherStarts())));
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 30000);
}

// Once connected, a shutdown request is enough, whatever the "online" flag says.
void TestHostSoftwareUpdate::shutdownRequestAloneQuits()
{
    publish(buildArchive({}));
    QSharedMemory segment(updaterKey);
    writeUpdaterSegment(segment, {{UpdaterInterCom::UpdaterLauncherOnline, true}});
    startUpdater(true);
    QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), int(HostUpdate::UpdaterConnected), 10000);
    QTest::qWait(300);
    QCOMPARE(quits, 0);
    writeUpdaterSegment(segment,
        {{UpdaterInterCom::UpdaterLauncherOnline, false}, {UpdaterInterCom::UpdaterLauncherRequestShutdown, true}});
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
}

void TestHostSoftwareUpdate::oversizedUpdaterSegmentIsNotRead_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("at the bound") << HostSoftwareUpdater::kMaxUpdaterSegmentBytes << true;
    QTest::newRow("a byte more") << HostSoftwareUpdater::kMaxUpdaterSegmentBytes + 1 << false;
}

// The updater's segment is another process's memory of any size it chose: one larger than its
// bound is not copied, whatever it begins with, and the updater counts as absent.
void TestHostSoftwareUpdate::oversizedUpdaterSegmentIsNotRead()
{
    QFETCH(int, size);
    QFETCH(bool, read);
    publish(buildArchive({})); // the launcher starts no updater
    QSharedMemory segment(updaterKey);
    writeUpdaterSegment(segment,
        {{UpdaterInterCom::UpdaterLauncherOnline, true}, {UpdaterInterCom::UpdaterLauncherRequestShutdown, true}},
        size);
    startUpdater(true);
    QTRY_VERIFY_WITH_TIMEOUT(launcherStarts() >= 3 || quits > 0, 30000);
    QCOMPARE(quits, read ? 1 : 0);
    QCOMPARE(updater->getUpdaterState(),
        int(read ? HostUpdate::UpdaterConnected : HostUpdate::StartingUpdater));
}

ORVANI_TEST_MAIN(TestHostSoftwareUpdate)
#include "tst_hostsoftwareupdate.moc"
