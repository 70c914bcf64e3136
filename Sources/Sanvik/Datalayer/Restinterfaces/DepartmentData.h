#pragma once

#include "RestInterface.h"

// The hospital's departments: GET "api/Department", answered by an array; one Department
// record per element.
class DepartmentData : public RestInterface
{
    Q_OBJECT
public:
    // Requests at once.
    DepartmentData(QObject* parent, QMutex* tokenRenewalMutex);

public slots:
    void update() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonArray array) override;
};
