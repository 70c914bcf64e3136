/*
 * Defines the logging category, with messages below warning level off by default.
 */
#include "StandinLog.h"

Q_LOGGING_CATEGORY(lcStandin, "orvani.standin", QtWarningMsg)
