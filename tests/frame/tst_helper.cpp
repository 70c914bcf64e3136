/*
 * Checks Helper's checksum, number parsing, file name, record id, folder and lock counting
 * functions. Table-driven tests take their rows from the matching _data slot, while the folder
 * tests build what they need in temporary directories. initTestCase fetches the shared Helper
 * before any test runs. selectSession writes to its settings, and id generation looks for existing
 * records in the session chosen there. Settings and lock counts belong to that shared object
 * rather than to one test, so a test that depends on a session has to select its own first.
 */
#include "Helper.h"
#include "OrvaniTest.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

// QtTest runs the private slots in declaration order and lets a _data slot fill the rows its
// namesake then runs through. selectSession is no slot, so it is not run as a test. Because
// Q_OBJECT stands in a source file, the moc output has to be included at the end.
class TestHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void crc16_data();
    void crc16();
    void crc16NullAndOffset();
    void hexParsing_data();
    void hexParsing();
    void decParsing_data();
    void decParsing();
    void sanitizeFileName_data();
    void sanitizeFileName();
    void fixedWidthString_data();
    void fixedWidthString();
    void idsAreFreshAndKeepTheirFormat();
    void idSkipsExistingRecords();
    void folders();
    void copyFolderKeepsExistingFiles();
    void debugCommMessage();
    void memUsageLine_data();
    void memUsageLine();
    void ipAddresses();
    void lockCounts();

private:
    void selectSession(const QString& folder);
    // Borrowed from getInstance and not deleted here.
    Helper* helper = nullptr;
};

void TestHelper::initTestCase()
{
    helper = Helper::getInstance();
    helper->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
}

void TestHelper::selectSession(const QString& folder)
{
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
}

void TestHelper::crc16_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // 0xBB3D is the well-known check value of CRC-16/ARC for these nine digits, so a changed
    // polynomial, bit order or start value shows up here.
    QTest::newRow("check value") << QByteArray("123456789") << 0xBB3D;
    QTest::newRow("empty") << QByteArray() << 0;
    // A zero byte leaves a zero checksum at zero, so the result equals that of empty data.
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0x0000;
    QTest::newRow("0x01") << QByteArray::fromHex("01") << 0xC0C1;
    QTest::newRow("0xff") << QByteArray::fromHex("ff") << 0x4040;
    QTest::newRow("frame") << QByteArray("<msg>1;GetState</msg>\r\n") << 0xFAC7;
    QTest::newRow("binary") << QByteArray::fromHex("00ff7f80aa55") << 0xB7B2;
}

void TestHelper::crc16()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    // The length is passed as 16 bits, so a row has to stay below 65536 bytes.
    QCOMPARE(int(Helper::CRC16(data.constData(), 0, quint16(data.size()))), crc);
}

void TestHelper::crc16NullAndOffset()
{
    // A null pointer gives 0 even with a length of 10, instead of being read.
    QCOMPARE(Helper::CRC16(nullptr, 0, 10), quint16(0));
    const QByteArray framed = QByteArray("xyz") + QByteArray("123456789");
    // Offset 3 skips "xyz" and length 9 covers the digits, so the result must equal the check
    // value computed from offset 0.
    QCOMPARE(Helper::CRC16(framed.constData(), 3, 9), quint16(0xBB3D));
    QCOMPARE(Helper::CRC16(framed.constData(), 3, 0), quint16(0));
}

void TestHelper::hexParsing_data()
{
    QTest::addColumn<QString>("text");
    // QtTest wants the streamed type to match the column type exactly, hence the quint64 around
    // the numbers. A bare literal is stored as QString.
    QTest::addColumn<quint64>("value");
    QTest::addColumn<bool>("ok");
    QTest::newRow("empty") << "" << quint64(0) << false;
    QTest::newRow("letters beyond f") << "12g4" << quint64(0) << false;
    QTest::newRow("sixteen f") << "ffffffffffffffff" << quint64(0xffffffffffffffffULL) << true;
    // Seventeen digits stand for 2^64, one more than the sixteen f above, which is the largest
    // value that fits.
    QTest::newRow("overflow") << "10000000000000000" << quint64(0) << false;
    QTest::newRow("serial") << "1a2b3c4d" << quint64(0x1a2b3c4d) << true;
    QTest::newRow("upper case") << "ABCDEF" << quint64(0xabcdef) << true;
    QTest::newRow("negative") << "-1" << quint64(0) << false;
}

