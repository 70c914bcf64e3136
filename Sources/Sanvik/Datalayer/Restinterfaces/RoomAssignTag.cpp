#include "RoomAssignTag.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

RoomAssignTag::RoomAssignTag(HospitalController* controller, QMutex* tokenRenewalMutex)
    : RestInterface(nullptr, tokenRenewalMutex)
    , controller(controller)
{
}

void RoomAssignTag::assignTagToRoom(QString TagId, QString RoomId)
{
    AssignedTag = TagId;
    this->RoomId = RoomId;
    post();
}

void RoomAssignTag::post()
{
    postTagAssignment(QStringLiteral("api/Room/AssignTag"), QStringLiteral("RoomAssignTag"),
        QStringLiteral("RoomId"), RoomId, AssignedTag);
}

void RoomAssignTag::parseServerResponse(QJsonObject object)
{
    qCDebug(ovHospitalRest) << " RoomAssignTag Item Answer: " << object;
}
