#pragma once

#include "StandinRequestReader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace Standin {

class StandinSensor;

// A link between one stand-in sensor and the host: it cuts the host's requests out of the bytes
// it receives, lets the sensor answer, and writes replies and pushed bytes back. Like a real
// link it may hand the bytes over in chunks of any size, and several replies (or a reply and
// live-stream bytes) travel joined when they are produced together.
class StandinLink : public QObject
{
    Q_OBJECT
public:
    struct Shaping
    {
        int maxChunk = 0; // 0: write whatever is waiting at once; n: chunks of 1..n bytes
        quint32 seed = 1; // chunk sizes are drawn from this seed, so a run can be repeated
    };

    StandinLink(StandinSensor* sensor, quint8 interfaceBit, QObject* parent = nullptr);
    ~StandinLink() override;

    void setShaping(const Shaping& shaping);
    StandinSensor* sensor() const;
    bool isAttached() const { return m_attached; }
    qint64 pendingBytes() const { return m_out.size(); }

    // More than this waiting for a peer that does not read is dropped from the front.
    static constexpr int kMaxPending = 16 * 1024 * 1024;
    // A request still incomplete after this quiet time is taken as it is (see
    // StandinRequestReader).
    static constexpr int kShortFrameWaitMs = 50;
    // How long a drop waits for the peer to read what was sent before it.
    static constexpr int kDropGraceMs = 2000;

signals:
    // The peer connection ended (dropped by the sensor, or closed by the peer).
    void detached();

protected:
    // Called by a subclass when its peer connection starts and ends.
    void attachPeer();
    void detachPeer();
    // Bytes that arrived from the peer.
    void receive(const QByteArray& bytes);
    // Writes up to `size` bytes; returns how many were taken (0: try again when writable).
    virtual qint64 writeToPeer(const char* data, qint64 size) = 0;
    virtual void closePeer() = 0;
    // Bytes written but not yet taken by the peer, or -1 where the link cannot tell. Closing a
    // pseudo-terminal throws away what the peer has not read, so a drop first waits (a while)
    // until several checks in a row find nothing unread.
    virtual qint64 unreadByPeer() const { return -1; }
    // A subclass whose writeToPeer returned 0 calls this when the peer can take bytes again.
    void peerWritable();
    // True when the sensor asked to go away (power off): a bridge then stays away.
    bool sensorGone() const { return m_sensorGone; }

private:
    void send(const QByteArray& bytes);
    void answer(bool takeShort);
    void drain();
    void dropWhenDrained();

    QPointer<StandinSensor> m_sensor;
    quint8 m_interfaceBit;
    bool m_attached = false;
    bool m_dropPending = false;
    bool m_waitingForPeer = false;
    bool m_sensorGone = false;
    StandinRequestReader m_reader;
    QByteArray m_out;
    Shaping m_shaping;
    QRandomGenerator m_random;
    QTimer m_drainTimer {this}; // children, so that moveToThread takes them along
    QTimer m_shortFrameTimer {this};
    QElapsedTimer m_dropSince;
    int m_quietChecks = 0;
};

} // namespace Standin
