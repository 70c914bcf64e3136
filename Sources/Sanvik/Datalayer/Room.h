#pragma once

#include <QObject>
#include <QString>

// One room of the ward with the identification tag the server has assigned to it. Built from a
// server reply and never changed afterwards; whoever creates it owns it (no parent).
class Room : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Id READ getId NOTIFY idChanged)
    Q_PROPERTY(QString RoomNumber READ getRoomNumber NOTIFY roomNumberChanged)
    Q_PROPERTY(QString Tag READ getTag NOTIFY tagChanged)
public:
    Room(QString Id, QString RoomNumber, QString Tag);
    ~Room() override;

    QString getId() const { return Id; }
    QString getRoomNumber() const { return RoomNumber; }
    QString getTag() const { return Tag; }

signals:
    void roomNumberChanged();
    void idChanged();
    void tagChanged();

private:
    QString Id;
    QString RoomNumber;
    QString Tag;
};
