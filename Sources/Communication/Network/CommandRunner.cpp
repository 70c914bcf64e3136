#include "CommandRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace CommandRunner {

namespace {

// A pipe whose ends are closed when this goes.
struct Pipe
{
    int read = -1;
    int write = -1;
    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    ~Pipe()
    {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
};

enum class Drained { Open, Ended, Full };

// Appends what the pipe has, as long as `kept` (what both outputs hold) stays within the bound: a
// command that prints faster than it is read would otherwise keep this loop, and the memory it
// fills, going for ever.
Drained drain(int fd, QByteArray& into, int& kept)
{
    char buffer[4096];
    for (;;) {
        if (kept >= kMaxOutputBytes)
            return Drained::Full;
        const ssize_t got = ::read(fd, buffer, size_t(std::min(int(sizeof buffer), kMaxOutputBytes - kept)));
        if (got > 0) {
            into.append(buffer, int(got));
            kept += int(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && errno == EAGAIN ? Drained::Open : Drained::Ended;
    }
}

// Starts `path` with its output on the pipes' write ends and no input; the child's pid, or -1.
pid_t spawn(const QString& path, const QStringList& arguments, int out, int err)
{
    const QByteArray file = QFile::encodeName(path);
    QList<QByteArray> encoded {file};
    for (const QString& argument : arguments)
        encoded.append(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // The child starts with no signal blocked and every signal at its default, whatever this
    // thread blocks or the program handles.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed
        = posix_spawn(&pid, file.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

} // namespace

QString run(const QString& program, const QStringList& arguments, int timeoutMs,
    const std::function<void(QProcess::ProcessError)>& onError)
{
    const auto report = [&onError](QProcess::ProcessError error) {
        if (onError)
            onError(error);
    };
    // A command that is not installed is not started.
    const QString path = program.contains(QLatin1Char('/'))
        ? program
        : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return QString();
    Pipe out;
    Pipe err;
    if (!out.open() || !err.open()) {
        report(QProcess::FailedToStart);
        return QString();
    }
    const pid_t pid = spawn(path, arguments, out.write, err.write);
    out.closeWrite();
    err.closeWrite();
    if (pid < 0) {
        report(QProcess::FailedToStart);
        return QString();
    }
    ::fcntl(out.read, F_SETFL, O_NONBLOCK);
    ::fcntl(err.read, F_SETFL, O_NONBLOCK);

    QByteArray printed;
    QByteArray errors;
    int kept = 0;
    bool outOpen = true;
    bool errOpen = true;
    QElapsedTimer elapsed;
    elapsed.start();
    constexpr int sliceMs = 50;
    bool givenUp = false;
    bool tooMuch = false;
    const auto take = [&](int fd, QByteArray& into, bool& open) {
        const Drained state = drain(fd, into, kept);
        open = state == Drained::Open;
        tooMuch = tooMuch || state == Drained::Full;
    };
    while (outOpen || errOpen) {
        if (tooMuch || elapsed.elapsed() >= timeoutMs
            || QThread::currentThread()->isInterruptionRequested()) {
            givenUp = true; // whatever was printed so far is used
            break;
        }
        pollfd ends[2] = {{outOpen ? out.read : -1, POLLIN, 0}, {errOpen ? err.read : -1, POLLIN, 0}};
        if (::poll(ends, 2, sliceMs) < 0 && errno != EINTR)
            break;
        if (outOpen && ends[0].revents != 0)
            take(out.read, printed, outOpen);
        if (errOpen && ends[1].revents != 0)
            take(err.read, errors, errOpen);
    }
    givenUp = givenUp || tooMuch;
    int status = 0;
    if (givenUp || ::waitpid(pid, &status, WNOHANG) == 0) {
        // Its output is closed; a child that lingers (or was given up) gets a short grace only.
        QElapsedTimer grace;
        grace.start();
        while (!givenUp && ::waitpid(pid, &status, WNOHANG) == 0 && grace.elapsed() < 1000)
            QThread::msleep(5);
        if (givenUp || ::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            report(tooMuch ? QProcess::ReadError : givenUp ? QProcess::Timedout : QProcess::Crashed);
        }
    }
    if (!givenUp && WIFSIGNALED(status))
        report(QProcess::Crashed);
    QByteArray output = printed + errors;
    const int zero = output.indexOf('\0');
    if (zero >= 0)
        output.truncate(zero);
    return QString::fromLatin1(output);
}

void startPeriodic(
    QObject* owner, QTimer*& timer, int intervalMs, const std::function<void()>& onTick)
{
    timer = new QTimer();
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, owner, onTick);
    timer->start();
    QTimer** timerSlot = &timer;
    QObject::connect(QThread::currentThread(), &QThread::finished, owner,
        [timerSlot] {
            delete *timerSlot;
            *timerSlot = nullptr;
        },
        Qt::DirectConnection);
}

} // namespace CommandRunner
