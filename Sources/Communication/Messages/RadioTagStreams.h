#pragma once

#include "ParseStreamTable.h"

#include <QObject>
#include <QPointer>

#include <atomic>

class MeasurementDirectory;
class ParseDataStream;
class TrackList;

// The parse streams of radio tags, one per (measurement, tag): a device that records the radio
// payloads of tags hands each payload to the stream of the tag it names. The tag is found by its
// one-byte radio address among the tags of the measurement's kits, and the stream takes its
// tracks from the measurement when it is loaded; both through the measurement directory the
// application object hands in at start. Streams are made on first use and live until the
// process ends.
//
// One object per process (instance()); used from the parser threads of several uploads at once:
// the stream table locks (see ParseStreamTable), the directory is set before any upload runs.
// The screens' facade (OrvaniHelper) forwards its radio-tag lookups here.
class RadioTagStreams : public QObject
{
    Q_OBJECT
public:
    static RadioTagStreams* instance();

    // The directory whose measurements the lookups search; null ends the lookups. The streams
    // follow the track lists it announces ("DeviceTrackListChanged(quint64,quint64,TrackList*)",
    // when it has that signal), called in the announcing thread.
    void setMeasurementDirectory(MeasurementDirectory* directory);

    // The device's track list in the loaded measurement of that id (made when the device has
    // none); null when the measurement is not loaded.
    TrackList* loadedTrackList(quint64 measurementId, quint64 deviceSerial) const;
    // The stream of a device in a measurement, made on first use (with the device's track list
    // when the measurement is loaded). Never null.
    ParseDataStream* stream(quint64 measurementId, quint64 deviceSerial);
    // The serial of the first tag, in kit order and then tag order, among the kits of the loaded
    // measurement whose radio address is tagId; 0 when none has it or the measurement is not
    // loaded.
    quint64 tagSerial(quint64 measurementId, quint8 tagId) const;

public slots:
    // A device's changed track list, handed to the device's stream when it has one: a tag's
    // list made anew (its upload started again) is followed by the stream.
    void deviceTrackListChanged(quint64 deviceSerial, quint64 measurementId, TrackList* trackList);

private:
    RadioTagStreams() = default;
    ~RadioTagStreams() override;

    std::atomic<MeasurementDirectory*> directory {nullptr};
    QPointer<QObject> directoryObject;
    ParseStreamTable<ParseDataStream> streams;
};
