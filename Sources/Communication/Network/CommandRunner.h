#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Runs one system command on a process and returns what it printed: standard output, then
// standard error, as Latin-1 text up to the first zero byte. Waits at most `timeoutMs`, and gives
// up early when the calling thread is asked to stop (QThread::requestInterruption), so a thread
// that runs commands can always be ended within a short wait.
namespace CommandRunner {
QString run(QProcess& process, const QString& program, const QStringList& arguments,
    int timeoutMs = 30000);
}
