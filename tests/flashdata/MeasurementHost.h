#pragma once

// Host measurements for the parsing tests: what the measurement controller does with the
// header reports (the device's track list in the measurement, built track by track, announced
// after every track, completed at the end), and a radio player kit that carries tags.

#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/TrackList.h"

#include <QObject>

#include <memory>
#include <vector>

namespace FlashTest {

class MeasurementHost : public QObject, public MeasurementDirectory
{
    Q_OBJECT
public:
    Measurement* add(quint64 id)
    {
        measurements.emplace_back(new Measurement(nullptr, id));
        return measurements.back().get();
    }
    Measurement* find(quint64 id) const
    {
        for (const auto& m : measurements) {
            if (m->getMeasurementID() == id)
                return m.get();
        }
        return nullptr;
    }
    QObject* getMeasurementOnHostById(quint64 id) override { return find(id); }
    StandardModel* getMeasurementsOnDeviceModel(quint64) override { return nullptr; }

    // The reports of a header go to this host; the lists it announces go to the parser.
    void follow(ParseHeader* header)
    {
        connect(header, &ParseHeader::BaseFrequencyFound, this, &MeasurementHost::BaseFrequencyFound);
        connect(header, &ParseHeader::DeviceTrackFound, this, &MeasurementHost::DeviceTrackFound);
        connect(header, &ParseHeader::deviceTracksComplete, this, &MeasurementHost::trackListComplete);
    }
    void feed(ParseDataStream* parser)
    {
        connect(this, &MeasurementHost::DeviceTrackListChanged, parser,
            &ParseDataStream::DeviceTrackListChanged, Qt::DirectConnection);
    }

    // The device's tracks in list order.
    static QVector<Track*> tracksOf(TrackList* list)
    {
        QVector<Track*> tracks;
        for (quint8 i = 0; list && i < list->numberOfTracks(); ++i)
            tracks.append(list->getTrackByIndex(i));
        return tracks;
    }

    ~MeasurementHost() override
    {
        for (const auto& m : measurements)
            m->unloadAllData();
    }

public slots:
    void DeviceTrackFound(quint64 serial, quint64 id, quint16 trackID, quint8 dataWidth,
        quint16 downSampling, quint8 configIndex)
    {
        Measurement* measurement = find(id);
        if (!measurement || dataWidth == 0)
            return;
        TrackList* list = measurement->getTrackList(serial);
        list->AddTrack(trackID, downSampling, dataWidth, configIndex);
        emit DeviceTrackListChanged(serial, id, list);
    }
    void BaseFrequencyFound(quint64, quint64 id, quint16 baseFrequency)
    {
        if (Measurement* measurement = find(id))
            measurement->setSamplingRate(baseFrequency);
    }
    void trackListComplete(quint64 serial, quint64 id)
    {
        Measurement* measurement = find(id);
        if (TrackList* list = measurement ? measurement->getTrackListConst(serial) : nullptr)
            list->emitComplete();
    }

signals:
    void DeviceTrackListChanged(quint64 serial, quint64 id, TrackList* list);

private:
    std::vector<std::unique_ptr<Measurement>> measurements;
};

// A football player as far as the parsers see it: a kit with radio tags.
class RadioPlayer : public Kit
{
    Q_OBJECT
public:
    explicit RadioPlayer(quint64 id)
        : Kit(id)
    {
    }
    // A tag with that serial and one-byte radio address.
    void addTag(quint64 serial, quint8 address)
    {
        auto* tag = new OrvaniteDevice(serial, QString());
        tag->setParent(this);
        tag->setDeviceRole(OrvaniteDevice::ROLE_TAG);
        tag->setDecaEUI(0x1200 | address);
        tags.append(tag);
    }
    QList<OrvaniteDevice*> getTags() override { return tags; }

private:
    QList<OrvaniteDevice*> tags;
};

} // namespace FlashTest
