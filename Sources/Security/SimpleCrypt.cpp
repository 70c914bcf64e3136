/*
 * Encryption compresses the plaintext if that is wanted, puts a random byte and an integrity field
 * in front, and XOR-chains this block with the key bytes; decryption undoes the steps in reverse
 * order. The flag byte ahead of the block records which steps were applied, so the reading
 * object's own modes do not matter. The string overloads only convert, with UTF-8 for plaintext
 * and Base64 for cipher text. Both directions need a key and return an empty array without one.
 */
#include "SimpleCrypt.h"

#include "Log/LoggingCategories.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QRandomGenerator>

namespace {
// Written as the first byte and demanded by decryption, so a new value would make stored cipher
// texts unreadable.
constexpr char kVersion = 3;

// zlib never gets more than 1032 bytes out of one byte of deflate stream (a match of 258 bytes
// in two 1-bit codes).
constexpr quint64 kMaxInflateRatio = 1032;

// qUncompress sets aside the length the payload's first 4 bytes claim before it inflates
// anything. A claim that no stream of this size can fill marks the payload as corrupt (or
// crafted): it must not become an allocation of up to 2 GB.
bool plausibleCompressedPayload(const QByteArray& payload)
{
    if (payload.size() < 4)
        return true; // qUncompress refuses it on its own
    // The length is big-endian: bytes 00 00 04 08 claim 1032, which takes at least one byte of
    // stream after the prefix.
    const quint64 claimed = (quint64(quint8(payload.at(0))) << 24)
        | (quint64(quint8(payload.at(1))) << 16) | (quint64(quint8(payload.at(2))) << 8)
        | quint64(quint8(payload.at(3)));
    return claimed <= quint64(payload.size() - 4) * kMaxInflateRatio;
}
} // namespace

SimpleCrypt::SimpleCrypt() = default;

SimpleCrypt::SimpleCrypt(quint64 key)
{
    setKey(key);
}

void SimpleCrypt::setKey(quint64 key)
{
    m_key = key;
    m_keyParts.clear();
    m_keyParts.reserve(8);
    // Least significant byte first, so key 0x0102 gives the parts 02, 01 and six zeros. This order
    // decides which key byte meets which position and is thus part of the format.
    for (int i = 0; i < 8; ++i)
        m_keyParts.append(char((key >> (8 * i)) & 0xff));
}

QByteArray SimpleCrypt::encryptToByteArray(const QString& plaintext)
{
    return encryptToByteArray(plaintext.toUtf8());
}

QByteArray SimpleCrypt::encryptToByteArray(const QByteArray& plaintext)
{
    if (m_keyParts.isEmpty()) {
        qCWarning(ovApp) << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }

    QByteArray payload = plaintext;
    CryptoFlags flags = CryptoFlagNone;
    if (m_compressionMode == CompressionAlways) {
        payload = qCompress(payload, 9);
        flags |= CryptoFlagCompression;
    } else if (m_compressionMode == CompressionAuto) {
        const QByteArray compressed = qCompress(payload, 9);
        // Compression adds a length prefix and zlib framing, so short texts often grow; they are
        // then stored as they are, without the flag.
        if (compressed.size() < payload.size()) {
            payload = compressed;
            flags |= CryptoFlagCompression;
        }
    }

    QByteArray integrity;
    if (m_protectionMode == ProtectionChecksum) {
        flags |= CryptoFlagChecksum;
        // Taken over the payload after compression, so that decryption can check it before
        // inflating anything. The high byte goes first, as the reading side expects.
        const quint16 sum = qChecksum(payload.constData(), uint(payload.size()));
        integrity.append(char(sum >> 8));
        integrity.append(char(sum & 0xff));
    } else if (m_protectionMode == ProtectionHash) {
        flags |= CryptoFlagHash;
        integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    }

    // The random first byte makes equal plaintexts give different cipher texts.
    QByteArray block;
    block.reserve(1 + integrity.size() + payload.size());
    block.append(char(QRandomGenerator::global()->generate() & 0xff));
    block.append(integrity);
    block.append(payload);

    char last = 0;
    for (int pos = 0; pos < block.size(); ++pos) {
        // Each byte is mixed with a key byte and the cipher byte before it: plain 0x41, key 0x02
        // and last 0x10 give 0x53, which is the next last. This is how the random first byte
        // reaches the whole block.
        block[pos] = char(block.at(pos) ^ m_keyParts.at(pos % 8) ^ last);
        last = block.at(pos);
    }

    QByteArray result;
    result.reserve(2 + block.size());
    // Version and flags stay outside the chain, because decryption reads them before it unchains
    // the block.
    result.append(kVersion);
    result.append(char(int(flags)));
    result.append(block);
    m_lastError = ErrorNoError;
    return result;
}

