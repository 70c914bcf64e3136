// Figures of the WebDAV client against a real WebDAV server (Apache httpd with mod_dav, the
// tests' fixture, on a loopback address of its own): upload and download of one archive over
// HTTPS, MB/s and the process's peak memory during each, next to baselines measured in the same
// run on the same file: a plain file copy (the disk) and curl against the same server (another
// client on the same path). Checks that the download arrived whole; nothing else.
//
// Usage: bench_webdav [archive size in MB, default 200]
#include "BenchSupport.h"

#include "QWebdav.h"
#include "WebdavTestServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>

#include <sys/resource.h>

#include <cstdio>

namespace {

constexpr qint64 kChunk = 4 * 1024 * 1024;

struct Figures
{
    double seconds = 0;
    long peakKb = -1; // peak resident memory of the process that moved the bytes
    bool ok = false;
};

void print(const char* what, qint64 bytes, const Figures& figures, long baseKb)
{
    const double mb = double(bytes) / 1e6;
    if (!figures.ok) {
        std::printf("  %-34s failed\n", what);
        return;
    }
    std::printf("  %-34s %8.1f MB/s   %6.2f s   peak %7.1f MB", what, mb / figures.seconds,
        figures.seconds, double(figures.peakKb) / 1024.0);
    if (baseKb >= 0)
        std::printf(" (+%.1f MB over the %.1f MB before)", double(figures.peakKb - baseKb) / 1024.0,
            double(baseKb) / 1024.0);
    std::printf("\n");
}

bool makeArchive(const QString& path, qint64 bytes, QByteArray* sha1)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    QRandomGenerator random(20180606);
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        chunk.resize(int(qMin<qint64>(kChunk, bytes - written)));
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        hash.addData(chunk);
        if (file.write(chunk) != chunk.size())
            return false;
    }
    *sha1 = hash.result();
    return true;
}

QByteArray sha1Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

bool waitFinished(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    return reply->error() == QNetworkReply::NoError;
}

Figures timed(const std::function<bool()>& run)
{
    Figures figures;
    Bench::resetPeak();
    QElapsedTimer timer;
    timer.start();
    figures.ok = run();
    figures.seconds = Bench::seconds(timer);
    figures.peakKb = Bench::statusKb("VmHWM:");
    return figures;
}

// A program run to its end; its peak memory from the kernel's account of waited-for children
// (the largest one so far: the baselines run before anything larger).
Figures runProgram(const QString& program, const QStringList& arguments)
{
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    figures.ok = process.waitForStarted() && process.waitForFinished(-1)
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    figures.seconds = Bench::seconds(timer);
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    figures.peakKb = usage.ru_maxrss;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 bytes = megabytes * 1000 * 1000;

    WebdavTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "No WebDAV server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString scratch = server.scratchPath();
    const QString archive = scratch + QStringLiteral("/archive.zip");
    QByteArray sha1;
    if (!makeArchive(archive, bytes, &sha1)) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(archive));
        return 1;
    }

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    loadavg.open(QIODevice::ReadOnly);
    std::printf("WebDAV transfer of a %lld MB archive over HTTPS on loopback (Apache httpd with "
                "mod_dav); load average %s",
        megabytes, loadavg.readAll().constData());

    // Baselines first (their memory is the children's, counted apart).
    const QString copy = scratch + QStringLiteral("/copy.zip");
    const Figures cp = runProgram(QStringLiteral("cp"), {archive, copy});
    QFile::remove(copy);
    const QString url = QStringLiteral("https://%1:%2%3/curl.zip")
                            .arg(server.host())
                            .arg(server.httpsPort())
                            .arg(server.rootPath());
    const QString account = server.user() + QLatin1Char(':') + server.password();
    const Figures curlUp = runProgram(
        QStringLiteral("curl"), {"-sS", "-k", "-f", "-u", account, "-T", archive, url});
    const QString curlTarget = scratch + QStringLiteral("/curl-download.zip");
    const Figures curlDown = runProgram(
        QStringLiteral("curl"), {"-sS", "-k", "-f", "-u", account, "-o", curlTarget, url});
    QFile::remove(curlTarget);

    QWebdav dav;
    dav.setConnectionSettings(QWebdav::HTTPS, server.host(), server.rootPath(), server.user(),
        server.password(), server.httpsPort(), server.md5Pin(), server.sha1Pin());
    // A small request first, so the figures below hold no connection set-up.
    waitFinished(dav.list(QStringLiteral("/"), 0));
    const long baseKb = Bench::statusKb("VmRSS:");

    QFile source(archive);
    source.open(QIODevice::ReadOnly);
    const Figures up
        = timed([&] { return waitFinished(dav.put(QStringLiteral("/archive.zip"), &source)); });
    source.close();

    const QString target = scratch + QStringLiteral("/download.zip");
    const Figures down = timed([&] {
        QSaveFile file(target);
        return file.open(QIODevice::WriteOnly)
            && waitFinished(dav.get(QStringLiteral("/archive.zip"), &file, 0, bytes));
    });
    const bool whole = sha1Of(target) == sha1;

    std::printf("Upload\n");
    print("QWebdav::put (from the file)", bytes, up, baseKb);
    print("curl -T (same server)", bytes, curlUp, -1);
    std::printf("Download\n");
    print("QWebdav::get (into a QSaveFile)", bytes, down, baseKb);
    print("curl -o (same server)", bytes, curlDown, -1);
    std::printf("Disk\n");
    print("cp of the archive", bytes, cp, -1);
    std::printf("Download arrived whole: %s\n", whole ? "yes" : "NO");
    return whole && up.ok && down.ok ? 0 : 1;
}
