#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace Standin {

// A pseudo-terminal pair in raw mode, as a USB serial port appears to the host: open() creates it
// and tells the path of the far side, which the host opens as a serial port. This end is
// non-blocking; received() carries what the host wrote, write() takes what fits. The pair keeps
// its far side open itself, so it survives the host closing and reopening the port; close()
// closes both sides, which the host sees as the port going away.
//
// The path handed out is not the terminal's own name but a link to it in a folder of this
// process, made for this opening alone and removed before the terminal closes. The system gives a
// closed terminal's name to the next process that asks for one: a host that still lists a port
// after it went away (a port list a test filled, a path in the environment) would open that other
// process's terminal and send it requests. Through the link it finds nothing instead.
class StandinPty : public QObject
{
    Q_OBJECT
public:
    explicit StandinPty(QObject* parent = nullptr);
    ~StandinPty() override;

    bool open(QString* error = nullptr);
    bool isOpen() const { return m_master >= 0; }
    // The link the host opens; it names nothing once the terminal is closed.
    QString path() const { return m_path; }
    // The terminal's own name (/dev/pts/N), which another process may hold after close().
    QString devicePath() const { return m_devicePath; }

    // Takes up to `size` bytes; returns how many (0: wait for writable()), -1 when closed.
    qint64 write(const char* data, qint64 size);
    // Bytes written but not yet read by the host.
    qint64 unread() const;
    void close();

signals:
    void received(const QByteArray& bytes);
    // The host can take bytes again after a write() returned 0.
    void writable();

private:
    void readAvailable();

    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QString m_devicePath;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
};

} // namespace Standin
