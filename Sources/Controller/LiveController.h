#pragma once

#include "AppController.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QThreadPool>
#include <QTimer>

#include <functional>

class LiveStreamParseHeader;
class Measurement;
class ParseLiveStream;
class ProcessorController;

// Streams sensors live into an open measurement. Each streamed device gets two listeners on the
// controller's parse thread: the header parser, which announces the device's tracks and base
// frequency from the stream, and the packet parser, which writes the streamed samples into the
// device's tracks. The stream is switched on over the link the device is connected by (asking a
// Wi-Fi bridge which link it has behind it), with the sensor's stream time-out on; a ping every
// keep-alive interval keeps it going, so a host that vanishes does not leave the sensor
// streaming forever. The measurement is saved every save interval while it streams, one save at
// a time on the controller's own saving thread (Measurement::saveStreamedSamples), so that no
// processing run, export or load on the global pool holds it up: each save writes the samples
// that came since the last one into chunk files of their own and writes no file twice, so its
// cost follows the stream's rate, not its length, and this thread only starts it and hears its
// end. No file is written on this thread when a stream starts, saves or stops: the tracks and
// base frequency the stream announces are entered here and saved on the saving thread too.
//
// A save that fails (a full disk) is shown on the hub's file channel once, until a save works
// again; the samples it could not write stay in memory, and every save interval tries again,
// also after the stream has stopped, until everything streamed is on the disk. A save kept for
// later follows its measurement: once the measurement may no longer be written (deleted, or its
// session is no longer selected, Storable::writeRefusal) its saves end, and the user is told
// that what was not saved is dropped. While samples wait for room, unsavedLiveData is true: the
// window asks before the program is closed.
//
// Stopping first lets every byte that reached the host before the stop come through: the links
// hand on what they hold, and what waits for this thread (held for a while, its events queued)
// reaches the parse thread (DeviceGateway::afterReceived). Only then are the device's listeners
// marked done, behind the chunks queued to them, and the measurement is saved after they have
// parsed them, so what arrived before the stop is kept. A device whose link drops while
// streaming keeps what it sent: its listeners parse what they had, and the measurement is saved.
//
// QML reaches it as the context property "liveController".
class LiveController : public AppController
{
    Q_OBJECT
    // Samples of a save that failed wait in memory for room on the disk: they are lost when the
    // program ends now.
    Q_PROPERTY(bool unsavedLiveData READ hasUnsavedLiveData NOTIFY unsavedLiveDataChanged)
public:
    static constexpr int kKeepAliveIntervalMs = 10000;
    static constexpr int kSaveIntervalMs = 5000;

    LiveController(QObject* parent, DeviceManager* devManager,
        MeasurementController* measurementController, ProcessorController* processorcontroller);
    ~LiveController() override;

    Measurement* currentMeasurement() const { return currentLiveMeasurement; }
    QList<quint64> streamedDevices() const { return parsers.keys(); }
    bool isKeepAliveRunning() const { return StreamKeepAliveTimer->isActive(); }
    bool isSaveTimerRunning() const { return measurementSaveTimer->isActive(); }
    // Whether a save of streamed data runs or waits to run (the start's, an interval's, a stop's).
    bool isSaving() const { return runningSave.measurement || !saveRequests.isEmpty(); }
    bool hasUnsavedLiveData() const { return !unsavedMeasurements.isEmpty(); }
    // Shorter intervals for tests that run the sensor's clock fast.
    void setKeepAliveIntervalMs(int ms) { StreamKeepAliveTimer->setInterval(ms); }
    void setSaveIntervalMs(int ms) { measurementSaveTimer->setInterval(ms); }

public slots:
    void startDeviceLiveStream(Measurement* measurement, QString device);
    void startDeviceLiveStream(Measurement* measurement);
    void prepareLiveStream(Measurement* measurement);
    void stopLiveStream(QString device);
    void stopLiveStream();
    void StreamKeepAlive();
    void streamStopped(quint64 devSerial);
    void enableProcessing(Measurement* measurement);
    void processPacket();

signals:
    void newScalarLiveValue(quint32 id, double value);
    void newVectorLiveValue(quint32 id, QList<double> values);
    // The measurement was saved after every chunk received before a stop or a dropped link
    // had been parsed. Not emitted when that save failed: a later one saves it.
    void streamDataSaved(quint64 measurementId);
    // Every save of streamed data ends with this, periodic or not: whether all the measurement's
    // samples are on the disk now.
    void streamSaveFinished(quint64 measurementId, bool saved);
    void unsavedLiveDataChanged();

private slots:
    void AddLiveTrack(quint64 DeviceSerial, quint64 measurementID, quint16 trackID,
        quint8 dataWidth, quint16 downSampling, quint8 configIndex);
    void streamBaseFrequencyFound(
        quint64 DeviceSerial, quint64 measurementID, quint16 baseFrequency);
    void chooseWifiLivestreamSource(quint64 dev, quint8 connectedInterfaces);
    void saveStreamDataToMeasurement();
    void deviceLinkDropped(quint64 devSerial);
    // The parse thread has reached the oldest marker of saveAfterParsing.
    void parsedUpToMarker();

private:
    // The listeners live on the parse thread, and the engine disposes of them from this thread
    // once they are done or flushed; after that the parse thread deletes them whenever it gets
    // to it. So they are touched only while the engine still lists them (isListening), never
    // through a guarded pointer, which could turn null under this thread between its check and
    // its use.
    struct DeviceParsers
    {
        LiveStreamParseHeader* header = nullptr;
        ParseLiveStream* packets = nullptr;
    };
    bool isListening(quint64 serial, Message* listener);

