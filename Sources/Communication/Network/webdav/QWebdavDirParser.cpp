#include "QWebdavDirParser.h"

#include "MultiStatusReader.h"
#include "QWebdav.h"

#include <QLocale>
#include <QMutexLocker>
#include <QNetworkReply>

#include <algorithm>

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
    m_reader = std::make_unique<MultiStatusReader>(pWebdav->rootPath(), path, includeRequestedURI);
    m_received = 0;
    m_refusal.clear();
    m_reply = includeRequestedURI ? pWebdav->list(path, 0) : pWebdav->list(path);
    // The answer is read and parsed while it arrives; the network layer holds no more than this
    // for it meanwhile (without it the network thread would read a chunked answer to its end,
    // however large, before the parser sees any of it).
    QWebdav::limitReadBuffer(m_reply, kReadBufferBytes);
    // An answer that announces more is refused by the client when its head arrives.
    QWebdav::setMaxAnswerBytes(m_reply, kMaxListingBytes);
    connect(
        m_reply, &QNetworkReply::metaDataChanged, this, &QWebdavDirParser::replyMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &QWebdavDirParser::replyReadyRead);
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

void QWebdavDirParser::replyMetaDataChanged()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_reply || m_abort)
        return;
    // Once more, in case the queued setting came late.
    reply->setReadBufferSize(kReadBufferBytes);
}

void QWebdavDirParser::replyReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_reply || m_abort)
        return;
    QMutexLocker lock(m_mutex.get());
    readBody(reply);
}

void QWebdavDirParser::readBody(QNetworkReply* reply)
{
    if (!m_refusal.isEmpty())
        return;
    const QByteArray piece = reply->readAll();
    m_received += piece.size();
    if (m_received > kMaxListingBytes) {
        // Refused as the client refuses any answer beyond its bound; the finish reports it.
        if (m_webdav)
            m_webdav->refuseTooLarge(reply, kMaxListingBytes);
        else
            reply->abort();
        return;
    }
    // Only a successful answer in XML is a listing; any other body is counted and dropped, and
    // the reply's own error or content type tells what went wrong.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool listing = status >= 200 && status < 300
        && reply->header(QNetworkRequest::ContentTypeHeader)
               .toString()
               .contains(QLatin1String("xml"));
    if (listing && m_reader && !m_reader->addData(piece))
        refuse(reply, m_reader->error());
}

void QWebdavDirParser::refuse(QNetworkReply* reply, const QString& error)
{
    m_refusal = error;
    // Ends the transfer; the reply's finish, which comes from within, reports the refusal. A
    // reply that has failed already finishes by itself.
    if (reply->error() == QNetworkReply::NoError)
        reply->abort();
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
        if (reply->error() == QNetworkReply::NoError)
            readBody(reply);
        QString error = m_refusal;
        if (!error.isEmpty()) {
            // Refused while it arrived (too large, too deep, not a listing).
        } else if (reply->error() == QNetworkReply::NoError) {
            const QString contentType
                = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            if (!contentType.contains(QLatin1String("xml")))
                error = QStringLiteral(
                            "The WebDAV server answered without a listing (content type \"")
                    + contentType + QStringLiteral("\").");
            else if (!m_reader || !m_reader->finish())
                error = m_reader ? m_reader->error() : QStringLiteral("No listing was asked for.");
            else
                m_dirList = m_reader->entries();
        } else {
            // Anything else ended the request, a cancellation by the client included (refused
            // credentials, a certificate that does not match the pin, a server too slow).
            error = QWebdav::refusalTextOf(reply);
            if (error.isEmpty())
                error = reply->errorString();
            const int at = error.indexOf(QLatin1String("server replied:"));
            if (at >= 0)
                error = error.mid(qMax(0, at - 1));
        }
        m_reader.reset();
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

bool QWebdavDirParser::parseMultiStatus(const QByteArray& body, const QString& rootPath,
    const QString& requestedPath, bool includeRequestedURI, QList<QWebdavItem>* entries,
    QString* error)
{
    MultiStatusReader reader(rootPath, requestedPath, includeRequestedURI);
    if (!reader.addData(body) || !reader.finish()) {
        *error = reader.error();
        return false;
    }
    entries->append(reader.entries());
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
