#pragma once

#include "RestInterface.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

class HospitalController;

// What the tag endpoints share: tells the ward server which identification tag belongs to a room
// or a person by a POST of {idMember: id, "AssignedTag": tag} to the endpoint's path. Sends
// nothing at construction; keeps the last id and tag it was given. The owner is stored, never
// called; the endpoint has no QObject parent.
class TagAssignment : public RestInterface
{
public:
    void post() override
    {
        postTagAssignment(path, endpointName, idMember, ownerId, AssignedTag);
    }

protected:
    TagAssignment(HospitalController* controller, QMutex* tokenRenewalMutex, const QString& path,
        const QString& endpointName, const QString& idMember)
        : RestInterface(nullptr, tokenRenewalMutex)
        , controller(controller)
        , path(path)
        , endpointName(endpointName)
        , idMember(idMember)
    {
    }

    void assign(const QString& tag, const QString& owner)
    {
        AssignedTag = tag;
        ownerId = owner;
        post();
    }

    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonObject object) override
    {
        qCDebug(ovHospitalRest).noquote() << " " + endpointName + " Item Answer: " << object;
    }

private:
    HospitalController* controller = nullptr;
    const QString path;
    const QString endpointName;
    const QString idMember;
    QString ownerId;
    QString AssignedTag;
};
