/*
 * Checks how the text of a firmware index becomes a revision, a digest and a file name, and which
 * names and digests from a server are accepted. The table-driven tests pair a row-building slot
 * with a checking slot, while the others hold their cases inline. Index parsing is held to a
 * strict form, so a near miss must give an invalid result with an error text and no revision. The
 * name and checksum helpers are tested on their own, and one temporary file covers the digest of a
 * file on disk.
 */
#include "OrvaniTest.h"

#include "Update/Firmware/FirmwareIndex.h"
#include "Update/UpdateFileCheck.h"

#include <QTemporaryDir>

namespace {
// SHA-256 of "abc".
const QByteArray kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
} // namespace

// The firmware index as the server publishes it, and the checks both updaters make of what a
// server names and sends. Pure functions: text in, result out.
class TestFirmwareIndex : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the slot with the _data suffix first, then runs the slot of the same name once
    // for each row, so both names must stay in step.
    void lastLineNamesTheFirmware_data();
    void lastLineNamesTheFirmware();
    void revisionKeepsItsLeadingZeros();
    void plainFileNames_data();
    void plainFileNames();
    void fileInFolderStaysInFolder();
    void checksums();
};

void TestFirmwareIndex::lastLineNamesTheFirmware_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("revision"); // empty: the index names no firmware
    const QByteArray name = "OrvaniteFirmware_190601120000V4KQ.bin";
    const QByteArray line = kAbc + "  " + name;
    // Two blanks stand between digest and name here; the next row has a blank and an asterisk, as
    // sha256sum writes in binary mode.
    QTest::newRow("sha256sum line") << line + "\n" << QStringLiteral("190601120000");
    QTest::newRow("binary marker") << kAbc + " *" + name << QStringLiteral("190601120000");
    // The checking slot compares the parsed digest with the lower-case kAbc, so the parser has to
    // lower the case as well as drop the CR.
    QTest::newRow("upper-case digest, CRLF") << kAbc.toUpper() + "  " + name + "\r\n"
                                             << QStringLiteral("190601120000");
    QTest::newRow("earlier lines ignored")
        << kAbc + "  OrvaniteFirmware_180101000000V4KQ.bin\n" + line + "\n"
        << QStringLiteral("190601120000");
    // Position decides, not date: 180101000000 is older than 190601120000 but stands last, so it
    // is the one named.
    QTest::newRow("last line is not the newest")
        << line + "\n" + kAbc + "  OrvaniteFirmware_180101000000V4KQ.bin\n"
        << QStringLiteral("180101000000");
    QTest::newRow("empty index") << QByteArray() << QString();
    // One closing line end is accepted, but a second makes the last line empty, and the parser
    // must not fall back to the good line before it.
    QTest::newRow("ends with an empty line") << line + "\n\n" << QString();
    QTest::newRow("name without checksum") << name + "\n" << QString();
    // 63 hex digits, one short of the 64 that a SHA-256 digest has.
    QTest::newRow("short digest") << kAbc.left(63) + "  " + name << QString();
    QTest::newRow("folder part") << kAbc + "  ../OrvaniteFirmware_190601120000V4KQ.bin" << QString();
    QTest::newRow("address") << kAbc + "  http://elsewhere/OrvaniteFirmware_190601120000V4KQ.bin"
                             << QString();
    // Well formed, but its type M4KQ differs from the V4KQ that the checking slot passes to the
    // parser.
    QTest::newRow("another device type") << kAbc + "  OrvaniteFirmware_190601120000M4KQ.bin"
                                         << QString();
    QTest::newRow("11-digit revision") << kAbc + "  OrvaniteFirmware_19060112000V4KQ.bin"
                                       << QString();
    QTest::newRow("13-digit revision") << kAbc + "  OrvaniteFirmware_1906011200000V4KQ.bin"
                                       << QString();
    // The name must end at .bin; a match on its beginning alone would let this one through.
    QTest::newRow("further extension") << kAbc + "  OrvaniteFirmware_190601120000V4KQ.bin.sh"
                                       << QString();
    QTest::newRow("other prefix") << kAbc + "  OtherFirmware_190601120000V4KQ.bin" << QString();
}

void TestFirmwareIndex::lastLineNamesTheFirmware()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, revision);
    const FirmwareIndex index = FirmwareIndex::parse(text, QStringLiteral("V4KQ"));
    // The row's revision doubles as the expected validity, so a row that expects failure needs
    // only an empty string.
    QCOMPARE(index.valid, !revision.isEmpty());
    QCOMPARE(index.revision, revision);
    QCOMPARE(index.error.isEmpty(), index.valid);
    if (index.valid) {
        QCOMPARE(index.sha256, kAbc);
        QCOMPARE(index.deviceType, QStringLiteral("V4KQ"));
        QCOMPARE(index.fileName, QStringLiteral("OrvaniteFirmware_") + revision + "V4KQ.bin");
    }
}

