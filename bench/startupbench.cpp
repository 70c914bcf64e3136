// Start-up of the program's objects with an empty session and with a session of stored
// measurements, each timed until the measurement list is loaded. Every start runs in a process
// of its own (one-off costs such as the QML engine's first load count in both), in a temporary
// home whose measurements the data layer wrote beforehand.
//
//   startupbench [count] [rounds]     default 1000 measurements, 3 rounds of both starts
#include "BenchSupport.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "DefaultSettings.h"
#include "Orvani.h"
#include "Startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

const char* const kMakeOption = "--make";
const char* const kStartOption = "--start";

QString homeFolder()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

// As the program before its application object is made, with the network services that would
// reach beyond this machine switched off.
void prepareSettings()
{
    Startup::earlyRegisterMetaTypes();
    forceDefaultAppSettings();
    setupDefaultSettings();
    Bench::selectSession(homeFolder());
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Network/WifiReceiverActive"), false);
    helper->setSetting(QStringLiteral("Network/HostAnnouncerActive"), false);
    helper->setSetting(QStringLiteral("Updater/UpdaterActive"), false);
    helper->setSetting(
        QStringLiteral("Updater/HostSoftwareUrl"), QStringLiteral("http://127.0.0.1:1/"));
    helper->setSetting(QStringLiteral("Proximity/BeaconReceiverEnabled"), false);
}

// Stored measurements of the running edition, one minute apart, as a recording session leaves
// them.
int makeMeasurements(int count)
{
    const QDateTime first = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    const int edition = int(OrvaniHelper::getInstance()->getSelectedApp());
    for (int i = 0; i < count; ++i) {
        Measurement measurement(nullptr, quint64(0x5000 + i));
        measurement.setMeasurementType(edition);
        measurement.setLabel(QStringLiteral("Run %1").arg(i % 7));
        measurement.setUserName(QStringLiteral("bench"));
        measurement.setStartTime(first.addSecs(60 * i));
        measurement.setStopTime(first.addSecs(60 * i + 45));
        if (!measurement.saveToDisk()) {
            std::fprintf(stderr, "could not store measurement %d\n", i);
            return 1;
        }
    }
    return 0;
}

// The program's objects, then the session's measurement list; prints the milliseconds and the
// rows listed.
int startAndLoad()
{
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = Bench::cpuSeconds();
    auto* orvani = new Orvani();
    MeasurementController* controller = orvani->getMeasurementController();
    QEventLoop loop;
    // Queued: the list is sorted right after the signal, before the loop quits.
    QObject::connect(controller, &MeasurementController::measurementsChanged, &loop,
        &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(600000, &loop, [&loop] { loop.exit(1); });
    controller->reloadStorables();
    const int failed = loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const double cpuMs = (Bench::cpuSeconds() - cpuBefore) * 1e3;
    const int rows = controller->getMeasurementsOnHostModel()->rowCount();
    std::printf("startup-ms %.1f rows %d cpu-ms %.1f\n", ms, rows, cpuMs);
    std::fflush(stdout);
    delete orvani;
    return failed;
}

struct Start
{
    bool ok = false;
    double ms = -1;
    int rows = -1;
    double cpuMs = -1; // processor time of every thread of the start, user and kernel
};

QProcessEnvironment environmentIn(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QT_IM_MODULE"));
    return env;
}

// Runs this program in the home with the given arguments; the start's figures when it printed
// them.
Start runChild(const QString& home, const QStringList& args)
{
    QProcess child;
    child.setProcessEnvironment(environmentIn(home));
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), args);
    Start start;
    if (!child.waitForFinished(900000) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0) {
        std::fprintf(stderr, "child %s failed: %s\n", qPrintable(args.join(QLatin1Char(' '))),
            child.readAllStandardError().right(2000).constData());
        return start;
    }
    start.ok = true;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 6 && words.at(0) == "startup-ms") {
            start.ms = words.at(1).toDouble();
            start.rows = words.at(3).toInt();
            start.cpuMs = words.at(5).toDouble();
        }
    }
    return start;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

int runBenchmark(int count, int rounds)
{
    QTemporaryDir emptyHome(QDir::tempPath() + QStringLiteral("/startupbench-XXXXXX"));
    QTemporaryDir fullHome(QDir::tempPath() + QStringLiteral("/startupbench-XXXXXX"));
    if (!emptyHome.isValid() || !fullHome.isValid())
        return 1;
    if (!runChild(fullHome.path(), {QString::fromLatin1(kMakeOption), QString::number(count)}).ok)
        return 1;
    QVector<double> empty;
    QVector<double> full;
    QVector<double> paired; // each round's ratio: its two starts run one right after the other
    QVector<double> emptyCpu;
    QVector<double> fullCpu;
    for (int round = 0; round < rounds; ++round) {
        const Start none = runChild(emptyHome.path(), {QString::fromLatin1(kStartOption)});
        const Start many = runChild(fullHome.path(), {QString::fromLatin1(kStartOption)});
        if (!none.ok || !many.ok)
            return 1;
        if (none.rows != 0 || many.rows != count) {
            std::fprintf(
                stderr, "listed %d and %d rows, expected 0 and %d\n", none.rows, many.rows, count);
            return 1;
        }
        std::printf("round %d: none %.1f ms (%.1f ms on a processor), %d measurements %.1f ms "
                    "(%.1f ms on a processor) (load %s)\n",
            round + 1, none.ms, none.cpuMs, count, many.ms, many.cpuMs,
            qPrintable(Bench::loadAverage()));
        std::fflush(stdout);
        empty.append(none.ms);
        full.append(many.ms);
        paired.append(many.ms / none.ms);
        emptyCpu.append(none.cpuMs);
        fullCpu.append(many.cpuMs);
    }
    const double none = median(empty);
    const double many = median(full);
    std::printf("start-up until the list is loaded (median of %d): none %.1f ms, %d measurements "
                "%.1f ms, ratio %.2f (aim <= 1.5); load average %s\n",
        rounds, none, count, many, many / none, qPrintable(Bench::loadAverage()));
    // On a loaded machine the times are mostly waits for a processor, which change from minute
    // to minute: the ratio of each round's two starts, and the processor time the starts took.
    std::printf("  round by round: median ratio %.2f; processor time (medians): none %.1f ms, %d "
                "measurements %.1f ms, ratio %.2f\n",
        median(paired), median(emptyCpu), count, median(fullCpu),
        median(fullCpu) / median(emptyCpu));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == kMakeOption || mode == kStartOption) {
        // The program's own settings identity, in the child's temporary home.
        QCoreApplication::setOrganizationName(QStringLiteral("Orvani"));
        Helper::getInstance()->setCompanyAndProduct(
            QStringLiteral("Orvani"), QStringLiteral("Orvani"));
        OrvaniHelper::getInstance()->setCompanyAndProduct(
            QStringLiteral("Orvani"), QStringLiteral("Orvani"));
        QApplication app(argc, argv);
        QLoggingCategory::setFilterRules(
            QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
        prepareSettings();
        if (mode == kMakeOption)
            return makeMeasurements(argc > 2 ? QByteArray(argv[2]).toInt() : 0);
        return startAndLoad();
    }
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: startupbench [count] [rounds]\n");
        return 2;
    }
    return runBenchmark(count, rounds);
}