    // Makes `measurement` current unless one is already.
    void takeMeasurement(Measurement* measurement, bool replace);
    void startTimers();
    void setupLiveDevice(quint64 dev);
    void stopDeviceLiveStream(quint64 serial);
    // Ends the device's listeners once the chunks queued to them are parsed.
    void retireParsers(quint64 serial);
    void retire(quint64 serial, const DeviceParsers& device);
    // The same once every byte the devices' links received before now has reached them; then
    // the measurement is saved behind what they parse.
    void retireAfterReceived(
        const QHash<quint64, DeviceParsers>& stopped, Measurement* measurement);
    // Saves the measurement once everything queued on the parse thread so far is parsed.
    void saveAfterParsing(Measurement* measurement);
    // Saves run one at a time on the saving thread (Measurement::saveStreamedSamples), in the
    // order asked for; a final one (after a stop or a dropped link) always runs.
    void requestSave(Measurement* measurement, bool final);
    void startNextSave();
    void saveJobEnded(bool final, bool saved);
    // The save interval stops once nothing streams and nothing is left to save.
    void stopSavingWhenDone();
    // The end of a save: a failure keeps the measurement for the next save interval and is
    // shown once; final saves (after a stop or a dropped link) announce their success.
    void saveEnded(Measurement* measurement, bool saved, bool final);
    // The measurement may no longer be written (Storable::writeRefusal): its saves end here, and
    // what waited for them is told dropped, once.
    void endSaves(Measurement* measurement, const QString& why);
    // The list of measurements whose samples wait, changed through `change`.
    void changeUnsaved(const std::function<void()>& change);

    ProcessorController* processorController;
    QTimer* StreamKeepAliveTimer;
    QPointer<Measurement> currentLiveMeasurement;
    QHash<quint64, DeviceParsers> parsers;
    // The measurements to save as the parse thread reaches each marker, in marker order.
    QQueue<QPointer<Measurement>> savesAfterParsing;
    QTimer* measurementSaveTimer;
    struct SaveRequest
    {
        QPointer<Measurement> measurement;
        bool final = false;
    };
    QList<SaveRequest> saveRequests;
    // The save on the saving thread now (no measurement: none).
    SaveRequest runningSave;
    // Measurements whose last save failed, saved again at every save interval.
    QList<QPointer<Measurement>> unsavedMeasurements;
    // The failure is on the screen; shown again only after a save worked.
    bool saveFailureShown = false;
    // The saves' thread, of this controller alone (as the parse thread is): the global pool is
    // filled by processing, exports, loads and the session scan, and what streamed in must be on
    // the disk one save interval later whatever they do.
    QThreadPool saveThread;
    // Measurements whose saves have ended (endSaves): not tried nor told again.
    QList<QPointer<Measurement>> endedMeasurements;
};
