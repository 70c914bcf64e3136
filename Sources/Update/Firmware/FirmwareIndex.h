#pragma once

#include <QByteArray>
#include <QString>

// The firmware server's index of one branch and device type ("index.txt"): only its last line
// counts, and it names the newest firmware with its SHA-256, in the form `sha256sum` writes:
//
//     <64 hexadecimal digits> <blank or "*"><file name>
//
// The file name must be exactly "OrvaniteFirmware_" + 12-digit revision (YYMMDDHHMMSS) + the
// 4-character device type code of the folder + ".bin"; anything else (a folder part, another
// device type, a revision of another length) names no firmware. Qt Core only.
struct FirmwareIndex
{
    static const QString kFilePrefix; // "OrvaniteFirmware_"

    bool valid = false;
    QString fileName;
    QString revision; // the 12 digits as written, leading zeros kept
    QString deviceType;
    QByteArray sha256; // lower-case hexadecimal
    QString error; // why the index names no firmware

    quint64 revisionNumber() const { return revision.toULongLong(); }

    // The newest firmware named by the index text, for the folder of `deviceType`.
    static FirmwareIndex parse(const QByteArray& text, const QString& deviceType);
    // The last line of the text as a line reader gives it: a final line end ends the last line
    // and starts none; "\r" before it is dropped. Empty for a text without any line.
    static QString lastLine(const QByteArray& text);
    // "OrvaniteFirmware_" + revision + device type + ".bin"; the revision is written with 12
    // digits, so leading zeros come back.
    static QString fileNameOf(quint64 revision, const QString& deviceType);
    static QString revisionText(quint64 revision);
};
