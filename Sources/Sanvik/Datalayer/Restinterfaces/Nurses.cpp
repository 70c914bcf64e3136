/*
 * Requests the staff of the configured job title and fills dataList with one record per element of
 * the answer.
 */
#include "Nurses.h"

#include "Helper.h"
#include "Sanvik/Datalayer/Nurse.h"

Nurses::Nurses(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
    update();
}

void Nurses::update()
{
    const QString jobTitle
        = Helper::getInstance()->getSetting(QStringLiteral("Hospital/nurseFilter")).toString();
    // The title is percent-encoded, so a space or "&" in it cannot break the query: "Head Nurse"
    // is sent as "Head%20Nurse".
    RestApiAddress
        = baseAddress() + QStringLiteral("api/Staff?jobTitle=") + encodeComponent(jobTitle);
    RestInterface::update();
}

void Nurses::parseServerResponse(QJsonArray array)
{
    for (const QJsonValue& element : array) {
        dataList.append(new Nurse(textMember(element, QStringLiteral("Id")),
            textMember(element, QStringLiteral("Firstname")),
            textMember(element, QStringLiteral("Lastname")),
            textMember(element, QStringLiteral("AssignedTag"))));
    }
}
