#pragma once
#include <QString>

namespace server {
// The server's own certificate, made here and nowhere else: created in the
// data directory when missing, by `lumo_server cert` or the first start (EC
// P-256, self-signed for 127.0.0.1 and localhost, key file mode 0600).
// Returns false with *error when the files can be neither read nor made.
bool ensureServerCertificate(const QString& dataDir, QString* error);

// SHA-256 over the certificate's DER bytes as 64 upper-case hex digits, the
// form the client pins; empty when the file is missing or unreadable.
QString certificateFingerprint(const QString& certPemPath);

} // namespace server
