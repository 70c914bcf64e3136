/*
 * Takes its three texts by value, moves them in and logs its destruction.
 */
#include "Room.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

Room::Room(QString Id, QString RoomNumber, QString Tag)
    : Id(std::move(Id))
    , RoomNumber(std::move(RoomNumber))
    , Tag(std::move(Tag))
{
}

Room::~Room()
{
    qCDebug(ovData) << " destroying Room";
}
