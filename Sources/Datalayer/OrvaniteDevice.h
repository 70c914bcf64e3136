#pragma once

#include "Datalayer/Storable.h"

#include <QDateTime>
#include <QVector3D>

// The host's record of one sensor. What must survive a restart (serial, Bluetooth address,
// firmware revision, labels, radio identifiers, position, role) is kept in one file per sensor
// in the session's "Devices/" folder; the live picture of the sensor (links, state, battery,
// memory fill, charging, features, Wi-Fi quality, ping time, last calibration) lives in memory.
// Setters of stored fields emit persistentChanged (which saves the file), setters of live fields
// volatileChanged; the list models turn both into row updates.
//
// Kits and radio places hold member copies of these records (clone(), or read from the owner's
// file). A member copy carries the sensor's serial and address, but it is stored only inside its
// owner's file: it never writes or erases a file in the devices folder.
class OrvaniteDevice : public Storable
{
    Q_OBJECT
public:
    enum DeviceState {
        STATE_INIT = 0,
        STATE_HW_ERROR = 1,
        STATE_IDLE = 2,
        STATE_WAIT_RECORD = 3,
        STATE_RUNNING = 4,
        STATE_PAUSED = 5,
        STATE_LOW_BATTERY = 6,
        STATE_NOT_CONNECTED = 7
    };
    Q_ENUM(DeviceState)

    enum DecaRole { ROLE_TAG = 0, ROLE_ANCHOR = 1, ROLE_TIMEMASTER = 2 };
    Q_ENUM(DecaRole)

    enum DecaAnchorPosition {
        DECA_ANCHOR_POS_UNDEFINED = 0,
        DECA_ANCHOR_POS_TOP_LEFT = 1,
        DECA_ANCHOR_POS_TOP_CENTER = 2,
        DECA_ANCHOR_POS_TOP_RIGHT = 3,
        DECA_ANCHOR_POS_BOTTOM_LEFT = 4,
        DECA_ANCHOR_POS_BOTTOM_CENTER = 5,
        DECA_ANCHOR_POS_BOTTOM_RIGHT = 6,
        DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER = 7
    };
    Q_ENUM(DecaAnchorPosition)

    enum HumanDevicePosition {
        HUMAN_POS_UNDEFINED = 0,
        HUMAN_POS_LEFT_HAND = 1,
        HUMAN_POS_RIGHT_HAND = 2,
        HUMAN_POS_RIGHT_FOOT = 3,
        HUMAN_POS_LEFT_SHIN = 4,
        HUMAN_POS_RIGHT_SHIN = 5,
        HUMAN_POS_LEFT_FOOT = 6,
        HUMAN_POS_RIGHT_LEG = 7,
        HUMAN_POS_LEFT_LEG = 8
    };
    Q_ENUM(HumanDevicePosition)

    OrvaniteDevice();
    // A sensor's own record. With a serial other than 0 it is labelled "Orvanite " + the last
    // four hexadecimal digits of the serial and saved at once.
    OrvaniteDevice(quint64 serial, QString btAddress);

    // --- Stored fields ---
    void setSerial(quint64 serial);
    void setBtAddress(QString address);
    void setUsbPort(QString port);
    void setFirmware(QString firmware);
    void setDeviceLabel(QString label);
    void setDecaNID(quint64 nid);
    void setDecaEUI(quint64 eui);
    void setDeviceRole(quint8 role);
    void setDevicePosition(int position);
    // Not part of the file, but announced as a stored change (and so saved).
    void setLastCalibration(const QDateTime& date);
    // Part of the file, but announced as a live change: it reaches the file with the next save.
    void setDeviceLocation(QVector3D location);

    // --- Live fields ---
    void setUsbConnected(bool connected);
    void setBtConnected(bool connected);
    void setWifiConnected(bool connected);
    void setBatVoltage(quint16 millivolts);
    void setMemoryLevel(quint8 percent);
    // Stores the flash fill below the last written flash address, in percent.
    void calcMemoryLevel(quint32 lastAddress);
    void setIsCharging(bool charging);
    void setChargingCurrent(quint8 current);
    // In the radio edition the feature bits also decide the radio role.
    void setFeatures(quint64 features);
    void setState(DeviceState state);
    void setOnline(bool online);

