/*
 * The request sent on construction and later update() calls take one path, ending in one Room per
 * array element.
 */
#include "RoomData.h"

#include "Sanvik/Datalayer/Room.h"

RoomData::RoomData(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
    update();
}

void RoomData::update()
{
    RestApiAddress = baseAddress() + QStringLiteral("api/Room");
    RestInterface::update();
}

void RoomData::parseServerResponse(QJsonArray array)
{
    for (const QJsonValue& element : array) {
        // An element without these members still yields a Room, with empty texts.
        dataList.append(new Room(textMember(element, QStringLiteral("Id")),
            textMember(element, QStringLiteral("RoomNumber")),
            textMember(element, QStringLiteral("AssignedTag"))));
    }
}
