#include "QWebdav.h"

#include "WebdavLogging.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QMetaType>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QXmlStreamWriter>

const QString QWebdav::kAuthenticationRefusedText
    = QStringLiteral("WebDAV server requires authentication. Check WebDAV share settings!");
const QString QWebdav::kRedirectRefusedText = QStringLiteral(
    "The WebDAV server answered %1 (a redirect) to the transfer of %2; redirects are not "
    "followed, so the transfer failed.");
const QString QWebdav::kPlainHttpCredentialsText = QStringLiteral(
    "WebDAV server asks for credentials over an unencrypted connection (HTTP); they were not sent. "
    "Use HTTPS, or allow plain HTTP in the WebDAV share settings.");

namespace {

// What the client keeps on a reply it refused (`QWebdav::refusalOf`).
const char* const kRefusalProperty = "orvaniWebdavRefusal";
const char* const kRefusalTextProperty = "orvaniWebdavRefusalText";
const char* const kNotSavedProperty = "orvaniWebdavNotSaved";
const QString kWatchName = QStringLiteral("orvaniWebdavTransferWatch");

const QString kXmlContentType = QStringLiteral("text/xml; charset=utf-8");
const QString kDavNamespace = QStringLiteral("DAV:");

// The element pieces of a body go through the writer, so a name's, namespace's or value's
// markup characters are escaped; the fixed frame around them is written as servers know it.
class BodyWriter
{
public:
    BodyWriter()
        : m_writer(&m_bytes)
    {
        m_writer.setAutoFormatting(false);
    }

    void emptyProperty(const QString& ns, const QString& name)
    {
        if (ns == kDavNamespace) {
            m_writer.writeEmptyElement(QStringLiteral("D:") + name);
        } else {
            m_writer.writeEmptyElement(name);
            m_writer.writeAttribute(QStringLiteral("xmlns"), ns);
        }
    }

    void valueProperty(const QString& ns, const QString& name, const QString& value)
    {
        const QString element = ns == kDavNamespace ? QStringLiteral("D:") + name : name;
        m_writer.writeStartElement(element);
        if (ns != kDavNamespace)
            m_writer.writeAttribute(QStringLiteral("xmlns"), ns);
        // Written even when empty: the element keeps an end tag of its own.
        m_writer.writeCharacters(value);
        m_writer.writeEndElement();
    }

    // Closes a pending empty element; nothing else (an end of document would add a newline).
    QByteArray finish()
    {
        m_writer.writeCharacters(QString());
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    QXmlStreamWriter m_writer;
};

// Hands a part of a download to its device whole. A write the disk took only in part is tried
// again for the rest, so that a failure is the device's error, with its reason (a save file
// that failed a write is then never committed).
bool writeWhole(QIODevice& device, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = device.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// What `errorChanged` carries when a download could not be saved.
QString notSavedText(const QIODevice* device, const QString& reason)
{
    const auto* file = qobject_cast<const QFileDevice*>(device);
    return QStringLiteral("Could not save the downloaded file ")
        + (file ? file->fileName() : QString()) + QStringLiteral(": ") + reason;
}

// What the network layer reads an upload from: the caller's device, through a guarded pointer.
// After an aborted upload (a redirect, refused credentials) Qt may still read its upload device
// for requests of its network thread that were under way, while the caller may delete its
// device as soon as the reply has finished. This source lives as long as the reply and reads
// nothing once the caller's device has gone or been closed.
class UploadSource : public QIODevice
{
public:
    UploadSource(QIODevice* source, QObject* parent)
        : QIODevice(parent)
        , m_source(source)
        , m_start(source->pos())
        , m_size(source->size() - source->pos())
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override
    {
        return readable() && QIODevice::seek(pos) && m_source->seek(m_start + pos);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        return readable() ? m_source->read(data, maxSize) : -1;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bool readable() const { return m_source && m_source->isOpen(); }

    QPointer<QIODevice> m_source;
    qint64 m_start;
    qint64 m_size;
};

} // namespace

// Watches one reply's bounds: the bytes it moved (sent and received, an upload sent again after
// a challenge counted again), the bytes of its answer against its bound, and at the end of each
// window its pace. A child of the reply: it goes with it.
class QWebdav::TransferWatch : public QObject
{
public:
    TransferWatch(QWebdav* client, QNetworkReply* reply, const Pace& pace)
        : QObject(reply)
        , m_client(client)
        , m_reply(reply)
        , m_pace(pace)
    {
        setObjectName(kWatchName);
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            m_moved += advance(&m_lastSent, sent);
            // The whole body handed to the network: from here on the server takes it from the
            // buffers on the way, unseen, until it answers. An upload sent again (after a
            // challenge) is handed over again.
            const bool handedOver = total > 0 && sent >= total;
            if (handedOver && !m_handedOver) {
                m_buffered = total;
                m_answerAtHandOver = m_received;
            }
            m_handedOver = handedOver;
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            m_moved += advance(&m_lastReceived, received);
            m_received = qMax(m_received, received);
            if (m_received > maxBytes)
                m_client->refuseTooLarge(m_reply, maxBytes);
        });
        // An announced size says at once what counting would find out later.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes)
                m_client->refuseTooLarge(m_reply, maxBytes, length.toLongLong());
        });
        connect(reply, &QNetworkReply::finished, &m_window, &QTimer::stop);
        connect(&m_window, &QTimer::timeout, this, &TransferWatch::windowEnded);
        m_window.start(qMax(1, m_pace.windowMs));
    }

    // The answer's bytes taken so far: received, or handed to a download device and waiting.
    qint64 answerBytes() const
    {
        return qMax(m_received, writtenToDevice + m_reply->bytesAvailable());
    }

    qint64 maxBytes = kMaxAnswerBytes;
    qint64 writtenToDevice = 0;

