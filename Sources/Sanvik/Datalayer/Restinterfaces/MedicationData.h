#pragma once

#include "RestInterface.h"

// The medication list: GET "api/Medication", answered by an array whose elements name their
// members in lower case ("id", "name"); one Medication record per element.
class MedicationData : public RestInterface
{
    Q_OBJECT
public:
    // Requests at once.
    MedicationData(QObject* parent, QMutex* tokenRenewalMutex);

public slots:
    void update() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonArray array) override;
};
