#include "QWebdavDirParser.h"

#include "QWebdav.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QLocale>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QUrl>

#include <algorithm>

namespace {

const QString kDavNamespace = QStringLiteral("DAV:");

// Servers choose their own prefixes ("D:", "d:", "lp1:"): elements go by their local name.
QDomElement firstChildNamed(const QDomElement& parent, const QString& localName)
{
    for (QDomElement child = parent.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.localName() == localName)
            return child;
    }
    return QDomElement();
}

// Every element below `parent` with that local name, in document order.
void collectNamed(const QDomElement& parent, const QString& localName, QList<QDomElement>* found)
{
    for (QDomElement child = parent.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.localName() == localName)
            found->append(child);
        collectNamed(child, localName, found);
    }
}

QString attributeNamed(const QDomElement& element, const QString& localName)
{
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        if (attribute.localName() == localName || attribute.name() == localName)
            return attribute.value();
    }
    return QString();
}

bool isAbsoluteUrl(const QString& href)
{
    return href.startsWith(QLatin1String("http"));
}

// The decoded path of an absolute href. The raw href is parsed, so an encoded "#" or "?" in a
// name stays part of the path.
QString pathOfUrl(const QString& rawHref)
{
    return QUrl(rawHref).path(QUrl::FullyDecoded);
}

QString decodedHref(const QDomElement& href)
{
    return QUrl::fromPercentEncoding(href.text().toUtf8());
}

// Reads the property sets of one response into an entry; adds nothing when a set has no status
// or no properties.
void davParsePropstats(const QString& name, const QString& rawHref,
    const QList<QDomElement>& propstats, const QString& rootPath, QList<QWebdavItem>* entries)
{
    QString path = isAbsoluteUrl(name) ? pathOfUrl(rawHref) : name;
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString itemName = segments.isEmpty() ? QStringLiteral("/") : segments.last();

    bool dirOrFile = false;
    QDateTime lastModified;
    quint64 size = 0;
    for (const QDomElement& propstat : propstats) {
        const QDomElement status = firstChildNamed(propstat, QStringLiteral("status"));
        if (status.isNull())
            return;
        if (QWebdavDirParser::codeFromResponse(status.text()) == 404)
            continue;
        const QDomElement prop = firstChildNamed(propstat, QStringLiteral("prop"));
        if (prop.isNull())
            return;
        for (QDomElement property = prop.firstChildElement(); !property.isNull();
             property = property.nextSiblingElement()) {
            if (property.namespaceURI() != kDavNamespace)
                continue;
            const QString local = property.localName();
            if (local == QLatin1String("getcontentlength")) {
                bool ok = false;
                size = property.text().toULongLong(&ok);
                if (!ok)
                    size = 0;
            } else if (local == QLatin1String("getlastmodified")) {
                lastModified = QWebdavDirParser::parseDateTime(
                    property.text(), attributeNamed(property, QStringLiteral("dt")));
            } else if (local == QLatin1String("resourcetype")) {
                if (!firstChildNamed(property, QStringLiteral("collection")).isNull())
                    dirOrFile = true;
            }
        }
    }

    QString ext;
    if (dirOrFile) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
    } else {
        const int dot = itemName.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            ext = itemName.mid(dot + 1).toUpper();
    }
    path.remove(0, rootPath.length());
    entries->append(QWebdavItem(path, itemName, ext, dirOrFile, lastModified, size));
}

void parseResponse(
    const QDomElement& response, const QString& rootPath, QList<QWebdavItem>* entries)
{
    const QDomElement href = firstChildNamed(response, QStringLiteral("href"));
    if (href.isNull())
        return;
    QList<QDomElement> propstats;
    collectNamed(response, QStringLiteral("propstat"), &propstats);
    davParsePropstats(decodedHref(href), href.text(), propstats, rootPath, entries);
}

} // namespace

QWebdavDirParser::QWebdavDirParser(QObject* parent)
    : QObject(parent)
    , m_mutex(std::make_unique<QRecursiveMutex>())
{
}

