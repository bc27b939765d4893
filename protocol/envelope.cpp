/*
 * Seals and opens the lookup body envelope with AES-256-GCM, keyed by the SHA-256 digest of the
 * secret's UTF-8 bytes, so a secret of any length yields a 32-byte key. The unnamed helpers only
 * move bytes between QByteArray and platform::Bytes.
 */
#include "protocol/envelope.h"

#include "platform/crypto.h"

namespace protocol {
namespace {

const std::uint8_t* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const std::uint8_t*>(data.constData());
}

QByteArray toByteArray(const platform::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

platform::Bytes envelopeKey(const QString& secret)
{
    const QByteArray utf8 = secret.toUtf8();
    return platform::sha256(bytesOf(utf8), std::size_t(utf8.size()));
}

} // namespace

QByteArray sealEnvelope(const QString& secret, const QByteArray& plain)
{
    if (secret.isEmpty() || plain.isEmpty())
        return QByteArray();
    platform::Bytes container;
    if (!platform::aesGcmSeal(envelopeKey(secret), bytesOf(plain), std::size_t(plain.size()), container))
        return QByteArray();
    return toByteArray(container);
}

std::optional<QByteArray> openEnvelope(const QString& secret, const QByteArray& sealed)
{
    // The 28-byte floor (12 nonce plus 16 tag) turns away data too short to hold even an empty
    // ciphertext before any decryption is tried.
    if (secret.isEmpty() || sealed.size() < qsizetype(platform::kGcmNonceSize + platform::kGcmTagSize))
        return std::nullopt;
    platform::Bytes plain;
    if (!platform::aesGcmOpen(envelopeKey(secret), bytesOf(sealed), std::size_t(sealed.size()), plain))
        return std::nullopt;
    return toByteArray(plain);
}

} // namespace protocol
