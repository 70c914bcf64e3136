#pragma once

#include "Datalayer/KitModel.h"

#include <QJsonObject>
#include <QStringList>

class MerelKit;
class Measurement;

// The kit model of the activity-monitoring edition, for the session's kits and for the kits of
// the open measurement. Besides listing person kits it creates them, copies them into a
// measurement, walks each kit through its life cycle from its sensors' states (stopping,
// uploading and processing kits on its own in automatic mode), repairs kit states left half-way
// when a measurement is opened again, and answers the dashboard's charts and summaries from the
// processing's output tracks.
class MerelKitModel : public KitModel
{
    Q_OBJECT
    Q_PROPERTY(quint8 KitsProcessed READ getKitsProcessed NOTIFY kitStateChanged)
public:
    enum MerelKitRole {
        KitIDRole = Qt::UserRole + 1,
        KitNameRole,
        KitStateRole,
        HipDeviceRole,
        BackpackDeviceRole,
        HrAddressRole,
        HrNameRole,
        HrTypeRole,
        BackpackOnlineRole,
        HipOnlineRole,
        HipBatteryRole,
        BackpackBatteryRole,
        HipChargingRole,
        BackpackChargingRole,
        SelectedRole,
        RestingEnergyRole,
        KitStatsRole
    };
    Q_ENUM(MerelKitRole)

    // The processor that processes these kits.
    static constexpr int kMerelProcessor = 1536;
    // Heart-rate histogram: 5-bpm bins from 40 to 200.
    static constexpr int kHrBinWidth = 5;
    static constexpr int kHrFirstBin = 40;
    static constexpr int kHrLastBin = 200;

    // Reads "MEREL/AutomaticMode" once.
    MerelKitModel(DevicesModel* devModel, MeasurementDirectory* controller,
        bool isKitsInMeasurement, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // By lower-case name.
    void reorder() override;
    Q_INVOKABLE QString kitStateToString(int state) override;
    Q_INVOKABLE void addSelectedKitsToMeasurement(QString measurementID) override;
    void addAllOnlineKitsToMeasurement(quint64 measurementID) override;
    // In the model of a measurement the kit must also still be configured.
    bool isKitAvailable(Kit* kit) override;
    void checkIfStateRevert(QObject* measurement) override;
    bool isKitActive(Kit* kit) override;
    Q_INVOKABLE void setData(int row, const QVariant& value, int roleName) override;
    void updateKitState(Kit* kit) override;
    void setKitUploaded(Kit* kit) override;

    // A new configured kit with the six texts as its name, sensors and belt; answers its id.
    quint64 createKit(QString kitName, QString sensorHip, QString sensorBackpack, QString hrAddress,
        QString hrName, QString hrType);
    Q_INVOKABLE QString createKitQML(QString kitName, QString sensorHip, QString sensorBackpack,
        QString hrAddress, QString hrName, QString hrType);

    // Whether a kit holds this belt address exactly.
    Q_INVOKABLE bool isHrAssigned(QString hrAddress) const;
    quint8 getKitsProcessed() const;
    // Devices of measurements written before the uploaded set was stored count as uploaded for
    // kits that had reached the uploaded state.
    void populateDevicesUploadedLegacy(Measurement* measurement);

    // Person values by kit id, or the built-in default for an unknown id.
    Q_INVOKABLE QJsonObject getRestingHR(QString kitID) const;
    Q_INVOKABLE QJsonObject getMaxHR(QString kitID) const;
    Q_INVOKABLE QJsonObject getHeight(QString kitID) const;
    Q_INVOKABLE QJsonObject getWeight(QString kitID) const;
    Q_INVOKABLE QJsonObject getAge(QString kitID) const;
    Q_INVOKABLE double getREE(QString kitID) const;

    // --- Charts and summaries of the dashboard (read only) ---
    Q_INVOKABLE int getHrHistogramBinWidth() const { return kHrBinWidth; }
    Q_INVOKABLE QStringList getHrHistogramCategories() const;
    Q_INVOKABLE QJsonObject getHrHistogram(
        Measurement* measurement, QString deviceSerialString, uint from, uint to) const;
    // The text is a kit id of the measurement.
    Q_INVOKABLE QJsonObject getHrZonesHistogram(
        Measurement* measurement, QString deviceSerialString, uint from, uint to) const;
    // dayNumber 1 is the first day; 0 or less folds the whole measurement onto one day.
    Q_INVOKABLE QJsonObject getDistanceHours(
        Measurement* measurement, QString deviceSerialString, int dayNumber) const;
    Q_INVOKABLE QJsonObject getActivitiesSummary(Measurement* measurement, QString kitID) const;

    // The three statistics texts of the kit's hip sensor, or "-" three times.
    QStringList getKitStats(MerelKit* kit) const;

public slots:
    // A processed kit is processed again (the person values or sports lessons changed).
    void resetKitProcessed(QString kitID);

signals:
    // Hides the base's signal: every kit state change of a loaded measurement re-reads
    // KitsProcessed.
    void kitStateChanged();

private:
    // The belt address as stored: the belt list's form, or empty text for no (or no valid) belt.
    static QString beltAddressToStore(const QString& entered);
    MerelKit* merelKitByIdString(const QString& kitID) const;
    Measurement* openMeasurement() const;
    // The open measurement, when its stop time has passed.
    bool stopTimePassed() const;
    // No sensor of the kit waiting, recording, initialising or disconnected.
    bool noDeviceBusy(Kit* kit) const;
    void startProcessing(Kit* kit);
    // Copies the kit into the measurement and marks the copy configured.
    bool copyConfigured(Measurement* measurement, Kit* kit);

    bool autoMode = true;
};

// Sort order of the kits: by the lower-case name.
bool orderKitsOperatorCaseInsensitive(const Storable* a, const Storable* b);
