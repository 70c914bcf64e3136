// The WebDAV client and the directory parser against a recording HTTP peer on loopback: what the
// client puts on the wire, what it does with credentials, how a download reaches the disk, what
// a redirect does to a transfer, and how a listing request starts, fails, is bounded and ends.
#include "FileSizeCap.h"
#include "LogRecorder.h"
#include "LoopbackHttpServer.h"
#include "OrvaniTest.h"
#include "RecordingHttpPeer.h"

#include "QWebdav.h"
#include "QWebdavDirParser.h"

#include <QBuffer>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

const QString kUser = QStringLiteral("sensor.user");
const QString kPassword = QStringLiteral("Pw-4711-secret");
constexpr int kWaitMs = 30000;

QByteArray multistatusBody()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">"
           "<D:response><D:href>/remote.php/webdav/</D:href><D:propstat><D:prop><D:resourcetype>"
           "<D:collection/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
           "</D:propstat></D:response>"
           "<D:response><D:href>/remote.php/webdav/a.json</D:href><D:propstat><D:prop>"
           "<D:getcontentlength>3</D:getcontentlength><D:resourcetype/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
}

QByteArray listingAnswer()
{
    return RecordingHttpPeer::answer(
        207, "Multi-Status", multistatusBody(), "Content-Type: text/xml; charset=\"utf-8\"\r\n");
}

QByteArray challenge()
{
    return RecordingHttpPeer::answer(
        401, "Unauthorized", QByteArray(), "WWW-Authenticate: Basic realm=\"share\"\r\n");
}

bool waitFinished(QNetworkReply* reply)
{
    if (reply->isFinished())
        return true;
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return spy.wait(kWaitMs) || reply->isFinished();
}

// A listing as Apache writes it, in three parts: the head, one response (a file, padded with a
// property of another namespace so that a few thousand fill the size bound), the tail.
const QByteArray kListingHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n";
const QByteArray kListingTail = "</D:multistatus>\n";
QByteArray listingEntry()
{
    return "<D:response xmlns:lp1=\"DAV:\"><D:href>/remote.php/webdav/Data/1a01.json</D:href>"
           "<D:propstat><D:prop><lp1:resourcetype/><lp1:getcontentlength>220</lp1:getcontentlength>"
           "<lp1:getlastmodified>Tue, 07 May 2024 10:00:00 GMT</lp1:getlastmodified>"
           "<x:note xmlns:x=\"urn:pad\">"
        + QByteArray(2000, 'p')
        + "</x:note></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
}

LoopbackHttpServer::Response listingResponse(const QByteArray& body)
{
    LoopbackHttpServer::Response response(207, body);
    response.contentType = "text/xml; charset=\"utf-8\"";
    response.anyMethod = true;
    return response;
}

// Points the client at a loopback server that plays the share (plain HTTP).
void useServer(QWebdav& dav, const LoopbackHttpServer& server)
{
    dav.setConnectionSettings(QWebdav::HTTP, QStringLiteral("127.0.0.1"),
        QStringLiteral("/remote.php/webdav"), kUser, kPassword, server.serverPort(), QString(),
        QString());
}

// Lists "/Data/" and waits for its end; false when it did not start or end once within the wait.
// `errors` gets the error texts of this listing.
bool listData(QWebdavDirParser& parser, QWebdav& dav, QStringList* errors)
{
    QSignalSpy finished(&parser, &QWebdavDirParser::finished);
    QSignalSpy errorTexts(&parser, &QWebdavDirParser::errorChanged);
    if (!parser.listDirectory(&dav, QStringLiteral("/Data/")) || !finished.wait(kWaitMs))
        return false;
    for (const QList<QVariant>& arguments : qAsConst(errorTexts))
        errors->append(arguments.first().toString());
    return finished.size() == 1;
}

// A listing of `entries` responses streamed with the framing, `padding` blanks after the head.
LoopbackHttpServer::Response streamedListing(
    qint64 entries, int padding, LoopbackHttpServer::Framing framing)
{
    LoopbackHttpServer::Response response = listingResponse(listingEntry());
    response.prefix = kListingHead + QByteArray(padding, ' ');
    response.streamBytes = entries * listingEntry().size();
    response.suffix = kListingTail;
    response.framing = framing;
    return response;
}

// What a failed download must leave as it was, and whether the folder holds that file alone.
const QByteArray kOldContent = "old content";
bool writeOldContent(const QString& path)
{
    QFile old(path);
    return old.open(QIODevice::WriteOnly) && old.write(kOldContent) == kOldContent.size();
}
// A save file open on a target that holds the old content; null when either failed.
std::unique_ptr<QSaveFile> saveFileOverOldContent(const QString& target)
{
    auto file = std::make_unique<QSaveFile>(target);
    if (!writeOldContent(target) || !file->open(QIODevice::WriteOnly))
        return nullptr;
    return file;
}
bool onlyOldContentIn(const QTemporaryDir& folder, const QString& name)
{
    QFile kept(folder.filePath(name));
    return kept.open(QIODevice::ReadOnly) && kept.readAll() == kOldContent
        && QDir(folder.path()).entryList(QDir::Files | QDir::Hidden) == QStringList {name};
}

// Downloads path into the file with the disk full beyond limit bytes (a file-size limit) and
// waits for the reply's end; false when the limit could not be set or the reply did not end.
bool downloadIntoFullDisk(
    QWebdav& dav, const QString& path, QSaveFile* file, qint64 limit, QNetworkReply** reply)
{
    FileSizeCap cap {rlim_t(limit)};
    if (!cap.active())
        return false;
    // The download's own bound lies beyond the disk's.
    *reply = dav.get(path, file, 0, std::numeric_limits<qint64>::max());
    return waitFinished(*reply);
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace

class TestWebdavClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectionSettings_data();
    void connectionSettings();
    void requests_data();
    void requests();
    void credentialsNeverGoOverPlainHttp();
    void credentialsOverPlainHttpWhenAllowedAndRefusalEndsTheReply();
    void downloadIsWrittenWhileItArrivesAndCommittedAtTheEnd();
    void failedDownloadLeavesTheTargetAndFinishesAfterTheClient();
    void downloadThatCannotBeSavedIsReportedAsFailure();
    void downloadCutByAFullDiskKeepsTheTarget_data();
    void downloadCutByAFullDiskKeepsTheTarget();
    void fullDiskEndsADownloadAtOnce_data();
    void fullDiskEndsADownloadAtOnce();
    void uploadProgress_data();
    void uploadProgress();
    void uploadReportsProgressAndResetsTheCounter();
    void listingRefusesBadStartsAndEndsOnce();
    void listingFailures_data();
    void listingFailures();
    void abortedListingLetsTheNextOneRun();
    void hostileListingsAreCutOffAndTheNextOneRuns_data();
    void hostileListingsAreCutOffAndTheNextOneRuns();
    void listingUpToTheSizeBoundIsRead_data();
    void listingUpToTheSizeBoundIsRead();
    void redirectedTransfersFail_data();
    void redirectedTransfersFail();
    void misbehavingServersAreCutOffAndNamed_data();
    void misbehavingServersAreCutOffAndNamed();
    void uploadGoesOnWhileTheServerTakesIt_data();
    void uploadGoesOnWhileTheServerTakesIt();
    void downloadUpToItsBoundIsCommitted_data();
    void downloadUpToItsBoundIsCommitted();
    void peerGoesWhileClientsAreConnected();

private:
    void configure(QWebdav& dav, const QString& password = kPassword);

    std::unique_ptr<RecordingHttpPeer> peer;
    QTemporaryDir scratch;
};

