#include "Medication.h"

#include <QDebug>

Medication::Medication(QString ID, QString name)
    : medicationID(std::move(ID))
    , medicationName(std::move(name))
{
}

Medication::~Medication()
{
    qDebug() << " destroying Medication";
}
