#include "ParseDataStream.h"

#include "Communication/Flash/RadioPayload.h"
#include "Communication/Flash/SamplePacketSink.h"
#include "Datalayer/DeviceLookup.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSampleBlock.h"
#include "Log/LoggingCategories.h"
#include "RadioTagStreams.h"

#include <QDebug>
#include <QMutexLocker>

// The tracks of one call, taken from the map once. Each track's samples of the call are
// gathered and added in one go at the end (addAll), not one lock round per value. The blocks
// are the parser's spare ones while the call lasts, so that their room stays from page to page.
// Each block is prepared with its track's layout at the start of the call: a live listener
// that comes meanwhile gets its values from the next page or frame on. The reader takes the
// sink by its final type, so that a value is read without a call into the sink.
class ParseDataStream::TrackSink final : public SamplePacketSink
{
public:
    // For the packets of data: their values are read from its bytes.
    TrackSink(const QMap<quint8, QPointer<Track>>& map, std::vector<TrackSampleBlock>& spare,
        const QByteArray& data, int bytes, Renumbering& renumbering)
        : bytesOfData(reinterpret_cast<const uchar*>(data.constData()))
        , spare(spare)
        , renumbering(renumbering)
    {
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key() < SamplePacketReader::kMaxTracks && it.value())
                tracks[it.key()] = it.value().data();
        }
        // A call within a call (a radio payload parsed as a packet of its own) finds none.
        blocks.swap(spare);
        blocks.resize(SamplePacketReader::kMaxTracks);
        // The tracks' layouts, once per call rather than a look at the track per value, and room
        // for every sample the bytes can hold (each in a packet of its own), so that a value is
        // read without a check of the room.
        for (int i = 0; i < SamplePacketReader::kMaxTracks; ++i) {
            // An index without a track ends the reading at its first value: its block is never
            // read into, and is prepared anew once the index has a track.
            if (!tracks[i]) {
                widths[i] = -1;
                continue;
            }
            TrackSampleBlock& block = blocks[i];
            TrackChunk::prepareBlock(tracks[i], block);
            // The reader hands a value over only when its width in bytes is all there: a layout
            // of that width is read without a look at the bytes' end.
            widths[i] = int(tracks[i]->getTrackWidth());
            inBounds[i] = block.layoutBytes > 0 && block.layoutBytes == widths[i];
            block.makeRoom(
                qMax(bytes, 0) / (SamplePacketReader::kPacketHeaderBytes + block.layoutBytes) + 1);
        }
    }
    ~TrackSink()
    {
        for (TrackSampleBlock& block : blocks)
            block.clear();
        spare.swap(blocks);
    }
    TrackSink(const TrackSink&) = delete;
    TrackSink& operator=(const TrackSink&) = delete;
    // As when the call began, so that the reader's widths are the ones the blocks were
    // prepared with.
    int valueWidth(int index) const override { return widths[index]; }
    // Only for the data the sink was made for.
    Q_ALWAYS_INLINE void storeValue(
        int index, quint32 sampleNumber, const QByteArray& data, quint64& offset) override
    {
        Q_ASSERT(reinterpret_cast<const uchar*>(data.constData()) == bytesOfData);
        if (Q_UNLIKELY(!renumbering.decided))
            decideShift(sampleNumber);
        sampleNumber += renumbering.shift;
        TrackSampleBlock& block = blocks[size_t(index)];
        if (Q_LIKELY(inBounds[index] && block.readsLeft > 0)) {
            block.readInRoom(sampleNumber, bytesOfData + offset);
            offset += quint64(block.layoutBytes);
            return;
        }
        // The others with a copy of the offset, so that the reader's own stays in a register
        // (a reference handed to a call that is not inlined would keep it in memory).
        quint64 at = offset;
        if (Q_UNLIKELY(!block.read(sampleNumber, data, at)))
            storeOtherwise(index, sampleNumber, data, at);
        offset = at;
    }
    void addAll()
    {
        for (int i = 0; i < SamplePacketReader::kMaxTracks; ++i) {
            if (tracks[i])
                TrackChunk::addBlock(tracks[i], blocks[i]);
        }
    }

