/*
 * Turns a WebDAV multi-status answer into a list of QWebdavItem while the bytes are still
 * arriving. Each addData() parses as far as the data reaches; finish() must follow the last piece,
 * as it detects a cut-off document and sorts the entries. m_open holds one Frame per open element,
 * whose role tells where text and child elements belong, and the href and property sets of the
 * current response collect beside it. When a response closes, endResponse() decides whether it
 * counts and addEntry() builds its item. The first failure is final: it discards the entries, and
 * later calls return false.
 */
#include "MultiStatusReader.h"

#include "QWebdavDirParser.h"

#include <QUrl>
#include <QXmlStreamAttributes>

#include <algorithm>

namespace {

const QString kDavNamespace = QStringLiteral("DAV:");

bool isAbsoluteUrl(const QString& href)
{
    return href.startsWith(QLatin1String("http"));
}

// The decoded path of an absolute href. The raw href is parsed, so an encoded "#" or "?" in a
// name stays part of the path.
QString pathOfUrl(const QString& rawHref)
{
    return QUrl(rawHref).path(QUrl::FullyDecoded);
}

bool isUsedProperty(const QStringRef& localName)
{
    return localName == QLatin1String("getcontentlength")
        || localName == QLatin1String("getlastmodified")
        || localName == QLatin1String("resourcetype");
}

} // namespace

MultiStatusReader::MultiStatusReader(
    const QString& rootPath, const QString& requestedPath, bool includeRequestedURI)
    : m_rootPath(rootPath)
    , m_requestedFolder(rootPath + requestedPath)
    , m_includeRequestedURI(includeRequestedURI)
{
}

bool MultiStatusReader::addData(const QByteArray& bytes)
{
    if (failed())
        return false;
    m_xml.addData(bytes);
    read();
    return !failed();
}

bool MultiStatusReader::finish()
{
    if (failed())
        return false;
    // Set only at the end of the document, so an empty answer fails here as well.
    if (!m_ended) {
        // Whatever the reader still waits for will not come.
        fail(QStringLiteral("The WebDAV listing is not well-formed XML: %1 (line %2, column %3).")
                 .arg(m_xml.hasError() ? m_xml.errorString()
                                       : QStringLiteral("the document ends early"))
                 .arg(m_xml.lineNumber())
                 .arg(m_xml.columnNumber()));
        return false;
    }
    // Sorting waits until now because endResponse() relies on the last entry being the newest.
    std::sort(m_entries.begin(), m_entries.end());
    return true;
}

void MultiStatusReader::fail(const QString& error)
{
    m_error = error;
    // No partial listing is left behind for a caller to take as complete.
    m_entries.clear();
    m_propstats.clear();
    m_open.clear();
}

void MultiStatusReader::read()
{
    // Left only on a failure or when the bytes given so far are used up. The parser and m_open
    // keep their state, so an element may be split between two addData() calls.
    while (!failed()) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::StartElement:
            startElement();
            break;
        case QXmlStreamReader::EndElement:
            endElement();
            break;
        case QXmlStreamReader::Characters:
            characters();
            break;
        case QXmlStreamReader::EndDocument:
            // Read on: what follows the root element may still make the document ill-formed.
            m_ended = true;
            break;
        case QXmlStreamReader::Invalid:
            // The end of the data so far; the next piece goes on from here.
            if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return;
            fail(QStringLiteral(
                "The WebDAV listing is not well-formed XML: %1 (line %2, column %3).")
                     .arg(m_xml.errorString())
                     .arg(m_xml.lineNumber())
                     .arg(m_xml.columnNumber()));
            return;
        default:
            break;
        }
    }
}