private:
    // What a progress report adds to the bytes moved; a count that starts again (the request
    // sent once more, with credentials) adds all of it.
    static qint64 advance(qint64* last, qint64 now)
    {
        const qint64 added = now >= *last ? now - *last : now;
        *last = now;
        return added;
    }

    void windowEnded()
    {
        if (m_reply->isFinished()) {
            m_window.stop();
            return;
        }
        // An answer nobody reads stops near its buffer's end: one that holds its bound unread
        // and has not ended has more to send.
        if (answerBytes() > maxBytes || m_reply->bytesAvailable() >= maxBytes) {
            m_client->refuseTooLarge(m_reply, maxBytes);
            return;
        }
        const qint64 least
            = qMax<qint64>(1, m_pace.leastBytesPerSecond * qMax(1, m_pace.windowMs) / 1000);
        const qint64 movedNow = movedSoFar();
        const qint64 moved = movedNow - m_movedAtWindowStart;
        m_movedAtWindowStart = movedNow;
        if (moved >= least)
            return;
        // Qt counts an upload's bytes as sent once they are in the socket's buffers, and the
        // buffers on the way hold megabytes: a server that reads slowly takes the body's last
        // part long after the count reached its end, and nothing moves that the client can see
        // until it answers. Those bytes count as going at the least pace, so the answer is
        // awaited as long as a server at that pace needs to take them, and no longer.
        if (m_handedOver && m_received == m_answerAtHandOver && m_buffered > 0) {
            m_buffered -= least - moved;
            return;
        }
        m_client->refuseTooSlow(m_reply, moved, m_pace.windowMs);
    }

    // The bytes moved so far. Qt reports progress at most every 100 ms and only as data arrives,
    // so what arrived since the last report (an answer that filled its buffer at once has none)
    // counts as well.
    qint64 movedSoFar() const { return m_moved + qMax<qint64>(0, answerBytes() - m_lastReceived); }

    QWebdav* m_client;
    QNetworkReply* m_reply;
    Pace m_pace;
    QTimer m_window;
    qint64 m_lastSent = 0;
    qint64 m_lastReceived = 0;
    qint64 m_received = 0;
    qint64 m_moved = 0;
    qint64 m_movedAtWindowStart = 0;
    // The upload's body has been handed to the network whole.
    bool m_handedOver = false;
    // Of the body handed over, the bytes the server may not have taken yet: the whole body,
    // less what the windows since counted as taken at the least pace.
    qint64 m_buffered = 0;
    // The answer's bytes when the body was handed over (a challenge's answer may come before).
    qint64 m_answerAtHandOver = 0;
};

