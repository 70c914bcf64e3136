#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QProcess;

// A real WebDAV server for tests: Apache httpd with mod_dav and Basic authentication (Debian's
// apache2 package), started and stopped by the test.
//
// - It listens on a loopback address of its own (127.x.y.z, picked at random) on two ports the
//   fixture picks free: plain HTTP and HTTPS with a throw-away certificate made for that address
//   (openssl). Several test processes can run servers at once.
// - When the test runs as root the server runs as the unprivileged user "nobody"; its folder is
//   a temporary folder of its own, removed when the fixture goes.
// - The share lies below `rootPath()` ("/remote.php/webdav"); its files are in `storagePath()`.
//   Files in the share's folder "/slow/" (`makeFolder("/slow")`) are sent at about 2 MB/s, for
//   tests that need a download still running when they act.
// - `start()` returns false, with a reason in `errorString()`, only where no server can be
//   started (no Apache installed, ...); use WEBDAV_TEST_SERVER_START to skip then.
//
// Typical use:
//     WebdavTestServer server;
//     WEBDAV_TEST_SERVER_START(server);
//     dav.setConnectionSettings(QWebdav::HTTPS, server.host(), server.rootPath(), server.user(),
//                               server.password(), server.httpsPort(), server.md5Pin(),
//                               server.sha1Pin());
class WebdavTestServer
{
public:
    WebdavTestServer();
    ~WebdavTestServer();
    WebdavTestServer(const WebdavTestServer&) = delete;
    WebdavTestServer& operator=(const WebdavTestServer&) = delete;

    // Before `start()`: the account the share accepts (default "orvani" and a fixed password).
    void setCredentials(const QString& user, const QString& password);
    // Before `start()`: serve this certificate, key and (optional) chain file instead of the
    // fixture's own certificate.
    void useTlsIdentity(const QString& certificateFile, const QString& keyFile,
        const QString& chainFile = QString());
    // Before `start()`: the thread that answered a request whose access log line holds `text`
    // waits `ms` milliseconds between its answer and that line, as on a busy machine; other
    // requests are answered and logged meanwhile. False where the server cannot be held so.
    bool holdLogLines(const QByteArray& text, int ms);
    // The module that holds the lines, where the build put it; empty where it built none.
    static const char* holdLogLinesModule();

    bool start();
    // Stops the server at once: transfers in flight are cut. `start()` may follow (same
    // address, new ports when the old ones are gone).
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    QString host() const { return m_host; }
    quint16 httpPort() const { return m_httpPort; }
    quint16 httpsPort() const { return m_httpsPort; }
    static QString rootPath() { return QStringLiteral("/remote.php/webdav"); }
    QString user() const { return m_user; }
    QString password() const { return m_password; }

    // The local folder behind the share's root, and the local file of a share path ("/a/b").
    QString storagePath() const;
    QString localPath(const QString& sharePath) const;
    // Puts a file or folder onto the share directly (owned by the server's user).
    bool writeFile(const QString& sharePath, const QByteArray& content) const;
    bool makeFolder(const QString& sharePath) const;
    // From now on the server answers every request for the share path (a file in an existing
    // folder) with the redirect status and the target as "Location", after the login, until
    // `removeRedirects` of that folder (a ".htaccess" of mod_alias "Redirect" lines there).
    bool redirect(const QString& sharePath, int status, const QString& target) const;
    bool removeRedirects(const QString& shareFolder) const;

    // The certificate the server presents first, and its digests as pin texts (upper-case
    // hexadecimal byte pairs joined by ":").
    QSslCertificate certificate() const;
    QString md5Pin() const;
    QString sha1Pin() const;
    // Makes this process trust the server's own certificate (the default TLS configuration), so
    // an HTTPS client without pins talks to it without certificate errors.
    void trustCertificateInProcess() const;

    // A scratch folder beside the server (not served), for the test's own files.
    QString scratchPath() const;
    // Runs openssl; false with the reason when it fails.
    static bool runOpenssl(const QStringList& arguments, const QString& workingDir, QString* error);

    // The server's error log, for failure messages.
    QString errorLog() const;
    // The server's access log: one line per finished request (address, user, request line,
    // status, bytes, the time it was received in microseconds since the epoch), written when the
    // server has sent the whole answer. A request's line may therefore come after its client
    // saw the answer, and lines of overlapping requests may stand in either order.
    QString accessLog() const;

    // One line of the access log, read.
    struct LoggedRequest
    {
        qint64 receivedUsec = 0; // on the system clock, as `nowUsec()`
        QString method;
        QString path;
        int status = 0;
        QString line;
    };
    // The requests of the access log in the order the server received them.
    QList<LoggedRequest> loggedRequests() const;
    // The system clock in microseconds since the epoch, the clock of `receivedUsec`: a request
    // a client made after this reading was received at or after it.
    static qint64 nowUsec();
    // Asks the server for a page of its own over a new connection and waits until that
    // request's line is in the log: the lines of requests answered before it are then written
    // too, short of a worker thread that was held up between its answer and its line. False when
    // the line did not come within the time.
    bool waitForLogMark(int timeoutMs) const;
    // The requests received at or after `sinceUsec` (as `loggedRequests()`), read once
    // `expected` of them pass `counted` (or the time is up) and the log mark is in: the lines a
    // test counts on are waited for, since a held-up worker thread writes its line after the
    // mark's; the mark brings in what else came meanwhile. A count still short after the time is
    // the caller's to report.
    QList<LoggedRequest> requestsSince(qint64 sinceUsec,
        const std::function<bool(const LoggedRequest&)>& counted, int expected,
        int timeoutMs) const;

private:
    bool prepare();
    bool startOnce(QString* error, bool* addressInUse);
    bool writeConfig(QString* error);
    bool giveToServerUser(const QString& path) const;
    QString logText(const QString& name) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_apache;
    QString m_modules;
    QString m_host;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
    QString m_user = QStringLiteral("orvani");
    QString m_password = QStringLiteral("Sensor-Share 7!");
    QString m_certificateFile;
    QString m_keyFile;
    QString m_chainFile;
    QByteArray m_holdLogText;
    int m_holdLogMs = 0;
    QString m_error;
    int m_serverUid = -1;
    int m_serverGid = -1;
};

#define WEBDAV_TEST_SERVER_START(server)                                                           \
    do {                                                                                           \
        if (!(server).start())                                                                     \
            QSKIP(qPrintable(QStringLiteral("The WebDAV test server (Apache httpd with mod_dav) "  \
                                            "cannot start here: ")                                 \
                + (server).errorString()));                                                        \
    } while (false)
