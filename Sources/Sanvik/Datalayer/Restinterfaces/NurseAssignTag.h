#pragma once

#include "TagAssignment.h"

// Tells the ward server which identification tag belongs to a staff member: POST
// "api/Staff/AssignTag" with {"PersonId", "AssignedTag"}.
class NurseAssignTag : public TagAssignment
{
    Q_OBJECT
public:
    NurseAssignTag(HospitalController* controller, QMutex* tokenRenewalMutex);

public slots:
    void assignTagToNurse(QString TagId, QString NurseId);
};
