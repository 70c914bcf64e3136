#pragma once

#include "TagAssignment.h"

// Tells the ward server which identification tag belongs to a room: POST "api/Room/AssignTag"
// with {"RoomId", "AssignedTag"}.
class RoomAssignTag : public TagAssignment
{
    Q_OBJECT
public:
    RoomAssignTag(HospitalController* controller, QMutex* tokenRenewalMutex);

public slots:
    void assignTagToRoom(QString TagId, QString RoomId);
};
