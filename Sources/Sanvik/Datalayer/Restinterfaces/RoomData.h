#pragma once

#include "RestInterface.h"

// The rooms of the ward: GET "api/Room", answered by an array; one Room record per element.
class RoomData : public RestInterface
{
    Q_OBJECT
public:
    // Requests at once.
    RoomData(QObject* parent, QMutex* tokenRenewalMutex);

public slots:
    void update() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonArray array) override;
};
