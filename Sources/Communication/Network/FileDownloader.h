#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

class QSaveFile;
class QTimer;

// Fetches one file over HTTP or HTTPS into a local file and returns the result of the transfer
// as the result of one call: download() waits in a private event loop, so the calling thread
// keeps handling its other events meanwhile.
//
// What it promises:
// - The target is replaced only by a complete body: the body goes into a temporary file beside
//   the target, which is renamed over it once the whole reply has arrived. A failed, cut or
//   timed-out transfer, an HTTP status other than 2xx (a redirect included: redirects are not
//   followed) or a target that cannot be written returns false and leaves the target as it was.
// - A transfer that moves no byte for timeoutMs() is given up.
// - HTTPS is verified the ordinary way (system certificate store, host name); a TLS error is a
//   failure, never ignored.
// - finished() is emitted only after a successful download, before download() returns.
//
// One call at a time, on the thread the downloader lives on. The firmware updater builds one
// per file; the host software updater keeps two and calls downloadFile() for each transfer.
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 30000;

    FileDownloader();
    FileDownloader(QUrl fileUrl, QUrl saveAs, QObject* parent);
    ~FileDownloader() override;

    bool download();
    bool downloadFile(QUrl fileUrl, QUrl saveAs);

    // How long a transfer may go without receiving anything before it fails.
    void setTimeoutMs(int ms) { timeoutMs = ms; }
    int getTimeoutMs() const { return timeoutMs; }
    // Why the last download() failed (empty after a success), for the callers' reports.
    QString errorString() const { return lastError; }

signals:
    void finished();
    void error(QNetworkReply::NetworkError code);

private slots:
    void fileDownloaded(QNetworkReply* pReply);
    void NetworkErr(QNetworkReply::NetworkError err);

private:
    void fail(const QString& reason);
    void writeAvailable();

    QUrl fileUrl;
    QUrl saveAs;
    QEventLoop loop;
    QNetworkAccessManager m_WebCtrl;
    QNetworkReply* pReply = nullptr; // the reply of the last finished request
    QNetworkReply* current = nullptr; // the reply being received
    int timeoutMs = defaultTimeoutMs;
    bool running = false;
    QString lastError;
    QSaveFile* target = nullptr;
    bool writeFailed = false;
    qint64 received = 0;
};
