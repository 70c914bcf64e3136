#include "UpdateArchive.h"

#include "FolderRemoval.h"
#include "WholeFile.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace {

// File-type bits of the Unix mode that zip tools keep in the upper half of the external
// attributes (zero where the archive carries no Unix mode). Read whatever "made by" host the
// entry names: a link is a link to the extractor either way.
constexpr quint32 kTypeMask = 0170000;
constexpr quint32 kRegularFile = 0100000;
constexpr quint32 kDirectory = 0040000;

quint32 unixMode(const QuaZipFileInfo64& info) { return info.externalAttr >> 16; }

// Write bits of group and others: whoever holds them could change the launcher, or what it
// runs, between unpacking and the updater's start.
constexpr QFile::Permissions kWriteByOthers = QFile::WriteGroup | QFile::WriteOther;

// The read and run bits of owner, group and others; never set-id bits, never write bits for
// group and others. The owner can always read and write what was unpacked, so that the next
// update can replace it.
QFile::Permissions permissionsOf(quint32 mode)
{
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    if (mode & 0100)
        permissions |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 040)
        permissions |= QFile::ReadGroup;
    if (mode & 010)
        permissions |= QFile::ExeGroup;
    if (mode & 04)
        permissions |= QFile::ReadOther;
    if (mode & 01)
        permissions |= QFile::ExeOther;
    return permissions;
}

bool refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

bool isFolderEntry(const QString& name) { return name.endsWith(QLatin1Char('/')); }

// Qt reads a path that starts with ":" as one of the program's resources, not as a file: such
// an entry could be written, but every later look at the folder by name would miss it.
bool namesAResource(const QString& name)
{
    return QDir::cleanPath(name).startsWith(QLatin1Char(':'));
}

// What the entry is by its Unix mode, where it carries one: only plain files and folders pass.
bool hasPlainType(const QuaZipFileInfo64& info)
{
    const quint32 type = unixMode(info) & kTypeMask;
    return type == 0 || type == kRegularFile || type == kDirectory;
}

// Leaves the folder empty and a folder of its own: a link in its place is removed as a link
// (what it leads to is not the update's), and so is every link inside it.
bool resetFolder(const QString& folder)
{
    return FolderRemoval::removeTree(folder) && QDir().mkpath(folder);
}

bool unpackEntry(QuaZip& zip, const QString& name, const QString& target, QString* why)
{
    QuaZipFileInfo64 info;
    zip.getCurrentFileInfo(&info);
    if (isFolderEntry(name) || (unixMode(info) & kTypeMask) == kDirectory)
        return QDir().mkpath(target) || refuse(why, QStringLiteral("cannot create ") + target);

    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return refuse(why, QStringLiteral("cannot create the folder of ") + target);
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly))
        return refuse(why, QStringLiteral("cannot read the entry ") + name);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return refuse(why, QStringLiteral("cannot write ") + target + QStringLiteral(": ") + out.errorString());
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0)
            return refuse(why, QStringLiteral("damaged entry ") + name);
        if (got == 0)
            break;
        if (out.write(buffer, got) != got)
            return refuse(why, WholeFile::cannotWrite(out));
    }
    in.close();
    if (in.getZipError() != UNZ_OK)
        return refuse(why, QStringLiteral("damaged entry ") + name + QStringLiteral(" (checksum)"));
    if (!out.flush())
        return refuse(why, WholeFile::cannotWrite(out));
    out.close();
    if (unixMode(info) != 0 && !out.setPermissions(permissionsOf(unixMode(info))))
        return refuse(why, QStringLiteral("cannot set the permissions of ") + target);
    return true;
}

// Takes the group and other write bits from the folder and everything below it: folders made on
// the way (whose modes come from the umask) and files that carry no Unix mode included.
bool closeToOthers(const QString& folder, QString* why)
{
    QStringList paths {folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    for (const QString& path : qAsConst(paths)) {
        const QFile::Permissions permissions = QFileInfo(path).permissions();
        if ((permissions & kWriteByOthers)
            && !QFile::setPermissions(path, permissions & ~kWriteByOthers))
            return refuse(why, QStringLiteral("cannot set the permissions of ") + path);
    }
    return true;
}

} // namespace

