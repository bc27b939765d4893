/*
 * Seals and opens request bodies with AES-256-GCM, keyed by the SHA-256 of the secret. The cipher
 * work itself is done by the platform layer.
 */
#include "lexicon/envelope.h"

#include "platform/crypto.h"

namespace {

platform::Bytes envelopeKey(const QString& secret)
{
    const QByteArray utf8 = secret.toUtf8();
    // Hashing turns a secret of any length into a 32-byte key, so both sides derive the same key
    // from the same text.
    return platform::sha256(reinterpret_cast<const std::uint8_t*>(utf8.constData()), std::size_t(utf8.size()));
}

} // namespace

QByteArray sealEnvelope(const QString& secret, const QByteArray& plain)
{
    if (secret.isEmpty() || plain.isEmpty())
        return QByteArray();
    platform::Bytes container;
    if (!platform::aesGcmSeal(envelopeKey(secret), reinterpret_cast<const std::uint8_t*>(plain.constData()),
                              std::size_t(plain.size()), container))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(container.data()), qsizetype(container.size()));
}

QByteArray openEnvelope(const QString& secret, const QByteArray& body)
{
    // Every failure returns the input unchanged, so callers cannot tell an unopened body from
    // plaintext.
    if (secret.isEmpty() || body.size() < qsizetype(platform::kGcmNonceSize + platform::kGcmTagSize))
        return body;
    platform::Bytes plain;
    if (!platform::aesGcmOpen(envelopeKey(secret), reinterpret_cast<const std::uint8_t*>(body.constData()),
                              std::size_t(body.size()), plain))
        return body;
    return QByteArray(reinterpret_cast<const char*>(plain.data()), qsizetype(plain.size()));
}
