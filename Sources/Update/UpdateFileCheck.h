#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// What the updaters check about the files they take from an update server, shared by the
// firmware updater and the host software updater: a file name read from an index names a file in
// the server's update folder and nothing else, and a downloaded file is the one the index
// published (SHA-256). Qt Core only; no state.
class UpdateFileCheck
{
public:
    // A plain file name: not empty, no folder part ("/" or "\"), not "." or "..", no ":" (a
    // scheme or a drive), no "%" (an encoded separator), no control character.
    static bool isPlainFileName(const QString& name);
    // The address of a file named in an index inside the update folder `folder` (which ends in
    // "/"); an empty URL when the name is not plain.
    static QUrl fileInFolder(const QUrl& folder, const QString& name);
    // 64 hexadecimal digits.
    static bool isSha256Hex(const QString& text);
    // Lower-case hexadecimal SHA-256 of the bytes.
    static QByteArray sha256Hex(const QByteArray& data);
    // True when the bytes' SHA-256 equals `expectedHex` (hexadecimal, either case).
    static bool matchesSha256(const QByteArray& data, const QByteArray& expectedHex);
    // True when the file can be read whole and its SHA-256 equals `expectedHex`.
    static bool fileMatchesSha256(const QString& path, const QByteArray& expectedHex);
};
