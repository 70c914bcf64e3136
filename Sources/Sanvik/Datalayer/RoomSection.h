#pragma once

#include <QObject>
#include <QString>

// One section of a room (a bed place) as the ward server lists it. Built from a server reply
// and never changed afterwards; whoever creates it owns it (no parent).
class RoomSection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Id READ getId NOTIFY idChanged)
    Q_PROPERTY(QString Name READ getName NOTIFY nameChanged)
public:
    RoomSection(QString Id, QString Name);
    ~RoomSection() override;

    QString getId() const { return Id; }
    QString getName() const { return Name; }

signals:
    void idChanged();
    void nameChanged();

private:
    QString Id;
    QString Name;
};