QWebdav::QWebdav(QObject* parent)
    : QNetworkAccessManager(parent)
{
    qRegisterMetaType<QNetworkReply*>("QNetworkReply*");
    connect(this, &QNetworkAccessManager::finished, this, &QWebdav::replyFinished,
        Qt::UniqueConnection);
    connect(
        this, &QNetworkAccessManager::authenticationRequired, this, &QWebdav::provideAuthenication);
    connect(this, &QNetworkAccessManager::sslErrors, this, &QWebdav::sslErrors);
    // Redirects are never followed: the credentials would go to whatever host the answer names.
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QWebdav::~QWebdav()
{
    // The replies go first: a running request may still hold its body buffer.
    const QList<QNetworkReply*> replies
        = findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        disconnect(reply, nullptr, this, nullptr);
        delete reply;
    }
    qDeleteAll(m_outDataDevices);
}

void QWebdav::setConnectionSettings(QWebdavConnectionType connectionType, const QString& hostname,
    const QString& rootPath, const QString& username, const QString& password, int port,
    const QString& sslCertDigestMd5, const QString& sslCertDigestSha1)
{
    m_rootPath = rootPath;
    if (!m_rootPath.isEmpty() && m_rootPath.endsWith(QLatin1Char('/')))
        m_rootPath.chop(1);

    QString scheme;
    if (connectionType == HTTP)
        scheme = QStringLiteral("http");
    else if (connectionType == HTTPS)
        scheme = QStringLiteral("https");
    m_currentConnectionType = connectionType;

    m_baseUrl = QUrl();
    m_baseUrl.setScheme(scheme);
    m_baseUrl.setHost(hostname, QUrl::DecodedMode);
    m_baseUrl.setPath(rootPath, QUrl::DecodedMode);
    // The scheme's own default port is never written into a URL.
    if (port != 0) {
        const bool defaultPort
            = (port == 80 && connectionType == HTTP) || (port == 443 && connectionType == HTTPS);
        if (!defaultPort)
            m_baseUrl.setPort(port);
    }

    m_sslCertDigestMd5 = hexToDigest(sslCertDigestMd5);
    m_sslCertDigestSha1 = hexToDigest(sslCertDigestSha1);
    m_username = username;
    m_password = password;
}

void QWebdav::acceptSslCertificate(
    const QString& sslCertDigestMd5, const QString& sslCertDigestSha1)
{
    m_sslCertDigestMd5 = hexToDigest(sslCertDigestMd5);
    m_sslCertDigestSha1 = hexToDigest(sslCertDigestSha1);
}

void QWebdav::setPlainHttpCredentialsAllowed(bool allowed)
{
    m_plainHttpCredentialsAllowed = allowed;
}

QString QWebdav::digestToHex(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QByteArray QWebdav::hexToDigest(const QString& hex)
{
    QString digits = hex.left(2);
    for (int i = 2; i < hex.size() && hex.at(i) == QLatin1Char(':'); i += 3)
        digits += hex.mid(i + 1, 2);
    return QByteArray::fromHex(digits.toLatin1());
}

QString QWebdav::hostname() const
{
    return m_baseUrl.host(QUrl::FullyDecoded);
}

int QWebdav::port() const
{
    return m_baseUrl.port();
}

QUrl QWebdav::urlForPath(const QString& path) const
{
    QUrl url(m_baseUrl);
    url.setPath(m_rootPath + path, QUrl::DecodedMode);
    return url;
}

QByteArray QWebdav::propfindBody(const PropNames& props)
{
    BodyWriter writer;
    for (auto ns = props.constBegin(); ns != props.constEnd(); ++ns) {
        for (const QString& name : ns.value())
            writer.emptyProperty(ns.key(), name);
    }
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                             "<D:propfind xmlns:D=\"DAV:\" >"
                             "<D:prop>")
        + writer.finish() + QByteArrayLiteral("</D:prop></D:propfind>");
}

QByteArray QWebdav::proppatchBody(const PropValues& props)
{
    BodyWriter writer;
    for (auto ns = props.constBegin(); ns != props.constEnd(); ++ns) {
        const QMap<QString, QVariant>& values = ns.value();
        for (auto value = values.constBegin(); value != values.constEnd(); ++value)
            writer.valueProperty(ns.key(), value.key(), value.value().toString());
    }
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                             "<D:proppatch xmlns:D=\"DAV:\" >"
                             "<D:prop>")
        + writer.finish() + QByteArrayLiteral("</D:prop></D:proppatch>");
}

