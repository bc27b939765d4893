/*
 * Implements random bytes, SHA-256, AES-256-GCM and RSA-OAEP-SHA256 on Windows CNG, using
 * CryptoAPI decoders for key formats. A sealed container is nonce, ciphertext, then tag. A PEM key
 * goes through decodePem, then rsaBlobFromPem, where several decoders with hand-written fallbacks
 * produce a BCRYPT_RSAKEY_BLOB, then importRsa. Key generation runs the other way: it exports
 * CNG's full private blob, writes PKCS#1 DER by hand, wraps it in PKCS#8 and encodes it as PEM.
 * Every call opens its own provider, and unique_ptr deleters release each handle on every return
 * path.
 */
#include "platform/crypto.h"

#include "wintext.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <iterator>
#include <memory>

namespace platform {
namespace {

// NTSTATUS values at or above zero are success or informational codes, the same test that
// NT_SUCCESS makes.
bool ok(NTSTATUS status)
{
    return status >= 0;
}

struct AlgorithmClose {
    void operator()(void* h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyDestroy {
    void operator()(void* h) const { BCryptDestroyKey(h); }
};
struct HashDestroy {
    void operator()(void* h) const { BCryptDestroyHash(h); }
};
struct LocalRelease {
    void operator()(void* p) const { LocalFree(p); }
};
using Algorithm = std::unique_ptr<void, AlgorithmClose>;
using Key = std::unique_ptr<void, KeyDestroy>;
using Hash = std::unique_ptr<void, HashDestroy>;
template<typename T> using LocalPtr = std::unique_ptr<T, LocalRelease>;

// Each caller gets a provider of its own. gcmKey changes a provider's chaining mode, so a shared
// provider would carry that setting into other uses.
Algorithm openAlgorithm(const wchar_t* name)
{
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0)))
        return nullptr;
    return Algorithm(handle);
}

// CNG takes ULONG lengths, so larger sizes are refused rather than cast down.
bool fitsUlong(std::size_t n)
{
    return n <= 0xFFFFFFFFu;
}

// An AES-256 key in GCM mode; the provider must outlive it.
Key gcmKey(const Algorithm& aes, const Bytes& key)
{
    if (!aes || key.size() != kAes256KeySize)
        return nullptr;
    // The mode is set on the provider before the key is generated, so the key is made in GCM mode.
    // The length passed is in bytes and includes the terminating null.
    const wchar_t* mode = BCRYPT_CHAIN_MODE_GCM;
    if (!ok(BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                              static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0)))
        return nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!ok(BCryptGenerateSymmetricKey(aes.get(), &handle, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                       static_cast<ULONG>(key.size()), 0)))
        return nullptr;
    return Key(handle);
}

