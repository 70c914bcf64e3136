#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>

class TrackList;

// The parse streams of radio-tag data, one per measurement and device. Radio payloads name the
// tag they carry samples for, and the parser of every device that forwards such payloads asks
// here for the tag's stream, so the table is used from several parser threads at once: every
// access holds its mutex. A new stream is handed its device's track list before any other
// thread can see it, so no payload is parsed into a stream without tracks because of a race.
//
// Stream is the parser class: constructed from (device serial, measurement id), given its
// tracks with DeviceTrackListChanged(serial, measurement id, list), a QObject (deleteLater).
// The table owns its streams: those still listed go with it.
// Lock order: the table's mutex comes before the measurement's and the track list's locks
// (the track list lookup runs under it).
template <typename Stream> class ParseStreamTable
{
public:
    // The device's track list in the loaded measurement, or null when it is not loaded.
    using TrackListLookup = std::function<TrackList*(quint64 measurementId, quint64 deviceSerial)>;

    ParseStreamTable() = default;
    ParseStreamTable(const ParseStreamTable&) = delete;
    ParseStreamTable& operator=(const ParseStreamTable&) = delete;
    // The program's table goes at its very end, when no parser runs any more and no event loop
    // is left to carry out a deferred deletion: the streams are deleted at once.
    ~ParseStreamTable() { qDeleteAll(streams); }

    // "<measurement>_<device>", both in lower-case hex.
    static QString key(quint64 measurementId, quint64 deviceSerial)
    {
        return QString::number(measurementId, 16) + QLatin1Char('_')
            + QString::number(deviceSerial, 16);
    }

    // The stream of the device in the measurement, made on first use. A stream made while its
    // measurement is not loaded gets no track list from here.
    Stream* get(quint64 measurementId, quint64 deviceSerial, const TrackListLookup& trackLists)
    {
        const QString streamKey = key(measurementId, deviceSerial);
        QMutexLocker locker(&mutex);
        if (Stream* stream = streams.value(streamKey))
            return stream;
        auto* stream = new Stream(deviceSerial, measurementId);
        if (TrackList* list = trackLists ? trackLists(measurementId, deviceSerial) : nullptr)
            stream->DeviceTrackListChanged(deviceSerial, measurementId, list);
        streams.insert(streamKey, stream);
        return stream;
    }

    // The stream of the device in the measurement when there is one; never makes one.
    Stream* find(quint64 measurementId, quint64 deviceSerial) const
    {
        QMutexLocker locker(&mutex);
        return streams.value(key(measurementId, deviceSerial));
    }

    // Lets every stream go (deferred) and empties the table.
    void clear()
    {
        QHash<QString, Stream*> taken;
        {
            QMutexLocker locker(&mutex);
            taken.swap(streams);
        }
        for (Stream* stream : qAsConst(taken))
            stream->deleteLater();
    }

    int size() const
    {
        QMutexLocker locker(&mutex);
        return streams.size();
    }

private:
    mutable QMutex mutex;
    QHash<QString, Stream*> streams;
};
