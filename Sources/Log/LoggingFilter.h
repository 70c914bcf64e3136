#pragma once

class Helper;

// The user's logging filter: the setting "Logging/LoggingFilter" holds rules in the form of
// QLoggingCategory::setFilterRules ("ov.Upload.debug=true").
namespace LoggingFilter {

// Applies the rules of the settings object when there are any; an empty setting leaves the
// rules in force alone.
void apply(Helper& settings);

} // namespace LoggingFilter
