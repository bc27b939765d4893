/*
 * Serves the Api over HTTPS with Boost.Beast. Listener owns the TLS context, the route table, the
 * acceptor, a few I/O threads and a worker pool. A Connection takes one socket through the
 * handshake, header read, limit checks, body read, dispatch and reply, then loops for keep-alive
 * or shuts down. Each connection runs on its own strand, keeps itself alive through the
 * shared_from_this copies held by its pending handlers, and frees its per-address slot in its
 * destructor. Handlers that may block run on the worker pool and post their reply back to the
 * connection's strand.
 */
#include "server/http/httpserver.h"
#include "server/api/messages.h"

#include "server/api/api.h"
#include "server/serverconfig.h"

#include <QDebug>
#include <QFile>
#include <QUrlQuery>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace server {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;

// Twice what a client sends with a long token; far below what an
// unbounded header block would let a sender pin.
constexpr std::uint32_t kHeaderBytes = 16 * 1024;
// Fields are counted after parsing, and a request with more than this many is refused with 431,
// the same as an oversized header block.
constexpr int kHeaderFields = 64;
// This deadline covers the whole body and is set once when the body read starts, not once per
// read.
constexpr auto kBodyTimeout = std::chrono::seconds(60);
constexpr auto kWriteTimeout = std::chrono::seconds(15);
// After an early refusal the rest of the request is read and dropped for a
// moment, so that the sender sees the reply rather than a reset; never more.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
// Upper bound on the bytes thrown away while lingering; reaching it closes the connection at once.
constexpr std::size_t kLingerBytes = 1024 * 1024;

// Beast reports every HTTP parse failure in one error category, so comparing category addresses
// against any of its codes (bad_method here) catches them all, while socket and TLS errors fall in
// other categories. body_limit and header_limit share this category, which is why callers test for
// them first.
bool isParseError(const beast::error_code& ec)
{
    return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

// ASCII case-insensitive comparison; the unsigned char cast keeps tolower defined for bytes above
// 127.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// How many connections each remote address holds; one address cannot take
// the sockets and memory that every other client needs.
class AddressLimit {
public:
    explicit AddressLimit(int perAddress)
        : m_perAddress(perAddress)
    {
    }
    // Returns false once the address already holds perAddress connections; with a limit of 8, the
    // ninth concurrent connection is turned away.
    bool acquire(const std::string& address)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        int& held = m_held[address];
        if (held >= m_perAddress)
            return false;
        ++held;
        return true;
    }
    // Entries are erased when they reach zero, so the map holds only addresses with open
    // connections; an unknown address is ignored.
    void release(const std::string& address)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_held.find(address);
        if (it != m_held.end() && --it->second <= 0)
            m_held.erase(it);
    }

private:
    const int m_perAddress;
    std::mutex m_mutex;
    std::unordered_map<std::string, int> m_held;
};

// Every Connection keeps a reference to this object, so it must outlive them all.
struct Listener {
    const ServerConfig& config;
    Api& api;
    AddressLimit addressLimit;
    // Keys join the method, one space and the path, built the same way in HttpServer's constructor
    // and in onHeader; values point to the Api's route entries.
    std::unordered_map<std::string, const Api::Route*> routes; // "METHOD /path"
    asio::ssl::context tls {asio::ssl::context::tls_server};
    // Set by HttpServer's constructor; bind() refuses to listen while it is false.
    bool tlsReady = false;
    // Socket reads, writes and handshakes: a few threads that never block.
    asio::io_context io;
    tcp::acceptor acceptor {io};
    // Delays re-arming the accept after an accept error.
    asio::steady_timer acceptRetry {io};
    // Handlers that wait on the database or hash passwords: they can fill
    // this pool, never the threads above.
    asio::thread_pool workers;
    // Replaced in the constructor by hardware_concurrency clamped to the range 2 to 4, so a
    // reported 0 or 1 still gives 2.
    int ioThreads = 2;

