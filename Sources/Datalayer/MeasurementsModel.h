#pragma once

#include "Datalayer/StandardModel.h"

class Measurement;

// The measurements of the session (or of one device) for the screens, newest recording first.
// Rows are read from the measurements at the moment of the call; removing a row erases the
// measurement's record and folder. The model never deletes the measurements it lists.
class MeasurementsModel : public StandardModel
{
    Q_OBJECT
public:
    enum MeasurementRole {
        MeasurementIDRole = 257,
        UserNameRole,
        LabelRole,
        AppNameRole,
        SetupNameRole,
        StartTimeRole,
        StopTimeRole,
        BtIdentificationsRole,
        MeasurementTypeRole,
        NumberKitsRole,
        NumberDevsRole,
        MeasurementDurationRole,
        TrackIDsRole,
        MeasurementStatusRole, // 270
    };
    Q_ENUM(MeasurementRole)

    // The running edition reads its run attributes where the others read the status.
    enum RILKO_MeasurementRole {
        RILKO_RunNumberRole = MeasurementStatusRole,
        RILKO_RunDescriptionRole,
        RILKO_RunStartTime,
        RILKO_RunStopTime,
    };
    Q_ENUM(RILKO_MeasurementRole)

    // The parent is not used.
    explicit MeasurementsModel(QObject* parent);
    ~MeasurementsModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Newest start time first.
    void reorder() override;

    // On top until the next change notification of any row.
    void addMeasurement(Measurement* measurement);
    // As addMeasurement for each in turn, in one insertion.
    void addMeasurements(const QList<Measurement*>& measurements);
    // Each distinct label once, in row order.
    Q_INVOKABLE QStringList getMeasurementNames();
    // The measurement of that hex id (never the QML engine's), or null.
    Q_INVOKABLE Measurement* getByIdString(QString Id);

public slots:
    // Removes the row whose id text is exactly this one, with the measurement's files.
    void deleteMeasurement(QString measurementID);
    // Lets every measurement raise its status; modelCountChanged once per status that rose.
    void updateMeasurementsStatus();

signals:
    void measurementDeleted();

private:
    Measurement* measurementAt(int row) const;
    // The running edition's run attributes; invalid for every other edition and role.
    QVariant appSpecificRoleData(Measurement* measurement, int role) const;

    // The edition is fixed for the program's run: read once, not for every row and role.
    const bool runningEdition;
    const QHash<int, QByteArray> roles;
};

// Sort order of the model: a before b when b started earlier. False when either is no
// measurement.
bool orderMeasurementsOperator(const Storable* a, const Storable* b);