QByteArray QWebdav::searchBody(const QString& query)
{
    // The query is the caller's DAV search grammar, markup by nature: it goes in as given.
    return QByteArrayLiteral("<?xml version=\"1.0\"?>\r\n"
                             "<D:searchrequest xmlns:D=\"DAV:\">\r\n")
        + query.toUtf8() + QByteArrayLiteral("</D:searchrequest>\r\n");
}

QNetworkReply* QWebdav::createRequest(
    Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    // An answer that nobody reads while it arrives waits in the reply: never much more than its
    // bound. The room beyond it lets an answer larger than the bound be counted as such before
    // the network stops reading (it may stop short of the buffer's end).
    limitReadBuffer(reply, kMaxAnswerBytes + kDownloadBufferBytes);
    new TransferWatch(this, reply, m_pace);
    return reply;
}

void QWebdav::limitReadBuffer(QNetworkReply* reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    QMetaObject::invokeMethod(
        reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}

QWebdav::TransferWatch* QWebdav::watchOf(const QNetworkReply* reply)
{
    return static_cast<TransferWatch*>(
        reply->findChild<QObject*>(kWatchName, Qt::FindDirectChildrenOnly));
}

QWebdav::Refusal QWebdav::refusalOf(const QNetworkReply* reply)
{
    return reply ? Refusal(reply->property(kRefusalProperty).toInt()) : Refusal::None;
}

QString QWebdav::refusalTextOf(const QNetworkReply* reply)
{
    return reply ? reply->property(kRefusalTextProperty).toString() : QString();
}

QString QWebdav::notSavedReasonOf(const QNetworkReply* reply)
{
    return reply ? reply->property(kNotSavedProperty).toString() : QString();
}

QString QWebdav::serverOf(const QNetworkReply* reply) const
{
    return reply->url().adjusted(QUrl::RemoveUserInfo).authority();
}

QString QWebdav::pathOf(const QNetworkReply* reply) const
{
    return reply->url().path(QUrl::FullyDecoded).mid(m_rootPath.size());
}

void QWebdav::refuse(QNetworkReply* reply, Refusal why, const QString& text)
{
    if (!reply || reply->isFinished() || refusalOf(reply) != Refusal::None)
        return;
    markRefused(reply, why, text);
    // Nothing of the answer is kept: a file cut off at the bound would pass for a whole one.
    const QPointer<QIODevice> device = m_inDataDevices.take(reply);
    if (auto* file = qobject_cast<QSaveFile*>(device.data()))
        file->cancelWriting();
    emit errorChanged(text);
    reply->abort();
}

void QWebdav::markRefused(QNetworkReply* reply, Refusal why, const QString& text)
{
    reply->setProperty(kRefusalProperty, int(why));
    reply->setProperty(kRefusalTextProperty, text);
}

QString QWebdav::tooLargeText(const QNetworkReply* reply, qint64 maxBytes, qint64 announced) const
{
    if (announced >= 0)
        return QStringLiteral("The WebDAV server %1 announced %2 bytes for %3, more than the %4 "
                              "allowed; the transfer was ended.")
            .arg(serverOf(reply))
            .arg(announced)
            .arg(pathOf(reply))
            .arg(maxBytes);
    return QStringLiteral("The WebDAV server %1 sent more than the %2 bytes allowed for %3; the "
                          "transfer was ended.")
        .arg(serverOf(reply))
        .arg(maxBytes)
        .arg(pathOf(reply));
}

void QWebdav::refuseTooLarge(QNetworkReply* reply, qint64 maxBytes, qint64 announced)
{
    refuse(reply, Refusal::TooLarge, tooLargeText(reply, maxBytes, announced));
}

void QWebdav::setMaxAnswerBytes(QNetworkReply* reply, qint64 maxBytes)
{
    if (TransferWatch* watch = watchOf(reply))
        watch->maxBytes = maxBytes;
}

void QWebdav::refuseTooSlow(QNetworkReply* reply, qint64 moved, int windowMs)
{
    refuse(reply, Refusal::TooSlow,
        QStringLiteral("The WebDAV server %1 is too slow: %2 bytes of %3 went in %4 ms, less "
                       "than %5 bytes a second; the transfer was ended.")
            .arg(serverOf(reply))
            .arg(moved)
            .arg(pathOf(reply))
            .arg(windowMs)
            .arg(m_pace.leastBytesPerSecond));
}

QNetworkReply* QWebdav::sendRequest(
    const QString& method, QNetworkRequest& req, QIODevice* outgoingData)
{
    if (outgoingData && outgoingData->size() != 0) {
        req.setHeader(QNetworkRequest::ContentLengthHeader, outgoingData->size());
        req.setHeader(QNetworkRequest::ContentTypeHeader, kXmlContentType);
    }
    return sendCustomRequest(req, method.toLatin1(), outgoingData);
}

QNetworkReply* QWebdav::sendRequest(
    const QString& method, QNetworkRequest& req, const QByteArray& outgoingData)
{
    auto* buffer = new QBuffer;
    buffer->setData(outgoingData);
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply* reply = sendRequest(method, req, buffer);
    if (QIODevice* earlier = m_outDataDevices.take(reply))
        earlier->deleteLater();
    m_outDataDevices.insert(reply, buffer);
    return reply;
}

QNetworkReply* QWebdav::list(const QString& path)
{
    return list(path, 1);
}

QNetworkReply* QWebdav::list(const QString& path, int depth)
{
    PropNames props;
    props.insert(kDavNamespace,
        {QStringLiteral("getlastmodified"), QStringLiteral("getcontentlength"),
            QStringLiteral("resourcetype")});
    return propfind(path, props, depth);
}

QNetworkReply* QWebdav::search(const QString& path, const QString& query)
{
    QNetworkRequest req(urlForPath(path));
    return sendRequest(QStringLiteral("SEARCH"), req, searchBody(query));
}

QNetworkReply* QWebdav::get(const QString& path)
{
    QNetworkReply* reply = QNetworkAccessManager::get(QNetworkRequest(urlForPath(path)));
    watchTransfer(reply);
    return reply;
}

QNetworkReply* QWebdav::get(const QString& path, QIODevice* data)
{
    return get(path, data, 0);
}

QNetworkReply* QWebdav::get(const QString& path, QIODevice* data, quint64 fromRangeInBytes)
{
    return get(path, data, fromRangeInBytes, kMaxAnswerBytes);
}

QNetworkReply* QWebdav::get(
    const QString& path, QIODevice* data, quint64 fromRangeInBytes, qint64 maxBytes)
{
    QNetworkRequest req(urlForPath(path));
    if (fromRangeInBytes != 0)
        req.setRawHeader(
            "Range", QByteArrayLiteral("bytes=") + QByteArray::number(fromRangeInBytes) + '-');
    QNetworkReply* reply = QNetworkAccessManager::get(req);
    // After the bound of createRequest(), so that this one stands.
    limitReadBuffer(reply, kDownloadBufferBytes);
    setMaxAnswerBytes(reply, maxBytes);
    m_inDataDevices.insert(reply, QPointer<QIODevice>(data));
    connect(reply, &QNetworkReply::readyRead, this, &QWebdav::replyReadyRead);
    connect(reply, &QNetworkReply::errorOccurred, this, &QWebdav::replyError);
    watchTransfer(reply);
    return reply;
}

void QWebdav::watchUpload(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::uploadProgress, this, &QWebdav::progressChanged);
    watchTransfer(reply);
}