    Listener(const ServerConfig& c, Api& a)
        : config(c)
        , api(a)
        , addressLimit(c.connectionsPerAddress)
        , workers(static_cast<std::size_t>(c.threads))
    {
        ioThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
    }

    void accept();
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The socket is wrapped in the TLS stream. The caller acquired the address slot before
    // construction, and the destructor releases it.
    Connection(tcp::socket&& socket, Listener& server, std::string address)
        : m_stream(std::move(socket), server.tls)
        , m_server(server)
        , m_address(std::move(address))
    {
    }
    // Runs when the last pending handler drops its shared_from_this copy, so the slot is freed
    // exactly when the connection's work ends.
    ~Connection() { m_server.addressLimit.release(m_address); }

    void start()
    {
        // Moves onto the socket's strand executor before any I/O, because start() is called from
        // the acceptor's handler.
        asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->handshake(); });
    }

private:
    void handshake()
    {
        // One deadline covers the handshake and the first request's headers.
        lowest().expires_after(std::chrono::seconds(m_server.config.headerTimeoutSeconds));
        m_stream.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
            // Without a completed handshake no HTTP reply can be sent, so a failure just closes.
            if (ec)
                return self->close();
            self->readHeader(true);
        });
    }

    void readHeader(bool first)
    {
        // Later requests on a kept-alive connection get the idle timeout; the first request keeps
        // the deadline set at the handshake.
        if (!first)
            lowest().expires_after(std::chrono::seconds(m_server.config.idleTimeoutSeconds));
        // A Beast parser handles one message, so each request gets a fresh one; m_buffer carries
        // over any bytes already read past the previous request.
        m_parser.emplace();
        m_parser->header_limit(kHeaderBytes);
        // Content-Length over every route's limit fails here, unread.
        m_parser->body_limit(static_cast<std::uint64_t>(m_server.api.largestBodyBytes()));
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        // The limit codes are tested before isParseError because they belong to the same category
        // and would otherwise be answered with 400.
        if (ec == http::error::body_limit)
            return refuse(413, message::kBodyTooLarge);
        if (ec == http::error::header_limit)
            return refuse(431, message::kHeaderTooLarge);
        if (isParseError(ec))
            return refuse(400, message::kBadRequest);
        if (ec)
            return close(); // the peer left, or the deadline passed
        const http::request<http::string_body>& req = m_parser->get();
        // The header bytes fit and parsing succeeded, yet 65 or more fields are still refused
        // here.
        if (std::distance(req.begin(), req.end()) > kHeaderFields)
            return refuse(431, message::kHeaderTooLarge);

        std::string_view target(req.target().data(), req.target().size());
        // The query string is not part of the route key; dispatch() parses it separately.
        target = target.substr(0, target.find('?'));
        std::string key(req.method_string().data(), req.method_string().size());
        key.append(1, ' ').append(target);
        const auto route = m_server.routes.find(key);
        if (route == m_server.routes.end())
            return refuse(404, message::kNoSuchEndpoint);
        m_route = route->second;

        // Encoded bodies are refused, not inflated: no client of ours sends
        // one, and a small one can expand without bound.
        const auto encoding = req.find(http::field::content_encoding);
        // identity is the only content coding accepted.
        if (encoding != req.end() && !equalsNoCase(encoding->value().to_string(), "identity"))
            return refuse(415, message::kEncodingRefused);
        const auto transfer = req.find(http::field::transfer_encoding);
        // Transfer-Encoding passes only when it is exactly chunked, so a value such as "gzip,
        // chunked" is refused; Beast removes the chunk framing itself.
        if (transfer != req.end() && !equalsNoCase(transfer->value().to_string(), "chunked"))
            return refuse(415, message::kEncodingRefused);

        // A route's positive maxBodyBytes overrides the server-wide default, and 0 or less falls
        // back to it. For example, a route limit of 4096 with a Content-Length of 5000 gives 413
        // here even if the default is larger.
        const int routeLimit = m_route->maxBodyBytes > 0 ? m_route->maxBodyBytes : m_server.config.maxBodyBytes;
        const boost::optional<std::uint64_t> declared = m_parser->content_length();
        if (declared && *declared > static_cast<std::uint64_t>(routeLimit))
            return refuse(413, message::kBodyTooLarge);
        // A chunked body is counted as it arrives and cut at the same limit.
        m_parser->body_limit(static_cast<std::uint64_t>(routeLimit));

        // A request without a body is complete once its headers are parsed.
        if (m_parser->is_done())
            return dispatch();
        // A client waiting for 100 Continue is told to send its body only after the route and
        // limit checks passed. The response lives in the shared_ptr captured by the completion
        // handler until the write ends.
        if (equalsNoCase(req[http::field::expect].to_string(), "100-continue")) {
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            lowest().expires_after(kWriteTimeout);
            return http::async_write(m_stream, *cont,
                                     [self = shared_from_this(), cont](beast::error_code writeError, std::size_t) {
                                         if (writeError)
                                             return self->close();
                                         self->readBody();
                                     });
        }
        readBody();
    }

    void readBody()
    {
        // One deadline for the whole body, however many chunks it arrives in.
        lowest().expires_after(kBodyTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec == http::error::body_limit)
                                 return self->refuse(413, message::kBodyTooLarge);
                             if (isParseError(ec))
                                 return self->refuse(400, message::kBadRequest);
                             if (ec)
                                 return self->close();
                             self->dispatch();
                         });
    }

    void dispatch()
    {
        // release() hands over the parsed message, and the parser is then discarded until
        // readHeader makes the next one.
        http::request<http::string_body> req = m_parser->release();
        m_parser.reset();
        ApiRequest request;
        request.method = m_route->method;
        request.path = m_route->path;
        // Header names are lowercased so Api code can look them up in one spelling; names are
        // decoded as Latin-1 and values as UTF-8.
        for (const auto& field : req)
            request.headers.insert(
                QString::fromLatin1(field.name_string().data(), int(field.name_string().size())).toLower(),
                QString::fromUtf8(field.value().data(), int(field.value().size())));
        // The route limit is an int, so the body size always fits this int conversion.
        request.body = QByteArray(req.body().data(), int(req.body().size()));
        request.remoteAddr = QString::fromStdString(m_address);
        const std::string_view target(req.target().data(), req.target().size());
        if (const std::size_t mark = target.find('?'); mark != std::string_view::npos) {
            // Query items are fully percent-decoded; a target of /x?name=a%2Fb yields the item
            // name with the value a/b.
            const QUrlQuery query(QString::fromUtf8(target.data() + mark + 1, int(target.size() - mark - 1)));
            for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
                request.query.insert(name, value);
        }
        // Read now, because req goes out of scope before the reply is written.
        const bool keepAlive = req.keep_alive();
        // Lookups answered from memory skip the hand-over to a worker and back.
        if (const std::optional<ApiReply> quick = m_server.api.handleWithoutWaiting(*m_route, request))
            return send(*quick, keepAlive);
        lowest().expires_never(); // the handler's time is the worker pool's business
        // The closure shares ownership of the connection, so it lives until the reply is posted
        // back; an exception from a handler becomes an unencrypted 500 JSON reply.
        asio::post(m_server.workers, [self = shared_from_this(), request = std::move(request), keepAlive] {
            ApiReply reply;
            try {
                reply = self->m_server.api.handle(*self->m_route, request);
            } catch (...) {
                reply.httpStatus = 500;
                reply.body = Api::errorBody(500, message::kInternalError);
                reply.encrypted = false;
            }
            // The reply returns to the connection's strand, since the stream is used only from
            // there.
            asio::post(self->m_stream.get_executor(),
                       [self, reply = std::move(reply), keepAlive] { self->send(reply, keepAlive); });
        });
    }

    // An error reply before the request was read whole; the connection
    // closes after it.
    void refuse(int status, const QString& message)
    {
        // Dropping the parser abandons the partly read request; keep-alive is off, so the
        // connection ends after this reply, by way of drain.
        m_parser.reset();
        ApiReply reply;
        reply.httpStatus = status;
        reply.body = Api::errorBody(status, message);
        send(reply, false, true);
    }

    void send(const ApiReply& reply, bool keepAlive, bool linger = false)
    {
        // m_response is reused across keep-alive requests and must stay alive during the async
        // write, so it is reset here rather than made locally.
        m_response = {};
        m_response.version(11);
        m_response.result(static_cast<unsigned>(reply.httpStatus));
        // An empty contentType means JSON.
        m_response.set(http::field::content_type,
                       reply.contentType.isEmpty() ? beast::string_view("application/json")
                                                   : beast::string_view(reply.contentType.constData(),
                                                                        std::size_t(reply.contentType.size())));
        // Marks bodies the Api has encrypted, so the client knows to open them.
        if (reply.encrypted)
            m_response.set("X-Encrypted", "1");
        m_response.body().assign(reply.body.constData(), static_cast<std::size_t>(reply.body.size()));
        m_response.keep_alive(keepAlive);
        // Sets Content-Length from the body.
        m_response.prepare_payload();
        lowest().expires_after(kWriteTimeout);
        http::async_write(m_stream, m_response,
                          [self = shared_from_this(), keepAlive, linger](beast::error_code ec, std::size_t) {
                              if (ec)
                                  return self->close();
                              // Keep-alive loops back to the next request. Otherwise, a refused
                              // request is drained and a normal one ends with a TLS shutdown.
                              if (keepAlive)
                                  return self->readHeader(false);
                              if (linger)
                                  return self->drain(0);
                              self->shutdown();
                          });
    }

    // Reads and throws away what the client still sends, so its write can complete and it can read
    // the refusal. The 2-second deadline is set only on the first call, so it bounds the whole
    // drain, and 1 MiB of dropped bytes also ends it.
    void drain(std::size_t dropped)
    {
        if (dropped == 0)
            lowest().expires_after(kLingerTimeout);
        if (dropped >= kLingerBytes)
            return close();
        m_stream.async_read_some(asio::buffer(m_drain),
                                 [self = shared_from_this(), dropped](beast::error_code ec, std::size_t n) {
                                     if (ec)
                                         return self->close();
                                     self->drain(dropped + n);
                                 });
    }

    // Sends the TLS close_notify and waits at most 2 seconds for the peer, then closes in every
    // case.
    void shutdown()
    {
        lowest().expires_after(std::chrono::seconds(2));
        m_stream.async_shutdown([self = shared_from_this()](beast::error_code) { self->close(); });
    }

    // Errors are ignored because the socket may already be closed; closing also cancels pending
    // operations, whose handlers then drop their references.
    void close()
    {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    // The TCP layer beneath TLS, which holds the deadlines.
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(m_stream); }

    Stream m_stream;
    Listener& m_server;
    const std::string m_address;
    beast::flat_buffer m_buffer;
    // Empty between requests: reset once a request is dispatched and after a refusal.
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_response;
    // Points into the Listener's route table; set in onHeader and read in dispatch and in the
    // worker.
    const Api::Route* m_route = nullptr;
    // Scratch space for drain; its contents are never read.
    std::array<char, 16 * 1024> m_drain;
};

