/*
 * Screens file names and digests that come from an index. fileInFolder() builds an address only
 * from a name isPlainFileName() accepts, and both match functions answer false for a malformed
 * expected digest, just as for a different one.
 */
#include "UpdateFileCheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

bool UpdateFileCheck::isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c == QLatin1Char('%') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QUrl UpdateFileCheck::fileInFolder(const QUrl& folder, const QString& name)
{
    if (!isPlainFileName(name) || !folder.isValid())
        return QUrl();
    // Encoding keeps "#" and "?" inside the name: "a#1.zip" becomes "a%231.zip" rather than
    // gaining a fragment. resolved() replaces what follows the folder's last "/", so without the
    // closing slash its last part would be lost.
    return folder.resolved(QUrl(QString::fromLatin1(QUrl::toPercentEncoding(name))));
}

bool UpdateFileCheck::isSha256Hex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex.match(text).hasMatch();
}

QByteArray UpdateFileCheck::sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool UpdateFileCheck::matchesSha256(const QByteArray& data, const QByteArray& expectedHex)
{
    // toHex() writes lower case, so the expected text is lowered before comparing.
    return isSha256Hex(QString::fromLatin1(expectedHex))
        && sha256Hex(data) == expectedHex.toLower();
}

bool UpdateFileCheck::fileMatchesSha256(const QString& path, const QByteArray& expectedHex)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes the file piece by piece, without holding it whole in memory.
    if (!hash.addData(&file) || file.error() != QFile::NoError)
        return false;
    return isSha256Hex(QString::fromLatin1(expectedHex))
        && hash.result().toHex() == expectedHex.toLower();
}
