#pragma once

#include "StandinLink.h"

namespace Standin {

// A link without a transport, for tests that put the host's receive path and a stand-in sensor
// in one process: the host hands its frames to write(), and gets what the sensor sends through
// the signal received(), in the chunks the shaping gives, one per turn of the event loop.
class StandinDirectLink : public StandinLink
{
    Q_OBJECT
public:
    explicit StandinDirectLink(StandinSensor* sensor, QObject* parent = nullptr);

    // Bytes from the host to the sensor.
    void write(const QByteArray& bytes) { receive(bytes); }
    // Connects the link again after a drop (as a replugged cable would).
    void reattach() { attachPeer(); }

signals:
    void received(const QByteArray& chunk);

protected:
    qint64 writeToPeer(const char* data, qint64 size) override;
    void closePeer() override { }
};

} // namespace Standin