QWebdavDirParser::~QWebdavDirParser()
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->deleteLater();
    }
}

bool QWebdavDirParser::listDirectory(QWebdav* pWebdav, const QString& path)
{
    if (!path.endsWith(QLatin1Char('/')))
        return false;
    return start(pWebdav, path, false);
}

bool QWebdavDirParser::listItem(QWebdav* pWebdav, const QString& path)
{
    return start(pWebdav, path, true);
}

bool QWebdavDirParser::getDirectoryInfo(QWebdav* pWebdav, const QString& path)
{
    return path.endsWith(QLatin1Char('/')) && listItem(pWebdav, path);
}

bool QWebdavDirParser::getFileInfo(QWebdav* pWebdav, const QString& path)
{
    return !path.endsWith(QLatin1Char('/')) && listItem(pWebdav, path);
}

bool QWebdavDirParser::start(QWebdav* pWebdav, const QString& path, bool includeRequestedURI)
{
    if (m_busy || m_reply || !pWebdav || path.isEmpty())
        return false;
    QMutexLocker lock(m_mutex.get());
    m_dirList.clear();
    m_webdav = pWebdav;
    m_path = path;
    m_busy = true;
    m_abort = false;
    m_includeRequestedURI = includeRequestedURI;
    m_reply = includeRequestedURI ? pWebdav->list(path, 0) : pWebdav->list(path);
    connect(m_reply, &QNetworkReply::finished, this, &QWebdavDirParser::replyFinished);
    return true;
}

QList<QWebdavItem> QWebdavDirParser::getList() const
{
    QMutexLocker lock(m_mutex.get());
    return m_dirList;
}

bool QWebdavDirParser::isFinished() const
{
    return !m_reply || m_reply->isFinished();
}

void QWebdavDirParser::abort()
{
    m_abort = true;
    m_releasing = nullptr;
    if (QNetworkReply* reply = m_reply)
        reply->abort();
    m_reply = nullptr;
    m_busy = false;
}

void QWebdavDirParser::replyFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    if (reply != m_reply) {
        // A reply of an earlier request: nobody waits for it any more.
        disconnect(reply, nullptr, this, nullptr);
        return;
    }
    if (m_abort)
        return;

    {
        QMutexLocker lock(m_mutex.get());
        QString error;
        if (reply->error() == QNetworkReply::NoError) {
            const QString contentType
                = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            const QByteArray data = reply->readAll();
            if (!contentType.contains(QLatin1String("xml")))
                error = QStringLiteral(
                            "The WebDAV server answered without a listing (content type \"")
                    + contentType + QStringLiteral("\").");
            else
                parseMultiResponse(data, &error);
        } else {
            // Anything else ended the request, a cancellation by the client included (refused
            // credentials, a certificate that does not match the pin).
            error = reply->errorString();
            const int at = error.indexOf(QLatin1String("server replied:"));
            if (at >= 0)
                error = error.mid(qMax(0, at - 1));
        }
        if (!error.isEmpty()) {
            m_dirList.clear();
            emit errorChanged(error);
        }
        m_reply = nullptr;
    }
    m_releasing = reply;
    queueRelease(reply);
}

void QWebdavDirParser::queueRelease(QNetworkReply* reply)
{
    QMetaObject::invokeMethod(
        this,
        [this, guard = QPointer<QNetworkReply>(reply)] {
            if (guard) {
                replyDeleteLater(guard);
            } else if (!m_reply && m_busy && !m_releasing) {
                // Deleted by someone else meanwhile: the request has ended all the same.
                m_busy = false;
                emit finished();
            }
        },
        Qt::QueuedConnection);
}

void QWebdavDirParser::replyDeleteLater(QNetworkReply* reply)
{
    if (!reply)
        return;
    if (reply->isFinished() && reply->bytesToWrite() == 0 && reply->bytesAvailable() == 0) {
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
        if (reply == m_releasing) {
            m_releasing = nullptr;
            m_busy = false;
            emit finished();
        }
        return;
    }
    reply->readAll();
    reply->close();
    queueRelease(reply);
}

