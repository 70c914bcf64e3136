#pragma once

#include "StandinLink.h"
#include "StandinPty.h"

namespace Standin {

// The sensor behind a pseudo-terminal, as a USB serial port appears to the host. open() creates
// the terminal pair and tells its path; the host opens that path as a serial port. The link
// keeps the far side open itself, so the terminal survives the host closing and reopening the
// port; dropping the link closes both sides, which the host sees as the port going away.
class StandinPtyLink : public StandinLink
{
    Q_OBJECT
public:
    explicit StandinPtyLink(StandinSensor* sensor, QObject* parent = nullptr);
    ~StandinPtyLink() override;

    bool open(QString* error = nullptr);
    QString path() const { return m_pty.path(); }
    QString devicePath() const { return m_pty.devicePath(); }

protected:
    qint64 writeToPeer(const char* data, qint64 size) override;
    void closePeer() override;
    qint64 unreadByPeer() const override;

private:
    StandinPty m_pty {this};
};

} // namespace Standin
