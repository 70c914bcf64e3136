/*
 * Joins a StandinPty to StandinLink: bytes and write readiness from the terminal go to the
 * inherited slots, and the peer overrides forward to the terminal.
 */
#include "StandinPtyLink.h"

#include "StandinProtocol.h"

namespace Standin {

StandinPtyLink::StandinPtyLink(StandinSensor* sensor, QObject* parent)
    : StandinLink(sensor, ConnectedUsb, parent)
{
    connect(&m_pty, &StandinPty::received, this, &StandinPtyLink::receive);
    connect(&m_pty, &StandinPty::writable, this, &StandinPtyLink::peerWritable);
}

StandinPtyLink::~StandinPtyLink()
{
    // Done here because a base class destructor can no longer reach this override.
    closePeer();
}

bool StandinPtyLink::open(QString* error)
{
    // A repeated open() must not attach the peer twice.
    if (m_pty.isOpen())
        return true;
    if (!m_pty.open(error))
        return false;
    attachPeer();
    return true;
}

qint64 StandinPtyLink::writeToPeer(const char* data, qint64 size)
{
    return m_pty.write(data, size);
}

qint64 StandinPtyLink::unreadByPeer() const
{
    return m_pty.unread();
}

void StandinPtyLink::closePeer()
{
    m_pty.close();
}

} // namespace Standin