private:
    Q_NEVER_INLINE void decideShift(quint32 first)
    {
        Renumbering& r = renumbering;
        r.decided = true;
        // A first number past the stored ones keeps the device's numbering; so does a list
        // whose highest number leaves no room after it.
        if (r.stored && first <= r.storedUpTo && r.storedUpTo != 0xFFFFFFFFu)
            r.shift = r.storedUpTo + 1 - first;
        if (r.shift != 0)
            qCInfo(ovLive).noquote()
                << QStringLiteral("Stream of %1 starts at sample %2 over samples stored up to %3: "
                                  "numbered on from %4")
                       .arg(QString::number(serialOfTracks(), 16))
                       .arg(first)
                       .arg(r.storedUpTo)
                       .arg(r.storedUpTo + 1);
    }
    quint64 serialOfTracks() const
    {
        for (const Track* track : tracks) {
            if (track)
                return track->getDeviceSerial();
        }
        return 0;
    }

    // Apart from storeValue, whose every call then needs no more than the read itself.
    Q_NEVER_INLINE void storeOtherwise(
        int index, quint32 sampleNumber, const QByteArray& data, quint64& offset)
    {
        TrackSampleBlock& block = blocks[size_t(index)];
        if (block.makeMoreRoom() && block.read(sampleNumber, data, offset))
            return;
        TrackChunk::parseIntoBlock(tracks[index], block, sampleNumber, data, offset);
    }

    // data's bytes, taken once rather than from data at every value.
    const uchar* const bytesOfData;
    Track* tracks[SamplePacketReader::kMaxTracks] = {};
    int widths[SamplePacketReader::kMaxTracks] = {};
    bool inBounds[SamplePacketReader::kMaxTracks] = {};
    std::vector<TrackSampleBlock> blocks;
    std::vector<TrackSampleBlock>& spare;
    Renumbering& renumbering;
};

ParseDataStream::ParseDataStream(quint64 DeviceSerial, quint64 MeasurementId)
    : Message(DeviceSerial)
    , measurementID(MeasurementId)
{
}

void ParseDataStream::BeforeComposeHook() { }

bool ParseDataStream::ParsePacket(const QByteArray& data, quint64 offset, int length)
{
    QMutexLocker locker(&trackMutex);
    // The tracks belong to the followed list: held while samples go into them, so an unload
    // meanwhile leaves list and tracks to this parse. A list unloaded since it was announced
    // has no tracks left to write into.
    const TrackList::WriteHold hold(followedAnchor);
    if (followsList && !hold.isHeld()) {
        trackListGone = true;
        return false;
    }
    // What the list held before this stream's first value, looked at once (see
    // continueAfterStoredSamples).
    if (!renumbering.decided && !renumbering.looked && hold.isHeld() && followedList) {
        renumbering.looked = true;
        renumbering.stored = followedList->highestSampleNumber(&renumbering.storedUpTo);
    }
    TrackSink sink(localTrackMap, spareBlocks, data, length, renumbering);
    const bool stored = packetReader.parseInto(
        data, offset, length, SamplePacketReader::hasSampleCrc(getFirmwareRevision()), sink);
    sink.addAll();
    return stored;
}

void ParseDataStream::continueAfterStoredSamples()
{
    QMutexLocker locker(&trackMutex);
    renumbering = Renumbering();
    renumbering.decided = false;
}

void ParseDataStream::setFirmwareRevision(quint64 revision)
{
    QMutexLocker locker(&trackMutex);
    firmwareRevision = revision;
}

quint64 ParseDataStream::getFirmwareRevision()
{
    QMutexLocker locker(&trackMutex);
    // A device's firmware does not change during a measurement; once known, it is kept.
    if (firmwareRevision == 0)
        firmwareRevision = DeviceLookup::firmwareRevision(DeviceSerial);
    return firmwareRevision;
}

void ParseDataStream::setLocalTrack(quint8 index, Track* track)
{
    if (!track || index >= SamplePacketReader::kMaxTracks)
        return;
    {
        QMutexLocker locker(&trackMutex);
        localTrackMap[index] = track;
        tagTracksReady = true;
        tracksGiven = true;
    }
    connectBlobs({track});
    parsePendingTagPackets();
}

Track* ParseDataStream::getLocalTrack(quint8 index) const
{
    QMutexLocker locker(&trackMutex);
    return localTrackMap.value(index).data();
}

TrackList* ParseDataStream::getTrackList() const
{
    QMutexLocker locker(&trackMutex);
    return followedList.data();
}

