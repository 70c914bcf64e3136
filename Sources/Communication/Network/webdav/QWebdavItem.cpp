/*
 * Builds entries with their date text made once, and gives the order a listing is sorted by.
 */
#include "QWebdavItem.h"

#include "QNaturalSort.h"

QWebdavItem::QWebdavItem(const QString& path, const QString& name, const QString& ext,
    bool dirOrFile, const QDateTime& lastModified, quint64 size)
    : m_dirOrFile(dirOrFile)
    , m_path(path)
    , m_name(name)
    , m_ext(ext)
    , m_lastModified(lastModified)
    , m_lastModifiedStr(lastModified.isValid()
              ? lastModified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"))
              : QString())
    , m_size(size)
{
}

bool QWebdavItem::operator<(const QWebdavItem& other) const
{
    // A folder "b" comes before a file "a": names decide only between entries of the same kind.
    if (m_dirOrFile != other.m_dirOrFile)
        return m_dirOrFile;
    return QNaturalSort::naturalCompare(
               m_name.toLower(), other.m_name.toLower(), Qt::CaseInsensitive)
        < 0;
}
