#pragma once

#include "Controller/AppController.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class BootloaderSerialQuery;
class FileDownloader;
class DeviceManager;
class USBcommunication;

// Keeps the sensors of the selected edition on the firmware published on the firmware server
// (context property "fwUpdater"). It fetches the server's index and the newest firmware image
// into the session's "Firmware/" folder, offers the online sensors whose firmware differs from
// it, restarts them one after another into their boot loader ("<Reboot>", the only message it
// sends; again when a sensor comes back in its firmware before its boot loader was flashed),
// flashes every boot-loader port that shows up (USBcommunication) and reports the added
// progress to the screens until the sensors are back online. A manual mode flashes a file the
// user chose onto every connected sensor instead.
//
// What it promises:
// - An image from the server is offered and flashed only when it matches the SHA-256 the index
//   publishes with its file name, and the file name is a firmware name of the edition's device
//   type and nothing else (no folder part); the revision keeps its 12 digits.
// - What it takes from the firmware server is bounded: the index at most kMaxIndexBytes, the
//   image at most kMaxImageBytes, each at FileDownloader's least pace; a fetch ends with
//   latestFirmwareFetched(), whose reason names the server when the server failed it.
// - An update always ends, within bounded waits: with "Update done" (progress 1) when every
//   sensor is back with the new revision, else with progress -1 and a text that names each
//   sensor that failed and why (did not start its boot loader, its transfer failed, it did not
//   come back, it came back with another firmware). A sensor whose transfer failed is asked to
//   restart into the firmware it had.
//
// Everything runs in the GUI thread, and nothing waits there: the downloads are asynchronous.
// The poll that checks, starts flashes and follows the sensors back runs only while the update
// dialog is open (setEnabled); closing it ends a fetch under way.
class FirmwareUpdater : public AppController
{
    Q_OBJECT
public:
    enum updateTask { UPDATER_IDLE = 0, UPDATER_UPDATING = 1, UPDATER_REBOOTING = 2 };
    Q_ENUM(updateTask)

    static constexpr quint16 kBootloaderVendorId = 0x10C4;
    static constexpr quint16 kBootloaderProductId = 0x8B43;

    // Intervals and bounds. The program keeps the defaults; tests shorten them.
    struct Timing
    {
        int pollMs = 1000;
        int progressReportMs = 50;
        int rebootIntervalMs = 3000; // one "<Reboot>" per expiry
        // From "<Reboot>" (or the end of another sensor's flash, the last one under way while
        // it waited) to its boot loader's port being flashed.
        int bootloaderTimeoutMs = 60000;
        int returnTimeoutMs = 90000; // from the end of a flash to the sensor reporting its firmware
    };
    static void setTiming(const Timing& timing);
    static Timing timing();

    FirmwareUpdater(QObject* parent, DeviceManager* devManager,
        MeasurementController* measurementController);
    ~FirmwareUpdater() override;

    Q_INVOKABLE void setEnabled(bool enable);
    Q_INVOKABLE void setAutomatic(bool automatic);
    Q_INVOKABLE void start();
    // The index is a line per published image (only the last counts); an image fills a part of
    // a sensor's flash, some hundred kilobytes.
    static constexpr qint64 kMaxIndexBytes = 1024 * 1024;
    static constexpr qint64 kMaxImageBytes = 4 * 1024 * 1024;

    // Starts fetching the index and the newest image (a fetch under way starts anew); its end
    // is told by latestFirmwareFetched().
    Q_INVOKABLE void downloadLatestFirmware();
    // Ends a fetch under way (latestFirmwareFetched(false, "cancelled")); nothing of it stays.
    Q_INVOKABLE void cancelDownload();
    bool isDownloading() const;
    Q_INVOKABLE bool setManualUpdateFile(QString file);
    Q_INVOKABLE void checkUpdatableDevices();
    Q_INVOKABLE QString getUpdateRevision();

