#include "CommandRunner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace CommandRunner {

QString run(QProcess& process, const QString& program, const QStringList& arguments, int timeoutMs)
{
    // A command that is not installed is not started: starting it forks the whole program, and
    // Qt then blocks this thread until that copy has gone, which for a large process on a busy
    // machine takes seconds, once a period, and holds up the thread's end.
    if (!program.contains(QLatin1Char('/')) && QStandardPaths::findExecutable(program).isEmpty())
        return QString();
    process.start(program, arguments, QIODevice::ReadOnly);
    QElapsedTimer elapsed;
    elapsed.start();
    constexpr int sliceMs = 50;
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(sliceMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (elapsed.elapsed() >= timeoutMs || QThread::currentThread()->isInterruptionRequested()) {
            break; // whatever was printed so far is used
        }
    }
    QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    const int zero = output.indexOf('\0');
    if (zero >= 0)
        output.truncate(zero);
    return QString::fromLatin1(output);
}

void startPeriodic(QObject* owner, QProcess*& process, QTimer*& timer, int intervalMs,
    const std::function<void()>& onTick,
    const std::function<void(QProcess::ProcessError)>& onError)
{
    process = new QProcess();
    QObject::connect(process, &QProcess::errorOccurred, owner, onError);
    timer = new QTimer();
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, owner, onTick);
    timer->start();
    QProcess** processSlot = &process;
    QTimer** timerSlot = &timer;
    QObject::connect(QThread::currentThread(), &QThread::finished, owner,
        [processSlot, timerSlot] {
            delete *timerSlot;
            *timerSlot = nullptr;
            delete *processSlot;
            *processSlot = nullptr;
        },
        Qt::DirectConnection);
}

} // namespace CommandRunner
