#pragma once

#include <QObject>
#include <QString>

// One medication as the ward server lists it. Built from a server reply and never changed
// afterwards; whoever creates it owns it (no parent).
class Medication : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString MedicationID READ getMedicationID NOTIFY medicationIDChanged)
    Q_PROPERTY(QString MedicationName READ getMedicationName NOTIFY medicationNameChanged)
public:
    Medication(QString ID, QString name);
    ~Medication() override;

    QString getMedicationID() const { return medicationID; }
    QString getMedicationName() const { return medicationName; }

signals:
    void medicationIDChanged();
    void medicationNameChanged();

private:
    QString medicationID;
    QString medicationName;
};
