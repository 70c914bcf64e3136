// orvani-standin-updater: stands in for the external updater that the launcher script of a host
// software update starts. It waits for the host's segment ("HostToUpdater"), reports itself
// online in its own segment ("UpdaterToHost"), asks the host to quit, waits until the host has
// gone and then reports what it was told (and, with --install, copies the new build over the
// host's folder). Started again while one instance runs, it leaves at once: the host starts the
// launcher at every poll until it sees the updater.
//
// Both segments hold a QMap<quint16, QVariant> in QDataStream form (version Qt 5.12). The numbers
// are the updater's own copy of the hand-over table (docs/protocol.md), on purpose not the host's
// header: one misreading must not pass on both sides.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSharedMemory>
#include <QThread>
#include <QVariant>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

using Map = QMap<quint16, QVariant>;

// The hand-over table.
enum Field : quint16 {
    FieldTemporaryDirectory = 0,
    FieldBinDirectory = 1,
    FieldOnline = 2,
    FieldRequestShutdown = 3,
    FieldHostConnected = 4,
    FieldHostBinary = 5,
};

void say(const QString& text)
{
    std::fprintf(stderr, "orvani-standin-updater: %s\n", qPrintable(text));
}

QByteArray encode(const Map& map)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_12);
    out << map;
    return bytes;
}

// The map in a segment, or false when the segment is not there or holds no map.
bool readSegment(const QString& key, Map* map)
{
    QSharedMemory segment(key);
    if (!segment.attach(QSharedMemory::ReadOnly))
        return false;
    segment.lock();
    const QByteArray bytes(static_cast<const char*>(segment.constData()), segment.size());
    segment.unlock();
    segment.detach();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_12);
    Map read;
    in >> read;
    if (in.status() != QDataStream::Ok)
        return false;
    *map = read;
    return true;
}

bool writeSegment(QSharedMemory& segment, const QByteArray& bytes)
{
    if (!segment.isAttached() && !segment.create(bytes.size())) {
        // One left behind by an earlier updater: use it when the map fits.
        if (segment.error() != QSharedMemory::AlreadyExists || !segment.attach())
            return false;
        if (segment.size() < bytes.size()) {
            segment.detach();
            if (!segment.create(bytes.size()))
                return false;
        }
    }
    if (segment.size() < bytes.size())
        return false;
    segment.lock();
    char* to = static_cast<char*>(segment.data());
    std::memcpy(to, bytes.constData(), size_t(bytes.size()));
    std::memset(to + bytes.size(), 0, size_t(segment.size() - bytes.size()));
    segment.unlock();
    return true;
}

// Leaves a segment behind as a crashed program would: created, written, never removed.
[[noreturn]] void leaveStale(const QString& key, const QByteArray& bytes)
{
    auto* segment = new QSharedMemory(key); // never deleted: its destructor would remove it
    if (!segment->create(bytes.size())) {
        say(QStringLiteral("cannot create %1: %2").arg(key, segment->errorString()));
        std::fflush(stderr);
        _exit(1);
    }
    std::memcpy(segment->data(), bytes.constData(), size_t(bytes.size()));
    _exit(0);
}

