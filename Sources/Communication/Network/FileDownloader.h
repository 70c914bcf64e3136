#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>

class QSaveFile;

// Fetches one file over HTTP or HTTPS into a local file, asynchronously: start() sends the
// request and returns; the end is told by exactly one of finished() or failed().
//
// What it promises:
// - The target is replaced only by a complete body: the body goes into a temporary file beside
//   the target as it arrives, which is renamed over it once the whole reply has arrived. A
//   failed, cut, cancelled, too large or too slow transfer, an HTTP status other than 2xx (a
//   redirect included: redirects are not followed) or a target that cannot be written ends in
//   failed(), leaves the target as it was and leaves no temporary file behind.
// - What a server sends is bounded: a body that announces or reaches more than maxBytes() fails
//   at that moment; the network layer holds at most kReadBufferBytes of it meanwhile, and the
//   body is never held whole in memory.
// - A transfer keeps up at least the pace: in every window of pace().windowMs it receives at
//   least pace().leastBytesPerSecond on average, or it fails. A server that stalls or trickles
//   therefore ends the transfer within one window; a good transfer of any size goes on.
// - The reason of a failure from the server's side names the server (the address's host).
// - HTTPS is verified the ordinary way (system certificate store, host name); a TLS error is a
//   failure, never ignored.
// - When finished() or failed() is emitted the downloader is idle again: a slot connected to
//   them may start the next download at once.
//
// One transfer at a time, on the thread the downloader lives on; nothing blocks that thread.
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    // The least pace of a transfer.
    struct Pace
    {
        int windowMs = 30000;
        qint64 leastBytesPerSecond = 1024;
    };
    // What a downloader made later starts with. The program keeps the default; tests shorten it.
    static void setDefaultPace(const Pace& pace);
    static Pace defaultPace();

    // A downloader whose caller sets no bound of its own takes no more than this.
    static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;
    // What the network layer may hold of a body before it is written to the file.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    explicit FileDownloader(QObject* parent = nullptr);
    FileDownloader(QUrl fileUrl, QUrl saveAs, QObject* parent);
    ~FileDownloader() override;

    // Starts fetching fileUrl into the local path of saveAs. True when the request went out:
    // finished() or failed() follows. False (nothing follows; errorString() says why) when a
    // download is running already or the target cannot be written.
    bool start();
    bool startFile(QUrl fileUrl, QUrl saveAs);
    // Ends a running download as failed ("cancelled"); nothing of it stays.
    void cancel();
    bool isRunning() const { return reply != nullptr; }

    void setMaxBytes(qint64 bytes) { maxBytesAllowed = bytes; }
    qint64 maxBytes() const { return maxBytesAllowed; }
    void setPace(const Pace& pace) { currentPace = pace; }
    Pace pace() const { return currentPace; }
    // Body bytes of the running (or last) transfer received so far.
    qint64 bytesReceived() const { return received; }
    // Why the last download failed (empty after a success), for the callers' reports.
    QString errorString() const { return lastError; }

signals:
    void finished();
    void failed(const QString& reason);
    void error(QNetworkReply::NetworkError code);

private:
    void readAvailable();
    void checkAnnouncedLength();
    void checkPace();
    void replyFinished();
    // Ends the running transfer as failed: the reply is aborted, the temporary file discarded.
    void fail(const QString& reason);
    // The reason of a failure on the server's side, naming the server.
    QString fromServer(const QString& what) const;
    void release();

    QUrl fileUrl;
    QUrl saveAs;
    QNetworkAccessManager m_WebCtrl;
    QNetworkReply* reply = nullptr; // the running transfer's reply
    std::unique_ptr<QSaveFile> target;
    QTimer paceTimer;
    Pace currentPace;
    qint64 maxBytesAllowed = kDefaultMaxBytes;
    qint64 received = 0;
    qint64 receivedAtWindowStart = 0;
    QString lastError;
};