void TestWebdavClient::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QVERIFY(scratch.isValid());
}

void TestWebdavClient::init()
{
    peer = std::make_unique<RecordingHttpPeer>();
    QVERIFY(peer->listen());
}

void TestWebdavClient::cleanup()
{
    peer.reset();
    OrvaniTest::verifyExpectations();
}

void TestWebdavClient::configure(QWebdav& dav, const QString& password)
{
    dav.setConnectionSettings(QWebdav::HTTP, peer->host(), QStringLiteral("/remote.php/webdav/"),
        kUser, password, peer->port(), QString(), QString());
}

void TestWebdavClient::connectionSettings_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("portRead");

    QTest::newRow("root with slash, listing of /")
        << int(QWebdav::HTTPS) << "/remote.php/webdav/" << 0 << "/"
        << "https://share.example/remote.php/webdav/" << -1;
    QTest::newRow("http on 80: no port") << int(QWebdav::HTTP) << "/dav" << 80 << "/a b/"
                                         << "http://share.example/dav/a%20b/" << -1;
    QTest::newRow("https on 443: no port") << int(QWebdav::HTTPS) << "/dav" << 443 << "/x"
                                           << "https://share.example/dav/x" << -1;
    QTest::newRow("https on 80 keeps it") << int(QWebdav::HTTPS) << "/dav" << 80 << "/x"
                                          << "https://share.example:80/dav/x" << 80;
    QTest::newRow("http on 443 keeps it") << int(QWebdav::HTTP) << "/dav" << 443 << "/x"
                                          << "http://share.example:443/dav/x" << 443;
    QTest::newRow("names with URL characters are encoded")
        << int(QWebdav::HTTPS) << "/remote.php/webdav" << 8443
        << QStringLiteral("/S 1/a#b?c%\u00e4.zip")
        << "https://share.example:8443/remote.php/webdav/S%201/a%23b%3Fc%25%C3%A4.zip" << 8443;
}

void TestWebdavClient::connectionSettings()
{
    QFETCH(int, type);
    QFETCH(QString, root);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, url);
    QFETCH(int, portRead);

    QWebdav dav;
    QCOMPARE(dav.getProgress(), 0.0);
    QCOMPARE(dav.getLastError(), QNetworkReply::NoError);
    dav.setConnectionSettings(QWebdav::QWebdavConnectionType(type), QStringLiteral("share.example"),
        root, kUser, kPassword, port, QString(), QString());
    QCOMPARE(dav.urlForPath(path).toString(QUrl::FullyEncoded), url);
    QCOMPARE(dav.hostname(), QStringLiteral("share.example"));
    QCOMPARE(dav.port(), portRead);
    QVERIFY(!dav.rootPath().endsWith(QLatin1Char('/')));
    QCOMPARE(dav.isSSL(), type == int(QWebdav::HTTPS));
}

enum Operation {
    ListDepth0,
    ListDepth1,
    ListDepth2,
    ListDepth3,
    GetFrom0,
    GetFrom1000,
    Mkdir,
    Remove,
    CopyOverwrite,
    MoveKeep,
    PutBytes,
    Search,
    EmptyPropfind
};

void TestWebdavClient::requests_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QStringList>("headers"); // "name: value" present, "-name" absent

    QTest::newRow("list depth 0") << int(ListDepth0) << QByteArray("PROPFIND")
                                  << QByteArray("/remote.php/webdav/Data/")
                                  << QStringList {
                                         "depth: 0", "content-type: text/xml; charset=utf-8"};
    QTest::newRow("list depth 1") << int(ListDepth1) << QByteArray("PROPFIND")
                                  << QByteArray("/remote.php/webdav/Data/")
                                  << QStringList {"depth: 1"};
    QTest::newRow("list depth 2") << int(ListDepth2) << QByteArray("PROPFIND")
                                  << QByteArray("/remote.php/webdav/Data/")
                                  << QStringList {"depth: infinity"};
    QTest::newRow("list depth 3") << int(ListDepth3) << QByteArray("PROPFIND")
                                  << QByteArray("/remote.php/webdav/Data/")
                                  << QStringList {"depth: 3"};
    QTest::newRow("get from 0") << int(GetFrom0) << QByteArray("GET")
                                << QByteArray("/remote.php/webdav/Data/a%20b.zip")
                                << QStringList {"-range"};
    QTest::newRow("get from 1000")
        << int(GetFrom1000) << QByteArray("GET") << QByteArray("/remote.php/webdav/Data/a%20b.zip")
        << QStringList {"range: bytes=1000-"};
    QTest::newRow("mkdir") << int(Mkdir) << QByteArray("MKCOL")
                           << QByteArray("/remote.php/webdav/New") << QStringList {"-content-type"};
    QTest::newRow("remove") << int(Remove) << QByteArray("DELETE")
                            << QByteArray("/remote.php/webdav/old.zip")
                            << QStringList {"-content-type"};
    QTest::newRow("copy") << int(CopyOverwrite) << QByteArray("COPY")
                          << QByteArray("/remote.php/webdav/a.zip")
                          << QStringList {
                                 QStringLiteral(
                                     "destination: http://127.0.0.1:%1/remote.php/webdav/b c.zip"),
                                 "depth: infinity", "overwrite: T"};
    QTest::newRow("move")
        << int(MoveKeep) << QByteArray("MOVE") << QByteArray("/remote.php/webdav/a.zip")
        << QStringList {QStringLiteral("destination: http://127.0.0.1:%1/remote.php/webdav/d.zip"),
               "depth: infinity", "overwrite: F"};
    QTest::newRow("put bytes") << int(PutBytes) << QByteArray("PUT")
                               << QByteArray("/remote.php/webdav/p.json")
                               << QStringList {"content-length: 4"};
    QTest::newRow("search") << int(Search) << QByteArray("SEARCH")
                            << QByteArray("/remote.php/webdav/")
                            << QStringList {"content-type: text/xml; charset=utf-8"};
    QTest::newRow("empty body: no content headers from the client")
        << int(EmptyPropfind) << QByteArray("PROPFIND") << QByteArray("/remote.php/webdav/")
        << QStringList {"-content-type", "depth: 0"};
}

