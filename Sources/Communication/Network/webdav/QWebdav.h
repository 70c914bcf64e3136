#pragma once

#include <QAuthenticator>
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

// The WebDAV client: turns operations on paths below one root folder of one server into HTTP
// requests (PROPFIND, SEARCH, PROPPATCH, GET, PUT, MKCOL, COPY, MOVE, DELETE).
//
// What it promises:
// - Every operation starts its request at once and returns the reply, a child of the client;
//   the transfer runs in the event loop of the client's thread. Its own handling of a finished
//   reply (byte counter, `getLastError()`, the download file committed or discarded) runs before
//   any handler that a user connects to `finished(QNetworkReply*)` later, so a user may delete
//   the download file object there. The client deletes a reply only when the server refused
//   the credentials; every other reply is its user's to delete.
// - Credentials: one user name and password answer the server's first challenge of a reply; a
//   second challenge of the same reply means they were refused: the reply is aborted and
//   `errorChanged(kAuthenticationRefusedText)` follows. Over plain HTTP no credentials leave
//   the client unless `setPlainHttpCredentialsAllowed(true)` was called. Neither the user name
//   nor the password is ever logged.
// - TLS: a certificate error is passed over only when the server's own certificate has the
//   pinned MD5 and SHA-1 digests; with nothing pinned no error is ever passed over.
// - A download into a device (a QSaveFile opened for writing; the caller's) is written to it
//   while it arrives, whenever 256000 bytes or more wait, and the network stops reading while
//   `kDownloadBufferBytes` wait, so memory stays flat whatever the file's size; the file is
//   committed when the reply succeeded and all of it reached the disk (flushed first), and
//   discarded otherwise (a full disk also sets the file's error and emits `errorChanged`). A
//   write that fails while the download arrives ends it at once: the file is discarded,
//   `errorChanged` follows, and the reply is aborted (it finishes with OperationCanceledError)
//   instead of reading on until the server has sent everything.
// - Redirects are never followed (credentials never go to another host). A transfer (GET or
//   PUT) answered with a redirect is aborted as soon as its status arrives: it finishes with
//   OperationCanceledError after `errorChanged(kRedirectRefusedText...)`, its download device
//   is neither written nor committed, so no caller takes it for a success.
// - Request bodies are XML written with an XML writer: namespaces and values are escaped, so
//   they never change the body's structure (property names are element names of the caller's
//   code, taken as they are).
// - What a server sends is bounded in size and time. Every reply takes at most its bound of
//   answer bytes: a download into a device the bound its caller gave (`get(path, device, offset,
//   maxBytes)`), any other answer `kMaxAnswerBytes` (the directory parser bounds listings
//   tighter); an answer that announces (Content-Length) or reaches more is refused at that
//   moment. Every reply keeps the least pace (`setPace`): in each window it sends or receives at
//   least the pace's bytes a second on average, or it is refused, so a server that never
//   answers, stalls, trickles or stops reading an upload ends the request within one window.
//   An upload's bytes count as moved when the network takes them into its buffers; once the
//   whole body is there, the server takes the rest unseen, so the answer is awaited for as long
//   as the body would take at the least pace (body size / pace) before the windows judge again:
//   a server that reads slowly is never refused while one that stops reading an upload larger
//   than the buffers is refused within one window, one that stops once the body is buffered
//   within that time and one window. A
//   refused reply is aborted (it finishes with OperationCanceledError) after `errorChanged` with
//   a text that names the server; its download device is discarded, never committed, and
//   `refusalOf(reply)` tells its users why it ended.
//
// Threads: lives in the thread that created it and is used only from there. No locks.
class QWebdav : public QNetworkAccessManager
{
    Q_OBJECT
public:
    enum QWebdavConnectionType { HTTP = 1, HTTPS };
    Q_ENUM(QWebdavConnectionType)

    // Namespace URI to property names, and namespace URI to (property name to value).
    typedef QMap<QString, QStringList> PropNames;
    typedef QMap<QString, QMap<QString, QVariant>> PropValues;

