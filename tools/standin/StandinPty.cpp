/*
 * Creates a pseudo-terminal pair, publishes its far side through a symbolic link and moves bytes
 * between it and Qt signals. open() builds the pair step by step and undoes it through close()
 * when a step fails. Incoming bytes travel from the read notifier through readAvailable() to
 * received(). Outgoing ones go straight through write(), and writable() tells the caller when to
 * try again after a full buffer.
 */
#include "StandinPty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace Standin {

namespace {
// The folder of this process's links, removed with what is left in it when the process ends.
const QTemporaryDir& linkFolder()
{
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/orvani-pty-XXXXXX"));
    return folder;
}

// A name of its own for every opening, also when the system hands out a terminal name again.
std::atomic<int> s_openings {0};
} // namespace

StandinPty::StandinPty(QObject* parent)
    : QObject(parent)
{
}

StandinPty::~StandinPty()
{
    close();
}

bool StandinPty::open(QString* error)
{
    // The message is built before close(), whose system calls may overwrite errno. close() copes
    // with a half-built pair, as it skips whatever is not open yet.
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(
                QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        close();
        return false;
    };
    if (m_master >= 0)
        return true;
    // close() leaves both paths readable. Clearing them here keeps a failed opening from reporting
    // or unlinking the previous one.
    m_path.clear();
    m_devicePath.clear();
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return fail("unlockpt");
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_devicePath = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_slave < 0)
        return fail("open");
    const QTemporaryDir& folder = linkFolder();
    if (!folder.isValid()) {
        errno = ENOENT;
        return fail("link folder");
    }
    // The third opening in this process, on /dev/pts/7, gets the link name pts7-3.
    const QString link = folder.filePath(
        QStringLiteral("pts%1-%2").arg(QFileInfo(m_devicePath).fileName()).arg(++s_openings));
    if (::symlink(name, QFile::encodeName(link).constData()) != 0)
        return fail("symlink");
    // Set only once the link exists, so close() has nothing to unlink after an earlier failure.
    m_path = link;
    // Binary bytes must pass untouched: no echo, no line editing, no newline translation.
    termios raw;
    if (tcgetattr(m_slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
    }
    // readAvailable() reads until a read fails; without O_NONBLOCK it would hang on the emptied
    // terminal.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &StandinPty::readAvailable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // An idle terminal is nearly always writable, so an enabled notifier would fire without pause.
    // write() arms it for a single signal after taking nothing.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this]() {
        m_writeNotifier->setEnabled(false);
        emit writable();
    });
    return true;
}

void StandinPty::readAvailable()
{
    char buffer[4096];
    QByteArray bytes;
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (!bytes.isEmpty())
        emit received(bytes);
}

qint64 StandinPty::write(const char* data, qint64 size)
{
    if (m_master < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::write(m_master, data, size_t(size));
        // A partial count arms nothing: the caller must offer the rest again, and only a call that
        // returns 0 leads to writable().
        if (n >= 0) {
            if (n == 0)
                m_writeNotifier->setEnabled(true);
            return n;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_writeNotifier->setEnabled(true);
            return 0;
        }
        return -1;
    }
}

qint64 StandinPty::unread() const
{
    // Bytes written to the master wait in the slave's input queue, so the count is asked there.
    int pending = 0;
    if (m_slave < 0 || ioctl(m_slave, FIONREAD, &pending) != 0)
        return 0;
    return pending;
}

void StandinPty::close()
{
    // The link goes first: from then on the host finds nothing under the path, whoever gets the
    // terminal's name next.
    if (m_master >= 0 && !m_path.isEmpty())
        ::unlink(QFile::encodeName(m_path).constData());
    // The notifiers go before the descriptors they watch, since a closed descriptor number may be
    // reused at once.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = -1;
    m_master = -1;
}

} // namespace Standin
