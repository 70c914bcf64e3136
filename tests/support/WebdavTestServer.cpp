/*
 * Runs a private Apache httpd with mod_dav for a test and reads back what it logged. The first
 * start() finds the programs and makes the folder, certificate and user file; each launch then
 * picks ports, writes the configuration and runs Apache through setpriv. The temporary folder is
 * the state the methods share: the share's files, the configuration and the logs lie in it, and it
 * outlives stop(), so logs stay readable and a later start() reuses it. Requests are observed
 * through the access log, which requestsSince() polls and then completes with a marker request.
 */
#include "WebdavTestServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A loaded machine starts Apache slowly; this bounds the wait, it is not a speed target.
constexpr int kStartWaitMs = 60000;
// stop() may use this twice, once after the polite signal and once after the kill, so a stop can
// take up to 40 seconds.
constexpr int kStopWaitMs = 20000;
// Pages the server does not have, asked for by waitForLogMark; loggedRequests() leaves them out.
constexpr char kLogMarkPath[] = "/orvani-log-mark-";

// A path from the environment wins and is taken as it stands; a wrong one shows only when
// startOnce() launches it.
QString findApache()
{
    const QByteArray fromEnvironment = qgetenv("ORVANI_APACHE");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    // The sbin folders are often missing from an ordinary user's PATH, so each name is looked up
    // in PATH first and then in these.
    const QStringList extra {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")};
    for (const QString& name : {QStringLiteral("apache2"), QStringLiteral("httpd")}) {
        QString found = QStandardPaths::findExecutable(name);
        if (found.isEmpty())
            found = QStandardPaths::findExecutable(name, extra);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

// A listed folder counts only if it holds mod_dav_fs.so; writeConfig() then expects its other
// modules in the same folder. An override from the environment is not checked.
QString findModules()
{
    const QByteArray fromEnvironment = qgetenv("ORVANI_APACHE_MODULES");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    for (const QString& dir :
        {QStringLiteral("/usr/lib/apache2/modules"), QStringLiteral("/usr/lib64/httpd/modules"),
            QStringLiteral("/usr/lib/httpd/modules")}) {
        if (QFileInfo::exists(dir + QStringLiteral("/mod_dav_fs.so")))
            return dir;
    }
    return QString();
}

// A loopback address nobody else is likely to use: Linux answers on all of 127.0.0.0/8.
QString pickLoopbackAddress()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QRandomGenerator* random = QRandomGenerator::global();
        const QString address = QStringLiteral("127.%1.%2.%3")
                                    .arg(16 + random->bounded(230))
                                    .arg(random->bounded(256))
                                    .arg(2 + random->bounded(252));
        // Binding any port shows that the system accepts the address. The probe closes when it
        // goes out of scope, so nothing stays reserved.
        QTcpServer probe;
        if (probe.listen(QHostAddress(address), 0))
            return address;
    }
    return QString();
}

bool pickFreePorts(const QString& host, quint16* first, quint16* second)
{
    // Both listeners are open at the same time, which makes the two ports differ. They close on
    // return so that Apache can bind the ports, and in that gap another process may take one;
    // start() retries for this case.
    QTcpServer a;
    QTcpServer b;
    if (!a.listen(QHostAddress(host), 0) || !b.listen(QHostAddress(host), 0))
        return false;
    *first = a.serverPort();
    *second = b.serverPort();
    return true;
}

// Only the TCP connection is tested, no HTTP or TLS is spoken. One call blocks for at most about
// half a second.
bool portAnswers(const QString& host, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(host), port);
    const bool connected = socket.waitForConnected(500);
    socket.abort();
    return connected;
}

} // namespace

WebdavTestServer::WebdavTestServer() = default;

WebdavTestServer::~WebdavTestServer()
{
    // Apache has to end before m_dir goes, because destroying m_dir removes the folder the server
    // works in.
    stop();
}

// prepare() writes the account into the user file once, so a change after the first successful
// start alters user() and password() but not what Apache accepts.
void WebdavTestServer::setCredentials(const QString& user, const QString& password)
{
    m_user = user;
    m_password = password;
}

