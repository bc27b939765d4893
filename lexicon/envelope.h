#pragma once
#include <QByteArray>
#include <QString>

// The body envelope of the lookup side: AES-256-GCM under SHA-256 of the
// UTF-8 secret, laid out nonce (12) | ciphertext | tag (16), raw bytes.

// Empty when the secret or the body is empty, or sealing fails.
QByteArray sealEnvelope(const QString& secret, const QByteArray& plain);
// The opened body; the bytes as given when the secret is empty, the body is
// shorter than 28 bytes or it does not open.
QByteArray openEnvelope(const QString& secret, const QByteArray& body);
