/*
 * Holds one kit's name and progress for the screens and compares two such objects by progress, for
 * sorting.
 */
#include "ProcessingState.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

ProcessingState::ProcessingState(QObject* parent, const QString& kitName, const QString& kitProcess)
    : QObject(parent)
    , kitName(kitName)
    , kitProcess(kitProcess)
{
}

ProcessingState::~ProcessingState()
{
    qCDebug(ovApp) << "processing state destroyed";
}

bool ProcessingState::lowerProgressThan(QObject* a, QObject* b)
{
    auto progress = [](QObject* o) {
        const auto* state = qobject_cast<ProcessingState*>(o);
        // Compared as text, "100" would come before "20"; as numbers, 20 comes first.
        return state ? state->kitProcess.toInt() : 0;
    };
    return progress(a) < progress(b);
}
