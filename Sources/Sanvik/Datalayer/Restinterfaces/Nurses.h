#pragma once

#include "RestInterface.h"

// The staff of one job title ("Hospital/nurseFilter", read anew for every request): GET
// "api/Staff?jobTitle=<title>", answered by an array; one Nurse record per element.
class Nurses : public RestInterface
{
    Q_OBJECT
public:
    // Requests at once.
    Nurses(QObject* parent, QMutex* tokenRenewalMutex);

public slots:
    void update() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonArray array) override;
};
