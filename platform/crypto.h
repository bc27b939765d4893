#pragma once
// Cryptographic primitives of the operating system seam. Plain C++: no Qt
// and no OS headers, so the Windows (CNG) and Linux (OpenSSL) sides build
// on their own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kGcmNonceSize = 12;
constexpr std::size_t kGcmTagSize = 16;
constexpr std::size_t kAes256KeySize = 32;

// Fills `out` with `size` bytes from the system's preferred random generator.
bool randomBytes(std::uint8_t* out, std::size_t size);

// SHA-256 of `size` bytes at `data`; always 32 bytes.
Bytes sha256(const std::uint8_t* data, std::size_t size);

// AES-256-GCM container: nonce (12) | ciphertext | tag (16), no associated data.
// seal: a fresh random nonce each call; false on a wrong key size or a
// failing cipher.
bool aesGcmSeal(const Bytes& key, const std::uint8_t* plain, std::size_t size, Bytes& container);
// open: false on a wrong key size, a container shorter than 28 bytes or a
// failed tag check. An empty plaintext is a success with `plain` empty.
bool aesGcmOpen(const Bytes& key, const std::uint8_t* container, std::size_t size, Bytes& plain);

// RSA-OAEP with SHA-256 (MGF1 SHA-256) under a PEM public key
// (SubjectPublicKeyInfo or PKCS#1). False when the key does not parse or the
// input is too long for one block.
bool rsaOaepSha256Encrypt(const std::string& publicKeyPem, const std::uint8_t* plain, std::size_t size,
                          Bytes& cipher);

// The same padding under a bare public key: big-endian modulus and exponent,
// the form a program bakes in. False on an empty or even modulus or an input
// too long for one block; the output is as long as the modulus.
bool rsaOaepSha256EncryptWithModulus(const Bytes& modulus, std::uint32_t publicExponent, const std::uint8_t* plain,
                                     std::size_t size, Bytes& cipher);

// Opens one RSA-OAEP-SHA256 block with a PEM private key. False when the key
// does not parse, the block is not exactly the modulus length, or the padding
// check fails (another key, a changed byte).
bool rsaOaepSha256Decrypt(const std::string& privateKeyPem, const std::uint8_t* cipher, std::size_t size,
                          Bytes& plain);

// A new RSA key pair with exponent 65537 as a PKCS#8 PEM private key.
bool rsaGenerateKeyPem(int bits, std::string& privateKeyPem);

// The big-endian modulus of a PEM RSA key (private or public), without
// leading zero bytes; false when the key does not parse or is not RSA.
bool rsaModulus(const std::string& keyPem, Bytes& modulus);

} // namespace platform
