#pragma once

#include "DefaultSettings.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QDir>
#include <QFile>
#include <QQuickStyle>
#include <QTemporaryDir>

// A temporary home folder for a Qt Quick Test program, set before the application exists: the
// settings, the session folders and the runtime folder all live in it, never in the user's.
class QuickTestHome
{
public:
    QuickTestHome()
        : dir(QDir::tempPath() + QStringLiteral("/orvani-test-XXXXXX"))
    {
        if (!dir.isValid())
            return;
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (dir.path() + QStringLiteral("/runtime")).toLocal8Bit());
        QDir(dir.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(dir.path()).mkpath(QStringLiteral("Documents"));
    }

    // The general-recording edition's settings with their defaults, its session folders and the
    // program's style: what the screens meet in the program.
    static void useGeneralRecordingSettings()
    {
        OrvaniHelper* helper = OrvaniTest::useProgramSettings();
        forceDefaultAppSettings();
        setupDefaultSettings();
        helper->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::VANTU));
        OrvaniHelper::assureAllDirectoriesExist();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};
