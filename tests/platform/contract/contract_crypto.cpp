// The crypto seam against fixed vectors made with OpenSSL on Linux: the same
// bytes must open, hash and fail on every system's implementation.
#include "check.h"

#include "platform/crypto.h"

#include <cstring>
#include <string>

namespace {

using platform::Bytes;

Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes vectorKey()
{
    Bytes key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<std::uint8_t>(i);
    return key;
}

Bytes hundredBytes()
{
    Bytes bytes(100);
    for (int i = 0; i < 100; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

void sha256Vectors()
{
    contract::section("SHA-256 vectors");
    struct Row {
        std::string input;
        const char* digest;
    };
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row& row : rows) {
        const Bytes digest
            = platform::sha256(reinterpret_cast<const std::uint8_t*>(row.input.data()), row.input.size());
        CHECK_MSG(toHex(digest) == row.digest, "input of " + std::to_string(row.input.size()) + " bytes");
    }
}

// Containers sealed by OpenSSL (nonce | ciphertext | tag) under the key
// 00 01 .. 1f.
void containerVectors()
{
    contract::section("AES-256-GCM containers from the other side");
    struct Row {
        const char* container;
        Bytes plain;
    };
    const Row rows[] = {
        {"a0a1a2a3a4a5a6a7a8a9aaab8e770a4837eb76d04211f5b26909acbf04c963307a18cf8919b66e321219c5c53e4231e4275d85dba"
         "8bb",
         bytesOf("hover to translate: \xe8\xaf\x8d\xe5\x85\xb8")},
        {"a0a1a2a3a4a5a6a7a8a9aaab5c699625af4b93a0f8220a2a6119c5d0", Bytes()},
        {"0000000000000000000000000ebbbbcba90fa98c3097ef784c77f3f0a23428d6a412fa8e2831053e01348f8faeb80849d6f1b2172"
         "bd"
         "c57d8f5f52b07f9501f8315023c24d839a9bbeecbfc5d29a8f0df4d32ba132b76d5ca023f6ab06d2208dc6cfb1f205cc9623e7ad4"
         "4"
         "32977f6e0b2b6530ae5a1d2ab3ce691512a476b40f6",
         hundredBytes()},
    };
    const Bytes key = vectorKey();
    for (const Row& row : rows) {
        const Bytes container = fromHex(row.container);
        Bytes plain {0xEE};
        CHECK_MSG(platform::aesGcmOpen(key, container.data(), container.size(), plain) && plain == row.plain,
                  std::string("container ") + row.container);

        // Any changed byte (nonce, ciphertext or tag), a cut and another
        // key are refused.
        for (std::size_t at : {std::size_t(0), std::size_t(11), std::size_t(12), container.size() - 1}) {
            Bytes changed = container;
            changed[at] ^= 0x01;
            Bytes out;
            CHECK_MSG(!platform::aesGcmOpen(key, changed.data(), changed.size(), out),
                      "byte " + std::to_string(at) + " changed");
        }
        Bytes out;
        CHECK(!platform::aesGcmOpen(key, container.data(), container.size() - 1, out));
        Bytes otherKey = key;
        otherKey[31] ^= 0x80;
        CHECK(!platform::aesGcmOpen(otherKey, container.data(), container.size(), out));
    }
}

void sealAndOpen()
{
    contract::section("AES-256-GCM seal and open");
    const Bytes key = vectorKey();
    for (const Bytes& plain : {Bytes(), bytesOf("x"), hundredBytes(), Bytes(70000, 0x5A)}) {
        Bytes first, second, opened;
        CHECK(platform::aesGcmSeal(key, plain.data(), plain.size(), first));
        CHECK(platform::aesGcmSeal(key, plain.data(), plain.size(), second));
        CHECK(first.size() == platform::kGcmNonceSize + plain.size() + platform::kGcmTagSize);
        // A fresh nonce each time.
        CHECK(first.size() >= 12 && second.size() >= 12
              && std::memcmp(first.data(), second.data(), platform::kGcmNonceSize) != 0);
        CHECK(platform::aesGcmOpen(key, first.data(), first.size(), opened) && opened == plain);
    }
    // Wrong key sizes and a container without room for nonce and tag.
    const Bytes plain = bytesOf("token");
    Bytes out;
    for (std::size_t size : {std::size_t(0), std::size_t(16), std::size_t(31), std::size_t(33)}) {
        const Bytes wrongKey(size, 1);
        CHECK_MSG(!platform::aesGcmSeal(wrongKey, plain.data(), plain.size(), out),
                  "key of " + std::to_string(size));
        const Bytes container(40, 0);
        CHECK_MSG(!platform::aesGcmOpen(wrongKey, container.data(), container.size(), out),
                  "key of " + std::to_string(size));
    }
    const Bytes tooShort(27, 0);
    CHECK(!platform::aesGcmOpen(key, tooShort.data(), tooShort.size(), out));
}

void randomDraws()
{
    contract::section("random bytes");
    Bytes a(32, 0), b(32, 0);
    CHECK(platform::randomBytes(a.data(), a.size()));
    CHECK(platform::randomBytes(b.data(), b.size()));
    CHECK(a != b);
    CHECK(a != Bytes(32, 0));
    CHECK(platform::randomBytes(nullptr, 0));
}

const char* const kPrivateKeyPem = "-----BEGIN PRIVATE KEY-----\n"
                                   "MIICdQIBADANBgkqhkiG9w0BAQEFAASCAl8wggJbAgEAAoGBAMTUb+LxxPr/PsqU\n"
                                   "E32G396ffZ/VcH00Uku+oIkn1px8f+T0H2FhIgA4WPbUplnmzwkSZAL/95gtVQUy\n"
                                   "THtgbE4E80uo3ElZScd9s2Cph+LkzgNKune8b1Ithwpa5SJnCv9CPdQEjgi17VTF\n"
                                   "072MQ/JFjjomuDvjvgTZPFiWA+63AgMBAAECgYAda7OdtI3BBs4X8bJIHRTxbd2V\n"
                                   "Oo4p6Nw0PjY4yh+mHGXxjxvxrlcquUFzA64p2fowXPNeD2yu7ne64x3Tg0Is1Csu\n"
                                   "5Yj7ZQIXoq1MutZidvaBqHY+J3/yOKp1HPEBGXLhIF5PTcnGbDQ5c47Ea63WgQVZ\n"
                                   "DmoWnBpNm9POnZQ4oQJBAOQQ4pcJsjA/96JcISeJ5je8ZU4L37rnAI8WHfVyFUVU\n"
                                   "9WT4dTwWhKTTL47S3twDPmCkqHhkyfmYGP5A/RUBP8sCQQDc8CDsZzYaJ+aFLn70\n"
                                   "lTYiOW2CzLw7s8JkuLDUGA4CJJELYnBXiymYMYRzGpXete5bj4MoO7B46mXKArck\n"
                                   "h5dFAkAHPB3kCrOzYiQZ63BFz9MUy44vJqNHS5Kx91Kl+aOBGovaUyNs743vqJ9m\n"
                                   "mXvmYNf2uuJ5R0E9AL0yO5+Lrgl3AkBpuVr35VflYkyUVLCZ18Ek1XhLDC/THe0b\n"
                                   "B6pOhAhIDDmASiXaLpTD6IYqEoG/Ji4ekGlB2nZTFk+JQI1lJKFFAkB1qPFJRpMc\n"
                                   "RqeShSjmrqPV7m/Hpw58d8IO1bRE8BQaSL3rHJg5BejAOVr8+T4ixAeSg6Oj8WLb\n"
                                   "Gk1g0imdn+ZX\n"
                                   "-----END PRIVATE KEY-----\n";
const char* const kModulusHex
    = "c4d46fe2f1c4faff3eca94137d86dfde9f7d9fd5707d34524bbea08927d69c7c7fe4f41f616122003858f6d4a659e6cf09126402fff7"
      "982d5505324c7b606c4e04f34ba8dc495949c77db360a987e2e4ce034aba77bc6f522d870a5ae522670aff423dd4048e08b5ed54c5d3"
      "bd8c43f2458e3a26b83be3be04d93c589603eeb7";
// "sealed diagnostics key" under that key, padded by OpenSSL.
const char* const kCipherHex
    = "8dd7b7706bf81f10897d65af21bfb42b034b808ff19b3186ab534e9d596ceb3b29a6460178be6d0e7ee0d3de36de00b1f5d041415df8"
      "0fde4e39cdff5dd64e8dba12a3c3a3a357fe4e983fed614f595545d1f3c007043bc0df241a8ff113f67fa1990784c238021534997dc6"
      "930d2b58ca8604fb398a1237474590a6d2cc2d8a";

void rsaOaep()
{
    contract::section("RSA-OAEP-SHA256");
    const Bytes plain = bytesOf("sealed diagnostics key");
    const Bytes modulus = fromHex(kModulusHex);
    Bytes cipher;
    // Refused everywhere: no modulus, an even one, and an input too long
    // for one block (1024-bit: at most 62 bytes).
    Bytes even = modulus;
    even.back() &= 0xFE;
    const Bytes tooLong(63, 'x');
    CHECK(!platform::rsaOaepSha256EncryptWithModulus(Bytes(), 65537, plain.data(), plain.size(), cipher));
    CHECK(!platform::rsaOaepSha256EncryptWithModulus(even, 65537, plain.data(), plain.size(), cipher));
    CHECK(!platform::rsaOaepSha256EncryptWithModulus(modulus, 65537, tooLong.data(), tooLong.size(), cipher));
    CHECK(!platform::rsaOaepSha256Encrypt("not a key", plain.data(), plain.size(), cipher));
    Bytes opened;
    CHECK(!platform::rsaOaepSha256Decrypt("not a key", plain.data(), plain.size(), opened));

    Bytes parsed;
    CHECK(platform::rsaModulus(kPrivateKeyPem, parsed) && parsed == modulus);

    // Where the system cannot do OAEP (some compatibility layers), the calls
    // fail cleanly; otherwise both directions meet the other side's bytes.
    const Bytes fixed = fromHex(kCipherHex);
    if (platform::rsaOaepSha256Decrypt(kPrivateKeyPem, fixed.data(), fixed.size(), opened)) {
        CHECK(opened == plain);
        Bytes changed = fixed;
        changed[5] ^= 1;
        CHECK(!platform::rsaOaepSha256Decrypt(kPrivateKeyPem, changed.data(), changed.size(), opened));
        CHECK(!platform::rsaOaepSha256Decrypt(kPrivateKeyPem, fixed.data(), fixed.size() - 1, opened));
    } else {
#ifdef _WIN32
        contract::note("RSA-OAEP decryption not available on this system");
#else
        CHECK_MSG(false, "decrypting the fixed block");
#endif
    }
    if (platform::rsaOaepSha256EncryptWithModulus(modulus, 65537, plain.data(), plain.size(), cipher)) {
        CHECK(cipher.size() == modulus.size());
        Bytes back;
        if (platform::rsaOaepSha256Decrypt(kPrivateKeyPem, cipher.data(), cipher.size(), back))
            CHECK(back == plain);
    } else {
#ifdef _WIN32
        contract::note("RSA-OAEP encryption not available on this system");
        CHECK(cipher.empty());
#else
        CHECK_MSG(false, "encrypting under the modulus");
#endif
    }
}

void rsaKeyGeneration()
{
    contract::section("RSA key generation");
    std::string pem;
    if (!platform::rsaGenerateKeyPem(1024, pem)) {
#ifdef _WIN32
        contract::note("RSA key generation not available on this system");
#else
        CHECK_MSG(false, "generating a key");
#endif
        return;
    }
    CHECK(pem.rfind("-----BEGIN PRIVATE KEY-----", 0) == 0);
    Bytes modulus;
    CHECK(platform::rsaModulus(pem, modulus) && modulus.size() == 128 && (modulus.back() & 1));
    std::string other;
    Bytes otherModulus;
    CHECK(platform::rsaGenerateKeyPem(1024, other) && platform::rsaModulus(other, otherModulus)
          && otherModulus != modulus);
    const Bytes plain = bytesOf("a fresh key");
    Bytes cipher, back;
    if (platform::rsaOaepSha256EncryptWithModulus(modulus, 65537, plain.data(), plain.size(), cipher)) {
        CHECK(platform::rsaOaepSha256Decrypt(pem, cipher.data(), cipher.size(), back) && back == plain);
        CHECK(!platform::rsaOaepSha256Decrypt(other, cipher.data(), cipher.size(), back));
    }
}

} // namespace

int main()
{
    sha256Vectors();
    containerVectors();
    sealAndOpen();
    randomDraws();
    rsaOaep();
    rsaKeyGeneration();
    return contract::finish();
}
