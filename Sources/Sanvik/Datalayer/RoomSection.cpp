#include "RoomSection.h"

#include <QDebug>

RoomSection::RoomSection(QString Id, QString Name)
    : Id(std::move(Id))
    , Name(std::move(Name))
{
}

RoomSection::~RoomSection()
{
    qDebug() << " destroying RoomSection";
}