void TestWebdavClient::requests()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QStringList, headers);

    QWebdav dav;
    configure(dav);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QNetworkReply* reply = nullptr;
    switch (Operation(operation)) {
    case ListDepth0:
        reply = dav.list(QStringLiteral("/Data/"), 0);
        break;
    case ListDepth1:
        reply = dav.list(QStringLiteral("/Data/"));
        break;
    case ListDepth2:
        reply = dav.list(QStringLiteral("/Data/"), 2);
        break;
    case ListDepth3:
        reply = dav.list(QStringLiteral("/Data/"), 3);
        break;
    case GetFrom0:
        reply = dav.get(QStringLiteral("/Data/a b.zip"), &sink, 0);
        break;
    case GetFrom1000:
        reply = dav.get(QStringLiteral("/Data/a b.zip"), &sink, 1000);
        break;
    case Mkdir:
        reply = dav.mkdir(QStringLiteral("/New"));
        break;
    case Remove:
        reply = dav.remove(QStringLiteral("/old.zip"));
        break;
    case CopyOverwrite:
        reply = dav.copy(QStringLiteral("/a.zip"), QStringLiteral("/b c.zip"), true);
        break;
    case MoveKeep:
        reply = dav.move(QStringLiteral("/a.zip"), QStringLiteral("/d.zip"), false);
        break;
    case PutBytes:
        reply = dav.put(QStringLiteral("/p.json"), QByteArray("{}\r\n"));
        break;
    case Search:
        reply = dav.search(QStringLiteral("/"), QStringLiteral("<D:basicsearch/>"));
        break;
    case EmptyPropfind:
        reply = dav.propfind(QStringLiteral("/"), QByteArray(), 0);
        break;
    }
    QVERIFY(waitFinished(reply));
    QCOMPARE(peer->requests().size(), 1);
    const RecordingHttpPeer::Request& request = peer->requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    for (QString header : headers) {
        if (header.startsWith(QLatin1Char('-'))) {
            QVERIFY2(!request.headers.contains(header.mid(1).toLatin1()), qPrintable(header));
            continue;
        }
        if (header.contains(QLatin1String("%1")))
            header = header.arg(peer->port());
        const int colon = header.indexOf(QLatin1Char(':'));
        QCOMPARE(QString::fromUtf8(request.headers.value(header.left(colon).toLatin1())),
            header.mid(colon + 2));
    }
    if (Operation(operation) == Search)
        QCOMPARE(request.body, QWebdav::searchBody(QStringLiteral("<D:basicsearch/>")));
    if (Operation(operation) == PutBytes)
        QCOMPARE(request.body, QByteArray("{}\r\n"));
    delete reply;
}

void TestWebdavClient::credentialsNeverGoOverPlainHttp()
{
    LogRecorder logs;
    peer->setResponder([](const RecordingHttpPeer::Request&) { return challenge(); });
    QWebdav dav;
    configure(dav);
    QVERIFY(!dav.plainHttpCredentialsAllowed());
    QSignalSpy errors(&dav, &QWebdav::errorChanged);
    QWebdavDirParser parser;
    QSignalSpy parserErrors(&parser, &QWebdavDirParser::errorChanged);
    QSignalSpy finished(&parser, &QWebdavDirParser::finished);

    QVERIFY(parser.listDirectory(&dav, QStringLiteral("/")));
    QVERIFY(finished.wait(kWaitMs));

    for (const RecordingHttpPeer::Request& request : peer->requests())
        QVERIFY2(!request.headers.contains("authorization"), request.raw.constData());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QWebdav::kPlainHttpCredentialsText);
    QCOMPARE(dav.getLastError(), QNetworkReply::AuthenticationRequiredError);
    // The listing failed: an error, not an empty folder.
    QCOMPARE(parserErrors.size(), 1);
    QVERIFY(parser.getList().isEmpty());
    QVERIFY(logs.containing(kPassword).isEmpty());
    QVERIFY(logs.containing(kUser).isEmpty());
}

void TestWebdavClient::credentialsOverPlainHttpWhenAllowedAndRefusalEndsTheReply()
{
    LogRecorder logs;
    peer->setResponder([](const RecordingHttpPeer::Request&) { return challenge(); });
    QWebdav dav;
    configure(dav);
    dav.setPlainHttpCredentialsAllowed(true);
    QSignalSpy errors(&dav, &QWebdav::errorChanged);
    QSignalSpy finishedReplies(&dav, &QNetworkAccessManager::finished);

    QNetworkReply* reply = dav.list(QStringLiteral("/"));
    QVERIFY(finishedReplies.wait(kWaitMs));

    // Asked, answered once with the configured account, refused again: the reply ends there.
    QCOMPARE(peer->requests().size(), 2);
    QVERIFY(!peer->requests().at(0).headers.contains("authorization"));
    QCOMPARE(peer->requests().at(1).headers.value("authorization"),
        "Basic " + (kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QWebdav::kAuthenticationRefusedText);
    QCOMPARE(finishedReplies.first().first().value<QNetworkReply*>(), reply);
    QCOMPARE(dav.getLastError(), QNetworkReply::OperationCanceledError);
    QVERIFY(logs.containing(kPassword).isEmpty());
    QVERIFY(logs.containing(kUser).isEmpty());
    QVERIFY(!logs.containing(QStringLiteral("Reply error: ")).isEmpty());

    // The client deletes a reply it ended for refused credentials.
    QPointer<QNetworkReply> guard(reply);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
}

void TestWebdavClient::downloadIsWrittenWhileItArrivesAndCommittedAtTheEnd()
{
    const QByteArray content = pattern(600000);
    peer->setResponder([content](const RecordingHttpPeer::Request&) {
        return RecordingHttpPeer::answer(200, "OK", content);
    });
    peer->setPieces(20000, 2);
    QWebdav dav;
    configure(dav);

    const QString target = scratch.filePath(QStringLiteral("streamed.zip"));
    QSaveFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QNetworkReply* reply = dav.get(QStringLiteral("/Data/streamed.zip"), &file);

    // Runs after the client's own handler of each arrival.
    qint64 mostWaiting = 0;
    qint64 writtenBeforeEnd = 0;
    bool targetSeenEarly = false;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        mostWaiting = qMax(mostWaiting, reply->bytesAvailable());
        if (!reply->isFinished())
            writtenBeforeEnd = file.pos();
        targetSeenEarly = targetSeenEarly || QFile::exists(target);
    });
    QVERIFY(waitFinished(reply));

    QVERIFY2(mostWaiting < QWebdav::kDownloadChunkBytes, qPrintable(QString::number(mostWaiting)));
    QVERIFY2(writtenBeforeEnd >= QWebdav::kDownloadChunkBytes,
        qPrintable(QString::number(writtenBeforeEnd)));
    QVERIFY(!targetSeenEarly);
    QFile result(target);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), content);
    delete reply;
}

void TestWebdavClient::failedDownloadLeavesTheTargetAndFinishesAfterTheClient()
{
    peer->setResponder([](const RecordingHttpPeer::Request&) {
        return RecordingHttpPeer::answer(404, "Not Found", QByteArray(300000, 'x'));
    });
    QWebdav dav;
    configure(dav);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("kept.json"));
    QVERIFY(writeOldContent(target));
    auto* file = new QSaveFile(target);
    QVERIFY(file->open(QIODevice::WriteOnly));
    QSignalSpy errors(&dav, &QWebdav::errorChanged);

    // A user's handler of the finish sees the client's handling done and may drop the file.
    bool handled = false;
    QNetworkReply::NetworkError seenLastError = QNetworkReply::NoError;
    connect(&dav, &QNetworkAccessManager::finished, this, [&](QNetworkReply*) {
        handled = true;
        seenLastError = dav.getLastError();
        delete file;
        file = nullptr;
    });
    QNetworkReply* reply = dav.get(QStringLiteral("/Data/kept.json"), file);
    QVERIFY(waitFinished(reply));
    QVERIFY(handled);
    QCOMPARE(seenLastError, QNetworkReply::ContentNotFoundError);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), reply->errorString());
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old content"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"kept.json"});
    delete reply;
}