// A PEM block: its label ("PUBLIC KEY", "RSA PRIVATE KEY", ...) and DER body.
bool decodePem(const std::string& pem, std::string& label, Bytes& der)
{
    const std::string begin = "-----BEGIN ";
    // Text before the BEGIN marker is skipped. For "-----BEGIN PUBLIC KEY-----" the label becomes
    // "PUBLIC KEY".
    const std::size_t start = pem.find(begin);
    if (start == std::string::npos)
        return false;
    const std::size_t labelEnd = pem.find("-----", start + begin.size());
    if (labelEnd == std::string::npos)
        return false;
    label = pem.substr(start + begin.size(), labelEnd - start - begin.size());
    // Adding 5 skips the "-----" that closes the BEGIN line.
    const std::size_t bodyStart = labelEnd + 5;
    // The END marker must repeat the same label, so a block whose END names another label fails.
    const std::size_t bodyEnd = pem.find("-----END " + label + "-----", bodyStart);
    if (bodyEnd == std::string::npos)
        return false;
    const std::string body = pem.substr(bodyStart, bodyEnd - bodyStart);
    DWORD size = 0;
    // The first call passes a null buffer to learn the decoded size. The second call fills the
    // buffer and may report fewer bytes, hence the second resize.
    if (!CryptStringToBinaryA(body.data(), static_cast<DWORD>(body.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr)
        || size == 0)
        return false;
    der.resize(size);
    if (!CryptStringToBinaryA(body.data(), static_cast<DWORD>(body.size()), CRYPT_STRING_BASE64, der.data(), &size,
                              nullptr, nullptr))
        return false;
    der.resize(size);
    return true;
}

bool decodeObject(LPCSTR type, const Bytes& der, Bytes& out)
{
    void* decoded = nullptr;
    DWORD size = 0;
    // CRYPT_DECODE_ALLOC_FLAG lets the decoder allocate the result. It is freed with LocalFree
    // when `owner` leaves scope, after the bytes have been copied out.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, der.data(),
                             static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return false;
    LocalPtr<void> owner(decoded);
    const auto* bytes = static_cast<const std::uint8_t*>(decoded);
    out.assign(bytes, bytes + size);
    return true;
}

// Appends the bytes in reverse, turning a little-endian number into a big-endian one: 01 02 03 is
// appended as 03 02 01.
void appendReversed(Bytes& out, const BYTE* littleEndian, std::size_t size)
{
    for (std::size_t i = size; i > 0; --i)
        out.push_back(littleEndian[i - 1]);
}

// The CryptoAPI form of a PKCS#1 key (older decoders know only this one),
// turned into the CNG blob: little-endian numbers after a BLOBHEADER and
// RSAPUBKEY become big-endian ones after a BCRYPT_RSAKEY_BLOB.
bool cngBlobFromLegacy(const Bytes& der, bool isPrivate, Bytes& blob)
{
    Bytes legacy;
    if (!decodeObject(isPrivate ? PKCS_RSA_PRIVATE_KEY : RSA_CSP_PUBLICKEYBLOB, der, legacy)
        || legacy.size() < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY))
        return false;
    const auto* rsa = reinterpret_cast<const RSAPUBKEY*>(legacy.data() + sizeof(BLOBHEADER));
    // Sizes round up from the bit length. Both 2048 and 2047 bits give a 256-byte modulus and
    // 128-byte primes.
    const std::size_t modulusSize = (rsa->bitlen + 7) / 8;
    const std::size_t primeSize = (rsa->bitlen + 15) / 16;
    const BYTE* numbers = legacy.data() + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    // Confirms that the decoded blob holds the modulus and, for a private key, both primes before
    // any of them is read.
    if (legacy.size() < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + modulusSize + (isPrivate ? 2 * primeSize : 0))
        return false;
    Bytes exponent;
    // The public exponent is written as minimal big-endian bytes with leading zero bytes skipped:
    // 65537 gives 01 00 01.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!exponent.empty() || ((rsa->pubexp >> shift) & 0xFF))
            exponent.push_back(static_cast<std::uint8_t>(rsa->pubexp >> shift));
    // The header is zero-filled and then set. The numbers follow in CNG's order: exponent, then
    // modulus, then prime1 and prime2 for a private key.
    blob.assign(sizeof(BCRYPT_RSAKEY_BLOB), 0);
    auto* header = reinterpret_cast<BCRYPT_RSAKEY_BLOB*>(blob.data());
    header->Magic = isPrivate ? BCRYPT_RSAPRIVATE_MAGIC : BCRYPT_RSAPUBLIC_MAGIC;
    header->BitLength = rsa->bitlen;
    header->cbPublicExp = static_cast<ULONG>(exponent.size());
    header->cbModulus = static_cast<ULONG>(modulusSize);
    header->cbPrime1 = header->cbPrime2 = isPrivate ? static_cast<ULONG>(primeSize) : 0;
    blob.insert(blob.end(), exponent.begin(), exponent.end());
    appendReversed(blob, numbers, modulusSize);
    if (isPrivate) {
        // In the legacy private blob the two primes come directly after the modulus.
        appendReversed(blob, numbers + modulusSize, primeSize);
        appendReversed(blob, numbers + modulusSize + primeSize, primeSize);
    }
    return true;
}

