#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One entry of a WebDAV folder listing: a file or a folder below the client's root path. A
// plain value, copied into lists. Entries order folders first, then by name in natural order
// with letter case ignored.
class QWebdavItem
{
public:
    // A file with empty texts, an invalid date and size 0.
    QWebdavItem() = default;
    QWebdavItem(const QString& path, const QString& name, const QString& ext, bool dirOrFile,
        const QDateTime& lastModified, quint64 size);

    bool isDir() const { return m_dirOrFile; }
    // Relative to the client's root path, percent-decoded; a folder's path ends with "/".
    QString path() const { return m_path; }
    // The last segment of the path (no "/"); "/" for the root itself.
    QString name() const { return m_name; }
    // A file's name after its last ".", upper case; empty without a "." and for folders.
    QString ext() const { return m_ext; }
    QDateTime lastModified() const { return m_lastModified; }
    // The date as "yyyy-MM-dd hh:mm" in local time; empty when the date is invalid.
    QString lastModifiedStr() const { return m_lastModifiedStr; }
    quint64 size() const { return m_size; }

    bool operator<(const QWebdavItem& other) const;

private:
    bool m_dirOrFile = false;
    QString m_path;
    QString m_name;
    QString m_ext;
    QDateTime m_lastModified;
    QString m_lastModifiedStr;
    quint64 m_size = 0;
};

Q_DECLARE_METATYPE(QWebdavItem)
