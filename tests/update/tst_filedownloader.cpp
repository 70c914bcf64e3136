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

#include <functional>

Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

namespace {

constexpr int kWaitMs = 20000;

// Runs the download to its end (bounded): true when it finished, false when it failed or did not
// start.
bool run(FileDownloader& downloader, const std::function<bool()>& start = {})
{
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    QSignalSpy failed(&downloader, &FileDownloader::failed);
    if (!(start ? start() : downloader.start()))
        return false;
    if (!QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, kWaitMs)) {
        qWarning("the download did not end");
        return false;
    }
    return finished.count() == 1 && failed.isEmpty() && !downloader.isRunning();
}

bool runFile(FileDownloader& downloader, const QUrl& url, const QUrl& saveAs)
{
    return run(downloader, [&] { return downloader.startFile(url, saveAs); });
}

} // namespace

// Downloads from a loopback HTTP server started by the test, into real files: the target holds
// the whole body after a success and stays as it was after any failure; what a server sends is
// bounded in size and pace.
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
    void misbehavingServersFailCleanly_data();
    void misbehavingServersFailCleanly();
    void cancelHalfWayLeavesNothing();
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

    QCOMPARE(run(downloader), succeeds);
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
    QVERIFY(!downloader.startFile(
        server.url(QStringLiteral("/file.bin")), QUrl::fromLocalFile(folder->filePath(path))));
    QVERIFY(!downloader.isRunning());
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
        downloaded = run(downloader);
    }
    QVERIFY(!downloaded);
    QCOMPARE(finished.count(), 0);
    QVERIFY2(downloader.errorString().startsWith(QStringLiteral("cannot write ")),
        qPrintable(downloader.errorString()));
    QCOMPARE(readFile(target()), QByteArray("the earlier index\n"));
    QCOMPARE(folderEntries(), QStringList {QStringLiteral("index.txt")});

    // Room again: the next download goes through at once.
    QVERIFY(run(downloader));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(readFile(target()), body);
}

void TestFileDownloader::misbehavingServersFailCleanly_data()
{
    using Server = LoopbackHttpServer;
    QTest::addColumn<Server::Response>("response");
    QTest::addColumn<QString>("why");
    const Server::Response chunked = Server::endlessBody();
    const qint64 endless = chunked.streamBytes;
    QTest::newRow("endless chunked body") << chunked << "sent more than the 65536 bytes allowed";
    Server::Response closing = chunked;
    closing.framing = Server::Framing::Close;
    QTest::newRow("endless body ended by closing")
        << closing << "sent more than the 65536 bytes allowed";
    Server::Response announced = chunked;
    announced.framing = Server::Framing::Length;
    QTest::newRow("endless body announced")
        << announced << QString("announces %1 bytes, more than the 65536 allowed").arg(endless);
    // Faster than the network layer's own time-outs would notice, slower than the least pace.
    QTest::newRow("trickling a byte at a time")
        << Server::trickledBody() << "less than the least pace";
    QTest::newRow("taking the request and never answering")
        << Server::noAnswer() << "sent 0 bytes in 300 ms";
}

// A server that sends without end, trickles or stalls: the download fails within a window of
// the least pace or at the size bound, holding no more than the bound meanwhile; the reason
// names the server, the target stays as it was, no temporary file stays, and the next download
// goes through at once.
void TestFileDownloader::misbehavingServersFailCleanly()
{
    QFETCH(LoopbackHttpServer::Response, response);
    QFETCH(QString, why);
    const QString path = QStringLiteral("/fw/image.bin");
    server.serve(path, response);
    FileDownloader downloader(server.url(path), QUrl::fromLocalFile(target()), nullptr);
    downloader.setMaxBytes(64 * 1024);
    downloader.setPace({300, 1024});
    QSignalSpy failed(&downloader, &FileDownloader::failed);

    QVERIFY(!run(downloader));
    QCOMPARE(failed.count(), 1);
    const QString reason = failed.first().at(0).toString();
    QCOMPARE(downloader.errorString(), reason);
    QVERIFY2(reason.startsWith(QStringLiteral("server 127.0.0.1: ")) && reason.contains(why),
        qPrintable(reason));
    // Taken from the network no further than the bound (and one read beyond it).
    QVERIFY2(downloader.bytesReceived() <= downloader.maxBytes() + FileDownloader::kReadBufferBytes,
        qPrintable(QString::number(downloader.bytesReceived())));
    QCOMPARE(readFile(target()), QByteArray("the earlier index\n"));
    QCOMPARE(folderEntries(), QStringList {QStringLiteral("index.txt")});
    if (response.streamBytes > 0 && response.trickleMs == 0) {
        // Read no further: what went out beyond the bound is what the network buffers held.
        QTRY_VERIFY_WITH_TIMEOUT(server.streamEnded(path), kWaitMs);
        QVERIFY2(server.streamedBytes(path) < 64 * 1024 * 1024,
            qPrintable(QString::number(server.streamedBytes(path))));
    }

    server.serve(path, "the image");
    QVERIFY2(run(downloader), qPrintable(downloader.errorString()));
    QCOMPARE(readFile(target()), QByteArray("the image"));
    QCOMPARE(folderEntries(), QStringList {QStringLiteral("index.txt")});
}

// A download cancelled half way reports it, leaves nothing, and the next one starts at once.
void TestFileDownloader::cancelHalfWayLeavesNothing()
{
    server.serve(QStringLiteral("/archive.zip"), LoopbackHttpServer::trickledBody(10));
    FileDownloader downloader(
        server.url(QStringLiteral("/archive.zip")), QUrl::fromLocalFile(target()), nullptr);
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    QSignalSpy failed(&downloader, &FileDownloader::failed);
    QVERIFY(downloader.start());
    QVERIFY(!downloader.start()); // one at a time
    QTRY_VERIFY_WITH_TIMEOUT(downloader.bytesReceived() > 0, kWaitMs);
    downloader.cancel();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("cancelled"));
    QVERIFY(!downloader.isRunning());
    QCOMPARE(readFile(target()), QByteArray("the earlier index\n"));
    QCOMPARE(folderEntries(), QStringList {QStringLiteral("index.txt")});

    server.serve(QStringLiteral("/archive.zip"), "the archive");
    QVERIFY(run(downloader));
    QCOMPARE(readFile(target()), QByteArray("the archive"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 1);
}

// As the host software updater uses it: one downloader, the index and then the archive.
void TestFileDownloader::oneDownloaderServesOneFileAfterAnother()
{
    server.serve(QStringLiteral("/a"), "first");
    server.serve(QStringLiteral("/b"), "second");
    FileDownloader downloader;
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    const QString other = folder->filePath(QStringLiteral("archive.zip"));
    QVERIFY(runFile(downloader, server.url(QStringLiteral("/a")), QUrl::fromLocalFile(target())));
    QVERIFY(!runFile(downloader, server.url(QStringLiteral("/none")), QUrl::fromLocalFile(other)));
    QVERIFY(runFile(downloader, server.url(QStringLiteral("/b")), QUrl::fromLocalFile(other)));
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
    QVERIFY(!run(downloader));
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
    const bool ok = run(trusted);
    QSslConfiguration::setDefaultConfiguration(system);
    QVERIFY2(ok, qPrintable(trusted.errorString()));
    QCOMPARE(readFile(target()), QByteArray("over TLS\n"));
}

ORVANI_TEST_MAIN(TestFileDownloader)
#include "tst_filedownloader.moc"
