/*
 * Builds a staff record by moving the four strings in, and logs its destruction.
 */
#include "Nurse.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

Nurse::Nurse(QString Id, QString FirstName, QString LastName, QString Tag)
    : Id(std::move(Id))
    , FirstName(std::move(FirstName))
    , LastName(std::move(LastName))
    , Tag(std::move(Tag))
{
}

Nurse::~Nurse()
{
    qCDebug(ovData) << " destroying Nurse";
}
