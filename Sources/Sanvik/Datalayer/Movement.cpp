/*
 * Holds one movement's values and derives the displacement when the end is set, so the start must
 * be set first: start 10, then end 4, gives -6.
 */
#include "Movement.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

Movement::Movement()
{
    clear();
}

void Movement::setMovementEnd(double value)
{
    movementEnd = value;
    displacement = movementEnd - movementStart;
    qCDebug(ovData) << "Displacement: " << displacement;
}

void Movement::clear()
{
    movementStart = 0.0;
    movementEnd = 0.0;
    displacement = 0.0;
    isRelevant = false;
}

// QObject cannot be copied, so this takes over the values.
void Movement::assign(const Movement& other)
{
    movementStart = other.movementStart;
    movementEnd = other.movementEnd;
    displacement = other.displacement;
    isRelevant = other.isRelevant;
}
