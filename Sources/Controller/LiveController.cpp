#include "LiveController.h"

#include "Communication/Messages/GetConnectedInterfaces.h"
#include "Communication/Messages/LiveStreamParseHeader.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/StreamPing.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementJobs.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VantuKit.h"
#include "DeviceManager.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "MeasurementController.h"
#include "NotificationHub.h"

#include <QCoreApplication>
#include <QThread>

namespace {

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

QString translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

constexpr int kFootballMeasurement = 2;
constexpr int kGeneralMeasurement = 0;

} // namespace

LiveController::LiveController(QObject* parent, DeviceManager* devManager,
    MeasurementController* measurementController, ProcessorController* processorcontroller)
    : AppController(parent, devManager, measurementController)
    , processorController(processorcontroller)
    , StreamKeepAliveTimer(new QTimer(this))
    , measurementSaveTimer(new QTimer(this))
{
    // The tracks' vector live values reach this thread queued.
    qRegisterMetaType<QList<double>>("QList<double>");
    StreamKeepAliveTimer->setInterval(kKeepAliveIntervalMs);
    connect(StreamKeepAliveTimer, &QTimer::timeout, this, &LiveController::StreamKeepAlive);
    // What streamed in is on disk at most one save interval later.
    measurementSaveTimer->setInterval(kSaveIntervalMs);
    connect(
        measurementSaveTimer, &QTimer::timeout, this, &LiveController::saveStreamDataToMeasurement);
    // One thread, kept for the controller's life: the saves run one at a time anyway.
    saveThread.setMaxThreadCount(1);
    saveThread.setExpiryTimeout(-1);
    if (devManager)
        connect(devManager, &DeviceGateway::deviceDisconnected, this,
            &LiveController::deviceLinkDropped);
}

LiveController::~LiveController()
{
    StreamKeepAliveTimer->stop();
    measurementSaveTimer->stop();
    // A save on the saving thread reports back to this controller: it ends first, and the
    // thread with it.
    if (runningSave.measurement)
        MeasurementJobs::waitFor(runningSave.measurement);
    saveThread.waitForDone();
}

// --- Start -----------------------------------------------------------------------------------

void LiveController::takeMeasurement(Measurement* measurement, bool replace)
{
    if (!currentLiveMeasurement || replace)
        currentLiveMeasurement = measurement;
}

void LiveController::startTimers()
{
    // Every kind of link streams with the sensor's time-out on, so every stream needs the pings.
    StreamKeepAliveTimer->start();
    measurementSaveTimer->start();
}

void LiveController::startDeviceLiveStream(Measurement* measurement, QString device)
{
    if (!measurement)
        return;
    takeMeasurement(measurement, false);
    startTimers();
    setupLiveDevice(Helper::quint64FromHexString(device));
}

void LiveController::startDeviceLiveStream(Measurement* measurement)
{
    if (!measurement)
        return;
    takeMeasurement(measurement, false);
    startTimers();
    const QList<quint64> serials = measurement->getDeviceSerialsInMeasurement();
    for (quint64 serial : serials)
        setupLiveDevice(serial);
}

void LiveController::prepareLiveStream(Measurement* measurement)
{
    if (!measurement)
        return;
    takeMeasurement(measurement, true);
    startTimers();
    const int type = measurement->getMeasurementType();
    if (type == kFootballMeasurement) {
        auto* model = qobject_cast<DecaKitModel*>(measurement->getKitInMeasurementModel());
        DecaPlacesModel* places = model ? model->getPlacesModel() : nullptr;
        DecaPlace* place = places ? places->getSelectedPlace() : nullptr;
        if (place) {
            for (OrvaniteDevice* anchor : place->getAnchors()) {
                if (anchor->getDeviceRole() == OrvaniteDevice::ROLE_ANCHOR)
                    setupLiveDevice(anchor->getSerial());
            }
        }
    } else if (type != kGeneralMeasurement) {
        for (quint64 serial : measurement->getDeviceSerialsInMeasurement())
            setupLiveDevice(serial);
    } else {
        auto* kit = qobject_cast<VantuKit*>(measurement->getKit(
            Helper::quint64FromHexString(measurement->getFirstKitIdInMeasurementString())));
        if (kit) {
            for (OrvaniteDevice* device : kit->getDevices())
                setupLiveDevice(device->getSerial());
        }
    }
    connect(measurement, &Measurement::measurementTrackListComplete, this,
        &LiveController::enableProcessing, Qt::UniqueConnection);
}