bool decodeRsa(const Bytes& pkcs1, bool isPrivate, Bytes& blob)
{
    // The CNG blob types are tried first. When the system's decoder lacks them, the CryptoAPI form
    // is converted by hand.
    return decodeObject(isPrivate ? CNG_RSA_PRIVATE_KEY_BLOB : CNG_RSA_PUBLIC_KEY_BLOB, pkcs1, blob)
        || cngBlobFromLegacy(pkcs1, isPrivate, blob);
}

// One DER element at `at`: its tag, and where its contents start and end.
bool derElement(const Bytes& der, std::size_t at, std::uint8_t& tag, std::size_t& start, std::size_t& end)
{
    // There must be room for at least the tag and the first length byte.
    if (at + 2 > der.size())
        return false;
    tag = der[at];
    std::size_t length = der[at + 1];
    start = at + 2;
    // Long form: bytes 30 82 01 0A give tag 0x30, two length bytes, length 266, and contents
    // starting at at + 4. A count of 0 or above 4 is refused.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || start + count > der.size())
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | der[start + i];
        start += count;
    }
    // The contents must end inside `der`. With at most four length bytes, the sum cannot wrap.
    end = start + length;
    return end <= der.size();
}

// The PKCS#1 key inside a PKCS#8 one (version, algorithm, key octets), for
// decoders that do not know the wrapper.
bool pkcs1FromPkcs8(const Bytes& der, Bytes& pkcs1)
{
    std::uint8_t tag = 0;
    std::size_t start = 0, end = 0, inner = 0, innerEnd = 0;
    if (!derElement(der, 0, tag, start, end) || tag != 0x30)
        return false;
    std::size_t at = start;
    // The version INTEGER and the algorithm SEQUENCE are stepped over unread. The OCTET STRING
    // that follows holds the PKCS#1 key.
    for (std::uint8_t expected : {std::uint8_t(0x02), std::uint8_t(0x30)}) {
        if (!derElement(der, at, tag, inner, innerEnd) || tag != expected)
            return false;
        at = innerEnd;
    }
    if (!derElement(der, at, tag, inner, innerEnd) || tag != 0x04)
        return false;
    pkcs1.assign(der.begin() + static_cast<std::ptrdiff_t>(inner),
                 der.begin() + static_cast<std::ptrdiff_t>(innerEnd));
    return true;
}

