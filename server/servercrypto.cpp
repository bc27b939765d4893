/*
 * Wraps the platform hash and random sources in Qt types, and builds tokens, secret files,
 * password hashes and a proof-of-work check on top of them. Every random value comes from
 * randomBytes, which returns an empty array on failure, so each caller checks the length or
 * emptiness before using it. hashPassword writes a four-field '$'-separated string that
 * verifyPassword parses back, recomputes and compares through constantTimeEquals.
 */
#include "server/servercrypto.h"

#include "platform/crypto.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace server {
namespace servercrypto {

QByteArray sha256(const QByteArray& data)
{
    // The digest comes back as platform bytes and is copied into a QByteArray of the same length,
    // 32 bytes for SHA-256.
    const platform::Bytes digest
        = platform::sha256(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size()));
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

QString hmacSha256Hex(const QByteArray& key, const QByteArray& data)
{
    // Qt takes the message first and the key second, the reverse of this function's parameters.
    return QString::fromLatin1(QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256).toHex());
}

QByteArray loadOrCreateSecret(const QString& path, int bytes, QString* error)
{
    QFile file(path);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray secret = file.readAll();
            // A file longer than `bytes` is returned whole; a shorter or unreadable one sets the
            // error and gives an empty result.
            if (secret.size() >= bytes)
                return secret;
        }
        *error = QStringLiteral("%1 is not a readable secret of %2 bytes").arg(path).arg(bytes);
        return {};
    }
    // NewOnly makes the open fail if the file appeared after the exists check, so an existing
    // secret is never truncated.
    const QByteArray secret = randomBytes(bytes);
    // Created with owner-only permissions, never briefly readable by others.
    if (secret.size() != bytes
        || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(secret) != secret.size() || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        // Removing the path on any failure means a short or half-written secret is not picked up
        // by the next call.
        file.remove();
        return {};
    }
    return secret;
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    // A negative count or a generator failure both give an empty array, which callers use as the
    // failure signal.
    if (n < 0 || !platform::randomBytes(reinterpret_cast<std::uint8_t*>(out.data()), std::size_t(n)))
        return QByteArray();
    return out;
}

QString newToken()
{
    return QString::fromLatin1(randomBytes(32).toHex());
}

QString newNonce()
{
    return QString::fromLatin1(randomBytes(16).toHex());
}

int randomInt(int lo, int hi)
{
    // Rejection sampling keeps the result uniform. For lo=1, hi=6: span=6 and 0xFFFFFFFF % 6 = 3,
    // so limit=4294967292, a multiple of 6. Only draws below it are kept, so each of the six
    // residues occurs equally often.
    const quint32 span = static_cast<quint32>(hi - lo) + 1;
    const quint32 limit = 0xFFFFFFFFu - (0xFFFFFFFFu % span);
    for (;;) {
        const QByteArray b = randomBytes(4);
        // If the generator fails, lo is returned instead of looping forever.
        if (b.size() != 4)
            return lo;
        quint32 v = 0;
        memcpy(&v, b.constData(), 4);
        if (v < limit)
            return lo + static_cast<int>(v % span);
    }
}

static QByteArray pbkdf2(const QByteArray& pw, const QByteArray& salt, int iterations)
{
    QByteArray out(32, Qt::Uninitialized);
    // Derives a 32-byte key with HMAC-SHA256; any OpenSSL failure gives an empty array.
    if (PKCS5_PBKDF2_HMAC(pw.constData(), pw.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                          salt.size(), iterations, EVP_sha256(), out.size(),
                          reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        return QByteArray();
    return out;
}

QString hashPassword(const QString& password, int iterations)
{
    const QByteArray salt = randomBytes(16);
    const QByteArray dk = pbkdf2(password.toUtf8(), salt, iterations);
    // With a 16-byte salt and a 32-byte key, the result is "pbkdf2-sha256$<iterations>$" followed
    // by 24 base64 characters, "$", and 44 more.
    if (salt.isEmpty() || dk.isEmpty())
        return QString();
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(dk.toBase64()));
}

bool verifyPassword(const QString& password, const QString& stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    if (!ok || iterations < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray want = QByteArray::fromBase64(parts.at(3).toLatin1());
    const QByteArray got = pbkdf2(password.toUtf8(), salt, iterations);
    // An empty or undecodable stored hash never matches, because its length differs from the
    // 32-byte result.
    return !got.isEmpty() && constantTimeEquals(got, want);
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Only the lengths are compared with an early exit; equal-length contents go through
    // CRYPTO_memcmp, which reads every byte.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

bool powSolves(const QString& nonce, const QString& solution, int zeros)
{
    const QString hex = sha256Hex(nonce.toUtf8() + solution.toUtf8());
    // Each hex digit is four bits, so zeros=4 requires the first 16 bits of the digest to be zero,
    // about one attempt in 65536. Any value above 64, the digest's hex length, is rejected.
    if (zeros < 1 || zeros > hex.size())
        return false;
    for (int i = 0; i < zeros; ++i)
        if (hex.at(i) != QLatin1Char('0'))
            return false;
    return true;
}

} // namespace servercrypto

} // namespace server
