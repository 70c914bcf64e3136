/*
 * Ties the shared tag assignment to the staff endpoint, where the id travels as "PersonId";
 * callers pass the tag first.
 */
#include "NurseAssignTag.h"

NurseAssignTag::NurseAssignTag(HospitalController* controller, QMutex* tokenRenewalMutex)
    : TagAssignment(controller, tokenRenewalMutex, QStringLiteral("api/Staff/AssignTag"),
        QStringLiteral("NurseAssignTag"), QStringLiteral("PersonId"))
{
}

void NurseAssignTag::assignTagToNurse(QString TagId, QString NurseId)
{
    assign(TagId, NurseId);
}
