#include "LinkTestSupport.h"
#include "OrvaniTest.h"
#include "ThreadSignalSpy.h"

#include "Communication/Network/CommandRunner.h"
#include "Communication/Network/HostAnnouncer.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "MetaTypes.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace LinkTest;

namespace {
// Ends a reporter's thread (a running command gives up at once), also when a check fails early.
struct ThreadStopper
{
    QThread& thread;
    ~ThreadStopper()
    {
        thread.requestInterruption();
        thread.quit();
        thread.wait(5000);
    }
};
} // namespace

class TestWifiReporters : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void echoTimes_data();
    void echoTimes();
    void signalLevels_data();
    void signalLevels();
    void interfaceNames_data();
    void interfaceNames();
    void commandsOnlyStartWhenInstalled_data();
    void commandsOnlyStartWhenInstalled();
    void commandGivenUpIsEnded();
    void commandOutputIsBounded_data();
    void commandOutputIsBounded();
    void commandDoesNotCopyTheProgram();
    void pingReporterPingsEveryTarget();
    void signalReporterFindsTheInterfaceAndReads();
    void hostAnnouncerAnnouncesAtOnceAndThenAtItsInterval();

private:
    void writeCommand(const QString& name, const QByteArray& script);
    QTemporaryDir fakeCommands;
};

void TestWifiReporters::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QVERIFY(fakeCommands.isValid());
    qRegisterMetaType<QHostAddress>();
    qRegisterMetaType<QProcess::ProcessError>();
    qputenv("PATH", fakeCommands.path().toLocal8Bit() + ':' + qgetenv("PATH"));
}

void TestWifiReporters::writeCommand(const QString& name, const QByteArray& script)
{
    QFile file(fakeCommands.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + script);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestWifiReporters::echoTimes_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<double>("mean");
    QTest::newRow("sub-millisecond") << "icmp_seq=1 ttl=64 time=0.045 ms" << 0.045;
    QTest::newRow("one decimal") << "icmp_seq=1 ttl=64 time=12.3 ms" << 12.3;
    QTest::newRow("whole") << "icmp_seq=1 ttl=64 time=123 ms" << 123.0;
    QTest::newRow("mixed forms averaged")
        << "time=1.5 ms\ntime=12.5 ms\ntime=2 ms\ntime=100 ms" << 29.0;
    QTest::newRow("no space before ms") << "time=4.0ms" << 4.0;
    QTest::newRow("host unreachable") << "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable" << 0.0;
    QTest::newRow("summary line is no sample")
        << "time=2 ms\n5 packets transmitted, 5 received, 0% packet loss, time 804ms\n"
           "rtt min/avg/max/mdev = 0.031/0.045/0.061/0.010 ms"
        << 2.0;
}

void TestWifiReporters::echoTimes()
{
    QFETCH(QString, output);
    QFETCH(double, mean);
    QCOMPARE(WiFiPingReporter::meanEchoTime(output), mean);
}

void TestWifiReporters::signalLevels_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<double>("value");
    QTest::newRow("fraction") << "Link Quality=70/70  Signal level=70/100" << 0.7;
    QTest::newRow("decibel") << "Link Quality=62/70  Signal level=-45 dBm" << -45.0;
    QTest::newRow("zero scale") << "Signal level=45/0" << 45.0;
    QTest::newRow("no wireless") << "lo        no wireless extensions." << 0.0;
    QTest::newRow("first match wins") << "Signal level=30/100\nSignal level=90/100" << 0.3;
}

void TestWifiReporters::signalLevels()
{
    QFETCH(QString, output);
    QFETCH(double, value);
    QCOMPARE(WiFiRssiReporter::parseSignalLevel(output), value);
}

void TestWifiReporters::interfaceNames_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("name");
    QTest::newRow("wireless")
        << "1: lo: <LOOPBACK,UP>\n2: enp3s0: <BROADCAST>\n3: wlp2s0: <BROADCAST,MULTICAST>"
        << "wlp2s0";
    QTest::newRow("none") << "1: lo: <LOOPBACK,UP>\n2: eth0: <BROADCAST>" << "";
}

void TestWifiReporters::interfaceNames()
{
    QFETCH(QString, output);
    QFETCH(QString, name);
    QCOMPARE(WiFiRssiReporter::parseInterfaceName(output), name);
}

