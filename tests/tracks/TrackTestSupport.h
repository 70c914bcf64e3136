#pragma once

#include "../data/RecordBytes.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackSettings.h"
#include "Helper.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <memory>

namespace TrackTest {

constexpr quint64 kMeasurement = 0x1a2b;
constexpr quint64 kSerial = 0xc0ffee;

// A session in a fresh temporary folder, selected in the settings for as long as it lives.
class Session
{
public:
    Session()
    {
        OrvaniTest::useProgramSettings();
        m_base = m_dir.path() + QStringLiteral("/Session");
        Helper::getInstance()->setSetting(
            QStringLiteral("sessions"), QUrl::fromLocalFile(m_base).toString());
        Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
    }
    bool isValid() const { return m_dir.isValid(); }
    QString dataPath() const { return OrvaniHelper::getDataPath(); }

private:
    QTemporaryDir m_dir;
    QString m_base;
};

// A track of the catalogue with the test's measurement and device.
inline std::unique_ptr<Track> makeTrack(Track::TrackIDs id, quint64 measurement = kMeasurement,
    quint64 serial = kSerial)
{
    std::unique_ptr<Track> track(Track::constructFromID(id));
    track->setMeasurementId(measurement);
    track->setDeviceSerial(serial);
    return track;
}

// The same with small chunks, so that tests see many chunks without many samples.
inline std::unique_ptr<Track> makeSmallChunkTrack(Track::TrackIDs id, quint32 capacity,
    quint64 measurement = kMeasurement, quint64 serial = kSerial)
{
    auto track = std::make_unique<Track>(static_cast<QObject*>(nullptr));
    TrackSettings settings = TrackSettings::TrackSettingsFromId(id);
    settings.maxNumberOfSamplesPerChunk = capacity;
    track->applyTrackSettings(&settings);
    track->setMeasurementId(measurement);
    track->setDeviceSerial(serial);
    return track;
}

// A track read back from its record file, as a measurement opens it.
inline std::unique_ptr<Track> reloadTrack(Track::TrackIDs id, quint64 measurement = kMeasurement,
    quint64 serial = kSerial)
{
    auto track = makeTrack(id, measurement, serial);
    track->setLoadMode(Storable::MetaDataOnly);
    const QString path = OrvaniHelper::getDataPath() + QString::number(measurement, 16)
        + QLatin1Char('/') + QString::number(serial, 16) + QLatin1Char('/')
        + QString::number(measurement, 16) + QLatin1Char('_') + QString::number(serial, 16)
        + QLatin1Char('_') + QString::number(quint32(id), 16) + QStringLiteral(".bxst");
    if (!track->loadManualFromDisk(path))
        return nullptr;
    return track;
}

inline QString chunkFolder(quint32 trackId, quint64 measurement = kMeasurement,
    quint64 serial = kSerial)
{
    return OrvaniHelper::getDataPath() + QString::number(measurement, 16) + QLatin1Char('/')
        + QString::number(serial, 16) + QLatin1Char('/') + QString::number(trackId, 16);
}

inline QString chunkFile(quint32 trackId, quint32 number, quint64 measurement = kMeasurement,
    quint64 serial = kSerial)
{
    return chunkFolder(trackId, measurement, serial) + QLatin1Char('/')
        + QString::number(measurement, 16) + QLatin1Char('_') + QString::number(serial, 16)
        + QLatin1Char('_') + QString::number(trackId, 16) + QLatin1Char('_')
        + QString::number(number) + QStringLiteral(".bxtc");
}

// Runs what tracks and chunks queued to the registry, which lives on the test's thread unless a
// test gives it a thread of its own.
inline void deliverRegistryCalls()
{
    QCoreApplication::sendPostedEvents(TrackChunkRegistry::getInstance());
}

// A clock for chunk usage times that moves only when told.
class FakeClock
{
public:
    FakeClock()
    {
        s_now = 1000000;
        TrackChunkRegistry::setTimeSource(&FakeClock::read);
    }
    ~FakeClock() { TrackChunkRegistry::setTimeSource(nullptr); }
    void advance(qint64 ms) { s_now += ms; }

private:
    static qint64 read() { return s_now.load(); }
    static inline std::atomic<qint64> s_now {0};
};

} // namespace TrackTest
