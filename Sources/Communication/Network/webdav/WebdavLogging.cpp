/*
 * Defines the one logging category object that the header declares.
 */
#include "WebdavLogging.h"

Q_LOGGING_CATEGORY(ovWebdav, "ov.Cloud")
