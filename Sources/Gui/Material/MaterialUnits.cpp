/*
 * Keeps the size multiplier and signals when it changes.
 */
#include "MaterialUnits.h"

#include <QtGlobal>

#include <cmath>

MaterialUnits::MaterialUnits(QObject* parent)
    : QObject(parent)
{
}

void MaterialUnits::setMultiplier(double multiplier)
{
    if (!std::isfinite(multiplier) || multiplier <= 0.0)
        return;
    // A practically equal value emits nothing, sparing dp() bindings a re-evaluation.
    if (qFuzzyCompare(multiplier, m_multiplier))
        return;
    m_multiplier = multiplier;
    emit multiplierChanged();
}
