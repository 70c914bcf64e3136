#pragma once

#include "QWebdavItem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>
#include <QXmlStreamReader>

// Reads a WebDAV multi-status answer (the body of a PROPFIND) into listing entries while it
// arrives, piece by piece, without building a document of it.
//
// What it promises:
// - Memory stays proportional to the entries found, never to the markup around them; elements
//   nested deeper than `kMaxDepth` end the reading with an error at once, so no answer can
//   exhaust the stack or the memory through nesting.
// - Element names go by their local name, whatever prefix the server chose; properties count
//   only in the namespace "DAV:". A response without href, with an empty one, or with a property
//   set that lacks a status or (unless its status is 404) a prop gives no entry; the other
//   responses are still read. For a folder listing the requested folder itself is left out,
//   named with or without its trailing "/", as a path or as an absolute URL.
// - After an error (not well-formed, no multi-status, too deep) every further piece is refused
//   and the entries are empty: a failed listing is never a partial one.
//
// A plain object of Qt Core: no signals, no network; the owner feeds it and asks for the result.
class MultiStatusReader
{
public:
    // No real listing comes near it: multistatus, response, propstat, prop, resourcetype and
    // collection are six levels.
    static constexpr int kMaxDepth = 32;

    // `rootPath` is the client's root path, cut from the front of every entry's path;
    // `requestedPath` the path that was listed (below the root).
    MultiStatusReader(
        const QString& rootPath, const QString& requestedPath, bool includeRequestedURI);

    // Reads the next piece of the body. False once the answer has been refused (see error()).
    bool addData(const QByteArray& bytes);
    // The body has ended. True when it was one whole multi-status document; the entries are then
    // sorted (folders first, names in natural order).
    bool finish();

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    QList<QWebdavItem> entries() const { return m_entries; }

private:
    // What an open element means to the reading.
    enum class Role { Other, Root, Response, Href, Propstat, Status, Prop, Property, ResourceType };
    struct Frame
    {
        Role role = Role::Other;
        int propstat = -1; // the property set this element belongs to
        int property = -1; // the property this element is, or is in
    };
    struct Property
    {
        QString localName;
        QString text;
        QString dt; // the "dt" attribute of getlastmodified
        bool collection = false; // resourcetype with a collection inside
    };
    struct Propstat
    {
        bool hasStatus = false;
        QString status;
        bool hasProp = false;
        QList<Property> properties; // of its first prop, in document order
    };

    void read();
    void startElement();
    void endElement();
    void characters();
    void endResponse();
    void addEntry(const QString& name, const QString& rawHref);
    void fail(const QString& error);

    QXmlStreamReader m_xml;
    QString m_rootPath;
    QString m_requestedFolder;
    bool m_includeRequestedURI = false;
    bool m_ended = false;
    QString m_error;
    QList<QWebdavItem> m_entries;

    QVector<Frame> m_open;
    // The response being read.
    bool m_hasHref = false;
    QString m_href;
    QList<Propstat> m_propstats;
};
