/*
 * Builds a patient record by moving the strings in, and logs its destruction.
 */
#include "Patient.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

// The initialisers follow the field order, bed before room.
Patient::Patient(
    QString Id, QString Firstname, QString Lastname, QString RoomNumber, QString BedNumber)
    : Id(std::move(Id))
    , Firstname(std::move(Firstname))
    , Lastname(std::move(Lastname))
    , BedNumber(std::move(BedNumber))
    , RoomNumber(std::move(RoomNumber))
{
}

Patient::~Patient()
{
    qCDebug(ovData) << " destroying patient";
}
