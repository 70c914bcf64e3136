#pragma once

#include "BenchSupport.h"

#include "Datalayer/TrackChunkRegistry.h"
#include "DefaultSettings.h"
#include "OrvaniFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

namespace Bench {

// The frame of a benchmark that makes and reads tracks: a temporary home named after the program
// (settings and sessions below it, so the user's are never touched), the application object,
// quiet logging, a session folder with the program's default settings, and the track thread as
// the program runs it, stopped when the frame goes. Made first in main; nothing is set up when
// the home cannot be made (isValid).
class TrackSession
{
public:
    TrackSession(const char* program, int& argc, char** argv)
        : home(QDir::tempPath() + QLatin1Char('/') + QLatin1String(program)
            + QStringLiteral("-XXXXXX"))
        , app(beforeApplication(home, argc), argv)
    {
        if (!home.isValid())
            return;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        selectSession(home.path());
        setupDefaultSettings();
        OrvaniFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
        trackThread.start();
        TrackChunkRegistry::getInstance();
    }

    ~TrackSession()
    {
        if (!trackThread.isRunning())
            return;
        trackThread.quit();
        trackThread.wait();
        OrvaniFactory::instance()->registerWorkerThread(nullptr, QString());
    }

    bool isValid() const { return home.isValid(); }
    QString path() const { return home.path(); }

private:
    // The settings file goes below the home, so it is chosen before the application object.
    static int& beforeApplication(const QTemporaryDir& home, int& argc)
    {
        if (home.isValid())
            useHome(home.path());
        return argc;
    }

    QTemporaryDir home;
    QCoreApplication app;
    QThread trackThread;
};

} // namespace Bench
