#pragma once

// Session helpers of the record-loader fuzz targets (they need the whole program library).

#include "FuzzInput.h"

#include <QString>

namespace Fuzz {

// Selects a session in a fresh temporary folder (settings in a temporary home too) and makes
// its folders; answers the session's data folder.
QString startSession();

// Empties the session folder again (its folders stay).
void clearSession();

// Lets queued calls and deferred deletions run, so that nothing piles up across runs.
void settle();

} // namespace Fuzz