// Nothing is stored when the module is absent. The values take effect at the next launch, where
// startOnce() passes them on as environment variables; an empty text leaves the module unloaded.
bool WebdavTestServer::holdLogLines(const QByteArray& text, int ms)
{
    const QString module = QString::fromLocal8Bit(holdLogLinesModule());
    if (module.isEmpty() || !QFileInfo::exists(module))
        return false;
    m_holdLogText = text;
    m_holdLogMs = ms;
    return true;
}

// The paths are read at each launch, and an empty certificate or key path falls back to the
// fixture's own file. When the test runs as root, writeConfig() also changes the owner of these
// files.
void WebdavTestServer::useTlsIdentity(
    const QString& certificateFile, const QString& keyFile, const QString& chainFile)
{
    m_certificateFile = certificateFile;
    m_keyFile = keyFile;
    m_chainFile = chainFile;
}

QString WebdavTestServer::storagePath() const
{
    // The folder exists only after prepare() has succeeded; until then the path is empty.
    return m_dir ? m_dir->path() + QStringLiteral("/dav") : QString();
}

QString WebdavTestServer::scratchPath() const
{
    return m_dir ? m_dir->path() + QStringLiteral("/scratch") : QString();
}

QString WebdavTestServer::localPath(const QString& sharePath) const
{
    // This is plain concatenation: sharePath must begin with "/", and the server must have been
    // started once so that there is a storage folder in front of it.
    return storagePath() + sharePath;
}

bool WebdavTestServer::giveToServerUser(const QString& path) const
{
    // A negative id means the test is not root. The server then runs as the test's own user, who
    // already owns what the test creates.
    if (m_serverUid < 0)
        return true;
    return ::chown(QFile::encodeName(path).constData(), uid_t(m_serverUid), gid_t(m_serverGid))
        == 0;
}

// An existing file is replaced. The parent folder must already be there; makeFolder() creates it.
bool WebdavTestServer::writeFile(const QString& sharePath, const QByteArray& content) const
{
    QFile file(localPath(sharePath));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Closing flushes the buffered content, so the file is complete on disk before its owner
    // changes and a client asks for it.
    file.close();
    return giveToServerUser(file.fileName());
}

bool WebdavTestServer::makeFolder(const QString& sharePath) const
{
    const QString path = localPath(sharePath);
    // mkpath() also succeeds for a folder that already exists, so repeated calls do no harm.
    return QDir().mkpath(path) && giveToServerUser(path);
}

