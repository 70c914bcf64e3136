/*
 * Moves its two texts into the record and logs its destruction.
 */
#include "RoomSection.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

RoomSection::RoomSection(QString Id, QString Name)
    : Id(std::move(Id))
    , Name(std::move(Name))
{
}

RoomSection::~RoomSection()
{
    qCDebug(ovData) << " destroying RoomSection";
}