void TestWifiReporters::commandsOnlyStartWhenInstalled_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("installed");
    QTest::newRow("on the path") << QStringLiteral("orvani-fake-level") << true;
    QTest::newRow("not on the path") << QStringLiteral("orvani-no-such-command") << false;
}

// A reporter runs its command once a period; where the host lacks it (no iwconfig), nothing is
// started: a start of a missing command only costs the program and fails. The fake command
// leaves a mark of each start, besides printing to both of its outputs (standard output first).
void TestWifiReporters::commandsOnlyStartWhenInstalled()
{
    QFETCH(QString, program);
    QFETCH(bool, installed);
    const QString marks = fakeCommands.filePath(QStringLiteral("starts"));
    QFile::remove(marks);
    writeCommand(QStringLiteral("orvani-fake-level"),
        "echo started >> '" + marks.toLocal8Bit() + "'\necho 'no such level' >&2\n"
        "echo 'Signal level=42/100'\n");
    QList<QProcess::ProcessError> errors;
    const QString output = CommandRunner::run(
        program, {}, 30000, [&errors](QProcess::ProcessError error) { errors.append(error); });
    QFile started(marks);
    QCOMPARE(started.open(QIODevice::ReadOnly) ? started.readAll().count('\n') : 0, installed ? 1 : 0);
    QCOMPARE(errors, QList<QProcess::ProcessError>());
    QCOMPARE(output,
        installed ? QStringLiteral("Signal level=42/100\nno such level\n") : QString());
}

// A command given up (its time is over) is ended, and what it printed so far is what it gave.
void TestWifiReporters::commandGivenUpIsEnded()
{
    writeCommand(QStringLiteral("orvani-fake-slow"), "echo begun\nexec sleep 60\n");
    QList<QProcess::ProcessError> errors;
    QElapsedTimer timer;
    timer.start();
    // Time enough for the shell to start and print on a busy machine, far less than the
    // command's own end.
    const QString output = CommandRunner::run(QStringLiteral("orvani-fake-slow"), {}, 8000,
        [&errors](QProcess::ProcessError error) { errors.append(error); });
    QVERIFY2(timer.elapsed() < 45000, "the runner waited for the command's own end");
    QCOMPARE(output, QStringLiteral("begun\n"));
    QCOMPARE(errors, QList<QProcess::ProcessError>({QProcess::Timedout}));
}

void TestWifiReporters::commandOutputIsBounded_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QList<QProcess::ProcessError>>("errors");
    const int bound = CommandRunner::kMaxOutputBytes;
    const QList<QProcess::ProcessError> none;
    const QList<QProcess::ProcessError> givenUp {QProcess::ReadError};
    QTest::newRow("endless on standard output")
        << QByteArray("exec yes\n") << QString::fromLatin1(QByteArray("y\n").repeated(bound / 2))
        << givenUp;
    QTest::newRow("endless on standard error")
        << QByteArray("exec yes >&2\n") << QString::fromLatin1(QByteArray("y\n").repeated(bound / 2))
        << givenUp;
    QTest::newRow("just under the bound, then its end")
        << "head -c " + QByteArray::number(bound - 1) + " /dev/zero | tr '\\0' x\n"
        << QString(bound - 1, QLatin1Char('x')) << none;
}

// A command that prints without end is read only up to the bound, then given up and ended:
// the runner neither keeps all it prints nor reads it until its time is over.
void TestWifiReporters::commandOutputIsBounded()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, output);
    QFETCH(QList<QProcess::ProcessError>, errors);
    writeCommand(QStringLiteral("orvani-fake-endless"), script);
    QList<QProcess::ProcessError> heard;
    const QString printed = CommandRunner::run(QStringLiteral("orvani-fake-endless"), {}, 10000,
        [&heard](QProcess::ProcessError error) { heard.append(error); });
    QCOMPARE(printed.size(), output.size());
    QVERIFY(printed == output);
    QCOMPARE(heard, errors);
}

