#pragma once

#include "RestInterface.h"

class HospitalController;

// Tells the ward server which identification tag belongs to a room: POST "api/Room/AssignTag"
// with {"RoomId", "AssignedTag"}. Sends nothing at construction; keeps the last room id and
// tag it was given.
class RoomAssignTag : public RestInterface
{
    Q_OBJECT
public:
    // The owner is stored, never called; the endpoint has no QObject parent.
    RoomAssignTag(HospitalController* controller, QMutex* tokenRenewalMutex);

public slots:
    void assignTagToRoom(QString TagId, QString RoomId);
    void post() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonObject object) override;

private:
    HospitalController* controller = nullptr;
    QString RoomId;
    QString AssignedTag;
};
