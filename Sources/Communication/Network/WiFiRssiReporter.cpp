#include "WiFiRssiReporter.h"

#include "CommandRunner.h"

#include <QDebug>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

WiFiRssiReporter::WiFiRssiReporter(QString interfaceName)
    : InterfaceName(interfaceName)
{
}

WiFiRssiReporter::~WiFiRssiReporter()
{
    delete runTimer; // only left when the thread never ran or never ended
    delete scanProcess;
}

void WiFiRssiReporter::registerWorkerThread(QThread* thread, QString threadName)
{
    workerThread = thread;
    thread->setObjectName(threadName);
    connect(thread, &QThread::started, this, &WiFiRssiReporter::init);
    moveToThread(thread);
}

void WiFiRssiReporter::init()
{
    if (InterfaceName.isEmpty())
        tryToDetermineName();
    CommandRunner::startPeriodic(this, scanProcess, runTimer, int(kReportIntervalMs),
        [this] { run(); }, [this](QProcess::ProcessError error) { errorOccurred(error); });
}

QString WiFiRssiReporter::parseInterfaceName(const QString& output)
{
    // The whole name: predictable names go on after the first digits (wlp2s0, wlx00c0ffee00).
    static const QRegularExpression pattern(QStringLiteral("\\b(wl[a-z]+\\d[0-9a-z]*)"));
    const auto match = pattern.match(output);
    return match.hasMatch() ? match.captured(1) : QString();
}

double WiFiRssiReporter::parseSignalLevel(const QString& output)
{
    // "Signal level=70/100" (a fraction) or "Signal level=-45 dBm" (a level).
    static const QRegularExpression pattern(
        QStringLiteral("Signal level=(-?\\d+)(?:/(\\d+)|\\s*dBm)"));
    const auto match = pattern.match(output);
    if (!match.hasMatch())
        return 0.0;
    const int level = match.captured(1).toInt();
    const int scale = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
    return scale > 0 ? double(level) / scale : double(level);
}

void WiFiRssiReporter::tryToDetermineName()
{
    QProcess process;
    const QString output = CommandRunner::run(
        process, QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("show")});
    const QString name = parseInterfaceName(output);
    if (!name.isEmpty()) {
        InterfaceName = name;
        qDebug().noquote() << "found interface name: " + name;
    } else {
        qDebug() << "could not find interface name.";
    }
}

void WiFiRssiReporter::run()
{
    // Without a name iwconfig reports on every interface.
    const QStringList arguments
        = InterfaceName.isEmpty() ? QStringList() : QStringList{InterfaceName};
    const QString output = CommandRunner::run(*scanProcess, QStringLiteral("iwconfig"), arguments);
    emit newLinkQuality(parseSignalLevel(output));
}

void WiFiRssiReporter::errorOccurred(QProcess::ProcessError error)
{
    qDebug() << " error occured with scan process: "
             << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(int(error));
}
