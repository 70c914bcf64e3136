/*
 * Checks a detached Ed25519 signature over bytes held in memory. verifyFile() loads a file and
 * hands it to verify(), which turns away a blank key or a signature of the wrong length before it
 * calls OpenSSL, then loads the key, insists on its type and verifies. The OpenSSL objects sit in
 * unique_ptrs, so an early return frees them.
 */
#include "UpdateSignature.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

constexpr int kEd25519SignatureSize = 64;

bool refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

bool UpdateSignature::verify(const QByteArray& data, const QByteArray& signature,
    const QByteArray& publicKeyPem, QString* why)
{
    if (publicKeyPem.trimmed().isEmpty())
        return refuse(why, QStringLiteral("no public key is configured to check updates with"));
    if (signature.size() != kEd25519SignatureSize)
        return refuse(why, QStringLiteral("the signature is not an Ed25519 signature"));

    // The BIO reads the array's own memory without copying it, so publicKeyPem must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), publicKeyPem.size()));
    if (!bio)
        return refuse(why, QStringLiteral("out of memory"));
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        return refuse(why, QStringLiteral("the configured public key cannot be read"));
    // Only the one scheme the publisher signs with: a key of another kind is a configuration
    // fault, not something to try.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return refuse(why, QStringLiteral("the configured public key is not an Ed25519 key"));

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument has to stay null: Ed25519 does its own hashing, and OpenSSL refuses a
    // digest named here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return refuse(why, QStringLiteral("the signature check cannot be set up"));
    // OpenSSL offers Ed25519 only as a one-shot call over the whole message, hence the file read
    // whole in verifyFile(). A mismatch gives 0 and other errors may give a negative value, so
    // only 1 counts as success.
    const int result = EVP_DigestVerify(ctx.get(),
        reinterpret_cast<const unsigned char*>(signature.constData()), size_t(signature.size()),
        reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    if (result != 1)
        return refuse(why, QStringLiteral("the signature does not match the file"));
    if (why)
        why->clear();
    return true;
}

bool UpdateSignature::verifyFile(const QString& path, const QByteArray& signature,
    const QByteArray& publicKeyPem, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(why, QStringLiteral("the file cannot be read: ") + file.errorString());
    const QByteArray data = file.readAll();
    // readAll() has no failure result of its own; only error() tells a broken read from the real
    // end of the file.
    if (file.error() != QFile::NoError)
        return refuse(why, QStringLiteral("the file cannot be read: ") + file.errorString());
    return verify(data, signature, publicKeyPem, why);
}
