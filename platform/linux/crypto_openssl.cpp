/*
 * Wraps OpenSSL for the platform crypto calls: random bytes, SHA-256, AES-256-GCM sealing into one
 * nonce, ciphertext and tag container, and RSA-OAEP using SHA-256 for both the OAEP digest and
 * MGF1. Each OpenSSL handle is held in a unique_ptr with a matching deleter, so every early return
 * frees whatever was built so far. RSA keys arrive either as PEM text or as a raw big-endian
 * modulus plus exponent. Encryption from either form ends in oaepEncrypt, and decryption uses the
 * same setOaepSha256 settings, so both sides agree on padding.
 */
#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

namespace platform {
namespace {

// Deleters that let unique_ptr call the matching OpenSSL free routine when a handle leaves scope.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// OpenSSL takes many lengths as int, so any size_t above INT_MAX is rejected before the cast
// rather than wrapped.
bool fitsInt(std::size_t n)
{
    return n <= static_cast<std::size_t>(INT_MAX);
}

// Encrypt and decrypt must both use this, because OAEP fails to decode if the digest or MGF1 hash
// differs between the two sides.
bool setOaepSha256(EVP_PKEY_CTX* ctx)
{
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1
        && EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1
        && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

// The first EVP_PKEY_encrypt call passes no output buffer and only reports the maximum length. The
// second call writes the ciphertext. The output is swapped into cipher only on success, so cipher
// is left untouched on failure.
bool oaepEncrypt(EVP_PKEY* key, const std::uint8_t* plain, std::size_t size, Bytes& cipher)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !setOaepSha256(ctx.get()))
        return false;
    std::size_t outLen = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, plain, size) != 1)
        return false;
    Bytes out(outLen);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, plain, size) != 1)
        return false;
    // Trims to the length actually written, which may be below the first estimate.
    out.resize(outLen);
    cipher.swap(out);
    return true;
}

// Returns null for empty text or text longer than INT_MAX, since BIO_new_mem_buf takes an int
// length.
Pkey readPrivateKey(const std::string& pem)
{
    if (pem.empty() || !fitsInt(pem.size()))
        return nullptr;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    return Pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

} // namespace

bool randomBytes(std::uint8_t* out, std::size_t size)
{
    // A zero-length request succeeds without calling OpenSSL, so out may be null in that case.
    if (size == 0)
        return true;
    return fitsInt(size) && RAND_bytes(out, static_cast<int>(size)) == 1;
}

Bytes sha256(const std::uint8_t* data, std::size_t size)
{
    // A SHA-256 digest is always 32 bytes, so the buffer is sized up front.
    Bytes digest(32);
    unsigned int len = 0;
    EVP_Digest(data, size, digest.data(), &len, EVP_sha256(), nullptr);
    return digest;
}

// Produces nonce, then ciphertext, then tag in one buffer. GCM adds no padding, so a 10-byte
// plaintext yields kGcmNonceSize + 10 + kGcmTagSize bytes.
bool aesGcmSeal(const Bytes& key, const std::uint8_t* plain, std::size_t size, Bytes& container)
{
    if (key.size() != kAes256KeySize || !fitsInt(size))
        return false;
    // The random nonce is written straight into the front of the output and then passed to the
    // second init call as the IV.
    Bytes out(kGcmNonceSize + size + kGcmTagSize);
    if (!randomBytes(out.data(), kGcmNonceSize))
        return false;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kGcmNonceSize), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1)
        return false;
    // The update step is skipped for empty input. EncryptFinal still runs, so the tag covers an
    // empty message.
    if (size > 0 && EVP_EncryptUpdate(ctx.get(), out.data() + kGcmNonceSize, &len, plain, int(size)) != 1)
        return false;
    int tail = 0;
    // GCM final writes no bytes. The tag must be fetched after final, and it goes just past the
    // ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kGcmNonceSize + len, &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagSize), out.data() + kGcmNonceSize + size)
            != 1)
        return false;
    container.swap(out);
    return true;
}

// Expects the layout aesGcmSeal writes. plain is cleared first, so a failed open, including a tag
// mismatch, leaves it empty.
bool aesGcmOpen(const Bytes& key, const std::uint8_t* container, std::size_t size, Bytes& plain)
{
    plain.clear();
    if (key.size() != kAes256KeySize || size < kGcmNonceSize + kGcmTagSize || !fitsInt(size))
        return false;
    // The earlier size check ensures this subtraction cannot underflow.
    const std::size_t cipherSize = size - kGcmNonceSize - kGcmTagSize;
    const std::uint8_t* nonce = container;
    const std::uint8_t* cipher = container + kGcmNonceSize;
    // The tag is copied out because the set-tag control takes a writable pointer, while container
    // is const.
    Bytes tag(container + size - kGcmTagSize, container + size);
    Bytes out(cipherSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kGcmNonceSize), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
        return false;
    if (cipherSize > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, cipher, int(cipherSize)) != 1)
        return false;
    int tail = 0;
    // The expected tag must be set before DecryptFinal, which fails when the computed tag differs.
    // That failure keeps tampered data out of plain.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagSize), tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1)
        return false;
    plain.swap(out);
    return true;
}

