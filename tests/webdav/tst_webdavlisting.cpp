// The WebDAV pieces that need no network: natural order, entry order, the multi-status reader
// and its dates, status codes, digest texts and the request bodies servers see.
#include "OrvaniTest.h"

#include "MultiStatusReader.h"
#include "QNaturalSort.h"
#include "QWebdav.h"
#include "QWebdavDirParser.h"
#include "QWebdavItem.h"

#include <algorithm>
#include <ctime>

namespace {

// Stands in for the path part of the server address. Hrefs in the tables start with it and the
// expected paths do not: "/remote.php/webdav/Data/.hidden" is expected as "/Data/.hidden".
const QString kRoot = QStringLiteral("/remote.php/webdav");

// One response of a multi-status answer, as Apache writes it (prefix D, properties in lp1).
QByteArray response(const QByteArray& href, const QByteArray& props,
    const QByteArray& missing = QByteArrayLiteral("<g0:getcontentlength/>"))
{
    // The prefixes lp1 and g0 are declared here, but D is not: it comes from the root element that
    // multistatus() writes, so this text is well-formed only inside that wrapper.
    QByteArray text = "<D:response xmlns:lp1=\"DAV:\" xmlns:g0=\"DAV:\">"
                      "<D:href>"
        + href
        + "</D:href>"
          "<D:propstat><D:prop>"
        + props + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
    // By default the length is reported as not found, as for a folder. An empty array leaves the
    // second propstat out altogether, which file() needs because it gives the length in the 200
    // set.
    if (!missing.isEmpty())
        text += "<D:propstat><D:prop>" + missing
            + "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>";
    return text + "</D:response>";
}

QByteArray folder(const QByteArray& href)
{
    // The length stays in the default 404 set, so folders are expected with size 0.
    return response(href, "<lp1:resourcetype><D:collection/></lp1:resourcetype>");
}

QByteArray file(const QByteArray& href, const QByteArray& size)
{
    // The size is taken as text, not as a number, so that rows can also send values such as "-3"
    // or "1e3".
    return response(href,
        "<lp1:resourcetype/><lp1:getcontentlength>" + size + "</lp1:getcontentlength>",
        QByteArray());
}

QByteArray multistatus(const QByteArray& responses)
{
    // Declares the D prefix for everything inside, including the hand-written responses in the
    // tables that use D without declaring it.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">"
        + responses + "</D:multistatus>";
}

// An entry as one line: "D" or "F", path, name, extension, size.
QString describe(const QWebdavItem& item)
{
    // The first arg() call fills four markers in one pass, so a percent sign in a path, as in
    // "100%.TXT", is not scanned again between them. The size is a number and needs a call of its
    // own.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(item.isDir() ? QStringLiteral("D") : QStringLiteral("F"), item.path(), item.name(),
            item.ext())
        .arg(item.size());
}

QStringList describe(const QList<QWebdavItem>& items)
{
    // The order of the entries is kept, so comparing these lines checks the sorting as well as the
    // contents.
    QStringList lines;
    for (const QWebdavItem& item : items)
        lines.append(describe(item));
    return lines;
}

