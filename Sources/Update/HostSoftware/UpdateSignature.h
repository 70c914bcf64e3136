#pragma once

#include <QByteArray>
#include <QString>

// Checks that a downloaded update was signed by its publisher: an Ed25519 signature (64 raw
// bytes, as "openssl pkeyutl -sign -rawin" writes it) over the whole file, against the
// publisher's public key in PEM form ("-----BEGIN PUBLIC KEY-----"). The cryptography is
// OpenSSL's. No state; callable from any thread.
class UpdateSignature
{
public:
    // True only when the key is an Ed25519 public key and the signature verifies over `data`.
    // `why` (optional) receives the reason of a refusal.
    static bool verify(const QByteArray& data, const QByteArray& signature,
        const QByteArray& publicKeyPem, QString* why = nullptr);

    // The same over a file read whole; a file that cannot be read is refused.
    static bool verifyFile(const QString& path, const QByteArray& signature,
        const QByteArray& publicKeyPem, QString* why = nullptr);
};
