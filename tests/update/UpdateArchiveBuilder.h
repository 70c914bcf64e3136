#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// The manifest a publisher puts at the top of every archive before signing it: which build the
// archive is (written here from the format's description, not with the program's reader).
inline Entry manifest(const QString& buildDate, const QString& fileName,
    const QString& edition = QStringLiteral("VANTU"))
{
    const QJsonObject object {{QStringLiteral("ManifestVersion"), 1},
        {QStringLiteral("BuildDate"), buildDate}, {QStringLiteral("FileName"), fileName},
        {QStringLiteral("Edition"), edition}};
    return {QStringLiteral("updateManifest.json"), QJsonDocument(object).toJson(), 0100644};
}

} // namespace UpdateArchiveBuilder
