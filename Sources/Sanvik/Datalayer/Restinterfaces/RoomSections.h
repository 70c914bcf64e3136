#pragma once

#include "RestInterface.h"

// The sections (bed places) of one room: GET "api/Room/<room id>/Section", answered by an
// array; one RoomSection record per element. The room id goes into the path percent-encoded.
class RoomSections : public RestInterface
{
    Q_OBJECT
public:
    // Requests at once, for the empty room id.
    RoomSections(QObject* parent, QMutex* tokenRenewalMutex);

    // Stores the room id and requests its sections at once.
    void setRoomId(const QString& roomId);

public slots:
    void update() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonArray array) override;

private:
    QString RoomId;
};
