/*
 * Each change of room id sends a fresh request, whose array answer becomes RoomSection records in
 * dataList.
 */
#include "RoomSections.h"

#include "Sanvik/Datalayer/RoomSection.h"

RoomSections::RoomSections(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
    update();
}

void RoomSections::setRoomId(const QString& roomId)
{
    RoomId = roomId;
    update();
}

void RoomSections::update()
{
    // Rebuilt on each call, so a repeated update() asks for the room id stored last.
    RestApiAddress = baseAddress() + QStringLiteral("api/Room/") + encodeComponent(RoomId)
        + QStringLiteral("/Section");
    RestInterface::update();
}

void RoomSections::parseServerResponse(QJsonArray array)
{
    for (const QJsonValue& element : array) {
        dataList.append(new RoomSection(textMember(element, QStringLiteral("Id")),
            textMember(element, QStringLiteral("Name"))));
    }
}
