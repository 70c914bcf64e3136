#pragma once

#include <QLoggingCategory>

// The named logging categories of the system. Each accessor creates its category on first use
// with every level enabled; the filter rules ("Logging/LoggingFilter") switch levels off by name.
Q_DECLARE_LOGGING_CATEGORY(ovThreading)
Q_DECLARE_LOGGING_CATEGORY(ovTesting)
Q_DECLARE_LOGGING_CATEGORY(ovTiming)
Q_DECLARE_LOGGING_CATEGORY(ovSetup)
Q_DECLARE_LOGGING_CATEGORY(ovPipe)
Q_DECLARE_LOGGING_CATEGORY(ovUpload)
Q_DECLARE_LOGGING_CATEGORY(ovDsp)
Q_DECLARE_LOGGING_CATEGORY(ovNet)
Q_DECLARE_LOGGING_CATEGORY(ovData)
Q_DECLARE_LOGGING_CATEGORY(ovProcessing)
Q_DECLARE_LOGGING_CATEGORY(ovChunk)
Q_DECLARE_LOGGING_CATEGORY(ovKandrel)
Q_DECLARE_LOGGING_CATEGORY(ovLive)
Q_DECLARE_LOGGING_CATEGORY(ovProgress)
Q_DECLARE_LOGGING_CATEGORY(ovSanitizer)
Q_DECLARE_LOGGING_CATEGORY(ovLock)
Q_DECLARE_LOGGING_CATEGORY(ovBT)
Q_DECLARE_LOGGING_CATEGORY(ovCloud)
Q_DECLARE_LOGGING_CATEGORY(ovHospitalRest)
Q_DECLARE_LOGGING_CATEGORY(ovUpdate)
// The application frame (start-up, the application object, settings, sessions, screens) and
// the device commands, their replies and the device workflow.
Q_DECLARE_LOGGING_CATEGORY(ovApp)
Q_DECLARE_LOGGING_CATEGORY(ovDevice)
// The bedside hardware of the hospital edition (alarm lines, bed-sensor power, backlight).
Q_DECLARE_LOGGING_CATEGORY(ovHal)