bool QWebdavDirParser::parseMultiResponse(const QByteArray& data, QString* error)
{
    const QString rootPath = m_webdav ? m_webdav->rootPath() : QString();
    return parseMultiStatus(data, rootPath, m_path, m_includeRequestedURI, &m_dirList, error);
}

bool QWebdavDirParser::parseMultiStatus(const QByteArray& body, const QString& rootPath,
    const QString& requestedPath, bool includeRequestedURI, QList<QWebdavItem>* entries,
    QString* error)
{
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(body, true, &message, &line, &column)) {
        *error
            = QStringLiteral("The WebDAV listing is not well-formed XML: %1 (line %2, column %3).")
                  .arg(message)
                  .arg(line)
                  .arg(column);
        return false;
    }
    const QDomElement root = document.documentElement();
    if (root.localName() != QLatin1String("multistatus")) {
        *error = QStringLiteral("The WebDAV answer is not a multi-status listing (<%1>).")
                     .arg(root.tagName());
        return false;
    }

    const QString requestedFolder = rootPath + requestedPath;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement response = node.toElement();
        const QDomElement href = firstChildNamed(response, QStringLiteral("href"));
        const QString responseName = decodedHref(href);
        if (responseName.isEmpty())
            continue;
        const bool absolute = isAbsoluteUrl(responseName);
        if (!includeRequestedURI) {
            if (responseName == requestedFolder)
                continue;
            if (absolute && pathOfUrl(href.text()) == requestedFolder)
                continue;
        }

        const int before = entries->size();
        parseResponse(response, rootPath, entries);

        // The server may name the requested folder without its trailing "/".
        if (!includeRequestedURI && entries->size() > before && entries->last().isDir()
            && !responseName.endsWith(QLatin1Char('/'))) {
            const QString withSlash
                = (absolute ? pathOfUrl(href.text()) : responseName) + QLatin1Char('/');
            if (withSlash == requestedFolder)
                entries->removeLast();
        }
    }
    std::sort(entries->begin(), entries->end());
    return true;
}

int QWebdavDirParser::codeFromResponse(const QString& response)
{
    const int first = response.indexOf(QLatin1Char(' '));
    if (first < 0)
        return 0;
    const int second = response.indexOf(QLatin1Char(' '), first + 1);
    const QString code
        = second < 0 ? response.mid(first + 1) : response.mid(first + 1, second - first - 1);
    bool ok = false;
    const int value = code.toInt(&ok);
    return ok ? value : 0;
}

QDateTime QWebdavDirParser::parseDateTime(const QString& input, const QString& type)
{
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    QDateTime result;
    if (type == QLatin1String("dateTime.tz"))
        result = QDateTime::fromString(input, Qt::ISODate);
    else if (type == QLatin1String("dateTime.rfc1123"))
        result = locale.toDateTime(input, QLocale::LongFormat);
    if (result.isValid())
        return result;

    // The usual forms, read without their zone. Where the rest of the text names UTC (HTTP
    // dates always say GMT), the time is UTC, not local time.
    int consumed = 25;
    result = locale.toDateTime(input.left(25), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
    if (!result.isValid()) {
        consumed = 19;
        result = locale.toDateTime(input.left(19), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    }
    if (!result.isValid()) {
        consumed = 25;
        result = locale.toDateTime(input.mid(5, 20), QStringLiteral("d MMM yyyy hh:mm:ss"));
    }
    if (!result.isValid()) {
        consumed = 25;
        const QDate date = locale.toDate(input.mid(5, 11), QStringLiteral("d MMM yyyy"));
        const QTime time = locale.toTime(input.mid(17, 8), QStringLiteral("hh:mm:ss"));
        result = QDateTime(date, time);
    }
    const QString zone = input.mid(consumed).trimmed();
    if (result.isValid()
        && (zone == QLatin1String("GMT") || zone == QLatin1String("UTC")
            || zone == QLatin1String("Z")))
        result.setTimeSpec(Qt::UTC);
    return result;
}
