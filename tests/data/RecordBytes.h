#pragma once

#include "Datalayer/RecordStream.h"

#include <QByteArray>
#include <QDataStream>

#include <functional>

// Bytes written with the stream settings of record files, for building fixtures by hand.
inline QByteArray recordBytes(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    RecordStream::prepare(stream);
    write(stream);
    return bytes;
}
