#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QTimer;

// Runs one system command on a process and returns what it printed: standard output, then
// standard error, as Latin-1 text up to the first zero byte. Waits at most `timeoutMs`, and gives
// up early when the calling thread is asked to stop (QThread::requestInterruption), so a thread
// that runs commands can always be ended within a short wait. A command not found on the path
// prints nothing and is never started.
namespace CommandRunner {
QString run(QProcess& process, const QString& program, const QStringList& arguments,
    int timeoutMs = 30000);

// Gives a periodic command reporter, on its worker thread, its process and its timer (started,
// ticking every intervalMs). Both belong to that thread and are deleted, and the pointers
// cleared, when the thread finishes.
void startPeriodic(QObject* owner, QProcess*& process, QTimer*& timer, int intervalMs,
    const std::function<void()>& onTick,
    const std::function<void(QProcess::ProcessError)>& onError);
}
