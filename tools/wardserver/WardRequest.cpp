/*
 * Cuts HTTP requests out of a growing byte buffer and decodes their targets and form fields.
 * feed() appends bytes and parse() works in two stages, head then body, answering NeedMore until
 * both are there. After Complete, takeRequest() must be called before the next feed(), because it
 * resets the stage. Separators are split off before percent-decoding, so an encoded one stays part
 * of its name, value or segment.
 */
#include "WardRequest.h"

namespace Ward {

namespace {

    int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

} // namespace

QString WardRequest::decodeComponent(QByteArray encoded, bool plusIsBlank)
{
    QByteArray decoded;
    decoded.reserve(encoded.size());
    for (int i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c == '+' && plusIsBlank) {
            // In a path "+" stays a plus, so pathSegments() passes false.
            decoded.append(' ');
        } else if (c == '%' && i + 2 < encoded.size() && hexValue(encoded.at(i + 1)) >= 0
            && hexValue(encoded.at(i + 2)) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the slash. Incomplete or non-hexadecimal escapes such
            // as "%2" or "%zz" are kept literally.
            decoded.append(char(hexValue(encoded.at(i + 1)) * 16 + hexValue(encoded.at(i + 2))));
            i += 2;
        } else {
            decoded.append(c);
        }
    }
    // Converted only at the end, since one character may span several escapes: "%C3%A9" is a
    // single letter.
    return QString::fromUtf8(decoded);
}

Fields WardRequest::decodeFields(const QByteArray& encoded)
{
    Fields fields;
    if (encoded.isEmpty())
        return fields;
    for (const QByteArray& pair : encoded.split('&')) {
        // Only the first "=" separates: "a=b=c" has the value "b=c".
        const int equals = pair.indexOf('=');
        const QByteArray name = equals < 0 ? pair : pair.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        fields.append({decodeComponent(name, true), decodeComponent(value, true)});
    }
    return fields;
}

QString WardRequest::queryValue(const QString& name) const
{
    // The first of several equal names wins.
    for (const auto& field : query()) {
        if (field.first == name)
            return field.second;
    }
    return QString();
}

QStringList WardRequest::pathSegments() const
{
    QStringList segments;
    for (const QByteArray& segment : rawPath.split('/')) {
        if (!segment.isEmpty())
            segments.append(decodeComponent(segment, false));
    }
    return segments;
}

WardRequestReader::State WardRequestReader::feed(const QByteArray& bytes)
{
    buffer.append(bytes);
    return parse();
}

WardRequestReader::State WardRequestReader::parse()
{
    if (!haveHead) {
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return buffer.size() > kMaxHeaderBytes ? Malformed : NeedMore;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // From here the buffer starts with the body. The head is gone even if it proves malformed
        // below, so the reader cannot resume after Malformed.
        buffer.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1."))
            return Malformed;
        pending = WardRequest();
        pending.method = requestLine.at(0);
        pending.target = requestLine.at(1);
        const int question = pending.target.indexOf('?');
        pending.rawPath = question < 0 ? pending.target : pending.target.left(question);
        pending.rawQuery = question < 0 ? QByteArray() : pending.target.mid(question + 1);
        for (int i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            const int colon = line.indexOf(':');
            if (colon <= 0)
                return Malformed;
            // The value as sent after the blank that follows the colon: a header whose value
            // ends in a blank ("Bearer ") keeps it.
            QByteArray value = line.mid(colon + 1);
            while (value.startsWith(' '))
                value.remove(0, 1);
            // A repeated header replaces the earlier one.
            pending.headers.insert(line.left(colon).trimmed().toLower(), value);
        }
        bool ok = true;
        const QByteArray length = pending.header("content-length");
        // Without the header the body is empty; a number too large for int clears ok.
        bodyLength = length.isEmpty() ? 0 : length.toInt(&ok);
        if (!ok || bodyLength < 0 || bodyLength > kMaxBodyBytes)
            return Malformed;
        haveHead = true;
    }
    if (buffer.size() < bodyLength)
        return NeedMore;
    pending.body = buffer.left(bodyLength);
    // Bytes beyond the body belong to the next request and stay buffered; after takeRequest(),
    // even an empty feed() parses them.
    buffer.remove(0, bodyLength);
    return Complete;
}

WardRequest WardRequestReader::takeRequest()
{
    haveHead = false;
    bodyLength = 0;
    return pending;
}

} // namespace Ward
