#pragma once

#include "../data/RecordBytes.h"
#include "../devices/DeviceTestSupport.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace MeasurementTest {

constexpr quint64 kMeasurement = 0x1a2b;
constexpr quint64 kSerial = 0xc0ffee;
constexpr quint64 kOtherSerial = 0xbeef;

inline QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// The session of the test executable (emptied between test functions by clear()).
using DeviceTest::Session;

// The thread "TrackThread" as the program runs it: registered with the factory and started.
class TrackThread
{
public:
    TrackThread()
    {
        OrvaniFactory::instance()->registerWorkerThread(&m_thread, QStringLiteral("TrackThread"));
        m_thread.start();
    }
    ~TrackThread()
    {
        m_thread.quit();
        m_thread.wait(10000);
        OrvaniFactory::instance()->registerWorkerThread(nullptr, QString());
    }
    QThread* thread() { return &m_thread; }

    // Lets the thread run what was posted to it so far (deferred deletions of track lists among
    // them, which log as they go), then the chunk registry's thread, which hears of the deleted
    // chunks: QtTest's logger may not be written from another thread while it moves on to the
    // next test row. Every test that starts the thread calls it at each row's end.
    void drain()
    {
        OrvaniTest::drainThread(&m_thread);
        OrvaniTest::drainThread(TrackChunkRegistry::getInstance()->thread());
    }

private:
    QThread m_thread;
};

// Paths of the measurement's files.
inline QString measurementFolder(quint64 measurement = kMeasurement)
{
    return OrvaniHelper::getDataPath() + hex(measurement);
}

inline QString recordFile(quint64 measurement = kMeasurement)
{
    return OrvaniHelper::getDataPath() + hex(measurement) + QStringLiteral(".bxm");
}

inline QString trackListFile(quint64 serial = kSerial, quint64 measurement = kMeasurement)
{
    return measurementFolder(measurement) + QLatin1Char('/') + hex(measurement) + QLatin1Char('_')
        + hex(serial) + QStringLiteral(".bxt");
}

inline QString trackFileName(quint32 trackId, quint64 serial = kSerial,
    quint64 measurement = kMeasurement)
{
    return hex(measurement) + QLatin1Char('_') + hex(serial) + QLatin1Char('_') + hex(trackId)
        + QStringLiteral(".bxst");
}

inline QString trackFile(quint32 trackId, quint64 serial = kSerial,
    quint64 measurement = kMeasurement)
{
    return measurementFolder(measurement) + QLatin1Char('/') + hex(serial) + QLatin1Char('/')
        + trackFileName(trackId, serial, measurement);
}

using DeviceTest::writeRecordFile;

// Ids of the list's tracks in its order.
inline QList<quint16> trackOrder(TrackList* list)
{
    QList<quint16> ids;
    for (int i = 0; i < list->numberOfTracks(); ++i)
        ids.append(list->getTrackIdByIndex(quint8(i)));
    return ids;
}

} // namespace MeasurementTest