// Accepts a SubjectPublicKeyInfo "PUBLIC KEY" PEM first.
bool rsaOaepSha256Encrypt(const std::string& publicKeyPem, const std::uint8_t* plain, std::size_t size,
                          Bytes& cipher)
{
    if (publicKeyPem.empty() || !fitsInt(publicKeyPem.size()))
        return false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())));
    if (!bio)
        return false;
    // A failed read consumes the BIO, which is why the fallback below opens a fresh one over the
    // same text.
    Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        // Fall back to a bare PKCS#1 "RSA PUBLIC KEY" block.
        std::unique_ptr<BIO, BioFree> again(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())));
        RSA* rsa = again ? PEM_read_bio_RSAPublicKey(again.get(), nullptr, nullptr, nullptr) : nullptr;
        if (!rsa)
            return false;
        key.reset(EVP_PKEY_new());
        // On success EVP_PKEY_assign_RSA hands rsa to key. Only on failure does rsa still need
        // freeing here.
        if (!key || EVP_PKEY_assign_RSA(key.get(), rsa) != 1) {
            RSA_free(rsa);
            return false;
        }
    }
    return oaepEncrypt(key.get(), plain, size, cipher);
}

namespace {

// Builds an RSA public key from a big-endian modulus and a word-sized exponent through the OpenSSL
// 3 parameter builder.
Pkey publicKeyFromModulus(const Bytes& modulus, std::uint32_t publicExponent)
{
    Bn n(BN_bin2bn(modulus.data(), int(modulus.size()), nullptr));
    Bn e(BN_new());
    if (!n || !e || BN_set_word(e.get(), publicExponent) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
    // The builder keeps pointers to n and e until OSSL_PARAM_BLD_to_param, so both must stay alive
    // past that call, which their scope guarantees.
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1
        || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyCtx fromData(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1
        || EVP_PKEY_fromdata(fromData.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Pkey(raw);
}

} // namespace

bool rsaOaepSha256EncryptWithModulus(const Bytes& modulus, std::uint32_t publicExponent, const std::uint8_t* plain,
                                     std::size_t size, Bytes& cipher)
{
    // An RSA modulus is a product of odd primes and so is odd. The last byte of the big-endian
    // form is the low byte, and an even value there is rejected before any import.
    if (modulus.empty() || !fitsInt(modulus.size()) || (modulus.back() & 1) == 0)
        return false;
    // A program wraps under one built-in key: importing it is most of the
    // cost of one wrap, so each thread keeps the last one.
    struct CachedKey {
        Bytes modulus;
        std::uint32_t exponent = 0;
        Pkey key;
    };
    thread_local CachedKey cached;
    // The key is rebuilt whenever there is no key yet or the modulus or exponent differs from the
    // last call.
    if (!cached.key || cached.modulus != modulus || cached.exponent != publicExponent) {
        cached.key = publicKeyFromModulus(modulus, publicExponent);
        // After a failed import the stored modulus is emptied and the key is null, so the next
        // call tries the import again.
        cached.modulus = cached.key ? modulus : Bytes();
        cached.exponent = publicExponent;
    }
    return cached.key && oaepEncrypt(cached.key.get(), plain, size, cipher);
}

// plain is cleared first and stays empty on any failure.
bool rsaOaepSha256Decrypt(const std::string& privateKeyPem, const std::uint8_t* cipher, std::size_t size,
                          Bytes& plain)
{
    plain.clear();
    Pkey key = readPrivateKey(privateKeyPem);
    // Non-RSA keys are refused. The ciphertext must be exactly the modulus length, for example 256
    // bytes for a 2048-bit key.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA
        || size != static_cast<std::size_t>(EVP_PKEY_get_size(key.get())))
        return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !setOaepSha256(ctx.get()))
        return false;
    std::size_t outLen = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, cipher, size) != 1)
        return false;
    Bytes out(outLen);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, cipher, size) != 1)
        return false;
    out.resize(outLen);
    plain.swap(out);
    return true;
}

// Requests below 1024 bits are refused. The key is written as unencrypted PEM, since no cipher is
// passed.
bool rsaGenerateKeyPem(int bits, std::string& privateKeyPem)
{
    if (bits < 1024)
        return false;
    Pkey key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    char* data = nullptr;
    // data points into the BIO's own memory, so it is copied into privateKeyPem before the BIO is
    // freed at return.
    const long len = BIO_get_mem_data(bio.get(), &data);
    if (len <= 0 || !data)
        return false;
    privateKeyPem.assign(data, static_cast<std::size_t>(len));
    return true;
}

// Accepts a private key PEM, or a SubjectPublicKeyInfo public key PEM as the fallback.
bool rsaModulus(const std::string& keyPem, Bytes& modulus)
{
    Pkey key = readPrivateKey(keyPem);
    if (!key && !keyPem.empty() && fitsInt(keyPem.size())) {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())));
        key.reset(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return false;
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &raw) != 1)
        return false;
    Bn n(raw);
    // BN_num_bytes gives the minimal big-endian length with no leading zero byte. A 2048-bit
    // modulus has its top bit set and yields 256 bytes.
    Bytes out(static_cast<std::size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), out.data());
    modulus.swap(out);
    return true;
}

} // namespace platform
