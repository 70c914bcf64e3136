/*
 * Hands the stored rules to Qt, where they replace those of an earlier setFilterRules call.
 */
#include "LoggingFilter.h"

#include "Helper.h"

#include <QLoggingCategory>

namespace LoggingFilter {

void apply(Helper& settings)
{
    const QString rules = settings.getSetting(QStringLiteral("Logging/LoggingFilter")).toString();
    if (!rules.isEmpty())
        QLoggingCategory::setFilterRules(rules);
}

} // namespace LoggingFilter
