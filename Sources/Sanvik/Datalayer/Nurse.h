#pragma once

#include <QObject>
#include <QString>

// One staff member with the identification tag the server has assigned to them. Built from a
// server reply and never changed afterwards; whoever creates it owns it (no parent).
class Nurse : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Id READ getId NOTIFY idChanged)
    Q_PROPERTY(QString FirstName READ getFirstName NOTIFY firstNameChanged)
    Q_PROPERTY(QString LastName READ getLastName NOTIFY lastNameChanged)
    Q_PROPERTY(QString Tag READ getTag NOTIFY tagChanged)
public:
    Nurse(QString Id, QString FirstName, QString LastName, QString Tag);
    ~Nurse() override;

    QString getId() const { return Id; }
    QString getFirstName() const { return FirstName; }
    QString getLastName() const { return LastName; }
    QString getTag() const { return Tag; }

signals:
    void idChanged();
    void tagChanged();
    void firstNameChanged();
    void lastNameChanged();

private:
    QString Id;
    QString FirstName;
    QString LastName;
    QString Tag;
};