QStringList install(const QString& from, const QString& to)
{
    QStringList copied;
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(from).relativeFilePath(source);
        if (relative == QLatin1String("launchUpdater.sh"))
            continue;
        const QString target = QDir(to).filePath(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (QFile::copy(source, target))
            copied.append(relative);
        else
            say(QStringLiteral("cannot copy %1").arg(relative));
    }
    return copied;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in external updater for host software updates"));
    parser.addHelpOption();
    const QCommandLineOption hostKeyOption(QStringLiteral("host-key"),
        QStringLiteral("Key of the host's segment."), QStringLiteral("key"), QStringLiteral("HostToUpdater"));
    const QCommandLineOption updaterKeyOption(QStringLiteral("updater-key"),
        QStringLiteral("Key of the updater's segment."), QStringLiteral("key"), QStringLiteral("UpdaterToHost"));
    const QCommandLineOption onlineDelayOption(QStringLiteral("online-delay"),
        QStringLiteral("Wait this long after finding the host before reporting online."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption shutdownAfterOption(QStringLiteral("shutdown-after"),
        QStringLiteral("Ask the host to quit this long after reporting online; -1 never."),
        QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption waitOption(QStringLiteral("wait"),
        QStringLiteral("How long to wait for the host to appear and to go."), QStringLiteral("ms"),
        QStringLiteral("60000"));
    const QCommandLineOption reportOption(QStringLiteral("report"),
        QStringLiteral("Write what the host said and did to this JSON file."), QStringLiteral("file"));
    const QCommandLineOption installOption(QStringLiteral("install"),
        QStringLiteral("Once the host has gone, copy the new build into the host's folder."));
    const QCommandLineOption staleOption(QStringLiteral("leave-stale"),
        QStringLiteral("Only leave a segment behind as a crashed program would: \"host\" (junk "
                       "bytes under the host key) or \"updater\" (online and shutdown requested)."),
        QStringLiteral("which"));
    const QCommandLineOption staleSizeOption(QStringLiteral("stale-size"),
        QStringLiteral("Size of a stale host segment."), QStringLiteral("bytes"), QStringLiteral("16"));
    parser.addOptions({hostKeyOption, updaterKeyOption, onlineDelayOption, shutdownAfterOption,
        waitOption, reportOption, installOption, staleOption, staleSizeOption});
    parser.process(app);

    const QString hostKey = parser.value(hostKeyOption);
    const QString updaterKey = parser.value(updaterKeyOption);
    const int waitMs = parser.value(waitOption).toInt();

    if (parser.isSet(staleOption)) {
        if (parser.value(staleOption) == QLatin1String("host"))
            leaveStale(hostKey, QByteArray(parser.value(staleSizeOption).toInt(), '\xff'));
        leaveStale(updaterKey, encode({{FieldOnline, true}, {FieldRequestShutdown, true}}));
    }

    // One instance per hand-over.
    QString lockName = updaterKey;
    lockName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    QLockFile lock(QDir::temp().filePath(QStringLiteral("orvani-standin-updater-") + lockName + QStringLiteral(".lock")));
    if (!lock.tryLock(0)) {
        say(QStringLiteral("already running"));
        return 0;
    }

    Map host;
    if (!waitFor([&] { return readSegment(hostKey, &host) && host.value(FieldHostConnected).toBool(); }, waitMs)) {
        say(QStringLiteral("no host found"));
        return 1;
    }
    QThread::msleep(ulong(qMax(0, parser.value(onlineDelayOption).toInt())));

    QSharedMemory reply(updaterKey);
    if (!writeSegment(reply, encode({{FieldOnline, true}, {FieldRequestShutdown, false}}))) {
        say(QStringLiteral("cannot write %1: %2").arg(updaterKey, reply.errorString()));
        return 1;
    }
    say(QStringLiteral("online"));
    const int shutdownAfter = parser.value(shutdownAfterOption).toInt();
    if (shutdownAfter < 0) {
        // Stays online until stopped.
        waitFor([] { return false; }, waitMs);
        return 0;
    }
    QThread::msleep(ulong(shutdownAfter));
    writeSegment(reply, encode({{FieldOnline, true}, {FieldRequestShutdown, true}}));
    say(QStringLiteral("asked the host to quit"));

    // The host's segment goes with the host.
    const bool hostGone = waitFor([&] {
        QSharedMemory probe(hostKey);
        if (!probe.attach(QSharedMemory::ReadOnly))
            return true;
        probe.detach();
        return false;
    }, waitMs);

    QStringList installed;
    if (hostGone && parser.isSet(installOption))
        installed = install(host.value(FieldTemporaryDirectory).toString(),
            host.value(FieldBinDirectory).toString());

    if (parser.isSet(reportOption)) {
        QJsonObject report;
        report.insert(QStringLiteral("TemporaryDirectory"), host.value(FieldTemporaryDirectory).toString());
        report.insert(QStringLiteral("BinDirectory"), host.value(FieldBinDirectory).toString());
        report.insert(QStringLiteral("HostBinary"), host.value(FieldHostBinary).toString());
        report.insert(QStringLiteral("HostConnected"), host.value(FieldHostConnected).toBool());
        report.insert(QStringLiteral("hostGone"), hostGone);
        report.insert(QStringLiteral("installed"), QJsonArray::fromStringList(installed));
        QSaveFile file(parser.value(reportOption));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(report).toJson()) < 0
            || !file.commit()) {
            say(QStringLiteral("cannot write the report"));
            return 1;
        }
    }
    return hostGone ? 0 : 1;
}
