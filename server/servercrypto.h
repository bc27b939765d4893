#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace server {
// Hashes and random values on the platform seam; password hashing on OpenSSL.
// The body envelope is protocol/envelope.h.
namespace servercrypto {

QByteArray sha256(const QByteArray& data);
QString sha256Hex(const QByteArray& data); // lower case
QString hmacSha256Hex(const QByteArray& key, const QByteArray& data); // lower case
QByteArray randomBytes(int n); // empty on failure
QString newToken(); // 256 random bits as 64 lower-case hex digits
QString newNonce(); // 128 random bits as hex
int randomInt(int lo, int hi); // inclusive, uniform

// "pbkdf2-sha256$ITER$SALT_B64$HASH_B64"; the iteration count travels with
// the hash so that raising it later keeps old hashes verifiable.
QString hashPassword(const QString& password, int iterations);
bool verifyPassword(const QString& password, const QString& stored);

// The secret in `path`, made from `bytes` random bytes on first use and
// readable by the owner only; empty with *error set when neither works.
constexpr int kSecretBytes = 32;
QByteArray loadOrCreateSecret(const QString& path, int bytes, QString* error);

bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// True when SHA-256(nonce + solution) as lower-case hex starts with
// `zeros` "0" characters.
bool powSolves(const QString& nonce, const QString& solution, int zeros);

} // namespace servercrypto

} // namespace server