// A revision that starts with zeros names the same file when it is written out again.
void TestFirmwareIndex::revisionKeepsItsLeadingZeros()
{
    const FirmwareIndex index = FirmwareIndex::parse(
        kAbc + "  OrvaniteFirmware_010203040506V4KQ.bin\n", QStringLiteral("V4KQ"));
    QVERIFY(index.valid);
    QCOMPARE(index.revision, QStringLiteral("010203040506"));
    // As a number the revision loses its leading zero and has 11 digits; revisionText() must pad
    // it back to 12, or the rebuilt file name would differ from the published one.
    QCOMPARE(index.revisionNumber(), Q_UINT64_C(10203040506));
    QCOMPARE(FirmwareIndex::revisionText(index.revisionNumber()), QStringLiteral("010203040506"));
    QCOMPARE(FirmwareIndex::fileNameOf(index.revisionNumber(), QStringLiteral("V4KQ")),
        index.fileName);
}

void TestFirmwareIndex::plainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("firmware") << QStringLiteral("OrvaniteFirmware_190601120000V4KQ.bin") << true;
    QTest::newRow("archive") << QStringLiteral("Orvani_2019-06-01.zip") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("folder") << QStringLiteral("sub/a.bin") << false;
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("backslash") << QStringLiteral("..\\a.bin") << false;
    // Resolved as a relative address, the part before the colon would be read as a scheme.
    QTest::newRow("scheme") << QStringLiteral("http:a.bin") << false;
    // Percent-decoded, this reads ../a.bin.
    QTest::newRow("encoded") << QStringLiteral("%2e%2e%2fa.bin") << false;
    QTest::newRow("line end") << QStringLiteral("a.bin\nb") << false;
}

void TestFirmwareIndex::plainFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(UpdateFileCheck::isPlainFileName(name), plain);
    // A refused name gives an empty address, so a caller can detect the refusal from the result
    // alone.
    QCOMPARE(UpdateFileCheck::fileInFolder(QUrl(QStringLiteral("https://fw.example/release_VANTU/V4KQ/")), name).isEmpty(), !plain);
}

void TestFirmwareIndex::fileInFolderStaysInFolder()
{
    const QUrl folder(QStringLiteral("https://fw.example/release_VANTU/V4KQ/"));
    QCOMPARE(UpdateFileCheck::fileInFolder(folder, QStringLiteral("OrvaniteFirmware_190601120000V4KQ.bin")),
        QUrl(QStringLiteral("https://fw.example/release_VANTU/V4KQ/OrvaniteFirmware_190601120000V4KQ.bin")));
    // A query or fragment character is part of the name, not of the address.
    QCOMPARE(UpdateFileCheck::fileInFolder(folder, QStringLiteral("a?b#c.bin")).toString(),
        QStringLiteral("https://fw.example/release_VANTU/V4KQ/a%3Fb%23c.bin"));
}

void TestFirmwareIndex::checksums()
{
    QVERIFY(UpdateFileCheck::isSha256Hex(QString::fromLatin1(kAbc)));
    // The right length of 64, but g is no hex digit.
    QVERIFY(!UpdateFileCheck::isSha256Hex(QString::fromLatin1(kAbc.left(63) + "g")));
    QCOMPARE(UpdateFileCheck::sha256Hex("abc"), kAbc);
    QVERIFY(UpdateFileCheck::matchesSha256("abc", kAbc));
    QVERIFY(UpdateFileCheck::matchesSha256("abc", kAbc.toUpper()));
    QVERIFY(!UpdateFileCheck::matchesSha256("abd", kAbc));
    // An empty expected digest counts as a mismatch, not as nothing to check.
    QVERIFY(!UpdateFileCheck::matchesSha256("abc", QByteArray()));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("f.bin"));
    QVERIFY(!UpdateFileCheck::fileMatchesSha256(path, kAbc)); // missing
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing flushes QFile's buffer, so the check below, which gets only the path, finds all
    // three bytes.
    file.close();
    QVERIFY(UpdateFileCheck::fileMatchesSha256(path, kAbc));
    // A well-formed digest of other content, so the refusal comes from comparing and not from the
    // digest's form.
    QVERIFY(!UpdateFileCheck::fileMatchesSha256(path, UpdateFileCheck::sha256Hex("abcd")));
}

ORVANI_TEST_MAIN(TestFirmwareIndex)
#include "tst_firmwareindex.moc"
