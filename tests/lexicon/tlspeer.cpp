/*
 * Serves scripted HTTP replies over TLS on a loopback port, and makes or loads the PEM
 * certificates such a server uses. The constructor's server takes each accepted socket and feeds
 * its bytes to onReadyRead, which cuts complete requests out of a per-socket buffer, records them,
 * and either answers at once or holds them until release() is called. answer() takes the next
 * queued reply, else asks the fallback, else sends a fixed 404 body. The testcerts functions run
 * the openssl tool to write key, certificate and extension files into a directory and then read
 * them back with load().
 */
#include "tlspeer.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>

TlsPeer::TlsPeer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    // Clients are not asked for certificates, so any client can complete the handshake.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(config);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (m_server->hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
            // A pending connection that is not a QSslSocket is skipped without being counted.
            if (!socket)
                continue;
            ++m_handshakes;
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QSslSocket::disconnected, this, [this, socket] {
                // The buffer is dropped with its socket, so a half-received request is lost on
                // disconnect.
                m_buffers.remove(socket);
                socket->deleteLater();
            });
            // Bytes that are already buffered when the handlers are connected are parsed now
            // rather than waiting for more data to arrive.
            if (socket->bytesAvailable() > 0)
                onReadyRead(socket);
        }
    });
}

TlsPeer::~TlsPeer() = default;

bool TlsPeer::listen()
{
    // Port 0 lets the system pick a free port, which url() reads back afterwards.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QString TlsPeer::url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort());
}

void TlsPeer::onReadyRead(QSslSocket* socket)
{
    const QByteArray chunk = socket->readAll();
    m_bytesReceived += chunk.size();
    QByteArray& buffer = m_buffers[socket];
    buffer += chunk;
    // One chunk may hold several requests, or only part of one. The loop handles each complete
    // request in turn and returns when the rest is incomplete.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        RecordedRequest request;
        // Lines split on '\n' keep their trailing '\r', which trimmed() removes from the request
        // line and from each header value.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // If content-length is missing or not a number, the body counts as empty. Example: a
        // 20-byte head ending at end=20 with "Content-Length: 3" needs 20+4+3=27 buffered bytes.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_requests.append(request);
        if (m_holding)
            m_held.append({socket, request});
        else
            answer(socket, request);
    }
}

void TlsPeer::release()
{
    m_holding = false;
    // The held list is copied and emptied first, so it is empty once release() returns. Sockets
    // that are null are skipped.
    const QList<Pending> held = m_held;
    m_held.clear();
    for (const Pending& pending : held) {
        if (pending.socket)
            answer(pending.socket, pending.request);
    }
}

void TlsPeer::answer(QSslSocket* socket, const RecordedRequest& request)
{
    ScriptedReply reply;
    // Queued replies are used in order, one per request, before the fallback is consulted.
    if (!m_queue.isEmpty())
        reply = m_queue.takeFirst();
    else if (m_fallback)
        reply = m_fallback(request);
    else
        reply.body = "{\"code\":404,\"message\":\"no script\",\"data\":{}}";
    // Any status other than 200 gets the reason phrase " Error". Content-Length is always the
    // exact size of the body.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.httpStatus)
        + (reply.httpStatus == 200 ? " OK" : " Error") + "\r\n" + "Content-Type: application/json\r\n"
        + "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (reply.flaggedEncrypted)
        head += "X-Encrypted: 1\r\n";
    head += "\r\n";
    socket->write(head + reply.body);
}

namespace testcerts {

Pair load(const QString& certPath, const QString& keyPath)
{
    Pair pair;
    QFile cert(certPath), key(keyPath);
    if (cert.open(QIODevice::ReadOnly))
        pair.certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
    if (key.open(QIODevice::ReadOnly)) {
        const QByteArray pem = key.readAll();
        // The key is tried as EC first, which make() produces, then as RSA. If both fail the pair
        // holds a null key.
        pair.key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (pair.key.isNull())
            pair.key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
    }
    return pair;
}

Pair make(const QString& directory, const QString& name, const Pair* ca, bool isCa)
{
    const QString cert = directory + QLatin1Char('/') + name + QStringLiteral(".pem");
    const QString key = directory + QLatin1Char('/') + name + QStringLiteral(".key");
    const QString ext = isCa ? QStringLiteral("basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n")
                             : QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                              "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    const QString extFile = directory + QLatin1Char('/') + name + QStringLiteral(".ext");
    QFile f(extFile);
    if (!f.open(QIODevice::WriteOnly))
        return Pair();
    f.write(ext.toUtf8());
    f.close();
    QStringList args;
    // With a CA, a fresh prime256v1 key and CSR are made, then signed using the CA pair written to
    // ca-signing files. Without one, the certificate is self-signed.
    if (ca) {
        const QString csr = directory + QLatin1Char('/') + name + QStringLiteral(".csr");
        const QString caCert = directory + QStringLiteral("/ca-signing.pem");
        const QString caKey = directory + QStringLiteral("/ca-signing.key");
        QFile c(caCert), k(caKey);
        if (!c.open(QIODevice::WriteOnly) || !k.open(QIODevice::WriteOnly))
            return Pair();
        c.write(ca->certificate.toPem());
        k.write(ca->key.toPem());
        c.close();
        k.close();
        if (QProcess::execute(QStringLiteral("openssl"),
                              {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-subj", "/CN=" + name, "-keyout", key, "-out", csr})
            != 0)
            return Pair();
        args
            = QStringList {"x509",  "-req", "-in",      csr,     "-CA",  caCert, "-CAkey", caKey, "-CAcreateserial",
                           "-days", "30",   "-extfile", extFile, "-out", cert};
    } else {
        args
            = QStringList {"req",    "-x509",   "-newkey", "ec",      "-pkeyopt",    "ec_paramgen_curve:prime256v1",
                           "-nodes", "-days",   "30",      "-subj",   "/CN=" + name, "-extensions",
                           "v3_ext", "-config", extFile,   "-keyout", key,           "-out",
                           cert};
        // req reads its extensions from a config section.
        QFile g(extFile);
        if (!g.open(QIODevice::WriteOnly))
            return Pair();
        // This overwrites the bare extension file with a config that req can read. g closes at the
        // end of the block, before openssl starts.
        g.write("[req]\ndistinguished_name=dn\n[dn]\n[v3_ext]\n" + ext.toUtf8());
    }
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"), args);
    // A run that takes more than a minute or fails yields an empty Pair.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return Pair();
    return load(cert, key);
}

Pair pinnedServerPair()
{
    const QString dir = QStringLiteral(LUMO_SERVER_CERT_DIR);
    return load(dir + QStringLiteral("/cert.pem"), dir + QStringLiteral("/key.pem"));
}

} // namespace testcerts
