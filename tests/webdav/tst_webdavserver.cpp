// The WebDAV client and directory listing against a real WebDAV server (Apache httpd with
// mod_dav and Basic authentication, started by the test on a loopback address of its own).
#include "LogRecorder.h"
#include "OrvaniTest.h"
#include "WebdavTestServer.h"

#include "QWebdav.h"
#include "QWebdavDirParser.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QSaveFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

// Upper limit for one wait, not for a whole test. A wait returns as soon as its signal arrives, so
// the full minute passes only when something hangs.
constexpr int kWaitMs = 60000;

// Test data that can be recomputed instead of stored. The first term repeats every 256 bytes, and
// i / 4093 shifts it by one after each 4093 bytes, so a lost or displaced block shows up in a
// comparison: byte 4093 with seed 0 is 53210 & 0xff = 218, not 217. The product is int arithmetic,
// so size must stay below about 165 million.
QByteArray pattern(int size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 4093 + seed) & 0xff);
    return bytes;
}

// Waiting runs the event loop, so lambdas a test has connected to the reply are called from in
// here. The first check is needed because a spy never sees a finished signal that was emitted
// before it was created.
bool waitFinished(QNetworkReply* reply)
{
    if (reply->isFinished())
        return true;
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return spy.wait(kWaitMs) || reply->isFinished();
}

// Runs one request to its end; the HTTP status, or -1 when the request did not end.
int statusOf(QNetworkReply* reply)
{
    const bool ended = waitFinished(reply);
    // The attribute is missing when no HTTP answer came, for example after a refused connection;
    // toInt() then gives 0, which differs from the -1 for a request that timed out.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Takes ownership of the reply: the caller must not touch it afterwards, and an unread body is
    // dropped with it.
    delete reply;
    return ended ? status : -1;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // The marker keeps an unreadable file apart from an empty one and shows up plainly in a failed
    // comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeLocal(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Opening with WriteOnly truncates an existing file. The data is flushed when the QFile goes
    // out of scope on return.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// One listing, run to its end.
struct Listing
{
    // False when the parser refused to begin; finished then stays false too and both lists stay
    // empty. A test that checks finished therefore covers this case as well.
    bool started = false;
    bool finished = false;
    QStringList errors;
    QList<QWebdavItem> items;

    // Folders get a trailing slash, so one comparison of string lists checks names, order and kind
    // together.
    QStringList names() const
    {
        QStringList result;
        for (const QWebdavItem& item : items)
            result.append(item.isDir() ? item.name() + QLatin1Char('/') : item.name());
        return result;
    }
};

// Selects which of the parser's three entry points listNow() calls.
enum class Request { Folder, Directory, File };

// Turns the asynchronous parser into a blocking call. The parser lives only inside this function,
// so everything a test wants to check is gathered into the Listing before returning.
Listing listNow(QWebdav& dav, const QString& path, Request kind = Request::Folder)
{
    Listing listing;
    QWebdavDirParser parser;
    // Both spies are attached before the request starts, so an error reported early is recorded
    // too.
    QSignalSpy finished(&parser, &QWebdavDirParser::finished);
    QSignalSpy errors(&parser, &QWebdavDirParser::errorChanged);
    switch (kind) {
    case Request::Folder:
        listing.started = parser.listDirectory(&dav, path);
        break;
    case Request::Directory:
        listing.started = parser.getDirectoryInfo(&dav, path);
        break;
    case Request::File:
        listing.started = parser.getFileInfo(&dav, path);
        break;
    }
    if (!listing.started)
        return listing;
    // QSignalSpy::wait() counts only signals that arrive after it begins, so this relies on the
    // parser emitting finished from the event loop and not from inside the start call above.
    listing.finished = finished.wait(kWaitMs);
    for (const QList<QVariant>& error : errors)
        listing.errors.append(error.first().toString());
    listing.items = parser.getList();
    return listing;
}

// The most a TCP socket may buffer in one direction (the last of the kernel's three values).
qint64 kernelSocketBufferLimit(const char* name)
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
    // Without this proc entry a fixed 32 MiB stands in for the limit.
    if (!file.open(QIODevice::ReadOnly))
        return 32 * 1024 * 1024;
    // A line such as "4096 131072 6291456" yields 6291456. Text that is not a number becomes 0,
    // and the lower bound turns that into 4 MiB.
    return qMax<qint64>(
        file.readAll().simplified().split(' ').last().toLongLong(), 4 * 1024 * 1024);
}