// Starting a command must not copy the program: a fork write-protects every page of it, and each
// page written afterwards faults once more. With 64 MB written before and again after a command
// ran, a copy shows as one fault per page written.
void TestWifiReporters::commandDoesNotCopyTheProgram()
{
    writeCommand(QStringLiteral("orvani-fake-quiet"), "exit 0\n");
    constexpr size_t kBytes = 64 << 20;
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(memory != MAP_FAILED);
    madvise(memory, kBytes, MADV_NOHUGEPAGE); // one fault per small page, as most memory has
    auto* bytes = static_cast<char*>(memory);
    const auto writeAll = [&](char value) {
        for (size_t at = 0; at < kBytes; at += size_t(pageSize))
            bytes[at] = value;
    };
    const auto faults = [] {
        rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    writeAll(1);
    CommandRunner::run(QStringLiteral("orvani-fake-quiet"), {});
    const long before = faults();
    writeAll(2);
    const long after = faults();
    munmap(memory, kBytes);
    const long pages = long(kBytes / size_t(pageSize));
    QVERIFY2(after - before < pages / 4,
        qPrintable(QStringLiteral("%1 faults writing %2 pages after a command").arg(after - before).arg(pages)));
}

void TestWifiReporters::pingReporterPingsEveryTarget()
{
    // The fake answers with the last digit of the address as echo time.
    writeCommand(QStringLiteral("ping"),
        "last=${1##*.}\necho \"64 bytes from $1: icmp_seq=1 ttl=64 time=$last ms\"\n");
    QThread thread;
    ThreadStopper stopper {thread};
    auto* reporter = new WiFiPingReporter();
    reporter->registerWorkerThread(&thread, QStringLiteral("PingReporterWorkerThread"));
    ThreadSignalSpy reports(reporter, &WiFiPingReporter::newPingTime);
    const QHostAddress a(QStringLiteral("127.0.0.2"));
    const QHostAddress b(QStringLiteral("::ffff:127.0.0.3")); // pinged in its IPv4 form
    reporter->addTargetAddress(a);
    reporter->addTargetAddress(a);
    reporter->addTargetAddress(b);
    reporter->removeTargetAddress(a);
    reporter->removeTargetAddress(QHostAddress(QStringLiteral("127.0.0.9"))); // not a target
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() >= 2, 5000);
    QCOMPARE(thread.objectName(), QStringLiteral("PingReporterWorkerThread"));
    // One pass: the addition applied before the removal, so one of the two entries for a stays.
    QCOMPARE(reports.at(0).at(0).value<QHostAddress>(), a);
    QCOMPARE(reports.at(0).at(1).toDouble(), 2.0);
    QCOMPARE(reports.at(1).at(0).value<QHostAddress>(), b);
    QCOMPARE(reports.at(1).at(1).toDouble(), 3.0);
    reporter->deleteLater();
}

void TestWifiReporters::signalReporterFindsTheInterfaceAndReads()
{
    writeCommand(QStringLiteral("ip"), "echo '1: lo: <LOOPBACK>'\necho '3: wlx00c0ffee: <UP>'\n");
    writeCommand(QStringLiteral("iwconfig"),
        "if [ \"$1\" = wlx00c0ffee ]; then echo 'Signal level=42/100'; else echo \"bad $1\"; fi\n");
    QThread thread;
    ThreadStopper stopper {thread};
    auto* reporter = new WiFiRssiReporter(QString());
    reporter->registerWorkerThread(&thread, QStringLiteral("wifiRssiThread"));
    ThreadSignalSpy levels(reporter, &WiFiRssiReporter::newLinkQuality);
    thread.start();
    QVERIFY(levels.wait(5000));
    QCOMPARE(reporter->interfaceName(), QStringLiteral("wlx00c0ffee"));
    QCOMPARE(levels.first().at(0).toDouble(), 0.42);
    reporter->deleteLater();
}

void TestWifiReporters::hostAnnouncerAnnouncesAtOnceAndThenAtItsInterval()
{
    QUdpSocket bridge;
    QVERIFY(bridge.bind(QHostAddress(QHostAddress::LocalHost), 0));
    setSetting("Network/WifiBridgeUdpPort", bridge.localPort());
    setSetting("Network/HostAnnouncerInterval", 50);
    QSignalSpy received(&bridge, &QUdpSocket::readyRead);
    HostAnnouncer announcer({QHostAddress::LocalHost, QHostAddress()}, nullptr);
    // The first announcement is on its way before any interval has passed.
    QVERIFY(bridge.hasPendingDatagrams() || received.wait(1000));
    QCOMPARE(bridge.receiveDatagram().data(), QByteArray("Announcing Host"));
    QVERIFY(bridge.hasPendingDatagrams() || received.wait(1000));
    QCOMPARE(bridge.receiveDatagram().data(), QByteArray("Announcing Host"));
    QVERIFY(!HostAnnouncer::broadcastAddresses().isEmpty());
}

ORVANI_TEST_MAIN(TestWifiReporters)
#include "tst_wifireporters.moc"
