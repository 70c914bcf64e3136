/*
 * Checks SimpleCrypt against a stored format of version byte, flag byte and an enciphered block:
 * one random byte, an integrity field, then the payload. Some tests encrypt and read back, others
 * feed fixed, damaged or hand-built bytes to the reader. A failed read gives an empty result, just
 * like an empty plain text, so the tests tell the two apart by lastError(). The test class holds
 * no members: tests build their own crypt objects, and none depends on what another left behind.
 */
#include "OrvaniTest.h"
#include "Security/SimpleCrypt.h"

#include <QRandomGenerator>

class TestSimpleCrypt : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls these slots in the order declared. A slot named like another plus "_data" is
    // no test itself: it fills the rows that the other runs through.
    void knownCipherTextDeciphers();
    void emptyPlaintext();
    void roundTrip_data();
    void roundTrip();
    void compressionFlag();
    void wrongKeyFailsIntegrity();
    void badVersionAndShortInput();
    void chainingSpreadsBitFlips();
    void noKeySet();
    void zeroKeyIsAKey();
    void truncatedIntegrityField();
    void textForms();
    void claimedLengthIsCapped_data();
    void claimedLengthIsCapped();
};

namespace {

// A cipher text of the stored format around any payload (random byte 0, checksum flag).
QByteArray encipher(quint64 key, quint8 flags, const QByteArray& payload)
{
    // The sum covers the payload as stored, so a compressed payload is summed in its compressed
    // form, claimed length included. It goes into the block high byte first.
    const quint16 sum = qChecksum(payload.constData(), uint(payload.size()));
    QByteArray block;
    block.append('\0');
    block.append(char(sum >> 8));
    block.append(char(sum & 0xff));
    block.append(payload);
    char last = 0;
    for (int pos = 0; pos < block.size(); ++pos) {
        // Key bytes are taken from the lowest up and start over after eight. Each byte is also
        // XORed with the cipher byte before it, which is why last is read back after the write.
        block[pos] = char(block.at(pos) ^ char((key >> (8 * (pos % 8))) & 0xff) ^ last);
        last = block.at(pos);
    }
    // Version and flags stay outside the cipher: the reader needs them before it deciphers
    // anything.
    return QByteArray(1, '\x03') + char(flags) + block;
}

// The highest virtual size of this process so far, in kB.
qint64 peakVirtualKb()
{
    // A peak still shows a large block that was reserved and freed again before the measurement,
    // which the current size would miss.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // A blank line still holds its line break, so an empty result means the end of the file or a
    // failed read.
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

// A cipher text written out byte by byte: key 0x0102030405060708, random byte 0x5a,
// X-25 checksum 0x9e25 of "abc", payload "abc". It pins the stored format.
void TestSimpleCrypt::knownCipherTextDeciphers()
{
    SimpleCrypt crypt(0x0102030405060708ULL);
    // Two header bytes, then the block. The key's lowest bytes come first: 5a^08 = 52, then
    // 9e^07^52 = cb, then 25^06^cb = e8, and so on through the payload.
    const QByteArray cypher = QByteArray::fromHex("0302" "52cbe88cea8a");
    QCOMPARE(crypt.decryptToByteArray(cypher), QByteArray("abc"));
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
}

void TestSimpleCrypt::emptyPlaintext()
{
    SimpleCrypt crypt(0x3c0e9b2f4d6e1a5bULL);
    const QByteArray cypher = crypt.encryptToByteArray(QByteArray());
    // Version, flags, the random byte and two checksum bytes; the payload adds nothing.
    QCOMPARE(cypher.size(), 5);
    QCOMPARE(int(cypher.at(0)), 3);
    QCOMPARE(int(cypher.at(1)), int(SimpleCrypt::CryptoFlagChecksum));
    const QByteArray plain = crypt.decryptToByteArray(cypher);
    QVERIFY(plain.isEmpty());
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
}

void TestSimpleCrypt::roundTrip_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("protection");
    QTest::addColumn<QByteArray>("plain");
    // The flag byte expected in the cipher text, as a sum: 1 compressed, 2 checksum, 4 hash.
    // "always/hash" thus expects 1 + 4 = 5.
    QTest::addColumn<int>("flags");

    const QByteArray repeated(1000, 'x');
    const QByteArray text("p@ssw0rd \xc3\xa4\xc3\xb6");
    QTest::newRow("auto/checksum repeated") << int(SimpleCrypt::CompressionAuto) << int(SimpleCrypt::ProtectionChecksum) << repeated << 3;
    QTest::newRow("auto/checksum short") << int(SimpleCrypt::CompressionAuto) << int(SimpleCrypt::ProtectionChecksum) << text << 2;
    QTest::newRow("always/hash") << int(SimpleCrypt::CompressionAlways) << int(SimpleCrypt::ProtectionHash) << text << 5;
    QTest::newRow("never/none") << int(SimpleCrypt::CompressionNever) << int(SimpleCrypt::ProtectionNone) << repeated << 0;
    QTest::newRow("never/hash empty") << int(SimpleCrypt::CompressionNever) << int(SimpleCrypt::ProtectionHash) << QByteArray() << 4;
}

void TestSimpleCrypt::roundTrip()
{
    QFETCH(int, compression);
    QFETCH(int, protection);
    QFETCH(QByteArray, plain);
    QFETCH(int, flags);

    SimpleCrypt crypt(0x1122334455667788ULL);
    crypt.setCompressionMode(SimpleCrypt::CompressionMode(compression));
    crypt.setIntegrityProtectionMode(SimpleCrypt::IntegrityProtectionMode(protection));
    const QByteArray cypher = crypt.encryptToByteArray(plain);
    QCOMPARE(int(cypher.at(0)), 3);
    QCOMPARE(int(quint8(cypher.at(1))), flags);
    // The empty row must be left out, since contains() is true for an empty array.
    if (!(flags & SimpleCrypt::CryptoFlagCompression) && !plain.isEmpty())
        QVERIFY(!cypher.contains(plain)); // enciphered, not stored in the clear

    // Any reader decides by the flag byte, not by its own modes.
    SimpleCrypt reader(0x1122334455667788ULL);
    QCOMPARE(reader.decryptToByteArray(cypher), plain);
    QCOMPARE(reader.lastError(), SimpleCrypt::ErrorNoError);
}

void TestSimpleCrypt::compressionFlag()
{
    SimpleCrypt crypt(42);
    QByteArray randomBytes(3, '\0');
    for (char& c : randomBytes)
        c = char(QRandomGenerator::global()->bounded(256));
    // Holds for whatever bytes were drawn: qCompress's length field and the zlib header and
    // trailer alone take 10 bytes, more than the 3 they would replace.
    QCOMPARE(int(crypt.encryptToByteArray(randomBytes).at(1)), 2);
    QCOMPARE(int(crypt.encryptToByteArray(QByteArray(1000, 'a')).at(1)), 3);
}

void TestSimpleCrypt::wrongKeyFailsIntegrity()
{
    SimpleCrypt writer(0x3c0e9b2f4d6e1a5bULL);
    const QByteArray cypher = writer.encryptToByteArray(QByteArray("cloud password"));
    int failures = 0;
    // The 16-bit checksum can match by chance for a rare key; most keys must fail.
    for (quint64 key = 1; key <= 20; ++key) {
        SimpleCrypt reader(key);
        const QByteArray plain = reader.decryptToByteArray(cypher);
        if (reader.lastError() == SimpleCrypt::ErrorIntegrityFailed) {
            QVERIFY(plain.isEmpty());
            ++failures;
        }
    }
    // Leaves room for one chance match among the 20 keys; a key that matches is not counted and
    // its output not checked.
    QVERIFY(failures >= 19);
}

void TestSimpleCrypt::badVersionAndShortInput()
{
    SimpleCrypt crypt(7);
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("Invalid version or not a cyphertext."));
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // "abcdef" would become part of the second escape.
    QVERIFY(crypt.decryptToByteArray(QByteArray("\x02\x02" "abcdef")).isEmpty());
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorUnknownVersion);

    // Fewer than three bytes: nothing to decipher, and the last error stays as it was.
    QVERIFY(crypt.decryptToByteArray(QByteArray("\x03\x02")).isEmpty());
    // Shows something only because the call above set this error first; keep the order.
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorUnknownVersion);
    QVERIFY(crypt.decryptToByteArray(QByteArray()).isEmpty());
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorUnknownVersion);
}

