#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

// Builds update archives (zip) in memory, including the kinds a hostile server would send:
// entries named outside the folder, links and other special files.
namespace UpdateArchiveBuilder {

struct Entry
{
    QString name;
    QByteArray content;
    quint32 unixMode = 0100644; // file type and permission bits, as zip tools on Unix keep them
};

inline QByteArray build(const QList<Entry>& entries)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        QuaZip zip(&buffer);
        if (!zip.open(QuaZip::mdCreate))
            return QByteArray();
        for (const Entry& entry : entries) {
            QuaZipNewInfo info(entry.name);
            info.externalAttr = entry.unixMode << 16;
            QuaZipFile file(&zip);
            if (!file.open(QIODevice::WriteOnly, info))
                return QByteArray();
            file.write(entry.content);
            file.close();
        }
        zip.close();
    }
    return bytes;
}

} // namespace UpdateArchiveBuilder