void TestWebdavClient::downloadThatCannotBeSavedIsReportedAsFailure()
{
    peer->setResponder([](const RecordingHttpPeer::Request&) {
        return RecordingHttpPeer::answer(200, "OK", QByteArray("{\"Id\":\"1\"}"));
    });
    QWebdav dav;
    configure(dav);
    QTemporaryDir gone;
    QSaveFile file(gone.filePath(QStringLiteral("meta.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The folder goes while the download runs: the file cannot be put in place at the end.
    QVERIFY(gone.remove());
    QSignalSpy errors(&dav, &QWebdav::errorChanged);
    QNetworkReply* reply = dav.get(QStringLiteral("/meta.json"), &file);
    QVERIFY(waitFinished(reply));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().first().toString().startsWith(
        QStringLiteral("Could not save the downloaded file ")));
    delete reply;
}

void TestWebdavClient::downloadCutByAFullDiskKeepsTheTarget_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    // All of a small file waits in the file's buffer until the end.
    QTest::newRow("small file") << 10000 << 4096;
    // A large one goes out while it arrives; the disk fills up in its last part.
    QTest::newRow("large file, limit in its tail") << 600000 << 600000 - 100;
}

// The disk fills up while a download is written (the whole of a small file, the tail of a large
// one): the download is a failure, the file is not committed and the target keeps what it held.
void TestWebdavClient::downloadCutByAFullDiskKeepsTheTarget()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    const QByteArray content = pattern(size);
    peer->setResponder([content](const RecordingHttpPeer::Request&) {
        return RecordingHttpPeer::answer(200, "OK", content);
    });
    peer->setPieces(20000, 0);
    QWebdav dav;
    configure(dav);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("1a01.json"));
    auto file = saveFileOverOldContent(target);
    QVERIFY(file);
    QSignalSpy errors(&dav, &QWebdav::errorChanged);
    QNetworkReply* reply = nullptr;
    QVERIFY(
        downloadIntoFullDisk(dav, QStringLiteral("/Data/1a01.json"), file.get(), limit, &reply));
    // The transfer went through; or, where a write failed while the rest still arrived, the
    // client ended it there.
    QVERIFY2(dav.getLastError() == QNetworkReply::NoError
            || dav.getLastError() == QNetworkReply::OperationCanceledError,
        qPrintable(reply->errorString()));
    // What the download's user looks at.
    QVERIFY(file->error() != QFileDevice::NoError);
    QCOMPARE(errors.size(), 1);
    const QString error = errors.first().first().toString();
    QVERIFY2(
        error.startsWith(QStringLiteral("Could not save the downloaded file ")), qPrintable(error));
    QVERIFY2(error.endsWith(QString::fromLocal8Bit(strerror(EFBIG))), qPrintable(error));
    file.reset();
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old content"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"1a01.json"});
    delete reply;

    // Room again: the same download goes through at once.
    file = std::make_unique<QSaveFile>(target);
    QVERIFY(file->open(QIODevice::WriteOnly));
    reply = dav.get(QStringLiteral("/Data/1a01.json"), file.get());
    QVERIFY(waitFinished(reply));
    QCOMPARE(file->error(), QFileDevice::NoError);
    file.reset();
    QFile renewed(target);
    QVERIFY(renewed.open(QIODevice::ReadOnly));
    QCOMPARE(renewed.readAll(), content);
    delete reply;
}

Q_DECLARE_METATYPE(LoopbackHttpServer::Framing)

void TestWebdavClient::fullDiskEndsADownloadAtOnce_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<LoopbackHttpServer::Framing>("framing");
    QTest::addColumn<int>("limit");
    // All of a small file waits until the end: the reply ends as the server ends it, and the
    // file, which did not reach the disk whole, is the failure its user sees.
    QTest::newRow("small body") << qint64(10000) << false << LoopbackHttpServer::Framing::Length
                                << 4096;
    // A large body fills the disk long before its end; one that never ends, likewise.
    QTest::newRow("large body") << qint64(128) * 1024 * 1024 << false
                                << LoopbackHttpServer::Framing::Length << 1024 * 1024;
    QTest::newRow("endless body") << qint64(1) << true << LoopbackHttpServer::Framing::Chunked
                                  << 1024 * 1024;
}

// The disk fills up while a download is written: the reply ends with an error as soon as a
// write fails, not when the server has sent everything; the file is discarded and the target
// keeps what it held.
void TestWebdavClient::fullDiskEndsADownloadAtOnce()
{
    QFETCH(qint64, size);
    QFETCH(bool, endless);
    QFETCH(LoopbackHttpServer::Framing, framing);
    QFETCH(int, limit);
    const QString path = QStringLiteral("/remote.php/webdav/Data/1a01.zip");
    const qint64 offered = endless ? std::numeric_limits<qint64>::max() / 2 : size;
    const bool streamed = offered > 64 * 1024;
    LoopbackHttpServer server;
    QVERIFY(server.start());
    LoopbackHttpServer::Response response(200, pattern(streamed ? 64 * 1024 : int(size)));
    if (streamed) {
        response.streamBytes = offered;
        response.framing = framing;
    }
    server.serve(path, response);
    QWebdav dav;
    useServer(dav, server);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("1a01.zip"));
    auto file = saveFileOverOldContent(target);
    QVERIFY(file);
    QSignalSpy errors(&dav, &QWebdav::errorChanged);
    QNetworkReply* reply = nullptr;
    QVERIFY2(downloadIntoFullDisk(dav, QStringLiteral("/Data/1a01.zip"), file.get(), limit, &reply),
        "the download ran on into the full disk");
    if (streamed) {
        // Ended near the limit: what went out beyond it is what the network buffers hold.
        QTRY_VERIFY_WITH_TIMEOUT(server.streamEnded(path), kWaitMs);
        QVERIFY2(server.streamedBytes(path) < 48 * 1024 * 1024,
            qPrintable(QString::number(server.streamedBytes(path))));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(dav.getLastError(), QNetworkReply::OperationCanceledError);
    }
    QCOMPARE(errors.size(), 1);
    const QString error = errors.first().first().toString();
    QVERIFY2(error.startsWith(QStringLiteral("Could not save the downloaded file ") + target),
        qPrintable(error));
    QVERIFY2(error.endsWith(QString::fromLocal8Bit(strerror(EFBIG))), qPrintable(error));
    QVERIFY(file->error() != QFileDevice::NoError);
    file.reset();
    QVERIFY(onlyOldContentIn(folder, QStringLiteral("1a01.zip")));
    delete reply;
}

void TestWebdavClient::uploadProgress_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("bytes");

    // From progress 0.25 and 100 bytes.
    QTest::newRow("half") << qint64(200) << qint64(400) << 0.5 << 200.0;
    QTest::newRow("total unknown") << qint64(300) << qint64(-1) << 0.25 << 300.0;
    QTest::newRow("total zero") << qint64(300) << qint64(0) << 0.25 << 300.0;
    QTest::newRow("nothing sent") << qint64(0) << qint64(400) << 0.0 << 100.0;
}

