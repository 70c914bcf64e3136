/*
 * Requests the patients of the configured room and turns the answer's "Patients" array into
 * records in dataList.
 */
#include "PatientData.h"

#include "Helper.h"
#include "Sanvik/Datalayer/Patient.h"

PatientData::PatientData(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
    RoomNumber
        = Helper::getInstance()->getSetting(QStringLiteral("Hospital/RoomNumber")).toString();
    update();
}

void PatientData::update()
{
    // Read again here, so a changed room number takes effect with the next request.
    RoomNumber
        = Helper::getInstance()->getSetting(QStringLiteral("Hospital/RoomNumber")).toString();
    RestApiAddress = baseAddress() + QStringLiteral("api/Patient") + QStringLiteral("?RoomNumber=")
        + encodeComponent(RoomNumber);
    RestInterface::update();
}

void PatientData::parseServerResponse(QJsonObject object)
{
    // Without a "Patients" array this is empty: no records are added, yet the update still ends
    // with updateDone(). The previous records have already left dataList by then.
    const QJsonArray patients = object.value(QStringLiteral("Patients")).toArray();
    for (const QJsonValue& element : patients) {
        dataList.append(new Patient(textMember(element, QStringLiteral("Id")),
            textMember(element, QStringLiteral("Firstname")),
            textMember(element, QStringLiteral("Lastname")),
            textMember(element, QStringLiteral("RoomNumber")),
            textMember(element, QStringLiteral("BedNumber"))));
    }
}