bool WebdavTestServer::redirect(const QString& sharePath, int status, const QString& target) const
{
    // For "/a/b.txt" the rules go into the folder "/a"; for "/b.txt" the part before the slash is
    // empty and they go into the share's root.
    const QString folder = localPath(sharePath.left(sharePath.lastIndexOf(QLatin1Char('/'))));
    QFile rules(folder + QStringLiteral("/.htaccess"));
    // Appending lets several redirects stand in one folder. Apache reads .htaccess again for each
    // request, so no restart is needed.
    if (!rules.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // Path and target are filled in by one arg() call, which replaces both markers in a single
    // pass. An escape such as "%20" in the path is therefore not mistaken for a marker.
    const QByteArray line = QStringLiteral("Redirect %1 \"%2\" \"%3\"\n")
                                .arg(status)
                                .arg(rootPath() + sharePath, target)
                                .toUtf8();
    if (rules.write(line) != line.size())
        return false;
    rules.close();
    return giveToServerUser(rules.fileName());
}

bool WebdavTestServer::removeRedirects(const QString& shareFolder) const
{
    const QString rules = localPath(shareFolder) + QStringLiteral("/.htaccess");
    // A folder without rules counts as done. The whole file goes, so all redirects of that folder
    // end together.
    return !QFileInfo::exists(rules) || QFile::remove(rules);
}

bool WebdavTestServer::runOpenssl(
    const QStringList& arguments, const QString& workingDir, QString* error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(workingDir);
    // openssl writes its complaints to standard error; merging the channels brings them into the
    // text that readAll() puts in the error message.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForStarted(kStartWaitMs)) {
        *error = QStringLiteral("openssl does not start: ") + openssl.errorString();
        return false;
    }
    openssl.waitForFinished(kStartWaitMs);
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.value(0), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool WebdavTestServer::prepare()
{
    // m_dir doubles as the mark that preparation is complete, since it is set only in the last
    // step. A failed attempt therefore starts over at the next call, while a successful one keeps
    // address, certificate and account for later starts.
    if (m_dir)
        return true;
    m_apache = findApache();
    if (m_apache.isEmpty()) {
        m_error = QStringLiteral("no apache2 or httpd program (scripts/setup.sh installs apache2)");
        return false;
    }
    m_modules = findModules();
    if (m_modules.isEmpty()) {
        m_error = QStringLiteral("no Apache module folder with mod_dav_fs");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        m_error = QStringLiteral("no setpriv program (util-linux)");
        return false;
    }
    m_host = pickLoopbackAddress();
    if (m_host.isEmpty()) {
        m_error = QStringLiteral("no free loopback address");
        return false;
    }

    // Only root can switch to another user. Otherwise both ids stay at -1, which
    // giveToServerUser(), writeConfig() and startOnce() read as "no switch".
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            m_error = QStringLiteral("running as root, but there is no user \"nobody\"");
            return false;
        }
        m_serverUid = int(nobody->pw_uid);
        m_serverGid = int(nobody->pw_gid);
    }

    // The folder is held locally until everything in it is ready, so an early return removes it
    // together with its half-made content.
    auto dir = std::make_unique<QTemporaryDir>(
        QDir::tempPath() + QStringLiteral("/orvani-webdav-XXXXXX"));
    if (!dir->isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + dir->errorString();
        return false;
    }
    const QString base = dir->path();
    for (const QString& sub : {QStringLiteral("dav"), QStringLiteral("run"), QStringLiteral("logs"),
             QStringLiteral("conf"), QStringLiteral("scratch")}) {
        if (!QDir().mkpath(base + QLatin1Char('/') + sub)) {
            m_error = QStringLiteral("cannot make ") + base + QLatin1Char('/') + sub;
            return false;
        }
    }

    // The throw-away certificate names the server's address, so a client that trusts it sees no
    // certificate error at all.
    if (!runOpenssl(
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), QStringLiteral("conf/key.pem"), QStringLiteral("-out"),
                QStringLiteral("conf/cert.pem"), QStringLiteral("-days"), QStringLiteral("7"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + m_host, QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:") + m_host},
            base, &m_error))
        return false;

    // Basic authentication against a user file in Apache's "{SHA}" form.
    QFile users(base + QStringLiteral("/conf/users"));
    // The line is the user, ":{SHA}" and the Base64 form of the raw 20-byte digest (28
    // characters), not of its hexadecimal text.
    if (!users.open(QIODevice::WriteOnly)
        || users.write(m_user.toUtf8() + QByteArrayLiteral(":{SHA}")
               + QCryptographicHash::hash(m_password.toUtf8(), QCryptographicHash::Sha1).toBase64()
               + '\n')
            < 0) {
        m_error = QStringLiteral("cannot write the user file");
        return false;
    }
    users.close();

    m_dir = std::move(dir);
    return true;
}

