#include "BtleScanReader.h"

#include <QRegularExpression>

QVector<BtleScanEntry> BtleScanReader::readEntries(const QByteArray& text)
{
    const int nul = text.indexOf('\0');
    const QString scan = QString::fromLatin1(nul < 0 ? text : text.left(nul));
    // The name class runs from the blank to the underscore in ASCII order, so it takes
    // upper-case letters, digits and most punctuation, but not a line end.
    static const QString pattern = QStringLiteral(
        "([A-F0-9]{12}),(t2|t3)\\s*RSSI:(-\\d*)\\s*TYPE:CONN\\s*NAME:([A-Za-z0-9 -_]*)");
    const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
    QVector<BtleScanEntry> entries;
    QRegularExpressionMatchIterator it = expression.globalMatch(scan);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.lastCapturedIndex() < 4)
            continue;
        entries.append(
            {match.captured(1), match.captured(2), match.captured(3), match.captured(4)});
    }
    return entries;
}