void appendDer(Bytes& out, std::uint8_t tag, const Bytes& contents)
{
    out.push_back(tag);
    const std::size_t size = contents.size();
    // Short form below 0x80. Otherwise the length is written as minimal big-endian bytes behind
    // 0x80 plus their count: 300 bytes of contents give 82 01 2C.
    if (size < 0x80) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else {
        Bytes length;
        for (std::size_t rest = size; rest; rest >>= 8)
            length.insert(length.begin(), static_cast<std::uint8_t>(rest & 0xFF));
        out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
}

void appendDerInteger(Bytes& out, const BYTE* bigEndian, std::size_t size)
{
    // Leading zero bytes are dropped, but at least one byte is kept. A 00 is put back when the top
    // bit is set, so the INTEGER stays positive: 00 00 80 becomes 00 80, and 00 05 becomes 05.
    while (size > 1 && *bigEndian == 0) {
        ++bigEndian;
        --size;
    }
    Bytes value;
    if (size == 0 || (*bigEndian & 0x80))
        value.push_back(0);
    value.insert(value.end(), bigEndian, bigEndian + size);
    appendDer(out, 0x02, value);
}

// The PKCS#1 form of a CNG full private blob (written here: not every
// system's encoder knows the CNG form).
bool pkcs1FromFullPrivate(const Bytes& full, Bytes& pkcs1)
{
    if (full.size() < sizeof(BCRYPT_RSAKEY_BLOB))
        return false;
    const auto* header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(full.data());
    // Exponent, modulus, primes, prime exponents, coefficient, private exponent.
    const std::size_t sizes[] = {header->cbPublicExp, header->cbModulus, header->cbPrime1, header->cbPrime2,
                                 header->cbPrime1,    header->cbPrime2,  header->cbPrime1, header->cbModulus};
    const BYTE* fields[8];
    // The fields are laid end to end after the header. Their total is checked against the blob's
    // size before any field is read.
    std::size_t at = sizeof(BCRYPT_RSAKEY_BLOB);
    for (int i = 0; i < 8; ++i) {
        fields[i] = full.data() + at;
        at += sizes[i];
    }
    if (at > full.size())
        return false;
    // Version 0 is the two-prime RSAPrivateKey form.
    static const BYTE kVersion = 0;
    Bytes body;
    appendDerInteger(body, &kVersion, 1);
    // RSAPrivateKey order: n, e, d, p, q, dp, dq, qinv.
    for (int i : {1, 0, 7, 2, 3, 4, 5, 6})
        appendDerInteger(body, fields[i], sizes[i]);
    pkcs1.clear();
    appendDer(pkcs1, 0x30, body);
    return true;
}

// PKCS#8 around a PKCS#1 RSA key: version 0, rsaEncryption with no
// parameters, the key as octets.
Bytes pkcs8FromPkcs1(const Bytes& pkcs1)
{
    static const std::uint8_t kRsaAlgorithm[]
        = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
    // The body starts with INTEGER 0 (02 01 00), then the algorithm bytes above, then the key as
    // an OCTET STRING. All of it is wrapped in one SEQUENCE.
    Bytes body {0x02, 0x01, 0x00};
    body.insert(body.end(), std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm));
    appendDer(body, 0x04, pkcs1);
    Bytes der;
    appendDer(der, 0x30, body);
    return der;
}

// The key of a PEM block as a CNG RSA blob (BCRYPT_RSAKEY_BLOB and its
// numbers); `isPrivate` tells which kind.
bool rsaBlobFromPem(const std::string& pem, Bytes& blob, bool& isPrivate)
{
    std::string label;
    Bytes der;
    if (!decodePem(pem, label, der))
        return false;
    // The SubjectPublicKeyInfo must name RSA. Its key bits are then read as a PKCS#1 public key.
    if (label == "PUBLIC KEY") {
        Bytes info;
        if (!decodeObject(X509_PUBLIC_KEY_INFO, der, info))
            return false;
        const auto* spki = reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(info.data());
        if (!spki->Algorithm.pszObjId || std::string(spki->Algorithm.pszObjId) != szOID_RSA_RSA)
            return false;
        const Bytes pkcs1(spki->PublicKey.pbData, spki->PublicKey.pbData + spki->PublicKey.cbData);
        isPrivate = false;
        return decodeRsa(pkcs1, false, blob);
    }
    if (label == "RSA PUBLIC KEY") {
        isPrivate = false;
        return decodeRsa(der, false, blob);
    }
    if (label == "PRIVATE KEY") {
        Bytes info;
        // When the decoder does not know the PKCS#8 structure, pkcs1FromPkcs8 unpicks the wrapper
        // without reading the algorithm.
        if (!decodeObject(PKCS_PRIVATE_KEY_INFO, der, info)) {
            Bytes pkcs1;
            isPrivate = true;
            return pkcs1FromPkcs8(der, pkcs1) && decodeRsa(pkcs1, true, blob);
        }
        const auto* pkcs8 = reinterpret_cast<const CRYPT_PRIVATE_KEY_INFO*>(info.data());
        if (!pkcs8->Algorithm.pszObjId || std::string(pkcs8->Algorithm.pszObjId) != szOID_RSA_RSA)
            return false;
        const Bytes pkcs1(pkcs8->PrivateKey.pbData, pkcs8->PrivateKey.pbData + pkcs8->PrivateKey.cbData);
        isPrivate = true;
        return decodeRsa(pkcs1, true, blob);
    }
    if (label == "RSA PRIVATE KEY") {
        isPrivate = true;
        return decodeRsa(der, true, blob);
    }
    // Any other label fails, such as a certificate or an EC key block.
    return false;
}

