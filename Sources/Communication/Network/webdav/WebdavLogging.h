#pragma once

#include <QLoggingCategory>

// The WebDAV library logs under the cloud's category name "ov.Cloud" (filter rules and the
// category log files go by the name). The object is its own because the library sits below the
// program's logging and links only Qt.
Q_DECLARE_LOGGING_CATEGORY(ovWebdav)
