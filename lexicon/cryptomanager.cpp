/*
 * Holds a decoded AES-256 key and wraps the platform's GCM seal and open calls for QByteArray
 * data. The file and JSON helpers are layered on top of decrypt, and every operation returns empty
 * output when the key was rejected.
 */
#include "lexicon/cryptomanager.h"

#include "platform/crypto.h"

#include <QDebug>
#include <QFile>

namespace {

platform::Bytes toBytes(const QByteArray& a)
{
    return platform::Bytes(a.begin(), a.end());
}

} // namespace

CryptoManager::CryptoManager(const QByteArray& keyBase64)
    : m_key(QByteArray::fromBase64(keyBase64))
{
    // Any decoded length other than 32 bytes ends here, and the key bytes are cleared.
    if (m_key.size() != int(platform::kAes256KeySize)) {
        qWarning() << "CryptoManager: invalid key size" << m_key.size() << "(expected 32)";
        m_key.clear();
        return;
    }
    m_valid = true;
}

QByteArray CryptoManager::decrypt(const QByteArray& container) const
{
    // A container shorter than 28 bytes cannot hold both a nonce and a tag, so it is refused
    // without calling the cipher.
    if (!m_valid || container.size() < int(platform::kGcmNonceSize + platform::kGcmTagSize))
        return QByteArray();
    platform::Bytes plain;
    const bool ok
        = platform::aesGcmOpen(toBytes(m_key), reinterpret_cast<const std::uint8_t*>(container.constData()),
                               std::size_t(container.size()), plain);
    QByteArray result
        = ok ? QByteArray(reinterpret_cast<const char*>(plain.data()), qsizetype(plain.size())) : QByteArray();
    // An empty plaintext looks the same as a failure here, so a sealed empty payload also warns
    // and returns empty.
    if (result.isEmpty())
        qWarning() << "CryptoManager: decryption failed";
    return result;
}

QJsonDocument CryptoManager::decryptJson(const QByteArray& container) const
{
    const QByteArray plain = decrypt(container);
    // A failed decryption yields a null document rather than a parse of empty bytes.
    return plain.isEmpty() ? QJsonDocument() : QJsonDocument::fromJson(plain);
}

QJsonDocument CryptoManager::readEncryptedJsonFile(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "CryptoManager: cannot open" << path;
        return QJsonDocument();
    }
    return decryptJson(file.readAll());
}

QByteArray CryptoManager::encrypt(const QByteArray& plain) const
{
    if (!m_valid)
        return QByteArray();
    platform::Bytes sealed;
    if (!platform::aesGcmSeal(toBytes(m_key), reinterpret_cast<const std::uint8_t*>(plain.constData()),
                              std::size_t(plain.size()), sealed))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(sealed.data()), qsizetype(sealed.size()));
}

QByteArray wordDataKey()
{
    // Surrounding whitespace is dropped, so a variable holding only whitespace falls back to the
    // built-in key.
    const QByteArray fromEnv = qgetenv("LUMO10K_WORD_DATA_KEY").trimmed();
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QByteArrayLiteral("x3C1nF7qTzJ0m9kqQy4lV2eWc8sR5uBhN6aDgP0iLtE=");
}
