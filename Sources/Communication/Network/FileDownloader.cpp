#include "FileDownloader.h"

#include "Log/LoggingCategories.h"
#include "WholeFile.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QSaveFile>

namespace {

// Read only on the thread that makes downloaders; set by tests before they make any.
FileDownloader::Pace s_defaultPace;

QString errorName(QNetworkReply::NetworkError code)
{
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(code));
    return key ? QString::fromLatin1(key) : QString::number(int(code));
}

} // namespace

void FileDownloader::setDefaultPace(const Pace& pace)
{
    s_defaultPace = pace;
}

FileDownloader::Pace FileDownloader::defaultPace()
{
    return s_defaultPace;
}

FileDownloader::FileDownloader(QObject* parent)
    : FileDownloader(QUrl(), QUrl(), parent)
{
}

FileDownloader::FileDownloader(QUrl fileUrl, QUrl saveAs, QObject* parent)
    : QObject(parent)
    , fileUrl(std::move(fileUrl))
    , saveAs(std::move(saveAs))
    , currentPace(s_defaultPace)
{
    connect(&paceTimer, &QTimer::timeout, this, &FileDownloader::checkPace);
}

FileDownloader::~FileDownloader()
{
    // Neither signal reaches a caller that is going away; the temporary file goes with target.
    release();
}

bool FileDownloader::startFile(QUrl fileUrl, QUrl saveAs)
{
    if (isRunning()) {
        lastError = QStringLiteral("a download is already running");
        return false;
    }
    this->fileUrl = std::move(fileUrl);
    this->saveAs = std::move(saveAs);
    return start();
}

bool FileDownloader::start()
{
    if (isRunning()) {
        lastError = QStringLiteral("a download is already running");
        return false;
    }
    lastError.clear();
    received = 0;
    receivedAtWindowStart = 0;
    const QString path = saveAs.path(QUrl::FullyDecoded);
    // The body goes into a temporary file beside the target; the target changes only when the
    // whole body is there.
    auto file = std::make_unique<QSaveFile>(path);
    if (path.isEmpty() || !file->open(QIODevice::WriteOnly)) {
        lastError = QStringLiteral("cannot write %1: %2").arg(path, file->errorString());
        qCDebug(ovNet).noquote() << "Error happened downloading a file: " + fileUrl.toString() + " "
                + lastError;
        return false;
    }
    target = std::move(file);

    reply = m_WebCtrl.get(QNetworkRequest(fileUrl));
    // For a GET the size reaches the network thread with the request.
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::checkAnnouncedLength);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::readAvailable);
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::replyFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::error);
    paceTimer.start(qMax(1, currentPace.windowMs));
    return true;
}

void FileDownloader::cancel()
{
    if (isRunning())
        fail(QStringLiteral("cancelled"));
}

QString FileDownloader::fromServer(const QString& what) const
{
    return QStringLiteral("server %1: %2").arg(fileUrl.host(), what);
}

void FileDownloader::checkAnnouncedLength()
{
    if (!reply)
        return;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > maxBytesAllowed)
        fail(fromServer(QStringLiteral("announces %1 bytes, more than the %2 allowed")
                            .arg(announced.toLongLong())
                            .arg(maxBytesAllowed)));
}

void FileDownloader::readAvailable()
{
    if (!reply || !reply->isOpen())
        return;
    const QByteArray chunk = reply->readAll();
    received += chunk.size();
    if (received > maxBytesAllowed) {
        fail(
            fromServer(QStringLiteral("sent more than the %1 bytes allowed").arg(maxBytesAllowed)));
        return;
    }
    if (!WholeFile::write(*target, chunk))
        fail(QStringLiteral("cannot write %1: %2").arg(target->fileName(), target->errorString()));
}

void FileDownloader::checkPace()
{
    if (!reply)
        return;
    const qint64 least = currentPace.leastBytesPerSecond * currentPace.windowMs / 1000;
    const qint64 inWindow = received - receivedAtWindowStart;
    if (inWindow < least) {
        fail(fromServer(QStringLiteral("sent %1 bytes in %2 ms, less than the least pace of %3 "
                                       "bytes a second")
                            .arg(inWindow)
                            .arg(currentPace.windowMs)
                            .arg(currentPace.leastBytesPerSecond)));
        return;
    }
    receivedAtWindowStart = received;
}

void FileDownloader::replyFinished()
{
    if (!reply)
        return;
    readAvailable();
    if (!reply)
        return; // failed while reading the rest
    // A redirect or any other answer without the file is not the file.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        fail(fromServer(QStringLiteral("HTTP status %1").arg(status.toInt())));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(fromServer(errorName(reply->error()) + QStringLiteral(", ") + reply->errorString()));
        return;
    }
    if (!status.isValid() && fileUrl.scheme().startsWith(QLatin1String("http"))) {
        fail(fromServer(QStringLiteral("no HTTP status")));
        return;
    }
    // A connection that ends early can pass for the end of the body: the announced length
    // decides (it counts the encoded bytes, so only a body sent as it is can be compared).
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity")
        && announced.toLongLong() != received) {
        fail(fromServer(QStringLiteral("incomplete: %1 of %2 bytes")
                            .arg(received)
                            .arg(announced.toLongLong())));
        return;
    }
    const QString path = target->fileName();
    QString reason;
    if (!WholeFile::commit(*target, &reason)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, reason));
        return;
    }
    release();
    qCDebug(ovNet).noquote() << "Downloaded file to: " + path;
    emit finished();
}

void FileDownloader::fail(const QString& reason)
{
    release();
    lastError = reason;
    qCDebug(ovNet).noquote() << "Error happened downloading a file: "
            + fileUrl.toString(QUrl::RemoveUserInfo) + " " + reason;
    emit failed(reason);
}

void FileDownloader::release()
{
    paceTimer.stop();
    if (reply) {
        QNetworkReply* ending = reply;
        reply = nullptr;
        ending->disconnect(this);
        ending->abort();
        ending->deleteLater();
    }
    // Not committed: the temporary file goes, the target stays as it was.
    target.reset();
}