void MultiStatusReader::startElement()
{
    const int depth = m_open.size() + 1;
    // Also bounds the work in characters(), which walks all open elements for each piece of text.
    if (depth > kMaxDepth) {
        fail(QStringLiteral("The WebDAV listing is nested deeper than %1 elements (line %2).")
                 .arg(kMaxDepth)
                 .arg(m_xml.lineNumber()));
        return;
    }
    const QStringRef local = m_xml.name();
    Frame frame;
    if (depth == 1) {
        // Only the local name is compared, so any prefix is accepted here; the properties further
        // down must be in the "DAV:" namespace.
        if (local != QLatin1String("multistatus")) {
            fail(QStringLiteral("The WebDAV answer is not a multi-status listing (<%1>).")
                     .arg(m_xml.qualifiedName()));
            return;
        }
        frame.role = Role::Root;
        m_open.append(frame);
        return;
    }

    const Frame parent = m_open.last();
    if (parent.role == Role::Root) {
        // Every element of the root is read as one response.
        frame.role = Role::Response;
        // These members serve one response at a time and start afresh with each.
        m_hasHref = false;
        m_href.clear();
        m_propstats.clear();
    } else if (local == QLatin1String("propstat")) {
        // A property set anywhere below its response counts, in the order the sets begin.
        m_propstats.append(Propstat());
        frame.role = Role::Propstat;
        // Frames refer to sets and properties by index, since a pointer could be left dangling
        // when the list grows.
        frame.propstat = m_propstats.size() - 1;
    } else if (parent.role == Role::Response && local == QLatin1String("href") && !m_hasHref) {
        // Only the first href directly below the response names it; one nested deeper or coming
        // later is ignored.
        m_hasHref = true;
        frame.role = Role::Href;
    } else if (parent.role == Role::Propstat) {
        // The first status and the first prop of a set count; repeated ones get no role, so their
        // content is not used.
        Propstat& set = m_propstats[parent.propstat];
        if (local == QLatin1String("status") && !set.hasStatus) {
            set.hasStatus = true;
            frame.role = Role::Status;
            frame.propstat = parent.propstat;
        } else if (local == QLatin1String("prop") && !set.hasProp) {
            set.hasProp = true;
            frame.role = Role::Prop;
            frame.propstat = parent.propstat;
        }
    } else if (parent.role == Role::Prop && m_xml.namespaceUri() == kDavNamespace
        && isUsedProperty(local)) {
        Property property;
        property.localName = local.toString();
        const QXmlStreamAttributes attributes = m_xml.attributes();
        for (const QXmlStreamAttribute& attribute : attributes) {
            if (attribute.name() == QLatin1String("dt")
                || attribute.qualifiedName() == QLatin1String("dt")) {
                // Kept for parseDateTime, which receives it together with the property's text.
                property.dt = attribute.value().toString();
                break;
            }
        }
        QList<Property>& properties = m_propstats[parent.propstat].properties;
        properties.append(property);
        frame.role = local == QLatin1String("resourcetype") ? Role::ResourceType : Role::Property;
        frame.propstat = parent.propstat;
        frame.property = properties.size() - 1;
    } else if (parent.role == Role::ResourceType && local == QLatin1String("collection")) {
        // The presence of this child marks a folder; its content is not looked at.
        m_propstats[parent.propstat].properties[parent.property].collection = true;
    }
    // Elements of no interest are pushed too: endElement() pops one frame per end tag, so leaving
    // one out would shift the roles of all that follow.
    m_open.append(frame);
}

void MultiStatusReader::endElement()
{
    if (m_open.isEmpty())
        return;
    const Frame frame = m_open.takeLast();
    // Other elements need no work at their end, as their text and flags were stored while they
    // were open.
    if (frame.role == Role::Response)
        endResponse();
}

void MultiStatusReader::characters()
{
    // An element's text is all the text below it, as a document's element would give it.
    const QStringRef text = m_xml.text();
    // Text can come in several pieces and at several depths, so it is appended to each open
    // element that collects it: an href of "/a", a child holding "b", then "/c" yields "/ab/c".
    for (const Frame& frame : qAsConst(m_open)) {
        switch (frame.role) {
        case Role::Href:
            m_href.append(text);
            break;
        case Role::Status:
            m_propstats[frame.propstat].status.append(text);
            break;
        case Role::Property:
            m_propstats[frame.propstat].properties[frame.property].text.append(text);
            break;
        default:
            break;
        }
    }
}

