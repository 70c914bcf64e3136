#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

namespace Ward {

using Fields = QList<QPair<QString, QString>>;

// One HTTP request as the stand-in ward server received it, with its own decoding of the
// request target and of form bodies (nothing shared with the host, so a misreading on one side
// is not mirrored on the other).
struct WardRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query, percent-encoded
    QByteArray rawPath; // the target up to "?"
    QByteArray rawQuery; // the target after "?"
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // The path's segments, each percent-decoded ("%2F" stays inside its segment).
    QStringList pathSegments() const;
    // The query's fields, in order; "+" counts as a blank, as in a form.
    Fields query() const { return decodeFields(rawQuery); }
    QString queryValue(const QString& name) const;
    // The body's fields when it is form-encoded.
    Fields form() const { return decodeFields(body); }
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }

    static Fields decodeFields(const QByteArray& encoded);
    static QString decodeComponent(QByteArray encoded, bool plusIsBlank);
};

// Cuts HTTP/1.1 requests out of the bytes of one connection.
class WardRequestReader
{
public:
    enum State { NeedMore, Complete, Malformed };
    static constexpr int kMaxHeaderBytes = 64 * 1024;
    static constexpr int kMaxBodyBytes = 1024 * 1024;

    // Adds bytes; Complete when a whole request is buffered (take it with takeRequest()).
    State feed(const QByteArray& bytes);
    WardRequest takeRequest();

private:
    State parse();

    QByteArray buffer;
    WardRequest pending;
    bool haveHead = false;
    int bodyLength = 0;
};

} // namespace Ward
