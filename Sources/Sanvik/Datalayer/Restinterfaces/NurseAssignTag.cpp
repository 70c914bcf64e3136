#include "NurseAssignTag.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

NurseAssignTag::NurseAssignTag(HospitalController* controller, QMutex* tokenRenewalMutex)
    : RestInterface(nullptr, tokenRenewalMutex)
    , controller(controller)
{
}

void NurseAssignTag::assignTagToNurse(QString TagId, QString NurseId)
{
    AssignedTag = TagId;
    this->NurseId = NurseId;
    post();
}

void NurseAssignTag::post()
{
    postTagAssignment(QStringLiteral("api/Staff/AssignTag"), QStringLiteral("NurseAssignTag"),
        QStringLiteral("PersonId"), NurseId, AssignedTag);
}

void NurseAssignTag::parseServerResponse(QJsonObject object)
{
    qCDebug(ovHospitalRest) << " NurseAssignTag Item Answer: " << object;
}