    quint64 getSerial() const { return serial; }
    QString getBtAddressString() const { return btAddress; }
    QString getUsbPort() const { return usbPort; }
    QString getFirmware() const { return firmwareRevision; }
    QString getDeviceLabel() const { return deviceLabel; }
    QString getHeartRateDeviceLabel() const { return heartRateDeviceLabel; }
    QString getHeartRateBtAddress() const { return heartRateBtAddress; }
    quint64 getDecaNID() const { return decaNID; }
    quint64 getDecaEUI() const { return decaEUI; }
    quint8 getDeviceRole() const { return deviceRole; }
    int getDevicePosition() const { return devicePosition; }
    QVector3D getDeviceLocation() const { return deviceLocation; }
    QDateTime getLastCalibration() const { return lastCalibration; }
    DeviceState getState() const { return state; }
    bool getOnline() const { return online; }
    bool getUsbConnected() const { return usbConnected; }
    bool getBtConnected() const { return btConnected; }
    bool getWifiConnected() const { return wifiConnected; }
    quint16 getBatVoltage() const { return batVoltage; }
    quint8 getMemoryLevel() const { return memoryLevel; }
    bool getIsCharging() const { return isCharging; }
    quint64 getDeviceFeatures() const { return deviceFeatures; }
    double getPingTime() const { return pingTime; }

    // The serial in lower-case hexadecimal without leading zeros ("0" for serial 0).
    QString displayName() const override;
    // The charging current while charging, else 0.
    quint8 getChargingCurrent() const;
    // The link quality while the Wi-Fi link is open, else 0.
    quint8 getWifiLinkQuality() const;
    // The address without ":" read as a hexadecimal number; 0 when it is none (e.g. "-").
    quint64 getBtAddressQuint64() const;
    // Characters 0 to 5 and 6 to 9 of the address, upper case, joined by "-".
    QString getBtIdentificationString() const;
    // The radio short address: EUI bits 8 to 15 for an anchor, bits 0 to 7 for a tag or time
    // master, 0 for any other role.
    quint8 getDecaAddress() const;
    // Live stream over USB or Bluetooth switched on.
    bool isStreaming() const;
    QString getStateString() const;

    // A member copy of this record (no signal is emitted, nothing is saved).
    OrvaniteDevice* clone() const;
    bool isMemberCopy() const { return memberCopy; }

    QString generateFileName() override;

    // The record layout without a file: for the device records embedded in kit and place files.
    friend QDataStream& operator<<(QDataStream& stream, const OrvaniteDevice* device);
    // Reads one embedded record into a new member copy; the caller checks the stream status and
    // owns the record.
    friend QDataStream& operator>>(QDataStream& stream, OrvaniteDevice*& device);

    // Smallest stream size of one record, for bounding stored member counts.
    static constexpr qint64 kMinRecordBytes = 8 + 8 + 4 + 4;

public slots:
    // Nothing is written while the serial is 0 or for a member copy.
    bool saveToDisk() override;
    // A member copy erases nothing.
    bool eraseFromDisk() override;
    void newWifiLinkQuality(qint8 quality);
    void newPingTime(double time);
    // Takes the date of the newest usable magnetometer calibration record of this serial.
    void updateLastCalibration();

signals:
    void loadedDeviceFromDisk(OrvaniteDevice* loadedDevice);
    void foundKnownBluetoothAddress(qulonglong btAddress, qulonglong deviceSerial);
    void connected(OrvaniteDevice* device);
    void disconnected(OrvaniteDevice* device);
    void newDeviceState(OrvaniteDevice::DeviceState state);
    void deviceIdle();
    void deviceRunning();

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    struct StoredFields;
    void init();
    StoredFields storedFields() const;
    void assignStoredFields(const StoredFields& fields);
    static bool readStoredFields(QDataStream& stream, StoredFields& fields);
    static void writeStoredFields(QDataStream& stream, const StoredFields& fields);
    // Notes the file under the current name, before the name (serial, address) changes: it goes
    // once the record is saved under the new one, not before, so that a save that fails (a full
    // disk) leaves the device's last record on the disk.
    void noteRecordBeforeRename();

    bool usbConnected;
    bool btConnected;
    bool wifiConnected;
    QString btAddress;
    QString usbPort;
    QString firmwareRevision;
    QString qstring; // reserved slot of the file
    QString deviceLabel;
    QString heartRateDeviceLabel;
    QString heartRateBtAddress;
    quint64 decaNID;
    quint64 decaEUI;
    quint8 deviceRole;
    quint64 deviceFeatures;
    quint8 devicePosition;
    QVector3D deviceLocation;
    QDateTime lastCalibration;
    DeviceState state;
    quint64 serial;
    quint16 batVoltage;
    quint8 memoryLevel;
    quint8 wifiLinkQuality;
    double pingTime;
    bool isCharging;
    quint8 chargingCurrent;
    bool online;
    bool memberCopy = false;
    QString recordBeforeRename; // under the modify lock; empty when the name did not change
};