void TestWebdavClient::uploadProgress()
{
    QFETCH(qint64, sent);
    QFETCH(qint64, total);
    QFETCH(double, progress);
    QFETCH(double, bytes);

    QWebdav dav;
    dav.progressChanged(100, 400);
    QSignalSpy changed(&dav, &QWebdav::currentBytesTransferredChanged);
    dav.progressChanged(sent, total);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(dav.getProgress(), progress);
    QCOMPARE(dav.getCurrentBytesTransferred(), bytes);
}

void TestWebdavClient::uploadReportsProgressAndResetsTheCounter()
{
    QWebdav dav;
    configure(dav);
    const QByteArray content = pattern(2 * 1024 * 1024);
    QBuffer source;
    source.setData(content);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QSignalSpy changed(&dav, &QWebdav::currentBytesTransferredChanged);
    QNetworkReply* reply = dav.put(QStringLiteral("/Data/big.zip"), &source);
    QVERIFY(waitFinished(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(peer->requests().value(0).body, content);
    QCOMPARE(dav.getProgress(), 1.0);
    QCOMPARE(dav.getCurrentBytesTransferred(), 0.0);
    QVERIFY(changed.size() >= 2);
    delete reply;
}

void TestWebdavClient::listingRefusesBadStartsAndEndsOnce()
{
    peer->setResponder([](const RecordingHttpPeer::Request&) { return listingAnswer(); });
    QWebdav dav;
    configure(dav);
    QWebdavDirParser parser;
    QSignalSpy finished(&parser, &QWebdavDirParser::finished);
    QSignalSpy errors(&parser, &QWebdavDirParser::errorChanged);

    QVERIFY(!parser.listDirectory(&dav, QStringLiteral("/Data")));
    QVERIFY(!parser.listDirectory(nullptr, QStringLiteral("/")));
    QVERIFY(!parser.listDirectory(&dav, QString()));
    QVERIFY(!parser.getDirectoryInfo(&dav, QStringLiteral("/a.json")));
    QVERIFY(!parser.getFileInfo(&dav, QStringLiteral("/Data/")));
    QVERIFY(!parser.isBusy());

    QVERIFY(parser.listDirectory(&dav, QStringLiteral("/")));
    QVERIFY(parser.isBusy());
    QVERIFY(!parser.listDirectory(&dav, QStringLiteral("/")));
    QVERIFY(!parser.listItem(&dav, QStringLiteral("/a.json")));
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(!parser.isBusy());
    QVERIFY(parser.isFinished());
    QCOMPARE(parser.path(), QStringLiteral("/"));
    QCOMPARE(parser.getList().size(), 1);
    QCOMPARE(parser.getList().first().name(), QStringLiteral("a.json"));
    QCOMPARE(parser.getList().first().size(), quint64(3));
    // Exactly one finish, no error; only the valid starts reached the server.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(peer->requests().size(), 1);

    // A single item, at Depth 0.
    QVERIFY(parser.getFileInfo(&dav, QStringLiteral("/a.json")));
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(peer->requests().last().headers.value("depth"), QByteArray("0"));
}

void TestWebdavClient::listingFailures_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error"); // the start of the error text

    QTest::newRow("missing folder")
        << RecordingHttpPeer::answer(404, "Not Found", "gone") << " server replied: Not Found";
    QTest::newRow("not XML (a proxy's page)")
        << RecordingHttpPeer::answer(200, "OK", "<html>login</html>", "Content-Type: text/html\r\n")
        << "The WebDAV server answered without a listing";
    QTest::newRow("broken XML") << RecordingHttpPeer::answer(207, "Multi-Status",
        "<D:multistatus xmlns:D=\"DAV:\"><D:resp", "Content-Type: text/xml\r\n")
                                << "The WebDAV listing is not well-formed XML";
}

void TestWebdavClient::listingFailures()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    peer->setResponder([answer](const RecordingHttpPeer::Request&) { return answer; });
    QWebdav dav;
    configure(dav);
    QWebdavDirParser parser;
    QSignalSpy finished(&parser, &QWebdavDirParser::finished);
    QSignalSpy errors(&parser, &QWebdavDirParser::errorChanged);
    QVERIFY(parser.listDirectory(&dav, QStringLiteral("/Data/")));
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(errors.size(), 1);
    const QString text = errors.first().first().toString();
    QVERIFY2(text.startsWith(error), qPrintable(text));
    QVERIFY(parser.getList().isEmpty());
    QCOMPARE(finished.size(), 1);
}

void TestWebdavClient::abortedListingLetsTheNextOneRun()
{
    // The first answer never comes; the second is a listing.
    peer->setResponder([](const RecordingHttpPeer::Request&) { return listingAnswer(); });
    peer->setPieces(10, 60000);
    QWebdav dav;
    configure(dav);
    QWebdavDirParser parser;
    QSignalSpy finished(&parser, &QWebdavDirParser::finished);
    QSignalSpy received(peer.get(), &RecordingHttpPeer::requestReceived);
    QVERIFY(parser.listDirectory(&dav, QStringLiteral("/")));
    QVERIFY(received.wait(kWaitMs));
    parser.abort();
    QVERIFY(!parser.isBusy());

    peer->setPieces(0, 0);
    QVERIFY(parser.listItem(&dav, QStringLiteral("/")));
    QVERIFY(finished.wait(kWaitMs));
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!parser.isBusy());
}

void TestWebdavClient::hostileListingsAreCutOffAndTheNextOneRuns_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<LoopbackHttpServer::Framing>("framing");
    QTest::addColumn<QString>("error"); // the start of the error text

    // The listing's error names the server ("<port>": the port the test's server listens on).
    const QString tooLarge = QStringLiteral(
        "The WebDAV server 127.0.0.1:<port> sent more than the 8388608 bytes allowed for /Data/;");
    // 128 MB offered, in whole responses: only the size tells it from a real listing.
    QTest::newRow("announced larger than the bound")
        << true << LoopbackHttpServer::Framing::Length
        << "The WebDAV server 127.0.0.1:<port> announced ";
    QTest::newRow("larger than the bound, ended by closing")
        << true << LoopbackHttpServer::Framing::Close << tooLarge;
    QTest::newRow("larger than the bound, chunked")
        << true << LoopbackHttpServer::Framing::Chunked << tooLarge;
    // 440 KB, well within the size bound.
    QTest::newRow("nested 40000 elements deep")
        << false << LoopbackHttpServer::Framing::Length
        << QStringLiteral("The WebDAV listing is nested deeper than");
}

