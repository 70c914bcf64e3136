#include <QString>

// Where the build put the stand-in updater program (a definition of this file only, so that the
// shared precompiled header stays usable).
QString standinUpdaterPath()
{
    return QStringLiteral(ORVANI_STANDIN_UPDATER);
}
