#pragma once

#include "Update/Firmware/USBcommunication.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Helpers of the flashing tests.
namespace FlashTest {

// How many descriptors of this process are open on the terminal `device` (a pseudo-terminal's far
// side by its own name, not the link the host is given): the stand-in keeps one itself, so a port
// the host holds open counts two.
inline int openCount(const QString& device)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device)
            ++count;
    }
    return count;
}

// Intervals of the flashing for tests: short polls, 5 sends of a packet, waits that a loaded
// machine still meets.
inline USBcommunication::Timing shortTiming()
{
    USBcommunication::Timing t;
    t.readyPollMs = 50;
    t.ackTimeoutMs = 1000;
    t.resetPollMs = 50;
    t.readyTimeoutMs = 5000;
    t.maxPacketTries = 5;
    t.transferDoneTimeoutMs = 5000;
    t.resetTimeoutMs = 5000;
    return t;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace FlashTest