void TestWebdavClient::hostileListingsAreCutOffAndTheNextOneRuns()
{
    QFETCH(bool, streamed);
    QFETCH(LoopbackHttpServer::Framing, framing);
    QFETCH(QString, error);

    const QString path = QStringLiteral("/remote.php/webdav/Data/");
    constexpr qint64 kOffered = 128 * 1024 * 1024;
    LoopbackHttpServer server;
    QVERIFY(server.start());
    if (streamed) {
        server.serve(path, streamedListing(kOffered / listingEntry().size(), 0, framing));
    } else {
        const int depth = 40000;
        QByteArray open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<D:x>";
            close += "</D:x>";
        }
        server.serve(path,
            listingResponse(kListingHead
                + "<D:response><D:href>/remote.php/webdav/Data/deep</D:href><D:propstat><D:prop>"
                + open + close
                + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                + kListingTail));
    }
    QWebdav dav;
    useServer(dav, server);
    QWebdavDirParser parser;
    QStringList errors;
    QVERIFY(listData(parser, dav, &errors));
    QCOMPARE(errors.size(), 1);
    error.replace(QStringLiteral("<port>"), QString::number(server.serverPort()));
    QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    QVERIFY(parser.getList().isEmpty());
    QVERIFY(!parser.isBusy());
    if (streamed) {
        // Cut off near the bound: what went out beyond it is what the network buffers hold.
        QTRY_VERIFY_WITH_TIMEOUT(server.streamEnded(path), kWaitMs);
        QVERIFY2(server.streamedBytes(path) < 48 * 1024 * 1024,
            qPrintable(QString::number(server.streamedBytes(path))));
    }

    // A new listing starts at once and reads normally.
    server.serve(path, streamedListing(3, 0, LoopbackHttpServer::Framing::Chunked));
    errors.clear();
    QVERIFY(listData(parser, dav, &errors));
    QCOMPARE(errors, QStringList());
    QCOMPARE(parser.getList().size(), 3);
    QCOMPARE(parser.getList().first().name(), QStringLiteral("1a01.json"));
    QCOMPARE(parser.getList().first().size(), quint64(220));
}

void TestWebdavClient::listingUpToTheSizeBoundIsRead_data()
{
    QTest::addColumn<LoopbackHttpServer::Framing>("framing");
    QTest::addColumn<int>("beyond"); // bytes beyond the bound
    QTest::newRow("at the bound, announced") << LoopbackHttpServer::Framing::Length << 0;
    QTest::newRow("at the bound, ended by closing") << LoopbackHttpServer::Framing::Close << 0;
    QTest::newRow("one byte beyond, announced") << LoopbackHttpServer::Framing::Length << 1;
    QTest::newRow("one byte beyond, chunked") << LoopbackHttpServer::Framing::Chunked << 1;
}

void TestWebdavClient::listingUpToTheSizeBoundIsRead()
{
    QFETCH(LoopbackHttpServer::Framing, framing);
    QFETCH(int, beyond);

    const QString path = QStringLiteral("/remote.php/webdav/Data/");
    const qint64 room
        = QWebdavDirParser::kMaxListingBytes - kListingHead.size() - kListingTail.size();
    const qint64 entries = room / listingEntry().size();
    const int padding = int(room - entries * listingEntry().size()) + beyond;
    LoopbackHttpServer server;
    QVERIFY(server.start());
    server.serve(path, streamedListing(entries, padding, framing));
    QWebdav dav;
    useServer(dav, server);
    QWebdavDirParser parser;
    QStringList errors;
    QVERIFY(listData(parser, dav, &errors));
    if (beyond == 0) {
        QCOMPARE(errors, QStringList());
        QCOMPARE(parser.getList().size(), int(entries));
    } else {
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(
                     QStringLiteral("The WebDAV server 127.0.0.1:%1 ").arg(server.serverPort()))
                && errors.first().contains(QStringLiteral(" 8388608 ")),
            qPrintable(errors.first()));
        QVERIFY(parser.getList().isEmpty());
    }
}

void TestWebdavClient::redirectedTransfersFail_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("intoFile");
    QTest::newRow("PUT answered 302") << QByteArray("PUT") << 302 << false;
    QTest::newRow("PUT answered 307") << QByteArray("PUT") << 307 << false;
    QTest::newRow("GET into a file answered 302") << QByteArray("GET") << 302 << true;
    QTest::newRow("GET into a file answered 307") << QByteArray("GET") << 307 << true;
    QTest::newRow("GET read by the caller answered 302") << QByteArray("GET") << 302 << false;
}

void TestWebdavClient::redirectedTransfersFail()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, intoFile);

    // The redirect points at this peer again: a followed redirect would be a second request.
    const QByteArray location = "http://127.0.0.1:" + QByteArray::number(peer->port()) + "/moved";
    peer->setResponder([status, location](const RecordingHttpPeer::Request& request) {
        if (request.target == "/moved")
            return RecordingHttpPeer::answer(200, "OK", "{\"Id\":\"1a01\"}");
        return RecordingHttpPeer::answer(status, "Redirect", "<html>Moved</html>",
            "Location: " + location + "\r\nContent-Type: text/html\r\n");
    });
    QWebdav dav;
    configure(dav);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("1a01.json"));
    QVERIFY(writeOldContent(target));
    auto* file = new QSaveFile(target);
    QVERIFY(file->open(QIODevice::WriteOnly));
    auto* source = new QBuffer;
    source->setData(pattern(100000));
    QVERIFY(source->open(QIODevice::ReadOnly));
    QSignalSpy errors(&dav, &QWebdav::errorChanged);
    // What a user of the client sees when the transfer ends (the cloud items look at this); like
    // them, it drops its files there.
    QNetworkReply::NetworkError seen = QNetworkReply::NoError;
    connect(&dav, &QNetworkAccessManager::finished, this, [&](QNetworkReply* finishedReply) {
        seen = finishedReply->error();
        delete file;
        file = nullptr;
        delete source;
        source = nullptr;
    });

    QNetworkReply* reply = nullptr;
    if (method == "PUT")
        reply = dav.put(QStringLiteral("/Data/1a01.zip"), source);
    else if (intoFile)
        reply = dav.get(QStringLiteral("/Data/1a01.json"), file);
    else
        reply = dav.get(QStringLiteral("/Data/1a01.json"));
    QVERIFY(waitFinished(reply));
    QVERIFY(seen != QNetworkReply::NoError);
    QVERIFY(dav.getLastError() != QNetworkReply::NoError);
    QCOMPARE(errors.size(), 1);
    const QString text = errors.first().first().toString();
    QVERIFY2(text.startsWith(QStringLiteral("The WebDAV server answered %1").arg(status)),
        qPrintable(text));
    // Not followed, and the old file is left as it was, with nothing beside it.
    QCOMPARE(peer->requests().size(), 1);
    QCOMPARE(peer->requests().first().method, method);
    QVERIFY(onlyOldContentIn(folder, QStringLiteral("1a01.json")));
    delete reply;
}

Q_DECLARE_METATYPE(QWebdav::Refusal)
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

namespace {
// The requests of the bounds table.
enum class Request { DownloadIntoFile, DownloadRead, Listing, Upload, FolderCreation };
// The window of the pace in the bounds table: every request there misbehaves, none needs room.
constexpr int kWindowMs = 500;
} // namespace
Q_DECLARE_METATYPE(Request)