    // What `errorChanged` carries when the server refused the credentials (callers compare it).
    static const QString kAuthenticationRefusedText;
    // What `errorChanged` carries when a server asks for credentials over plain HTTP and
    // sending them there is not allowed.
    static const QString kPlainHttpCredentialsText;
    // What `errorChanged` carries when a transfer was answered with a redirect ("%1" the status,
    // "%2" the path below the root).
    static const QString kRedirectRefusedText;
    // A download device is written to once this many bytes wait in the reply.
    static constexpr qint64 kDownloadChunkBytes = 256000;
    // At most this much of a download into a device waits in memory: the network stops reading
    // until the device has taken what waits (several chunks, so writing never waits for it).
    static constexpr qint64 kDownloadBufferBytes = 8 * kDownloadChunkBytes;
    // The most an answer may hold when its caller sets no bound of its own: answers to folder
    // creation, uploads and the like are a few kilobytes; the directory parser refuses listings
    // beyond its own, smaller bound first.
    static constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

    // The least pace of every request: in each window of `windowMs` it sends or receives at
    // least `leastBytesPerSecond` on average (at least one byte), or it is refused as too slow.
    // A request that has not finished is judged at the end of each window, so a healthy one of
    // any size goes on, and one whose server never answers ends after one window (an upload
    // whose body is all buffered: after its size at this pace, see above).
    struct Pace
    {
        int windowMs = 30000;
        qint64 leastBytesPerSecond = 1024;
    };
    // Why the client refused a reply.
    enum class Refusal { None, TooLarge, TooSlow };

    explicit QWebdav(QObject* parent = nullptr);
    ~QWebdav() override;

    // Replaces every connection setting. Port 0 leaves the scheme's default; digests are texts
    // of hexadecimal byte pairs joined by ":" (empty: none).
    void setConnectionSettings(QWebdavConnectionType connectionType, const QString& hostname,
        const QString& rootPath, const QString& username, const QString& password, int port,
        const QString& sslCertDigestMd5, const QString& sslCertDigestSha1);
    void acceptSslCertificate(const QString& sslCertDigestMd5, const QString& sslCertDigestSha1);
    // Off by default: over plain HTTP the server's challenge is left unanswered.
    void setPlainHttpCredentialsAllowed(bool allowed);
    bool plainHttpCredentialsAllowed() const { return m_plainHttpCredentialsAllowed; }
    // For requests started afterwards. The program keeps the default; tests shorten it.
    void setPace(const Pace& pace) { m_pace = pace; }
    Pace pace() const { return m_pace; }

    // Why the client ended the reply (it finished with OperationCanceledError), with the text
    // that `errorChanged` carried; Refusal::None and empty text when it did not.
    static Refusal refusalOf(const QNetworkReply* reply);
    static QString refusalTextOf(const QNetworkReply* reply);
    // Why the download of the reply could not be saved into its device (the device's error as
    // it failed, before the file was discarded); empty when it was saved or never written.
    static QString notSavedReasonOf(const QNetworkReply* reply);
    // Replaces the size bound of a running reply's answer (a reader that bounds it tighter).
    static void setMaxAnswerBytes(QNetworkReply* reply, qint64 maxBytes);
    // Ends a running reply as refused for an answer larger than `maxBytes` (`announced`: the
    // size the server announced, -1 when it was counted), as the client's own bound does.
    void refuseTooLarge(QNetworkReply* reply, qint64 maxBytes, qint64 announced = -1);

    static QString digestToHex(const QByteArray& digest);
    static QByteArray hexToDigest(const QString& hex);

    QString hostname() const;
    int port() const;
    QString rootPath() const { return m_rootPath; }
    QString username() const { return m_username; }
    QString password() const { return m_password; }
    QWebdavConnectionType connectionType() const { return m_currentConnectionType; }
    bool isSSL() const { return m_currentConnectionType == HTTPS; }
    double getProgress() const { return progress; }
    QNetworkReply::NetworkError getLastError() const { return lastError; }

    // Bounds what the network layer holds of the reply's answer until it is read. Set at once and
    // again after the next pass of the event loop: Qt 5.15 hands a request with a body to its
    // network thread only then and does not pass on a size set before.
    static void limitReadBuffer(QNetworkReply* reply, qint64 bytes);

    // The URL of a path below the root (the path in decoded form; encoded on the wire).
    QUrl urlForPath(const QString& path) const;

    // Request bodies as the server sees them.
    static QByteArray propfindBody(const PropNames& props);
    static QByteArray proppatchBody(const PropValues& props);
    static QByteArray searchBody(const QString& query);

