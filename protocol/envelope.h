#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// The body envelope of the lookup side, flagged by the header
// header::kEncrypted (protocol/endpoints.h): AES-256-GCM under SHA-256 of
// the secret's UTF-8 bytes, laid out nonce (12) | ciphertext | tag (16),
// raw bytes, no associated data — the layout of the sealed data files.
namespace protocol {

// A fresh random nonce each call. Empty when the secret or the body is empty
// or sealing fails.
QByteArray sealEnvelope(const QString& secret, const QByteArray& plain);
// The opened body; nothing when the secret is empty, the data is shorter
// than 28 bytes or fails the tag check.
std::optional<QByteArray> openEnvelope(const QString& secret, const QByteArray& sealed);

} // namespace protocol
