#pragma once

#include "QWebdavItem.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

class MultiStatusReader;
class QNetworkReply;
class QWebdav;

// Lists one folder of a WebDAV share, or asks for one item, through the client and turns the
// server's multi-status answer into entries: folders first, names in natural order.
//
// What it promises: every request that started ends with exactly one `finished()` (unless
// `abort()` ended it first), one event-loop pass after its reply has finished, when the reply
// has been released and the list is final. A request that did not give a listing (the server
// refused, the folder is missing, the answer is not a multi-status XML document, the request
// was cancelled by the client) emits `errorChanged` before `finished()`: a failed listing is
// never mistaken for an empty folder.
//
// What a server can send is bounded: the answer is parsed while it arrives (never held whole),
// an answer larger than `kMaxListingBytes` (announced or counted) is cut off at once as the
// client refuses an answer beyond its bound (`QWebdav::refusalOf`), and one
// nested deeper than `MultiStatusReader::kMaxDepth` elements is cut off when that depth is
// reached; both fail the listing like any other error. A listing that the client ends as too
// slow (its least pace) fails with the client's text, which names the server.
//
// Threads: lives in the thread of its owner and of the client; every slot runs there.
class QWebdavDirParser : public QObject
{
    Q_OBJECT
public:
    // The most a listing answer may hold: about 20000 entries as Apache writes them (some 400
    // bytes each), far more than one session's folder has.
    static constexpr qint64 kMaxListingBytes = 8 * 1024 * 1024;
    // What the network layer may hold of an answer before the parser has read it.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    explicit QWebdavDirParser(QObject* parent = nullptr);
    ~QWebdavDirParser() override;

    // Each returns true when a request was started. A folder path ends with "/".
    bool listDirectory(QWebdav* pWebdav, const QString& path);
    bool listItem(QWebdav* pWebdav, const QString& path);
    bool getDirectoryInfo(QWebdav* pWebdav, const QString& path);
    bool getFileInfo(QWebdav* pWebdav, const QString& path);

    QList<QWebdavItem> getList() const;
    bool isBusy() const { return m_busy; }
    bool isFinished() const;
    QString path() const { return m_path; }

    // Reads a whole multi-status answer into entries relative to `rootPath`; for a folder listing
    // (`includeRequestedURI` false) the folder at `requestedPath` is left out. Sorted. Returns
    // false, with a reason, when the body is not a multi-status XML document or is nested too
    // deep.
    static bool parseMultiStatus(const QByteArray& body, const QString& rootPath,
        const QString& requestedPath, bool includeRequestedURI, QList<QWebdavItem>* entries,
        QString* error);
    // A getlastmodified text and its "dt" type as a date and time.
    static QDateTime parseDateTime(const QString& input, const QString& type);
    // The code of an HTTP status line ("HTTP/1.1 404 Not Found" gives 404); 0 when none.
    static int codeFromResponse(const QString& response);

public slots:
    void abort();

signals:
    void finished();
    void errorChanged(QString error);

protected slots:
    void replyFinished();
    void replyDeleteLater(QNetworkReply* reply);

private slots:
    void replyMetaDataChanged();
    void replyReadyRead();

private:
    bool start(QWebdav* pWebdav, const QString& path, bool includeRequestedURI);
    void queueRelease(QNetworkReply* reply);
    // Reads what waits in the running reply into the listing; refuses the answer when it grows
    // too large or the reader refuses it.
    void readBody(QNetworkReply* reply);
    // Aborts the running reply; its finish reports `error`.
    void refuse(QNetworkReply* reply, const QString& error);

    std::unique_ptr<QRecursiveMutex> m_mutex;
    QPointer<QWebdav> m_webdav;
    QPointer<QNetworkReply> m_reply;
    // The finished reply of the current request, until it is released and `finished()` told.
    QPointer<QNetworkReply> m_releasing;
    QList<QWebdavItem> m_dirList;
    // The running request's answer: its reader, the bytes received, why it was refused.
    std::unique_ptr<MultiStatusReader> m_reader;
    qint64 m_received = 0;
    QString m_refusal;
    QString m_path;
    bool m_includeRequestedURI = false;
    bool m_busy = false;
    bool m_abort = false;
};