// Returns the modulus without leading zero bytes, so its size is the byte length of n: 256 for a
// 2048-bit key. The encrypt path uses it for the OAEP limit and the decrypt path for the
// ciphertext size check.
bool blobModulus(const Bytes& blob, Bytes& modulus)
{
    if (blob.size() < sizeof(BCRYPT_RSAKEY_BLOB))
        return false;
    const auto* header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(blob.data());
    const std::size_t start = sizeof(BCRYPT_RSAKEY_BLOB) + header->cbPublicExp;
    if (blob.size() < start + header->cbModulus)
        return false;
    std::size_t skip = 0;
    while (skip < header->cbModulus && blob[start + skip] == 0)
        ++skip;
    modulus.assign(blob.begin() + static_cast<std::ptrdiff_t>(start + skip),
                   blob.begin() + static_cast<std::ptrdiff_t>(start + header->cbModulus));
    return !modulus.empty();
}

Key importRsa(const Algorithm& rsa, const Bytes& blob, bool isPrivate)
{
    BCRYPT_KEY_HANDLE handle = nullptr;
    // The blob type follows isPrivate, so importing a blob as the other kind fails here.
    if (!rsa
        || !ok(BCryptImportKeyPair(rsa.get(), nullptr, isPrivate ? BCRYPT_RSAPRIVATE_BLOB : BCRYPT_RSAPUBLIC_BLOB,
                                   &handle, const_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0)))
        return nullptr;
    return Key(handle);
}

BCRYPT_OAEP_PADDING_INFO oaepSha256()
{
    // Only the hash is set, with no label, so a ciphertext from here opens only with an empty
    // label.
    BCRYPT_OAEP_PADDING_INFO padding {};
    padding.pszAlgId = BCRYPT_SHA256_ALGORITHM;
    return padding;
}

// One block under `key` whose modulus is `modulusSize` bytes; the size check
// is ours so that an over-long input fails the same way everywhere.
bool oaepEncrypt(const Key& key, std::size_t modulusSize, const std::uint8_t* plain, std::size_t size,
                 Bytes& cipher)
{
    // OAEP with SHA-256 uses 2 * 32 + 2 = 66 bytes of each block. A 2048-bit key (256-byte
    // modulus) therefore carries at most 190 bytes, and a modulus under 66 bytes refuses
    // everything.
    constexpr std::size_t kOverhead = 2 * 32 + 2;
    if (!key || modulusSize < kOverhead || size > modulusSize - kOverhead)
        return false;
    BCRYPT_OAEP_PADDING_INFO padding = oaepSha256();
    Bytes out(modulusSize);
    ULONG written = 0;
    if (!ok(BCryptEncrypt(key.get(), const_cast<PUCHAR>(plain), static_cast<ULONG>(size), &padding, nullptr, 0,
                          out.data(), static_cast<ULONG>(out.size()), &written, BCRYPT_PAD_OAEP)))
        return false;
    // The buffer starts at the modulus size and is trimmed to what CNG reports as written.
    out.resize(written);
    cipher.swap(out);
    return true;
}

std::string pemFromDer(const char* label, const Bytes& der)
{
    DWORD size = 0;
    // NOCRLF gives one unbroken base64 line, which the loop below cuts into 64-character lines:
    // 1,218 characters make 19 full lines and one of 2. The sizing call counts a terminator and
    // the filling call does not, hence the resize.
    if (!CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                              nullptr, &size))
        return {};
    std::string base64(size, '\0');
    if (!CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                              base64.data(), &size))
        return {};
    base64.resize(size);
    std::string pem = std::string("-----BEGIN ") + label + "-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 64)
        pem += base64.substr(i, 64) + "\n";
    return pem + "-----END " + label + "-----\n";
}

} // namespace

