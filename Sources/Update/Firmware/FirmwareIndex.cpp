/*
 * Turns index text into a checked firmware entry or a reason for refusing it, and builds file
 * names from revisions in the same form. parse() tests the last line, then the file name, then the
 * device type; the first failure fills error and returns with valid still false and the other
 * fields empty. fileNameOf() goes the other way, from a revision number back to the name.
 */
#include "FirmwareIndex.h"

#include "Update/UpdateFileCheck.h"

#include <QRegularExpression>

const QString FirmwareIndex::kFilePrefix = QStringLiteral("OrvaniteFirmware_");

QString FirmwareIndex::lastLine(const QByteArray& text)
{
    if (text.isEmpty())
        return QString();
    QByteArray body = text;
    // Just one line end is removed: "a\nb\n" gives "b", but "a\n\n" gives an empty line, which
    // parse() refuses.
    if (body.endsWith('\n'))
        body.chop(1);
    // Without a line break lastIndexOf() gives -1, so the whole text is taken.
    QByteArray line = body.mid(body.lastIndexOf('\n') + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

FirmwareIndex FirmwareIndex::parse(const QByteArray& text, const QString& deviceType)
{
    FirmwareIndex index;
    const QString line = lastLine(text);
    static const QRegularExpression entry(
        QStringLiteral("^([0-9A-Fa-f]{64}) [ *](\\S+)$"));
    const QRegularExpressionMatch m = entry.match(line);
    if (!m.hasMatch()) {
        index.error = QStringLiteral("the last line is not a checksum and a file name: \"%1\"")
                          .arg(line.left(200));
        return index;
    }
    const QString name = m.captured(2);
    static const QRegularExpression pattern(QStringLiteral("^%1([0-9]{12})([A-Za-z0-9]{4})\\.bin$")
                                                .arg(QRegularExpression::escape(kFilePrefix)));
    const QRegularExpressionMatch n = pattern.match(name);
    if (!n.hasMatch() || !UpdateFileCheck::isPlainFileName(name)) {
        index.error = QStringLiteral("not a firmware file name: \"%1\"").arg(name.left(200));
        return index;
    }
    if (n.captured(2) != deviceType) {
        index.error = QStringLiteral("firmware for device type %1, not %2")
                          .arg(n.captured(2), deviceType);
        return index;
    }
    index.valid = true;
    index.fileName = name;
    index.revision = n.captured(1);
    index.deviceType = n.captured(2);
    index.sha256 = m.captured(1).toLatin1().toLower();
    return index;
}

QString FirmwareIndex::revisionText(quint64 revision)
{
    // A number loses its leading zeros, so 90101000000 is padded back to "090101000000".
    return QStringLiteral("%1").arg(revision, 12, 10, QLatin1Char('0'));
}

QString FirmwareIndex::fileNameOf(quint64 revision, const QString& deviceType)
{
    return kFilePrefix + revisionText(revision) + deviceType + QStringLiteral(".bin");
}
