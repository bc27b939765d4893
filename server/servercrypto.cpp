#include "server/servercrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/crypto.h>

namespace servercrypto {

QByteArray sha256(const QByteArray& data)
{
    unsigned char out[32];
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &len, EVP_sha256(), nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(len));
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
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
    const quint32 span = static_cast<quint32>(hi - lo) + 1;
    const quint32 limit = 0xFFFFFFFFu - (0xFFFFFFFFu % span);
    for (;;) {
        const QByteArray b = randomBytes(4);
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
    if (PKCS5_PBKDF2_HMAC(pw.constData(), pw.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                          salt.size(), iterations, EVP_sha256(), out.size(),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return QByteArray();
    return out;
}

QString hashPassword(const QString& password, int iterations)
{
    const QByteArray salt = randomBytes(16);
    const QByteArray dk = pbkdf2(password.toUtf8(), salt, iterations);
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
    return !got.isEmpty() && constantTimeEquals(got, want);
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

QByteArray sealEnvelope(const QByteArray& plain, const QString& secret)
{
    const QByteArray key = sha256(secret.toUtf8());
    const QByteArray nonce = randomBytes(12);
    if (key.size() != 32 || nonce.size() != 12)
        return QByteArray();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return QByteArray();
    QByteArray out = nonce;
    out.resize(12 + plain.size() + 16);
    int len = 0, total = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.constData()),
                                 reinterpret_cast<const unsigned char*>(nonce.constData())) == 1;
    auto* dst = reinterpret_cast<unsigned char*>(out.data()) + 12;
    ok = ok && EVP_EncryptUpdate(ctx, dst, &len, reinterpret_cast<const unsigned char*>(plain.constData()), plain.size()) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, dst + total, &len) == 1;
    total += len;
    ok = ok && total == plain.size()
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, dst + total) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}

QByteArray openEnvelope(const QByteArray& sealed, const QString& secret, bool* ok)
{
    *ok = false;
    if (sealed.size() < 28 || secret.isEmpty())
        return QByteArray();
    const QByteArray key = sha256(secret.toUtf8());
    const int clen = sealed.size() - 28;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return QByteArray();
    QByteArray out(clen, Qt::Uninitialized);
    QByteArray tag = sealed.right(16);
    int len = 0;
    const auto* src = reinterpret_cast<const unsigned char*>(sealed.constData());
    bool good = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.constData()), src) == 1;
    good = good && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, src + 12, clen) == 1;
    good = good && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
    int fin = 0;
    good = good && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!good)
        return QByteArray();
    *ok = true;
    return out;
}

bool powSolves(const QString& nonce, const QString& solution, int zeros)
{
    const QString hex = sha256Hex(nonce.toUtf8() + solution.toUtf8());
    if (zeros < 1 || zeros > hex.size())
        return false;
    for (int i = 0; i < zeros; ++i)
        if (hex.at(i) != QLatin1Char('0'))
            return false;
    return true;
}

} // namespace servercrypto
