/*
 * Requests the department list and turns each array element into a record that the base class
 * keeps in dataList.
 */
#include "DepartmentData.h"

#include "Sanvik/Datalayer/Department.h"

DepartmentData::DepartmentData(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
    update();
}

void DepartmentData::update()
{
    RestApiAddress = baseAddress() + QStringLiteral("api/Department");
    RestInterface::update();
}

// The base class has emptied dataList by now; it deletes these records two answers later.
void DepartmentData::parseServerResponse(QJsonArray array)
{
    for (const QJsonValue& element : array) {
        dataList.append(new Department(textMember(element, QStringLiteral("Id")),
            textMember(element, QStringLiteral("Name"))));
    }
}
