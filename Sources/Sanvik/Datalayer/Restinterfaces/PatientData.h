#pragma once

#include "RestInterface.h"

// The patients of one room ("Hospital/RoomNumber", read anew for every request): GET
// "api/Patient?RoomNumber=<room>", answered by an object whose "Patients" array lists them.
// Every patient of the room becomes one Patient record.
class PatientData : public RestInterface
{
    Q_OBJECT
public:
    // Requests at once.
    PatientData(QObject* parent, QMutex* tokenRenewalMutex);

public slots:
    void update() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonObject object) override;

private:
    QString RoomNumber;
};
