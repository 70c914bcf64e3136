#pragma once

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

// A publisher's key pair made for one test run: its public key in PEM form (what the program is
// configured with) and signatures made with its private key, as the publisher would make them.
class UpdateSigningKey
{
public:
    // "ED25519" or another OpenSSL key type ("EC" makes a P-256 key).
    explicit UpdateSigningKey(const char* type = "ED25519")
    {
        if (qstrcmp(type, "EC") == 0)
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        else
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    }
    ~UpdateSigningKey() { EVP_PKEY_free(key); }
    UpdateSigningKey(const UpdateSigningKey&) = delete;
    UpdateSigningKey& operator=(const UpdateSigningKey&) = delete;

    bool isValid() const { return key != nullptr; }

    QByteArray publicKeyPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        QByteArray pem;
        if (bio && PEM_write_bio_PUBKEY(bio, key) == 1) {
            char* data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            pem = QByteArray(data, int(size));
        }
        BIO_free(bio);
        return pem;
    }

    QByteArray sign(const QByteArray& data) const
    {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        QByteArray signature;
        size_t length = 0;
        if (ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1
            && EVP_DigestSign(ctx, nullptr, &length,
                   reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
                == 1) {
            signature.resize(int(length));
            if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                    reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
                != 1)
                signature.clear();
            else
                signature.resize(int(length));
        }
        EVP_MD_CTX_free(ctx);
        return signature;
    }

private:
    EVP_PKEY* key = nullptr;
};