// Hashing a fixed text gives a pin with the right length and format that belongs to no certificate
// in use here, so a refusal comes from the value and not from its form.
QString otherPin(QCryptographicHash::Algorithm algorithm)
{
    return QWebdav::digestToHex(QCryptographicHash::hash("another certificate", algorithm));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each test and each data row. The tests share one server, so each keeps to paths of its own on
// it, and those that stop or reconfigure a server start a separate one.
class TestWebdavServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void createUploadListDownloadDelete();
    void copyMoveAndProperties();
    void largeListingIsReadWhileItArrives();
    void downloadHoldsOnlyABoundedAmountInMemory();
    void wrongPasswordIsRefused();
    void missingFolderIsAnError();
    void pinnedCertificate_data();
    void pinnedCertificate();
    void chainNamingThePinnedCertificateIsRefused();
    void plainHttpCredentials_data();
    void plainHttpCredentials();
    void serverStoppedMidDownload();
    void serverStoppedMidUpload();
    void trustedCertificateNeedsNoPin();
    void lateLogLineIsWaitedFor();

private:
    // A null password stands for the share's own; an empty but non-null one would be passed on as
    // given.
    std::unique_ptr<QWebdav> client(const WebdavTestServer& share,
        QWebdav::QWebdavConnectionType type = QWebdav::HTTPS, const QString& password = QString());

    WebdavTestServer server;
    QString scratch;
};

void TestWebdavServer::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // QSignalSpy can store a signal argument only if its type is registered. The tests that spy on
    // checkSslCertifcate need this, and one of them reads the error list back.
    qRegisterMetaType<QList<QSslError>>();
    // Qt's own complaint when a reply is aborted from its certificate-error signal, as the client
    // does with a certificate that does not match the pin (the reply still ends once).
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^QNetworkReplyImplPrivate::error: Internal problem, "
                                          "this method must only be called once\\.$")));
    // Three hours east of UTC: the server's GMT times must arrive as the same moments.
    qputenv("TZ", "XYZ-3");
    // Makes the C library take over the changed TZ. POSIX counts the offset westwards, so "XYZ-3"
    // is UTC+3 and 12:00 GMT shows as 15:00 local time.
    tzset();
    WEBDAV_TEST_SERVER_START(server);
    scratch = server.scratchPath();
}

void TestWebdavServer::init()
{
    // A shared server that died is reported here with its error log, instead of as a puzzling
    // network error in whichever test comes next.
    QVERIFY2(server.isRunning(), qPrintable(server.errorLog()));
}

void TestWebdavServer::cleanup()
{
    OrvaniTest::verifyExpectations();
}

// The client is pinned to the share's certificate from the start, and the port follows the
// connection type. Tests that need other pins replace them afterwards with acceptSslCertificate().
std::unique_ptr<QWebdav> TestWebdavServer::client(
    const WebdavTestServer& share, QWebdav::QWebdavConnectionType type, const QString& password)
{
    auto dav = std::make_unique<QWebdav>();
    dav->setConnectionSettings(type, share.host(), share.rootPath(), share.user(),
        password.isNull() ? share.password() : password,
        type == QWebdav::HTTPS ? share.httpsPort() : share.httpPort(), share.md5Pin(),
        share.sha1Pin());
    return dav;
}

