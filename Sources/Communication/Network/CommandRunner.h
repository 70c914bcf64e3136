#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QTimer;

// Runs one system command as a child process and returns what it printed: standard output, then
// standard error, as Latin-1 text up to the first zero byte. Waits at most `timeoutMs`, and gives
// up early when the calling thread is asked to stop (QThread::requestInterruption), so a thread
// that runs commands can always be ended within a short wait; a command given up is killed. A
// command not found on the path prints nothing and is never started. What a command prints is
// kept up to kMaxOutputBytes (both outputs together); a command that prints more is given up
// there like one whose time is over, and `onError` hears ReadError.
//
// The child is started without copying the program (posix_spawn, not fork): a fork
// write-protects every page of the program, and each page it writes afterwards costs a fault
// of its own. A reporter that pings once a second made a running upload pay about twice its
// page faults that way. `onError` hears of a command that could not be started, crashed or was
// given up.
namespace CommandRunner {
// Far more than the commands run here print (a ping, an interface list, a signal level).
constexpr int kMaxOutputBytes = 1 << 20;

QString run(const QString& program, const QStringList& arguments, int timeoutMs = 30000,
    const std::function<void(QProcess::ProcessError)>& onError = {});

// Gives a periodic command reporter, on its worker thread, its timer (started, ticking every
// intervalMs). It belongs to that thread and is deleted, and the pointer cleared, when the
// thread finishes.
void startPeriodic(
    QObject* owner, QTimer*& timer, int intervalMs, const std::function<void()>& onTick);
}
