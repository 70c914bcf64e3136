#pragma once

#include "FrameCutter.h"

#include <QByteArrayList>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

// Cuts the links' received bytes into frames on the transport thread, so that the interface
// manager's thread is handed whole frames instead of cutting them itself.
//
// Promises: each link's chunks are appended to that link's receive buffer in the order they
// come; every complete frame is cut off (FrameCutter) with the replies the link was last said to
// wait for, and handed on once, in order, with the chunk that completed it (`received`, one
// signal per chunk); what is left is bounded (FrameCutter::bound). Never touches the interface
// manager's maps, requests or devices: it knows links only by their identifiers.
//
// Threads: `take` runs on the thread the stage lives on (the transport thread, where the links
// emit their chunks); `setAwaited`, `clear`, `forget` and `cut` may be called from any thread.
// Its one mutex is a leaf.
class LinkReceiveStage : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The replies the link waits for from now on; the frames cut later are kept whole over
    // their data.
    void setAwaited(const QString& identifier, const FrameCutter::AwaitedReplies& awaited);
    // Drops what the link's buffer holds (an incomplete frame, noise).
    void clear(const QString& identifier);
    // The link is gone: its buffer and its replies go too.
    void forget(const QString& identifier);
    // Appends the chunk to the link's buffer and cuts the complete frames off it. `dropped`:
    // the bytes the bound then dropped.
    QByteArrayList cut(const QString& identifier, const QByteArray& chunk, int* dropped = nullptr);

public slots:
    // A link's chunk: cut, then handed on by `received`.
    void take(QString identifier, QByteArray chunk);

signals:
    void received(QString identifier, QByteArray chunk, QByteArrayList frames);

private:
    struct Link
    {
        QByteArray buffer;
        FrameCutter::AwaitedReplies awaited;
    };

    QMutex mutex;
    QHash<QString, Link> links;
};
