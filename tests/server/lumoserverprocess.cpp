/*
 * Runs a real lumo_server binary for tests and talks to it over HTTPS. start creates a temporary
 * data directory, copies the pinned certificate, the keys and a root file into it, and imports a
 * fixture CSV. launch then starts the server on a system-chosen port and reads that port from its
 * log. restart and stop end the process but keep its output in m_log. Requests go through raw,
 * which accepts only the pinned certificate's SHA-256 fingerprint and opens sealed replies in the
 * same AES-GCM layout that seal writes.
 */
#include "lumoserverprocess.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Seals or opens in the layout nonce (12) | ciphertext | tag (16), under the SHA-256 of the UTF-8
// secret; if any OpenSSL step fails it returns an empty array.
QByteArray gcm(bool encrypt, const QByteArray& in, const QString& secret)
{
    const QByteArray key = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out;
    int len = 0;
    bool ok = false;
    if (encrypt) {
        QByteArray nonce(12, 0);
        RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
        // In GCM the ciphertext is as long as the input, so ct holds it followed by room for the
        // 16-byte tag.
        QByteArray ct(in.size() + 16, 0);
        ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.constData()),
                                reinterpret_cast<const unsigned char*>(nonce.constData()))
                == 1
            && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                                 reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()))
                == 1
            && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ct.data()) + len, &len) == 1
            && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, ct.data() + in.size()) == 1;
        // For example, a 10-byte input gives 12 + 10 + 16 = 38 bytes.
        out = nonce + ct;
    } else if (in.size() >= 28) {
        // 28 bytes, nonce plus tag, is the smallest envelope; shorter input skips decryption and
        // ends with an empty result.
        QByteArray tag = in.right(16);
        QByteArray pt(in.size() - 28, 0);
        // The first 12 bytes are the IV, and the bytes between them and the last 16 are the
        // ciphertext. The tag is set before DecryptFinal, which is where GCM checks it, so a wrong
        // secret or an altered byte leaves ok false.
        ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.constData()),
                                reinterpret_cast<const unsigned char*>(in.constData()))
                == 1
            && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(pt.data()), &len,
                                 reinterpret_cast<const unsigned char*>(in.constData()) + 12, int(pt.size()))
                == 1
            && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1
            && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(pt.data()) + len, &len) == 1;
        out = pt;
    }
    // The context is freed on every path, including an input too short to open.
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}

bool copyFile(const QString& from, const QString& to, QFileDevice::Permissions perms)
{
    // The old target is removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    // Permissions are set on the copy; the private keys get owner-only read and write.
    return QFile::setPermissions(to, perms);
}

} // namespace

QByteArray LumoServerProcess::seal(const QByteArray& plain, const QString& secret)
{
    return gcm(true, plain, secret);
}

QByteArray LumoServerProcess::open(const QByteArray& sealed, const QString& secret)
{
    return gcm(false, sealed, secret);
}

LumoServerProcess::LumoServerProcess() = default;

LumoServerProcess::~LumoServerProcess()
{
    stop();
}

QString LumoServerProcess::serverBinary()
{
    return QStringLiteral(LUMO_SERVER_BINARY);
}

QString LumoServerProcess::pinnedCertDir()
{
    return QStringLiteral(LUMO_SERVER_CERT_DIR);
}

