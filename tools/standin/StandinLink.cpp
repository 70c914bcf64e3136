/*
 * Moves requests from the peer through the reader to the sensor, and gathers replies and pushed
 * bytes in one output buffer. send and dropWhenDrained only arm a timer; drain does the writing,
 * and stops until peerWritable when the peer takes nothing. A subclass must call attachPeer before
 * receive has any effect. A drop blocks new input and pushes at once, but lets the bytes already
 * queued leave before the connection closes.
 */
#include "StandinLink.h"

#include "StandinLog.h"
#include "StandinSensor.h"

namespace Standin {

StandinLink::StandinLink(StandinSensor* sensor, quint8 interfaceBit, QObject* parent)
    : QObject(parent)
    , m_sensor(sensor)
    , m_interfaceBit(interfaceBit)
    , m_random(1)
{
    m_drainTimer.setSingleShot(true);
    // A zero interval fires on a later turn of the event loop, so bytes queued in the same turn
    // can go out together.
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &StandinLink::drain);
    m_shortFrameTimer.setSingleShot(true);
    m_shortFrameTimer.setInterval(kShortFrameWaitMs);
    connect(&m_shortFrameTimer, &QTimer::timeout, this, [this]() { answer(true); });
    connect(sensor, &StandinSensor::pushed, this, [this](const QByteArray& bytes) {
        if (m_attached && !m_dropPending)
            send(bytes);
    });
    connect(sensor, &StandinSensor::dropLinksRequested, this, [this]() {
        // Set for good: no later attach clears it.
        m_sensorGone = true;
        dropWhenDrained();
    });
}

StandinLink::~StandinLink()
{
    if (m_attached && m_sensor)
        m_sensor->removeLink(m_interfaceBit);
}

StandinSensor* StandinLink::sensor() const
{
    return m_sensor.data();
}

void StandinLink::setShaping(const Shaping& shaping)
{
    m_shaping = shaping;
    m_random.seed(shaping.seed);
}

void StandinLink::attachPeer()
{
    if (m_attached)
        return;
    m_attached = true;
    m_dropPending = false;
    // A half-received request or unsent bytes from the previous connection must not leak into this
    // one.
    m_reader = StandinRequestReader();
    m_out.clear();
    if (m_sensor)
        m_sensor->addLink(m_interfaceBit);
}

void StandinLink::detachPeer()
{
    if (!m_attached)
        return;
    m_attached = false;
    m_dropPending = false;
    m_waitingForPeer = false;
    m_out.clear();
    m_drainTimer.stop();
    m_shortFrameTimer.stop();
    if (m_sensor)
        m_sensor->removeLink(m_interfaceBit);
    // Emitted last, when the state is already reset, so a handler may attach again.
    emit detached();
}

void StandinLink::receive(const QByteArray& bytes)
{
    if (!m_attached || m_dropPending || !m_sensor)
        return;
    m_reader.append(bytes);
    answer(false);
}

void StandinLink::answer(bool takeShort)
{
    m_shortFrameTimer.stop();
    Request request;
    // The state is tested again on each pass, since handling one request can start a drop, which
    // leaves the remaining requests unanswered.
    while (m_attached && !m_dropPending && m_sensor && m_reader.next(&request, takeShort)) {
        const StandinSensor::Reply reply = m_sensor->handleRequest(request);
        send(reply.bytes);
        if (reply.dropLink)
            dropWhenDrained();
    }
    if (m_attached && !m_dropPending && m_reader.hasShortCandidate())
        m_shortFrameTimer.start();
}

void StandinLink::send(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_out += bytes;
    if (m_out.size() > kMaxPending) {
        qCDebug(lcStandin) << "peer does not read; dropping" << m_out.size() - kMaxPending
                           << "bytes";
        m_out.remove(0, m_out.size() - kMaxPending);
    }
    if (!m_waitingForPeer && !m_drainTimer.isActive())
        m_drainTimer.start();
}

void StandinLink::drain()
{
    if (!m_attached)
        return;
    while (!m_out.isEmpty()) {
        qint64 size = m_out.size();
        // The upper bound is exclusive: maxChunk 5 draws 1 to 5.
        if (m_shaping.maxChunk > 0)
            size = qMin<qint64>(size, m_random.bounded(1, m_shaping.maxChunk + 1));
        const qint64 written = writeToPeer(m_out.constData(), size);
        if (written < 0) {
            detachPeer();
            return;
        }
        if (written == 0) {
            m_waitingForPeer = true;
            return;
        }
        m_out.remove(0, int(written));
        if (m_shaping.maxChunk > 0 && !m_out.isEmpty()) {
            // One chunk per turn of the event loop, so the peer sees them one by one.
            m_drainTimer.start();
            return;
        }
    }
    if (m_dropPending) {
        // An unread count of -1 closes at once. Otherwise closing takes three checks of zero in a
        // row, about 10 ms apart, and any bytes still unread start the count over; once
        // kDropGraceMs has passed since the drop was requested, it closes regardless.
        const qint64 unread = unreadByPeer();
        m_quietChecks = unread == 0 ? m_quietChecks + 1 : 0;
        if (unread >= 0 && m_quietChecks < 3 && m_dropSince.elapsed() < kDropGraceMs) {
            QTimer::singleShot(10, this, &StandinLink::drain);
            return;
        }
        closePeer();
        detachPeer();
    }
}

void StandinLink::peerWritable()
{
    m_waitingForPeer = false;
    drain();
}

void StandinLink::dropWhenDrained()
{
    if (!m_attached)
        return;
    m_dropPending = true;
    m_dropSince.start();
    m_quietChecks = 0;
    // With a waiting peer, peerWritable resumes the drain instead.
    if (!m_waitingForPeer && !m_drainTimer.isActive())
        m_drainTimer.start();
}

} // namespace Standin
