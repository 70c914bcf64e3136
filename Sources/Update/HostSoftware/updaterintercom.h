#pragma once

#include <QMap>
#include <QVariant>
#include <QtGlobal>

// What the host software and the external updater program exchange through their two shared
// memory segments: one map each, serialised with QDataStream (version Qt 5.12, big-endian).
// The external updater builds against this header; its numbers never change.
class UpdaterInterCom
{
public:
    enum InterComFields : quint16 {
        TemporaryDirectory = 0, // host → updater, QString: the extracted build's folder, with "/"
        BinDirectory = 1, // host → updater, QString: folder of the running executable, no "/"
        UpdaterLauncherOnline = 2, // updater → host, bool: the updater runs and sees the host
        UpdaterLauncherRequestShutdown = 3, // updater → host, bool: the host shall quit now
        HostConnected = 4, // host → updater, bool: always true
        HostBinary = 5, // host → updater, QString: absolute path of the running executable
    };

    typedef QMap<quint16, QVariant> interComMap;
};
