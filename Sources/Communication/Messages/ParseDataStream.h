#pragma once

#include "Communication/Flash/SamplePacketReader.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSampleBlock.h"
#include "Message.h"

#include <QByteArrayList>
#include <QMap>
#include <QMutex>
#include <QPointer>

#include <vector>

class Track;
class TrackList;

// Parses sample packets of one device into the tracks of one measurement: the flash page
// uploads and the live stream derive from it, and a standalone one per (measurement, device)
// parses the packets of a radio tag out of the payloads other devices recorded. It is never
// sent.
//
// Bit i of a packet's flags means local track i: the i-th transmitted track of the device's
// track list in the measurement, which the measurement controller builds from the recording
// header and announces with DeviceTrackListChanged. A track of radio payloads has each payload
// handed to parseDecaBlob() in the thread that parses the page or frame, so no payload is left
// waiting in a queue when an upload reports done. Whether packets carry a sample CRC depends on the device's
// firmware revision: the one set with setFirmwareRevision(), else the device record's (looked
// up until it is known).
//
// A tag's stream (RadioTagStreams::stream) parses packets out of other devices'
// payloads; they wait while the tag's tracks are not known: until its track list is complete
// (the list's complete()), or from the start when the list it was first given held tracks
// already. A list that replaces the one followed (the tag uploaded again) is followed in its
// place, and packets wait again until it is complete.
//
// The tracks are not owned; an entry whose track is deleted is dropped. The followed list is
// held (TrackList::WriteHold) while a packet is parsed into its tracks; once it has been
// unloaded, packets are parsed into nothing and trackListWasUnloaded() says so.
class ParseDataStream : public Message
{
    Q_OBJECT
public:
    // Tag packets kept while a tag's tracks are not known yet.
    static constexpr int kMaxPendingTagPackets = 100000;

    ParseDataStream(quint64 DeviceSerial, quint64 MeasurementId);
    void BeforeComposeHook() override;

    // Parses the packets in [offset, offset + length) of data into the tracks; true when at
    // least one value went to a track.
    bool ParsePacket(const QByteArray& data, quint64 offset, int length);
    static bool packetLengthReached(quint64 offset, quint64 startOffset, quint64 length)
    {
        return offset - startOffset >= length;
    }

    // The first twelve characters of the device's firmware text as a number; revisions later
    // than 170704000000 add a sample CRC to every packet.
    void setFirmwareRevision(quint64 revision);
    quint64 getFirmwareRevision();

    void setMeasurementId(quint64 MeasurementId) { measurementID = MeasurementId; }
    quint64 getMeasurementId() const { return measurementID; }

    // Maps local track index (0 to 15) to a track and connects the track's radio payloads to
    // this parser (once per track). Tag packets that waited for the tracks are parsed now.
    void setLocalTrack(quint8 index, Track* track);
    // The track list followed (the one last announced for this parser's device); null before.
    TrackList* getTrackList() const;
    Track* getLocalTrack(quint8 index) const;

    // A tag's packets out of a radio payload, for the standalone parser of that tag: parsed at
    // once when the tag's tracks are known, otherwise kept until they are, so the order of the
    // uploads does not lose radio samples.
    void parseTagPackets(const QByteArray& packets);
    int pendingTagPackets() const;

    // The followed track list was unloaded: nothing parsed since went anywhere. A list
    // followed afterwards starts the answer anew.
    bool trackListWasUnloaded() const;

    quint32 getSamplesOutOfOrderCount() const;
    quint32 getPacketsDroppedByCrc() const;

public slots:
    // When serial and measurement are this parser's: local index i becomes the list's i-th
    // track; an index the list does not reach keeps its earlier track, unless the list is not
    // the one followed so far (then the map starts anew).
    void DeviceTrackListChanged(quint64 DeviceSerial, quint64 measurementID, TrackList* trackList);
    // The followed list holds all the device's tracks: waiting tag packets are parsed.
    void trackListComplete(TrackList* trackList);
    void parseDecaBlob(QByteArray blob);

protected:
    // Every track the packets may flag is entered: the followed list was announced complete, or
    // the tracks were given by index (setLocalTrack). A list built from a header gets its tracks
    // one announcement at a time, and a packet that flags a track not yet entered is lost whole.
    bool allTracksEntered() const;
    // The followed list was announced complete; runs in the thread that announced it.
    virtual void tracksCompleted() { }
    // For a stream that may go on into tracks that hold samples already (a live stream started
    // again into the same measurement): a device numbers each stream where it likes (from 0,
    // as a rule), and a number that a track holds would put two samples, of two stretches,
    // under one number. When the stream's first sample number is not past the highest one the
    // followed list holds, every number of the stream is moved on by the same amount, so that
    // the stream goes on right after what is stored and the device's tracks stay aligned.
    void continueAfterStoredSamples();

    quint64 measurementID = 0;
    QMap<quint8, QPointer<Track>> localTrackMap;
    quint64 firmwareRevision = 0;

private:
    class TrackSink;

    // Enters the list's tracks; the caller holds trackMutex. Returns the tracks entered.
    QList<Track*> mapTrackList(TrackList* trackList);
    void connectBlobs(const QList<Track*>& tracks);
    // Parses the waiting tag packets when the tag's tracks are known.
    void parsePendingTagPackets();
    bool tagTracksKnown() const;

    // Guards the track map, the reader and the waiting tag packets: the standalone parsers are
    // fed from the threads of several uploads.
    mutable QMutex trackMutex {QMutex::Recursive};
    SamplePacketReader packetReader;
    // The per-track blocks of the last call, emptied, with their room (see TrackSink).
    std::vector<TrackSampleBlock> spareBlocks;
    QByteArrayList pendingPackets;
    QPointer<TrackList> followedList;
    // The followed list's anchor: the write hold is taken through it, since the track thread
    // may delete the list at any moment while no writer holds it.
    std::shared_ptr<TrackList::Anchor> followedAnchor;
    bool followsList = false;
    bool tagTracksReady = false;
    bool tracksGiven = false; // setLocalTrack was used
    bool followedListComplete = false;
    bool trackListGone = false;
    // Under trackMutex; see continueAfterStoredSamples. The shift is fixed at the stream's
    // first stored value (decided), from what the list held before it (stored, storedUpTo).
    struct Renumbering
    {
        bool decided = true;
        bool looked = false;
        bool stored = false;
        quint32 storedUpTo = 0;
        quint32 shift = 0;
    };
    Renumbering renumbering;
};
