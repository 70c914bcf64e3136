#pragma once

#include "Datalayer/Storable.h"

#include <QMap>

class OrvaniteDevice;

// A stored group of sensors used together; base of the edition kits. One file per kit, named
// from its id. The kit's edition attributes (attribute 0 is the kit state) live in one map
// stored under the attribute "KitsMap", keyed by the attribute number in decimal. The
// processing history records which version of each processor last processed the kit.
//
// A kit is either one of the session's kits (kit folder, listed by the kit model) or a copy
// inside a measurement (flagged "in measurement", stored in the measurement's folder).
class Kit : public Storable
{
    Q_OBJECT
public:
    // The current version of a processor: 0.0 for an id without a version.
    using ProcessorVersionLookup = double (*)(int processorID);
    // Until the processor controller is wired in, every processor reads as version 0.0, so no
    // kit is ever due for processing.
    static void setProcessorVersionLookup(ProcessorVersionLookup lookup);
    static double currentProcessorVersion(int processorID);

    explicit Kit(quint64 kitId);
    // Takes only the id of the original: attributes, history, selection and path start empty.
    Kit(const Kit& original);

    void init();

    quint64 getID() const { return StorableId; }
    void setID(quint64 kitID) { StorableId = kitID; }
    // The id in lower-case hexadecimal without leading zeros.
    QString getName() const;

    Q_INVOKABLE void setSelected(bool selected);
    Q_INVOKABLE bool isSelected() const { return selected; }

    // An attribute that was never written reads as an invalid value.
    QVariant getKitAttribute(int attribute) const;
    Q_INVOKABLE QString getKitAttributeQML(int kitAttribute) const;
    // Writes only a change (values compare as QVariant, so "1" equals 1); a change is saved.
    // Safe from any thread: writes of different attributes at the same time all stay.
    void setKitAttribute(int attribute, QVariant value);
    Q_INVOKABLE void setKitAttributeQML(int kitAttribute, QString value);
    // Writes the state attribute, then always saves at once and announces the state; answers
    // whether the record saved.
    bool setKitState(int stateAttribute, int newState);

    double getProcessedVersion(quint16 processorID) const;
    bool isProcessed(quint16 processorID) const;
    bool isProcessingNeeded(quint16 processorID) const;
    // Records the processor's current version and saves the record; answers whether it saved.
    bool setIsProcessed(quint16 processorID);
    // A run of the processor on the kit was aborted: its recorded version goes, so the kit is due
    // for that processor again (its outputs are incomplete). Answers whether the record saved.
    bool setProcessingAborted(quint16 processorID);
    QMap<quint16, double> getProcessingsDone() const { return processingsDone; }

    void setIsInMeasurement(bool kitInMeasurement) { isInMeasurement = kitInMeasurement; }
    bool getIsInMeasurement() const { return isInMeasurement; }
    // The folder of the kit while it is in a measurement.
    void setStoragePath(QString path) { customStoragePath = std::move(path); }

    // A copy of the kit of its own class; the base has none.
    virtual Kit* clone() const;

    QString displayName() const override;
    QString generateFileName() override;

    virtual QList<quint64> getKitDeviceSerials();
    // The radio tags the kit's wearer carries (copies of their device records), in the kit's
    // order; only a radio player has any. The sample parsers find the tag a recorded radio
    // payload names among them.
    virtual QList<OrvaniteDevice*> getTags();
    // Whether a kit state has reached another in the edition's order of states.
    virtual bool isMinimumKitState(int isHigher, int than);

    // The key of the kit attributes in the attribute map.
    const QString ATTRIBUTE_KIT;

signals:
    void loadedKitFromDisk(Kit* loadedKit);
    void kitStateChanged(int newState);

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

    // The fields every kit record starts with.
    struct BaseRecord
    {
        qint64 version = 0;
        quint64 id = 0;
        QVariantMap attributes;
    };
    static bool readBaseRecord(QDataStream& stream, BaseRecord& record);
    void writeBaseRecord(QDataStream& stream) const;
    // The processing history, present in files newer than 20180225.
    static bool readProcessings(
        QDataStream& stream, qint64 version, QMap<quint16, double>& processings);
    void assignBaseRecord(const BaseRecord& record);
    // The loading steps of the base record and history into target (this, or a new kit of the
    // caller's class that the caller made); false when the record cannot be read.
    bool loadKitRecord(QDataStream& loadStream, Kit* target, bool replaceOwnValues,
        Storable** createdStorable);

    QMap<quint16, double> processingsDone;

private:
    // Announces a change of the history and saves the record; answers whether it saved.
    bool saveHistory();

    bool selected = false;
    bool isInMeasurement = false;
    QString customStoragePath;
};
