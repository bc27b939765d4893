#pragma once
#include <QByteArray>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QSslCertificate;
class QUrl;

namespace lexicon {
// Certificate pinning shared by every HTTPS component.
//
// A peer is trusted exactly when the SHA-256 digest of its certificate, as 64
// upper-case hex digits, equals one of the two fingerprints fixed when the
// program was built: the dictionary server's (every component) and the update
// storage host's (the updater, for replies from that host). Nothing at run
// time can replace either. Normal chain verification does not matter: a
// pinned self-signed certificate is accepted, a valid public certificate that
// is not pinned is refused.
//
// installCertificatePinning(manager, variant) connects the manager's
// sslErrors and encrypted signals:
//   sslErrors  match -> reply->ignoreSslErrors(); mismatch -> warn, abort
//   encrypted  mismatch -> warn, abort (a match does nothing)
// An aborted reply finishes with an error and takes its owner's error path.
// The variant carries what differs between components: the two warning
// texts, whether the expected fingerprint is logged after the sslErrors
// warning, a hook that runs before the abort, and which replies use the
// storage host's pin. Use the ready-made variants below, e.g.
//
//   installCertificatePinning(network);                              // status, logout, presence, diagnostics
//   installCertificatePinning(network, PinningVariant::login());     // login and password reset
//   installCertificatePinning(network, PinningVariant::registration());
//   installCertificatePinning(network, PinningVariant::updater(isStorageUrl));
//
// A null manager is ignored. Install once per manager.
struct PinningVariant {
    QString sslErrorsWarning;
    QString encryptedWarning;
    // Adds the line "Expected:" with the fingerprint after the sslErrors warning.
    bool logExpectedPin = false;
    // Runs with the reply just before it is aborted.
    std::function<void(QNetworkReply*)> onMismatch;
    // True for URLs of the update storage host; those replies are checked
    // against its pin instead of the server's. Unset: always the server's pin.
    std::function<bool(const QUrl&)> usesStoragePin;

    // Session status and logout, presence poll, diagnostics upload.
    static PinningVariant generic();
    // The lookup client; it reports the mismatch through onMismatch.
    static PinningVariant lookup(std::function<void(QNetworkReply*)> onMismatch);
    // Login and password reset.
    static PinningVariant login();
    static PinningVariant registration();
    // Update check and download; `isStorageUrl` picks the storage host's pin.
    static PinningVariant updater(std::function<bool(const QUrl&)> isStorageUrl);
};

void installCertificatePinning(QNetworkAccessManager* manager);
void installCertificatePinning(QNetworkAccessManager* manager, const PinningVariant& variant);

// The built-in fingerprints (64 upper-case hex digits; empty when the build
// had none, which then matches nothing).
QByteArray builtInServerPin();
QByteArray builtInUpdateStoragePin();

// SHA-256 of the certificate as upper-case hex; empty for a null certificate.
QByteArray certificateFingerprint(const QSslCertificate& certificate);
// A null certificate or an empty pin never matches.
bool certificateMatchesPin(const QSslCertificate& certificate, const QByteArray& pin);

} // namespace lexicon