void TestSimpleCrypt::chainingSpreadsBitFlips()
{
    SimpleCrypt crypt(0xdeadbeefcafef00dULL);
    // Without compression the size is fixed: 2 header bytes, 1 random, 2 checksum and 16 payload,
    // 21 in all.
    crypt.setCompressionMode(SimpleCrypt::CompressionNever);
    const QByteArray plain("0123456789abcdef");
    const QByteArray cypher = crypt.encryptToByteArray(plain);
    // Starts behind the two header bytes, which are not enciphered. A flip at position 2 also
    // turns the same bit of the checksum byte at position 3, because each byte is deciphered with
    // the cipher byte before it.
    for (int pos = 2; pos < cypher.size(); ++pos) {
        for (int bit = 0; bit < 8; bit += 3) {
            QByteArray damaged = cypher;
            damaged[pos] = char(damaged.at(pos) ^ (1 << bit));
            // A fresh reader each time, so that an error left by the previous flip cannot pass for
            // this one.
            SimpleCrypt reader(0xdeadbeefcafef00dULL);
            const QByteArray result = reader.decryptToByteArray(damaged);
            // Even a flip of the dropped random byte reaches the checksum through the chaining.
            QCOMPARE(reader.lastError(), SimpleCrypt::ErrorIntegrityFailed);
            QVERIFY(result.isEmpty());
        }
    }
}

