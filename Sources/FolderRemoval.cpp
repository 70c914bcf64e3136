#include "FolderRemoval.h"

#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace FolderRemoval {

bool removeTree(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Without a trailing "/": a link is then seen as the link, not as what it points to.
    const QString cleaned = QDir::cleanPath(path);
    const QFileInfo info(cleaned);
    if (info.isSymLink()) {
        qCInfo(ovData).noquote() << "Removing the link " + cleaned
                + " only; what it leads to is left as it is: " + info.symLinkTarget();
        return QFile::remove(cleaned);
    }
    if (!info.exists())
        return true;
    if (!info.isDir())
        return QFile::remove(cleaned);
    // Below the top, Qt's removal takes links as links.
    return QDir(cleaned).removeRecursively();
}

} // namespace FolderRemoval
