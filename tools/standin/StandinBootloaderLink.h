#pragma once

#include "StandinBootloader.h"
#include "StandinPty.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

namespace Standin {

// A stand-in boot loader behind a pseudo-terminal of its own, as the boot loader's USB serial
// port appears to the host. Its answers may be handed over in pieces of 1..n bytes, one piece per
// turn of the event loop, so that the host sees a line split over several reads. After the reset
// answer has been read by the host the terminal closes (the boot loader's port goes away) and
// closed() tells the owner to restart the sensor.
class StandinBootloaderLink : public QObject
{
    Q_OBJECT
public:
    explicit StandinBootloaderLink(quint64 serial, QObject* parent = nullptr);

    bool open(QString* error = nullptr);
    QString path() const { return m_pty.path(); }
    QString devicePath() const { return m_pty.devicePath(); }
    StandinBootloader& bootloader() { return m_bootloader; }
    const StandinBootloader& bootloader() const { return m_bootloader; }
    // 0: every answer in one write.
    void setMaxChunk(int maxChunk, quint32 seed = 1);

    // How long the closing waits for the host to read the reset answer.
    static constexpr int kDrainGraceMs = 2000;

signals:
    void closed();

private:
    void send(const QByteArray& bytes);
    void drain();

    StandinPty m_pty {this};
    StandinBootloader m_bootloader;
    QByteArray m_out;
    int m_maxChunk = 0;
    QRandomGenerator m_random;
    QTimer m_drainTimer {this};
    bool m_closing = false;
    bool m_closed = false;
    bool m_waiting = false;
    QElapsedTimer m_closingSince;
    int m_quietChecks = 0;
};

} // namespace Standin
