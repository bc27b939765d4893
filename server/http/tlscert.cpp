#include "server/http/tlscert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace server {
namespace {

// Wraps an OpenSSL free function as a stateless deleter, so the unique_ptr stays the size of a
// plain pointer.
template<typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The bytes are copied out, so the result outlives the memory BIO.
QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(n));
}

// The old file is removed and the new one opened with NewOnly, so opening fails if the file
// reappears between the two calls.
bool writePrivate(const QString& path, const QByteArray& bytes)
{
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // Narrow the mode before any key byte reaches the file.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return f.write(bytes) == bytes.size() && f.flush();
}

// Public, yet owner-only like everything else in the data directory.
bool writePublic(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // The permissions given to open() apply only when the file is created; an existing cert.pem is
    // truncated and keeps its mode.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return f.write(bytes) == bytes.size() && f.flush();
}

bool addExt(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, which the extensions of a self-signed
    // certificate need.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy, so the local extension is freed whatever the outcome.
    X509_EXTENSION_free(ext);
    return ok;
}

bool makeCertificate(const QString& certPath, const QString& keyPath, QString* error)
{
    PkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert) {
        *error = QStringLiteral("cannot generate a key");
        return false;
    }
    // 16 random bytes with the top bit cleared, so the serial is positive when read as a DER
    // integer.
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    // notBefore is set one hour back, so a client whose clock is slightly behind already accepts
    // the certificate; notAfter is 3650 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 3650);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("lumo_server"), -1,
                               -1, 0);
    // Issuer equals subject, so the certificate is self-signed.
    X509_set_issuer_name(cert.get(), name);
    // The subject alternative names carry the names clients check, while CA:FALSE and serverAuth
    // limit the certificate to a server leaf.
    if (!addExt(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
        || !addExt(cert.get(), NID_basic_constraints, "critical,CA:FALSE")
        || !addExt(cert.get(), NID_ext_key_usage, "serverAuth")
        || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        *error = QStringLiteral("cannot sign the certificate");
        return false;
    }
    BioPtr keyBio(BIO_new(BIO_s_mem())), certBio(BIO_new(BIO_s_mem()));
    // The key is written as unencrypted PEM, with no cipher and no passphrase.
    if (PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_X509(certBio.get(), cert.get()) != 1) {
        *error = QStringLiteral("cannot encode the certificate");
        return false;
    }
    // The key is written first. If writing the certificate then fails, the key stays, and the next
    // call to ensureServerCertificate rejects it as half a pair.
    if (!writePrivate(keyPath, bioBytes(keyBio.get())) || !writePublic(certPath, bioBytes(certBio.get()))) {
        *error = QStringLiteral("cannot write %1 or %2").arg(certPath, keyPath);
        return false;
    }
    return true;
}

} // namespace

bool ensureServerCertificate(const QString& dataDir, QString* error)
{
    if (!QDir().mkpath(dataDir)) {
        *error = QStringLiteral("cannot create %1").arg(dataDir);
        return false;
    }
    const QString certPath = dataDir + QStringLiteral("/cert.pem");
    const QString keyPath = dataDir + QStringLiteral("/key.pem");
    const bool haveCert = QFileInfo::exists(certPath), haveKey = QFileInfo::exists(keyPath);
    // An existing pair is kept as long as the certificate parses; the key is checked only later,
    // by HttpServer's TLS set-up.
    if (haveCert && haveKey) {
        if (certificateFingerprint(certPath).isEmpty()) {
            *error = QStringLiteral("%1 is not a readable certificate").arg(certPath);
            return false;
        }
        return true;
    }
    if (haveCert != haveKey) {
        // Half a pair would silently change the pinned fingerprint; the
        // operator decides which file is wrong.
        *error = QStringLiteral("only one of cert.pem and key.pem exists in %1").arg(dataDir);
        return false;
    }
    // Reached only when both files are missing.
    return makeCertificate(certPath, keyPath, error);
}

QString certificateFingerprint(const QString& certPemPath)
{
    QFile f(certPemPath);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // At most 1 MiB is read, and only the first certificate in the file is used.
    const QByteArray pem = f.read(1 << 20);
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        return QString();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-256 over the DER encoding gives 32 bytes, returned as 64 uppercase hex digits with no
    // separators.
    if (X509_digest(cert.get(), EVP_sha256(), md, &len) != 1)
        return QString();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(md), static_cast<int>(len)).toHex().toUpper());
}

} // namespace server