    updateTask getCurrentTask() const { return currentTask; }
    // The firmware image named by the index is downloaded and matches its published checksum.
    bool isFirmwareReady() const { return firmwareReady; }

public slots:
    void reportProgress(QString port, double progress);

signals:
    void fwUpdateAvailable();
    void networkErrorHappened();
    // The fetch of the newest firmware ended: ready when the image is there and verified, else
    // why not (a failure on the server's side names the server).
    void latestFirmwareFetched(bool ready, const QString& why);

private slots:
    void pollingTasks();
    void listAndFlashDevicesInBootloader();
    void startUpdate(QString portName);
    void rebootNextDeviceToBootloader();
    void reportProgressToGUI();
    void checkIfAllDevicesRebooted();
    void UpdateDone(QString portName);
    void serialFound(QString portName, quint64 serial);
    void flashEnded(QString portName);
    void firmwareReported(quint64 serial, QString firmware);

private:
    // How far one sensor of an automatic update has come.
    struct SensorUpdate
    {
        enum Stage { Queued, Rebooting, Flashing, Restarting, Checking, Done, Failed };
        Stage stage = Queued;
        QElapsedTimer since; // when the stage began
        QString flashError; // why its transfer failed, when it did
        QString result; // Failed: why
        int reboots = 0; // "<Reboot>" commands sent to it
        bool wentAway = false; // offline since its last "<Reboot>"
    };
    // "<Reboot>" commands a sensor gets at most: the first, and one for each time it comes back
    // in its firmware before its boot loader was flashed.
    static constexpr int kMaxReboots = 3;

    void fetchedFile();
    void endFetch(bool ready, const QString& why);
    QString fwRevisionToFilename(quint64 revision);
    int getNumberOfDevicesInBootloader();
    double numberOfDevices();
    QStringList bootloaderPorts();
    void flash(const QString& portName, const QString& file, const QByteArray& sha256);
    void setStage(quint64 serial, SensorUpdate::Stage stage);
    bool rebootIntoBootloader(quint64 serial);
    void sensorWentOffline(quint64 serial);
    void failSensor(quint64 serial, const QString& reason);
    void followSensors();
    void followManualUpdate();
    void endUpdate(const QStringList& failures);
    void forgetFlashingObjects();
    void retirePort(const QString& port);
    void forgetPort(const QString& port);

    USBcommunication* usbcomm = nullptr;
    QMap<QString, QPointer<USBcommunication>> updateProcesses;
    QMap<QString, double> updatesInProgress;
    QTimer checkTimer;
    QTimer progressReportTimer;
    QTimer rebootBootloaderTimer;
    int rebootBootloaderDeviceIndex = 0;
    QList<quint64> devicesAutomaticUpdate;
    QList<quint64> devicesUpdating;
    QString manualFirmwareUpdateFile;
    bool automaticUpdate = true;
    int devicesUpdateStarted = 0;
    quint64 currentFwRevision = 0;
    const QString fwFilenamePrependedName;
    const QString fwFirmwareVersionFormat = QStringLiteral("YYMMDDHHMMSS");
    const QString indexFile = QStringLiteral("index.txt");
    QUrl REMOTE_FWFOLDER;
    QUrl REMOTE_INDEXFILE;
    QUrl LOCAL_INDEXFILE;
    updateTask currentTask = UPDATER_IDLE;

    DeviceManager* deviceManagerPtr = nullptr;
    QByteArray firmwareSha256; // published with the newest firmware in the index
    bool firmwareReady = false;
    // The fetch of the newest firmware: one downloader, the index and then the image.
    std::unique_ptr<FileDownloader> downloader;
    enum class Fetch { None, Index, Image };
    Fetch fetching = Fetch::None;
    QString fetchedImage; // where the image goes
    QMap<quint64, SensorUpdate> sensorUpdates; // automatic mode: every sensor of the update
    QMap<QString, QPointer<BootloaderSerialQuery>> serialQueries;
    QMap<QString, quint64> portSerials; // boot-loader port -> sensor being flashed there
    QSet<QString> portsGoneSinceHandled;
    QMap<QString, QElapsedTimer> flashEndedAt;
    int retiredPorts = 0;
    QStringList manualFailures; // manual mode: failed transfers, by port
    QElapsedTimer manualSince; // manual mode: since the last reboot command or flash end
};