// Runs for each launch because the ports change each time. It needs the folder, address and module
// path from prepare() and the ports startOnce() has just picked.
bool WebdavTestServer::writeConfig(QString* error)
{
    const QString base = m_dir->path();
    const QString certificate
        = m_certificateFile.isEmpty() ? base + QStringLiteral("/conf/cert.pem") : m_certificateFile;
    const QString key = m_keyFile.isEmpty() ? base + QStringLiteral("/conf/key.pem") : m_keyFile;
    // The whole directive is left out when there is no chain file, since it cannot stand without a
    // path.
    const QString chain = m_chainFile.isEmpty()
        ? QString()
        : QStringLiteral("  SSLCertificateChainFile \"%1\"\n").arg(m_chainFile);
    QString modules;
    // The modules back the directives below: socache_shmcb the TLS session cache, env and
    // ratelimit the slow folder, alias both the Alias line and the Redirect rules in .htaccess.
    for (const auto& module :
        {qMakePair(QStringLiteral("mpm_worker_module"), QStringLiteral("mod_mpm_worker.so")),
            qMakePair(QStringLiteral("authn_core_module"), QStringLiteral("mod_authn_core.so")),
            qMakePair(QStringLiteral("authn_file_module"), QStringLiteral("mod_authn_file.so")),
            qMakePair(QStringLiteral("authz_core_module"), QStringLiteral("mod_authz_core.so")),
            qMakePair(QStringLiteral("authz_user_module"), QStringLiteral("mod_authz_user.so")),
            qMakePair(QStringLiteral("auth_basic_module"), QStringLiteral("mod_auth_basic.so")),
            qMakePair(QStringLiteral("alias_module"), QStringLiteral("mod_alias.so")),
            qMakePair(QStringLiteral("dav_module"), QStringLiteral("mod_dav.so")),
            qMakePair(QStringLiteral("dav_fs_module"), QStringLiteral("mod_dav_fs.so")),
            qMakePair(
                QStringLiteral("socache_shmcb_module"), QStringLiteral("mod_socache_shmcb.so")),
            qMakePair(QStringLiteral("ssl_module"), QStringLiteral("mod_ssl.so")),
            qMakePair(QStringLiteral("env_module"), QStringLiteral("mod_env.so")),
            qMakePair(QStringLiteral("ratelimit_module"), QStringLiteral("mod_ratelimit.so"))})
        modules
            += QStringLiteral("LoadModule %1 %2/%3\n").arg(module.first, m_modules, module.second);

    // One arg() call with nine strings fills the markers in a single pass, so a "%" in an inserted
    // value is left alone; nine is the most that call takes. One child with 16 threads answers at
    // most 16 requests at once. AllowOverrideList admits just the Redirect directive in .htaccess,
    // which redirect() relies on. The log format must match the parsing in loggedRequests():
    // quoted request line, then status, bytes and receipt time.
    const QString config
        = QStringLiteral("ServerName %1\n"
                         "ServerRoot \"%2\"\n"
                         "PidFile \"%2/run/httpd.pid\"\n"
                         "DefaultRuntimeDir \"%2/run\"\n"
                         "Mutex file:%2/run default\n"
                         "ErrorLog \"%2/logs/error.log\"\n"
                         "LogLevel warn\n"
                         "LogFormat \"%h %u \\\"%r\\\" %>s %b %{usec}t\" plain\n"
                         "CustomLog \"%2/logs/access.log\" plain\n"
                         "%3"
                         "StartServers 1\n"
                         "ServerLimit 1\n"
                         "ThreadLimit 16\n"
                         "ThreadsPerChild 16\n"
                         "MaxRequestWorkers 16\n"
                         "MinSpareThreads 1\n"
                         "MaxSpareThreads 16\n"
                         "Listen %1:%4\n"
                         "Listen %1:%5 https\n"
                         "DavLockDB \"%2/run/davlock\"\n"
                         "SSLSessionCache \"shmcb:%2/run/ssl_scache(512000)\"\n"
                         "Alias %6 \"%2/dav\"\n"
                         "<Directory \"%2/dav\">\n"
                         "  Dav On\n"
                         "  AuthType Basic\n"
                         "  AuthName \"Orvani test share\"\n"
                         "  AuthBasicProvider file\n"
                         "  AuthUserFile \"%2/conf/users\"\n"
                         "  Require valid-user\n"
                         "  AllowOverride None\n"
                         "  AllowOverrideList Redirect\n"
                         "</Directory>\n"
                         "<Directory \"%2/dav/slow\">\n"
                         "  SetOutputFilter RATE_LIMIT\n"
                         "  SetEnv rate-limit 2048\n"
                         "</Directory>\n"
                         "<VirtualHost %1:%5>\n"
                         "  ServerName %1\n"
                         "  SSLEngine on\n"
                         "  SSLCertificateFile \"%7\"\n"
                         "  SSLCertificateKeyFile \"%8\"\n"
                         "%9"
                         "</VirtualHost>\n")
              .arg(m_host, base, modules, QString::number(m_httpPort), QString::number(m_httpsPort),
                  rootPath(), certificate, key, chain);
    QFile file(base + QStringLiteral("/conf/httpd.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write the server configuration");
        return false;
    }
    // The text must be flushed to disk before Apache is launched and reads it.
    file.close();

    // Everything the server reads or writes belongs to its user.
    if (m_serverUid >= 0) {
        // The base folder itself is in the list because QTemporaryDir makes it accessible to its
        // owner alone; the server's user could not enter it otherwise.
        QStringList paths {base};
        for (const QString& sub : {QStringLiteral("dav"), QStringLiteral("run"),
                 QStringLiteral("logs"), QStringLiteral("conf")}) {
            QDir dir(base + QLatin1Char('/') + sub);
            paths.append(dir.path());
            // This goes one level deep; Hidden takes in the .htaccess files. Entries written
            // further down get their owner from writeFile(), makeFolder() and redirect().
            for (const QFileInfo& entry :
                dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                paths.append(entry.filePath());
        }
        // Apache is already running as the unprivileged user when it opens these files, so that
        // user must be able to read them, the key included.
        for (const QString& extra : {m_certificateFile, m_keyFile, m_chainFile}) {
            if (!extra.isEmpty())
                paths.append(extra);
        }
        for (const QString& path : paths) {
            if (!giveToServerUser(path)) {
                *error = QStringLiteral("cannot hand %1 to the server's user").arg(path);
                return false;
            }
        }
    }
    return true;
}

// Makes one launch with fresh ports. addressInUse can be true only together with a false result;
// it tells start() that other ports may help.
bool WebdavTestServer::startOnce(QString* error, bool* addressInUse)
{
    *addressInUse = false;
    if (!pickFreePorts(m_host, &m_httpPort, &m_httpsPort)) {
        *error = QStringLiteral("no free ports on ") + m_host;
        return false;
    }
    if (!writeConfig(error))
        return false;

    // The old error log goes so that an "Address already in use" found below belongs to this
    // launch. The access log stays, so loggedRequests() also covers earlier runs of this server.
    QFile::remove(m_dir->path() + QStringLiteral("/logs/error.log"));
    QStringList arguments;
    // The server ends with the test process, even when the test crashes.
    arguments << QStringLiteral("--pdeathsig") << QStringLiteral("SIGTERM");
    // setpriv changes user and group and drops root's supplementary groups before it runs the
    // server.
    if (m_serverUid >= 0)
        arguments << QStringLiteral("--reuid=%1").arg(m_serverUid)
                  << QStringLiteral("--regid=%1").arg(m_serverGid)
                  << QStringLiteral("--clear-groups");
    // setpriv replaces itself with Apache, and FOREGROUND keeps Apache from detaching. The process
    // held in m_process is thus the server's parent, the one stop() has to signal.
    arguments << m_apache << QStringLiteral("-d") << m_dir->path() << QStringLiteral("-f")
              << m_dir->path() + QStringLiteral("/conf/httpd.conf")
              << QStringLiteral("-DFOREGROUND");

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // The variables reach Apache through setpriv. Inserting LD_PRELOAD replaces a value the test
    // process may have inherited.
    if (!m_holdLogText.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(holdLogLinesModule()));
        environment.insert(
            QStringLiteral("ORVANI_HOLD_LOG_TEXT"), QString::fromLatin1(m_holdLogText));
        environment.insert(QStringLiteral("ORVANI_HOLD_LOG_MS"), QString::number(m_holdLogMs));
        m_process->setProcessEnvironment(environment);
    }
    m_process->start(QStringLiteral("setpriv"), arguments);
    if (!m_process->waitForStarted(kStartWaitMs)) {
        *error = QStringLiteral("the server does not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }

    const QDeadlineTimer deadline(kStartWaitMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning)
            break;
        // Success needs both ports: a test may use HTTPS right after start() returns.
        if (portAnswers(m_host, m_httpPort) && portAnswers(m_host, m_httpsPort))
            return true;
        QThread::msleep(50);
    }

    // Output and error log are collected before stop() below discards the process object; the
    // message keeps the last 2000 characters of the log.
    const QString output = QString::fromLocal8Bit(m_process->readAll());
    const QString log = errorLog();
    *addressInUse = log.contains(QLatin1String("Address already in use"));
    *error = QStringLiteral("the server did not come up on %1:%2/%3. %4 %5")
                 .arg(m_host)
                 .arg(m_httpPort)
                 .arg(m_httpsPort)
                 .arg(output.trimmed(), log.trimmed().right(2000));
    stop();
    return false;
}

bool WebdavTestServer::start()
{
    // Calling start() on a running server changes nothing, neither ports nor error text.
    if (isRunning())
        return true;
    m_error.clear();
    if (!prepare())
        return false;
    // Another process may take a port between picking and binding: try again with new ones.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool addressInUse = false;
        if (startOnce(&m_error, &addressInUse))
            return true;
        // Only a taken port is worth another attempt. For other failures, and after the third
        // attempt, m_error keeps the reason of the last launch.
        if (!addressInUse)
            return false;
    }
    return false;
}