void LiveController::setupLiveDevice(quint64 dev)
{
    DeviceManager* manager = deviceManager();
    Measurement* measurement = currentLiveMeasurement;
    if (!manager || !manager->hasDevice(dev)) {
        qCDebug(ovDevice).noquote()
            << "Did not find device for live setup: " + hex(dev) + ", aborting.";
        return;
    }
    if (!measurement)
        return;
    // A device set up again gets new listeners; the old ones finish what they have.
    if (parsers.contains(dev))
        retireParsers(dev);
    auto* header = new LiveStreamParseHeader(dev);
    auto* packets = new ParseLiveStream(dev, measurement->getMeasurementID());
    qCDebug(ovDevice) << " headerParser generated: " << header;
    qCDebug(ovDevice) << " Parse livestream generated " << packets;
    // In this order: the measurement controller enters an announced track into the device's list
    // before AddLiveTrack looks for it (both queued into this thread in connection order).
    connect(header, &ParseHeader::DeviceTrackFound, measurementController,
        &MeasurementController::DeviceTrackFound);
    connect(header, &ParseHeader::DeviceTrackFound, this, &LiveController::AddLiveTrack);
    connect(header, &ParseHeader::deviceTracksComplete, measurementController,
        &MeasurementController::trackListComplete);
    connect(
        header, &ParseHeader::BaseFrequencyFound, this, &LiveController::streamBaseFrequencyFound);
    // Directly, as for uploads: the packet parser locks, and must have the tracks before the
    // first packet after the header.
    connect(measurementController, &MeasurementController::DeviceTrackListChanged, packets,
        &ParseDataStream::DeviceTrackListChanged,
        Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    addListeningMessage(header);
    addListeningMessage(packets);
    parsers.insert(dev, {header, packets});

    const OrvaniteDevice* device = manager->getDeviceBySerial(dev);
    if (device->getWifiConnected()) {
        auto* query = new GetConnectedInterfaces(dev);
        connect(query, &GetConnectedInterfaces::gotConnectedInterfaces, this,
            &LiveController::chooseWifiLivestreamSource);
        queue(query);
        return;
    }
    if (device->getUsbConnected())
        queue(new SetFeature(dev, INDEX_FEATURE_LIVE_USB, true, 0));
    else if (device->getBtConnected())
        queue(new SetFeature(dev, INDEX_FEATURE_LIVE_BT, true, 0));
    else
        qCCritical(ovData).noquote()
            << "Livecontroller can not start any live stream on device " + hex(dev);
    queue(new SetFeature(dev, INDEX_FEATURE_STREAM_TIMEOUT, true, 0));
}

void LiveController::chooseWifiLivestreamSource(quint64 dev, quint8 connectedInterfaces)
{
    if (connectedInterfaces & 0x01) {
        queue(new SetFeature(dev, INDEX_FEATURE_LIVE_USB, true, 0));
    } else if (connectedInterfaces & 0x02) {
        queue(new SetFeature(dev, INDEX_FEATURE_LIVE_BT, true, 0));
    } else {
        qCCritical(ovData).noquote()
            << "Livecontroller can not start any live stream on device " + hex(dev);
        return;
    }
    // The bridge's stream is kept alive by the same pings as the other links.
    queue(new SetFeature(dev, INDEX_FEATURE_STREAM_TIMEOUT, true, 0));
}

void LiveController::AddLiveTrack(quint64 DeviceSerial, quint64 measurementID, quint16 trackID,
    quint8 dataWidth, quint16 downSampling, quint8 configIndex)
{
    Q_UNUSED(dataWidth)
    Q_UNUSED(downSampling)
    Q_UNUSED(configIndex)
    TrackList* list = measurementController
        ? measurementController->getTrackList(measurementID, DeviceSerial)
        : nullptr;
    if (!list) {
        qCCritical(ovData).noquote() << " TrackList for device :" + hex(DeviceSerial)
                + " not found in measurement: " + hex(measurementID);
        return;
    }
    Track* track = list->getTrackById(trackID, false);
    if (!track) {
        qCCritical(ovData).noquote() << " Track:" + hex(trackID) + "  for device :"
                + hex(DeviceSerial) + " not found in measurement: " + hex(measurementID);
        return;
    }
    track->setDoEmitUpdates(true);
    connect(track, QOverload<quint32, QList<double>>::of(&Track::newLiveValue), this,
        &LiveController::newVectorLiveValue, Qt::UniqueConnection);
    connect(track, QOverload<quint32, double>::of(&Track::newLiveValue), this,
        &LiveController::newScalarLiveValue, Qt::UniqueConnection);
    // The list, the track's record and the measurement go to the disk on the saving thread:
    // this thread must not wait for the disk while the stream starts.
    if (Measurement* measurement = measurementController->getMeasurementOnHostById(measurementID))
        requestSave(measurement, false);
}

void LiveController::streamBaseFrequencyFound(
    quint64 DeviceSerial, quint64 measurementID, quint16 baseFrequency)
{
    Q_UNUSED(DeviceSerial)
    Measurement* measurement = measurementController
        ? measurementController->getMeasurementOnHostById(measurementID)
        : nullptr;
    if (!measurement) {
        qCDebug(ovData).noquote()
            << " BaseFrequencyFound was emitted for unknown measurement: " + hex(measurementID);
        return;
    }
    // Its record is written by the saving thread, as the tracks' are.
    measurement->setStreamedSamplingRate(baseFrequency);
    requestSave(measurement, false);
}

void LiveController::enableProcessing(Measurement* measurement)
{
    Q_UNUSED(measurement)
    for (auto it = parsers.cbegin(); it != parsers.cend(); ++it) {
        if (isListening(it.key(), it->packets))
            connect(it->packets, &ParseLiveStream::PacketComplete, this,
                &LiveController::processPacket, Qt::UniqueConnection);
    }
}

void LiveController::processPacket()
{
    // Nothing is computed per live packet yet; the measurement's type is where it would branch.
    if (currentLiveMeasurement)
        currentLiveMeasurement->getMeasurementType();
}

// --- Keep-alive and saving -------------------------------------------------------------------

void LiveController::StreamKeepAlive()
{
    if (!currentLiveMeasurement)
        return;
    // The devices streaming now, whether the whole measurement or one device of it was started.
    for (auto it = parsers.cbegin(); it != parsers.cend(); ++it)
        queue(new StreamPing(it.key()));
}

void LiveController::saveStreamDataToMeasurement()
{
    // The stream's measurement, and those whose last save failed: their samples wait in memory.
    QList<Measurement*> targets;
    if (currentLiveMeasurement && !endedMeasurements.contains(currentLiveMeasurement))
        targets.append(currentLiveMeasurement);
    for (const QPointer<Measurement>& unsaved : qAsConst(unsavedMeasurements)) {
        if (unsaved && !targets.contains(unsaved))
            targets.append(unsaved);
    }
    for (Measurement* measurement : qAsConst(targets))
        requestSave(measurement, false);
    stopSavingWhenDone();
}

void LiveController::requestSave(Measurement* measurement, bool final)
{
    // A save interval that comes while one waits already adds nothing: that one takes what came.
    if (!final) {
        for (const SaveRequest& waiting : qAsConst(saveRequests)) {
            if (waiting.measurement == measurement && !waiting.final)
                return;
        }
    }
    saveRequests.append({measurement, final});
    startNextSave();
}

void LiveController::startNextSave()
{
    while (!runningSave.measurement && !saveRequests.isEmpty()) {
        const SaveRequest next = saveRequests.takeFirst();
        Measurement* measurement = next.measurement;
        if (!measurement)
            continue;
        // Deleted or of another session since it was asked for: nothing to write, ever.
        const QString refusal = measurement->writeRefusal();
        if (!refusal.isEmpty()) {
            endSaves(measurement, refusal);
            continue;
        }
        runningSave = next;
        const bool final = next.final;
        // On the saving thread, one save at a time: this thread goes on at once, and the
        // tracks' locks are held only while each track's new samples are taken. The job is
        // counted with the measurement, whose end waits for it; this controller's end waits for
        // it too.
        MeasurementJobs::startOn(&saveThread, measurement, [this, measurement, final] {
            bool saved = false;
            {
                // saveEnded tells of a failure, and tries again at the next interval.
                const Storable::FailureToldByCaller toldBySaveEnded;
                saved = measurement->saveStreamedSamples(final);
            }
            QMetaObject::invokeMethod(
                this, [this, final, saved] { saveJobEnded(final, saved); }, Qt::QueuedConnection);
        });
    }
}

void LiveController::saveJobEnded(bool final, bool saved)
{
    const QPointer<Measurement> measurement = runningSave.measurement;
    runningSave = SaveRequest();
    if (measurement)
        saveEnded(measurement, saved, final);
    startNextSave();
    stopSavingWhenDone();
}

void LiveController::stopSavingWhenDone()
{
    if (!currentLiveMeasurement && unsavedMeasurements.isEmpty() && saveRequests.isEmpty()
        && !runningSave.measurement)
        measurementSaveTimer->stop();
}

void LiveController::changeUnsaved(const std::function<void()>& change)
{
    const bool before = hasUnsavedLiveData();
    change();
    unsavedMeasurements.removeAll(nullptr);
    if (hasUnsavedLiveData() != before)
        emit unsavedLiveDataChanged();
}

void LiveController::endSaves(Measurement* measurement, const QString& why)
{
    const quint64 id = measurement->getMeasurementID();
    const bool waited = unsavedMeasurements.contains(measurement);
    changeUnsaved([this, measurement] { unsavedMeasurements.removeAll(measurement); });
    if (unsavedMeasurements.isEmpty())
        saveFailureShown = false;
    endedMeasurements.removeAll(nullptr);
    if (!endedMeasurements.contains(measurement)) {
        endedMeasurements.append(measurement);
        // Its samples are told dropped only when some had waited for room: the others were
        // saved up to the last interval, and what came after is not kept anywhere either.
        if (waited || measurement == currentLiveMeasurement) {
            qCWarning(ovData).noquote() << "Live data of measurement " + hex(id)
                    + " that was not saved is dropped: " + why;
            NotificationHub::instance()->sendProgressIO(
                translated("Live data of measurement \"%1\" that was not saved yet is dropped: %2.")
                    .arg(measurement->getLabel(), why),
                -1);
        }
    }
    emit streamSaveFinished(id, false);
}

void LiveController::saveEnded(Measurement* measurement, bool saved, bool final)
{
    const quint64 id = measurement->getMeasurementID();
    if (!saved) {
        // Deleted or of another session while it saved: not tried again.
        const QString refusal = measurement->writeRefusal();
        if (!refusal.isEmpty()) {
            endSaves(measurement, refusal);
            return;
        }
    }
    changeUnsaved([this, measurement, saved] {
        unsavedMeasurements.removeAll(measurement);
        if (!saved)
            unsavedMeasurements.append(measurement);
    });
    if (saved) {
        if (unsavedMeasurements.isEmpty())
            saveFailureShown = false;
    } else {
        // Tried again at every save interval, after the stream too, until it is on the disk.
        if (!measurementSaveTimer->isActive())
            measurementSaveTimer->start();
        if (!saveFailureShown) {
            saveFailureShown = true;
            qCWarning(ovData).noquote()
                << "Live data of measurement " + hex(id) + " could not be saved; trying again";
            NotificationHub::instance()->sendProgressIO(
                translated("Live data could not be saved (is the disk full?). It is kept and "
                           "saved as soon as there is room."),
                -1);
        }
    }
    emit streamSaveFinished(id, saved);
    if (saved && final)
        emit streamDataSaved(id);
}

void LiveController::saveAfterParsing(Measurement* measurement)
{
    if (!measurement)
        return;
    // A marker behind every chunk already handed to the parse thread; when it goes there, those
    // chunks are parsed, and its end comes back here through a queued connection, which Qt drops
    // if this controller is gone by then. The parse thread touches neither this controller nor
    // the measurement. Markers end in the order they were queued, so the oldest save is next.
    savesAfterParsing.enqueue(measurement);
    auto* marker = new QObject;
    connect(
        marker, &QObject::destroyed, this, &LiveController::parsedUpToMarker, Qt::QueuedConnection);
    marker->moveToThread(liveParseThread);
    QMetaObject::invokeMethod(
        marker, [marker] { delete marker; }, Qt::QueuedConnection);
}

void LiveController::parsedUpToMarker()
{
    if (savesAfterParsing.isEmpty())
        return;
    const QPointer<Measurement> target = savesAfterParsing.dequeue();
    if (target)
        requestSave(target, true);
}

// --- Stop ------------------------------------------------------------------------------------

void LiveController::retireParsers(quint64 serial)
{
    retire(serial, parsers.take(serial));
}

void LiveController::retire(quint64 serial, const DeviceParsers& device)
{
    // Done only once the chunks queued to them so far are parsed: marking them done at once
    // would drop samples that have arrived.
    for (Message* listener :
        {static_cast<Message*>(device.header), static_cast<Message*>(device.packets)}) {
        if (isListening(serial, listener))
            QMetaObject::invokeMethod(
                listener, [listener] { listener->setDone(); }, Qt::QueuedConnection);
    }
}

void LiveController::retireAfterReceived(
    const QHash<quint64, DeviceParsers>& stopped, Measurement* measurement)
{
    // What reached the host before the stop may still be in a link, or wait for this thread
    // (which may have been busy for a while): each device's listeners end behind it, and the
    // measurement is saved once the last of them has parsed it.
    QPointer<Measurement> target(measurement);
    auto waiting = std::make_shared<int>(stopped.size());
    const auto oneDone = [this, waiting, target] {
        if (--*waiting == 0 && target)
            saveAfterParsing(target);
    };
    if (stopped.isEmpty() || !devManager) {
        for (auto it = stopped.cbegin(); it != stopped.cend(); ++it)
            retire(it.key(), it.value());
        if (target)
            saveAfterParsing(target);
        return;
    }
    for (auto it = stopped.cbegin(); it != stopped.cend(); ++it) {
        const quint64 serial = it.key();
        const DeviceParsers device = it.value();
        devManager->afterReceived(serial, this, [this, serial, device, oneDone] {
            retire(serial, device);
            oneDone();
        });
    }
}

bool LiveController::isListening(quint64 serial, Message* listener)
{
    return listener && listeningMessages(serial)->contains(listener);
}

void LiveController::stopLiveStream()
{
    stopLiveStream(QString());
}

void LiveController::stopLiveStream(QString device)
{
    Measurement* measurement = currentLiveMeasurement;
    QList<quint64> serials;
    if (!device.isEmpty()) {
        serials << Helper::quint64FromHexString(device);
    } else {
        serials = parsers.keys();
        if (measurement) {
            for (const QString& text : measurement->getDeviceSerialsStringInMeasurement()) {
                const quint64 serial = Helper::quint64FromHexString(text);
                if (!serials.contains(serial))
                    serials << serial;
            }
        }
    }
    QHash<quint64, DeviceParsers> stopped;
    for (quint64 serial : qAsConst(serials)) {
        if (parsers.contains(serial))
            stopped.insert(serial, parsers.take(serial));
    }
    // Before the commands below: their answers come behind what the devices sent until then.
    retireAfterReceived(stopped, measurement);
    if (!measurement)
        return;
    for (quint64 serial : qAsConst(serials))
        stopDeviceLiveStream(serial);
    // One device of several stopped: the others keep streaming into the measurement.
    if (!parsers.isEmpty())
        return;
    qCDebug(ovDevice) << " STOPPING liveStreamTimers";
    StreamKeepAliveTimer->stop();
    currentLiveMeasurement = nullptr;
    // Measurements whose samples could not be saved yet keep the save going.
    stopSavingWhenDone();
    qCDebug(ovDevice) << "done STOPPING liveStreamTimers";
}

void LiveController::stopDeviceLiveStream(quint64 serial)
{
    if (currentLiveMeasurement) {
        if (TrackList* list = currentLiveMeasurement->getTrackListConst(serial)) {
            for (Track* track : list->getAllTracks())
                track->setDoEmitUpdates(false);
        }
    }
    auto* usbOff = new SetFeature(serial, INDEX_FEATURE_LIVE_USB, false, 0);
    connect(usbOff, &Message::messageDone, this, &LiveController::streamStopped);
    queue(usbOff);
    queue(new SetFeature(serial, INDEX_FEATURE_LIVE_BT, false, 0));
}

void LiveController::streamStopped(quint64 devSerial)
{
    qCDebug(ovDevice) << " LiveController, stream stopped, clearing buffers...";
    if (devManager)
        devManager->clearDeviceDataBuffers(devSerial);
}

void LiveController::deviceLinkDropped(quint64 devSerial)
{
    if (!parsers.contains(devSerial))
        return;
    qCDebug(ovDevice).noquote() << "Live stream of " + hex(devSerial) + " lost its link";
    // The engine disposes of the device's listeners; what was handed to them is still parsed.
    parsers.remove(devSerial);
    Measurement* measurement = currentLiveMeasurement;
    saveAfterParsing(measurement);
    if (parsers.isEmpty()) {
        StreamKeepAliveTimer->stop();
        currentLiveMeasurement = nullptr;
        stopSavingWhenDone();
    }
}