// One folder goes through its whole life here, so the steps depend on each other: the listings,
// downloads and deletions use what the uploads left behind.
void TestWebdavServer::createUploadListDownloadDelete()
{
    auto dav = client(server);
    // The odd 17 bytes make the size 3145745, no multiple of a usual block size, so a last partial
    // block has to be handled as well.
    const QByteArray archive = pattern(3 * 1024 * 1024 + 17);
    const QString archiveFile = scratch + QStringLiteral("/upload.zip");
    QVERIFY(writeLocal(archiveFile, archive));

    // Create and upload (from memory and from a file).
    QCOMPARE(statusOf(dav->mkdir(QStringLiteral("/Session A"))), 201);
    // MKCOL creates just the last path segment, so the parent folder must have been made first.
    // 201 means created.
    QCOMPARE(statusOf(dav->mkdir(QStringLiteral("/Session A/Data"))), 201);
    QFile source(archiveFile);
    // The upload reads from this file while it runs, so it must stay open until statusOf() has
    // seen the reply end.
    QVERIFY(source.open(QIODevice::ReadOnly));
    // file10 is uploaded before file2, and a plain string comparison would also put it first
    // because '1' sorts before '2'. Only natural ordering gives the sequence expected below.
    QCOMPARE(statusOf(dav->put(QStringLiteral("/Session A/file10.json"), QByteArray("{\"n\":10}"))),
        201);
    QCOMPARE(
        statusOf(dav->put(QStringLiteral("/Session A/file2.json"), QByteArray("{\"n\":2}"))), 201);
    QCOMPARE(statusOf(dav->put(QStringLiteral("/Session A/\u00dcbung 1.zip"), &source)), 201);
    QCOMPARE(dav->getProgress(), 1.0);
    // Reads the server's copy from disk, so the upload is checked without relying on the client's
    // own download.
    QCOMPARE(readFile(server.localPath(QStringLiteral("/Session A/\u00dcbung 1.zip"))), archive);

    // List: the folder itself left out, folders first, names decoded and in natural order,
    // sizes, dates and extensions as the server has them.
    Listing listing = listNow(*dav, QStringLiteral("/Session A/"));
    QVERIFY(listing.finished);
    QCOMPARE(listing.errors, QStringList());
    QCOMPARE(listing.names(),
        (QStringList {"Data/", "file2.json", "file10.json", QStringLiteral("\u00dcbung 1.zip")}));
    for (const QWebdavItem& item : listing.items) {
        const QFileInfo local(server.localPath(item.path()));
        QVERIFY2(local.exists(), qPrintable(item.path()));
        QCOMPARE(item.isDir(), local.isDir());
        // Compared in whole seconds because HTTP dates carry no fractions. A GMT time mistaken for
        // local time would be off by 10800 seconds in the zone set by initTestCase().
        QCOMPARE(item.lastModified().toSecsSinceEpoch(), local.lastModified().toSecsSinceEpoch());
        QCOMPARE(item.lastModifiedStr(),
            local.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
        if (!item.isDir())
            QCOMPARE(item.size(), quint64(local.size()));
    }
    // Item paths are relative to the share's root path, so they can be handed straight back to the
    // client; a folder's path ends in a slash.
    QCOMPARE(listing.items.at(0).path(), QStringLiteral("/Session A/Data/"));
    QCOMPARE(listing.items.at(3).ext(), QStringLiteral("ZIP"));
    QCOMPARE(listing.items.at(3).size(), quint64(archive.size()));

    // One item, one folder.
    listing = listNow(*dav, QStringLiteral("/Session A/file2.json"), Request::File);
    QCOMPARE(listing.names(), QStringList {"file2.json"});
    listing = listNow(*dav, QStringLiteral("/Session A/"), Request::Directory);
    // Asking for the directory itself returns the very entry that the folder listing leaves out.
    QCOMPARE(listing.names(), QStringList {"Session A/"});

    // Download to a file: written while it arrives, whole at the end.
    const QString target = scratch + QStringLiteral("/download.zip");
    {
        // The test never commits this file. A QSaveFile's target changes only on commit(), so the
        // comparison after the block also proves that the client commits a finished download.
        QSaveFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get(QStringLiteral("/Session A/\u00dcbung 1.zip"), &file);
        // Tracks the largest amount left unread in the reply whenever readyRead fires. It has to
        // stay below one chunk, which shows that data is moved to the file while it arrives.
        qint64 mostWaiting = 0;
        connect(reply, &QNetworkReply::readyRead, this,
            [&] { mostWaiting = qMax(mostWaiting, reply->bytesAvailable()); });
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(mostWaiting < QWebdav::kDownloadChunkBytes);
        delete reply;
    }
    QCOMPARE(readFile(target), archive);

    // Streamed: the caller reads the reply itself.
    {
        QNetworkReply* reply = dav->get(QStringLiteral("/Session A/\u00dcbung 1.zip"));
        QCryptographicHash hash(QCryptographicHash::Sha1);
        connect(reply, &QNetworkReply::readyRead, this, [&] { hash.addData(reply->readAll()); });
        QVERIFY(waitFinished(reply));
        // Picks up whatever is still buffered after the last readyRead; adding an empty array
        // leaves the hash unchanged.
        hash.addData(reply->readAll());
        QCOMPARE(hash.result(), QCryptographicHash::hash(archive, QCryptographicHash::Sha1));
        delete reply;
    }

    // From an offset.
    {
        QSaveFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Starts at byte 1000, so the server must answer 206 Partial Content. The new QSaveFile
        // replaces the earlier download, leaving only the tail: 3145745 - 1000 = 3144745 bytes.
        QNetworkReply* reply = dav->get(QStringLiteral("/Session A/\u00dcbung 1.zip"), &file, 1000);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        delete reply;
    }
    QCOMPARE(readFile(target), archive.mid(1000));

    // Delete a file and a folder.
    QCOMPARE(statusOf(dav->remove(QStringLiteral("/Session A/file2.json"))), 204);
    // DELETE on a folder removes it with all it contains. 204 is success without a body.
    QCOMPARE(statusOf(dav->remove(QStringLiteral("/Session A/Data/"))), 204);
    listing = listNow(*dav, QStringLiteral("/Session A/"));
    QCOMPARE(listing.names(), (QStringList {"file10.json", QStringLiteral("\u00dcbung 1.zip")}));
    QVERIFY(!QFileInfo::exists(server.localPath(QStringLiteral("/Session A/Data"))));
}

void TestWebdavServer::copyMoveAndProperties()
{
    auto dav = client(server);
    QVERIFY(server.makeFolder(QStringLiteral("/Props")));
    QVERIFY(server.writeFile(QStringLiteral("/Props/a.json"), "a"));
    QVERIFY(server.writeFile(QStringLiteral("/Props/d.json"), "d"));

    // The last argument is the overwrite flag. The target is new, so the answer is 201 even though
    // overwriting is off.
    QCOMPARE(statusOf(dav->copy(
                 QStringLiteral("/Props/a.json"), QStringLiteral("/Props/b c.json"), false)),
        201);
    // The target has a space and a non-ASCII letter, and it travels in a request header, so it
    // arrives correctly only if it is percent-encoded.
    QCOMPARE(statusOf(dav->move(
                 QStringLiteral("/Props/b c.json"), QStringLiteral("/Props/\u00e9 e.json"), false)),
        201);
    // Overwrite "F" keeps an existing target, "T" replaces it.
    QCOMPARE(statusOf(dav->copy(
                 QStringLiteral("/Props/a.json"), QStringLiteral("/Props/d.json"), false)),
        412);
    // Replacing an existing target answers 204 instead of 201. That d.json now holds "a" is
    // checked on the server's disk below.
    QCOMPARE(
        statusOf(dav->copy(QStringLiteral("/Props/a.json"), QStringLiteral("/Props/d.json"), true)),
        204);
    QCOMPARE(listNow(*dav, QStringLiteral("/Props/")).names(),
        (QStringList {"a.json", "d.json", QStringLiteral("\u00e9 e.json")}));
    QCOMPARE(readFile(server.localPath(QStringLiteral("/Props/d.json"))), QByteArray("a"));

    // Names and namespaces with markup characters reach the server as well-formed XML: it
    // answers for exactly the property asked for (unknown to it, so in a 404 set).
    const QString ns = QStringLiteral("urn:orvani:test?a=1&b=\"2\"<");
    QWebdav::PropNames names;
    names.insert(ns, {QStringLiteral("label")});
    // Depth 0 asks about the file itself and nothing beneath it. The overall status is 207 even
    // though the property is unknown, because the 404 stands inside the answer.
    QNetworkReply* find = dav->propfind(QStringLiteral("/Props/a.json"), names, 0);
    QVERIFY(waitFinished(find));
    QCOMPARE(find->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 207);
    QDomDocument answer;
    // The second argument switches on namespace processing, without which elementsByTagNameNS()
    // would find nothing.
    QVERIFY(answer.setContent(find->readAll(), true));
    // Searching with the original string requires the ampersand, quotes and angle bracket to have
    // survived escaping and parsing in both directions.
    const QDomNodeList found = answer.elementsByTagNameNS(ns, QStringLiteral("label"));
    QCOMPARE(found.count(), 1);
    delete find;
}

void TestWebdavServer::largeListingIsReadWhileItArrives()
{
    // Apache sends a listing in chunks of its own sizes: the reader takes it piece by piece, with
    // names, tags and dates split wherever the chunks fall.
    auto dav = client(server);
    constexpr int kFiles = 2500;
    QStringList expected;
    QVERIFY(server.makeFolder(QStringLiteral("/Large")));
    for (int i = 0; i < kFiles; ++i) {
        // Number 7 becomes "m 00007 ä&<>.json". The zero padding makes creation order and sorted
        // order the same, and the markup characters have to be unescaped by the reader.
        const QString name = QStringLiteral("m %1 \u00e4&<>.json").arg(i, 5, 10, QLatin1Char('0'));
        QVERIFY(server.writeFile(QStringLiteral("/Large/") + name, QByteArray::number(i)));
        expected.append(name);
    }
    // Created last but expected first, since folders are listed before files.
    QVERIFY(server.makeFolder(QStringLiteral("/Large/sub")));
    const Listing listing = listNow(*dav, QStringLiteral("/Large/"));
    QVERIFY(listing.finished);
    QCOMPARE(listing.errors, QStringList());
    QCOMPARE(listing.names(), QStringList {"sub/"} + expected);
    // Samples entries 0, 997 and 1994. The folder "sub" takes index 0 of the listing, so file i is
    // found at i + 1, and its size is the number of digits in i: 1, 3 and 4 bytes.
    for (int i = 0; i < kFiles; i += 997) {
        const QWebdavItem& item = listing.items.at(i + 1);
        QCOMPARE(item.size(), quint64(QByteArray::number(i).size()));
        QCOMPARE(item.path(), QStringLiteral("/Large/") + expected.at(i));
        QVERIFY(item.lastModified().isValid());
    }
}

void TestWebdavServer::downloadHoldsOnlyABoundedAmountInMemory()
{
    // Larger than all the kernel's socket buffers of the connection can hold; plain HTTP so the
    // server sends at full speed.
    const int size = int(kernelSocketBufferLimit("tcp_rmem") + kernelSocketBufferLimit("tcp_wmem"))
        + 32 * 1024 * 1024;
    // With limits of 6 MiB and 4 MiB the file is 42 MiB, so 32 MiB of it fit in no socket buffer
    // and must wait at the server while the client does not read.
    const QByteArray content = pattern(size, 9);
    QVERIFY(server.writeFile(QStringLiteral("/flow.zip"), content));
    auto dav = client(server, QWebdav::HTTP);
    // Without this the client refuses to send its password over plain HTTP, as
    // plainHttpCredentials() checks.
    dav->setPlainHttpCredentialsAllowed(true);
    const QString target = scratch + QStringLiteral("/flow.zip");
    QSaveFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QNetworkReply* reply = dav->get(QStringLiteral("/flow.zip"), &file, 0, content.size());

    // While the program takes nothing (its thread is busy), the download must wait for it:
    // the server cannot finish sending. A client that kept reading would hold the whole file in
    // memory, and the server would log the request as done.
    bool serverFinishedMeanwhile = false;
    bool blocked = false;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        if (blocked)
            return;
        // Set before the loop so the pause happens once, on the first data; later calls return at
        // once and the download can go on.
        blocked = true;
        // Sleeping here keeps this thread's event loop from running, while Qt's HTTP connection
        // works in a thread of its own and could keep reading. Only a limit on what the reply may
        // buffer holds it back.
        QDeadlineTimer busy(10000);
        while (!busy.hasExpired() && !serverFinishedMeanwhile) {
            // Apache logs a request after its answer has been sent, so this line can appear during
            // the pause only if the client side had taken in the whole file. Finding it ends the
            // pause early.
            serverFinishedMeanwhile = server.accessLog().contains(
                QLatin1String("\"GET /remote.php/webdav/flow.zip HTTP/1.1\" 200"));
            QThread::msleep(50);
        }
    });
    QVERIFY(waitFinished(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    delete reply;
    // Proves that the pause took place; otherwise the next check would pass without having tested
    // anything.
    QVERIFY(blocked);
    QVERIFY2(!serverFinishedMeanwhile, "the whole download was taken into memory");
    QCOMPARE(readFile(target), content);
}

void TestWebdavServer::wrongPasswordIsRefused()
{
    // Created before the client so that it covers the entire exchange, including the set-up of the
    // connection.
    LogRecorder logs;
    const QString wrong = QStringLiteral("not-the-Password-42");
    auto dav = client(server, QWebdav::HTTPS, wrong);
    QSignalSpy clientErrors(dav.get(), &QWebdav::errorChanged);
    const Listing listing = listNow(*dav, QStringLiteral("/"));
    QVERIFY(listing.finished);
    // One refusal must surface as exactly one client error, not one for each repeated login
    // attempt.
    QCOMPARE(clientErrors.size(), 1);
    QCOMPARE(clientErrors.first().first().toString(), QWebdav::kAuthenticationRefusedText);
    QCOMPARE(listing.errors.size(), 1);
    QVERIFY(listing.items.isEmpty());
    // This is the code of an aborted reply: the client gives up the request once the password has
    // been refused.
    QCOMPARE(dav->getLastError(), QNetworkReply::OperationCanceledError);
    // Neither the password tried, nor the right one, nor the user name may turn up in the log.
    for (const QString& secret : {wrong, server.password(), server.user()})
        QVERIFY2(logs.containing(secret).isEmpty(), qPrintable(logs.containing(secret).join('\n')));
}

void TestWebdavServer::missingFolderIsAnError()
{
    auto dav = client(server);
    const Listing listing = listNow(*dav, QStringLiteral("/No such folder/"));
    QVERIFY(listing.finished);
    // The text is compared whole, including its leading space. finished is emitted for a failed
    // listing too, so only the error list tells it from an empty folder.
    QCOMPARE(listing.errors, QStringList {" server replied: Not Found"});
    QVERIFY(listing.items.isEmpty());
    QCOMPARE(dav->getLastError(), QNetworkReply::ContentNotFoundError);
}

// The rows establish that a pin is a pair: both digests have to match, in either letter case, and
// one matching digest does not make up for the other.
void TestWebdavServer::pinnedCertificate_data()
{
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("both digests") << server.md5Pin() << server.sha1Pin() << true;
    QTest::newRow("both digests, lower case")
        << server.md5Pin().toLower() << server.sha1Pin().toLower() << true;
    QTest::newRow("MD5 alone") << server.md5Pin() << otherPin(QCryptographicHash::Sha1) << false;
    QTest::newRow("SHA-1 alone") << otherPin(QCryptographicHash::Md5) << server.sha1Pin() << false;
    QTest::newRow("another certificate")
        << otherPin(QCryptographicHash::Md5) << otherPin(QCryptographicHash::Sha1) << false;
    QTest::newRow("nothing pinned") << QString() << QString() << false;
}

void TestWebdavServer::pinnedCertificate()
{
    QFETCH(QString, md5);
    QFETCH(QString, sha1);
    QFETCH(bool, accepted);

    auto dav = client(server);
    // Replaces the correct pins that client() has just set with those of the data row.
    dav->acceptSslCertificate(md5, sha1);
    QSignalSpy rejected(dav.get(), &QWebdav::checkSslCertifcate);
    QSignalSpy finishedReplies(dav.get(), &QNetworkAccessManager::finished);
    const Listing listing = listNow(*dav, QStringLiteral("/"));
    QVERIFY(listing.finished);
    // Refusing the certificate aborts the reply from within its own error signal; it must still
    // end exactly once and not be retried.
    QCOMPARE(finishedReplies.size(), 1);
    if (accepted) {
        QCOMPARE(rejected.size(), 0);
        QCOMPARE(listing.errors, QStringList());
        QCOMPARE(dav->getLastError(), QNetworkReply::NoError);
    } else {
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(listing.errors.size(), 1);
        QVERIFY(listing.items.isEmpty());
        QCOMPARE(dav->getLastError(), QNetworkReply::OperationCanceledError);
    }
}

// Three certificates are made: S (s.pem), which is pinned, F (f.pem), with the same subject but
// another key, and the server's own (a.pem), signed by F. The server sends a.pem with S as its
// chain, so S appears there without having signed anything.
void TestWebdavServer::chainNamingThePinnedCertificateIsRefused()
{
    // The genuine share's certificate S is pinned. An impostor holds its own key and a
    // certificate issued in S's name by a key of its own, and sends S along in its chain.
    const QString dir = scratch + QStringLiteral("/impostor");
    QVERIFY(QDir().mkpath(dir));
    // Started once for its address: the impostor's certificate names it, as an attacker's would.
    WebdavTestServer impostor;
    WEBDAV_TEST_SERVER_START(impostor);
    // Stopped so that its certificate can be exchanged before the second start. The address must
    // stay the same across the restart, because the new certificate names it.
    impostor.stop();
    QString error;
    // Arguments shared by the three key requests: a fresh P-256 key each time, stored without a
    // passphrase so that nothing prompts for one.
    const QStringList ec {QStringLiteral("-newkey"), QStringLiteral("ec"),
        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
        QStringLiteral("-nodes")};
    // Used for both S and F. A certificate names its issuer by subject, so one signed with F's key
    // looks as if S had issued it.
    const QString subject = QStringLiteral("/CN=Orvani share");
    QVERIFY2(
        WebdavTestServer::runOpenssl(QStringList {"req", "-x509"} + ec
                + QStringList {"-keyout", "s.key", "-out", "s.pem", "-days", "7", "-subj", subject},
            dir, &error),
        qPrintable(error));
    QVERIFY2(
        WebdavTestServer::runOpenssl(QStringList {"req", "-x509"} + ec
                + QStringList {"-keyout", "f.key", "-out", "f.pem", "-days", "7", "-subj", subject},
            dir, &error),
        qPrintable(error));
    QVERIFY2(WebdavTestServer::runOpenssl(QStringList {"req", "-new"} + ec
                     + QStringList {"-keyout", "a.key", "-out", "a.csr", "-subj", "/CN=impostor"},
                 dir, &error),
        qPrintable(error));
    // Key identifiers are left out because they would point to F's key and show that S is not the
    // issuer. The address entry keeps a host name mismatch from being a further reason for
    // refusal.
    QVERIFY(writeLocal(dir + QStringLiteral("/a.ext"),
        "subjectKeyIdentifier=none\nauthorityKeyIdentifier=none\nsubjectAltName=IP:"
            + impostor.host().toLatin1() + '\n'));
    // Signed with F's key although the issuer name reads like S. The fixed serial number saves
    // openssl from needing a serial file.
    QVERIFY2(WebdavTestServer::runOpenssl(
                 {"x509", "-req", "-in", "a.csr", "-CA", "f.pem", "-CAkey", "f.key", "-set_serial",
                     "7", "-days", "7", "-extfile", "a.ext", "-out", "a.pem"},
                 dir, &error),
        qPrintable(error));
    impostor.useTlsIdentity(dir + QStringLiteral("/a.pem"), dir + QStringLiteral("/a.key"),
        dir + QStringLiteral("/s.pem"));
    WEBDAV_TEST_SERVER_START(impostor);

    // fromPath() returns an empty list for an unreadable file; value(0) then gives a null
    // certificate, which the next check catches.
    const QSslCertificate genuine
        = QSslCertificate::fromPath(dir + QStringLiteral("/s.pem")).value(0);
    QVERIFY(!genuine.isNull());
    auto dav = client(impostor);
    dav->acceptSslCertificate(QWebdav::digestToHex(genuine.digest(QCryptographicHash::Md5)),
        QWebdav::digestToHex(genuine.digest(QCryptographicHash::Sha1)));
    QSignalSpy rejected(dav.get(), &QWebdav::checkSslCertifcate);
    const Listing listing = listNow(*dav, QStringLiteral("/"));
    QVERIFY(listing.finished);
    QCOMPARE(rejected.size(), 1);
    // What makes this an attack on the first error's certificate: it is the pinned one.
    const QList<QSslError> errors = rejected.first().first().value<QList<QSslError>>();
    QVERIFY(!errors.isEmpty());
    // Confirms the premise: the first reported error does carry the pinned certificate. A check
    // that looked only there would have accepted the connection.
    QCOMPARE(errors.first().certificate(), genuine);
    QCOMPARE(listing.errors.size(), 1);
    QCOMPARE(dav->getLastError(), QNetworkReply::OperationCanceledError);
}

void TestWebdavServer::plainHttpCredentials_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("not allowed (default)") << false;
    QTest::newRow("allowed by the setting") << true;
}

