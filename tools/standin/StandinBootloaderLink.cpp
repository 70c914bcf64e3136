/*
 * Carries bytes between a pseudo-terminal and the boot loader and shuts the terminal down after a
 * reset. Answers collect in m_out and drain() writes them, driven by a zero timer or by the
 * terminal becoming writable again. Once a reset is asked for, drain() also polls until the host
 * has read the rest, then closes and emits closed().
 */
#include "StandinBootloaderLink.h"

namespace Standin {

StandinBootloaderLink::StandinBootloaderLink(quint64 serial, QObject* parent)
    : QObject(parent)
    , m_bootloader(serial, this)
    , m_random(1)
{
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &StandinBootloaderLink::drain);
    connect(&m_pty, &StandinPty::received, &m_bootloader, &StandinBootloader::receive);
    connect(&m_pty, &StandinPty::writable, this, [this]() {
        m_waiting = false;
        drain();
    });
    connect(&m_bootloader, &StandinBootloader::send, this, &StandinBootloaderLink::send);
    connect(&m_bootloader, &StandinBootloader::resetRequested, this, [this]() {
        m_closing = true;
        m_closingSince.start();
        m_quietChecks = 0;
        // If a drain is already due, by timer or by the writable signal, it will see m_closing by
        // itself.
        if (!m_drainTimer.isActive() && !m_waiting)
            m_drainTimer.start();
    });
}

bool StandinBootloaderLink::open(QString* error)
{
    return m_pty.open(error);
}

void StandinBootloaderLink::setMaxChunk(int maxChunk, quint32 seed)
{
    m_maxChunk = maxChunk;
    m_random.seed(seed);
}

void StandinBootloaderLink::send(const QByteArray& bytes)
{
    if (m_closing || !m_pty.isOpen())
        return;
    m_out += bytes;
    if (!m_drainTimer.isActive() && !m_waiting)
        m_drainTimer.start();
}

void StandinBootloaderLink::drain()
{
    if (m_closed)
        return;
    while (!m_out.isEmpty()) {
        qint64 size = m_out.size();
        // The upper bound of bounded() is exclusive, so the piece has 1 to m_maxChunk bytes.
        if (m_maxChunk > 0)
            size = qMin<qint64>(size, m_random.bounded(1, m_maxChunk + 1));
        const qint64 written = m_pty.write(m_out.constData(), size);
        if (written < 0) {
            m_out.clear();
            break;
        }
        // The terminal takes nothing more for now. The writable signal resumes the drain, and
        // until then send() merely queues.
        if (written == 0) {
            m_waiting = true;
            return;
        }
        m_out.remove(0, int(written));
        if (m_maxChunk > 0 && !m_out.isEmpty()) {
            m_drainTimer.start();
            return;
        }
    }
    if (!m_closing)
        return;
    // Closing the terminal throws away what the host has not read yet.
    const qint64 unread = m_pty.unread();
    // Three empty checks in a row, 10 ms apart, are needed; unread bytes in between start the
    // count again. kDrainGraceMs ends the wait if the host does not read.
    m_quietChecks = unread == 0 ? m_quietChecks + 1 : 0;
    if (m_pty.isOpen() && m_quietChecks < 3 && m_closingSince.elapsed() < kDrainGraceMs) {
        QTimer::singleShot(10, this, &StandinBootloaderLink::drain);
        return;
    }
    // Drains still pending return at the top because of this flag, so closed() is emitted once.
    m_closed = true;
    m_pty.close();
    emit closed();
}

} // namespace Standin