QString SimpleCrypt::encryptToString(const QString& plaintext)
{
    return encryptToString(plaintext.toUtf8());
}

QString SimpleCrypt::encryptToString(const QByteArray& plaintext)
{
    // An empty string comes only from a missing key, since any other result holds at least three
    // bytes.
    return QString::fromLatin1(encryptToByteArray(plaintext).toBase64());
}

QByteArray SimpleCrypt::decryptToByteArray(const QString& cyphertext)
{
    return decryptToByteArray(QByteArray::fromBase64(cyphertext.toLatin1()));
}

QString SimpleCrypt::decryptToString(const QByteArray& cypher)
{
    return QString::fromUtf8(decryptToByteArray(cypher));
}

QString SimpleCrypt::decryptToString(const QString& cyphertext)
{
    return QString::fromUtf8(decryptToByteArray(cyphertext));
}

QByteArray SimpleCrypt::decryptToByteArray(const QByteArray& cypher)
{
    if (m_keyParts.isEmpty()) {
        qCWarning(ovApp) << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }
    // The smallest cipher text is version, flags and random byte, with no integrity field and an
    // empty payload.
    if (cypher.size() < 3)
        return QByteArray();
    if (cypher.at(0) != kVersion) {
        m_lastError = ErrorUnknownVersion;
        qCWarning(ovApp) << "Invalid version or not a cyphertext.";
        return QByteArray();
    }

    const CryptoFlags flags = CryptoFlags(int(quint8(cypher.at(1))));
    QByteArray block = cypher.mid(2);
    char last = 0;
    for (int pos = 0; pos < block.size(); ++pos) {
        // The chain runs over cipher bytes, so this one must be saved before it is overwritten. As
        // the reverse of the encryption example, 0x53 ^ 0x10 ^ 0x02 gives 0x41 again.
        const char current = block.at(pos);
        block[pos] = char(current ^ last ^ m_keyParts.at(pos % 8));
        last = current;
    }
    block = block.mid(1); // the random byte

    bool ok = true;
    // The flag byte selects the check, whatever m_protectionMode holds; with neither flag set, ok
    // stays true.
    if (flags.testFlag(CryptoFlagChecksum)) {
        if (block.size() < 2) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = quint16((quint8(block.at(0)) << 8) | quint8(block.at(1)));
        block = block.mid(2);
        ok = qChecksum(block.constData(), uint(block.size())) == stored;
    } else if (flags.testFlag(CryptoFlagHash)) {
        // A SHA-1 digest takes 20 bytes, so a shorter block cannot hold one.
        if (block.size() < 20) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = block.left(20);
        block = block.mid(20);
        ok = QCryptographicHash::hash(block, QCryptographicHash::Sha1) == stored;
    }
    if (!ok) {
        m_lastError = ErrorIntegrityFailed;
        return QByteArray();
    }

    if (flags.testFlag(CryptoFlagCompression)) {
        // A payload of 10 bytes, for example, may claim at most 6 * 1032 = 6192 bytes.
        if (!plausibleCompressedPayload(block)) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        block = qUncompress(block);
    }

    m_lastError = ErrorNoError;
    return block;
}