// Returns the pinned certificate's SHA-256 digest as upper-case hex, or an empty string if the
// file is missing or holds no PEM certificate; raw compares each peer against this value.
QString LumoServerProcess::pinnedFingerprint()
{
    QFile f(pinnedCertDir() + QStringLiteral("/cert.pem"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QList<QSslCertificate> certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    if (certs.isEmpty())
        return QString();
    return QString::fromLatin1(certs.first().digest(QCryptographicHash::Sha256).toHex().toUpper());
}

QString LumoServerProcess::postgresFromEnv()
{
    return QString::fromLocal8Bit(qgetenv("LUMO_TEST_PG"));
}

QString LumoServerProcess::dataDir() const
{
    // Empty until start has created the temporary directory.
    return m_dir ? m_dir->path() : QString();
}

QString LumoServerProcess::outboxDir() const
{
    return dataDir() + QStringLiteral("/outbox");
}

QString LumoServerProcess::baseUrl() const
{
    // m_port is 0 before launch succeeds and after stop, so this URL is usable only while a server
    // is listening.
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

qint64 LumoServerProcess::processId() const
{
    // Returns 0 once the process has stopped, so no stale id is reported.
    return isRunning() ? m_process->processId() : 0;
}

bool LumoServerProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QStringList LumoServerProcess::serverArgs() const
{
    // import, launch and command all use these arguments, so every run of the binary sees the same
    // data directory and database.
    QStringList a {QStringLiteral("--data-dir"), dataDir()};
    if (!m_database.isEmpty())
        a << QStringLiteral("--database") << m_database;
    return a;
}

// Runs the binary once more against this instance's data. exitCode gets -1 after a 30 s timeout or
// a crash, and stdout is returned either way.
QByteArray LumoServerProcess::command(const QStringList& args, int* exitCode) const
{
    QProcess p;
    p.start(serverBinary(), args + serverArgs());
    const bool finished = p.waitForFinished(30000);
    if (!finished)
        p.kill();
    if (exitCode)
        *exitCode = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

bool LumoServerProcess::start(const Options& options)
{
    // Stopping first makes start safe to call again: any running server ends and the port resets
    // before a new directory is made.
    stop();
    m_error.clear();
    m_log.clear();
    m_options = options;
    // Replacing the unique_ptr destroys the previous QTemporaryDir, which removes it by default,
    // so each start begins with fresh data.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumo-server-test-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary data directory");
        return false;
    }
    // All three PEM files must copy, or start fails; the error names the command that creates them
    // in the pinned directory.
    const QString pinned = pinnedCertDir();
    if (!copyFile(pinned + QStringLiteral("/cert.pem"), dataDir() + QStringLiteral("/cert.pem"),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                      | QFileDevice::ReadOther)
        || !copyFile(pinned + QStringLiteral("/key.pem"), dataDir() + QStringLiteral("/key.pem"),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !copyFile(pinned + QStringLiteral("/diag_key.pem"), dataDir() + QStringLiteral("/diag_key.pem"),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_error = QStringLiteral("cannot copy the pinned cert.pem/key.pem/diag_key.pem from %1 (run lumo_server "
                                 "cert --data-dir %1)")
                      .arg(pinned);
        return false;
    }
    // A rootsFile of "none" means no wordroot.txt at all, and an empty one means the default
    // fixture.
    if (options.rootsFile != QLatin1String("none")) {
        const QString roots
            = options.rootsFile.isEmpty() ? QStringLiteral(LUMO_SERVER_ROOTS_FIXTURE) : options.rootsFile;
        if (!copyFile(roots, dataDir() + QStringLiteral("/wordroot.txt"),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            m_error = QStringLiteral("cannot copy the root file %1").arg(roots);
            return false;
        }
    }
    m_database = options.database;
    if (!m_database.isEmpty()) {
        // Each start gets its own schema, made from the time in ms plus a random number below
        // 1000000, so runs sharing one PostgreSQL database never see each other's tables.
        const QString schema = QStringLiteral("lumo_t%1_%2")
                                   .arg(QDateTime::currentMSecsSinceEpoch())
                                   .arg(QRandomGenerator::global()->bounded(1000000));
        m_database += m_database.contains(QLatin1String("://"))
            ? (m_database.contains(QLatin1Char('?')) ? QStringLiteral("&schema=") : QStringLiteral("?schema="))
                + schema
            : QStringLiteral(" schema=") + schema;
    }
    const QString fixture = options.fixtureCsv.isEmpty() ? QStringLiteral(LUMO_SERVER_FIXTURE) : options.fixtureCsv;
    // The import uses the same data directory and database as the server and merges its output,
    // for up to two minutes. Its output on success becomes the start of m_log.
    QProcess import;
    import.setProcessChannelMode(QProcess::MergedChannels);
    import.start(serverBinary(), QStringList {QStringLiteral("import"), fixture} + serverArgs());
    if (!import.waitForFinished(120000) || import.exitStatus() != QProcess::NormalExit || import.exitCode() != 0) {
        m_error = QStringLiteral("fixture import failed: %1").arg(QString::fromLocal8Bit(import.readAll()));
        return false;
    }
    m_log += QString::fromLocal8Bit(import.readAll());
    return launch();
}

// Needs an earlier start. It keeps the data directory and the database string, schema included, so
// stored data survives while the other options change.
bool LumoServerProcess::restart(const Options& options)
{
    if (!m_dir) {
        m_error = QStringLiteral("restart before start");
        return false;
    }
    if (m_process) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
        m_process->waitForFinished(5000);
        m_log += QString::fromLocal8Bit(m_process->readAll());
        m_process.reset();
    }
    Options o = options;
    // The database from start, already carrying its schema suffix, is kept; any database in the
    // new options is ignored.
    o.database = m_options.database;
    m_options = o;
    return launch();
}

bool LumoServerProcess::launch()
{
    const Options& o = m_options;
    // Port 0 lets the system choose a free port; the actual port is read back from the log below.
    QStringList args = serverArgs();
    args << QStringLiteral("--listen") << QStringLiteral("127.0.0.1") << QStringLiteral("--port")
         << QStringLiteral("0") << QStringLiteral("--threads") << QStringLiteral("8");
    // With serverChallengeDefaults set, no challenge flags are passed and the server's own
    // defaults apply.
    if (!o.serverChallengeDefaults)
        args << QStringLiteral("--challenge") << o.challenge << QStringLiteral("--challenge-kind")
             << o.challengeKind << QStringLiteral("--challenge-rate") << QString::number(o.challengeRate)
             << QStringLiteral("--challenge-min-conf") << QString::number(o.challengeMinConf)
             << QStringLiteral("--challenge-pass") << QString::number(o.challengePassSeconds)
             << QStringLiteral("--pow-difficulty") << QString::number(o.powDifficulty);
    args << QStringLiteral("--pbkdf2-iterations") << QString::number(o.pbkdf2Iterations)
         << QStringLiteral("--mail-per-ip-per-hour") << QString::number(o.mailPerIpPerHour)
         << QStringLiteral("--envelope-required")
         << (o.envelopeRequired ? QStringLiteral("1") : QStringLiteral("0")) << QStringLiteral("--outbox")
         << (o.outbox ? outboxDir() : QStringLiteral("none"));
    args << o.extraArgs;
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables are cleared from the inherited environment so the host's settings cannot
    // reach the server; the secret is then set only when the options carry one.
    env.remove(QStringLiteral("LUMO10K_API_SECRET"));
    env.remove(QStringLiteral("LUMO_SERVER_DATABASE"));
    if (!o.apiSecret.isEmpty())
        env.insert(QStringLiteral("LUMO10K_API_SECRET"), o.apiSecret); // kept out of the argument list
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(serverBinary(), args);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1").arg(serverBinary());
        return false;
    }
    static const QRegularExpression ready(QStringLiteral("listening on https://127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(30000);
    // m_log already holds the import output and, after a restart, earlier runs' output; searching
    // from here finds only this run's line.
    const int from = int(m_log.size()); // an earlier run's line must not count
    while (!deadline.hasExpired()) {
        // A server that exits fails at once with the whole log rather than after the 30 s
        // deadline.
        if (m_process->state() != QProcess::Running) {
            m_log += QString::fromLocal8Bit(m_process->readAll());
            m_error = QStringLiteral("lumo_server exited: %1").arg(m_log);
            return false;
        }
        // Each round waits at most 200 ms, so an exit and the deadline are checked often.
        m_process->waitForReadyRead(200);
        m_log += QString::fromLocal8Bit(m_process->readAll());
        const QRegularExpressionMatch m = ready.match(m_log, from);
        if (m.hasMatch()) {
            m_port = static_cast<quint16>(m.captured(1).toUInt());
            return true;
        }
    }
    m_error = QStringLiteral("lumo_server did not become ready: %1").arg(m_log);
    return false;
}

void LumoServerProcess::stop()
{
    if (m_process) {
        m_process->terminate();
        // terminate gets 10 s for a clean exit before kill. The last output is appended so the log
        // survives for cleanup to print on failure.
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_log += QString::fromLocal8Bit(m_process->readAll());
        m_process.reset();
    }
    // The port resets whether or not a process existed, so baseUrl no longer names a live server.
    m_port = 0;
}

// Outbox files are matched as *-<address>-*.eml using the trimmed, lower-cased address. The names
// are sorted and read from the last one backwards, and the first file with a six-digit "Your code"
// line wins; if none has one, an empty string is returned.
QString LumoServerProcess::lastMailCode(const QString& email) const
{
    QDir box(outboxDir());
    QStringList files
        = box.entryList({QStringLiteral("*-%1-*.eml").arg(email.trimmed().toLower())}, QDir::Files, QDir::Name);
    static const QRegularExpression code(QStringLiteral("Your code: (\\d{6})"));
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        QFile f(box.filePath(*it));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QRegularExpressionMatch m = code.match(QString::fromUtf8(f.readAll()));
        if (m.hasMatch())
            return m.captured(1);
    }
    return QString();
}

int LumoServerProcess::mailCount(const QString& email) const
{
    // Counts files with the same pattern as lastMailCode, without reading their contents.
    return int(QDir(outboxDir())
                   .entryList({QStringLiteral("*-%1-*.eml").arg(email.trimmed().toLower())}, QDir::Files)
                   .size());
}

// Follows the mail-code flow: it asks for a code, reads it from the outbox, then registers. It
// returns the token, or an empty string with m_error naming the failed step.
QString LumoServerProcess::createUser(const QString& email, const QString& password)
{
    Reply r = post(QStringLiteral("/api/v1/auth/register-code"), QJsonObject {{QStringLiteral("email"), email}});
    if (r.code() != 0) {
        m_error = QStringLiteral("register-code: %1 %2").arg(r.code()).arg(r.message() + r.transportError);
        return QString();
    }
    const QString code = lastMailCode(email);
    r = post(QStringLiteral("/api/v1/auth/register"),
             QJsonObject {{QStringLiteral("email"), email},
                          {QStringLiteral("password"), password},
                          {QStringLiteral("email_code"), code}});
    if (r.code() != 0) {
        m_error = QStringLiteral("register: %1 %2").arg(r.code()).arg(r.message() + r.transportError);
        return QString();
    }
    return r.data().value(QStringLiteral("token")).toString();
}

QString LumoServerProcess::login(const QString& email, const QString& password, const QString& clientType)
{
    QJsonObject body {{QStringLiteral("email"), email},
                      {QStringLiteral("password"), password},
                      {QStringLiteral("client_version"), QStringLiteral("2.1.1")}};
    // client_type is sent only when one is given.
    if (!clientType.isEmpty())
        body.insert(QStringLiteral("client_type"), clientType);
    const Reply r = post(QStringLiteral("/api/v1/auth/login"), body);
    if (r.code() != 0) {
        m_error = QStringLiteral("login: %1 %2").arg(r.code()).arg(r.message() + r.transportError);
        return QString();
    }
    return r.data().value(QStringLiteral("token")).toString();
}

LumoServerProcess::Reply LumoServerProcess::request(const QString& path, const QJsonObject* body,
                                                    const QString& token, bool seal)
{
    // Authorization carries the bare token, with no scheme in front.
    QHash<QByteArray, QByteArray> headers {
        {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", "Lumo10k/1.0"}};
    if (!token.isEmpty())
        headers.insert("Authorization", token.toUtf8());
    QByteArray bytes;
    if (body) {
        // The body is sent as indented JSON. Only when sealing is asked for and a secret is set is
        // it replaced by an envelope and marked X-Encrypted: 1; without a secret it goes out as
        // plain JSON.
        bytes = QJsonDocument(*body).toJson(QJsonDocument::Indented);
        if (seal && !m_options.apiSecret.isEmpty()) {
            bytes = gcm(true, bytes, m_options.apiSecret);
            headers.insert("X-Encrypted", "1");
        }
    }
    // A body makes the request a POST, and no body makes it a GET.
    return raw(body ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), path, bytes, headers);
}

LumoServerProcess::Reply LumoServerProcess::raw(const QByteArray& method, const QString& path,
                                                const QByteArray& body,
                                                const QHash<QByteArray, QByteArray>& headers)
{
    Reply out;
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(baseUrl() + path));
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        req.setRawHeader(it.key(), it.value());
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    req.setSslConfiguration(ssl);
    req.setTransferTimeout(30000);
    const QString pin = pinnedFingerprint();
    // Certificate errors are ignored only when the peer's SHA-256 digest equals the pinned one;
    // any other certificate leaves the request failed.
    QObject::connect(&nam, &QNetworkAccessManager::sslErrors, [pin](QNetworkReply* reply, const QList<QSslError>&) {
        const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
        if (!peer.isNull() && QString::fromLatin1(peer.digest(QCryptographicHash::Sha256).toHex().toUpper()) == pin)
            reply->ignoreSslErrors();
    });
    QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
    // A local event loop makes the call synchronous, and the 30 s transfer timeout bounds how long
    // it can run.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    out.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // transportError is set only when no HTTP status came back, so an HTTP error reply keeps its
    // status and body instead.
    if (reply->error() != QNetworkReply::NoError && out.httpStatus == 0)
        out.transportError = reply->errorString();
    out.body = reply->readAll();
    // A sealed reply is opened with this instance's secret. If opening fails, the raw body is kept
    // and sealed stays true.
    if (reply->rawHeader("X-Encrypted") == "1") {
        out.sealed = true;
        const QByteArray opened = gcm(false, out.body, m_options.apiSecret);
        if (!opened.isEmpty())
            out.body = opened;
    }
    // json stays empty unless the body parses as a JSON object.
    const QJsonDocument doc = QJsonDocument::fromJson(out.body);
    if (doc.isObject())
        out.json = doc.object();
    // The reply is deleted here, before the local manager goes out of scope.
    delete reply;
    return out;
}

int answerOf(const QString& question)
{
    // For example, "12 × 3 = ?" gives 36 and "12 + 3 = ?" gives 15; any other question gives -1.
    static const QRegularExpression re(QStringLiteral("^(\\d+) ([+×]) (\\d+) = \\?$"));
    const QRegularExpressionMatch m = re.match(question);
    if (!m.hasMatch())
        return -1;
    const int a = m.captured(1).toInt(), b = m.captured(3).toInt();
    return m.captured(2) == QLatin1String("+") ? a + b : a * b;
}

QString solvePow(const QString& nonce, int difficulty)
{
    // Tries counters 0, 1, 2… and returns the first whose SHA-256 of nonce plus counter, in hex,
    // starts with difficulty zeros; difficulty 2 needs a digest starting "00". After 50 million
    // tries it returns an empty string.
    const QByteArray zeros(difficulty, '0');
    for (qint64 i = 0; i < 50000000; ++i) {
        const QByteArray candidate = QByteArray::number(i);
        if (QCryptographicHash::hash(nonce.toUtf8() + candidate, QCryptographicHash::Sha256)
                .toHex()
                .startsWith(zeros))
            return QString::fromLatin1(candidate);
    }
    return QString();
}