int sign(int value)
{
    // Reduces a comparison result to -1, 0 or 1, so the tests rely on its sign alone and not on
    // its magnitude.
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

QWebdavItem entry(const QString& name, bool dir)
{
    // Path, date and size carry nothing that could decide an order of their own: the date is
    // invalid, the size is 0 and the path is just the name after a slash. Entries made here differ
    // by name and folder flag only.
    return QWebdavItem(QLatin1Char('/') + name, name, QString(), dir, QDateTime(), 0);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs initTestCase() first. A slot
// ending in _data fills the table for the slot of the same name, which then runs once per row and
// fetches the columns by name and type; both sides must agree on these.
class TestWebdavListing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void naturalCompare_data();
    void naturalCompare();
    void entriesOrderFoldersFirstThenNamesNaturally();
    void multiStatus_data();
    void multiStatus();
    void multiStatusReadPieceByPiece_data();
    void multiStatusReadPieceByPiece();
    void nestingIsBounded_data();
    void nestingIsBounded();
    void failedListingIsAnErrorNotAnEmptyFolder_data();
    void failedListingIsAnErrorNotAnEmptyFolder();
    void dates_data();
    void dates();
    void statusCodes_data();
    void statusCodes();
    void digestTexts_data();
    void digestTexts();
    void digestTextsReadBack_data();
    void digestTextsReadBack();
    void requestBodies_data();
    void requestBodies();
};

void TestWebdavListing::initTestCase()
{
    // A fixed zone three hours east of UTC without daylight saving: dates read from the
    // server's GMT texts must move by exactly that much on the way to local time.
    qputenv("TZ", "XYZ-3");
    // The C library may have read the zone already, so it is told to read it again. POSIX counts
    // offsets west of Greenwich, which makes "XYZ-3" UTC+3: 10:00 GMT becomes 13:00 local time.
    tzset();
}

void TestWebdavListing::naturalCompare_data()
{
    QTest::addColumn<QString>("s1");
    QTest::addColumn<QString>("s2");
    QTest::addColumn<bool>("caseSensitive");
    // The sign of the result, -1, 0 or 1, or the marker 2 explained further down.
    QTest::addColumn<int>("expected");

    QTest::newRow("a2 < a10") << "a2"
                              << "a10" << true << -1;
    QTest::newRow("a10 > a2") << "a10"
                              << "a2" << true << 1;
    // Two digits beat one, so 12 comes after 9 although its first digit is smaller.
    QTest::newRow("longer number wins whatever its digits") << "x12"
                                                            << "x9" << true << 1;
    // Both numbers have two digits, so 1 against 2 decides and the later 9 against 1 does not
    // count.
    QTest::newRow("equal length: first differing digit") << "x19"
                                                         << "x21" << true << -1;
    // The numbers settle it, 9 before 10. The letters after them would give the opposite result.
    QTest::newRow("number then text") << "a9b"
                                      << "a10a" << true << -1;
    // The dot separates two numbers and is no decimal point: 1 equals 1, then 10 is greater than
    // 9.
    QTest::newRow("versions") << "1.10"
                              << "1.9" << true << 1;
    // Without the zero both names read as "a1" and tie, so a second, plain comparison of the whole
    // strings decides and puts "a01" first. Names that differ therefore do not compare equal
    // merely because of a leading zero.
    QTest::newRow("leading zeros skipped, then plain order") << "a01"
                                                             << "a1" << true << -1;
    QTest::newRow("leading zeros both ways") << "a1"
                                             << "a01" << true << 1;
    QTest::newRow("007 before 7 by the plain order") << "007"
                                                     << "7" << true << -1;
    // Same fallback as for zeros: with the space skipped the names tie, and the plain comparison
    // puts the one with the space first.
    QTest::newRow("white space skipped, then plain order") << "x 1"
                                                           << "x1" << true << -1;
    QTest::newRow("case-insensitive equal") << "abc"
                                            << "ABC" << false << 0;
    // Which letter case comes first is the locale's collation: 2 stands for "not equal".
    QTest::newRow("case-sensitive differs") << "abc"
                                            << "ABC" << true << 2;
    QTest::newRow("empty strings") << ""
                                   << "" << true << 0;
    QTest::newRow("empty before text") << ""
                                       << "a" << true << -1;
    QTest::newRow("prefix first") << "file"
                                  << "file1" << true << -1;
    QTest::newRow("file2 < file10 ignoring case") << "File2"
                                                  << "file10" << false << -1;
    QTest::newRow("b2 after B1 ignoring case") << "b2"
                                               << "B1" << false << 1;
    // U+0663 is the Arabic-Indic digit three, so this is 3 against 10. By character code it would
    // sort after "1" and the result would be reversed.
    QTest::newRow("other scripts' digits count")
        << QStringLiteral("a\u0663") << "a10" << true << -1;
    QTest::newRow("equal names") << "data7.zip"
                                 << "data7.zip" << true << 0;
}

void TestWebdavListing::naturalCompare()
{
    QFETCH(QString, s1);
    QFETCH(QString, s2);
    QFETCH(bool, caseSensitive);
    QFETCH(int, expected);
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // For the marker only two things are required: the names differ, and swapping them flips the
    // sign. Which one comes first is left open, so the row holds under any collation.
    if (expected == 2) {
        QVERIFY(QNaturalSort::naturalCompare(s1, s2, cs) != 0);
        QCOMPARE(sign(QNaturalSort::naturalCompare(s2, s1, cs)),
            -sign(QNaturalSort::naturalCompare(s1, s2, cs)));
        return;
    }
    QCOMPARE(sign(QNaturalSort::naturalCompare(s1, s2, cs)), expected);
    // Antisymmetric, so sorting is well defined.
    QCOMPARE(sign(QNaturalSort::naturalCompare(s2, s1, cs)), -expected);
}

void TestWebdavListing::entriesOrderFoldersFirstThenNamesNaturally()
{
    // The names mix folders with files, upper with lower case, and numbers of one and two digits.
    // No two entries tie, which matters because std::sort does not keep the order of equal
    // elements.
    QList<QWebdavItem> items {entry(QStringLiteral("file10"), false),
        entry(QStringLiteral("B1"), false), entry(QStringLiteral("zeta"), true),
        entry(QStringLiteral("file2"), false), entry(QStringLiteral("b2"), false),
        entry(QStringLiteral("Alpha"), true), entry(QStringLiteral("alpha10"), true),
        entry(QStringLiteral("alpha9"), true)};
    std::sort(items.begin(), items.end());
    QStringList names;
    for (const QWebdavItem& item : items)
        names.append(item.name());
    // "zeta" is a folder and so precedes the file "B1"; "alpha9" precedes "alpha10" by number, and
    // "B1" precedes "b2" with case ignored.
    QCOMPARE(
        names, (QStringList {"Alpha", "alpha9", "alpha10", "zeta", "B1", "b2", "file2", "file10"}));

    // Letter case alone does not order two entries.
    const QWebdavItem upper = entry(QStringLiteral("Abc"), false);
    const QWebdavItem lower = entry(QStringLiteral("abc"), false);
    // Neither entry is less than the other, so the sort treats them as equivalent and may leave
    // them in either order.
    QVERIFY(!(upper < lower));
    QVERIFY(!(lower < upper));
}

void TestWebdavListing::multiStatus_data()
{
    QTest::addColumn<QByteArray>("body");
    // Relative to kRoot and already decoded: "/Session 1/" here matches "Session%201" in the
    // hrefs.
    QTest::addColumn<QString>("requestedPath");
    // False leaves the requested entry itself out of the result, as a folder listing needs; true
    // keeps it, for asking about one item.
    QTest::addColumn<bool>("includeRequested");
    // Lines in the form of describe(), in the order the reader must return them, which differs
    // from the order of the responses.
    QTest::addColumn<QStringList>("expected");

    // Also fixes how extensions are taken: upper case for files, empty for "README", and empty for
    // the folder "a.b" in spite of its dot. The largest size is 2^64 - 1, which a signed 64-bit
    // number could not hold.
    QTest::newRow("folder listing: the folder itself left out, names decoded, order")
        << multistatus(folder("/remote.php/webdav/")
               + file("/remote.php/webdav/my%20file.json", "123")
               + folder("/remote.php/webdav/folder10/") + folder("/remote.php/webdav/folder9/")
               + file("/remote.php/webdav/README", "7") + folder("/remote.php/webdav/a.b/")
               + file("/remote.php/webdav/Z%C3%A4hler%23100%25.TXT", "18446744073709551615"))
        << "/" << false
        << QStringList {"D|/a.b/|a.b||0", "D|/folder9/|folder9||0", "D|/folder10/|folder10||0",
               "F|/my file.json|my file.json|JSON|123", "F|/README|README||7",
               QStringLiteral(
                   "F|/Z\u00e4hler#100%.TXT|Z\u00e4hler#100%.TXT|TXT|18446744073709551615")};
    // The dot at the start counts as an extension separator, so the extension is "HIDDEN". The
    // requested folder is not among the responses here, and the listing still succeeds.
    QTest::newRow("hidden file") << multistatus(file("/remote.php/webdav/Data/.hidden", "1"))
                                 << "/Data/" << false
                                 << QStringList {"F|/Data/.hidden|.hidden|HIDDEN|1"};
    // Scheme, host and port are dropped from the hrefs. The first folder lacks the final slash of
    // the requested path and must still be recognised as that folder, while "Other" gains the
    // slash that folder paths end with.
    QTest::newRow("absolute hrefs, the folder named without its slash")
        << multistatus(folder("http://127.9.9.9:8080/remote.php/webdav/Session%201")
               + folder("http://127.9.9.9:8080/remote.php/webdav/Session%201/Data/")
               + folder("http://127.9.9.9:8080/remote.php/webdav/Session%201/Other")
               + file("http://127.9.9.9:8080/remote.php/webdav/Session%201/a%23b.json", "2"))
        << "/Session 1/" << false
        << QStringList {"D|/Session 1/Data/|Data||0", "D|/Session 1/Other/|Other||0",
               "F|/Session 1/a#b.json|a#b.json|JSON|2"};
    // Here the href equals kRoot exactly, with nothing after it, and must still be taken for "/"
    // and left out.
    QTest::newRow("root listed by path without its slash")
        << multistatus(folder("/remote.php/webdav") + folder("/remote.php/webdav/x/")
               + folder("/remote.php/webdav/y/"))
        << "/" << false << QStringList {"D|/x/|x||0", "D|/y/|y||0"};
    QTest::newRow("absolute root with its slash") << multistatus(
        folder("https://h/remote.php/webdav/") + folder("https://h/remote.php/webdav/x/"))
                                                  << "/" << false << QStringList {"D|/x/|x||0"};
    // Only properties in a propstat with a success status count: the 999 stands under a 404, so
    // the size stays 0 while the file itself is listed.
    QTest::newRow("size in a 404 set counts nothing")
        << multistatus(response("/remote.php/webdav/f.zip",
               "<lp1:resourcetype/><lp1:getlastmodified>Tue, 07 May 2024 10:00:00 "
               "GMT</lp1:getlastmodified>",
               "<lp1:getcontentlength>999</lp1:getcontentlength>"))
        << "/" << false << QStringList {"F|/f.zip|f.zip|ZIP|0"};
    // In turn: no href, an empty href, a propstat without status, and a propstat without prop.
    // Each drops only its own response; the reader goes on and still returns the last file.
    QTest::newRow("responses without href, status or prop are passed over")
        << multistatus("<D:response><D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status>"
                       "</D:propstat></D:response>"
                       "<D:response><D:href></D:href></D:response>"
                       "<D:response><D:href>/remote.php/webdav/nostatus</D:href><D:propstat>"
                       "<D:prop/></D:propstat></D:response>"
                       "<D:response><D:href>/remote.php/webdav/noprop</D:href><D:propstat>"
                       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
               + file("/remote.php/webdav/kept.json", "5"))
        << "/" << false << QStringList {"F|/kept.json|kept.json|JSON|5"};
    // Properties are matched by namespace as well as by name, so the foreign resourcetype does not
    // make "a.bin" a folder even though a DAV: collection stands inside it. A size that is not a
    // plain unsigned number gives 0 and does not drop the entry.
    QTest::newRow("properties of other namespaces and bad sizes count nothing")
        << multistatus(response("/remote.php/webdav/a.bin",
                           "<x:getcontentlength xmlns:x=\"urn:other\">55</x:getcontentlength>"
                           "<x:resourcetype xmlns:x=\"urn:other\"><D:collection/></x:resourcetype>",
                           QByteArray())
               + file("/remote.php/webdav/b.bin", "-3") + file("/remote.php/webdav/c.bin", "1e3"))
        << "/" << false
        << QStringList {"F|/a.bin|a.bin|BIN|0", "F|/b.bin|b.bin|BIN|0", "F|/c.bin|c.bin|BIN|0"};
    // Only the namespace bound to the prefix matters, so "d" works like "D".
    QTest::newRow("any prefix, any letter case of the prefix") << QByteArray(
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
        "<d:href>/remote.php/webdav/Q.txt</d:href><d:propstat><d:prop>"
        "<d:getcontentlength>4</d:getcontentlength><d:resourcetype/></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "</d:multistatus>") << "/" << false << QStringList {"F|/Q.txt|Q.txt|TXT|4"};
    QTest::newRow("item request keeps the requested item")
        << multistatus(file("/remote.php/webdav/Data/1a.zip", "10")) << "/Data/1a.zip" << true
        << QStringList {"F|/Data/1a.zip|1a.zip|ZIP|10"};
    QTest::newRow("folder request keeps the folder")
        << multistatus(folder("/remote.php/webdav/Data/")) << "/Data/" << true
        << QStringList {"D|/Data/|Data||0"};
    // The one response is the requested folder, which is left out. The result is success with no
    // entries, unlike the failures tested further down.
    QTest::newRow("empty folder") << multistatus(folder("/remote.php/webdav/Data/")) << "/Data/"
                                  << false << QStringList {};
}

void TestWebdavListing::multiStatus()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, requestedPath);
    QFETCH(bool, includeRequested);
    QFETCH(QStringList, expected);

    QList<QWebdavItem> entries;
    QString error;
    QVERIFY2(QWebdavDirParser::parseMultiStatus(
                 body, kRoot, requestedPath, includeRequested, &entries, &error),
        qPrintable(error));
    QCOMPARE(describe(entries), expected);
}