void TestSimpleCrypt::noKeySet()
{
    SimpleCrypt crypt;
    QVERIFY(!crypt.hasKey());
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("No key set."));
    QVERIFY(crypt.encryptToByteArray(QByteArray("x")).isEmpty());
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoKeySet);
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("No key set."));
    // The length is given because the constructor would otherwise stop at the first zero byte and
    // pass on two bytes instead of five.
    QVERIFY(crypt.decryptToByteArray(QByteArray("\x03\x02\x00\x00\x00", 5)).isEmpty());
}

void TestSimpleCrypt::zeroKeyIsAKey()
{
    SimpleCrypt crypt;
    crypt.setKey(0);
    // Zero counts as a key, so whether one is set cannot be told from its value.
    QVERIFY(crypt.hasKey());
    const QByteArray cypher = crypt.encryptToByteArray(QByteArray("zero"));
    QCOMPARE(crypt.decryptToByteArray(cypher), QByteArray("zero"));
}

void TestSimpleCrypt::truncatedIntegrityField()
{
    // Both inputs reach the three-byte minimum, so they get as far as the integrity field. One
    // that is too short must be reported as a failed check, not read past its end.
    SimpleCrypt crypt(1);
    // Version 3, checksum flag, and a block that holds only the random byte and one more.
    QVERIFY(crypt.decryptToByteArray(QByteArray("\x03\x02\x10\x20", 4)).isEmpty());
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorIntegrityFailed);
    // Hash flag with fewer than 20 digest bytes.
    QVERIFY(crypt.decryptToByteArray(QByteArray("\x03\x04\x10\x20\x30", 5)).isEmpty());
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorIntegrityFailed);
}

void TestSimpleCrypt::textForms()
{
    SimpleCrypt crypt(99);
    const QString text = QStringLiteral("Grüße");
    const QString base64 = crypt.encryptToString(text);
    // fromBase64() skips characters it does not know, so this shows only that something decodes;
    // the comparison below proves the content.
    QVERIFY(!QByteArray::fromBase64(base64.toLatin1()).isEmpty());
    QCOMPARE(crypt.decryptToString(base64), text);
    QCOMPARE(crypt.decryptToString(crypt.encryptToByteArray(text)), text);
}

void TestSimpleCrypt::claimedLengthIsCapped_data()
{
    QTest::addColumn<QByteArray>("payload"); // as stored: claimed length, then the zlib stream
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("error");
    // qCompress puts the plain length in front as four bytes, high byte first. Cutting them off
    // lets the rows claim another: 00000040 claims 64 bytes where the stream holds 3.
    const QByteArray stream = qCompress(QByteArray("abc"), 9).mid(4);
    QTest::newRow("claims 2 GB for 3 bytes")
        << QByteArray::fromHex("7fffff00") + stream << QByteArray() << int(SimpleCrypt::ErrorIntegrityFailed);
    QTest::newRow("claims a little more than it holds")
        << QByteArray::fromHex("00000040") + stream << QByteArray("abc") << int(SimpleCrypt::ErrorNoError);
    QTest::newRow("as written") << qCompress(QByteArray("abc"), 9) << QByteArray("abc")
                                << int(SimpleCrypt::ErrorNoError);
    // Long runs compress about as far as zlib can: they still read back.
    const QByteArray zeros(8 * 1024 * 1024, '\0');
    // Deflate reaches about 1032 to 1, so these 8388608 bytes shrink to roughly 8 kB. A cap that
    // assumes a lower ratio would break this row.
    QTest::newRow("8 MB of zeros") << qCompress(zeros, 9) << zeros << int(SimpleCrypt::ErrorNoError);
}

// The length a compressed payload claims is trusted only as far as its stream can reach: a
// stored value cannot make the reader set aside gigabytes.
void TestSimpleCrypt::claimedLengthIsCapped()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, plain);
    QFETCH(int, error);
    const quint64 key = 0x3c0e9b2f4d6e1a5bULL;
    SimpleCrypt crypt(key);
    const qint64 peakBefore = peakVirtualKb();
    // Without this check, two failed readings of -1 would differ by 0 and the limit below would
    // pass unmeasured.
    QVERIFY(peakBefore > 0);
    // The payload is enciphered here because SimpleCrypt's own encryption takes plain text and
    // offers no way to state a false length.
    const QByteArray result = crypt.decryptToByteArray(
        encipher(key, SimpleCrypt::CryptoFlagCompression | SimpleCrypt::CryptoFlagChecksum, payload));
    // The limit is 512 MB in kB: far above what the 8 MB row needs, far below the 2 GB that the
    // first row claims.
    QVERIFY2(peakVirtualKb() - peakBefore < 512 * 1024,
             qPrintable(QStringLiteral("virtual size grew by %1 kB").arg(peakVirtualKb() - peakBefore)));
    QCOMPARE(result, plain);
    QCOMPARE(int(crypt.lastError()), error);
}

// The class is declared in a .cpp file, so its moc output has to be included below it; without
// that, the functions Q_OBJECT declares have no definition.
ORVANI_TEST_MAIN(TestSimpleCrypt)
#include "tst_simplecrypt.moc"