void QWebdav::watchTransfer(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::metaDataChanged, this, &QWebdav::transferMetaDataChanged);
}

void QWebdav::transferMetaDataChanged()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply->isFinished())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 300 || status > 399)
        return;
    // Unfollowed, a redirect would finish without an error: an upload that stored nothing would
    // count as stored, and the redirect's page would be committed as the downloaded file. It
    // ends here as a failure, before any of its body reaches a download device.
    disconnect(reply, &QNetworkReply::metaDataChanged, this, &QWebdav::transferMetaDataChanged);
    emit errorChanged(kRedirectRefusedText.arg(status).arg(
        reply->url().path(QUrl::FullyDecoded).mid(m_rootPath.size())));
    reply->abort();
}

QNetworkReply* QWebdav::put(const QString& path, QIODevice* data)
{
    // A sequential device is read whole before the request starts; any other is read while the
    // request runs, through a source that cannot outlive its reply.
    UploadSource* source
        = data && !data->isSequential() ? new UploadSource(data, nullptr) : nullptr;
    QNetworkReply* reply = QNetworkAccessManager::put(
        QNetworkRequest(urlForPath(path)), source ? static_cast<QIODevice*>(source) : data);
    if (source)
        source->setParent(reply);
    watchUpload(reply);
    return reply;
}