// The same request runs with the setting off and on. When it is off the listing still finishes,
// with one error from the client and one from the parser.
void TestWebdavServer::plainHttpCredentials()
{
    QFETCH(bool, allowed);
    QVERIFY(server.writeFile(QStringLiteral("/plain.txt"), "plain"));
    auto dav = client(server, QWebdav::HTTP);
    dav->setPlainHttpCredentialsAllowed(allowed);
    QSignalSpy clientErrors(dav.get(), &QWebdav::errorChanged);
    const Listing listing = listNow(*dav, QStringLiteral("/plain.txt"), Request::File);
    QVERIFY(listing.finished);
    if (allowed) {
        QCOMPARE(listing.errors, QStringList());
        QCOMPARE(listing.names(), QStringList {"plain.txt"});
    } else {
        QCOMPARE(clientErrors.size(), 1);
        QCOMPARE(clientErrors.first().first().toString(), QWebdav::kPlainHttpCredentialsText);
        QCOMPARE(listing.errors.size(), 1);
        // A different code from the one for a wrong password, which ends in
        // OperationCanceledError, so the two cases can be told apart.
        QCOMPARE(dav->getLastError(), QNetworkReply::AuthenticationRequiredError);
    }
}

void TestWebdavServer::serverStoppedMidDownload()
{
    // A server of its own, because stopping the shared one would make init() fail for every later
    // test.
    WebdavTestServer share;
    WEBDAV_TEST_SERVER_START(share);
    QVERIFY(share.makeFolder(QStringLiteral("/slow")));
    const QByteArray content = pattern(8 * 1024 * 1024, 3);
    QVERIFY(share.writeFile(QStringLiteral("/slow/big.zip"), content));

    const QString folder = scratch + QStringLiteral("/stopped");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/big.zip");
    QVERIFY(writeLocal(target, "previous archive"));

    auto dav = client(share);
    QSignalSpy errors(dav.get(), &QWebdav::errorChanged);
    // On the heap so that it can be destroyed at a chosen moment: an uncommitted QSaveFile removes
    // its temporary file in its destructor, and the folder is inspected after that.
    auto* file = new QSaveFile(target);
    QVERIFY(file->open(QIODevice::WriteOnly));
    QNetworkReply* reply = dav->get(QStringLiteral("/slow/big.zip"), file);
    qint64 receivedAtStop = -1;
    connect(reply, &QNetworkReply::downloadProgress, this, [&](qint64 received, qint64) {
        // Acts on the first report that carries data; receivedAtStop then no longer is negative,
        // so the server is stopped only once.
        if (received > 0 && receivedAtStop < 0) {
            receivedAtStop = received;
            share.stop();
        }
    });
    QVERIFY(waitFinished(reply));
    QVERIFY(receivedAtStop > 0);
    // Guards the test itself: had all 8 MiB arrived before the stop, the checks below would say
    // nothing about an interrupted download.
    QVERIFY2(receivedAtStop < content.size(), "the download ended before the server stopped");
    QVERIFY(dav->getLastError() != QNetworkReply::NoError);
    QCOMPARE(errors.size(), 1);
    delete file;
    delete reply;
    // The earlier file stays as it was, and nothing half-written lies beside it.
    QCOMPARE(readFile(target), QByteArray("previous archive"));
    // Hidden files are included so that a leftover temporary file cannot go unnoticed.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {"big.zip"});

    // A listing of a stopped server is an error, not an empty folder.
    const Listing listing = listNow(*dav, QStringLiteral("/"));
    QVERIFY(listing.finished);
    QCOMPARE(listing.errors.size(), 1);
}