void TestHelper::hexParsing()
{
    QFETCH(QString, text);
    QFETCH(quint64, value);
    QFETCH(bool, ok);
    // Starting from the opposite of the expected flag makes the test fail if the parser leaves the
    // flag untouched.
    bool parsed = !ok;
    QCOMPARE(Helper::quint64FromHexString(text, &parsed), value);
    QCOMPARE(parsed, ok);
    // The flag is optional; without it a failure looks the same as a parsed zero.
    QCOMPARE(Helper::quint64FromHexString(text), value);
}

void TestHelper::decParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<bool>("ok");
    QTest::newRow("number") << "2048" << quint64(2048) << true;
    // The leading 12 is not kept: one bad character rejects the whole text.
    QTest::newRow("digits then letter") << "12a" << quint64(0) << false;
    QTest::newRow("largest") << "18446744073709551615" << quint64(0xffffffffffffffffULL) << true;
    QTest::newRow("overflow") << "18446744073709551616" << quint64(0) << false;
}

void TestHelper::decParsing()
{
    QFETCH(QString, text);
    QFETCH(quint64, value);
    QFETCH(bool, ok);
    bool parsed = !ok;
    QCOMPARE(Helper::quint64FromDecString(text, &parsed), value);
    QCOMPARE(parsed, ok);
}

void TestHelper::sanitizeFileName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    // Blanks turn into underscores while the colon, the brackets and the ß vanish. The blanks on
    // both sides of "(ß)" therefore end up next to each other as two underscores.
    QTest::newRow("mixed") << QStringLiteral("Run 3: left (ß) foot 2") << "Run_3_left__foot_2";
    QTest::newRow("dot dropped") << "1a2b.bxm"
                                 << "1a2bbxm";
    // Whitespace is replaced one for one and not collapsed, so two blanks give two underscores.
    QTest::newRow("tab and blanks") << "a\tb  c"
                                    << "a_b__c";
    QTest::newRow("path escape") << "../../etc/passwd"
                                 << "etcpasswd";
    QTest::newRow("kept") << "abc_DEF-123"
                          << "abc_DEF-123";
    QTest::newRow("empty") << ""
                           << "";
}

void TestHelper::sanitizeFileName()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(Helper::SanitizeFileName(input), output);
}

void TestHelper::fixedWidthString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("result");
    QTest::newRow("padded") << "abc" << 5 << "abc  ";
    QTest::newRow("cut") << "abcdef" << 4 << "abcd";
    QTest::newRow("width 0") << "abc" << 0 << "";
    QTest::newRow("exact") << "abc" << 3 << "abc";
}

void TestHelper::fixedWidthString()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, result);
    // Short text is filled with blanks on the right and long text loses its end. The cast means
    // that row widths must lie between 0 and 65535.
    QCOMPARE(Helper::fixedWidthString(text, quint16(width)), result);
}

void TestHelper::idsAreFreshAndKeepTheirFormat()
{
    QTemporaryDir session;
    selectSession(session.path());
    QSet<quint64> seen;
    for (int i = 0; i < 2000; ++i) {
        const quint64 id = Helper::generateId64Bit();
        QVERIFY(id != 0);
        // Bits 31 and 63 must be clear, which keeps the whole id and both of its 32-bit halves
        // non-negative when read as signed numbers.
        QCOMPARE(id & 0x8000000080000000ULL, quint64(0));
        seen.insert(id);
    }
    // The set drops repeats, so 2000 entries mean 2000 different ids.
    QCOMPARE(seen.size(), 2000);
}

// An id that already names a record (file or measurement folder) is never handed out again.
void TestHelper::idSkipsExistingRecords()
{
    QTemporaryDir session;
    selectSession(session.path());
    const QString base = session.path() + QLatin1Char('/');

    // Equal seeds give equal sequences, so this probe foretells the draws that generateId64Bit
    // makes from its own generator below.
    QRandomGenerator probe(4711);
    const quint64 mask = 0x7fffffff7fffffffULL;
    const QString first = QString::number(probe.generate64() & mask, 16);
    const QString second = QString::number(probe.generate64() & mask, 16);
    const quint64 third = probe.generate64() & mask;

    QVERIFY(QDir().mkpath(base + QStringLiteral("Data/") + first)); // a measurement's folder
    QVERIFY(QDir().mkpath(base + QStringLiteral("Kits")));
    // This record carries an extension while the one in Data is a bare folder name, so both forms
    // have to count as taken.
    QFile kit(base + QStringLiteral("Kits/") + second + QStringLiteral(".bxvk"));
    QVERIFY(kit.open(QIODevice::WriteOnly));
    kit.close();

    QRandomGenerator generator(4711);
    // The first draw meets the folder in Data, the second the file in Kits, and the third is free.
    QCOMPARE(Helper::generateId64Bit(generator), third);

    // Without the records the first draw is taken.
    QTemporaryDir empty;
    // The same seed in a session without records shows that the skipping above came from the
    // records and not from the generator.
    selectSession(empty.path());
    QRandomGenerator again(4711);
    QCOMPARE(QString::number(Helper::generateId64Bit(again), 16), first);
}