void TestWebdavListing::multiStatusReadPieceByPiece_data()
{
    // Every answer of the table above, cut at every byte and at odd places: the network hands
    // the reader whatever has arrived, names, tags and entities split anywhere.
    multiStatus_data();
}

void TestWebdavListing::multiStatusReadPieceByPiece()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, requestedPath);
    QFETCH(bool, includeRequested);
    QFETCH(QStringList, expected);

    // One byte at a time cuts inside every tag, entity and multi-byte character; 1000 leaves the
    // shorter answers whole. Each size needs a new reader, since a reader gathers state over its
    // whole answer.
    for (const int pieceBytes : {1, 7, 1000}) {
        MultiStatusReader reader(kRoot, requestedPath, includeRequested);
        for (int at = 0; at < body.size(); at += pieceBytes)
            QVERIFY2(reader.addData(body.mid(at, pieceBytes)), qPrintable(reader.error()));
        // Must follow the last piece, because only then is it known that no more data comes. The
        // entries are compared after it.
        QVERIFY2(reader.finish(), qPrintable(reader.error()));
        QCOMPARE(describe(reader.entries()), expected);
    }
}

void TestWebdavListing::nestingIsBounded_data()
{
    QTest::addColumn<int>("depth"); // of the deepest element
    QTest::addColumn<bool>("read");
    // The bound itself is still accepted; the next row, one level more, is the first to be
    // refused.
    QTest::newRow("at the bound") << MultiStatusReader::kMaxDepth << true;
    QTest::newRow("one level beyond") << MultiStatusReader::kMaxDepth + 1 << false;
    // Parsed into a document, this overflowed the stack of the cloud thread.
    QTest::newRow("40000 levels") << 40000 << false;
}

