#include "FileDownloader.h"

#include "Log/LoggingCategories.h"
#include "WholeFile.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

FileDownloader::FileDownloader()
    : FileDownloader(QUrl(), QUrl(), nullptr)
{
}

FileDownloader::FileDownloader(QUrl fileUrl, QUrl saveAs, QObject* parent)
    : QObject(parent)
    , fileUrl(std::move(fileUrl))
    , saveAs(std::move(saveAs))
{
    connect(&m_WebCtrl, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
}

FileDownloader::~FileDownloader() = default;

bool FileDownloader::downloadFile(QUrl fileUrl, QUrl saveAs)
{
    this->fileUrl = std::move(fileUrl);
    this->saveAs = std::move(saveAs);
    return download();
}

bool FileDownloader::download()
{
    if (running) {
        fail(QStringLiteral("a download is already running"));
        return false;
    }
    lastError.clear();
    const QString path = saveAs.path(QUrl::FullyDecoded);
    // The body goes into a temporary file beside the target; the target changes only when the
    // whole body is there.
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    running = true;
    target = &file;
    writeFailed = false;
    received = 0;

    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(timeoutMs);
    bool timedOut = false;

    QNetworkReply* reply = m_WebCtrl.get(QNetworkRequest(fileUrl));
    current = reply;
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::NetworkErr);
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::error);
    connect(reply, &QNetworkReply::readyRead, this, [this, &idle] {
        idle.start();
        writeAvailable();
    });
    connect(&idle, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    idle.start();
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    idle.stop();
    pReply = reply;
    writeAvailable();
    reply->disconnect(this);
    reply->deleteLater();
    current = nullptr;
    target = nullptr;
    running = false;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (timedOut) {
        fail(QStringLiteral("no data for %1 ms").arg(timeoutMs));
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        lastError = reply->errorString();
        return false; // NetworkErr has logged it
    }
    // A redirect or any other answer without the file is not the file.
    if (fileUrl.scheme().startsWith(QLatin1String("http")) && (status < 200 || status > 299)) {
        fail(QStringLiteral("HTTP status %1").arg(status));
        return false;
    }
    // A connection that ends early can pass for the end of the body: the announced length
    // decides (it counts the encoded bytes, so only a body sent as it is can be compared).
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity")
        && announced.toLongLong() != received) {
        fail(QStringLiteral("incomplete: %1 of %2 bytes").arg(received).arg(announced.toLongLong()));
        return false;
    }
    QString reason = file.errorString();
    if (writeFailed || !WholeFile::commit(file, &reason)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, reason));
        return false;
    }
    qCDebug(ovNet).noquote() << "Downloaded file to: " + path;
    emit finished();
    return true;
}

void FileDownloader::writeAvailable()
{
    if (!current || !current->isOpen() || !target || writeFailed)
        return;
    const QByteArray chunk = current->readAll();
    received += chunk.size();
    if (!WholeFile::write(*target, chunk))
        writeFailed = true;
}

void FileDownloader::fileDownloaded(QNetworkReply* reply)
{
    pReply = reply;
    if (reply == current)
        loop.quit();
}

void FileDownloader::NetworkErr(QNetworkReply::NetworkError err)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    const QUrl url = reply ? reply->url() : fileUrl;
    qCDebug(ovNet).noquote() << "Error happened downloading a file: " + url.toString() + " "
            + QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(err));
}

void FileDownloader::fail(const QString& reason)
{
    lastError = reason;
    qCDebug(ovNet).noquote() << "Error happened downloading a file: " + fileUrl.toString() + " " + reason;
}