void TestWebdavClient::misbehavingServersAreCutOffAndNamed_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<LoopbackHttpServer::Response>("response");
    QTest::addColumn<QWebdav::Refusal>("refusal");
    QTest::addColumn<QString>("text"); // what the refusal's text says after the server

    using Server = LoopbackHttpServer;
    const QString tooLarge = QStringLiteral(" sent more than the %1 bytes allowed for /Data/1a01.");
    const QString tooSlow = QStringLiteral(" is too slow: ");
    // A download into a file takes the bound its caller gives (1 MiB here).
    QTest::newRow("download, endless body")
        << Request::DownloadIntoFile << Server::endlessBody() << QWebdav::Refusal::TooLarge
        << tooLarge.arg(1024 * 1024);
    QTest::newRow("download, announced larger than its bound")
        << Request::DownloadIntoFile << Server::Response(200, pattern(1024 * 1024 + 1))
        << QWebdav::Refusal::TooLarge
        << QStringLiteral(
               " announced 1048577 bytes for /Data/1a01.zip, more than the 1048576 allowed;");
    QTest::newRow("download, trickled") << Request::DownloadIntoFile << Server::trickledBody()
                                        << QWebdav::Refusal::TooSlow << tooSlow;
    QTest::newRow("download, never answered")
        << Request::DownloadIntoFile << Server::noAnswer() << QWebdav::Refusal::TooSlow << tooSlow;
    // Every other answer takes the client's own bound.
    QTest::newRow("download read by the caller, endless body")
        << Request::DownloadRead << Server::endlessBody() << QWebdav::Refusal::TooLarge
        << tooLarge.arg(QWebdav::kMaxAnswerBytes);
    QTest::newRow("listing, trickled") << Request::Listing << listingResponse(QByteArray())
                                       << QWebdav::Refusal::TooSlow << tooSlow;
    QTest::newRow("listing, never answered")
        << Request::Listing << Server::noAnswer() << QWebdav::Refusal::TooSlow << tooSlow;
    QTest::newRow("upload, the server stops reading")
        << Request::Upload << Server::stopsReading() << QWebdav::Refusal::TooSlow << tooSlow;
    Server::Response endlessAnswer = Server::endlessBody();
    endlessAnswer.anyMethod = true;
    QTest::newRow("folder creation, endless answer")
        << Request::FolderCreation << endlessAnswer << QWebdav::Refusal::TooLarge
        << tooLarge.arg(QWebdav::kMaxAnswerBytes);
    Server::Response silent = Server::noAnswer();
    silent.anyMethod = true;
    QTest::newRow("folder creation, never answered")
        << Request::FolderCreation << silent << QWebdav::Refusal::TooSlow << tooSlow;
}

// A server that sends without end, more than it may, trickles, never answers or stops reading an
// upload: the request ends within one window of the pace (or at its size bound), as a failure
// whose text names the server, with no file committed, and the client goes on with the next.
void TestWebdavClient::misbehavingServersAreCutOffAndNamed()
{
    QFETCH(Request, request);
    QFETCH(LoopbackHttpServer::Response, response);
    QFETCH(QWebdav::Refusal, refusal);
    QFETCH(QString, text);

    LoopbackHttpServer server;
    QVERIFY(server.start());
    const QString served = request == Request::Listing
        ? QStringLiteral("/remote.php/webdav/Data/")
        : QStringLiteral("/remote.php/webdav/Data/1a01.zip");
    if (request == Request::Listing)
        response.anyMethod = true;
    if (request == Request::Listing
        && response.behaviour == LoopbackHttpServer::Behaviour::Answer) {
        // A real listing's head, then a byte at a time.
        response.prefix = kListingHead;
        response.body = listingEntry();
        response.streamBytes = 1024 * 1024;
        response.trickleMs = 20;
    }
    server.serve(served, response);
    QWebdav dav;
    useServer(dav, server);
    dav.setPace({kWindowMs, 1024});
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("1a01.zip"));
    auto file = saveFileOverOldContent(target);
    QVERIFY(file);
    QBuffer upload;
    upload.setData(pattern(32 * 1024 * 1024));
    QVERIFY(upload.open(QIODevice::ReadOnly));
    QSignalSpy errors(&dav, &QWebdav::errorChanged);

    // What a user of the client sees when the request ends (the parser releases its reply).
    QNetworkReply::NetworkError seenError = QNetworkReply::NoError;
    QWebdav::Refusal seenRefusal = QWebdav::Refusal::None;
    QString refusalText;
    int ends = 0;
    connect(&dav, &QNetworkAccessManager::finished, this, [&](QNetworkReply* finished) {
        seenError = finished->error();
        seenRefusal = QWebdav::refusalOf(finished);
        refusalText = QWebdav::refusalTextOf(finished);
        ++ends;
    });
    QWebdavDirParser parser;
    QStringList listingErrors;
    QNetworkReply* reply = nullptr;
    // Should a bound fail, the disk is not filled.
    FileSizeCap cap {rlim_t(256) * 1024 * 1024};
    QVERIFY(cap.active());
    switch (request) {
    case Request::DownloadIntoFile:
        reply = dav.get(QStringLiteral("/Data/1a01.zip"), file.get(), 0, 1024 * 1024);
        break;
    case Request::DownloadRead:
        reply = dav.get(QStringLiteral("/Data/1a01.zip"));
        break;
    case Request::Listing:
        QVERIFY2(listData(parser, dav, &listingErrors), "the listing ran on");
        break;
    case Request::Upload:
        reply = dav.put(QStringLiteral("/Data/1a01.zip"), &upload);
        break;
    case Request::FolderCreation:
        reply = dav.mkdir(QStringLiteral("/Data/1a01.zip"));
        break;
    }
    if (reply)
        QVERIFY2(waitFinished(reply), "the request ran on");
    QCOMPARE(ends, 1);
    QCOMPARE(seenError, QNetworkReply::OperationCanceledError);
    QVERIFY2(seenRefusal == refusal, qPrintable(refusalText));
    const QString named = QStringLiteral("The WebDAV server 127.0.0.1:%1").arg(server.serverPort());
    QVERIFY2(refusalText.startsWith(named + text), qPrintable(refusalText));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), refusalText);
    if (request == Request::Listing) {
        QCOMPARE(listingErrors, QStringList {refusalText});
        QVERIFY(parser.getList().isEmpty());
    }
    // Nothing of it is kept, and what the server sent or took stays near the bound.
    if (request == Request::DownloadIntoFile) {
        QVERIFY(file->error() != QFileDevice::NoError);
        file.reset();
        QVERIFY(onlyOldContentIn(folder, QStringLiteral("1a01.zip")));
    }
    if (response.streamBytes > 0 && response.trickleMs == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(server.streamEnded(served), kWaitMs);
        QVERIFY2(server.streamedBytes(served) < QWebdav::kMaxAnswerBytes + 48 * 1024 * 1024,
            qPrintable(QString::number(server.streamedBytes(served))));
    }
    if (request == Request::Upload)
        QVERIFY2(server.takenBytes(served) < upload.size(),
            qPrintable(QString::number(server.takenBytes(served))));
    delete reply;

    // The next request of the client runs as usual.
    dav.setPace(QWebdav::Pace());
    server.serve(QStringLiteral("/remote.php/webdav/Data/1a02.json"), QByteArray("{}"));
    QSaveFile next(folder.filePath(QStringLiteral("1a02.json")));
    QVERIFY(next.open(QIODevice::WriteOnly));
    QNetworkReply* nextReply = dav.get(QStringLiteral("/Data/1a02.json"), &next, 0, 2);
    QVERIFY(waitFinished(nextReply));
    QCOMPARE(nextReply->error(), QNetworkReply::NoError);
    QFile fetched(folder.filePath(QStringLiteral("1a02.json")));
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), QByteArray("{}"));
    QCOMPARE(QWebdav::refusalOf(nextReply), QWebdav::Refusal::None);
    delete nextReply;
}

