#pragma once

#include <QObject>
#include <QString>

// One patient of a room as the ward server lists it. Built from a server reply and never
// changed afterwards; whoever creates it owns it (no parent).
class Patient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Id READ getId NOTIFY idChanged)
    Q_PROPERTY(QString Firstname READ getFirstname NOTIFY firstNameChanged)
    Q_PROPERTY(QString Lastname READ getLastname NOTIFY lastNameChanged)
    Q_PROPERTY(QString RoomNumber READ getRoomNumber NOTIFY roomNumberChanged)
    Q_PROPERTY(QString BedNumber READ getBedNumber NOTIFY bedNumberChanged)
public:
    // The room number comes before the bed number here, unlike the field order.
    Patient(QString Id, QString Firstname, QString Lastname, QString RoomNumber, QString BedNumber);
    ~Patient() override;

    QString getId() const { return Id; }
    QString getFirstname() const { return Firstname; }
    QString getLastname() const { return Lastname; }
    QString getBedNumber() const { return BedNumber; }
    QString getRoomNumber() const { return RoomNumber; }

signals:
    void firstNameChanged();
    void lastNameChanged();
    void bedNumberChanged();
    void roomNumberChanged();
    void idChanged();

private:
    QString Id;
    QString Firstname;
    QString Lastname;
    QString BedNumber;
    QString RoomNumber;
};
