/*
 * Runs a periodic job on a worker thread: init prepares, then a timer calls run, which can use
 * runCommand to wait for a command's output.
 */
#include "PeriodicCommandReporter.h"

#include "CommandRunner.h"
#include "Log/LoggingCategories.h"
#include "WorkerThread.h"

#include <QMetaEnum>
#include <QTimer>

PeriodicCommandReporter::PeriodicCommandReporter() = default;

PeriodicCommandReporter::~PeriodicCommandReporter()
{
    delete runTimer; // only left when the thread never ran or never ended
}

void PeriodicCommandReporter::registerWorkerThread(QThread* thread, QString threadName)
{
    workerThread = thread;
    WorkerThread::attach(this, thread, threadName, &PeriodicCommandReporter::init);
}

void PeriodicCommandReporter::init()
{
    prepare();
    // The first run comes one interval after this; a run that lasts longer delays the next tick,
    // as both share this thread.
    CommandRunner::startPeriodic(this, runTimer, int(kReportIntervalMs), [this] { run(); });
}

QString PeriodicCommandReporter::runCommand(const QString& program, const QStringList& arguments)
{
    // Blocks for up to 30 seconds of output; a failure reaches errorOccurred before this returns.
    return CommandRunner::run(program, arguments, 30000,
        [this](QProcess::ProcessError error) { errorOccurred(error); });
}

void PeriodicCommandReporter::errorOccurred(QProcess::ProcessError error)
{
    qCDebug(ovNet) << " error occured with scan process: "
                   << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(int(error));
}
