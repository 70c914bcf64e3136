#include "Department.h"

#include <QDebug>

Department::Department(QString ID, QString departmentName)
    : departmentID(std::move(ID))
    , departmentName(std::move(departmentName))
{
}

Department::~Department()
{
    qDebug() << " destroying Department";
}
