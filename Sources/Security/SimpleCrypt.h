#pragma once

#include <QByteArray>
#include <QFlags>
#include <QString>
#include <QVector>

// Turns a byte string into a self-describing cipher text and back under a 64-bit key.
// Cipher text: version byte 3, flag byte, then a block (random byte, integrity field, payload)
// that is XOR-chained with the key bytes. The format is stored in settings files, so it must
// not change.
class SimpleCrypt
{
public:
    enum CompressionMode { CompressionAuto = 0, CompressionAlways = 1, CompressionNever = 2 };
    enum IntegrityProtectionMode { ProtectionNone = 0, ProtectionChecksum = 1, ProtectionHash = 2 };
    enum Error { ErrorNoError = 0, ErrorNoKeySet = 1, ErrorUnknownVersion = 2, ErrorIntegrityFailed = 3 };
    enum CryptoFlag {
        CryptoFlagNone = 0,
        CryptoFlagCompression = 0x01,
        CryptoFlagChecksum = 0x02,
        CryptoFlagHash = 0x04
    };
    Q_DECLARE_FLAGS(CryptoFlags, CryptoFlag)

    SimpleCrypt();
    explicit SimpleCrypt(quint64 key);

    void setKey(quint64 key);
    bool hasKey() const { return !m_keyParts.isEmpty(); }

    void setCompressionMode(CompressionMode mode) { m_compressionMode = mode; }
    CompressionMode compressionMode() const { return m_compressionMode; }
    void setIntegrityProtectionMode(IntegrityProtectionMode mode) { m_protectionMode = mode; }
    IntegrityProtectionMode integrityProtectionMode() const { return m_protectionMode; }
    Error lastError() const { return m_lastError; }

    QByteArray encryptToByteArray(const QByteArray& plaintext);
    QByteArray encryptToByteArray(const QString& plaintext);
    QString encryptToString(const QByteArray& plaintext);
    QString encryptToString(const QString& plaintext);

    QByteArray decryptToByteArray(const QByteArray& cypher);
    QByteArray decryptToByteArray(const QString& cyphertext);
    QString decryptToString(const QByteArray& cypher);
    QString decryptToString(const QString& cyphertext);

private:
    quint64 m_key = 0;
    QVector<char> m_keyParts;
    CompressionMode m_compressionMode = CompressionAuto;
    IntegrityProtectionMode m_protectionMode = ProtectionChecksum;
    Error m_lastError = ErrorNoError;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SimpleCrypt::CryptoFlags)
