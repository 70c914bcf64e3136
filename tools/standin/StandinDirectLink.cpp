/*
 * Passes sensor output on through a signal and takes every chunk whole, so the base class never
 * waits for the peer; construction already attaches it.
 */
#include "StandinDirectLink.h"

#include "StandinProtocol.h"

namespace Standin {

StandinDirectLink::StandinDirectLink(StandinSensor* sensor, QObject* parent)
    : StandinLink(sensor, ConnectedUsb, parent)
{
    attachPeer();
}

qint64 StandinDirectLink::writeToPeer(const char* data, qint64 size)
{
    emit received(QByteArray(data, int(size)));
    return size;
}

} // namespace Standin
