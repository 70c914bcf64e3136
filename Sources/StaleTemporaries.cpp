/*
 * Finds and deletes leftover temporary files in one folder. remove() applies the caller's name
 * test first, then checks kind and age, and deletes only once the directory has been read to its
 * end. The two name tests here fit that parameter once their second argument is bound, and
 * settingsTemporaryTemplate() gives the pattern that isSettingsTemporary() recognises.
 */
#include "StaleTemporaries.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

const int kRandomLength = 6;
const char* const kSettingsMark = ".change-";

bool isRandomPart(const QByteArray& part)
{
    return part.size() == kRandomLength && std::all_of(part.cbegin(), part.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

} // namespace

namespace StaleTemporaries {

QStringList remove(
    const QString& folder, const std::function<bool(const QByteArray& name)>& isTemporary)
{
    // Read from the directory, with a stat only for the names of temporary files: a folder of a
    // thousand records is listed at every start.
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {};
    const qint64 before = QDateTime::currentMSecsSinceEpoch() - qint64(kAgeS) * 1000;
    const int fd = ::dirfd(dir);
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir)) {
        // A view of the entry's own buffer, not a copy: it holds only until the next readdir(),
        // which is why stale gets a copy made from d_name.
        const QByteArray name
            = QByteArray::fromRawData(entry->d_name, int(std::strlen(entry->d_name)));
        if (!isTemporary(name))
            continue;
        struct stat status
        {
        };
        // A file that vanished since it was listed fails here and is skipped.
        if (::fstatat(fd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode))
            continue;
        const qint64 modified
            = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
        if (modified < before)
            stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QStringList removed;
    for (const QByteArray& name : stale) {
        if (QFile::remove(prefix + QFile::decodeName(name)))
            removed.append(QFile::decodeName(name));
    }
    return removed;
}

bool isSaveFileTemporary(const QByteArray& name, const QString& ending)
{
    const QByteArray middle = '.' + QFile::encodeName(ending).toLower() + '.';
    // For the ending "bxm", middle is ".bxm.": in "1a.bxm.Ab12Cd" the last 6 characters pass as
    // random and the 5 before them match. The length test comes first, so the position given to
    // mid() is never negative.
    return name.size() >= middle.size() + kRandomLength && isRandomPart(name.right(kRandomLength))
        && name.mid(name.size() - kRandomLength - middle.size(), middle.size()).toLower() == middle;
}

QString settingsTemporaryTemplate(const QString& fileName)
{
    return fileName + QLatin1String(kSettingsMark) + QString(kRandomLength, QLatin1Char('X'));
}

bool isSettingsTemporary(const QByteArray& name, const QByteArray& fileName)
{
    const QByteArray prefix = fileName + kSettingsMark;
    if (!name.startsWith(prefix))
        return false;
    // After the prefix, "Ab12Cd" gives one part and "Ab12Cd.lock" two; a third part, as in
    // "Ab12Cd.lock.x", is refused.
    const QList<QByteArray> parts = name.mid(prefix.size()).split('.');
    if (parts.isEmpty() || parts.size() > 2 || !isRandomPart(parts.first()))
        return false;
    return parts.size() == 1 || isRandomPart(parts.last()) || parts.last() == "lock";
}

} // namespace StaleTemporaries