    QNetworkReply* list(const QString& path);
    QNetworkReply* list(const QString& path, int depth);
    QNetworkReply* search(const QString& path, const QString& query);
    QNetworkReply* get(const QString& path);
    QNetworkReply* get(const QString& path, QIODevice* data);
    QNetworkReply* get(const QString& path, QIODevice* data, quint64 fromRangeInBytes);
    // A download into the device of at most `maxBytes` (the answer's body, from the offset).
    QNetworkReply* get(
        const QString& path, QIODevice* data, quint64 fromRangeInBytes, qint64 maxBytes);
    QNetworkReply* put(const QString& path, QIODevice* data);
    QNetworkReply* put(const QString& path, const QByteArray& data);
    QNetworkReply* mkdir(const QString& dir);
    QNetworkReply* copy(const QString& pathFrom, const QString& pathTo, bool overwrite);
    QNetworkReply* move(const QString& pathFrom, const QString& pathTo, bool overwrite);
    QNetworkReply* remove(const QString& path);
    QNetworkReply* propfind(const QString& path, const PropNames& props, int depth);
    QNetworkReply* propfind(const QString& path, const QByteArray& query, int depth);
    QNetworkReply* proppatch(const QString& path, const PropValues& props);
    QNetworkReply* proppatch(const QString& path, const QByteArray& query);

signals:
    void errorChanged(QString error);
    void currentBytesTransferredChanged();
    void checkSslCertifcate(const QList<QSslError>& errors);

public slots:
    void progressChanged(qint64 bytesSent, qint64 bytesTotal);
    double getCurrentBytesTransferred() const { return currentBytesTransferred; }

protected slots:
    void replyReadyRead();
    void replyFinished(QNetworkReply* reply);
    void replyDeleteLater(QNetworkReply* reply);
    void replyError(QNetworkReply::NetworkError error);
    void provideAuthenication(QNetworkReply* reply, QAuthenticator* authenticator);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

protected:
    // Every request of every operation passes here: its reply gets its bounds.
    QNetworkReply* createRequest(
        Operation op, const QNetworkRequest& request, QIODevice* outgoingData = nullptr) override;

private slots:
    void transferMetaDataChanged();

private:
    class TransferWatch;
    static TransferWatch* watchOf(const QNetworkReply* reply);
    // Ends the reply as refused: the text goes to `errorChanged` and onto the reply, its
    // download device is discarded, and it is aborted.
    void refuse(QNetworkReply* reply, Refusal why, const QString& text);
    static void markRefused(QNetworkReply* reply, Refusal why, const QString& text);
    QString tooLargeText(const QNetworkReply* reply, qint64 maxBytes, qint64 announced) const;
    void refuseTooSlow(QNetworkReply* reply, qint64 moved, int windowMs);
    // The server of the reply and its path below the root, for the texts that name them.
    QString serverOf(const QNetworkReply* reply) const;
    QString pathOf(const QNetworkReply* reply) const;
    QNetworkReply* sendRequest(
        const QString& method, QNetworkRequest& req, QIODevice* outgoingData);
    QNetworkReply* sendRequest(
        const QString& method, QNetworkRequest& req, const QByteArray& outgoingData);
    QNetworkReply* copyOrMove(
        const QString& method, const QString& pathFrom, const QString& pathTo, bool overwrite);
    void watchUpload(QNetworkReply* reply);
    // A GET or PUT answered with a redirect (3xx) is aborted: it ends as a failure.
    void watchTransfer(QNetworkReply* reply);

    QMap<QNetworkReply*, QIODevice*> m_outDataDevices;
    QMap<QNetworkReply*, QPointer<QIODevice>> m_inDataDevices;
    QString m_rootPath;
    QString m_username;
    QString m_password;
    QUrl m_baseUrl;
    QWebdavConnectionType m_currentConnectionType = HTTP;
    // Guarded: a reply deleted meanwhile must not be mistaken for a new one at the same address.
    QPointer<QNetworkReply> m_authenticator_lastReply;
    QByteArray m_sslCertDigestMd5;
    QByteArray m_sslCertDigestSha1;
    bool m_plainHttpCredentialsAllowed = false;
    Pace m_pace;
    double currentBytesTransferred = 0;
    double progress = 0;
    QNetworkReply::NetworkError lastError = QNetworkReply::NoError;
};
