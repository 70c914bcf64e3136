#pragma once

// The host end of an in-process link to one stand-in sensor, for message tests through the
// sending engine: requests go to the sensor, its bytes come back one chunk per event-loop turn,
// as raw chunks and as frames cut the way the receive path cuts them (up to and including the
// first end tag). A test may alter each cut frame on its way (to damage a reply) and sees every
// request written. addRecording() puts a recording of the known motion into a sensor's flash.

#include "Controller/AppController.h"
#include "Controller/DeviceGateway.h"

#include "FlashTestSupport.h"

#include "StandinDirectLink.h"
#include "StandinSensor.h"
#include "StandinTables.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QThread>

#include <functional>

namespace FlashTest {

class SensorGateway : public DeviceGateway
{
public:
    explicit SensorGateway(quint64 serial, int maxChunk = 0)
        : serial(serial)
        , sensor(serial)
        , link(&sensor)
    {
        link.setShaping({maxChunk, 11});
        QObject::connect(&link, &Standin::StandinDirectLink::received, this,
            [this](const QByteArray& chunk) { fromSensor(chunk); });
    }

    bool hasDevice(quint64 deviceSerial) const override { return deviceSerial == serial; }
    bool getDeviceOnline(quint64 deviceSerial) const override
    {
        return deviceSerial == serial && online;
    }
    void writeToDevice(quint64, QByteArray frame) override
    {
        written.append(frame);
        link.write(frame);
    }
    void clearDeviceDataBuffers(quint64) override { buffer.clear(); }

    // Requests written with this token, in order.
    QByteArrayList requests(const QByteArray& token) const
    {
        QByteArrayList out;
        for (const QByteArray& frame : written) {
            if (frame.indexOf(token) == 6)
                out.append(frame);
        }
        return out;
    }

    const quint64 serial;
    bool online = true;
    Standin::StandinSensor sensor;
    Standin::StandinDirectLink link;
    QByteArrayList written;
    // Applied to every cut frame before it is handed on; the frame index counts from 0.
    std::function<QByteArray(const QByteArray& frame, int index)> alterFrame;

private:
    void fromSensor(const QByteArray& chunk)
    {
        emit receivedDataFromDevice(serial, chunk);
        buffer.append(chunk);
        static const QByteArray startTag("<msg>");
        static const QByteArray endTag("</msg>\r\n");
        for (;;) {
            const int end = buffer.indexOf(endTag);
            if (end < 0 || !buffer.contains(startTag))
                break;
            QByteArray frame = buffer.left(end + endTag.size());
            buffer.remove(0, end + endTag.size());
            if (alterFrame)
                frame = alterFrame(frame, framesCut);
            ++framesCut;
            emit receivedMessageFromDevice(serial, frame);
        }
    }

    QByteArray buffer;
    int framesCut = 0;
};

// Puts a recording into the sensor's flash with its table entry, on the first free block from
// (0, 3) on; an open recording keeps its last, unfilled page in the sensor and its table entry
// without stop part, as a running recording has.
inline Standin::StandinTruth addRecording(Standin::StandinSensor& sensor, const TrackSet& set,
    bool withSampleCrc, qint64 ms, quint64 measurementId, bool close = true,
    Standin::StandinRecorder::SpoilCheck spoil = {})
{
    Standin::FlashAddress start(0, 3, 0);
    while (!sensor.flash().isErased(start))
        start = Standin::FlashAddress::fromLinear(start.linear() + Standin::FlashAddress::kPages);
    Standin::StandinTables tables(&sensor.flash());
    const int slot = tables.openMeasurement(measurementId, start, false);
    Standin::StandinRecorder::Setup setup;
    setup.serial = sensor.serial();
    setup.firmware = sensor.firmware();
    setup.measurementId = measurementId;
    setup.timeStamp = 1600000000;
    setup.baseFrequency = set.baseFrequency;
    setup.withSampleCrc = withSampleCrc;
    setup.tracks = set.tracks;
    setup.start = start;
    if (!spoil)
        spoil = [](Standin::StandinFaults::CrcTarget) { return false; };
    Standin::StandinRecorder recorder(&sensor.flash(), setup, spoil);
    recorder.advanceTo(ms);
    if (close)
        tables.closeMeasurement(slot, recorder.finish(), false);
    return recorder.truth();
}

// A thread of its own for an upload, as the upload controller gives each one; ended when the
// test is.
class UploadThread
{
public:
    explicit UploadThread(QObject* upload)
    {
        thread.setObjectName(QStringLiteral("uploadThread"));
        upload->moveToThread(&thread);
        thread.start();
    }
    ~UploadThread()
    {
        thread.quit();
        thread.wait();
    }

private:
    QThread thread;
};

// A controller whose listener registration is open to the tests.
class TestController : public AppController
{
public:
    explicit TestController(DeviceGateway* gateway)
        : AppController(nullptr, gateway, nullptr)
    {
    }
    ~TestController() override
    {
        if (anchor)
            anchor->deleteLater(); // on the parse thread, when it ends
    }
    using AppController::addListeningMessage;
    using AppController::listeningMessages;
    using AppController::removeListeningMessage;

    // Chunks reach the listeners by queued calls: waits until the parse thread has taken every
    // chunk handed over so far, then lets this thread run what the listeners posted back (the
    // removal of a finished one, queued signals).
    void settle()
    {
        if (!anchor) {
            anchor = new QObject;
            anchor->moveToThread(liveParseThread);
        }
        QMetaObject::invokeMethod(anchor, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

private:
    QObject* anchor = nullptr;
};

} // namespace FlashTest