QNetworkReply* QWebdav::put(const QString& path, const QByteArray& data)
{
    QNetworkReply* reply = QNetworkAccessManager::put(QNetworkRequest(urlForPath(path)), data);
    watchUpload(reply);
    return reply;
}

QNetworkReply* QWebdav::mkdir(const QString& dir)
{
    QNetworkRequest req(urlForPath(dir));
    return sendRequest(QStringLiteral("MKCOL"), req, nullptr);
}

QNetworkReply* QWebdav::copyOrMove(
    const QString& method, const QString& pathFrom, const QString& pathTo, bool overwrite)
{
    QNetworkRequest req(urlForPath(pathFrom));
    req.setRawHeader("Destination", urlForPath(pathTo).toString().toUtf8());
    req.setRawHeader("Depth", "infinity");
    req.setRawHeader("Overwrite", overwrite ? "T" : "F");
    return sendRequest(method, req, nullptr);
}

QNetworkReply* QWebdav::copy(const QString& pathFrom, const QString& pathTo, bool overwrite)
{
    return copyOrMove(QStringLiteral("COPY"), pathFrom, pathTo, overwrite);
}

QNetworkReply* QWebdav::move(const QString& pathFrom, const QString& pathTo, bool overwrite)
{
    return copyOrMove(QStringLiteral("MOVE"), pathFrom, pathTo, overwrite);
}

QNetworkReply* QWebdav::remove(const QString& path)
{
    QNetworkRequest req(urlForPath(path));
    return sendRequest(QStringLiteral("DELETE"), req, nullptr);
}

QNetworkReply* QWebdav::propfind(const QString& path, const PropNames& props, int depth)
{
    return propfind(path, propfindBody(props), depth);
}

QNetworkReply* QWebdav::propfind(const QString& path, const QByteArray& query, int depth)
{
    QNetworkRequest req(urlForPath(path));
    req.setRawHeader(
        "Depth", depth == 2 ? QByteArrayLiteral("infinity") : QByteArray::number(depth));
    return sendRequest(QStringLiteral("PROPFIND"), req, query);
}

QNetworkReply* QWebdav::proppatch(const QString& path, const PropValues& props)
{
    return proppatch(path, proppatchBody(props));
}

QNetworkReply* QWebdav::proppatch(const QString& path, const QByteArray& query)
{
    QNetworkRequest req(urlForPath(path));
    return sendRequest(QStringLiteral("PROPPATCH"), req, query);
}

void QWebdav::progressChanged(qint64 bytesSent, qint64 bytesTotal)
{
    if (bytesTotal > 0) {
        progress = double(bytesSent) / double(bytesTotal);
        qCDebug(ovWebdav).noquote().nospace()
            << "Uploading " << bytesSent << "/" << bytesTotal << ".  " << progress * 100.0 << " %";
    }
    if (bytesSent > 0)
        currentBytesTransferred = double(bytesSent);
    emit currentBytesTransferredChanged();
}

void QWebdav::replyReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    QIODevice* device = m_inDataDevices.value(reply);
    if (!device)
        return;
    TransferWatch* watch = watchOf(reply);
    if (watch && watch->answerBytes() > watch->maxBytes) {
        refuseTooLarge(reply, watch->maxBytes);
        return;
    }
    if (reply->bytesAvailable() < kDownloadChunkBytes)
        return;
    const QByteArray piece = reply->readAll();
    if (writeWhole(*device, piece)) {
        if (watch)
            watch->writtenToDevice += piece.size();
        return;
    }
    // The disk takes no more (full, or a file-size limit). Reading on would fetch, for as long
    // as the server sends, what cannot be kept: the file is discarded now and the reply ends as
    // a failure (OperationCanceledError), which its user sees at once.
    m_inDataDevices.remove(reply);
    const QString reason = device->errorString();
    if (auto* file = qobject_cast<QSaveFile*>(device))
        file->cancelWriting();
    reply->setProperty(kNotSavedProperty, reason);
    emit errorChanged(notSavedText(device, reason));
    reply->abort();
}