void Listener::accept()
{
    // Each accepted socket gets its own strand, which serialises that connection's handlers across
    // the I/O threads.
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        // Cancellation or a closed acceptor, as left by stop(), ends the accept loop for good.
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, most likely: wait for connections to end
            // rather than spin.
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](beast::error_code waitError) {
                if (!waitError)
                    accept();
            });
            return;
        }
        beast::error_code addressError;
        const tcp::endpoint peer = socket.remote_endpoint(addressError);
        // A socket whose peer address cannot be read is closed without being counted.
        std::string address = addressError ? std::string() : peer.address().to_string();
        if (!addressError && addressLimit.acquire(address)) {
            // Disables Nagle's algorithm so small replies go out at once; an error here is
            // ignored.
            socket.set_option(tcp::no_delay(true), addressError);
            std::make_shared<Connection>(std::move(socket), *this, std::move(address))->start();
        } else {
            socket.close(addressError);
        }
        // Re-armed after every socket, whether it was kept or closed.
        accept();
    });
}

} // namespace

// Impl is Listener under the name the header declares.
struct HttpServer::Impl : Listener {
    using Listener::Listener;
};

HttpServer::HttpServer(const ServerConfig& config, Api& api)
    : d(std::make_unique<Impl>(config, api))
{
    // encodeName gives the local 8-bit file name that OpenSSL's file functions take.
    const QByteArray cert = QFile::encodeName(config.dataDir + QStringLiteral("/cert.pem"));
    const QByteArray key = QFile::encodeName(config.dataDir + QStringLiteral("/key.pem"));
    // Each call in the chain below runs only if the one before succeeded, and any failure leaves
    // tlsReady false, which bind() reports.
    SSL_CTX* ctx = d->tls.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // TLS 1.2 only with forward secrecy and AEAD; TLS 1.3 suites are all so.
    d->tlsReady = SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1
        && SSL_CTX_use_certificate_chain_file(ctx, cert.constData()) == 1
        && SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM) == 1
        && SSL_CTX_check_private_key(ctx) == 1;
    // These keys must match the ones onHeader builds: method, one space, path.
    for (const Api::Route& route : api.routes())
        d->routes.emplace((route.method + QLatin1Char(' ') + route.path).toStdString(), &route);
}

