#pragma once
#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

// The server's side of the sealed diagnostics upload: its RSA key pair and
// the opening of one blob (layout in protocol/diagblob.h).
namespace server {

// Creates the 2048-bit private key at `path` (PEM, mode 0600) when missing.
bool ensureDiagnosticsKey(const QString& path, QString* error);
// The key file's PEM text; empty when it is missing or unreadable.
std::string readDiagnosticsKey(const QString& path);
// The public modulus as 512 upper-case hex digits, the form the client build
// bakes in; empty when the key is missing or not a 2048-bit RSA key.
QString diagnosticsPublicKeyHex(const QString& path);

// The clear log slice inside `blob`, or nullopt when the blob is too short,
// has another tag, was wrapped under another key, fails its tag check, or
// would unpack to more than maxPlainBytes or to nothing.
std::optional<QByteArray> openDiagnosticsBlob(const std::string& privateKeyPem, const QByteArray& blob,
                                              int maxPlainBytes);

} // namespace server