void QWebdav::replyFinished(QNetworkReply* reply)
{
    currentBytesTransferred = 0;
    emit currentBytesTransferredChanged();

    lastError = reply->error();
    const bool failed = lastError != QNetworkReply::NoError;
    if (failed)
        qCDebug(ovWebdav).noquote().nospace() << "Reply error: " << reply->errorString();

    disconnect(reply, &QNetworkReply::readyRead, this, &QWebdav::replyReadyRead);
    disconnect(reply, &QNetworkReply::errorOccurred, this, &QWebdav::replyError);

    const QPointer<QIODevice> device = m_inDataDevices.take(reply);
    if (device) {
        // The last piece may come with the end: it is counted against the bound as well.
        const TransferWatch* watch = watchOf(reply);
        const bool tooLarge = watch && watch->answerBytes() > watch->maxBytes;
        const bool written = !tooLarge && writeWhole(*device, reply->readAll());
        auto* file = qobject_cast<QSaveFile*>(device.data());
        if (tooLarge) {
            // Refused whatever the device: what it holds is cut at the bound.
            if (file)
                file->cancelWriting();
            const QString text = tooLargeText(reply, watch->maxBytes, -1);
            markRefused(reply, Refusal::TooLarge, text);
            emit errorChanged(text);
        } else if (file) {
            if (failed) {
                file->cancelWriting();
            } else if (written && file->flush() && file->commit()) {
                // Flushed first: QSaveFile::commit() alone does not notice that the last block
                // it buffers (up to 16 KiB) failed to reach the disk, and would commit the file
                // cut short.
                qCDebug(ovWebdav).noquote().nospace()
                    << " Successfully comitted file: " << file->fileName();
            } else {
                // The download arrived but is not on disk whole: that is a failure, not a
                // success. The file is discarded (error() tells its user) and the target stays
                // as it was; what a cut flush left is tried once more, for the system's reason.
                if (file->isOpen())
                    file->flush();
                const QString reason = file->errorString();
                file->cancelWriting();
                qCDebug(ovWebdav).noquote().nospace()
                    << " Error comitting file: " << file->fileName();
                reply->setProperty(kNotSavedProperty, reason);
                emit errorChanged(notSavedText(file, reason));
            }
        }
    }

    // The body buffer stays valid for every handler of this finish; deleteLater releases it on
    // a later pass of the event loop.
    replyDeleteLater(reply);
}

void QWebdav::replyDeleteLater(QNetworkReply* reply)
{
    if (QIODevice* body = m_outDataDevices.take(reply))
        body->deleteLater();
}

void QWebdav::replyError(QNetworkReply::NetworkError error)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    if (error == QNetworkReply::OperationCanceledError) {
        // Aborted: the caller disposes of its file; an uncommitted QSaveFile leaves the target
        // as it was.
        m_inDataDevices.remove(reply);
        return;
    }
    emit errorChanged(reply->errorString());
}

void QWebdav::provideAuthenication(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (reply && reply == m_authenticator_lastReply) {
        // A second challenge of the same reply: the server refused what it was just given.
        m_authenticator_lastReply = nullptr;
        reply->abort();
        emit errorChanged(kAuthenticationRefusedText);
        reply->deleteLater();
        return;
    }
    if (reply && reply->url().scheme() != QLatin1String("https")
        && !m_plainHttpCredentialsAllowed) {
        // Left unanswered, the challenge ends the reply with an authentication error.
        m_authenticator_lastReply = nullptr;
        emit errorChanged(kPlainHttpCredentialsText);
        return;
    }
    m_authenticator_lastReply = reply;
    authenticator->setUser(m_username);
    authenticator->setPassword(m_password);
}

void QWebdav::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // The pin names the server's own certificate. Whichever certificate the first error is
    // about may be another one of the chain the server sent, which anybody can send along.
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    const bool pinned = !peer.isNull() && peer.digest(QCryptographicHash::Md5) == m_sslCertDigestMd5
        && peer.digest(QCryptographicHash::Sha1) == m_sslCertDigestSha1;
    if (pinned) {
        reply->ignoreSslErrors();
        return;
    }
    emit checkSslCertifcate(errors);
    reply->abort();
}
