#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

namespace CloudTest {

// One entry of a crafted archive: its name, content and (for links) the Unix mode.
struct ZipEntry
{
    QString name;
    QByteArray content;
    quint32 unixMode = 0; // 0: a plain file (or a folder, when the name ends with "/")
};

// Writes an archive holding exactly these entries, names as given (nothing cleaned).
inline bool writeZip(const QString& path, const QList<ZipEntry>& entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ZipEntry& entry : entries) {
        QuaZipNewInfo info(entry.name);
        if (entry.unixMode)
            info.externalAttr = entry.unixMode << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED))
            return false;
        file.write(entry.content);
        file.close();
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

// Bytes that do not pack, the same for the same size.
inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(quint32(size) * 7919u);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

// Every file and folder below root: relative path to content (folders end with "/").
inline QMap<QString, QByteArray> folderContents(const QString& root)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isSymLink()) {
            contents.insert(relative + QStringLiteral(" -> ") + it.fileInfo().symLinkTarget(), {});
        } else if (it.fileInfo().isDir()) {
            contents.insert(relative + QLatin1Char('/'), QByteArray());
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            contents.insert(relative, file.readAll());
        }
    }
    return contents;
}

// Every path below root whose file name contains the text.
inline QStringList findNamed(const QString& root, const QString& text)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(text))
            found.append(path);
    }
    return found;
}

} // namespace CloudTest

Q_DECLARE_METATYPE(CloudTest::ZipEntry)
