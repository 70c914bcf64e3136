/*
 * Hands the room's path, log name and id key to TagAssignment, whose assign() stores the pair and
 * posts it.
 */
#include "RoomAssignTag.h"

RoomAssignTag::RoomAssignTag(HospitalController* controller, QMutex* tokenRenewalMutex)
    : TagAssignment(controller, tokenRenewalMutex, QStringLiteral("api/Room/AssignTag"),
        QStringLiteral("RoomAssignTag"), QStringLiteral("RoomId"))
{
}

void RoomAssignTag::assignTagToRoom(QString TagId, QString RoomId)
{
    assign(TagId, RoomId);
}