void ParseDataStream::DeviceTrackListChanged(
    quint64 DeviceSerial, quint64 measurementID, TrackList* trackList)
{
    if (!trackList || DeviceSerial != this->DeviceSerial || measurementID != this->measurementID)
        return;
    QList<Track*> entered;
    bool newList = false;
    {
        QMutexLocker locker(&trackMutex);
        newList = followedList != trackList;
        if (newList) {
            // Entries of an earlier list point at tracks that are gone or no longer the
            // device's; a list made anew is being built from a header, so tag packets wait
            // until it is complete. The first list given with tracks in it was complete.
            const bool firstList = !followsList;
            followsList = true;
            followedList = trackList;
            followedAnchor = trackList->anchor();
            followedListComplete = false;
            // The list that was unloaded is no longer the one packets go into.
            trackListGone = false;
            localTrackMap.clear();
            entered = mapTrackList(trackList);
            tagTracksReady = firstList && !entered.isEmpty();
        } else {
            entered = mapTrackList(trackList);
        }
    }
    if (newList) {
        connect(trackList, &TrackList::complete, this, &ParseDataStream::trackListComplete,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
    connectBlobs(entered);
    parsePendingTagPackets();
}

void ParseDataStream::trackListComplete(TrackList* trackList)
{
    QList<Track*> entered;
    {
        QMutexLocker locker(&trackMutex);
        if (!trackList || trackList != followedList)
            return;
        entered = mapTrackList(trackList);
        tagTracksReady = true;
        followedListComplete = true;
    }
    connectBlobs(entered);
    parsePendingTagPackets();
    tracksCompleted();
}

bool ParseDataStream::allTracksEntered() const
{
    QMutexLocker locker(&trackMutex);
    return tracksGiven || followedListComplete;
}

QList<Track*> ParseDataStream::mapTrackList(TrackList* trackList)
{
    QList<Track*> entered;
    for (quint8 i = 0; i < SamplePacketReader::kMaxTracks; ++i) {
        if (Track* track = trackList->getTrackByIndex(i)) {
            localTrackMap[i] = track;
            entered.append(track);
        }
    }
    return entered;
}

void ParseDataStream::connectBlobs(const QList<Track*>& tracks)
{
    // Once per track, however often its list is announced.
    for (Track* track : tracks) {
        connect(track, &Track::foundBlob, this, &ParseDataStream::parseDecaBlob,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
}

bool ParseDataStream::tagTracksKnown() const
{
    if (!tagTracksReady)
        return false;
    for (const QPointer<Track>& track : localTrackMap) {
        if (track)
            return true;
    }
    return false;
}

void ParseDataStream::parsePendingTagPackets()
{
    // Under the lock throughout, so the waiting packets go in before any newer one.
    QMutexLocker locker(&trackMutex);
    if (pendingPackets.isEmpty() || !tagTracksKnown())
        return;
    QByteArrayList waiting;
    waiting.swap(pendingPackets);
    for (const QByteArray& packets : qAsConst(waiting))
        ParsePacket(packets, 0, packets.size());
}

void ParseDataStream::parseTagPackets(const QByteArray& packets)
{
    QMutexLocker locker(&trackMutex);
    if (tagTracksKnown()) {
        ParsePacket(packets, 0, packets.size());
        return;
    }
    if (pendingPackets.size() >= kMaxPendingTagPackets) {
        qCWarning(ovUpload) << "Radio packets of device" << QString::number(DeviceSerial, 16)
                            << "dropped: its tracks are still unknown after"
                            << kMaxPendingTagPackets << "payloads";
        return;
    }
    pendingPackets.append(packets);
}

int ParseDataStream::pendingTagPackets() const
{
    QMutexLocker locker(&trackMutex);
    return pendingPackets.size();
}

bool ParseDataStream::trackListWasUnloaded() const
{
    QMutexLocker locker(&trackMutex);
    return trackListGone;
}

quint32 ParseDataStream::getSamplesOutOfOrderCount() const
{
    QMutexLocker locker(&trackMutex);
    return packetReader.getSamplesOutOfOrderCount();
}

quint32 ParseDataStream::getPacketsDroppedByCrc() const
{
    QMutexLocker locker(&trackMutex);
    return packetReader.getPacketsDroppedByCrc();
}

void ParseDataStream::parseDecaBlob(QByteArray blob)
{
    RadioPayload payload;
    if (!RadioPayload::decode(blob, &payload) || payload.tagId == 0)
        return;
    RadioTagStreams* tags = RadioTagStreams::instance();
    const quint64 tagSerial = tags->tagSerial(measurementID, payload.tagId);
    if (tagSerial == 0)
        return;
    tags->stream(measurementID, tagSerial)->parseTagPackets(payload.packets);
}
