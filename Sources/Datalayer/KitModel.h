#pragma once

#include "Datalayer/DevicesModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/StandardModel.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>

class DeviceManager;
class Measurement;
class MeasurementDirectory;
class MeasurementKits;

// The list model of kits and the base of the edition kit models. It reads the live state of
// each kit's devices from the devices model and turns it into a kit-state status (none, partly,
// fully), counts the selected kits that are online, running, charged and ready, selects kits for
// a new measurement and shows the kits inside one measurement.
//
// Two instances exist per edition: the session's kits and the kits inside the open measurement
// (where every kit counts as selected).
class KitModel : public StandardModel
{
    Q_OBJECT
    Q_PROPERTY(uchar MemoryLevel READ getSelectedKitsFullestMemory NOTIFY selectedKitsMemoryChanged)
    Q_PROPERTY(int SelectedKitsReady READ getSelectedKitsReady NOTIFY selectedKitsReadyChanged)
    Q_PROPERTY(int SelectedKitsOnline READ getSelectedKitsOnline NOTIFY selectedKitsOnlineChanged)
    Q_PROPERTY(
        int SelectedKitsCharged READ getSelectedKitsCharged NOTIFY selectedKitsChargedChanged)
    Q_PROPERTY(
        int SelectedKitsRunning READ getSelectedKitsRunning NOTIFY selectedKitsRunningChanged)
    Q_PROPERTY(int SelectedKitsNumber READ getSelectedKitsNumber NOTIFY selectedKitsNumberChanged)
    Q_PROPERTY(int SelectedKitsRunningOtherMeasurement READ getSelectedKitsRunningOtherMeasurement
            NOTIFY selectedKitsRunningOtherMeasurementChanged)
    Q_PROPERTY(QStringList KitIDs READ getKitIDs NOTIFY modelCountChanged)
public:
    enum KitStateStatus { KIT_NONE = 0, KIT_PARTLY = 1, KIT_FULLY = 2 };
    Q_ENUM(KitStateStatus)

