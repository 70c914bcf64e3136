#pragma once

#include "QWebdavItem.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

class QDomElement;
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
// Threads: lives in the thread of its owner and of the client; every slot runs there.
class QWebdavDirParser : public QObject
{
    Q_OBJECT
public:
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

    // Reads a multi-status answer into entries relative to `rootPath`; for a folder listing
    // (`includeRequestedURI` false) the folder at `requestedPath` is left out. Sorted. Returns
    // false, with a reason, when the body is not a multi-status XML document.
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

private:
    bool start(QWebdav* pWebdav, const QString& path, bool includeRequestedURI);
    void queueRelease(QNetworkReply* reply);
    // The body of a finished reply into the list; false with a reason when it is no listing.
    bool parseMultiResponse(const QByteArray& data, QString* error);

    std::unique_ptr<QRecursiveMutex> m_mutex;
    QPointer<QWebdav> m_webdav;
    QPointer<QNetworkReply> m_reply;
    // The finished reply of the current request, until it is released and `finished()` told.
    QPointer<QNetworkReply> m_releasing;
    QList<QWebdavItem> m_dirList;
    QString m_path;
    bool m_includeRequestedURI = false;
    bool m_busy = false;
    bool m_abort = false;
};
