/*
 * Builds a department record by moving both strings into it, and logs its destruction.
 */
#include "Department.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

Department::Department(QString ID, QString departmentName)
    : departmentID(std::move(ID))
    , departmentName(std::move(departmentName))
{
}

Department::~Department()
{
    qCDebug(ovData) << " destroying Department";
}