bool randomBytes(std::uint8_t* out, std::size_t size)
{
    while (size > 0) {
        // Requests are split into pieces of at most 0x10000000 bytes, so each length fits the
        // ULONG parameter. A size of 0 succeeds without any call.
        const ULONG chunk = static_cast<ULONG>(size > 0x10000000u ? 0x10000000u : size);
        if (!ok(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        out += chunk;
        size -= chunk;
    }
    return true;
}

Bytes sha256(const std::uint8_t* data, std::size_t size)
{
    // Any failure returns an empty result instead of the 32-byte digest.
    Bytes digest(32);
    const Algorithm algorithm = openAlgorithm(BCRYPT_SHA256_ALGORITHM);
    BCRYPT_HASH_HANDLE handle = nullptr;
    if (!algorithm || !ok(BCryptCreateHash(algorithm.get(), &handle, nullptr, 0, nullptr, 0, 0)))
        return {};
    const Hash hash(handle);
    // The data is fed in the same ULONG-sized pieces. Empty input feeds nothing and finishes to
    // the digest of the empty message.
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(size > 0x10000000u ? 0x10000000u : size);
        if (!ok(BCryptHashData(handle, const_cast<PUCHAR>(data), chunk, 0)))
            return {};
        data += chunk;
        size -= chunk;
    }
    if (!ok(BCryptFinishHash(handle, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        return {};
    return digest;
}

bool aesGcmSeal(const Bytes& key, const std::uint8_t* plain, std::size_t size, Bytes& container)
{
    const Algorithm aes = openAlgorithm(BCRYPT_AES_ALGORITHM);
    const Key handle = gcmKey(aes, key);
    if (!handle || !fitsUlong(size))
        return false;
    // Layout: nonce, ciphertext as long as the plaintext, then tag. The tag pointer below points
    // into `out`, so encryption writes the tag in place.
    Bytes out(kGcmNonceSize + size + kGcmTagSize);
    // Each call gets a fresh random nonce, stored at the front so aesGcmOpen can read it back.
    if (!randomBytes(out.data(), kGcmNonceSize))
        return false;
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = out.data();
    info.cbNonce = kGcmNonceSize;
    info.pbTag = out.data() + kGcmNonceSize + size;
    info.cbTag = kGcmTagSize;
    ULONG written = 0;
    // For empty input both buffers are passed as null with length 0, and only the tag is produced.
    // `written` must equal size.
    if (!ok(BCryptEncrypt(handle.get(), size ? const_cast<PUCHAR>(plain) : nullptr, static_cast<ULONG>(size), &info,
                          nullptr, 0, size ? out.data() + kGcmNonceSize : nullptr, static_cast<ULONG>(size),
                          &written, 0))
        || written != size)
        return false;
    // `container` changes only on success.
    container.swap(out);
    return true;
}

// The tag of an empty message is E(K, nonce | 0^31 1): its hash input is
// all zero. Checked here since some CNG implementations skip the tag check
// when there is no ciphertext.
bool emptyTagMatches(const Bytes& key, const std::uint8_t* nonce, const std::uint8_t* tag)
{
    const Algorithm aes = openAlgorithm(BCRYPT_AES_ALGORITHM);
    const wchar_t* mode = BCRYPT_CHAIN_MODE_ECB;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!aes
        || !ok(BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE,
                                 reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                                 static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0))
        || !ok(BCryptGenerateSymmetricKey(aes.get(), &handle, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                          static_cast<ULONG>(key.size()), 0)))
        return false;
    const Key ecb(handle);
    // Built as in the formula above: the nonce, zero bytes, and a final byte 1. The block is then
    // encrypted once in ECB mode.
    std::uint8_t counter[16] = {};
    std::copy(nonce, nonce + kGcmNonceSize, counter);
    counter[15] = 1;
    std::uint8_t expected[16];
    ULONG written = 0;
    if (!ok(BCryptEncrypt(handle, counter, 16, nullptr, nullptr, 0, expected, 16, &written, 0)) || written != 16)
        return false;
    // All 16 bytes are compared before deciding, so the time taken does not depend on where the
    // first difference lies.
    std::uint8_t difference = 0;
    for (int i = 0; i < 16; ++i)
        difference |= static_cast<std::uint8_t>(expected[i] ^ tag[i]);
    return difference == 0;
}

bool aesGcmOpen(const Bytes& key, const std::uint8_t* container, std::size_t size, Bytes& plain)
{
    // A container shorter than nonce plus tag fails before any key is made.
    if (size < kGcmNonceSize + kGcmTagSize || !fitsUlong(size))
        return false;
    const Algorithm aes = openAlgorithm(BCRYPT_AES_ALGORITHM);
    const Key handle = gcmKey(aes, key);
    if (!handle)
        return false;
    // A container of nonce + 10 + tag bytes gives cipherSize 10. A size of 0 is checked by
    // emptyTagMatches instead of BCryptDecrypt.
    const std::size_t cipherSize = size - kGcmNonceSize - kGcmTagSize;
    if (cipherSize == 0) {
        if (!emptyTagMatches(key, container, container + kGcmNonceSize))
            return false;
        plain.clear();
        return true;
    }
    Bytes out(cipherSize);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = const_cast<PUCHAR>(container);
    info.cbNonce = kGcmNonceSize;
    info.pbTag = const_cast<PUCHAR>(container + kGcmNonceSize + cipherSize);
    info.cbTag = kGcmTagSize;
    ULONG written = 0;
    // BCryptDecrypt checks the tag, so a wrong key or a changed byte fails here. `plain` is
    // swapped in only on success.
    if (!ok(BCryptDecrypt(handle.get(), cipherSize ? const_cast<PUCHAR>(container + kGcmNonceSize) : nullptr,
                          static_cast<ULONG>(cipherSize), &info, nullptr, 0, cipherSize ? out.data() : nullptr,
                          static_cast<ULONG>(cipherSize), &written, 0))
        || written != cipherSize)
        return false;
    plain.swap(out);
    return true;
}

bool rsaOaepSha256Encrypt(const std::string& publicKeyPem, const std::uint8_t* plain, std::size_t size,
                          Bytes& cipher)
{
    Bytes blob, modulus;
    bool isPrivate = false;
    // An unreadable PEM fails, and so does a private-key PEM. The modulus length sets the OAEP
    // limit.
    if (!rsaBlobFromPem(publicKeyPem, blob, isPrivate) || isPrivate || !blobModulus(blob, modulus))
        return false;
    const Algorithm rsa = openAlgorithm(BCRYPT_RSA_ALGORITHM);
    return oaepEncrypt(importRsa(rsa, blob, false), modulus.size(), plain, size, cipher);
}

bool rsaOaepSha256EncryptWithModulus(const Bytes& modulus, std::uint32_t publicExponent, const std::uint8_t* plain,
                                     std::size_t size, Bytes& cipher)
{
    // Leading zero bytes are skipped. An all-zero or even modulus, or a zero exponent, is refused
    // before CNG sees it.
    std::size_t skip = 0;
    while (skip < modulus.size() && modulus[skip] == 0)
        ++skip;
    if (skip == modulus.size() || (modulus.back() & 1) == 0 || publicExponent == 0)
        return false;
    const Bytes n(modulus.begin() + static_cast<std::ptrdiff_t>(skip), modulus.end());
    Bytes e;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!e.empty() || ((publicExponent >> shift) & 0xFF))
            e.push_back(static_cast<std::uint8_t>(publicExponent >> shift));

    Bytes blob(sizeof(BCRYPT_RSAKEY_BLOB));
    auto* header = reinterpret_cast<BCRYPT_RSAKEY_BLOB*>(blob.data());
    header->Magic = BCRYPT_RSAPUBLIC_MAGIC;
    unsigned bits = static_cast<unsigned>(n.size()) * 8;
    // BitLength counts from the top set bit. A first byte of 0x40 in a 256-byte modulus gives 2048
    // - 1 = 2047. The loop ends because the first byte is non-zero after the skip.
    for (std::uint8_t top = n.front(); (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1))
        --bits;
    header->BitLength = bits;
    header->cbPublicExp = static_cast<ULONG>(e.size());
    header->cbModulus = static_cast<ULONG>(n.size());
    blob.insert(blob.end(), e.begin(), e.end());
    blob.insert(blob.end(), n.begin(), n.end());
    const Algorithm rsa = openAlgorithm(BCRYPT_RSA_ALGORITHM);
    return oaepEncrypt(importRsa(rsa, blob, false), n.size(), plain, size, cipher);
}

bool rsaOaepSha256Decrypt(const std::string& privateKeyPem, const std::uint8_t* cipher, std::size_t size,
                          Bytes& plain)
{
    Bytes blob, modulus;
    bool isPrivate = false;
    // The ciphertext must be exactly as long as the modulus, for example 256 bytes for a 2048-bit
    // key.
    if (!rsaBlobFromPem(privateKeyPem, blob, isPrivate) || !isPrivate || !blobModulus(blob, modulus)
        || size != modulus.size())
        return false;
    const Algorithm rsa = openAlgorithm(BCRYPT_RSA_ALGORITHM);
    const Key key = importRsa(rsa, blob, true);
    if (!key)
        return false;
    BCRYPT_OAEP_PADDING_INFO padding = oaepSha256();
    Bytes out(size);
    ULONG written = 0;
    if (!ok(BCryptDecrypt(key.get(), const_cast<PUCHAR>(cipher), static_cast<ULONG>(size), &padding, nullptr, 0,
                          out.data(), static_cast<ULONG>(out.size()), &written, BCRYPT_PAD_OAEP)))
        return false;
    out.resize(written);
    plain.swap(out);
    return true;
}

bool rsaGenerateKeyPem(int bits, std::string& privateKeyPem)
{
    const Algorithm rsa = openAlgorithm(BCRYPT_RSA_ALGORITHM);
    BCRYPT_KEY_HANDLE handle = nullptr;
    // Sizes below 512 bits are refused before any generation.
    if (!rsa || bits < 512 || !ok(BCryptGenerateKeyPair(rsa.get(), &handle, static_cast<ULONG>(bits), 0)))
        return false;
    const Key key(handle);
    // A generated pair is finalized before it is exported.
    if (!ok(BCryptFinalizeKeyPair(handle, 0)))
        return false;
    ULONG size = 0;
    // The first call learns the blob's size and the second fills it.
    if (!ok(BCryptExportKey(handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0)))
        return false;
    Bytes blob(size);
    if (!ok(BCryptExportKey(handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, blob.data(), size, &size, 0)))
        return false;
    Bytes pkcs1;
    if (!pkcs1FromFullPrivate(blob, pkcs1))
        return false;
    // Written as a PKCS#8 "PRIVATE KEY" block, a label that rsaBlobFromPem reads back. The PKCS#1
    // key inside it is built by hand from the full private blob.
    std::string pem = pemFromDer("PRIVATE KEY", pkcs8FromPkcs1(pkcs1));
    if (pem.empty())
        return false;
    privateKeyPem.swap(pem);
    return true;
}

// Accepts a public or a private PEM, since both blob kinds start with exponent and modulus.
bool rsaModulus(const std::string& keyPem, Bytes& modulus)
{
    Bytes blob;
    bool isPrivate = false;
    return rsaBlobFromPem(keyPem, blob, isPrivate) && blobModulus(blob, modulus);
}

} // namespace platform
