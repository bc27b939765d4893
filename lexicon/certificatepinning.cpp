/*
 * Each installer hooks two network-manager signals with lambdas that keep a copy of the variant.
 * Per reply, a lambda picks the pin, compares the peer's SHA-256 fingerprint with it, and then
 * either lets the reply go on or warns, runs the variant's hook and aborts. The factory functions
 * only fill in the warnings, the logging flag and the hooks.
 */
#include "lexicon/certificatepinning.h"

#include "builtinpins.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

namespace lexicon {
namespace {

QByteArray pinFor(const PinningVariant& variant, const QNetworkReply* reply)
{
    // The storage pin is used only when the predicate is set and accepts this reply's URL. Every
    // other reply, including every reply from variants without a predicate, is checked against the
    // server pin.
    if (variant.usesStoragePin && variant.usesStoragePin(reply->url()))
        return builtInUpdateStoragePin();
    return builtInServerPin();
}

QSslCertificate peerCertificate(const QNetworkReply* reply, const QList<QSslError>& errors = {})
{
    QSslCertificate cert = reply->sslConfiguration().peerCertificate();
    // When the configuration holds no peer certificate, the first error that carries one stands
    // in. If no error carries one, the null certificate is returned, and it fails every pin.
    if (cert.isNull()) {
        // The first error about the peer names its certificate.
        for (const QSslError& error : errors) {
            if (!error.certificate().isNull())
                return error.certificate();
        }
    }
    return cert;
}

void refuse(const PinningVariant& variant, QNetworkReply* reply)
{
    if (variant.onMismatch)
        variant.onMismatch(reply);
    reply->abort();
}

} // namespace

PinningVariant PinningVariant::generic()
{
    PinningVariant v;
    v.sslErrorsWarning = QStringLiteral("SSL CERT PINNING FAILED (sslErrors) - possible MITM, abort");
    v.encryptedWarning = QStringLiteral("SSL CERT PINNING FAILED (encrypted) - possible MITM, abort");
    return v;
}

PinningVariant PinningVariant::lookup(std::function<void(QNetworkReply*)> onMismatch)
{
    PinningVariant v = generic();
    v.onMismatch = std::move(onMismatch);
    return v;
}

PinningVariant PinningVariant::login()
{
    PinningVariant v;
    v.sslErrorsWarning = QStringLiteral("SSL PIN MISMATCH (login) - possible MITM, abort");
    v.encryptedWarning = QStringLiteral("SSL PIN MISMATCH (login/encrypted) - possible MITM, abort");
    return v;
}

PinningVariant PinningVariant::registration()
{
    PinningVariant v;
    v.sslErrorsWarning = QStringLiteral("SSL PIN MISMATCH (register) - possible MITM, abort");
    v.encryptedWarning = QStringLiteral("SSL PIN MISMATCH (register/encrypted) - possible MITM, abort");
    return v;
}

PinningVariant PinningVariant::updater(std::function<bool(const QUrl&)> isStorageUrl)
{
    PinningVariant v;
    v.sslErrorsWarning = QStringLiteral("AppUpdater SSL CERT PINNING FAILED (sslErrors)!");
    v.encryptedWarning = QStringLiteral("AppUpdater SSL CERT PINNING FAILED (encrypted) - abort");
    v.logExpectedPin = true;
    v.usesStoragePin = std::move(isStorageUrl);
    return v;
}

void installCertificatePinning(QNetworkAccessManager* manager)
{
    installCertificatePinning(manager, PinningVariant::generic());
}

void installCertificatePinning(QNetworkAccessManager* manager, const PinningVariant& variant)
{
    if (!manager)
        return;
    // The variant is captured by value, so the handlers keep their own copy after the caller's
    // variant is gone; the manager is also the connection context.
    QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                     [variant](QNetworkReply* reply, const QList<QSslError>& errors) {
                         const QByteArray pin = pinFor(variant, reply);
                         if (certificateMatchesPin(peerCertificate(reply, errors), pin)) {
                             // Ignoring the errors lets the reply continue despite chain errors;
                             // the encrypted handler then checks the pin once more.
                             reply->ignoreSslErrors();
                             return;
                         }
                         qWarning().noquote() << variant.sslErrorsWarning;
                         if (variant.logExpectedPin)
                             qWarning().noquote() << "Expected:" << QString::fromLatin1(pin);
                         refuse(variant, reply);
                     });
    QObject::connect(manager, &QNetworkAccessManager::encrypted, manager, [variant](QNetworkReply* reply) {
        // The encrypted signal has no error list, so a connection whose chain verified cleanly is
        // still refused here when its certificate is not pinned.
        if (certificateMatchesPin(peerCertificate(reply), pinFor(variant, reply)))
            return;
        qWarning().noquote() << variant.encryptedWarning;
        refuse(variant, reply);
    });
}

QByteArray builtInServerPin()
{
    return QByteArrayLiteral(LUMO_BUILTIN_SERVER_PIN);
}

QByteArray builtInUpdateStoragePin()
{
    return QByteArrayLiteral(LUMO_BUILTIN_UPDATE_STORAGE_PIN);
}

QByteArray certificateFingerprint(const QSslCertificate& certificate)
{
    if (certificate.isNull())
        return QByteArray();
    return certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
}

bool certificateMatchesPin(const QSslCertificate& certificate, const QByteArray& pin)
{
    // A pin that is not exactly 64 characters, such as the empty one from a build without pins, is
    // refused before any hashing.
    if (pin.size() != 64)
        return false;
    const QByteArray actual = certificateFingerprint(certificate);
    // Bytes are compared exactly, so a lower-case pin never matches the upper-case fingerprint.
    return !actual.isEmpty() && actual == pin;
}

} // namespace lexicon
