/*
 * Holds the server half of the sealed diagnostics upload: creating and reading the RSA private key
 * file, exporting its modulus, opening a sealed blob, and the route that stores what the blob
 * holds. A blob is laid out as tag, then the RSA-OAEP-wrapped session key, then an AES-GCM
 * container whose contents are qCompress output. The route decodes base64, opens the blob with the
 * key held in m_diagPrivateKey, and hands the log to the store together with the per-user keep
 * count and a retention cutoff.
 */
#include "server/api/diagnostics.h"
#include "server/api/messages.h"

#include "platform/crypto.h"
#include "protocol/diagblob.h"
#include "protocol/jsonkeys.h"
#include "protocol/replies.h"
#include "server/api/api.h"
#include "server/store/store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QtEndian>

namespace server {

namespace blob = protocol::diagblob;

bool ensureDiagnosticsKey(const QString& path, QString* error)
{
    // An existing file is never overwritten. It passes only if its modulus has the expected size;
    // otherwise the error names the path.
    if (QFileInfo::exists(path)) {
        if (!diagnosticsPublicKeyHex(path).isEmpty())
            return true;
        *error = QStringLiteral("%1 is not a %2-bit RSA private key").arg(path).arg(blob::kRsaBits);
        return false;
    }
    std::string pem;
    if (!platform::rsaGenerateKeyPem(blob::kRsaBits, pem)) {
        *error = QStringLiteral("cannot generate the diagnostics key");
        return false;
    }
    // A missing parent directory is created first; if that fails, the open below reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Created with owner-only permissions, never briefly readable by others.
    QFile file(path);
    // NewOnly refuses a file that appeared after the exists check. On a short write or a failed
    // flush the partial file is removed, so a later start generates a new key instead of rejecting
    // a broken one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(pem.data(), qint64(pem.size())) != qint64(pem.size()) || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.remove();
        return false;
    }
    return true;
}

std::string readDiagnosticsKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();
    // The bytes are returned unchanged; the RSA calls decide whether they form a key.
    return std::string(pem.constData(), size_t(pem.size()));
}

QString diagnosticsPublicKeyHex(const QString& path)
{
    platform::Bytes modulus;
    // A 2048-bit key has a 256-byte modulus, which gives the 512 hex digits. An empty or
    // unparsable PEM yields an empty string.
    if (!platform::rsaModulus(readDiagnosticsKey(path), modulus) || modulus.size() != size_t(blob::kWrappedKeySize))
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(modulus.data()), int(modulus.size())).toHex().toUpper());
}

std::optional<QByteArray> openDiagnosticsBlob(const std::string& privateKeyPem, const QByteArray& sealed,
                                              int maxPlainBytes)
{
    // Length and tag are checked before any RSA work, so short or foreign input is rejected
    // cheaply.
    if (sealed.size() < blob::kMinSize || !sealed.startsWith(blob::kTag))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sealed.constData());
    platform::Bytes sessionKey;
    // The wrapped session key sits right after the tag. A decrypted key of any other length counts
    // as failure.
    if (!platform::rsaOaepSha256Decrypt(privateKeyPem, bytes + blob::kTagSize, size_t(blob::kWrappedKeySize),
                                        sessionKey)
        || sessionKey.size() != size_t(blob::kSessionKeySize))
        return std::nullopt;
    const int containerOffset = blob::kTagSize + blob::kWrappedKeySize;
    platform::Bytes compressed;
    // Everything after the tag and the wrapped key is the GCM container, and a failed
    // authentication rejects the blob.
    if (!platform::aesGcmOpen(sessionKey, bytes + containerOffset, size_t(sealed.size() - containerOffset),
                              compressed))
        return std::nullopt;
    // qCompress leads with the unpacked length; a small blob must not be
    // allowed to claim gigabytes.
    if (compressed.size() < 5)
        return std::nullopt;
    // The first four bytes, big-endian, hold the length qCompress recorded. With a 4 MiB limit, a
    // claim of 3 MiB goes on, while a claim of 5 MiB is refused before qUncompress allocates
    // anything.
    const quint32 declared = qFromBigEndian<quint32>(compressed.data());
    if (declared == 0 || declared > quint32(maxPlainBytes))
        return std::nullopt;
    const QByteArray plain = qUncompress(compressed.data(), qsizetype(compressed.size()));
    // The unpacked size must match the recorded length exactly.
    if (plain.isEmpty() || plain.size() != qsizetype(declared))
        return std::nullopt;
    return plain;
}

namespace {

// 86400000 ms, used to turn retention days into a cutoff time.
constexpr qint64 kDayMs = 24 * 3600 * 1000;
// A client keeps at most 2 MiB of unsent log; twice that leaves room.
constexpr int kMaxLogBytes = 4 * 1024 * 1024;

} // namespace

QJsonObject Api::diagnostics(const ApiRequest& r, const QJsonObject& body)
{
    namespace key = protocol::key;
    namespace code = protocol::code;
    const qint64 user = sessionUser(r);
    if (user <= 0)
        return fail(code::kInvalidToken, protocol::message::kInvalidToken);
    const QJsonValue blobValue = body.value(key::kBlob);
    if (blobValue.isUndefined())
        return ok(); // a heartbeat alone; sessionUser has noted the visit
    if (!blobValue.isString())
        return fail(code::kBadRequest, message::kFieldNotText.arg(QLatin1String("blob")));
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        blobValue.toString().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return fail(code::kBadRequest, message::kBlobNotBase64);
    // The key is checked after the input, so malformed input is still answered as a bad request.
    if (m_diagPrivateKey.empty())
        return fail(code::kInternalError, message::kDiagnosticsKeyMissing);
    const std::optional<QByteArray> log = server::openDiagnosticsBlob(m_diagPrivateKey, *decoded, kMaxLogBytes);
    if (!log)
        return fail(code::kBadRequest, message::kCannotOpenDiagnostics);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The version text is cut to 32 characters. With 30 retention days the cutoff is now -
    // 2592000000 ms.
    if (!m_store.putDiagUpload(user, now, body.value(key::kVersion).toString().left(32), *log,
                               m_config.diagKeepPerUser, now - qint64(m_config.diagRetentionDays) * kDayMs))
        return fail(code::kInternalError, message::kInternalError);
    return ok();
}

} // namespace server