void MultiStatusReader::endResponse()
{
    // Text of blanks alone is no text (a document drops such text as formatting).
    const QString rawHref = m_href.trimmed().isEmpty() ? QString() : m_href;
    // Both forms are kept: the decoded one ("/dav/a%20b" becomes "/dav/a b") for names and
    // comparison, the raw one for parsing an absolute URL.
    const QString responseName = QUrl::fromPercentEncoding(rawHref.toUtf8());
    m_href.clear();
    // A response without a usable href is skipped without failing the listing.
    if (responseName.isEmpty()) {
        m_propstats.clear();
        return;
    }
    const bool absolute = isAbsoluteUrl(responseName);
    if (!m_includeRequestedURI) {
        // The requested folder lists itself among its contents; it is left out whether the server
        // sends a plain path or an absolute URL.
        if (responseName == m_requestedFolder
            || (absolute && pathOfUrl(rawHref) == m_requestedFolder)) {
            m_propstats.clear();
            return;
        }
    }

    // addEntry() may add nothing, and then the last entry belongs to an earlier response and must
    // not be removed below.
    const int before = m_entries.size();
    addEntry(responseName, rawHref);
    m_propstats.clear();

    // The server may name the requested folder without its trailing "/".
    if (!m_includeRequestedURI && m_entries.size() > before && m_entries.last().isDir()
        && !responseName.endsWith(QLatin1Char('/'))) {
        // With "/dav/photos/" requested, a folder sent as "/dav/photos" matches once the slash is
        // added. This has to follow addEntry(), as only the properties tell that it is a folder; a
        // file of that name stays.
        const QString withSlash = (absolute ? pathOfUrl(rawHref) : responseName) + QLatin1Char('/');
        if (withSlash == m_requestedFolder)
            m_entries.removeLast();
    }
}

void MultiStatusReader::addEntry(const QString& name, const QString& rawHref)
{
    QString path = isAbsoluteUrl(name) ? pathOfUrl(rawHref) : name;
    // Empty parts are skipped, so "/dav/photos/" is named "photos" despite its trailing slash; "/"
    // has no parts and keeps "/" as its name.
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString itemName = segments.isEmpty() ? QStringLiteral("/") : segments.last();

    bool dirOrFile = false;
    QDateTime lastModified;
    quint64 size = 0;
    for (const Propstat& set : qAsConst(m_propstats)) {
        // A set without a status, or a found set without properties, spoils the whole response.
        if (!set.hasStatus)
            return;
        // A 404 set names properties the server does not have for this item, so it is passed over
        // before its prop is asked for. Among the remaining sets, a later value replaces an
        // earlier one.
        if (QWebdavDirParser::codeFromResponse(set.status) == 404)
            continue;
        if (!set.hasProp)
            return;
        for (const Property& property : set.properties) {
            if (property.localName == QLatin1String("getcontentlength")) {
                bool ok = false;
                size = property.text.toULongLong(&ok);
                if (!ok)
                    size = 0;
            } else if (property.localName == QLatin1String("getlastmodified")) {
                lastModified = QWebdavDirParser::parseDateTime(property.text, property.dt);
            } else if (property.collection) {
                dirOrFile = true;
            }
        }
    }

    QString ext;
    if (dirOrFile) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
    } else {
        // "a.tar.gz" gives "GZ"; a name without a dot gives an empty extension, as does a folder.
        const int dot = itemName.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            ext = itemName.mid(dot + 1).toUpper();
    }
    // Makes the path relative to the root: "/dav/photos/" with root "/dav" becomes "/photos/". The
    // cut goes by length alone and counts on the path starting with m_rootPath.
    path.remove(0, m_rootPath.length());
    m_entries.append(QWebdavItem(path, itemName, ext, dirOrFile, lastModified, size));
}