void TestHelper::folders()
{
    QTemporaryDir root;
    const QString deep = root.path() + QStringLiteral("/a/b/c");
    QVERIFY(Helper::AssureDirectoryExists(deep));
    QVERIFY(Helper::AssureDirectoryExists(deep)); // existed before
    QVERIFY(!Helper::AssureDirectoryExists(QString()));

    QFile file(root.path() + QStringLiteral("/plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!Helper::AssureDirectoryExists(file.fileName())); // a file is no folder

    QFile inner(deep + QStringLiteral("/x.txt"));
    QVERIFY(inner.open(QIODevice::WriteOnly));
    inner.close();
    // The folder still holds b/c/x.txt, so the deletion has to be recursive.
    QVERIFY(Helper::DeleteDirectoryIfExists(root.path() + QStringLiteral("/a")));
    QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/a")));
    QVERIFY(Helper::DeleteDirectoryIfExists(root.path() + QStringLiteral("/a"))); // already gone
    QVERIFY(!Helper::DeleteDirectoryIfExists(QString()));
}

void TestHelper::copyFolderKeepsExistingFiles()
{
    QTemporaryDir root;
    const QString source = root.path() + QStringLiteral("/src");
    const QString target = root.path() + QStringLiteral("/dst");
    // The parent folders are made first. The file closes when the lambda returns, so its content
    // is on disk before copyFolder reads it.
    auto write = [](const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    write(source + QStringLiteral("/one.txt"), "source one");
    write(source + QStringLiteral("/sub/deeper/two.txt"), "source two");
    write(target + QStringLiteral("/one.txt"), "kept");

    Helper::copyFolder(source, target);

    // The marker tells a file that was not copied from one that was copied empty.
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    QCOMPARE(read(target + QStringLiteral("/one.txt")), QByteArray("kept"));
    QCOMPARE(read(target + QStringLiteral("/sub/deeper/two.txt")), QByteArray("source two"));
}

void TestHelper::debugCommMessage()
{
    // The explicit length keeps the byte after the NUL, where a plain C string would end at "b".
    const QByteArray frame("a\\b\0c", 5);
    // The NUL is shown as \0 and a real backslash is doubled, so the two cannot be confused in the
    // text.
    QCOMPARE(Helper::debugCommMessage(frame), QStringLiteral("a\\\\b\\0c"));
}

void TestHelper::memUsageLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("value");
    QTest::newRow("resident") << QByteArray("VmRSS:\t    1234 kB\n") << 1234;
    QTest::newRow("no digits") << QByteArray("VmRSS:\n") << 0;
    // Reading stops at the first character after a run of digits: "0-7" gives 0, not 7.
    QTest::newRow("first run only") << QByteArray("Cpus_allowed_list:\t0-7\n") << 0;
}

void TestHelper::memUsageLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, value);
    QCOMPARE(Helper::parseMemUsageLine(line.constData()), value);
}

void TestHelper::ipAddresses()
{
    const QStringList addresses = Helper::getIpAddresses();
    QVERIFY(!addresses.contains(QStringLiteral("127.0.0.1")));
    // A machine without any other IPv4 address gives an empty list, which passes.
    for (const QString& a : addresses)
        QVERIFY2(QHostAddress(a).protocol() == QAbstractSocket::IPv4Protocol, qPrintable(a));
}

void TestHelper::lockCounts()
{
    helper->logLock(QStringLiteral("track"));
    helper->logLock(QStringLiteral("track"));
    helper->logUnLock(QStringLiteral("track"));
    helper->logUnLock(QStringLiteral("chunk"));
    // The pair holds locks and unlocks as separate totals, not a balance, so "chunk" can show an
    // unlock without a lock.
    QCOMPARE(helper->lockCount(QStringLiteral("track")), qMakePair(quint32(2), quint32(1)));
    QCOMPARE(helper->lockCount(QStringLiteral("chunk")), qMakePair(quint32(0), quint32(1)));
}

ORVANI_TEST_MAIN(TestHelper)
#include "tst_helper.moc"