bool UpdateArchive::isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || namesAResource(name))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    // Nothing but "." parts and separators names the folder itself, which is not an entry.
    const QString cleaned = QDir::cleanPath(name);
    return !cleaned.isEmpty() && cleaned != QLatin1String(".");
}

bool UpdateArchive::listEntries(const QByteArray& archive, QStringList* names, QString* why)
{
    QByteArray bytes = archive;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip))
        return refuse(why, QStringLiteral("the archive cannot be opened"));
    QStringList found;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return refuse(why, QStringLiteral("the archive's table of contents is damaged"));
        if (namesAResource(info.name))
            return refuse(why,
                QStringLiteral("the entry \"%1\" starts with \":\" (a resource name)")
                    .arg(info.name));
        if (!isSafeEntryName(info.name))
            return refuse(why, QStringLiteral("the entry \"%1\" would be written outside the update folder").arg(info.name));
        if (!hasPlainType(info))
            return refuse(why, QStringLiteral("the entry \"%1\" is a link or a special file").arg(info.name));
        found.append(info.name);
    }
    if (zip.getZipError() != UNZ_OK)
        return refuse(why, QStringLiteral("the archive's table of contents is damaged"));
    if (names)
        *names = found;
    return true;
}

bool UpdateArchive::extract(const QByteArray& archive, const QString& folder, QString* why)
{
    QStringList names;
    if (!listEntries(archive, &names, why))
        return false;
    // Files of an earlier update must not mix with this one.
    if (!resetFolder(folder))
        return refuse(why, QStringLiteral("cannot create ") + folder);

    QByteArray bytes = archive;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip))
        return refuse(why, QStringLiteral("the archive cannot be opened"));
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    int index = 0;
    bool sameEntries = true;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        const QString name = zip.getCurrentFileName();
        if (index >= names.size() || name != names.at(index)) {
            sameEntries = false; // read differently the second time: refused below
            break;
        }
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
        if (!unpackEntry(zip, name, target, why)) {
            resetFolder(folder);
            return false;
        }
    }
    if (!sameEntries || zip.getZipError() != UNZ_OK || index != names.size()) {
        resetFolder(folder);
        return refuse(why, QStringLiteral("the archive could not be read to its end"));
    }
    if (!closeToOthers(root, why)) {
        resetFolder(folder);
        return false;
    }
    return true;
}

bool UpdateArchive::readEntry(
    const QByteArray& archive, const QString& name, int maxSize, QByteArray* content, QString* why)
{
    QByteArray bytes = archive;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip))
        return refuse(why, QStringLiteral("the archive cannot be opened"));
    int found = 0;
    QByteArray read;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return refuse(why, QStringLiteral("the archive's table of contents is damaged"));
        if (isFolderEntry(info.name) || QDir::cleanPath(info.name) != name)
            continue;
        // Two entries of one name: the one read here need not be the one unpacked last.
        if (++found > 1)
            return refuse(why, QStringLiteral("the archive holds \"%1\" more than once").arg(name));
        if (!hasPlainType(info) || (unixMode(info) & kTypeMask) == kDirectory)
            return refuse(
                why, QStringLiteral("\"%1\" in the archive is not a plain file").arg(name));
        if (info.uncompressedSize > quint64(maxSize))
            return refuse(why, QStringLiteral("\"%1\" in the archive is too large").arg(name));
        QuaZipFile in(&zip);
        if (!in.open(QIODevice::ReadOnly))
            return refuse(why, QStringLiteral("cannot read the entry ") + name);
        // Bounded by what is read, not by what the header claims.
        read.clear();
        char chunk[4096];
        qint64 got = 0;
        while (read.size() <= maxSize && (got = in.read(chunk, sizeof chunk)) > 0)
            read.append(chunk, int(got));
        in.close();
        if (got < 0)
            return refuse(why, QStringLiteral("damaged entry ") + name);
        if (read.size() > maxSize)
            return refuse(why, QStringLiteral("\"%1\" in the archive is too large").arg(name));
        if (in.getZipError() != UNZ_OK)
            return refuse(
                why, QStringLiteral("damaged entry ") + name + QStringLiteral(" (checksum)"));
    }
    if (zip.getZipError() != UNZ_OK)
        return refuse(why, QStringLiteral("the archive's table of contents is damaged"));
    if (found == 0)
        return refuse(why, QStringLiteral("the archive holds no \"%1\"").arg(name));
    if (content)
        *content = read;
    return true;
}
