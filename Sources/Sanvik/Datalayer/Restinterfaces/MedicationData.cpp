/*
 * Requests the medication list on construction and on each update(), and fills dataList from the
 * answer.
 */
#include "MedicationData.h"

#include "Sanvik/Datalayer/Medication.h"

MedicationData::MedicationData(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
    update();
}

void MedicationData::update()
{
    RestApiAddress = baseAddress() + QStringLiteral("api/Medication");
    RestInterface::update();
}

void MedicationData::parseServerResponse(QJsonArray array)
{
    // A missing or non-text member becomes an empty string; the record is still added.
    for (const QJsonValue& element : array) {
        dataList.append(new Medication(textMember(element, QStringLiteral("id")),
            textMember(element, QStringLiteral("name"))));
    }
}
