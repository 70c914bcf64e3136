/*
 * Builds a medication record by moving both strings in, and logs its destruction.
 */
#include "Medication.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

Medication::Medication(QString ID, QString name)
    : medicationID(std::move(ID))
    , medicationName(std::move(name))
{
}

Medication::~Medication()
{
    qCDebug(ovData) << " destroying Medication";
}