// May be called at any time, also twice or before start(). The folder stays, so the share's files
// and both logs can still be read afterwards.
void WebdavTestServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // SIGTERM: Apache's parent ends its workers at once and exits.
        m_process->terminate();
        if (!m_process->waitForFinished(kStopWaitMs)) {
            // Reached only when the server ignored the first signal for the whole wait.
            m_process->kill();
            m_process->waitForFinished(kStopWaitMs);
        }
    }
    m_process.reset();
}

bool WebdavTestServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString WebdavTestServer::errorLog() const
{
    return logText(QStringLiteral("error.log"));
}

QString WebdavTestServer::accessLog() const
{
    return logText(QStringLiteral("access.log"));
}

QList<WebdavTestServer::LoggedRequest> WebdavTestServer::loggedRequests() const
{
    QList<LoggedRequest> requests;
    for (const QString& line : accessLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // address user "METHOD path protocol" status bytes microseconds
        const int open = line.indexOf(QLatin1Char('"'));
        // The first and the last quote bound the request line, so a quote inside it does not cut
        // it short. From "PUT /remote.php/webdav/a HTTP/1.1" 204 - 1700 come the method PUT, the
        // path, the status 204 and the time 1700.
        const int close = line.lastIndexOf(QLatin1Char('"'));
        if (open < 0 || close <= open)
            continue;
        const QString request = line.mid(open + 1, close - open - 1);
        const QStringList after = line.mid(close + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The three fields are status, bytes and time. A line with another number of fields, such
        // as one read while half written, is skipped. The bytes are not parsed; Apache logs "-"
        // there when no body was sent.
        if (after.size() != 3)
            continue;
        LoggedRequest entry;
        entry.method = request.section(QLatin1Char(' '), 0, 0);
        entry.path = request.section(QLatin1Char(' '), 1, 1);
        entry.status = after.at(0).toInt();
        entry.receivedUsec = after.at(2).toLongLong();
        entry.line = line;
        if (entry.path.startsWith(QLatin1String(kLogMarkPath)))
            continue;
        requests.append(entry);
    }
    // Lines are written when requests finish, so a long download that began first may stand last.
    // The stable sort keeps the log's order for equal times.
    std::stable_sort(requests.begin(), requests.end(),
        [](const LoggedRequest& a, const LoggedRequest& b) { return a.receivedUsec < b.receivedUsec; });
    return requests;
}

qint64 WebdavTestServer::nowUsec()
{
    // Apache logs wall-clock time, so a steady clock could not be compared with it.
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool WebdavTestServer::waitForLogMark(int timeoutMs) const
{
    if (!isRunning())
        return false;
    // The counter is shared by all servers of the process, so each call asks for a new path and
    // cannot be satisfied by the line of an earlier mark.
    static std::atomic<int> marks {0};
    const QByteArray path = QByteArray(kLogMarkPath) + QByteArray::number(++marks);
    // One deadline covers connecting, the answer and the wait for the line.
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(m_host), m_httpPort);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    // The path lies outside the share, so no login is needed. The answer is not examined; only its
    // log line matters.
    socket.write("GET " + path + " HTTP/1.0\r\nHost: " + m_host.toLatin1() + "\r\n\r\n");
    // HTTP/1.0: the server closes the connection after its answer.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    // The text after the path is part of the match: without it, mark 1 would also be found in the
    // line of mark 10.
    const QString logged = QStringLiteral("\"GET %1 HTTP/1.0\"").arg(QString::fromLatin1(path));
    while (!deadline.hasExpired()) {
        if (accessLog().contains(logged))
            return true;
        QThread::msleep(20);
    }
    // A last look, for a line that arrived during the final sleep or when the answer used up the
    // time.
    return accessLog().contains(logged);
}

// The predicate decides only how long to wait. The result holds all requests since the given time,
// including those it rejects.
QList<WebdavTestServer::LoggedRequest> WebdavTestServer::requestsSince(qint64 sinceUsec,
    const std::function<bool(const LoggedRequest&)>& counted, int expected, int timeoutMs) const
{
    // Reads and parses the whole log anew at each call, since lines may have been added or may
    // sort in between earlier ones.
    const auto since = [&] {
        QList<LoggedRequest> found;
        for (const LoggedRequest& request : loggedRequests()) {
            if (request.receivedUsec >= sinceUsec)
                found.append(request);
        }
        return found;
    };
    const QDeadlineTimer deadline(timeoutMs);
    const auto enough = [&] {
        const QList<LoggedRequest> found = since();
        return std::count_if(found.cbegin(), found.cend(), counted) >= expected;
    };
    // A count still short at the deadline is for the caller to report.
    while (!enough() && !deadline.hasExpired()) {
        // A client living in the test's thread needs its events handled to send the awaited
        // requests. processEvents() returns at once when there are none, so the sleep keeps the
        // loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    // The mark gets at least a second even when the time is used up, so the call can last about
    // that much longer than timeoutMs. Its result is not passed on.
    waitForLogMark(int(qMax<qint64>(deadline.remainingTime(), 1000)));
    return since();
}

// Empty text can mean no folder yet, an unreadable log or an empty one; callers cannot tell these
// apart.
QString WebdavTestServer::logText(const QString& name) const
{
    if (!m_dir)
        return QString();
    QFile log(m_dir->path() + QStringLiteral("/logs/") + name);
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(log.readAll());
}

QSslCertificate WebdavTestServer::certificate() const
{
    const QString file = m_certificateFile.isEmpty()
        ? (m_dir ? m_dir->path() + QStringLiteral("/conf/cert.pem") : QString())
        : m_certificateFile;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file);
    // The first certificate in the file is taken as the server's own; value(0) gives a null
    // certificate when none could be loaded.
    return certificates.value(0);
}

QString WebdavTestServer::md5Pin() const
{
    // Two bytes 0x0a 0xff would read "0A:FF"; the 16 bytes of an MD5 digest give 47 characters.
    return QString::fromLatin1(certificate().digest(QCryptographicHash::Md5).toHex(':').toUpper());
}

QString WebdavTestServer::sha1Pin() const
{
    // The 20 bytes of a SHA-1 digest give 59 characters.
    return QString::fromLatin1(certificate().digest(QCryptographicHash::Sha1).toHex(':').toUpper());
}

void WebdavTestServer::trustCertificateInProcess() const
{
    // defaultConfiguration() returns a copy, so the extended list counts only once it is set back
    // below. It then applies to the whole process for TLS sockets created afterwards, and stays in
    // force when this server is gone.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    authorities.append(certificate());
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