void TestWebdavListing::nestingIsBounded()
{
    QFETCH(int, depth);
    QFETCH(bool, read);
    // multistatus, response, propstat and prop are four levels; a property of another
    // namespace nests the rest.
    QByteArray open, close;
    // Starts at 5 because the property nest lies inside prop, which is level 4. For a depth of 32
    // the loop adds 28 elements, levels 5 to 32; for 33 it adds 29.
    for (int level = 5; level <= depth; ++level) {
        open += "<x:n xmlns:x=\"urn:other\">";
        close += "</x:n>";
    }
    // The length stands before the nest as its sibling. When the depth is allowed, the foreign
    // elements must not disturb it, and the file is listed with size 9.
    const QByteArray body = multistatus(response("/remote.php/webdav/deep.json",
        "<lp1:resourcetype/><lp1:getcontentlength>9</lp1:getcontentlength>" + open + close,
        QByteArray()));
    QList<QWebdavItem> entries;
    QString error;
    QCOMPARE(QWebdavDirParser::parseMultiStatus(
                 body, kRoot, QStringLiteral("/"), false, &entries, &error),
        read);
    if (read) {
        QCOMPARE(describe(entries), QStringList {"F|/deep.json|deep.json|JSON|9"});
    } else {
        // The number in the message is written out here, so a change of kMaxDepth has to be
        // matched in this text.
        QVERIFY2(error.startsWith(QStringLiteral("The WebDAV listing is nested deeper than 32")),
            qPrintable(error));
        // Nothing read before the refusal is handed out, so a caller cannot take part of an answer
        // for a listing.
        QVERIFY(entries.isEmpty());
    }
}

