#pragma once

#include <QString>

// One queued processing request: which measurement, which processor id, which device (0: every
// device of the measurement), whether to run in live mode and the name the user chose the
// processor by (empty when none). A plain value; the processor controller's queue owns its jobs.
class ProcessorJob
{
public:
    // The order of the arguments is not the order of the fields.
    ProcessorJob(quint64 measurementId, quint64 deviceSerial, quint64 processorID, bool liveMode)
        : measurementId(measurementId)
        , processorID(processorID)
        , deviceSerial(deviceSerial)
        , liveMode(liveMode)
    {
    }

    quint64 getMeasurementId() const { return measurementId; }
    void setMeasurementId(const quint64& id) { measurementId = id; }
    quint64 getProcessorID() const { return processorID; }
    void setProcessorID(const quint64& id) { processorID = id; }
    quint64 getDeviceSerial() const { return deviceSerial; }
    void setDeviceSerial(const quint64& serial) { deviceSerial = serial; }
    bool getLiveMode() const { return liveMode; }
    void setLiveMode(bool live) { liveMode = live; }
    QString getName() const { return name; }
    void setName(const QString& chosenName) { name = chosenName; }

private:
    quint64 measurementId;
    quint64 processorID;
    quint64 deviceSerial;
    bool liveMode;
    QString name;
};