void TestWebdavServer::serverStoppedMidUpload()
{
    WebdavTestServer share;
    WEBDAV_TEST_SERVER_START(share);
    const QString source = scratch + QStringLiteral("/upload-stopped.zip");
    QVERIFY(writeLocal(source, pattern(32 * 1024 * 1024, 5)));
    // Declared before the client, so it is destroyed after it and outlives the upload that reads
    // from it.
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadOnly));

    auto dav = client(share);
    QNetworkReply* reply = dav->put(QStringLiteral("/upload.zip"), &file);
    qint64 sentAtStop = -1;
    connect(reply, &QNetworkReply::uploadProgress, this, [&](qint64 sent, qint64) {
        if (sent > 0 && sentAtStop < 0) {
            sentAtStop = sent;
            share.stop();
        }
    });
    QVERIFY(waitFinished(reply));
    QVERIFY(sentAtStop > 0);
    QVERIFY(reply->error() != QNetworkReply::NoError);
    // The client must report the same code as the reply, which is why the reply is deleted only at
    // the end.
    QCOMPARE(dav->getLastError(), reply->error());
    // The byte counter must be back at zero after a failed upload, so that no stale progress
    // remains.
    QCOMPARE(dav->getCurrentBytesTransferred(), 0.0);
    delete reply;
}