void TestWebdavClient::uploadGoesOnWhileTheServerTakesIt_data()
{
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<LoopbackHttpServer::Response>("response");
    QTest::addColumn<bool>("refused");
    using Server = LoopbackHttpServer;
    // Far above the least pace, yet the buffers on the way hold seconds of it: the body is all
    // handed to the network long before the server has taken it and answers.
    QTest::newRow("8 MiB read at 1 MiB/s") << 8 * 1024 * 1024 << Server::readsSlowly(1 << 20)
                                           << false;
    QTest::newRow("1 MiB read at 128 KiB/s") << 1024 * 1024 << Server::readsSlowly(128 << 10)
                                             << false;
    // All of it fits the buffers, then nothing is taken and no answer comes: refused once the
    // body would have gone at the least pace.
    QTest::newRow("32 KiB, the server stops reading")
        << 32 * 1024 << Server::stopsReading() << true;
}

// An upload is judged by what the server takes, not by what the network buffers: a server that
// reads slowly but steadily gets the whole body and answers, while one that stops reading is
// still refused as too slow.
void TestWebdavClient::uploadGoesOnWhileTheServerTakesIt()
{
    QFETCH(int, bodyBytes);
    QFETCH(LoopbackHttpServer::Response, response);
    QFETCH(bool, refused);
    LoopbackHttpServer server;
    QVERIFY(server.start());
    const QString served = QStringLiteral("/remote.php/webdav/Data/1a01.zip");
    server.serve(served, response);
    QWebdav dav;
    useServer(dav, server);
    // Windows of 3 s at 64 KiB a second: long enough for Qt's reports of the bytes it hands
    // over (they come a second or more apart), shorter than the server needs for what the
    // buffers hold once all is handed over.
    constexpr qint64 kLeastBytesPerSecond = 64 * 1024;
    dav.setPace({3000, kLeastBytesPerSecond});
    QBuffer upload;
    upload.setData(pattern(bodyBytes));
    QVERIFY(upload.open(QIODevice::ReadOnly));
    QSignalSpy errors(&dav, &QWebdav::errorChanged);
    QNetworkReply* reply = dav.put(QStringLiteral("/Data/1a01.zip"), &upload);
    QVERIFY2(waitFinished(reply), "the request ran on");
    const QString refusalText = QWebdav::refusalTextOf(reply);
    if (refused) {
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QVERIFY2(QWebdav::refusalOf(reply) == QWebdav::Refusal::TooSlow, qPrintable(refusalText));
        QCOMPARE(refusalText,
            QStringLiteral("The WebDAV server 127.0.0.1:%1 is too slow: 0 bytes of /Data/1a01.zip "
                           "went in 3000 ms, less than %2 bytes a second; the transfer was ended.")
                .arg(server.serverPort())
                .arg(kLeastBytesPerSecond));
        QCOMPARE(errors.size(), 1);
    } else {
        QCOMPARE(refusalText, QString());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        QVERIFY(server.takenBytes(served) > bodyBytes);
        QCOMPARE(errors.size(), 0);
    }
    delete reply;
}

void TestWebdavClient::downloadUpToItsBoundIsCommitted_data()
{
    QTest::addColumn<LoopbackHttpServer::Framing>("framing");
    QTest::addColumn<int>("beyond"); // bytes beyond the bound
    QTest::addColumn<bool>("intoFile"); // into a save file, or into a buffer in memory
    for (const bool intoFile : {true, false}) {
        const char* into = intoFile ? "file" : "buffer";
        QTest::addRow("at the bound, announced, %s", into)
            << LoopbackHttpServer::Framing::Length << 0 << intoFile;
        QTest::addRow("at the bound, chunked, %s", into)
            << LoopbackHttpServer::Framing::Chunked << 0 << intoFile;
        QTest::addRow("one byte beyond, ended by closing, %s", into)
            << LoopbackHttpServer::Framing::Close << 1 << intoFile;
        QTest::addRow("one byte beyond, chunked, %s", into)
            << LoopbackHttpServer::Framing::Chunked << 1 << intoFile;
    }
}

// The bound of a download is its largest allowed size, not one byte less; one byte beyond it,
// however the end is told, the file is not committed, and a download into any other device is
// refused the same way.
void TestWebdavClient::downloadUpToItsBoundIsCommitted()
{
    QFETCH(LoopbackHttpServer::Framing, framing);
    QFETCH(int, beyond);
    QFETCH(bool, intoFile);
    constexpr qint64 kBound = 3 * QWebdav::kDownloadChunkBytes + 1000;
    const QString path = QStringLiteral("/remote.php/webdav/Data/1a01.zip");
    LoopbackHttpServer server;
    QVERIFY(server.start());
    LoopbackHttpServer::Response response(200, pattern(4096));
    response.streamBytes = kBound + beyond;
    response.framing = framing;
    server.serve(path, response);
    QWebdav dav;
    useServer(dav, server);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("1a01.zip"));
    std::unique_ptr<QIODevice> sink;
    if (intoFile) {
        sink = saveFileOverOldContent(target);
    } else {
        sink = std::make_unique<QBuffer>();
        sink->open(QIODevice::WriteOnly);
    }
    QVERIFY(sink);
    QSignalSpy errors(&dav, &QWebdav::errorChanged);
    QNetworkReply* reply = dav.get(QStringLiteral("/Data/1a01.zip"), sink.get(), 0, kBound);
    QVERIFY(waitFinished(reply));
    if (!intoFile)
        QVERIFY(sink->size() <= kBound);
    sink.reset();
    if (beyond == 0) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(errors.size(), 0);
        if (intoFile)
            QCOMPARE(QFileInfo(target).size(), kBound);
    } else {
        QCOMPARE(QWebdav::refusalOf(reply), QWebdav::Refusal::TooLarge);
        QCOMPARE(errors.size(), 1);
        if (intoFile)
            QVERIFY(onlyOldContentIn(folder, QStringLiteral("1a01.zip")));
    }
    delete reply;
}

// The peer itself: a test may end while a client still holds a connection to it (a request not
// yet whole, an answer still coming in pieces). The peer goes without touching what it has
// freed already, and the clients see their connections end.
void TestWebdavClient::peerGoesWhileClientsAreConnected()
{
    auto early = std::make_unique<RecordingHttpPeer>();
    QVERIFY(early->listen());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(early->host(), early->port());
        QVERIFY(client->waitForConnected(kWaitMs));
        // No blank line: the request is not whole, the peer waits for the rest.
        client->write("GET /remote.php/webdav/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        clients.push_back(std::move(client));
    }
    QTRY_COMPARE_WITH_TIMEOUT(early->openConnections(), 3, kWaitMs);

    early.reset();
    for (const std::unique_ptr<QTcpSocket>& client : clients)
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, kWaitMs);
}

ORVANI_TEST_MAIN(TestWebdavClient)
#include "tst_webdavclient.moc"
