/*
 * Gives record-loading fuzz runs a throwaway session on disk: one-time setup points settings and
 * data at a temporary home, and later calls empty that session or drain Qt's event queue between
 * inputs.
 */
#include "FuzzSupport.h"

#include "Helper.h"
#include "OrvaniHelper.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

namespace Fuzz {

QString startSession()
{
    static QTemporaryDir home;
    static QString dataPath;
    // A filled path marks the setup as done, so repeated calls change nothing.
    if (!dataPath.isEmpty())
        return dataPath;
    // Settings and documents of the fuzz run stay in its temporary folder.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    startQuietApplication();
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    const QString session = home.path() + QStringLiteral("/Session");
    Helper::getInstance()->setSetting(
        QStringLiteral("sessions"), QUrl::fromLocalFile(session).toString());
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
    OrvaniHelper::assureAllDirectoriesExist();
    dataPath = OrvaniHelper::getDataPath();
    QDir().mkpath(dataPath);
    return dataPath;
}

void clearSession()
{
    // Deletes the whole base folder, so startSession() must have run first.
    QDir(Helper::getBasePath()).removeRecursively();
    OrvaniHelper::assureAllDirectoriesExist();
}

void settle()
{
    // Sent explicitly because processEvents() alone leaves deferred deletions pending when no
    // event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace Fuzz
