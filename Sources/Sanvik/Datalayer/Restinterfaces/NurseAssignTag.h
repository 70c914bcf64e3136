#pragma once

#include "RestInterface.h"

class HospitalController;

// Tells the ward server which identification tag belongs to a staff member: POST
// "api/Staff/AssignTag" with {"PersonId", "AssignedTag"}. Sends nothing at construction; keeps
// the last staff id and tag it was given.
class NurseAssignTag : public RestInterface
{
    Q_OBJECT
public:
    // The owner is stored, never called; the endpoint has no QObject parent.
    NurseAssignTag(HospitalController* controller, QMutex* tokenRenewalMutex);

public slots:
    void assignTagToNurse(QString TagId, QString NurseId);
    void post() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonObject object) override;

private:
    HospitalController* controller = nullptr;
    QString NurseId;
    QString AssignedTag;
};