void TestWebdavServer::trustedCertificateNeedsNoPin()
{
    // The default configuration applies to the whole process. It is saved here because trusting
    // the certificate for good would undermine the tests that expect a refusal.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    server.trustCertificateInProcess();
    // Built by hand because client() would set the pins, and this test needs both of them empty.
    auto dav = std::make_unique<QWebdav>();
    dav->setConnectionSettings(QWebdav::HTTPS, server.host(), server.rootPath(), server.user(),
        server.password(), server.httpsPort(), QString(), QString());
    QSignalSpy rejected(dav.get(), &QWebdav::checkSslCertifcate);
    const Listing listing = listNow(*dav, QStringLiteral("/"));
    // Restored before the first check, since a failing check returns from the test at once and
    // would leave the certificate trusted.
    QSslConfiguration::setDefaultConfiguration(before);
    QVERIFY(listing.finished);
    QCOMPARE(listing.errors, QStringList());
    QCOMPARE(rejected.size(), 0);
}

// The server writes a request's log line after its answer went out; a worker thread held up in
// between (a busy machine) writes it after the lines of later requests, the log mark's included.
// The requests a test counts on are in what it reads all the same.
void TestWebdavServer::lateLogLineIsWaitedFor()
{
    WebdavTestServer share;
    // Has to be set up before the server starts. Where lines cannot be held back the test is
    // skipped, as it would prove nothing.
    if (!share.holdLogLines("/held/a.json HTTP/1.1\" 200 ", 2000))
        QSKIP("The test WebDAV server's log lines cannot be held here");
    WEBDAV_TEST_SERVER_START(share);
    QVERIFY(share.makeFolder(QStringLiteral("/held")));
    QVERIFY(share.writeFile(QStringLiteral("/held/a.json"), "{}"));
    auto dav = client(share);
    // Taken before the request so that the request falls within the period searched.
    const qint64 before = WebdavTestServer::nowUsec();
    QCOMPARE(statusOf(dav->get(QStringLiteral("/held/a.json"))), 200);

    // Serves twice: it tells requestsSince() which request to wait for, and it counts the matches
    // in the result.
    const auto fetched = [](const WebdavTestServer::LoggedRequest& request) {
        return request.method == "GET" && request.path.endsWith(QLatin1String("/held/a.json"))
            && request.status == 200;
    };
    const QList<WebdavTestServer::LoggedRequest> requests
        = share.requestsSince(before, fetched, 1, kWaitMs);
    // Only matching entries are counted, because the result may hold other requests as well.
    QCOMPARE(std::count_if(requests.cbegin(), requests.cend(), fetched), 1);
}

// The class has Q_OBJECT but is defined in a source file instead of a header, so its moc output
// has to be included here, after the class.
ORVANI_TEST_MAIN(TestWebdavServer)
#include "tst_webdavserver.moc"
