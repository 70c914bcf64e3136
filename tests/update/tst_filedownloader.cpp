#include "FileSizeCap.h"
#include "LoopbackHttpServer.h"
#include "OrvaniTest.h"

#include "Communication/Network/FileDownloader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

// Downloads from a loopback HTTP server started by the test, into real files: the target holds
// the whole body after a success and stays as it was after any failure.
class TestFileDownloader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void replacesTargetOnlyWithWholeBody_data();
    void replacesTargetOnlyWithWholeBody();
    void unwritableTargetFails_data();
    void unwritableTargetFails();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void silentServerTimesOut();
    void oneDownloaderServesOneFileAfterAnother();
    void httpsIsVerified();

private:
    QString target() const { return folder->filePath(QStringLiteral("index.txt")); }
    // The folder holds the target and nothing else (no temporary file left behind).
    QStringList folderEntries() const
    {
        return QDir(folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QTemporaryDir> folder;
    LoopbackHttpServer server;
};

static QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

static void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void TestFileDownloader::initTestCase()
{
    QVERIFY(server.start());
    // Failed transfers name their reason on the debug channel only.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestFileDownloader::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    writeFile(target(), "the earlier index\n");
}

void TestFileDownloader::replacesTargetOnlyWithWholeBody_data()
{
    using Server = LoopbackHttpServer;
    QTest::addColumn<Server::Response>("response");
    QTest::addColumn<bool>("succeeds");
    const QByteArray body = QByteArray(300000, 'x') + "end\n";
    QTest::newRow("whole body") << Server::Response {200, body} << true;
    QTest::newRow("empty body") << Server::Response {200, QByteArray()} << true;
    QTest::newRow("not found") << Server::Response {404, "no such file"} << false;
    QTest::newRow("redirect")
        << Server::Response {301, "moved", Server::Behaviour::Answer, 0,
               "Location: http://127.0.0.1:1/elsewhere\r\n"}
        << false;
    QTest::newRow("connection cut in the body")
        << Server::Response {200, body, Server::Behaviour::CutAfter, 70000} << false;
}

void TestFileDownloader::replacesTargetOnlyWithWholeBody()
{
    QFETCH(LoopbackHttpServer::Response, response);
    QFETCH(bool, succeeds);
    server.serve(QStringLiteral("/fw/index.txt"), response);
    FileDownloader downloader(server.url(QStringLiteral("/fw/index.txt")),
        QUrl::fromLocalFile(target()), nullptr);
    QSignalSpy finished(&downloader, &FileDownloader::finished);

    QCOMPARE(downloader.download(), succeeds);
    QCOMPARE(finished.count(), succeeds ? 1 : 0);
    QCOMPARE(readFile(target()), succeeds ? response.body : QByteArray("the earlier index\n"));
    QCOMPARE(downloader.errorString().isEmpty(), succeeds);
    QCOMPARE(folderEntries(), QStringList {QStringLiteral("index.txt")});
}

void TestFileDownloader::unwritableTargetFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("folder missing") << QStringLiteral("missing/index.txt");
    QTest::newRow("target is a folder") << QStringLiteral("sub");
}

void TestFileDownloader::unwritableTargetFails()
{
    QFETCH(QString, path);
    QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("sub")));
    server.serve(QStringLiteral("/file.bin"), "firmware");
    FileDownloader downloader;
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    QVERIFY(!downloader.downloadFile(
        server.url(QStringLiteral("/file.bin")), QUrl::fromLocalFile(folder->filePath(path))));
    QCOMPARE(finished.count(), 0);
    QVERIFY(downloader.errorString().contains(QLatin1String("cannot write")));
    QVERIFY(!QFileInfo(folder->filePath(path)).isFile());
}

void TestFileDownloader::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    QTest::newRow("small file") << 10000 << 4096;
    QTest::newRow("large file, limit in its tail") << 300000 << 300000 - 100;
}