    // The parent is not used. The devices model's row changes reach update().
    KitModel(DevicesModel* devModel, MeasurementDirectory* controller, bool isKitsInMeasurement,
        QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The base keeps the list order.
    void reorder() override;

    Q_INVOKABLE virtual QString kitStateToString(int state);
    Q_INVOKABLE virtual void addSelectedKitsToMeasurement(QString measurementID);
    virtual void addAllOnlineKitsToMeasurement(quint64 measurementID);
    // Fully online, fully idle and fully charged.
    virtual bool isKitAvailable(Kit* kit);
    // Called when the model has loaded a measurement's kits.
    virtual void checkIfStateRevert(QObject* measurement);
    // Whether the kit is running for the measurement shown here; the base says no.
    virtual bool isKitActive(Kit* kit);
    Q_INVOKABLE virtual void setData(int row, const QVariant& value, int roleName);
    // The edition's kit state transitions from device states.
    virtual void updateKitState(Kit* kit);
    // Called when every device of a kit has been uploaded into the measurement shown.
    virtual void setKitUploaded(Kit* kit);

    void registerDevManager(DeviceManager* manager) { devManager = manager; }

    // --- Lookups (ids in QML are lower-case hexadecimal texts) ---
    Kit* getKitByIndex(int index) const;
    Kit* getKitByID(quint64 kitID) const;
    int getKitIndexByID(quint64 id) const;
    Q_INVOKABLE int getKitIndexByIdQML(QString kitID) const;
    // Stays the model's: the QML engine never deletes it.
    Q_INVOKABLE Kit* getKitByIdString(QString id) const;
    // Whether any kit holds the device (serial as hexadecimal text): a device it holds is not
    // offered to another kit.
    Q_INVOKABLE virtual bool contains(QString device) const;
    QStringList getKitIDs() const;
    Q_INVOKABLE uchar getKitNumberInState(int stateAttribute, int targetState) const;
    // An empty text for an empty or unknown id.
    Q_INVOKABLE QVariant getDataByID(QString kitID, int roleName) const;
    QString getKitAttribute(quint64 kitID, int kitAttribute) const;
    Q_INVOKABLE QString getKitAttributeQML(QString kitIdStr, int kitAttribute) const;
    void setKitAttribute(quint64 kitID, int kitAttribute, QString value);
    Q_INVOKABLE void setKitAttributeQML(QString kitIdStr, int kitAttribute, QString value);
    // Whether one of the kit's devices has samples of the track in the measurement shown.
    Q_INVOKABLE bool hasDataForTrack(QString kitID, int trackID) const;

    // A device's value of a devices-model role; false when the device is not listed.
    QVariant getDeviceData(quint64 serial, DevicesModel::DeviceRoles dataRole) const;

    // --- Kit-state status ---
    KitStateStatus isKitOnline(Kit* kit) const;
    KitStateStatus isKitOnline(quint64 kitID) const;
    Q_INVOKABLE KitStateStatus isKitOnlineQML(QString kitID) const;
    KitStateStatus areKitDevicesCharged(Kit* kit) const;
    KitStateStatus isKitInDeviceState(Kit* kit, OrvaniteDevice::DeviceState state) const;
    Q_INVOKABLE KitStateStatus isKitInDeviceStateQML(Kit* kit, int deviceState) const;
    bool isKitAvailable(quint64 kitID);
    // The highest memory level among the kit's online devices.
    quint8 getFullestKitMemory(Kit* kit) const;

    void resetSelectedKitsNumbers();
    // Writes the state only when it changes.
    void setNewKitState(Kit* kit, int stateAttribute, int stateValue);

    uchar getSelectedKitsFullestMemory() const { return selectedKitsFullestMemory; }
    int getSelectedKitsReady() const { return selectedKitsReady; }
    int getSelectedKitsOnline() const { return selectedKitsOnline; }
    int getSelectedKitsCharged() const { return selectedKitsCharged; }
    int getSelectedKitsRunning() const { return selectedKitsRunning; }
    int getSelectedKitsNumber() const { return selectedKitsNumber; }
    int getSelectedKitsRunningOtherMeasurement() const
    {
        return selectedKitsRunningOtherMeasurement;
    }

public slots:
    // setData on the kit's row; an unknown id changes nothing.
    void setDataByID(QString kitID, const QVariant& value, int roleName);
    void reloadStorables();
    void addKit(Kit* kit);
    void deleteKitByIdQML(QString kitID);
    // Recounts from scratch.
    void forceUpdate();
    void updateAllKitStates();
    void setKitSelected(Kit* kit, bool selected);
    void setAllKitsSelected(bool selected);
    // Selects the available kits that are not yet in the measurement (null: none is).
    void setAvailableKitsSelected(QObject* measurement);
    void setAllKitsNotInMeasurementSelected(QObject* measurement);
    // Shows the measurement's own kit list; null keeps the list shown.
    bool loadKitsForMeasurement(QObject* measurement);
    // Empties the list shown, and so the measurement's kit list; kits and files stay.
    void clearKitsInMeasurementList();
    // Packs the session's kit folder into "KitsExport_<time>.zip" in the folder a local file URL
    // names. False (with a warning) when the URL is no local folder or the archive could not be
    // written.
    bool exportKitsTo(QString targetPath);
    // Unpacks the zip a local file URL names into the session's kit folder and lists the
    // folder's kits anew. A refused or damaged archive changes no file and answers false.
    bool importKitsFrom(QString zipFile);

protected slots:
    // The counter pass, run for every changed device row.
    virtual void update(const QModelIndex& indexStart, const QModelIndex& indexEnd,
        const QVector<int>& foo = QVector<int>());

private slots:
    void deviceUploaded(qulonglong deviceSerial, Measurement* measurement);

signals:
    void selectedKitsMemoryChanged();
    void selectedKitsReadyChanged();
    void selectedKitsOnlineChanged();
    void selectedKitsChargedChanged();
    void selectedKitsRunningChanged();
    void selectedKitsNumberChanged();
    void selectedKitsRunningOtherMeasurementChanged();
    void kitStateChanged();
    void stopKit(Kit* kit);
    void startUploadKit(qulonglong measurementID, Kit* kit);
    void startProcessKit(qulonglong measurementID, Kit* kit, int processorID);

protected:
    // The serial of a devices-model row; 0 for an invalid index.
    quint64 deviceSerialAt(const QModelIndex& deviceIndex) const;
    QList<Kit*> kits() const;
    // Recomputes the counters from each kit's cached share; only kits whose record or devices
    // changed since the last pass are evaluated again.
    void recountSelectedKits();
    // The next pass evaluates every kit.
    void invalidateKitCounts() { allKitCountsStale = true; }

    DeviceManager* devManager = nullptr;
    DevicesModel* devModel = nullptr;
    MeasurementDirectory* measurementController = nullptr;
    MeasurementKits* currentMeasurement = nullptr;
    bool isKitsInMeasurement = false;
    int selectedKitsReady = 0;
    int selectedKitsOnline = 0;
    int selectedKitsCharged = 0;
    int selectedKitsRunning = 0;
    int selectedKitsNumber = 0;
    int selectedKitsRunningOtherMeasurement = 0;
    quint8 selectedKitsFullestMemory = 0;

private:
    // What one kit adds to the counters.
    struct KitShare
    {
        bool selected = false;
        bool online = false;
        bool running = false;
        bool runningOther = false;
        bool charged = false;
        bool ready = false;
        quint8 memory = 0;
    };
    KitShare evaluateKit(Kit* kit);
    // KIT_FULLY when every device of the kit meets the condition, KIT_PARTLY when some do,
    // KIT_NONE when none does or the kit has none.
    KitStateStatus statusOfDevices(
        Kit* kit, const std::function<bool(quint64 serial)>& meets) const;
    void noteDeviceSerial(int row, quint64 serial);
    void measurementDestroyed(QObject* measurement);

    QPointer<QObject> currentMeasurementObject;
    QHash<Kit*, KitShare> kitShares;
    QSet<Kit*> staleKits;
    bool allKitCountsStale = true;
    // Counts the reloads: a scan's kits are listed only while it is the newest one, so two
    // reloads in quick succession do not list every kit twice.
    quint32 scanGeneration = 0;
    QVector<quint64> deviceSerials; // serial of every devices-model row at the last full pass
};
