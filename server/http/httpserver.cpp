#include "server/http/httpserver.h"

#include "server/api/api.h"
#include "server/serverconfig.h"

#include <QDebug>
#include <QFile>

#include <httplib.h>
#include <openssl/ssl.h>

namespace server {
struct HttpServer::Impl {
    const ServerConfig& config;
    Api& api;
    std::unique_ptr<httplib::SSLServer> server;
    Impl(const ServerConfig& c, Api& a)
        : config(c)
        , api(a)
    {
    }
};

namespace {

void sendJson(httplib::Response& res, int status, const QByteArray& body, bool encrypted,
              const QByteArray& contentType = QByteArray())
{
    res.status = status;
    if (encrypted)
        res.set_header("X-Encrypted", "1");
    res.set_content(body.constData(), static_cast<size_t>(body.size()),
                    contentType.isEmpty() ? "application/json" : contentType.constData());
}

} // namespace

HttpServer::HttpServer(const ServerConfig& config, Api& api)
    : d(std::make_unique<Impl>(config, api))
{
    const QByteArray cert = QFile::encodeName(config.dataDir + QStringLiteral("/cert.pem"));
    const QByteArray key = QFile::encodeName(config.dataDir + QStringLiteral("/key.pem"));
    d->server = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        // TLS 1.2 only with forward secrecy and AEAD; TLS 1.3 suites are all so.
        return SSL_CTX_set_cipher_list(&ctx, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1
            && SSL_CTX_use_certificate_chain_file(&ctx, cert.constData()) == 1
            && SSL_CTX_use_PrivateKey_file(&ctx, key.constData(), SSL_FILETYPE_PEM) == 1
            && SSL_CTX_check_private_key(&ctx) == 1;
    });
    httplib::SSLServer& s = *d->server;
    const int threads = config.threads;
    s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // Bodies beyond every route's limit are skipped unread; Api::handle holds
    // each route to its own.
    s.set_payload_max_length(static_cast<size_t>(api.largestBodyBytes()));
    s.set_tcp_nodelay(true); // small replies on keep-alive would otherwise wait for delayed ACKs
    s.set_keep_alive_max_count(10000);
    s.set_keep_alive_timeout(30);
    s.set_read_timeout(15, 0);
    s.set_write_timeout(15, 0);

    for (const Api::Route& route : api.routes()) {
        auto handler = [this, route](const httplib::Request& req, httplib::Response& res) {
            ApiRequest r;
            r.method = route.method;
            r.path = route.path;
            for (const auto& h : req.headers)
                r.headers.insert(QString::fromStdString(h.first).toLower(), QString::fromStdString(h.second));
            r.body = QByteArray(req.body.data(), static_cast<int>(req.body.size()));
            r.remoteAddr = QString::fromStdString(req.remote_addr);
            for (const auto& p : req.params)
                r.query.insert(QString::fromStdString(p.first), QString::fromStdString(p.second));
            const ApiReply reply = d->api.handle(route, r);
            sendJson(res, reply.httpStatus, reply.body, reply.encrypted, reply.contentType);
        };
        const std::string path = route.path.toStdString();
        if (route.method == QLatin1String("GET"))
            s.Get(path, handler);
        else
            s.Post(path, handler);
    }
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        QString message = QStringLiteral("request failed");
        if (res.status == 404)
            message = QStringLiteral("no such endpoint");
        else if (res.status == 413)
            message = QStringLiteral("request body too large");
        else if (res.status == 400)
            message = QStringLiteral("bad request");
        sendJson(res, res.status, Api::errorBody(res.status, message), false);
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendJson(res, 500, Api::errorBody(500, QStringLiteral("internal error")), false);
    });
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(QString* error)
{
    if (!d->server->is_valid()) {
        *error = QStringLiteral("TLS set-up failed: cannot use cert.pem/key.pem in %1").arg(d->config.dataDir);
        return -1;
    }
    const std::string host = d->config.listenAddress.toStdString();
    int port = d->config.port;
    if (port == 0) {
        port = d->server->bind_to_any_port(host);
    } else if (!d->server->bind_to_port(host, port)) {
        port = -1;
    }
    if (port <= 0) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(d->config.listenAddress).arg(d->config.port);
        return -1;
    }
    return port;
}

void HttpServer::run()
{
    d->server->listen_after_bind();
}

void HttpServer::stop()
{
    d->server->stop();
}

} // namespace server