void TestWebdavListing::failedListingIsAnErrorNotAnEmptyFolder_data()
{
    QTest::addColumn<QByteArray>("body");
    // Not well-formed, since its elements are never closed.
    QTest::newRow("not XML") << QByteArray("<html><body>Proxy error");
    QTest::newRow("empty body") << QByteArray();
    // Well-formed and even in the DAV: namespace, but with the wrong root element, so being
    // readable XML is not enough.
    QTest::newRow("XML but no multi-status") << QByteArray(
        "<?xml version=\"1.0\"?><error xmlns=\"DAV:\"><lock-token-submitted/></error>");
}

void TestWebdavListing::failedListingIsAnErrorNotAnEmptyFolder()
{
    QFETCH(QByteArray, body);
    QList<QWebdavItem> entries;
    QString error;
    // The entry list is empty in this case as well as for a folder without contents. The return
    // value and the error text are what tell the two apart.
    QVERIFY(!QWebdavDirParser::parseMultiStatus(
        body, kRoot, QStringLiteral("/"), false, &entries, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(entries.isEmpty());
}

void TestWebdavListing::dates_data()
{
    QTest::addColumn<QString>("text");
    // The data type the server may name for the property. The rows without one show that the
    // format is then recognised from the text itself.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("utc"); // empty: invalid
    QTest::addColumn<QString>("shown");

    // The zone is UTC+3 (initTestCase).
    QTest::newRow("HTTP date from Apache, GMT") << "Tue, 07 May 2024 10:00:00 GMT"
                                                << "dateTime.rfc1123"
                                                << "2024-05-07T10:00:00Z"
                                                << "2024-05-07 13:00";
    // Three hours later is 02:59:59 on the next day, here also in the next year. The shown text
    // drops the seconds and does not round.
    QTest::newRow("HTTP date without a type") << "Wed, 31 Dec 2025 23:59:59 GMT"
                                              << ""
                                              << "2025-12-31T23:59:59Z"
                                              << "2026-01-01 02:59";
    // 10:00 at +02:00 is 08:00 UTC, which is 11:00 in the test zone. The offset in the text
    // counts, not the local one.
    QTest::newRow("ISO with offset") << "2024-05-07T10:00:00+02:00"
                                     << "dateTime.tz"
                                     << "2024-05-07T08:00:00Z"
                                     << "2024-05-07 11:00";
    QTest::newRow("ISO in UTC without a type") << "2024-05-07T10:00:00Z"
                                               << ""
                                               << "2024-05-07T10:00:00Z"
                                               << "2024-05-07 13:00";
    // With no zone given, 10:00 is taken as local time, so UTC is three hours earlier, 07:00, and
    // the shown time equals the text.
    QTest::newRow("ISO without zone is local time") << "2024-05-07T10:00:00"
                                                    << ""
                                                    << "2024-05-07T07:00:00Z"
                                                    << "2024-05-07 10:00";
    QTest::newRow("no zone after the day form is local time") << "Tue, 07 May 2024 10:00:00"
                                                              << ""
                                                              << "2024-05-07T07:00:00Z"
                                                              << "2024-05-07 10:00";
    QTest::newRow("unreadable") << "yesterday"
                                << ""
                                << ""
                                << "";
    // A type does not help when there is no text to read; the date is invalid all the same.
    QTest::newRow("empty") << ""
                           << "dateTime.rfc1123"
                           << ""
                           << "";
}

void TestWebdavListing::dates()
{
    QFETCH(QString, text);
    QFETCH(QString, type);
    QFETCH(QString, utc);
    QFETCH(QString, shown);

    const QDateTime parsed = QWebdavDirParser::parseDateTime(text, type);
    if (utc.isEmpty()) {
        QVERIFY(!parsed.isValid());
    } else {
        QVERIFY(parsed.isValid());
        // Compared in UTC, so it does not matter in which zone the parser returns the time.
        QCOMPARE(parsed.toUTC().toString(Qt::ISODate), utc);
    }
    // For unreadable dates this also checks that an entry with an invalid date shows an empty
    // text.
    QCOMPARE(QWebdavItem(QStringLiteral("/f"), QStringLiteral("f"), QString(), false, parsed, 0)
                 .lastModifiedStr(),
        shown);
}

void TestWebdavListing::statusCodes_data()
{
    QTest::addColumn<QString>("line");
    // 0 means that no code could be read, whether it is missing, not a number, or the line is
    // empty.
    QTest::addColumn<int>("code");
    QTest::newRow("ok") << "HTTP/1.1 200 OK" << 200;
    QTest::newRow("not found") << "HTTP/1.1 404 Not Found" << 404;
    QTest::newRow("no reason") << "HTTP/1.1 403" << 403;
    QTest::newRow("no code") << "HTTP/1.1" << 0;
    QTest::newRow("not a number") << "HTTP/1.1 abc def" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestWebdavListing::statusCodes()
{
    QFETCH(QString, line);
    QFETCH(int, code);
    QCOMPARE(QWebdavDirParser::codeFromResponse(line), code);
}

void TestWebdavListing::digestTexts_data()
{
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QByteArray() << "";
    // Each byte gives two upper-case digits, so 0a keeps its leading zero, with colons only
    // between the bytes.
    QTest::newRow("three bytes") << QByteArray::fromHex("0aff3c") << "0A:FF:3C";
    // 20 bytes give 40 digits and 19 colons, 59 characters in all.
    QTest::newRow("SHA-1 length") << QByteArray::fromHex("00112233445566778899aabbccddeeff01234567")
                                  << "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:01:23:45:67";
}

void TestWebdavListing::digestTexts()
{
    QFETCH(QByteArray, digest);
    QFETCH(QString, text);
    QCOMPARE(QWebdav::digestToHex(digest), text);
    // The text has to lead back to the same bytes, so both directions are held to the same table.
    QCOMPARE(QWebdav::hexToDigest(text), digest);
}

void TestWebdavListing::digestTextsReadBack_data()
{
    // These texts are not what digestToHex() writes, so they are tested in the reading direction
    // only.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("lower case") << "0a:ff:3c" << QByteArray::fromHex("0aff3c");
    QTest::newRow("mixed case") << "0a:Ff:3C" << QByteArray::fromHex("0aff3c");
    // A further byte is read only after a separator, so the remaining digits are ignored here.
    QTest::newRow("no separators: first byte only") << "0AFF3C" << QByteArray::fromHex("0a");
    // The last colon has no digits after it and adds no byte.
    QTest::newRow("trailing separator") << "0A:FF:" << QByteArray::fromHex("0aff");
    QTest::newRow("empty") << "" << QByteArray();
}

void TestWebdavListing::digestTextsReadBack()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, digest);
    QCOMPARE(QWebdav::hexToDigest(text), digest);
}

void TestWebdavListing::requestBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    // The bodies are compared byte for byte, so even the spaces before "?>" and ">" belong to the
    // expectation.
    const QByteArray propfindHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                                    "<D:propfind xmlns:D=\"DAV:\" ><D:prop>";
    const QByteArray proppatchHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                                     "<D:proppatch xmlns:D=\"DAV:\" ><D:prop>";

    // Maps a namespace to the names asked for in it. Within a namespace the names are written in
    // the order given, not sorted.
    QWebdav::PropNames listing;
    listing.insert(QStringLiteral("DAV:"),
        {QStringLiteral("getlastmodified"), QStringLiteral("getcontentlength"),
            QStringLiteral("resourcetype")});
    QTest::newRow("listing properties") << QWebdav::propfindBody(listing)
                                        << propfindHead
            + "<D:getlastmodified/><D:getcontentlength/><D:resourcetype/>"
              "</D:prop></D:propfind>";

    // "urn:orvani" is inserted first, yet "DAV:" is written first because its key sorts lower.
    // Names in DAV: use the D prefix of the root; others declare their namespace on the element
    // itself.
    QWebdav::PropNames mixed;
    mixed.insert(QStringLiteral("urn:orvani"), {QStringLiteral("label"), QStringLiteral("state")});
    mixed.insert(QStringLiteral("DAV:"), {QStringLiteral("displayname")});
    QTest::newRow("namespaces in key order") << QWebdav::propfindBody(mixed)
                                             << propfindHead
            + "<D:displayname/><label xmlns=\"urn:orvani\"/><state xmlns=\"urn:orvani\"/>"
              "</D:prop></D:propfind>";

    // The quote would end the xmlns attribute and the rest would become an element of its own.
    // Escaped, all of it stays inside the attribute value.
    QWebdav::PropNames hostileNamespace;
    hostileNamespace.insert(QStringLiteral("urn:a\"/><D:x a=\"&"), {QStringLiteral("p")});
    QTest::newRow("namespace escaped") << QWebdav::propfindBody(hostileNamespace)
                                       << propfindHead
            + "<p xmlns=\"urn:a&quot;/&gt;&lt;D:x a=&quot;&amp;\"/></D:prop></D:propfind>";

    QTest::newRow("no properties")
        << QWebdav::propfindBody({}) << propfindHead + "</D:prop></D:propfind>";

    // Maps a namespace to names with their values, which may be numbers as well as text. Unlike
    // the name lists above, the names come out sorted: "label" before "state", although "state"
    // was inserted first.
    QWebdav::PropValues values;
    values[QStringLiteral("DAV:")].insert(QStringLiteral("displayname"), QStringLiteral("Run 1"));
    values[QStringLiteral("urn:orvani")].insert(QStringLiteral("state"), 2);
    values[QStringLiteral("urn:orvani")].insert(QStringLiteral("label"), QStringLiteral("Knee"));
    QTest::newRow("values") << QWebdav::proppatchBody(values)
                            << proppatchHead
            + "<D:displayname>Run 1</D:displayname><label xmlns=\"urn:orvani\">Knee</label>"
              "<state xmlns=\"urn:orvani\">2</state></D:prop></D:proppatch>";

    // The markup inside the value must arrive as text and not close the element early. The letter
    // beyond ASCII is written as UTF-8, matching the encoding the head declares.
    QWebdav::PropValues hostileValue;
    hostileValue[QStringLiteral("DAV:")].insert(QStringLiteral("displayname"),
        QStringLiteral("a</D:displayname><D:owner>x</D:owner> & \u00e4"));
    hostileValue[QStringLiteral("urn:o")].insert(QStringLiteral("empty"), QString());
    QTest::newRow("values escaped, empty value keeps its end tag")
        << QWebdav::proppatchBody(hostileValue)
        << proppatchHead
            + QStringLiteral(
                "<D:displayname>a&lt;/D:displayname&gt;&lt;D:owner&gt;x&lt;/D:owner&gt; "
                "&amp; \u00e4</D:displayname><empty xmlns=\"urn:o\"></empty>")
                  .toUtf8()
            + "</D:prop></D:proppatch>";

    // The query is itself XML and goes in unescaped, so the caller must pass well-formed text that
    // uses the D prefix declared here. This body ends its lines with CR LF and names no encoding,
    // for which XML assumes UTF-8: U+00E4 becomes the bytes C3 A4.
    QTest::newRow("search")
        << QWebdav::searchBody(QStringLiteral("<D:basicsearch>\u00e4</D:basicsearch>"))
        << QByteArray("<?xml version=\"1.0\"?>\r\n<D:searchrequest xmlns:D=\"DAV:\">\r\n"
                      "<D:basicsearch>\xc3\xa4</D:basicsearch></D:searchrequest>\r\n");
}

void TestWebdavListing::requestBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    // The bodies were already built while the table was filled, so only the comparison is left to
    // do here.
    QCOMPARE(body, expected);
}

ORVANI_TEST_MAIN(TestWebdavListing)
#include "tst_webdavlisting.moc"