// Stops the worker pool, so queued handlers that have not started are dropped; join waits for
// those still running.
HttpServer::~HttpServer()
{
    d->workers.stop();
    d->workers.join();
}

int HttpServer::bind(QString* error)
{
    // Refuses early when the certificate or key could not be loaded.
    if (!d->tlsReady) {
        *error = QStringLiteral("TLS set-up failed: cannot use cert.pem/key.pem in %1").arg(d->config.dataDir);
        return -1;
    }
    beast::error_code ec;
    // A listenAddress that is not a literal IP fails here, because make_address does no name
    // lookup.
    const asio::ip::address host = asio::ip::make_address(d->config.listenAddress.toStdString(), ec);
    const tcp::endpoint endpoint(host, static_cast<unsigned short>(d->config.port));
    // Each step runs only while no error has occurred, so ec ends up holding the first failure.
    if (!ec)
        d->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(d->config.listenAddress).arg(d->config.port);
        return -1;
    }
    // Reports the port actually bound, which differs from config.port when that is 0.
    return d->acceptor.local_endpoint().port();
}

void HttpServer::run()
{
    // Accepting starts first, so the io context has work and run() does not return at once.
    d->accept();
    std::vector<std::thread> threads;
    // The calling thread is one of the ioThreads, so ioThreads minus one extra threads are
    // started; with 3, two are spawned.
    for (int i = 1; i < d->ioThreads; ++i)
        threads.emplace_back([this] { d->io.run(); });
    d->io.run();
    for (std::thread& t : threads)
        t.join();
    // Handlers still running finish; their replies go nowhere.
    d->workers.stop();
    d->workers.join();
}

void HttpServer::stop()
{
    // Closing the acceptor is posted to the io context so that the acceptor is touched only by the
    // I/O threads; io.stop() then makes every run() return.
    asio::post(d->io, [this] {
        beast::error_code ignored;
        d->acceptor.close(ignored);
    });
    d->io.stop();
}

} // namespace server