// The disk fills up while the body is written (the whole of a small file, the tail of a large
// one): the download fails, finished() does not come and the old file stays.
void TestFileDownloader::fullDiskKeepsTheOldFile()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    QByteArray body(size, 'x');
    body.replace(0, 6, "update");
    server.serve(QStringLiteral("/fw/index.txt"), body);
    FileDownloader downloader(
        server.url(QStringLiteral("/fw/index.txt")), QUrl::fromLocalFile(target()), nullptr);
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    bool downloaded = true;
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        downloaded = downloader.download();
    }
    QVERIFY(!downloaded);
    QCOMPARE(finished.count(), 0);
    QVERIFY2(downloader.errorString().startsWith(QStringLiteral("cannot write ")),
        qPrintable(downloader.errorString()));
    QCOMPARE(readFile(target()), QByteArray("the earlier index\n"));
    QCOMPARE(folderEntries(), QStringList {QStringLiteral("index.txt")});

    // Room again: the next download goes through at once.
    QVERIFY(downloader.download());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(readFile(target()), body);
}

void TestFileDownloader::silentServerTimesOut()
{
    server.serve(QStringLiteral("/slow"),
        LoopbackHttpServer::Response {200, "x", LoopbackHttpServer::Behaviour::Silent});
    FileDownloader downloader(
        server.url(QStringLiteral("/slow")), QUrl::fromLocalFile(target()), nullptr);
    downloader.setTimeoutMs(300);
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!downloader.download());
    QVERIFY(waited.elapsed() < 30000);
    QVERIFY(downloader.errorString().contains(QLatin1String("no data for 300 ms")));
    QCOMPARE(readFile(target()), QByteArray("the earlier index\n"));
    QCOMPARE(folderEntries(), QStringList {QStringLiteral("index.txt")});
}

// As the host software updater uses it: one downloader, the index and then the archive.
void TestFileDownloader::oneDownloaderServesOneFileAfterAnother()
{
    server.serve(QStringLiteral("/a"), "first");
    server.serve(QStringLiteral("/b"), "second");
    FileDownloader downloader;
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    const QString other = folder->filePath(QStringLiteral("archive.zip"));
    QVERIFY(downloader.downloadFile(server.url(QStringLiteral("/a")), QUrl::fromLocalFile(target())));
    QVERIFY(!downloader.downloadFile(server.url(QStringLiteral("/none")), QUrl::fromLocalFile(other)));
    QVERIFY(downloader.downloadFile(server.url(QStringLiteral("/b")), QUrl::fromLocalFile(other)));
    QCOMPARE(finished.count(), 2);
    QCOMPARE(readFile(target()), QByteArray("first"));
    QCOMPARE(readFile(other), QByteArray("second"));
}

// A certificate the system does not trust fails the download; trusted, the same server serves.
void TestFileDownloader::httpsIsVerified()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS library");
    QVERIFY(!LoopbackHttpServer::certificate().isNull());
    QVERIFY(!LoopbackHttpServer::privateKey().isNull());
    LoopbackHttpServer secure;
    QVERIFY(secure.startTls());
    secure.serve(QStringLiteral("/index.txt"), "over TLS\n");
    FileDownloader downloader(
        secure.url(QStringLiteral("/index.txt")), QUrl::fromLocalFile(target()), nullptr);
    QSignalSpy errors(&downloader, &FileDownloader::error);
    QVERIFY(!downloader.download());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).value<QNetworkReply::NetworkError>(),
        QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(readFile(target()), QByteArray("the earlier index\n"));

    const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = system;
    trusting.addCaCertificate(LoopbackHttpServer::certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    FileDownloader trusted(
        secure.url(QStringLiteral("/index.txt")), QUrl::fromLocalFile(target()), nullptr);
    const bool ok = trusted.download();
    QSslConfiguration::setDefaultConfiguration(system);
    QVERIFY2(ok, qPrintable(trusted.errorString()));
    QCOMPARE(readFile(target()), QByteArray("over TLS\n"));
}

ORVANI_TEST_MAIN(TestFileDownloader)
#include "tst_filedownloader.moc"
