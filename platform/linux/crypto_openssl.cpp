#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

namespace platform {
namespace {

struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };
struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

} // namespace

bool randomBytes(std::uint8_t* out, std::size_t size)
{
    if (size == 0)
        return true;
    return fitsInt(size) && RAND_bytes(out, static_cast<int>(size)) == 1;
}

Bytes sha256(const std::uint8_t* data, std::size_t size)
{
    Bytes digest(32);
    unsigned int len = 0;
    EVP_Digest(data, size, digest.data(), &len, EVP_sha256(), nullptr);
    return digest;
}

bool aesGcmSeal(const Bytes& key, const std::uint8_t* plain, std::size_t size, Bytes& container)
{
    if (key.size() != kAes256KeySize || !fitsInt(size))
        return false;
    Bytes out(kGcmNonceSize + size + kGcmTagSize);
    if (!randomBytes(out.data(), kGcmNonceSize))
        return false;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kGcmNonceSize), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1)
        return false;
    if (size > 0
        && EVP_EncryptUpdate(ctx.get(), out.data() + kGcmNonceSize, &len, plain, int(size)) != 1)
        return false;
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kGcmNonceSize + len, &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagSize),
                               out.data() + kGcmNonceSize + size) != 1)
        return false;
    container.swap(out);
    return true;
}

bool aesGcmOpen(const Bytes& key, const std::uint8_t* container, std::size_t size, Bytes& plain)
{
    plain.clear();
    if (key.size() != kAes256KeySize || size < kGcmNonceSize + kGcmTagSize || !fitsInt(size))
        return false;
    const std::size_t cipherSize = size - kGcmNonceSize - kGcmTagSize;
    const std::uint8_t* nonce = container;
    const std::uint8_t* cipher = container + kGcmNonceSize;
    Bytes tag(container + size - kGcmTagSize, container + size);
    Bytes out(cipherSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kGcmNonceSize), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
        return false;
    if (cipherSize > 0
        && EVP_DecryptUpdate(ctx.get(), out.data(), &len, cipher, int(cipherSize)) != 1)
        return false;
    int tail = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagSize), tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1)
        return false;
    plain.swap(out);
    return true;
}

bool rsaOaepSha256Encrypt(const std::string& publicKeyPem, const std::uint8_t* plain,
                          std::size_t size, Bytes& cipher)
{
    if (publicKeyPem.empty() || !fitsInt(publicKeyPem.size()))
        return false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())));
    if (!bio)
        return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        // Fall back to a bare PKCS#1 "RSA PUBLIC KEY" block.
        std::unique_ptr<BIO, BioFree> again(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())));
        RSA* rsa = again ? PEM_read_bio_RSAPublicKey(again.get(), nullptr, nullptr, nullptr) : nullptr;
        if (!rsa)
            return false;
        key.reset(EVP_PKEY_new());
        if (!key || EVP_PKEY_assign_RSA(key.get(), rsa) != 1) {
            RSA_free(rsa);
            return false;
        }
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1
        || EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1
        || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1)
        return false;
    std::size_t outLen = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, plain, size) != 1)
        return false;
    Bytes out(outLen);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, plain, size) != 1)
        return false;
    out.resize(outLen);
    cipher.swap(out);
    return true;
}

} // namespace platform
